// Plays one file on the system's default output for a number of seconds,
// for scripts that measure what a played second costs (cpu_vs_mpv.sh).
//
//   bench_play_file FILE SECONDS

#include "player/player.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_play_file FILE SECONDS\n");
        return 2;
    }
    std::ifstream file(argv[1], std::ios::binary);
    std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(file), {}};
    if (bytes.empty()) {
        std::fprintf(stderr, "bench_play_file: cannot read %s\n", argv[1]);
        return 1;
    }
    auto player = lumisong::Player::start();
    if (!player) {
        std::fprintf(stderr, "bench_play_file: %s\n", player.error().text.c_str());
        return 1;
    }
    player->play(lumisong::StreamBuffer::from_bytes(std::move(bytes)), false);
    std::this_thread::sleep_for(std::chrono::duration<double>(std::atof(argv[2])));
    const auto status = player->status();
    std::printf("played %.2f s, plays %u\n", status.position_secs, status.plays);
    return status.plays == 1 ? 0 : 1;
}

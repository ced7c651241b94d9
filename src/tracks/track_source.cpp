#include "tracks/track_source.h"

#include "base/blocking_io.h"
#include "base/runtime.h"
#include "tracks/track_cache.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <vector>

#include <asio/this_coro.hpp>

namespace lumisong {

namespace {

struct CacheLookup {
    std::optional<std::filesystem::path> dir;
    std::optional<std::filesystem::path> file; // none for the empty id: never cached
    std::optional<std::vector<std::uint8_t>> bytes;
};

constexpr bool id_character(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
}

} // namespace

bool valid_song_id(std::string_view song_id) {
    for (char c : song_id)
        if (!id_character(c))
            return false;
    return true;
}

asio::awaitable<Result<std::shared_ptr<StreamBuffer>>>
track_source(SignedInClient& signed_in, std::string song_id, DownloadOptions options) {
    if (!valid_song_id(song_id))
        co_return fail("invalid song id");

    CacheLookup found = co_await blocking_io([&song_id] {
        CacheLookup lookup;
        lookup.dir = tracks_dir();
        if (lookup.dir && !song_id.empty()) {
            lookup.file = *lookup.dir / song_id;
            lookup.bytes = read_fresh_track(*lookup.file, std::chrono::system_clock::now());
        }
        return lookup;
    });
    if (found.bytes)
        co_return StreamBuffer::from_bytes(std::move(*found.bytes));

    auto client = current_client(signed_in);
    if (!client)
        co_return tl::unexpected(std::move(client.error()));
    auto buffer = StreamBuffer::create();
    auto runtime = co_await asio::this_coro::executor;
    spawn_detached(runtime,
                   download_track(std::move(*client), std::move(song_id), std::move(found.dir),
                                  std::move(found.file), buffer, options));
    co_return buffer;
}

} // namespace lumisong

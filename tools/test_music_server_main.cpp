// lumisong-test-server: the test music server as its own process, for the
// README's run command and for tests outside C++ (the page's, WebDriver).
// Prints "listening on http://127.0.0.1:PORT" once it accepts connections and
// runs until SIGTERM or SIGINT.

#include "support/test_music_server.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <pthread.h>
#include <string>

#ifndef LUMISONG_DEFAULT_FIXTURES
// Used when the build defines no folder. Being relative, it is looked up from the working
// directory.
#define LUMISONG_DEFAULT_FIXTURES "fixtures"
#endif

namespace {

int usage(const char* program) {
    // Standard error keeps standard output for the "listening on" line, which other programs read.
    std::fprintf(
        stderr,
        "usage: %s [--port N] [--user U] [--password P] [--fixtures DIR] [--prefix /PATH]\n"
        "          [--basic-login U:P]\n"
        "  --port N        port on 127.0.0.1 (default 0: any free port)\n"
        "  --user U        user name (default demo)\n"
        "  --password P    password (default demo)\n"
        "  --fixtures DIR  generated fixtures folder (default %s)\n"
        "  --prefix /PATH  serve below a path prefix, as behind a reverse proxy\n"
        "  --basic-login U:P  ask every request for this basic login, as a proxy would\n"
        "  --generate-songs N  a generated library of N songs in place of the small one\n"
        "  --seed S        seed of the generated library (default 1)\n",
        program, LUMISONG_DEFAULT_FIXTURES);
    // Wrong arguments end with 2, apart from the 1 of a server that could not start.
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    lumisong::testing::TestMusicServerOptions options;
    options.fixtures = LUMISONG_DEFAULT_FIXTURES;
    long port = 0;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // The comma drops the 2 from usage(), so asking for help ends with 0. It is tested before
        // the value check because it takes no value.
        if (arg == "--help" || arg == "-h")
            return usage(argv[0]), 0;
        if (i + 1 >= argc)
            return usage(argv[0]);
        // The next argument is taken as the value whatever it looks like: "--user --port" sets the
        // user name to "--port".
        std::string value = argv[++i];
        if (arg == "--port") {
            char* end = nullptr;
            port = std::strtol(value.c_str(), &end, 10);
            // end stops at the first character that is no digit, so "80x" is refused. strtol()
            // clamps numbers too large for a long, so the range check catches those too, and the
            // cast to 16 bits below loses nothing.
            if (*end != '\0' || port < 0 || port > 65535)
                return usage(argv[0]);
        } else if (arg == "--user") {
            options.user = value;
        } else if (arg == "--password") {
            options.password = value;
        } else if (arg == "--fixtures") {
            options.fixtures = value;
        } else if (arg == "--prefix") {
            options.prefix = value;
        } else if (arg == "--basic-login") {
            options.basic_login = value;
        } else if (arg == "--generate-songs" || arg == "--seed") {
            char* end = nullptr;
            // On overflow strtoull() returns the largest value, which is also a valid seed. Only
            // errno tells the two apart, and it must be cleared first because success leaves it
            // alone.
            errno = 0;
            unsigned long long number = std::strtoull(value.c_str(), &end, 10);
            // strtoull() would turn "-1" into 18446744073709551615, hence the test for the sign.
            // An empty value also leaves end at the closing null, so it needs its own test. The
            // bound of ten million holds for the song count only.
            if (value.empty() || value[0] == '-' || *end != '\0' || errno == ERANGE ||
                (arg == "--generate-songs" && number > 10'000'000))
                return usage(argv[0]);
            if (arg == "--seed")
                options.seed = number;
            else
                options.generate_songs = static_cast<std::size_t>(number);
        } else {
            return usage(argv[0]);
        }
    }
    options.port = static_cast<std::uint16_t>(port);

    // Block the stop signals before any thread starts, so that every thread
    // inherits the mask and sigwait() below is the one place they arrive.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    // Unblocked, either signal would by default end the process at once, without the server's
    // destructor.
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    try {
        lumisong::testing::TestMusicServer server(options);
        // std::endl flushes. On a pipe the line would otherwise stay in the buffer while sigwait()
        // sleeps, and the reader would wait in vain. The address carries the real port, also when
        // 0 was asked for.
        std::cout << "listening on " << server.base_url() << std::endl;
        int signal_number = 0;
        // Sleeps until a stop signal; leaving the block then destroys the server before main()
        // returns 0.
        sigwait(&stop_signals, &signal_number);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "lumisong-test-server: %s\n", error.what());
        return 1;
    }
    return 0;
}

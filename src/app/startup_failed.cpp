/*
 * Flushes both streams by hand, because _exit() skips the flush a normal exit performs.
 */
#include "app/startup_failed.h"

#include <cstdio>
#include <unistd.h>

namespace lumisong {

void startup_failed(std::string_view text) {
    std::fflush(stdout);
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    ::_exit(101);
}

} // namespace lumisong

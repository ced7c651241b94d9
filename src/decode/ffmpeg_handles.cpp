/*
 * Turns off FFmpeg's log through both its level and a callback that discards lines, once however
 * many threads call it.
 */
#include "decode/ffmpeg_handles.h"

#include <cstdarg>
#include <mutex>

extern "C" {
#include <libavutil/log.h>
}

namespace lumisong::ffmpeg {

namespace {
void drop_log_line(void*, int, const char*, va_list) {}
} // namespace

void silence_logging() {
    static std::once_flag once;
    std::call_once(once, [] {
        av_log_set_level(AV_LOG_QUIET);
        av_log_set_callback(drop_log_line);
    });
}

} // namespace lumisong::ffmpeg

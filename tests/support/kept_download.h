#pragma once

// A song's download broken at its half through the client a command caller
// signed in with, so that the track source keeps its bytes for a resume.

#include "support/command_caller.h"
#include "support/eventually.h"
#include "support/test_music_server.h"
#include "tracks/track_source.h"

#include <chrono>
#include <string>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

namespace lumisong::testing {

// Downloads `song_id` from `server`, which cuts it at its half and answers
// 502 to the rest, and waits until its bytes are kept. False when they
// never are.
inline bool keep_a_broken_download(CommandCaller& caller, TestMusicServer& server,
                                   const std::string& song_id) {
    server.set_fault("stream", Fault::close_mid_body().once());
    server.set_fault("*", Fault::http_status(502));
    DownloadOptions options;
    options.retry_delay = std::chrono::milliseconds(1);
    const std::uint64_t before = kept_broken_bytes();
    auto sourced =
        asio::co_spawn(caller.host().runtime(),
                       track_source(caller.state().client, song_id, options), asio::use_future)
            .get();
    const bool kept = sourced && eventually([&] { return kept_broken_bytes() > before; });
    server.clear_faults();
    return kept;
}

} // namespace lumisong::testing

#pragma once

// A fixture for the play commands and the feeder: the real dispatcher with a
// private cache home, the test music server, and the engine playing into an
// output of the test's choosing (a manual device the test pulls itself by
// default). Tests only.

#include "app/feeder.h"
#include "audio_out/audio_output_manual.h"
#include "player/player.h"
#include "support/art_test_support.h"
#include "support/command_caller.h"
#include "support/eventually.h"
#include "support/fixtures.h"
#include "support/test_music_server.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace lumisong::testing {

class PlaybackTest : public ::testing::Test {
protected:
    // Puts the engine on `output` (before any command runs), its fades timed
    // by `clock` when one is given. Each cycle waits up to `open_wait` for a
    // track to open: long by default, so that the moments a test sees on a
    // manual device are those of a fast machine.
    void use_output(std::shared_ptr<platform::AudioOutput> output,
                    AudioEngineConfig::Clock clock = {},
                    std::chrono::milliseconds open_wait = std::chrono::seconds(5)) {
        PlayerOptions options;
        options.output = std::move(output);
        options.clock = std::move(clock);
        options.open_wait = open_wait;
        auto started = start_player(state(), std::move(options));
        ASSERT_TRUE(started) << started.error().text;
    }

    void SetUp() override { use_output(m_output); }

    AppState& state() { return m_caller.state(); }

    Answer call(const std::string& name, json::Value args = json::Value::object()) {
        return m_caller.call(name, std::move(args));
    }

    void sign_in() {
        auto answer =
            call("nd_login",
                 {{"server", m_server.base_url()}, {"username", "demo"}, {"password", "demo"}});
        ASSERT_TRUE(answer.ok) << answer.text;
    }

    void start_feeder() { spawn_upcoming_feeder(m_caller.host(), state()); }

    // Polls until `done` holds; false after the limit. The limit only bounds
    // a failing test.
    static bool eventually(const std::function<bool()>& done,
                           std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        return testing::eventually(done, limit, std::chrono::milliseconds(2));
    }

    // The first status that satisfies `done`, or the last one seen.
    PlayerStatus status_when(const std::function<bool(const PlayerStatus&)>& done,
                             std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        PlayerStatus seen;
        bool reached = eventually(
            [&] {
                seen = state().player.status();
                return done(seen);
            },
            limit);
        EXPECT_TRUE(reached) << "status never reached: plays " << seen.plays << ", advanced "
                             << seen.advanced << ", ended " << seen.ended << ", active "
                             << seen.active;
        return seen;
    }

    std::filesystem::path tracks() const {
        return m_home.root() / "cache" / LUMISONG_APP_ID / "tracks";
    }

    // A fixture file put into the track cache, fresh, under `id`.
    void cache_fixture(const std::string& id, const std::string& fixture) {
        auto bytes = file_text(fixture_dir() / "audio" / fixture);
        ASSERT_TRUE(bytes) << fixture;
        write_file(tracks() / id, *bytes);
    }

    // Downloads end in the cache: waits for the song's file.
    void wait_for_cached(const std::string& id) {
        EXPECT_TRUE(eventually([&] { return std::filesystem::exists(tracks() / id); })) << id;
    }

    std::size_t stream_requests(const std::string& id) {
        std::size_t count = 0;
        for (const auto& request : m_server.requests_for("stream"))
            count += request.param("id") == id;
        return count;
    }

    // First: the environment is set before any thread starts, and the
    // caller (runtime, state, engine) ends before the server and the output.
    CacheHome m_home;
    TestMusicServer m_server;
    std::shared_ptr<platform::ManualAudioOutput> m_output =
        std::make_shared<platform::ManualAudioOutput>();
    CommandCaller m_caller;
};

} // namespace lumisong::testing

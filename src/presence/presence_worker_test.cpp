/*
 * Drives the presence worker against a fake Discord that listens on a socket in a temporary folder
 * and records the frames it gets. Most tests call handle() directly on the test's own thread, so
 * the frames can be checked as soon as it returns; the last two run the real thread loop. A new
 * connection shows up as a handshake frame followed by the call, which is why the expected frame
 * counts grow by two after each reconnect.
 */
#include "presence/presence_activity.h"
#include "presence/presence_worker.h"
#include "support/fake_discord_ipc.h"
#include "support/process.h"
#include "support/temp_dir.h"

#include <fstream>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

namespace lumisong {
namespace {

using testing::FakeDiscordIpc;
using Script = FakeDiscordIpc::Script;

constexpr std::int64_t now = 1'700'000'000;
constexpr const char* app_id = "123456789012345678";

// Playing, without a cover, and with a fractional position and length, so the activity built from
// it carries timestamps.
PresenceUpdate track(std::string title = "Title") {
    return PresenceUpdate{
        NowPlaying{std::move(title), "Artist", "Album", std::nullopt, 200.5, 30.9}, false};
}

class PresenceWorkerTest : public ::testing::Test {
protected:
    PresenceConfig config() const {
        PresenceConfig config;
        config.application_id = app_id;
        // The temporary folder is the only place searched, so a Discord running on the same
        // machine is not reached.
        config.ipc.socket_dirs = {m_dir.path()};
        // Keeps the case in which the fake stays silent short.
        config.ipc.reply_timeout = std::chrono::milliseconds(200);
        config.now_secs = [] { return now; };
        return config;
    }
    std::filesystem::path socket(int n) const {
        return m_dir / ("discord-ipc-" + std::to_string(n));
    }

    testing::TempDir m_dir{"lumisong-presence"};
};

json::Value activity_of(const FakeDiscordIpc::Frame& frame) {
    return frame.json()["args"]["activity"];
}

TEST_F(PresenceWorkerTest, HandshakeThenOneCallPerMessageOnOneConnection) {
    FakeDiscordIpc discord(socket(0));
    PresenceWorker worker(config());
    worker.handle(track());
    worker.handle(track("Second"));
    worker.handle(PresenceClear{});
    worker.handle(track("After clear"));
    EXPECT_TRUE(worker.connected());

    auto frames = discord.frames();
    // One handshake and four calls; a reconnect between messages would add another handshake.
    ASSERT_EQ(frames.size(), 5u);
    EXPECT_EQ(discord.connections(), 1);
    EXPECT_EQ(frames[0].opcode, 0u);
    EXPECT_EQ(frames[0].json(), json::Value({{"v", 1}, {"client_id", app_id}}));
    // The set holds equal nonces once, so a size of four at the end proves that each call had its
    // own.
    std::set<std::string> nonces;
    // Starts at 1 because frame 0 is the handshake, which has no command or nonce.
    for (std::size_t i = 1; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        auto request = frames[i].json();
        EXPECT_EQ(frames[i].opcode, 1u);
        EXPECT_EQ(frames[i].connection, 1);
        EXPECT_EQ(request["cmd"], "SET_ACTIVITY");
        EXPECT_EQ(request["args"]["pid"], ::getpid());
        ASSERT_TRUE(request["nonce"].is_string());
        nonces.insert(request["nonce"].get<std::string>());
    }
    EXPECT_EQ(nonces.size(), 4u);
    EXPECT_EQ(activity_of(frames[1]), build_activity(track(), now, ""));
    EXPECT_EQ(activity_of(frames[2])["details"], "Second");
    // Clearing sends the command without an activity.
    EXPECT_EQ(frames[3].json()["args"], json::Value({{"pid", ::getpid()}}));
    EXPECT_EQ(activity_of(frames[4])["details"], "After clear");
}

TEST_F(PresenceWorkerTest, AwkwardTextsCrossAsValidJson) {
    FakeDiscordIpc discord(socket(0));
    PresenceWorker worker(config());
    // The quotes, backslash, line break and tab need escaping in JSON; the last bytes are a
    // four-byte and a two-byte UTF-8 character. The title is compared after parsing, so it has to
    // survive the whole round trip.
    std::string title = "say \"hi\" \\ back\nslash / tab\t and \xF0\x9F\x8E\xB5 caf\xC3\xA9";
    worker.handle(track(title));
    auto frames = discord.frames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(activity_of(frames[1])["details"], title);
}

TEST_F(PresenceWorkerTest, TheTokenBearingCoverNeverReachesDiscord) {
    FakeDiscordIpc discord(socket(0));
    auto with_asset = config();
    with_asset.cover_asset = "lumisong_logo";
    // Each pass makes its own worker and so its own connection. Frames 0 and 2 are the handshakes,
    // frame 1 is the call without an asset key and frame 3 the call with one.
    for (auto cfg : {config(), with_asset}) {
        PresenceWorker worker(cfg);
        auto update = track();
        update.art_url = "https://music.example/rest/"
                         "getCoverArt?u=demo&t=secrettoken&s=secretsalt&id=al-1&size=512";
        worker.handle(update);
    }
    auto frames = discord.frames();
    ASSERT_EQ(frames.size(), 4u);
    for (const auto& frame : frames) {
        // Searches the raw text of every frame, handshakes included, so the address would be found
        // under whatever key it was sent.
        EXPECT_EQ(frame.payload.find("secret"), std::string::npos) << frame.payload;
        EXPECT_EQ(frame.payload.find("getCoverArt"), std::string::npos) << frame.payload;
    }
    EXPECT_EQ(activity_of(frames[1])["assets"], json::Value::object());
    EXPECT_EQ(activity_of(frames[3])["assets"],
              json::Value({{"large_image", "lumisong_logo"}, {"large_text", "Album"}}));
}

TEST_F(PresenceWorkerTest, DiscordStartedLaterGetsTheNextMessage) {
    PresenceWorker worker(config());
    worker.handle(track("Lost"));
    EXPECT_FALSE(worker.connected());

    FakeDiscordIpc discord(socket(0));
    worker.handle(track("Shown"));
    auto frames = discord.frames();
    // Only the second message's handshake and call arrive; the first was not kept for later.
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(activity_of(frames[1])["details"], "Shown");
}

TEST_F(PresenceWorkerTest, FindsTheFirstSocketThatIsTheUsersOwn) {
    // A plain file where a socket belongs is skipped, and so is a socket
    // that another user made.
    std::ofstream(socket(0)) << "not a socket";
    std::optional<FakeDiscordIpc> foreign;
    // Giving a file to another user takes root, so without it only the plain file is tested.
    // Number 2 does not exist in either case, so the search also has to get past a gap to reach 3.
    if (::geteuid() == 0) {
        foreign.emplace(socket(1));
        ASSERT_EQ(::chown(socket(1).c_str(), 12345, 12345), 0);
    }
    FakeDiscordIpc discord(socket(3));
    PresenceWorker worker(config());
    worker.handle(track());
    EXPECT_TRUE(worker.connected());
    EXPECT_EQ(discord.frames().size(), 2u);
    if (foreign) {
        EXPECT_EQ(foreign->connections(), 0);
    }
}

// A refused command leaves two frames, the handshake and the call. The other two failures already
// happen in the handshake and leave one, as the worker sends no call before its handshake is
// answered.
TEST_F(PresenceWorkerTest, FailuresDropTheConnectionAndTheNextMessageReconnects) {
    struct Case {
        const char* name;
        Script script;
        // Frames the failing message leaves on the first connection.
        std::size_t frames_of_failure;
    } cases[] = {
        {"handshake refused", Script::RefuseHandshake, 1},
        {"command refused", Script::ErrorReply, 2},
        {"no answer at all", Script::NeverAnswer, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDiscordIpc discord(socket(0), c.script);
        PresenceWorker worker(config());
        worker.handle(track("Lost"));
        EXPECT_FALSE(worker.connected());
        EXPECT_EQ(discord.frames().size(), c.frames_of_failure);

        // The fake and its socket stay; only its answers change, so the worker recovers without
        // Discord being restarted.
        discord.set_script(Script::Answer);
        worker.handle(track("Shown"));
        EXPECT_TRUE(worker.connected());
        auto frames = discord.frames();
        ASSERT_EQ(frames.size(), c.frames_of_failure + 2);
        // The first frame after the failure must be a new handshake. For a refused command that is
        // index 2 of four frames, with the call at index 3.
        EXPECT_EQ(frames[c.frames_of_failure].opcode, 0u);
        EXPECT_EQ(frames.back().connection, 2);
        EXPECT_EQ(activity_of(frames.back())["details"], "Shown");
    }
}

TEST_F(PresenceWorkerTest, APeerThatHungUpCostsOneMessageAndNeverKillsTheProcess) {
    // The fake closes its end after its first reply, so the next send meets a
    // closed socket: without MSG_NOSIGNAL this test process would die.
    FakeDiscordIpc discord(socket(0), Script::CloseAfterReply);
    PresenceWorker worker(config());
    worker.handle(track("One"));
    // The peer has hung up by now, but connected() only tells whether a client is held; the loss
    // is noticed at the next call.
    EXPECT_TRUE(worker.connected());
    worker.handle(track("Lost"));
    EXPECT_FALSE(worker.connected());
    worker.handle(track("Three"));
    auto frames = discord.frames();
    // A handshake and a call for "One", then the same for "Three". "Lost" appears in no frame.
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(activity_of(frames[1])["details"], "One");
    EXPECT_EQ(frames[2].connection, 2);
    EXPECT_EQ(frames[2].opcode, 0u);
    EXPECT_EQ(activity_of(frames[3])["details"], "Three");
}

TEST_F(PresenceWorkerTest, DiscordRestartedLosesOneMessage) {
    PresenceWorker worker(config());
    {
        // The fake ends with this block while the worker still holds its connection. The second
        // one then listens at the same path, but the worker turns to it only after a call on the
        // old connection has failed.
        FakeDiscordIpc first(socket(0));
        worker.handle(track("Before"));
        EXPECT_EQ(first.frames().size(), 2u);
    }
    FakeDiscordIpc second(socket(0));
    worker.handle(track("Lost on the old channel"));
    EXPECT_FALSE(worker.connected());
    worker.handle(track("After"));
    auto frames = second.frames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(activity_of(frames[1])["details"], "After");
}

TEST_F(PresenceWorkerTest, PingsAreAnsweredWithTheirPayload) {
    FakeDiscordIpc discord(socket(0), Script::PingBeforeReply);
    PresenceWorker worker(config());
    worker.handle(track());
    EXPECT_TRUE(worker.connected());
    auto frames = discord.frames();
    // The handshake, the call, then the pong. The worker is still connected, so it answered the
    // ping and went on reading until the reply to its call came.
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[2].opcode, 4u);
    EXPECT_EQ(frames[2].json(), json::Value({{"ping", 7}}));
}

TEST_F(PresenceWorkerTest, TheThreadHandlesEveryMessageInOrderThenEndsWithItsLastSender) {
    FakeDiscordIpc discord(socket(0));
    auto channel = std::make_shared<Channel<PresenceMessage>>();
    // Started here and not through spawn_presence_thread(), whose thread is detached and could not
    // be joined.
    std::thread worker(presence_thread_main, channel, config());
    {
        // Both handles send into the same channel, and the worker must outlast the first one
        // destroyed. The test's own `channel` pointer is no sender: it does not keep the worker
        // running, so closed() can be read after the join.
        PresenceHandle handle(channel);
        PresenceHandle copy = handle;
        send_presence(handle, track("1"));
        send_presence(copy, track("2"));
        send_presence(handle, PresenceClear{});
        send_presence(copy, track("3"));
    }
    // The last sender is gone: the worker drains the channel and ends.
    worker.join();
    EXPECT_TRUE(channel->closed());
    auto frames = discord.frames();
    ASSERT_EQ(frames.size(), 5u);
    EXPECT_EQ(activity_of(frames[1])["details"], "1");
    EXPECT_EQ(activity_of(frames[2])["details"], "2");
    EXPECT_FALSE(frames[3].json()["args"].contains("activity"));
    EXPECT_EQ(activity_of(frames[4])["details"], "3");
}

// Linux keeps 15 characters of a thread's name, which cuts "lumisong-presence" to
// "lumisong-presen".
TEST_F(PresenceWorkerTest, SpawnedWorkerAnswersThroughItsHandle) {
    FakeDiscordIpc discord(socket(0));
    auto handle = spawn_presence_thread(config());
    ASSERT_TRUE(handle) << handle.error().text;
    send_presence(*handle, track());
    // The worker runs on its own thread, so the handshake and the call may not have arrived when
    // send_presence() returns.
    ASSERT_TRUE(discord.wait_for_frames(2));
    EXPECT_EQ(activity_of(discord.frames()[1])["details"], "Title");
    // "lumisong-presence" as Linux keeps it.
    EXPECT_TRUE(testing::has_thread_named("lumisong-presen"));

    // A default-made handle reaches no worker and drops what it is given.
    PresenceHandle nowhere;
    send_presence(nowhere, track());
}

} // namespace
} // namespace lumisong

/*
 * Tests the frame encoding, the search for the socket and the client's handling of hostile
 * nesting. The first tests are plain calls on the encoder and the path functions; the last one
 * runs a real client against OneFramePeer, a small server on its own thread and socket. The peer
 * sits in a temporary folder that is passed as the client's only socket folder, so a running
 * Discord is not involved.
 */
#include "presence/discord_ipc_client.h"
#include "presence/discord_ipc_frame.h"

#include <cstdlib>
#include <map>
#include <set>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

namespace lumisong {
namespace {

TEST(DiscordIpcFrame, LittleEndianHeaderThenPayload) {
    std::string frame = encode_ipc_frame(IpcOpcode::Frame, R"({"a":1})");
    ASSERT_EQ(frame.size(), 8u + 7u);
    // The explicit length is needed because the text holds zero bytes, which would otherwise end
    // it after the first one. The bytes are opcode 1 and length 7, lowest byte first.
    EXPECT_EQ(frame.substr(0, 8), std::string("\x01\x00\x00\x00\x07\x00\x00\x00", 8));
    EXPECT_EQ(frame.substr(8), R"({"a":1})");

    std::array<unsigned char, ipc_header_size> head{};
    // The four bytes of each number differ from one another, so a swapped or dropped byte would
    // change the decoded value. The payload is 0x10203 = 66051 characters long.
    std::string big = encode_ipc_frame(0x01020304u, std::string(0x10203, 'x'));
    std::copy_n(big.begin(), 8, head.begin());
    IpcHeader header = decode_ipc_header(head);
    EXPECT_EQ(header.opcode, 0x01020304u);
    EXPECT_EQ(header.length, 0x10203u);
}

TEST(DiscordIpcSockets, FoldersFromTheEnvironment) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> env;
        std::vector<std::string> expected;
    } cases[] = {
        {"nothing set", {}, {"/tmp"}},
        {"runtime folder first",
         {{"XDG_RUNTIME_DIR", "/run/user/1000"}, {"TMPDIR", "/var/tmp"}},
         {"/run/user/1000", "/var/tmp", "/tmp"}},
        {"all four in order",
         {{"XDG_RUNTIME_DIR", "/r"}, {"TMPDIR", "/a"}, {"TMP", "/b"}, {"TEMP", "/c"}},
         {"/r", "/a", "/b", "/c", "/tmp"}},
        {"relative and empty ones skipped", {{"XDG_RUNTIME_DIR", "run"}, {"TMPDIR", ""}}, {"/tmp"}},
        {"each folder once", {{"TMPDIR", "/tmp/"}, {"TMP", "/tmp"}}, {"/tmp/"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto dirs = discord_socket_dirs([&](const char* name) -> const char* {
            auto it = c.env.find(name);
            // Null stands for an unset variable, as with getenv, while the empty TMPDIR in the
            // table is set but has no text. The two take different paths through the check.
            return it == c.env.end() ? nullptr : it->second.c_str();
        });
        std::vector<std::string> texts;
        for (const auto& dir : dirs)
            texts.push_back(dir.native());
        // Compared as text, because the spelling matters: in the last case "/tmp/" comes first and
        // is kept as written, and both TMP and the built-in "/tmp" are dropped as repeats.
        EXPECT_EQ(texts, c.expected);
    }
}

TEST(DiscordIpcSockets, CandidatesInOrder) {
    auto candidates = discord_socket_candidates({"/r", "/tmp"});
    // Two folders with three places of ten sockets each; the second folder therefore starts at
    // index 30.
    ASSERT_EQ(candidates.size(), 60u);
    EXPECT_EQ(candidates[0], "/r/discord-ipc-0");
    EXPECT_EQ(candidates[9], "/r/discord-ipc-9");
    EXPECT_EQ(candidates[10], "/r/app/com.discordapp.Discord/discord-ipc-0");
    EXPECT_EQ(candidates[20], "/r/snap.discord/discord-ipc-0");
    EXPECT_EQ(candidates[30], "/tmp/discord-ipc-0");
}

// A peer that reads the handshake and answers with one scripted frame.
class OneFramePeer {
public:
    // Binds and listens before the thread starts, so a client may connect as soon as the
    // constructor returns: the connection waits in the backlog until accept takes it.
    explicit OneFramePeer(std::string frame) : m_frame(std::move(frame)) {
        // A writable array, since mkdtemp replaces the X characters in place.
        char folder[] = "/tmp/lumisong-ipc-XXXXXX";
        m_dir = ::mkdtemp(folder);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::string path = (m_dir / "discord-ipc-0").native();
        // The address was zeroed above, so the copied path is already terminated.
        std::copy(path.begin(), path.end(), address.sun_path);
        m_listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
        EXPECT_EQ(::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(m_listener, 1), 0);
        m_thread = std::thread([this] {
            int peer = ::accept(m_listener, nullptr, nullptr);
            if (peer < 0)
                return;
            std::array<unsigned char, ipc_header_size> head{};
            // MSG_WAITALL waits for the full header, as a stream may deliver it in pieces. The
            // handshake is read to its end before the scripted frame goes out.
            if (::recv(peer, head.data(), head.size(), MSG_WAITALL) == ipc_header_size) {
                std::string payload(decode_ipc_header(head).length, '\0');
                (void)::recv(peer, payload.data(), payload.size(), MSG_WAITALL);
                (void)::send(peer, m_frame.data(), m_frame.size(), MSG_NOSIGNAL);
            }
            // Held open until the client is done with it.
            char byte;
            (void)::recv(peer, &byte, 1, 0);
            ::close(peer);
        });
    }
    // The order matters. The shutdown wakes a thread still waiting in accept, the join waits for
    // it to finish, and only then is the listener's descriptor closed and the folder removed. A
    // thread that has a client waits until that client closes its end, so the client must be done
    // first.
    ~OneFramePeer() {
        ::shutdown(m_listener, SHUT_RDWR);
        m_thread.join();
        ::close(m_listener);
        std::filesystem::remove_all(m_dir);
    }
    const std::filesystem::path& dir() const { return m_dir; }

private:
    std::string m_frame;
    std::filesystem::path m_dir;
    int m_listener = -1;
    std::thread m_thread;
};

TEST(DiscordIpcClient, ADeeplyNestedReplyIsRefusedNotRecursedInto) {
    // Inside the payload limit, deep enough to exhaust a stack one level a call.
    const std::size_t depth = 30'000;
    std::string deep = std::string(depth, '[') + std::string(depth, ']');
    struct Case {
        const char* name;
        IpcOpcode opcode;
        // The two cases aim at different uses of a payload: the first would be compared with
        // "READY", the second turned back into text for the pong. Both must be refused in
        // decoding, before await_frame looks at the opcode.
        std::string payload;
    } cases[] = {
        {"an event to compare", IpcOpcode::Frame, R"({"cmd":"DISPATCH","evt":)" + deep + "}"},
        {"a ping to send back", IpcOpcode::Ping, R"({"data":)" + deep + "}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_LE(c.payload.size(), ipc_max_payload);
        OneFramePeer peer(encode_ipc_frame(c.opcode, c.payload));
        // Declared after the peer and therefore destroyed before it, which lets the peer's thread
        // finish.
        DiscordIpcClient client("1",
                                DiscordIpcOptions{{peer.dir()}, std::chrono::milliseconds(2000)});
        auto connected = client.connect();
        ASSERT_FALSE(connected.has_value());
        // The exact text tells a refused payload from a timeout or a closed connection, which
        // would also make connect fail.
        EXPECT_EQ(connected.error().text, "unreadable frame from discord");
    }
    // The counterpart: ordinary nesting must still decode, so the limit does not reject normal
    // events.
    auto shallow = decode_ipc_payload(R"({"evt":"READY","data":{"a":[[1]]}})");
    ASSERT_TRUE(shallow.has_value());
    EXPECT_EQ((*shallow)["evt"], "READY");
    // The number 1e999 is well-formed JSON but beyond the range of a double, and the decoder must
    // report it as an error.
    EXPECT_FALSE(decode_ipc_payload("{\"n\":1e999}").has_value());
}

} // namespace
} // namespace lumisong

#include "presence/discord_ipc_client.h"
#include "presence/discord_ipc_frame.h"

#include <map>
#include <set>

#include <gtest/gtest.h>

namespace lumisong {
namespace {

TEST(DiscordIpcFrame, LittleEndianHeaderThenPayload) {
    std::string frame = encode_ipc_frame(IpcOpcode::Frame, R"({"a":1})");
    ASSERT_EQ(frame.size(), 8u + 7u);
    EXPECT_EQ(frame.substr(0, 8), std::string("\x01\x00\x00\x00\x07\x00\x00\x00", 8));
    EXPECT_EQ(frame.substr(8), R"({"a":1})");

    std::array<unsigned char, ipc_header_size> head{};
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
            return it == c.env.end() ? nullptr : it->second.c_str();
        });
        std::vector<std::string> texts;
        for (const auto& dir : dirs)
            texts.push_back(dir.native());
        EXPECT_EQ(texts, c.expected);
    }
}

TEST(DiscordIpcSockets, CandidatesInOrder) {
    auto candidates = discord_socket_candidates({"/r", "/tmp"});
    ASSERT_EQ(candidates.size(), 60u);
    EXPECT_EQ(candidates[0], "/r/discord-ipc-0");
    EXPECT_EQ(candidates[9], "/r/discord-ipc-9");
    EXPECT_EQ(candidates[10], "/r/app/com.discordapp.Discord/discord-ipc-0");
    EXPECT_EQ(candidates[20], "/r/snap.discord/discord-ipc-0");
    EXPECT_EQ(candidates[30], "/tmp/discord-ipc-0");
}

} // namespace
} // namespace lumisong

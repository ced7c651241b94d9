/*
 * Drives the credential commands through the dispatcher and checks what they stored by reading the
 * keyring back with secret-tool, a route that does not pass through the commands under test. The
 * fixture's tests each use a server name of their own, so an entry left by one cannot answer
 * another. A separate test runs the program as its own process on a bus without a store, where
 * saved logins last only as long as that process. The remaining cases cover the bytes kept for a
 * resume and the wording of binding failures.
 */
#include "support/cache_home.h"
#include "support/command_caller.h"
#include "support/invoke_process.h"
#include "support/kept_download.h"
#include "support/process.h"
#include "support/session_bus.h"

#include <future>

#include <gtest/gtest.h>

namespace lumisong {
namespace {

// The keyring is held by a plain pointer that the fixture does not free, while the caller is new
// for each test.
class CredentialCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string failure;
        m_keyring = testing::process_keyring(failure);
        // A fatal failure in SetUp keeps the test body from running, so lookup can use m_keyring
        // without checking it.
        ASSERT_TRUE(m_keyring) << failure;
    }

    // Sends without waiting, as the page does when it signs in.
    std::future<testing::Answer> send(const std::string& name, json::Value args) {
        auto promise = std::make_shared<std::promise<testing::Answer>>();
        auto future = promise->get_future();
        m_caller.host().invoke(name, std::move(args), testing::reply_to(*promise));
        return future;
    }
    std::string lookup(const std::string& server, const std::string& username) {
        auto out =
            testing::run_process({"secret-tool", "lookup", "server", server, "username", username},
                                 m_keyring->environment());
        return out.exit_code == 0 ? out.out : "<none>";
    }

    testing::PrivateKeyring* m_keyring = nullptr;
    testing::CommandCaller m_caller;
};

// The two keys that name an entry. They are all that a load or a clear needs; a save adds the
// password and, if there is one, userInfo.
json::Value login(const char* server, const char* username) {
    return {{"server", server}, {"username", username}};
}

TEST_F(CredentialCommandsTest, SaveLoadClear) {
    // With a store running, an entry that does not exist loads as null, and clearing it answers
    // null as well.
    EXPECT_EQ(m_caller.call("credential_load", login("https://cmd.example", "demo")).text, "null");
    EXPECT_EQ(m_caller.call("credential_clear", login("https://cmd.example", "demo")).text, "null");

    auto args = login("https://cmd.example", "demo");
    // The quote and the backslash both need escaping in JSON, so a password escaped twice or not
    // at all would show up in the comparisons below.
    args["password"] = "p\"w\\1";
    auto saved = m_caller.call("credential_save", args);
    EXPECT_TRUE(saved.ok) << saved.text;
    EXPECT_EQ(saved.text, "null");
    auto loaded = m_caller.call("credential_load", login("https://cmd.example", "demo"));
    EXPECT_TRUE(loaded.ok);
    EXPECT_EQ(loaded.json(), "p\"w\\1");
    EXPECT_EQ(lookup("https://cmd.example", "demo"), "p\"w\\1");
    // The name has 14 characters, within the 15 that Linux keeps for a thread's name; a longer one
    // would be refused or cut and not be found here.
    EXPECT_TRUE(testing::has_thread_named("lumisong-creds"));

    EXPECT_EQ(m_caller.call("credential_clear", login("https://cmd.example", "demo")).text, "null");
    EXPECT_EQ(m_caller.call("credential_load", login("https://cmd.example", "demo")).text, "null");
    EXPECT_EQ(lookup("https://cmd.example", "demo"), "<none>");
}

// Both commands are sent before either is waited for, so the result depends on the commands being
// carried out in the order they were sent.
TEST_F(CredentialCommandsTest, ABackToBackClearAlwaysWinsOverTheSaveBeforeIt) {
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        auto args = login("https://order.example", "demo");
        args["password"] = "secret-" + std::to_string(round);
        auto save = send("credential_save", args);
        auto clear = send("credential_clear", login("https://order.example", "demo"));
        // Both answers must be in before the lookup, or the keyring could be read while a command
        // is still at work. Which of the two is awaited first does not matter.
        EXPECT_TRUE(clear.get().ok);
        EXPECT_TRUE(save.get().ok);
        EXPECT_EQ(lookup("https://order.example", "demo"), "<none>");
    }
    // And the other way round the save stays.
    auto clear = send("credential_clear", login("https://order.example", "demo"));
    auto args = login("https://order.example", "demo");
    args["password"] = "kept";
    auto save = send("credential_save", args);
    auto load = send("credential_load", login("https://order.example", "demo"));
    // The load was sent last, so it has to see the save before it and not the clear before that.
    // The text is raw JSON, hence the quotes around the value.
    EXPECT_EQ(load.get().text, "\"kept\"");
    EXPECT_TRUE(clear.get().ok);
    EXPECT_TRUE(save.get().ok);
}

TEST_F(CredentialCommandsTest, UserInformationComesBackWithThePassword) {
    auto args = login("https://proxied.example", "demo");
    args["password"] = "pw";
    args["userInfo"] = "proxy:s\"3cret";
    ASSERT_TRUE(m_caller.call("credential_save", args).ok);
    auto loaded = m_caller.call("credential_load", login("https://proxied.example", "demo"));
    // With user information the answer is an object instead of a bare string. The text is compared
    // as it stands, so the order of the keys and the escaped quote count too.
    EXPECT_EQ(loaded.text, R"({"password":"pw","userInfo":"proxy:s\"3cret"})");
    // The secret that other programs find under these attributes stays the plain password, with no
    // user information mixed into it.
    EXPECT_EQ(lookup("https://proxied.example", "demo"), "pw");

    // Signed in again without it: the password alone, as before.
    args.erase("userInfo");
    // A save replaces the whole login: the user information stored above must not survive one that
    // leaves it out.
    ASSERT_TRUE(m_caller.call("credential_save", args).ok);
    EXPECT_EQ(m_caller.call("credential_load", login("https://proxied.example", "demo")).text,
              "\"pw\"");
}

// Its own process, on a bus where no Secret Service runs.
TEST(CredentialCommandsWithoutAStore, KeptInMemoryForTheProgramsLifeOnly) {
    // Declared before both programs, so it is destroyed after them and the bus is there for as
    // long as they run.
    testing::PrivateSessionBus bus;
    const testing::InvokeProcess::Environment env = {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}};
    auto key = login("https://alone.example", "demo");
    // Works on a fresh copy of key each time, so nothing carries over from one save to the next. A
    // null user_info leaves the key out altogether instead of sending null.
    auto save = [&](const char* password, const char* user_info) {
        auto args = key;
        args["password"] = password;
        if (user_info)
            args["userInfo"] = user_info;
        return args;
    };
    {
        testing::InvokeProcess program(env);
        auto first = program.call("credential_load", key);
        // Without a store and with nothing saved yet, a load fails; it does not answer null as it
        // would for a missing entry in a working store.
        EXPECT_FALSE(first.ok) << first.text;
        EXPECT_EQ(program.call("credential_save", save("pw-1", "proxy:one")).text, "null");
        EXPECT_EQ(program.call("credential_load", key).text,
                  R"({"password":"pw-1","userInfo":"proxy:one"})");
        EXPECT_EQ(program.call("credential_save", save("pw-2", nullptr)).text, "null");
        EXPECT_EQ(program.call("credential_load", key).text, "\"pw-2\"");
        // Logins in memory are told apart by username as well: another user of the same server
        // does not get pw-2.
        EXPECT_EQ(program.call("credential_load", login("https://alone.example", "other")).ok,
                  false);
        (void)program.call("credential_clear", key);
        // The passwords here all begin with "pw-", so searching for that prefix catches any of
        // them, whatever else the answer says.
        auto cleared = program.call("credential_load", key);
        EXPECT_EQ(cleared.text.find("pw-"), std::string::npos) << cleared.text;
        // Left saved when the program ends, so the second start would have something to find if
        // logins outlived the process.
        EXPECT_EQ(program.call("credential_save", save("pw-3", nullptr)).text, "null");
        EXPECT_EQ(program.finish(), 0);
    }
    // A new start asks again.
    testing::InvokeProcess again(env);
    auto loaded = again.call("credential_load", key);
    EXPECT_FALSE(loaded.ok);
    EXPECT_EQ(loaded.text.find("pw-"), std::string::npos) << loaded.text;
    EXPECT_EQ(again.finish(), 0);
}

// The page clears the saved login at a sign-out (and at a change of
// account): the bytes kept to resume a broken download go with it.
TEST_F(CredentialCommandsTest, AClearLetsGoOfTheBytesKeptForAResume) {
    testing::CacheHome home;
    testing::TestMusicServer server;
    ASSERT_TRUE(
        m_caller
            .call("nd_login",
                  {{"server", server.base_url()}, {"username", "demo"}, {"password", "demo"}})
            .ok);
    forget_broken_downloads(); // of the tests before in this process
    ASSERT_TRUE(testing::keep_a_broken_download(m_caller, server, "tr-1-3"));
    // Without bytes held at this point, the zero after the clear would prove nothing.
    EXPECT_GT(kept_broken_bytes(), 0u);
    // This login was never stored with credential_save, yet the clear still answers null and
    // releases the bytes.
    EXPECT_EQ(m_caller.call("credential_clear", login(server.base_url().c_str(), "demo")).text,
              "null");
    EXPECT_EQ(kept_broken_bytes(), 0u);
}

// Covers a missing key and a value of the wrong type. The last case shows that userInfo may be
// absent, but must be a string when it is given as a number.
TEST_F(CredentialCommandsTest, BindingFailuresNameTheKey) {
    struct Case {
        const char* command;
        json::Value args;
        std::string expected;
    } cases[] = {
        {"credential_save", login("https://s", "u"),
         "invalid args `password` for command `credential_save`: command credential_save missing "
         "required key "
         "password"},
        {"credential_load",
         {{"server", "https://s"}},
         "invalid args `username` for command `credential_load`: command credential_load missing "
         "required key "
         "username"},
        {"credential_clear",
         {{"server", 7}, {"username", "u"}},
         "invalid args `server` for command `credential_clear`: invalid type: integer `7`, "
         "expected a string"},
        {"credential_save",
         {{"server", "https://s"}, {"username", "u"}, {"password", "p"}, {"userInfo", 7}},
         "invalid args `userInfo` for command `credential_save`: invalid type: integer `7`, "
         "expected a string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        auto answer = m_caller.call(c.command, c.args);
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.text, c.expected);
    }
}

} // namespace
} // namespace lumisong

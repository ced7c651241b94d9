/*
 * Runs the credential store's save, load and clear calls against the keyring obtained in SetUp,
 * and checks the results from outside by running secret-tool in that keyring's environment. The
 * outside view shows what the calls alone cannot: the attribute names, the number of items, and
 * which texts appear in the open. Each test uses server addresses of its own, so entries one
 * leaves behind are not found by another.
 */
#include "desktop/credential_store.h"
#include "support/process.h"
#include "support/session_bus.h"

#include <sstream>

#include <gtest/gtest.h>

namespace lumisong::platform {
namespace {

class CredentialStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string failure;
        s_keyring = testing::process_keyring(failure);
        // A fatal failure here keeps googletest from running the test body, so the helpers never
        // dereference a null keyring.
        ASSERT_TRUE(s_keyring) << failure;
    }

    static testing::ProcessOutput secret_tool(std::vector<std::string> args) {
        args.insert(args.begin(), "secret-tool");
        return testing::run_process(args, s_keyring->environment());
    }
    // Counts the items listed, taking a "[" at the start of a line as the head of one. The loop
    // finds heads that follow a line break; one at offset 0 has none before it and is added at the
    // end, so "[/1]\nlabel\n[/2]" gives 1 + 1 = 2. The search uses the password's attribute names,
    // so user information is not counted.
    static std::size_t items(const std::string& server, const std::string& username) {
        auto found = secret_tool({"search", "--all", "server", server, "username", username});
        std::size_t count = 0;
        for (std::size_t at = found.out.find("\n["); at != std::string::npos;
             at = found.out.find("\n[", at + 1))
            ++count;
        return count + (found.out.rfind("[", 0) == 0 ? 1 : 0);
    }

    // Static because the static helpers read it; set again before each test and not freed here.
    static inline testing::PrivateKeyring* s_keyring = nullptr;
};

TEST_F(CredentialStoreTest, SaveLoadClearWithAnOutsideClientAgreeing) {
    ASSERT_TRUE(save_password("https://music.example", "demo", "hunter2"));
    EXPECT_EQ(load_password("https://music.example", "demo").value(),
              std::optional<std::string>("hunter2"));
    // Pins the attribute names as other clients see them: renaming those in password_keys would
    // make this lookup come back empty.
    auto looked_up = secret_tool({"lookup", "server", "https://music.example", "username", "demo"});
    EXPECT_EQ(looked_up.out, "hunter2");

    ASSERT_TRUE(save_password("https://music.example", "demo", "changed"));
    EXPECT_EQ(load_password("https://music.example", "demo").value(),
              std::optional<std::string>("changed"));
    // Still one item: the second save replaced the first instead of adding another beside it.
    EXPECT_EQ(items("https://music.example", "demo"), 1u);

    ASSERT_TRUE(clear_password("https://music.example", "demo"));
    EXPECT_EQ(load_password("https://music.example", "demo").value(), std::nullopt);
    EXPECT_EQ(items("https://music.example", "demo"), 0u);
    // Nothing kept is no failure.
    EXPECT_TRUE(clear_password("https://music.example", "demo"));
    EXPECT_EQ(load_password("https://never.example", "nobody").value(), std::nullopt);
}

TEST_F(CredentialStoreTest, EntriesAreKeyedByServerAndUserName) {
    // The rows share a server or a user name in turn, and the last differs from the first only by
    // a slash: addresses are compared as plain text, so these are two entries.
    struct Entry {
        const char* server;
        const char* username;
        const char* password;
    } entries[] = {
        {"https://a.example", "u1", "p-a-u1"},
        {"https://a.example", "u2", "p-a-u2"},
        {"https://b.example", "u1", "p-b-u1"},
        {"https://a.example/", "u1", "p-a-slash-u1"},
    };
    // All are saved before the first is loaded, so two rows falling on one key would show up as an
    // overwritten password.
    for (const auto& e : entries)
        ASSERT_TRUE(save_password(e.server, e.username, e.password));
    for (const auto& e : entries) {
        SCOPED_TRACE(std::string(e.server) + " " + e.username);
        EXPECT_EQ(load_password(e.server, e.username).value(),
                  std::optional<std::string>(e.password));
    }
    ASSERT_TRUE(clear_password("https://a.example", "u1"));
    EXPECT_EQ(load_password("https://a.example", "u1").value(), std::nullopt);
    EXPECT_EQ(load_password("https://a.example", "u2").value(),
              std::optional<std::string>("p-a-u2"));
    EXPECT_EQ(load_password("https://b.example", "u1").value(),
              std::optional<std::string>("p-b-u1"));
}

TEST_F(CredentialStoreTest, PasswordsRoundTripExactly) {
    // The name doubles as the user name, which gives each case its own entry. An empty password
    // must load as an empty text, not as nullopt, which means that none is kept.
    struct Case {
        const char* name;
        std::string password;
    } cases[] = {
        {"empty stays empty", ""},
        {"quotes and backslashes", "a\"b'c\\d"},
        {"non-ASCII", "p\xC3\xA4ss \xF0\x9F\x94\x91 \xE5\xAF\x86"},
        {"long", std::string(1000, 'x') + "!"},
        {"white space", "  spaced\tout\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(save_password("https://round.example", c.name, c.password));
        EXPECT_EQ(load_password("https://round.example", c.name).value(),
                  std::optional<std::string>(c.password));
    }
}

TEST_F(CredentialStoreTest, UserInformationIsKeptBesideThePasswordAndNeverInAnAttribute) {
    const std::string server = "https://proxied.example";
    ASSERT_TRUE(save_password(server, "demo", "hunter2"));
    // A kept password alone must not turn up as user information.
    EXPECT_EQ(load_user_info(server, "demo").value(), std::nullopt);
    ASSERT_TRUE(save_user_info(server, "demo", "proxy:s3cret"));
    EXPECT_EQ(load_user_info(server, "demo").value(), std::optional<std::string>("proxy:s3cret"));
    EXPECT_EQ(load_password(server, "demo").value(), std::optional<std::string>("hunter2"));
    // What a keyring manager shows of the two items: no part of the login
    // but as a secret.
    std::string shown = secret_tool({"search", "--all", "server", server}).out +
                        secret_tool({"search", "--all", "address", server}).out;
    std::string attributes_and_labels;
    std::istringstream lines(shown);
    // Sets the secret lines aside, so that the checks below see only what is shown in the open.
    // The server's "proxied" does not contain "proxy", so the address cannot trip them.
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("secret = ", 0) != 0)
            attributes_and_labels += line + "\n";
    }
    // Proves that the item was listed at all; without it the absence checks below would also pass
    // on empty output.
    EXPECT_NE(shown.find("secret = proxy:s3cret"), std::string::npos) << shown;
    EXPECT_NE(attributes_and_labels.find("server login"), std::string::npos) << shown;
    EXPECT_EQ(attributes_and_labels.find("proxy"), std::string::npos) << attributes_and_labels;
    EXPECT_EQ(attributes_and_labels.find("s3cret"), std::string::npos) << attributes_and_labels;
    // An outside client's lookup of the password finds the password.
    EXPECT_EQ(secret_tool({"lookup", "server", server, "username", "demo"}).out, "hunter2");

    ASSERT_TRUE(save_user_info(server, "demo", ""));
    EXPECT_EQ(load_user_info(server, "demo").value(), std::nullopt);
    EXPECT_EQ(load_password(server, "demo").value(), std::optional<std::string>("hunter2"));
    // Kept again so that clear_password() has both items to remove.
    ASSERT_TRUE(save_user_info(server, "demo", "proxy:again"));
    ASSERT_TRUE(clear_password(server, "demo"));
    EXPECT_EQ(load_user_info(server, "demo").value(), std::nullopt);
    EXPECT_EQ(items(server, "demo"), 0u);
    // Searched by "address" because items() looks for "server", which the user information item
    // does not carry.
    EXPECT_EQ(secret_tool({"search", "--all", "address", server}).out, "");
}

TEST_F(CredentialStoreTest, TextsWithNulAreRefusedWithoutNamingThePassword) {
    using namespace std::string_view_literals;
    // The sv suffix keeps the full length; as a plain literal the text would end at "sec" and be
    // accepted.
    auto saved = save_password("https://nul.example", "demo", "sec\0ret"sv);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().text.find("sec"), std::string::npos);
    EXPECT_FALSE(load_password("https://nul.example\0x"sv, "demo"));
    EXPECT_FALSE(clear_password("https://nul.example", "de\0mo"sv));
}

} // namespace
} // namespace lumisong::platform

// The update commands as the page calls them: in this process against a
// loopback update service, and, for an install, through lumisong-invoke.

#include "app/app_state.h"
#include "app/commands/update_commands.h"
#include "support/command_caller.h"
#include "support/invoke_process.h"
#include "support/minisign_signer.h"
#include "support/update_test_server.h"
#include "update/updater.h"

#include <chrono>
#include <fstream>
#include <future>
#include <iterator>
#include <signal.h>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

namespace lumisong {
namespace {

using testing::Answer;
using testing::HttpResponse;

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class UpdateCommands : public ::testing::Test {
protected:
    static void SetUpTestSuite() { signer = new testing::MinisignSigner(); }
    static void TearDownTestSuite() { delete signer; }

    void SetUp() override { platform::set_updater_settings(settings()); }
    void TearDown() override { platform::set_updater_settings(platform::build_updater_settings()); }

    platform::UpdaterSettings settings() const {
        platform::UpdaterSettings s = platform::build_updater_settings();
        s.base_address = updates.base_url();
        s.public_key = signer->public_key_base64();
        s.current_version = "0.3.5";
        s.allow_loopback_http = true;
        return s;
    }

    // Publishes `version` on `track` with a package signed for it.
    std::string publish(const std::string& track, const std::string& version,
                        const std::string& bytes, std::optional<std::string> notes = "Fixes") {
        std::string url = updates.add_package("lumisong-" + version, bytes);
        updates.set_manifest(
            track,
            testing::manifest_json(version, notes, url, signer->sign(bytes, "version:" + version)));
        return url;
    }

    Answer call(const std::string& name, json::Value args = json::Value::object()) {
        return caller.call(name, std::move(args));
    }
    Answer check(const std::string& track) { return call("update_check", {{"channel", track}}); }

    static testing::MinisignSigner* signer;
    testing::TestUpdateServer updates;
    testing::CommandCaller caller;
};
testing::MinisignSigner* UpdateCommands::signer = nullptr;

TEST_F(UpdateCommands, KnowsOnlyTheThreeTracks) {
    for (const char* track : {"Stable", "", "nightly", "stable "}) {
        SCOPED_TRACE(track);
        Answer answer = check(track);
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.text, "unknown update track");
    }
    EXPECT_TRUE(updates.requests().empty());
    for (const char* track : {"dev", "beta", "stable"}) {
        SCOPED_TRACE(track);
        Answer answer = check(track);
        EXPECT_TRUE(answer.ok) << answer.text;
        EXPECT_EQ(answer.text, "null");
        EXPECT_EQ(updates.requests().back().path, "/api/v1/updates/" + std::string(track) +
                                                      "/linux/" + platform::machine_architecture() +
                                                      "/0.3.5");
    }
    auto bad = settings();
    bad.base_address = "no address";
    platform::set_updater_settings(bad);
    Answer answer = check("dev");
    EXPECT_FALSE(answer.ok);
    EXPECT_TRUE(answer.text.starts_with("bad endpoint: ")) << answer.text;
}

TEST_F(UpdateCommands, FollowTheirStateTable) {
    EXPECT_EQ(call("update_download").text, "no update staged — run update_check first");
    EXPECT_EQ(call("update_apply").text, "no update staged");

    publish("stable", "0.3.6", "package 0.3.6");
    Answer found = check("stable");
    ASSERT_TRUE(found.ok) << found.text;
    EXPECT_EQ(found.text, R"({"version":"0.3.6","notes":"Fixes"})");
    EXPECT_EQ(call("update_apply").text, "update not downloaded");

    Answer downloaded = call("update_download");
    ASSERT_TRUE(downloaded.ok) << downloaded.text;
    EXPECT_EQ(downloaded.text, "null");
    EXPECT_EQ(updates.package_requests(), 1u);
    // Downloaded already: nothing is fetched again.
    EXPECT_EQ(call("update_download").text, "null");
    EXPECT_EQ(updates.package_requests(), 1u);
    auto package = caller.state().update_bytes.copy();
    ASSERT_TRUE(package.has_value());
    EXPECT_EQ(*package->bytes, "package 0.3.6");

    // Nothing newer: what is staged stays.
    updates.clear_manifest("stable");
    EXPECT_EQ(check("stable").text, "null");
    EXPECT_TRUE(caller.state().update_bytes.copy().has_value());

    // The same version found again needs a new download.
    publish("stable", "0.3.6", "package 0.3.6");
    EXPECT_TRUE(check("stable").ok);
    EXPECT_FALSE(caller.state().update_bytes.copy().has_value());
    EXPECT_EQ(call("update_apply").text, "update not downloaded");
}

TEST_F(UpdateCommands, ATamperedPackageIsNeverStaged) {
    publish("beta", "0.4.0-beta.1", "the signed bytes", std::nullopt);
    Answer found = check("beta");
    EXPECT_EQ(found.text, R"({"version":"0.4.0-beta.1","notes":""})");
    updates.add_package("lumisong-0.4.0-beta.1", "the signed bytez");
    Answer downloaded = call("update_download");
    EXPECT_FALSE(downloaded.ok);
    EXPECT_EQ(downloaded.text, "the update package does not match its signature");
    EXPECT_EQ(call("update_apply").text, "update not downloaded");
}

TEST_F(UpdateCommands, AFailedCheckChangesNothing) {
    publish("dev", "0.3.6", "package");
    ASSERT_TRUE(check("dev").ok);
    ASSERT_TRUE(call("update_download").ok);
    updates.set_manifest_reply("dev", HttpResponse::json("{}", 500));
    EXPECT_EQ(check("dev").text, "Could not fetch a valid release JSON from the remote");
    updates.set_manifest("dev", R"({"version":"0.3.7"})");
    EXPECT_EQ(check("dev").text, "the `url` field was not set on the updater response");
    EXPECT_EQ(caller.state().pending_update.copy()->version, "0.3.6");
    EXPECT_TRUE(caller.state().update_bytes.copy().has_value());
}

TEST_F(UpdateCommands, ACheckDuringADownloadKeepsTheOtherVersionsBytesOut) {
    publish("stable", "0.3.6", "package 0.3.6");
    ASSERT_TRUE(check("stable").ok);
    HttpResponse slow = HttpResponse::text(200, "package 0.3.6", "application/octet-stream");
    slow.hold = true;
    updates.set_package_reply("lumisong-0.3.6", slow);

    std::promise<Answer> download;
    auto downloaded = download.get_future();
    caller.host().invoke("update_download", json::Value::object(), testing::reply_to(download));
    ASSERT_TRUE(updates.http().wait_for_held(1, std::chrono::seconds(30)));

    publish("stable", "0.3.7", "package 0.3.7");
    EXPECT_EQ(check("stable").text, R"({"version":"0.3.7","notes":"Fixes"})");
    updates.http().release_held();
    Answer late = downloaded.get();
    EXPECT_FALSE(late.ok);
    EXPECT_EQ(late.text,
              "the staged update changed during the download — run update_download again");
    EXPECT_FALSE(caller.state().update_bytes.copy().has_value());
    EXPECT_EQ(call("update_apply").text, "update not downloaded");

    // The package of the update now staged is what gets downloaded.
    ASSERT_TRUE(call("update_download").ok);
    EXPECT_EQ(*caller.state().update_bytes.copy()->bytes, "package 0.3.7");
}

TEST_F(UpdateCommands, AFailedInstallAnswersAndKeepsTheState) {
    publish("stable", "0.3.6", "package");
    ASSERT_TRUE(check("stable").ok);
    ASSERT_TRUE(call("update_download").ok);
    auto unwritable = settings();
    unwritable.install_target = "/proc/version";
    platform::set_updater_settings(unwritable);
    Answer applied = call("update_apply");
    EXPECT_FALSE(applied.ok);
    EXPECT_TRUE(applied.text.starts_with("cannot install the update: ")) << applied.text;
    EXPECT_TRUE(caller.state().update_bytes.copy().has_value());
}

TEST(UpdateApply, ReplacesTheProgramStartsItAndExits) {
    testing::MinisignSigner signer;
    testing::TestUpdateServer updates;
    std::string pattern =
        (std::filesystem::temp_directory_path() / "lumisong-apply-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    std::filesystem::path folder = pattern;
    std::filesystem::path target = folder / "lumisong";
    std::filesystem::copy_file(testing::lumisong_invoke_path(), target);
    std::filesystem::path marker = folder / "started";

    // The new "program" says that it ran, with its id, its parent's and its
    // session's, and stays (on no pipe of the old one's, which the test reads
    // to its end).
    std::string package = "#!/bin/sh\n"
                          "exec </dev/null >/dev/null 2>&1\n"
                          "out=\"$LUMISONG_TEST_MARKER.part\"\n"
                          "echo started \"$@\" > \"$out\"\n"
                          "cut -d' ' -f1,4,6 /proc/$$/stat >> \"$out\"\n"
                          "mv \"$out\" \"$LUMISONG_TEST_MARKER\"\n"
                          "exec sleep 60\n";
    std::string url = updates.add_package("lumisong-999.0.0", package);
    updates.set_manifest("stable", testing::manifest_json("999.0.0", "Big", url,
                                                          signer.sign(package, "version:999.0.0")));

    testing::InvokeProcess invoke({{"LUMISONG_UPDATE_URL", updates.base_url()},
                                   {"LUMISONG_UPDATE_PUBLIC_KEY", signer.public_key_base64()},
                                   {"LUMISONG_UPDATE_INSTALL_TARGET", target.string()},
                                   {"LUMISONG_UPDATE_ALLOW_LOOPBACK_HTTP", "1"},
                                   {"LUMISONG_TEST_MARKER", marker.string()}});
    const pid_t invoke_pid = invoke.pid();
    Answer found = invoke.call("update_check", {{"channel", "stable"}});
    ASSERT_TRUE(found.ok) << found.text;
    EXPECT_EQ(found.text, R"({"version":"999.0.0","notes":"Big"})");
    ASSERT_TRUE(invoke.call("update_download").ok);
    Answer applied = invoke.call("update_apply");
    EXPECT_FALSE(applied.ok); // the process ends before it answers
    EXPECT_EQ(invoke.finish(), 0);

    EXPECT_EQ(read_file(target), package);
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0755u);
    // The started program may still be on its way; wait for its word.
    for (int i = 0; i < 1000 && !std::filesystem::exists(marker); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::istringstream said(read_file(marker));
    std::string word;
    pid_t pid = 0, parent = 0, session = 0;
    said >> word >> pid >> parent >> session;
    EXPECT_EQ(word, "started");
    ASSERT_GT(pid, 0);
    // Detached: neither the old program's child nor in its session, and
    // running on after it ended.
    EXPECT_NE(parent, invoke_pid);
    EXPECT_NE(session, ::getsid(0));
    EXPECT_EQ(::kill(pid, 0), 0);
    ::kill(pid, SIGKILL);
    std::filesystem::remove_all(folder);
}

} // namespace
} // namespace lumisong

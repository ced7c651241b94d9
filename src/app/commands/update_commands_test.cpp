// The update commands as the page calls them: in this process against a
// loopback update service, and, for an install, through lumisong-invoke.

#include "app/app_state.h"
#include "app/commands/update_commands.h"
#include "support/command_caller.h"
#include "support/invoke_process.h"
#include "support/minisign_signer.h"
#include "support/program_bytes.h"
#include "support/temp_dir.h"
#include "support/update_test_server.h"
#include "update/updater.h"

#include <algorithm>
#include <chrono>
#include <elf.h>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <optional>
#include <signal.h>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

namespace lumisong {
namespace {

using testing::Answer;
using testing::HttpResponse;

// A file that is missing or cannot be opened reads as "", the same as an empty one. Callers that
// need the file to be there wait for it first.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Whether two files hold the same bytes; read in blocks, as a program is large.
bool same_bytes(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::ifstream first(a, std::ios::binary), second(b, std::ios::binary);
    std::vector<char> one(1 << 20), other(1 << 20);
    // A last block shorter than 1 MiB still counts: read() sets eof but leaves the number of bytes
    // it got in gcount(). Files of different length differ in that count at some block. Files that
    // end exactly on a block boundary take one more round, with 0 bytes on both sides.
    while (first && second) {
        first.read(one.data(), static_cast<std::streamsize>(one.size()));
        second.read(other.data(), static_cast<std::streamsize>(other.size()));
        if (first.gcount() != second.gcount() ||
            !std::equal(one.begin(), one.begin() + first.gcount(), other.begin()))
            return false;
    }
    // A file that could not be opened skips the loop with its fail bit set but not its eof bit, so
    // the answer is false even when both are missing.
    return first.eof() && second.eof();
}

// The start of a program of the running program's kind (this test's own
// head), followed by `body`.
std::string program_bytes(std::string_view body) {
    std::string head(64, '\0');
    // The 64 bytes cover offsets 18 and 19, where an ELF header names its machine; the test for
    // another machine's package changes them. The package therefore passes for this machine's kind
    // without being a program that could run.
    std::ifstream("/proc/self/exe", std::ios::binary)
        .read(head.data(), static_cast<std::streamsize>(head.size()));
    return head + std::string(body);
}

// <build>/tools/lumisong-update-probe, beside lumisong-invoke.
std::filesystem::path update_probe_path() {
    return testing::lumisong_invoke_path().parent_path() / "lumisong-update-probe";
}

// Runs the commands inside the test process. gtest builds a new fixture object for each test, so
// server, caller and AppState start fresh, while the signer is shared by the whole suite and the
// updater settings belong to the process.
class UpdateCommands : public ::testing::Test {
protected:
    static void SetUpTestSuite() { signer = new testing::MinisignSigner(); }
    static void TearDownTestSuite() { delete signer; }

    // The members exist before SetUp runs, so settings() can already ask the server for its
    // address.
    void SetUp() override { platform::set_updater_settings(settings()); }
    // The settings outlive the fixture. Without this, a later test in the process would see the
    // address of a server that is gone.
    void TearDown() override { platform::set_updater_settings(platform::build_updater_settings()); }

    platform::UpdaterSettings settings() const {
        platform::UpdaterSettings s = platform::build_updater_settings();
        s.base_address = updates.base_url();
        s.public_key = signer->public_key_base64();
        // The versions the tests publish, such as 0.3.6 and 0.4.0-beta.1, count as newer than this
        // one. It is also the last part of the path the service is asked for.
        s.current_version = "0.3.5";
        s.allow_loopback_http = true;
        return s;
    }

    // Publishes `version` on `track` with a package signed for it.
    std::string publish(const std::string& track, const std::string& version,
                        const std::string& bytes, std::optional<std::string> notes = "Fixes") {
        // The package must be added first, since the manifest carries its URL. The signature is
        // made with the text "version:" plus the version, so publishing 0.3.6 signs with
        // "version:0.3.6", and a manifest always gets a signature for its own version.
        std::string url = updates.add_package("lumisong-" + version, bytes);
        updates.set_manifest(
            track,
            testing::manifest_json(version, notes, url, signer->sign(bytes, "version:" + version)));
        return url;
    }

    Answer call(const std::string& name, json::Value args = json::Value::object()) {
        return caller.call(name, std::move(args));
    }
    // The key has to be "channel", the parameter name under which register_update_commands adds
    // update_check.
    Answer check(const std::string& track) { return call("update_check", {{"channel", track}}); }

    static testing::MinisignSigner* signer;
    // Declared before the caller, so it is destroyed after it: the commands' host goes away while
    // the server it talks to still exists.
    testing::TestUpdateServer updates;
    testing::CommandCaller caller;
};
testing::MinisignSigner* UpdateCommands::signer = nullptr;

TEST_F(UpdateCommands, KnowsOnlyTheThreeTracks) {
    // Tracks are compared byte for byte, so a capital letter or a trailing space is enough to be
    // refused.
    for (const char* track : {"Stable", "", "nightly", "stable "}) {
        SCOPED_TRACE(track);
        Answer answer = check(track);
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.text, "unknown update track");
    }
    // update_endpoint refuses the track before check_for_update is called, so the service hears
    // nothing.
    EXPECT_TRUE(updates.requests().empty());
    for (const char* track : {"dev", "beta", "stable"}) {
        SCOPED_TRACE(track);
        Answer answer = check(track);
        EXPECT_TRUE(answer.ok) << answer.text;
        // Nothing is published on these tracks, which is an answer of null and not an error.
        EXPECT_EQ(answer.text, "null");
        // Shows that the placeholders left in the endpoint by update_endpoint are filled in before
        // the request: target, architecture and current version, in that order.
        EXPECT_EQ(updates.requests().back().path, "/api/v1/updates/" + std::string(track) +
                                                      "/linux/" + platform::machine_architecture() +
                                                      "/0.3.5");
    }
    auto bad = settings();
    bad.base_address = "no address";
    platform::set_updater_settings(bad);
    // The track is a known one, so the failure comes from parsing the address. Only the start is
    // compared, because the parser's own text follows it.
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
    // The check stored pending_update and cleared update_bytes, so apply gets past its first test
    // and stops at the missing package.
    EXPECT_EQ(call("update_apply").text, "update not downloaded");

    Answer downloaded = call("update_download");
    ASSERT_TRUE(downloaded.ok) << downloaded.text;
    EXPECT_EQ(downloaded.text, "null");
    EXPECT_EQ(updates.package_requests(), 1u);
    // Downloaded already: nothing is fetched again.
    EXPECT_EQ(call("update_download").text, "null");
    // The count stays at 1 because the stored package's release equals the pending one, and
    // update_download returns before it asks the service.
    EXPECT_EQ(updates.package_requests(), 1u);
    auto package = caller.state().update_bytes.copy();
    ASSERT_TRUE(package.has_value());
    EXPECT_EQ(*package->bytes, "package 0.3.6");

    // Nothing newer: what is staged stays.
    updates.clear_manifest("stable");
    // A check that finds nothing returns before it touches the state, so the package from the
    // earlier download can still be applied.
    EXPECT_EQ(check("stable").text, "null");
    EXPECT_TRUE(caller.state().update_bytes.copy().has_value());

    // The same version found again needs a new download.
    publish("stable", "0.3.6", "package 0.3.6");
    EXPECT_TRUE(check("stable").ok);
    // A check that finds an update clears the bytes without comparing versions, so even 0.3.6
    // after 0.3.6 has to be downloaded again.
    EXPECT_FALSE(caller.state().update_bytes.copy().has_value());
    EXPECT_EQ(call("update_apply").text, "update not downloaded");
}

TEST_F(UpdateCommands, ATamperedPackageIsNeverStaged) {
    publish("beta", "0.4.0-beta.1", "the signed bytes", std::nullopt);
    Answer found = check("beta");
    EXPECT_EQ(found.text, R"({"version":"0.4.0-beta.1","notes":""})");
    // Replaces the bytes behind the same name while the manifest keeps the signature of the old
    // ones. The length is unchanged and only the last letter differs, so size alone could not give
    // it away.
    updates.add_package("lumisong-0.4.0-beta.1", "the signed bytez");
    Answer downloaded = call("update_download");
    EXPECT_FALSE(downloaded.ok);
    EXPECT_EQ(downloaded.text, "the update package does not match its signature");
    // The failed download returned before update_bytes was replaced, so the update stays pending
    // with no package to install.
    EXPECT_EQ(call("update_apply").text, "update not downloaded");
}

TEST_F(UpdateCommands, AFailedCheckChangesNothing) {
    publish("dev", "0.3.6", "package");
    ASSERT_TRUE(check("dev").ok);
    ASSERT_TRUE(call("update_download").ok);
    // Two ways to fail follow: a reply with an error status, then a manifest that names a newer
    // version but no URL. In both, update_check returns the error before it replaces anything.
    updates.set_manifest_reply("dev", HttpResponse::json("{}", 500));
    EXPECT_EQ(check("dev").text, "Could not fetch a valid release JSON from the remote");
    updates.set_manifest("dev", R"({"version":"0.3.7"})");
    EXPECT_EQ(check("dev").text, "the `url` field was not set on the updater response");
    // Still 0.3.6 although the last manifest said 0.3.7, and the package downloaded for it is kept
    // as well.
    EXPECT_EQ(caller.state().pending_update.copy()->version, "0.3.6");
    EXPECT_TRUE(caller.state().update_bytes.copy().has_value());
}

TEST_F(UpdateCommands, ACheckDuringADownloadKeepsTheOtherVersionsBytesOut) {
    publish("stable", "0.3.6", "package 0.3.6");
    ASSERT_TRUE(check("stable").ok);
    HttpResponse slow = HttpResponse::text(200, "package 0.3.6", "application/octet-stream");
    // The server keeps this reply back until release_held(), which leaves update_download
    // suspended between copying the pending update and storing the bytes.
    slow.hold = true;
    updates.set_package_reply("lumisong-0.3.6", slow);

    std::promise<Answer> download;
    auto downloaded = download.get_future();
    // Invoked directly with a promise for the answer, because the test has to go on while the
    // download is still waiting.
    caller.host().invoke("update_download", json::Value::object(), testing::reply_to(download));
    // Without this wait the check below could run before update_download had copied the pending
    // update. It would then fetch 0.3.7 from the start and nothing would change under it.
    ASSERT_TRUE(updates.http().wait_for_held(1, std::chrono::seconds(30)));

    publish("stable", "0.3.7", "package 0.3.7");
    EXPECT_EQ(check("stable").text, R"({"version":"0.3.7","notes":"Fixes"})");
    // By now 0.3.7 is pending while the download still holds its copy of 0.3.6. The comparison
    // after the download sees the difference and drops the bytes.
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
    publish("stable", "0.3.6", program_bytes("package"));
    ASSERT_TRUE(check("stable").ok);
    ASSERT_TRUE(call("update_download").ok);
    auto unwritable = settings();
    // No file can be created in /proc, so staging the new program beside this target fails.
    unwritable.install_target = "/proc/version";
    platform::set_updater_settings(unwritable);
    // The second round shows that InstallMark cleared installing_update when the first apply
    // returned. Were the mark left set, the answer would be "an update is being installed".
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        Answer applied = call("update_apply");
        EXPECT_FALSE(applied.ok);
        EXPECT_TRUE(applied.text.starts_with("cannot install the update: cannot create a file"))
            << applied.text;
    }
    EXPECT_TRUE(caller.state().update_bytes.copy().has_value());
}

TEST_F(UpdateCommands, ASignedPackageForAnotherMachineLeavesTheProgram) {
    testing::TempDir folder("lumisong-foreign");
    auto target = folder / "lumisong";
    const std::string old_program = program_bytes("old program");
    std::ofstream(target, std::ios::binary) << old_program;
    std::string package = program_bytes("new program");
    // The machine is a 16-bit field at offset 18 of the ELF header, low byte first here. EM_X86_64
    // (62) and EM_AARCH64 (183) both fit in the low byte, so changing that byte alone turns one
    // machine into the other.
    const bool on_x86 = package[18] == EM_X86_64 && package[19] == 0;
    package[18] = static_cast<char>(on_x86 ? EM_AARCH64 : EM_X86_64);
    // Signed after the change, so the signature matches and the download succeeds. It is the
    // install that has to refuse the package.
    publish("stable", "0.3.6", package);
    auto s = settings();
    s.install_target = target;
    platform::set_updater_settings(s);
    ASSERT_TRUE(check("stable").ok);
    ASSERT_TRUE(call("update_download").ok);

    Answer applied = call("update_apply");
    EXPECT_FALSE(applied.ok);
    EXPECT_EQ(applied.text, on_x86 ? "cannot install the update: the package is for another "
                                     "machine (aarch64), this one is x86_64"
                                   : "cannot install the update: the package is for another "
                                     "machine (x86_64), this one is aarch64");
    EXPECT_EQ(read_file(target), old_program);
    // One entry, the old program: no staged file is left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
}

// The lines "key value" of a file the started program writes, once it is there.
std::map<std::string, std::string> record_of(const std::filesystem::path& path) {
    // Waits at most 30 seconds (3000 times 10 ms). If the file never comes, the record is empty
    // and the caller's comparisons fail instead of the test hanging.
    for (int i = 0; i < 3000 && !std::filesystem::exists(path); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::map<std::string, std::string> record;
    std::istringstream lines(read_file(path));
    for (std::string line; std::getline(lines, line);) {
        // Only the first space separates, so "descriptors 0 1 2" gives the key "descriptors" and
        // the value "0 1 2". A line without a space becomes a key with an empty value.
        auto space = line.find(' ');
        record[line.substr(0, space)] = space == std::string::npos ? "" : line.substr(space + 1);
    }
    return record;
}

// The started programs' records of what they got ("<pid>.started").
std::vector<std::filesystem::path> started_records(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> found;
    // The iterator throws when the folder is missing, which is why TearDown checks for it first. A
    // program's other files (.went-on, .placed, .err) are passed over, so the result has one path
    // per started program.
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().extension() == ".started")
            found.push_back(entry.path());
    return found;
}

// lumisong-invoke with an update of itself to the stand-in program staged.
class UpdateApply : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::copy_file(testing::lumisong_invoke_path(), target);
        // A mode set on purpose, so that the test of a successful install can tell that the new
        // program took over the old one's mode.
        std::filesystem::permissions(target, std::filesystem::perms(0750));
        std::filesystem::create_directory(marker);
        std::string url = updates.add_package("lumisong-999.0.0", package);
        updates.set_manifest(
            "stable",
            testing::manifest_json("999.0.0", "Big", url, signer.sign(package, "version:999.0.0")));
        // The commands run in another process here, which set_updater_settings in this one would
        // not reach, so the settings travel in its environment. It is started only now because the
        // target, the marker folder and the manifest must exist first.
        invoke.emplace(testing::InvokeProcess::Environment{
            {"LUMISONG_UPDATE_URL", updates.base_url()},
            {"LUMISONG_UPDATE_PUBLIC_KEY", signer.public_key_base64()},
            {"LUMISONG_UPDATE_INSTALL_TARGET", target.string()},
            {"LUMISONG_UPDATE_ALLOW_LOOPBACK_HTTP", "1"},
            {"LUMISONG_TEST_MARKER", marker.string()}});
        Answer found = invoke->call("update_check", {{"channel", "stable"}});
        ASSERT_TRUE(found.ok) << found.text;
        EXPECT_EQ(found.text, R"({"version":"999.0.0","notes":"Big"})");
        // Each test therefore begins with 999.0.0 downloaded and ready to apply.
        ASSERT_TRUE(invoke->call("update_download").ok);
    }
    // The started programs are detached and stay running, so they are ended here by the process id
    // in the record's name: "1234.started" gives 1234.
    void TearDown() override {
        if (std::filesystem::exists(marker))
            for (const auto& record : started_records(marker))
                ::kill(std::stoi(record.stem().string()), SIGKILL);
    }

    testing::MinisignSigner signer;
    testing::TestUpdateServer updates;
    // Must stay above target and marker, whose initialisers use it; members are initialised in the
    // order they are declared.
    testing::TempDir folder{"lumisong-apply"};
    std::filesystem::path target = folder / "lumisong";
    std::filesystem::path marker = folder / "started";
    // The new "program" says what it got and when it went on, and stays.
    std::string package = read_file(update_probe_path());
    // Last, so it is destroyed first, before the server it talks to and the folder it runs from.
    std::optional<testing::InvokeProcess> invoke;
};

TEST_F(UpdateApply, ReplacesTheProgramStartsItAndExits) {
    const pid_t invoke_pid = invoke->pid();
    // Canonical, because the started program reports resolved paths and the temporary folder may
    // be reached through a symbolic link.
    const std::string staged_prefix =
        (std::filesystem::canonical(folder.path()) / ".lumisong.update-").string();
    Answer applied = invoke->call("update_apply");
    EXPECT_FALSE(applied.ok); // the process ends before it answers
    // Exit code 0 is what update_apply passes to exit() once the new program has been started.
    EXPECT_EQ(invoke->finish(), 0);

    // The started program may still be on its way; wait for its word.
    for (int i = 0; i < 3000 && started_records(marker).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    auto records = started_records(marker);
    ASSERT_EQ(records.size(), 1u);
    auto said = record_of(records[0]);
    pid_t pid = std::stoi(said["pid"]);
    // The last check sends a signal to this id, and kill() takes 0 or a negative number to mean a
    // group of processes.
    ASSERT_GT(pid, 0);
    EXPECT_EQ(said["previous"], std::to_string(invoke_pid));
    // Started from where it was staged, it is known by the program's name.
    EXPECT_EQ(said["place"], std::filesystem::canonical(target).string());
    EXPECT_EQ(said["called"], std::filesystem::canonical(target).string());
    EXPECT_EQ(said["name"], "lumisong");
    // The running file is still the staged one, although the program is called by the target's
    // name; it moves into place later.
    EXPECT_TRUE(said["exe"].starts_with(staged_prefix)) << said["exe"];
    // Detached: neither the old program's child nor in its session, and
    // running on after it ended; with none of its connections or signal
    // settings, and holding only its own file and the folder it moves in.
    EXPECT_NE(said["parent"], std::to_string(invoke_pid));
    EXPECT_NE(said["session"], std::to_string(::getsid(0)));
    EXPECT_EQ(said["descriptors"],
              "0 1 2 " + std::filesystem::canonical(folder.path()).string() + " " + said["exe"]);
    EXPECT_EQ(said["blocked"], "0000000000000000");
    EXPECT_EQ(said["ignored"], "0000000000000000");
    auto went_on = records[0];
    went_on.replace_extension(".went-on");
    auto errors = records[0];
    errors.replace_extension(".err");
    // record_of waits for this file, which appears only after the new program has seen the old one
    // end. The .err file is read just to explain a failure.
    EXPECT_EQ(record_of(went_on)["previous"], "ended") << read_file(errors);
    // Once it is up (for the stand-in, once it has gone on), it takes the
    // old program's place, with the old program's mode.
    auto placed = records[0];
    placed.replace_extension(".placed");
    // Called for its wait alone; the content is one word and is compared as a whole below.
    record_of(placed);
    EXPECT_EQ(read_file(placed), "placed") << read_file(errors);
    EXPECT_EQ(read_file(target), package);
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    // The mask drops the file type and keeps the permission and set-id bits.
    EXPECT_EQ(info.st_mode & 07777, 0750u);
    // Nothing is left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 2);
    // Signal 0 delivers nothing and only asks whether the process exists, so the new program is
    // still running after the move.
    EXPECT_EQ(::kill(pid, 0), 0);
}

TEST_F(UpdateApply, AProgramThatCannotRunLeavesTheOldOneRunningInItsPlace) {
    // As packages built against a newer C library or a newer GLib than this
    // machine has: the kernel starts them and the dynamic loader ends them.
    struct Case {
        const char* name;
        std::string version;
        std::string package;
    } cases[] = {
        {"a library it needs is missing", "999.0.1", testing::with_missing_library(package)},
        {"a function it calls is missing", "999.0.2",
         testing::with_missing_function(package, "getsid")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty package would fail for another reason than the one the case names.
        ASSERT_FALSE(c.package.empty());
        std::string url = updates.add_package("lumisong-" + c.version, c.package);
        updates.set_manifest(
            "stable", testing::manifest_json(c.version, "Big", url,
                                             signer.sign(c.package, "version:" + c.version)));
        ASSERT_TRUE(invoke->call("update_check", {{"channel", "stable"}}).ok);
        ASSERT_TRUE(invoke->call("update_download").ok);

        // Unlike a successful apply, this one answers: install_staged returned an error, so exit()
        // was not reached.
        Answer applied = invoke->call("update_apply");
        EXPECT_FALSE(applied.ok);
        EXPECT_EQ(applied.text,
                  "the update cannot be started: the new program ended at once (exit status 127)");
        EXPECT_TRUE(same_bytes(target, testing::lumisong_invoke_path()));
        // The target and the marker folder; the staged file is gone again.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 2);
        // Still running, and it may try again.
        Answer checked = invoke->call("update_check", {{"channel", "stable"}});
        EXPECT_TRUE(checked.ok) << checked.text;
        ASSERT_TRUE(invoke->call("update_download").ok);
        // The check cleared the package, hence the new download before this. Getting the same text
        // again, and not "an update is being installed", shows that the install mark was cleared.
        EXPECT_EQ(invoke->call("update_apply").text, applied.text);
    }
}

TEST_F(UpdateApply, ASecondApplyWhileOneRunsIsRefused) {
    // Both find the package downloaded, so the exchange on installing_update decides: the first to
    // set it installs and the other sees it already set.
    auto answers = invoke->call_at_once({"update_apply", "update_apply"});
    EXPECT_EQ(invoke->finish(), 0);
    // The one that installs never answers; the other is refused, unless the
    // process had ended before it came to run.
    int refused = 0;
    for (const Answer& answer : answers) {
        if (answer.text == "lumisong-invoke gave no answer")
            continue;
        EXPECT_EQ(answer.text, "an update is being installed");
        ++refused;
    }
    // Either 0 or 1 is right, depending on when the process ended; 2 would mean that neither call
    // installed.
    EXPECT_LE(refused, 1);
    for (int i = 0; i < 3000 && started_records(marker).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Every program started has said so once the first has gone on.
    auto records = started_records(marker);
    ASSERT_FALSE(records.empty());
    auto went_on = records[0];
    went_on.replace_extension(".went-on");
    record_of(went_on);
    // The folder is listed again, since a second program could have written its record after the
    // first listing.
    EXPECT_EQ(started_records(marker).size(), 1u);
}

} // namespace
} // namespace lumisong

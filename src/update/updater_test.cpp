#include "support/eventually.h"
#include "support/minisign_signer.h"
#include "support/process.h"
#include "support/program_bytes.h"
#include "support/temp_dir.h"
#include "support/update_test_server.h"
#include "update/updater.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <elf.h>
#include <fstream>
#include <iterator>
#include <map>
#include <signal.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

namespace lumisong::platform {
namespace {

using testing::HttpResponse;

template <class T> T run(asio::awaitable<T> task) {
    asio::io_context io;
    auto future = asio::co_spawn(io, std::move(task), asio::use_future);
    io.run();
    return future.get();
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        return {};
    std::string bytes(static_cast<std::size_t>(in.tellg()), '\0');
    in.seekg(0).read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The head of this test's own executable: the start of a program of the
// running program's kind, followed by `body`. It cannot run.
std::string program_bytes(std::string_view body) {
    std::string head(sizeof(Elf64_Ehdr), '\0');
    std::ifstream("/proc/self/exe", std::ios::binary)
        .read(head.data(), static_cast<std::streamsize>(head.size()));
    return head + std::string(body);
}

class Updater : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        signer = new testing::MinisignSigner();
        other = new testing::MinisignSigner();
    }
    static void TearDownTestSuite() {
        delete signer;
        delete other;
    }

    UpdaterSettings settings() const {
        UpdaterSettings s = build_updater_settings();
        s.base_address = updates.base_url();
        s.public_key = signer->public_key_base64();
        s.current_version = "0.3.5";
        s.arch = "x86_64";
        s.allow_loopback_http = true;
        return s;
    }

    Result<std::optional<UpdateRelease>> check(std::string track, UpdaterSettings s) {
        auto endpoint = net::parse_url(s.base_address + "/api/v1/updates/" + track +
                                       "/{{target}}/{{arch}}/{{current_version}}");
        EXPECT_TRUE(endpoint.has_value());
        net::Url url = std::move(*endpoint);
        return run(check_for_update(std::move(s), std::move(url)));
    }
    Result<std::optional<UpdateRelease>> check(std::string track) {
        return check(std::move(track), settings());
    }

    Result<std::string> download(UpdateRelease release,
                                 std::optional<UpdaterSettings> with = std::nullopt) {
        UpdaterSettings s = with.value_or(settings());
        return run(download_update(std::move(s), std::move(release)));
    }

    // A release of `version` whose package `bytes` is signed with `comment`.
    UpdateRelease release(const std::string& version, const std::string& bytes,
                          const std::string& comment, const testing::MinisignSigner& by) {
        std::string url = updates.add_package("lumisong-" + version, bytes);
        return UpdateRelease{version, "", std::nullopt, url, by.sign(bytes, comment)};
    }

    static testing::MinisignSigner* signer;
    static testing::MinisignSigner* other;
    testing::TestUpdateServer updates;
};
testing::MinisignSigner* Updater::signer = nullptr;
testing::MinisignSigner* Updater::other = nullptr;

TEST_F(Updater, ChecksTheTrackEndpointWithItsPlaceholdersFilled) {
    updates.set_manifest("stable", testing::manifest_json("0.3.6", "Fixes", "https://x/p", "c2ln"));
    auto found = check("stable");
    ASSERT_TRUE(found.has_value()) << found.error().text;
    ASSERT_TRUE(found->has_value());
    EXPECT_EQ((*found)->version, "0.3.6");
    EXPECT_EQ((*found)->notes, "Fixes");
    auto sent = updates.requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].path, "/api/v1/updates/stable/linux/x86_64/0.3.5");
    EXPECT_EQ(sent[0].header("User-Agent"), "lumisong-updater/0.3.5");
    EXPECT_EQ(sent[0].header("Accept"), "application/json");
}

TEST_F(Updater, AnswersNoUpdateAndServiceFailures) {
    auto none = check("dev"); // no manifest: 204
    ASSERT_TRUE(none.has_value()) << none.error().text;
    EXPECT_FALSE(none->has_value());

    for (int status : {404, 500}) {
        SCOPED_TRACE(status);
        updates.set_manifest_reply("beta", HttpResponse::json(R"({"version":"9.9.9"})", status));
        auto failed = check("beta");
        ASSERT_FALSE(failed.has_value());
        EXPECT_EQ(failed.error().text, "Could not fetch a valid release JSON from the remote");
    }
    updates.set_manifest("beta", "{\"version\":\"latest\"}");
    EXPECT_EQ(check("beta").error().text, "invalid semantic version \"latest\"");

    auto gone = settings();
    gone.base_address = "http://127.0.0.1:9";
    auto unreachable = check("dev", gone);
    ASSERT_FALSE(unreachable.has_value());
    EXPECT_EQ(
        unreachable.error().text,
        "error sending request for url (http://127.0.0.1:9/api/v1/updates/dev/linux/x86_64/0.3.5)");
}

TEST_F(Updater, RefusesAnEndpointWithoutTlsOrAKeyBeforeAsking) {
    auto plain = settings();
    plain.allow_loopback_http = false;
    EXPECT_EQ(check("dev", plain).error().text,
              "The configured updater endpoint must use a secure protocol like `https`.");
    auto remote = settings();
    remote.base_address = "http://updates.example.invalid";
    EXPECT_EQ(check("dev", remote).error().text,
              "The configured updater endpoint must use a secure protocol like `https`.");
    auto keyless = settings();
    keyless.public_key = "";
    EXPECT_EQ(check("dev", keyless).error().text,
              "the configured update public key is not a minisign public key");
    EXPECT_TRUE(updates.requests().empty());
}

TEST_F(Updater, FollowsTheManifestToHttpsOnly) {
    updates.set_manifest("stable", testing::manifest_json("0.3.6", "Fixes", "https://x/p", "c2ln"));
    std::string moved = updates.base_url() + "/api/v1/updates/stable/linux/x86_64/0.3.5";
    updates.set_manifest_reply("beta", HttpResponse::redirect(302, moved));
    auto found = check("beta");
    ASSERT_FALSE(found.has_value());
    EXPECT_TRUE(found.error().text.starts_with("error following redirect for url ("))
        << found.error().text;
    EXPECT_EQ(updates.requests().size(), 1u); // the plain http address was never asked
}

TEST_F(Updater, DownloadsAVerifiedPackage) {
    std::string bytes = "#!/bin/sh\necho new\n";
    auto got = download(release("0.3.6", bytes, "version:0.3.6", *signer));
    ASSERT_TRUE(got.has_value()) << got.error().text;
    EXPECT_EQ(*got, bytes);
    auto sent = updates.requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("Accept"), "application/octet-stream");
    // minisign's own fields around the version are fine.
    EXPECT_TRUE(download(release("0.3.6", bytes, "timestamp:1\tversion:0.3.6\tfile:x", *signer))
                    .has_value());
}

TEST_F(Updater, RefusesEveryPackageThatIsNotTheSignedRelease) {
    const std::string bytes = "the real package";
    auto tampered = release("0.3.6", bytes, "version:0.3.6", *signer);
    updates.add_package("lumisong-0.3.6", "the real packagE");
    auto plain_http = settings();
    plain_http.allow_loopback_http = false;
    auto small = settings();
    small.max_package_bytes = 8;
    HttpResponse stalled = HttpResponse::text(200, bytes, "application/octet-stream");
    stalled.stall_after = 4;
    auto impatient = settings();
    // curl measures a stall over several seconds; the total limit ends it sooner.
    impatient.download_timeout = std::chrono::milliseconds(300);

    struct Case {
        const char* name;
        UpdateRelease release;
        std::optional<UpdaterSettings> settings;
        std::string error;
    } cases[] = {
        {"tampered package", tampered, std::nullopt,
         "the update package does not match its signature"},
        {"another key", release("0.3.7", bytes, "version:0.3.7", *other), std::nullopt,
         "the update was signed with another key"},
        // An older signed package announced as newer: the manifest is not signed.
        {"replayed older package", release("0.3.8", bytes, "version:0.3.4", *signer), std::nullopt,
         "the update signature is for version 0.3.4, not 0.3.8"},
        {"no version signed", release("0.3.9", bytes, "timestamp:1\tfile:lumisong", *signer),
         std::nullopt, "the update signature names no version"},
        {"version only as a prefix", release("0.3.10", bytes, "version:0.3.100", *signer),
         std::nullopt, "the update signature is for version 0.3.100, not 0.3.10"},
        {"signature not base64", UpdateRelease{"0.3.6", "", {}, tampered.url, "%%%"}, std::nullopt,
         "the update signature is not valid base64"},
        {"package too large", release("0.4.0", bytes, "version:0.4.0", *signer), small,
         "response body larger than 8 bytes for url (" + updates.base_url() +
             "/packages/lumisong-0.4.0)"},
        {"package not found",
         UpdateRelease{"0.3.6", "", {}, updates.base_url() + "/packages/none", tampered.signature},
         std::nullopt, "Download request failed with status: 404 Not Found"},
        {"package over plain http", release("0.4.1", bytes, "version:0.4.1", *signer), plain_http,
         "The update package address must use a secure protocol like `https`."},
        {"package address not a URL",
         UpdateRelease{"0.3.6", "", {}, "packages/x", tampered.signature}, std::nullopt,
         "the update package address is not valid: relative URL without a base"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = download(c.release, c.settings);
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error().text, c.error);
    }

    updates.set_package_reply("stalls", stalled);
    auto stall_release = release("0.4.2", bytes, "version:0.4.2", *signer);
    stall_release.url = updates.base_url() + "/packages/stalls";
    auto got = download(stall_release, impatient);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().text,
              "operation timed out for url (" + updates.base_url() + "/packages/stalls)");
    updates.http().release_held();
}

// <build>/tools/lumisong-update-probe, found from the test binary in <build>/tests.
std::filesystem::path probe_path() {
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "tools" /
           "lumisong-update-probe";
}

// <build>/src/lumisong: the window program.
std::filesystem::path window_program_path() {
    return probe_path().parent_path().parent_path() / "src" / "lumisong";
}

// A file the probe writes, once it is there (at most 30 s).
std::string probe_file(const std::filesystem::path& path) {
    for (int i = 0; i < 3000 && !std::filesystem::exists(path); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return read_file(path);
}

// The lines "key value" of a file the probe writes.
std::map<std::string, std::string> probe_record(const std::filesystem::path& path) {
    std::map<std::string, std::string> record;
    std::istringstream lines(probe_file(path));
    for (std::string line; std::getline(lines, line);) {
        auto space = line.find(' ');
        record[line.substr(0, space)] = space == std::string::npos ? "" : line.substr(space + 1);
    }
    return record;
}

// The one file of the folder whose name ends so.
std::filesystem::path only_file_ending(const std::filesystem::path& folder, std::string_view end) {
    for (int i = 0; i < 3000; ++i) {
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            if (entry.path().string().ends_with(end))
                return entry.path();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {};
}

// The file an install staged in `folder`; empty when there is none.
std::filesystem::path staged_in(const std::filesystem::path& folder) {
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename().string().starts_with(".lumisong.update-"))
            return entry.path();
    return {};
}

// How many processes run a program from `folder`.
int processes_running_from(const std::filesystem::path& folder) {
    const std::string inside = std::filesystem::canonical(folder).string() + "/";
    int count = 0;
    for (const auto& process : std::filesystem::directory_iterator("/proc")) {
        std::error_code error;
        auto program = std::filesystem::read_symlink(process.path() / "exe", error);
        count += !error && program.string().starts_with(inside);
    }
    return count;
}

// A child of this process, killed and reaped at end() or as the test ends,
// however it ends.
struct Child {
    pid_t pid;
    void end() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        pid = -1;
    }
    ~Child() { end(); }
};

class Install : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "lumisong-install-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        target = folder / "lumisong";
        write_file(target, "old program");
        ::chmod(target.c_str(), 0700);
    }
    void TearDown() override {
        ::chmod(folder.c_str(), 0700);
        std::filesystem::remove_all(folder);
    }
    UpdaterSettings settings_for(const std::filesystem::path& path) const {
        UpdaterSettings s = build_updater_settings();
        s.install_target = path;
        return s;
    }
    std::size_t entries() const {
        return static_cast<std::size_t>(
            std::distance(std::filesystem::directory_iterator(folder), {}));
    }

    std::filesystem::path folder;
    std::filesystem::path target;
};

TEST_F(Install, StagesTheNewProgramBesideTheOldOneAndPutsItInPlaceAtomically) {
    // An open handle stands for the running program: it keeps the old file.
    std::ifstream running(target, std::ios::binary);
    auto staged = stage_update(settings_for(target), program_bytes("new program"));
    ASSERT_TRUE(staged.has_value()) << staged.error().text;
    EXPECT_EQ(staged->program(), std::filesystem::canonical(target));
    EXPECT_EQ(staged->file().parent_path(), std::filesystem::canonical(folder));
    EXPECT_TRUE(staged->file().filename().string().starts_with(".lumisong.update-"));
    EXPECT_TRUE(read_file(staged->file()) == program_bytes("new program"));
    // With the old program's mode (the fixture's 0700), not one of its own.
    struct stat info {};
    ASSERT_EQ(::stat(staged->file().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    // Until it has started, the old program stays in its place.
    EXPECT_EQ(read_file(target), "old program");
    EXPECT_EQ(entries(), 2u);

    ASSERT_TRUE(staged->place().has_value());
    EXPECT_TRUE(read_file(target) == program_bytes("new program"));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(running), {}), "old program");
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    EXPECT_EQ(entries(), 1u);
    // One that is dropped unplaced leaves nothing.
    { auto dropped = stage_update(settings_for(target), program_bytes("newer program")); }
    EXPECT_EQ(entries(), 1u);
}

TEST_F(Install, RefusesAPackageThatCannotRunHere) {
    const std::string own = program_bytes("new program");
    const bool on_x86 = static_cast<unsigned char>(own[18]) == EM_X86_64 && own[19] == 0;
    auto changed = [&](std::size_t at, std::initializer_list<unsigned char> bytes) {
        std::string package = own;
        for (unsigned char byte : bytes)
            package[at++] = static_cast<char>(byte);
        return package;
    };
    struct Case {
        const char* name;
        std::string package;
        std::string error;
    } cases[] = {
        {"a script", "#!/bin/sh\necho new\n", "the package is not a Linux program"},
        {"a bare magic number",
         "\x7f"
         "ELF",
         "the package is not a Linux program"},
        {"another machine", on_x86 ? changed(18, {EM_AARCH64, 0}) : changed(18, {EM_X86_64, 0}),
         on_x86 ? "the package is for another machine (aarch64), this one is x86_64"
                : "the package is for another machine (x86_64), this one is aarch64"},
        {"another word size", changed(EI_CLASS, {ELFCLASS32}),
         "the package is a 32-bit program, this one is 64-bit"},
        {"another byte order", changed(EI_DATA, {ELFDATA2MSB}),
         "the package is for big-endian machines, this one is little-endian"},
        {"an object file", changed(16, {ET_REL, 0}), "the package is not an executable program"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto installed = stage_update(settings_for(target), c.package);
        ASSERT_FALSE(installed.has_value());
        EXPECT_EQ(installed.error().text, "cannot install the update: " + c.error);
        EXPECT_EQ(read_file(target), "old program");
        EXPECT_EQ(entries(), 1u);
    }
}

TEST_F(Install, AStartThatFailsLeavesTheOldProgramInPlace) {
    const std::string probe = read_file(probe_path());
    testing::TempDir marker("lumisong-unstarted");
    struct Case {
        const char* name;
        std::string package;
        std::string error;
        bool silent = false;
    } cases[] = {
        // Of this machine's kind by its head, but nothing the kernel can load.
        {"the kernel cannot load it", program_bytes(""),
         "the update cannot be started: Exec format error"},
        // Loaded, then ended by the dynamic loader before it ran.
        {"a library it needs is missing", testing::with_missing_library(probe),
         "the update cannot be started: the new program ended at once (exit status 127)"},
        // Built against a newer library than this machine's: the loader finds
        // the missing function before the program says that it runs.
        {"a function it calls is missing", testing::with_missing_function(probe, "getsid"),
         "the update cannot be started: the new program ended at once (exit status 127)"},
        {"it runs but never says so", probe,
         "the update cannot be started: the new program did not say within 300 ms that it runs",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.package.empty());
        auto staged = stage_update(settings_for(target), c.package);
        ASSERT_TRUE(staged.has_value()) << staged.error().text;
        ::setenv("LUMISONG_TEST_MARKER", marker.path().c_str(), 1);
        if (c.silent)
            ::setenv("LUMISONG_PROBE_SILENT", "1", 1);
        auto started = install_staged(
            std::move(*staged), {.helpers = {}, .start_bound = std::chrono::milliseconds(300)});
        ::unsetenv("LUMISONG_PROBE_SILENT");
        ::unsetenv("LUMISONG_TEST_MARKER");
        ASSERT_FALSE(started.has_value());
        EXPECT_EQ(started.error().text, c.error);
        EXPECT_EQ(read_file(target), "old program");
        EXPECT_EQ(entries(), 1u);
    }
    // The silent one was ended: it never comes to run beside the old one.
    for (const auto& entry : std::filesystem::directory_iterator(marker.path())) {
        pid_t pid = std::stoi(entry.path().stem().string());
        EXPECT_NE(::kill(pid, 0), 0) << entry.path();
    }
}

TEST_F(Install, ANewProgramThatCannotBePutInPlaceIsEnded) {
    testing::TempDir marker("lumisong-unplaced");
    auto staged = stage_update(settings_for(target), read_file(probe_path()));
    ASSERT_TRUE(staged.has_value()) << staged.error().text;
    // Something else took the program's place meanwhile: no file renames over it.
    std::filesystem::remove(target);
    std::filesystem::create_directories(target / "inside");
    ::setenv("LUMISONG_TEST_MARKER", marker.path().c_str(), 1);
    // This process stands for the old program, which would have quit.
    ::setenv("LUMISONG_PROBE_WAIT_MS", "0", 1);
    auto started = install_staged(std::move(*staged));
    ::unsetenv("LUMISONG_PROBE_WAIT_MS");
    ::unsetenv("LUMISONG_TEST_MARKER");
    ASSERT_TRUE(started.has_value()) << started.error().text;
    // It said that it runs, came up, and could not take the program's place.
    EXPECT_TRUE(probe_file(only_file_ending(marker.path(), ".placed"))
                    .starts_with("cannot install the update: cannot replace the program: "));
    // It never comes to run on, and takes its file with it.
    EXPECT_TRUE(testing::eventually([&] { return processes_running_from(folder) == 0; }));
    EXPECT_TRUE(std::filesystem::is_directory(target / "inside"));
    EXPECT_EQ(entries(), 1u);
}

TEST_F(Install, CopiesKeptByInstallsThatWereKilledGoAtTheNextStart) {
    // The id of a process that has ended.
    pid_t ended = testing::start_process({"true"});
    ASSERT_GT(ended, 0);
    ::waitpid(ended, nullptr, 0);
    pid_t running = testing::start_process({"sleep", "60"});
    ASSERT_GT(running, 0);
    auto name = [](const std::string& rest) { return ".lumisong.previous-" + rest; };
    const std::string killed = name(std::to_string(ended) + "-0");
    const std::vector<std::string> kept = {
        name(std::to_string(running) + "-0"),    // an install under way
        name(std::to_string(::getpid()) + "-1"), // this process's own
        name("x-0"),
        name(std::to_string(ended)),
        ".other.previous-" + std::to_string(ended) + "-0",
        "lumisong.previous-" + std::to_string(ended) + "-0"};
    write_file(folder / killed, "old program");
    for (const auto& file : kept)
        write_file(folder / file, "old program");
    std::filesystem::create_directory(folder / name(std::to_string(ended) + "-2"));

    remove_install_leftovers(target);
    EXPECT_FALSE(std::filesystem::exists(folder / killed));
    for (const auto& file : kept)
        EXPECT_TRUE(std::filesystem::exists(folder / file)) << file;
    EXPECT_TRUE(std::filesystem::exists(target));
    EXPECT_TRUE(std::filesystem::is_directory(folder / name(std::to_string(ended) + "-2")));
    testing::stop_process(running);
}

// A child started now under the process id `pid`, which waits until it is
// ended; -1 when this process may not choose ids or `pid` is taken.
pid_t start_child_as(pid_t pid) {
    // The kernel's struct clone_args, up to set_tid (Linux 5.5).
    struct {
        std::uint64_t flags, pidfd, child_tid, parent_tid, exit_signal, stack, stack_size, tls,
            set_tid, set_tid_size;
    } args{};
    pid_t ids[] = {pid};
    args.exit_signal = SIGCHLD;
    args.set_tid = reinterpret_cast<std::uintptr_t>(ids);
    args.set_tid_size = 1;
    long child = ::syscall(SYS_clone3, &args, sizeof args);
    if (child == 0) {
        for (;;)
            ::pause();
    }
    return child < 0 ? -1 : static_cast<pid_t>(child);
}

TEST_F(Install, OnlyThisUsersCopiesGoAndOnesWhoseIdAnotherProcessTookGoToo) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root gives files away and chooses process ids";
    pid_t ended = testing::start_process({"true"});
    ASSERT_GT(ended, 0);
    ::waitpid(ended, nullptr, 0);
    // An id no process has now, from the top of the range.
    long last = 0;
    std::ifstream("/proc/sys/kernel/pid_max") >> last;
    pid_t free_id = static_cast<pid_t>(last - 1);
    while (free_id > 300 && std::filesystem::exists("/proc/" + std::to_string(free_id)))
        --free_id;
    auto name = [](pid_t pid) { return ".lumisong.previous-" + std::to_string(pid) + "-0"; };
    // Another user's, kept by an install that has ended: not this user's to remove.
    const auto others = folder / name(ended);
    write_file(others, "old program");
    ASSERT_EQ(::chown(others.c_str(), 4242, 4242), 0);
    // Kept by an install that has ended, whose id a later process has taken.
    const auto reused = folder / name(free_id);
    write_file(reused, "old program");
    // A process's start is known to a clock tick (10 ms): this one starts
    // well after the copy was made.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    Child later{start_child_as(free_id)};
    if (later.pid < 0)
        GTEST_SKIP() << "this process may not choose a process id: " << std::strerror(errno);
    ASSERT_EQ(later.pid, free_id);

    remove_install_leftovers(target);
    EXPECT_FALSE(std::filesystem::exists(reused));
    EXPECT_TRUE(std::filesystem::exists(others));
    EXPECT_EQ(read_file(target), "old program");
}

// The probe as an installing program (see its roles): installs `package`
// over `target` and starts it, saying how it went in `marker`.
pid_t start_installer(const std::filesystem::path& package, const std::filesystem::path& target,
                      const std::filesystem::path& marker, testing::EnvironmentChanges more = {}) {
    testing::EnvironmentChanges environment = {{"LUMISONG_PROBE_ROLE", "installer"},
                                               {"LUMISONG_PROBE_PACKAGE", package.string()},
                                               {"LUMISONG_PROBE_TARGET", target.string()},
                                               {"LUMISONG_TEST_MARKER", marker.string()}};
    environment.insert(environment.end(), more.begin(), more.end());
    return testing::start_process({probe_path().string()}, environment);
}

TEST_F(Install, TheStartRemovesWhatKilledInstallsWroteAndKeepsWhatOthersHold) {
    testing::TempDir packages("lumisong-package");
    testing::TempDir killed_marker("lumisong-killed-install");
    testing::TempDir holding_marker("lumisong-holding-install");
    // A large package: the kernel ends its installer at the first write past 1 MiB.
    const auto package = packages / "package";
    write_file(package, program_bytes(std::string(8 << 20, 'x')));
    pid_t killed = start_installer(package, target, killed_marker.path(),
                                   {{"LUMISONG_PROBE_FILE_LIMIT", "1048576"}});
    ASSERT_GT(killed, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(killed, &status, 0), killed);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
    std::filesystem::path written;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename().string().starts_with(".lumisong.update-"))
            written = entry.path();
    ASSERT_FALSE(written.empty());
    EXPECT_EQ(std::filesystem::file_size(written), 1u << 20);
    // Another install, still under way, holds what it wrote.
    pid_t holding = start_installer(package, target, holding_marker.path(),
                                    {{"LUMISONG_PROBE_STAGE_ONLY", "1"}});
    ASSERT_GT(holding, 0);
    Child holding_child{holding};
    ASSERT_EQ(probe_file(holding_marker / "installer"), "staged");
    // Only the program's own hidden names are its installs'.
    const std::vector<std::string> others = {".other.update-AbCdEf", "lumisong.update-AbCdEf",
                                             ".lumisong.update-"};
    for (const auto& name : others)
        write_file(folder / name, "not ours");

    remove_install_leftovers(target);
    EXPECT_FALSE(std::filesystem::exists(written));
    EXPECT_EQ(entries(), 2u + others.size()); // the program and the held file
    holding_child.end();
    remove_install_leftovers(target);
    EXPECT_EQ(entries(), 1u + others.size());
    EXPECT_TRUE(read_file(target) == "old program");
}

TEST_F(Install, AnInstallerEndedWhileTheNewProgramStartsLeavesTheOldOneInPlace) {
    // The old program is one that starts.
    std::filesystem::copy_file("/usr/bin/true", target,
                               std::filesystem::copy_options::overwrite_existing);
    const std::string old_program = read_file(target);
    testing::TempDir packages("lumisong-package");
    testing::TempDir marker("lumisong-ended-installer");
    write_file(packages / "package", read_file(probe_path()));
    // The new program never says that it runs: its installer is still
    // waiting for it when it is ended, as by a kill or a power cut.
    pid_t installer =
        start_installer(packages / "package", target, marker.path(),
                        {{"LUMISONG_PROBE_SILENT", "1"}, {"LUMISONG_PROBE_START_MS", "600000"}});
    ASSERT_GT(installer, 0);
    Child installer_child{installer};
    const auto started = only_file_ending(marker.path(), ".started");
    ASSERT_FALSE(started.empty()) << "the new program did not start";
    EXPECT_EQ(probe_file(marker / "installer"), "staged");
    installer_child.end();
    auto record = probe_record(started);
    const pid_t new_program = std::stoi(record["pid"]);
    // Where it runs from, it still takes the program's place for its own.
    EXPECT_EQ(record["place"], std::filesystem::canonical(target).string());

    // The next start finds the old program, and it starts.
    EXPECT_TRUE(read_file(target) == old_program);
    EXPECT_EQ(testing::run_process({target.string()}).exit_code, 0);
    // The new program's file stays while it runs, and goes once it has ended.
    remove_install_leftovers(target);
    EXPECT_EQ(entries(), 2u);
    ::kill(new_program, SIGKILL);
    EXPECT_TRUE(wait_for_exit(new_program, std::chrono::seconds(30)));
    remove_install_leftovers(target);
    EXPECT_EQ(entries(), 1u);
}

// What the installing probe says once its start has ended one way or the
// other: "started" or the error.
std::string installer_said(const std::filesystem::path& marker) {
    std::string said;
    testing::eventually(
        [&] {
            said = read_file(marker / "installer");
            return !said.empty() && said != "staged";
        },
        std::chrono::seconds(60));
    return said;
}

// Ends, as the test ends, every program the probes' records name.
struct StartedPrograms {
    const std::filesystem::path& marker;
    ~StartedPrograms() {
        for (const auto& entry : std::filesystem::directory_iterator(marker))
            if (entry.path().extension() == ".started")
                ::kill(std::stoi(entry.path().stem().string()), SIGKILL);
    }
};

TEST_F(Install, ANewProgramThatDoesNotComeUpLeavesTheOldOneInPlace) {
    // The old program is one that starts.
    std::filesystem::copy_file("/usr/bin/true", target,
                               std::filesystem::copy_options::overwrite_existing);
    const std::string old_program = read_file(target);
    testing::TempDir packages("lumisong-package");
    write_file(packages / "probe", read_file(probe_path()));
    // The window program keeps its files here, not in this user's.
    const std::string home = (packages / "home").string();
    struct Case {
        const char* name;
        std::filesystem::path package;
        testing::EnvironmentChanges environment;
        bool killed = false; // by the test, once it holds
    } cases[] = {
        {"it says it runs and ends at once", packages / "probe", {{"LUMISONG_PROBE_END", "1"}}},
        // The window program itself: it says it runs, then finds no display.
        {"its window cannot open",
         window_program_path(),
         {{"LUMISONG_PROBE_NO_DISPLAY", "1"},
          {"XDG_CACHE_HOME", home + "/cache"},
          {"XDG_DATA_HOME", home + "/data"},
          {"XDG_CONFIG_HOME", home + "/config"}}},
        {"it is killed between its answer and its move into place",
         packages / "probe",
         {{"LUMISONG_PROBE_HOLD", "1"}},
         true},
        {"it hangs past its start's bound",
         packages / "probe",
         {{"LUMISONG_PROBE_HOLD", "1"}, {"LUMISONG_PROBE_START_MS", "2000"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir marker("lumisong-not-up");
        StartedPrograms started{marker.path()};
        Child installer{start_installer(c.package, target, marker.path(), c.environment)};
        ASSERT_GT(installer.pid, 0);
        // It said that it runs: the install is done, and the old program quits.
        ASSERT_EQ(installer_said(marker.path()), "started");
        installer.end();
        if (c.killed) {
            auto holding = only_file_ending(marker.path(), ".holding");
            ASSERT_FALSE(holding.empty());
            ::kill(std::stoi(holding.stem().string()), SIGKILL);
        }
        // The next start finds the old program, which starts, and removes what
        // the update left once nothing holds it.
        EXPECT_TRUE(testing::eventually(
            [&] {
                remove_install_leftovers(target);
                return entries() == 1;
            },
            std::chrono::seconds(30)));
        EXPECT_TRUE(read_file(target) == old_program);
        EXPECT_EQ(testing::run_process({target.string()}).exit_code, 0);
    }
}

TEST_F(Install, AStartInAnotherPidNamespaceLeavesTheStagedFileAnInstallHolds) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root makes a PID namespace here";
    const std::vector<std::string> unshare = {"unshare", "--pid", "--fork", "--mount-proc"};
    auto in_namespace = [&](std::vector<std::string> argv) {
        argv.insert(argv.begin(), unshare.begin(), unshare.end());
        return argv;
    };
    if (testing::run_process(in_namespace({"true"})).exit_code != 0)
        GTEST_SKIP() << "no PID namespace can be made here";
    testing::TempDir packages("lumisong-package");
    testing::TempDir marker("lumisong-namespace");
    StartedPrograms started{marker.path()};
    write_file(packages / "package", read_file(probe_path()));
    // An install that waits for its new program's word.
    Child installer{
        start_installer(packages / "package", target, marker.path(),
                        {{"LUMISONG_PROBE_SILENT", "1"}, {"LUMISONG_PROBE_START_MS", "600000"}})};
    ASSERT_GT(installer.pid, 0);
    ASSERT_FALSE(only_file_ending(marker.path(), ".started").empty());
    const auto staged = staged_in(folder);
    ASSERT_FALSE(staged.empty());
    // What an install killed before its start left: nobody holds it.
    const auto left = folder / ".lumisong.update-Left01";
    write_file(left, program_bytes("left"));

    // A start whose /proc shows none of the processes that hold the file.
    auto cleaned = testing::run_process(in_namespace({probe_path().string()}),
                                        {{"LUMISONG_PROBE_ROLE", "clean"},
                                         {"LUMISONG_PROBE_TARGET", target.string()},
                                         {"LUMISONG_TEST_MARKER", marker.path().string()}});
    ASSERT_EQ(cleaned.exit_code, 0) << cleaned.err;
    EXPECT_TRUE(std::filesystem::exists(staged));
    EXPECT_FALSE(std::filesystem::exists(left));
    EXPECT_EQ(read_file(target), "old program");
}

TEST_F(Install, TheStagedFileIsStartedAndPutInPlaceThroughWhatWasOpened) {
    testing::TempDir marker("lumisong-swapped");
    StartedPrograms started{marker.path()};
    auto staged = stage_update(settings_for(target), read_file(probe_path()));
    ASSERT_TRUE(staged.has_value()) << staged.error().text;
    const auto staged_path = staged->file();
    // Another program comes to have the staged name meanwhile.
    std::filesystem::copy_file("/usr/bin/true", folder / "other");
    std::filesystem::rename(folder / "other", staged->file());
    ::setenv("LUMISONG_TEST_MARKER", marker.path().c_str(), 1);
    ::setenv("LUMISONG_PROBE_WAIT_MS", "0", 1);
    auto result = install_staged(std::move(*staged));
    ::unsetenv("LUMISONG_PROBE_WAIT_MS");
    ::unsetenv("LUMISONG_TEST_MARKER");
    // What was written runs,
    ASSERT_TRUE(result.has_value()) << result.error().text;
    // and is not put in place. The file now under its name is nobody's, so
    // its own start removed it as a leftover.
    EXPECT_EQ(probe_file(only_file_ending(marker.path(), ".placed")),
              "cannot install the update: the staged program was removed (" + staged_path.string() +
                  ")");
    EXPECT_TRUE(testing::eventually([&] { return processes_running_from(folder) == 0; }));
    EXPECT_EQ(read_file(target), "old program");
    EXPECT_EQ(entries(), 1u);
}

TEST_F(Install, ReplacesTheFileALinkNames) {
    auto link = folder / "link";
    std::filesystem::create_symlink(target, link);
    auto staged = stage_update(settings_for(link), program_bytes("new program"));
    ASSERT_TRUE(staged.has_value()) << staged.error().text;
    ASSERT_TRUE(staged->place().has_value());
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_TRUE(read_file(target) == program_bytes("new program"));
}

TEST_F(Install, AFailureLeavesTheOldProgramAndNothingElse) {
    auto missing = stage_update(settings_for(folder / "absent"), program_bytes("new"));
    ASSERT_FALSE(missing.has_value());
    EXPECT_TRUE(missing.error().text.starts_with(
        "cannot install the update: the installed program cannot be found"));

    auto empty = stage_update(settings_for(target), "");
    EXPECT_EQ(empty.error().text, "cannot install the update: the package is empty");

    // No file can be made in /proc, not even by root.
    auto unwritable = stage_update(settings_for("/proc/version"), program_bytes("new"));
    ASSERT_FALSE(unwritable.has_value());
    EXPECT_TRUE(unwritable.error().text.starts_with(
        "cannot install the update: cannot create a file beside the "
        "program: "))
        << unwritable.error().text;
    EXPECT_EQ(read_file(target), "old program");
    EXPECT_EQ(entries(), 1u);
}

TEST_F(Install, ARefusedFolderLeavesTheOldProgram) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes into read-only folders";
    ::chmod(folder.c_str(), 0500);
    auto read_only = stage_update(settings_for(target), program_bytes("new"));
    ASSERT_FALSE(read_only.has_value());
    EXPECT_EQ(read_file(target), "old program");
    EXPECT_EQ(entries(), 1u);
}

TEST(StartProgram, StartsItCleanAndItGoesOnOnlyOnceTheOldOneHasEnded) {
    testing::TempDir marker("lumisong-start");
    // The old program leaves a descriptor open across exec, ignores SIGHUP
    // and blocks SIGUSR1, then starts the new one and runs on; a child of
    // its stands in for its web storage process, which outlives it.
    pid_t old = testing::start_process({probe_path().string()},
                                       {{"LUMISONG_PROBE_ROLE", "old"},
                                        {"LUMISONG_PROBE_HELPER", "1"},
                                        {"LUMISONG_PROBE_WAIT_MS", "120000"},
                                        {"LUMISONG_TEST_MARKER", marker.path().string()}});
    ASSERT_GT(old, 0);
    auto started_file = only_file_ending(marker.path(), ".started");
    ASSERT_FALSE(started_file.empty()) << "the new program did not start";
    EXPECT_EQ(probe_file(marker / "old"), "started");
    pid_t helper = std::stoi(probe_file(marker / "helper"));
    auto started = probe_record(started_file);
    EXPECT_EQ(started["previous"], std::to_string(old));
    EXPECT_EQ(started["helpers"], std::to_string(helper));
    EXPECT_EQ(started["descriptors"], "0 1 2");
    EXPECT_EQ(started["blocked"], "0000000000000000");
    EXPECT_EQ(started["ignored"], "0000000000000000");
    EXPECT_NE(started["parent"], std::to_string(old));
    EXPECT_NE(started["session"], std::to_string(::getsid(0)));

    // It waits while the old one runs, and then while its helper does; it
    // goes on once both have ended.
    testing::stop_process(old);
    std::string went_on = started_file.string();
    went_on.replace(went_on.size() - std::string_view(".started").size(), std::string::npos,
                    ".went-on");
    // Time enough for one that did not wait for the helper to show it.
    for (int i = 0; i < 100 && !std::filesystem::exists(went_on); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ::kill(helper, SIGKILL);
    auto record = probe_record(went_on);
    EXPECT_EQ(record["previous"], "ended");
    EXPECT_EQ(record["helper"], "ended");
    ::kill(std::stoi(started["pid"]), SIGKILL);
}

TEST(StartProgram, TheProgramsThatAnswerAStartBindEveryFunctionFirst) {
    // Else a function missing on this machine ends them only after they said they run.
    for (const auto& program : {window_program_path(), probe_path()}) {
        SCOPED_TRACE(program.string());
        const std::string bytes = read_file(program);
        ASSERT_FALSE(bytes.empty());
        EXPECT_TRUE(testing::binds_at_start(bytes));
    }
}

TEST(StartProgram, WaitsForAProcessToEndAtMostItsBound) {
    for (ExitWatch watch : {ExitWatch::Pidfd, ExitWatch::ProcPolling}) {
        SCOPED_TRACE(watch == ExitWatch::Pidfd ? "pidfd" : "/proc");
        pid_t running = testing::start_process({"sleep", "60"});
        ASSERT_GT(running, 0);
        EXPECT_FALSE(wait_for_exit(running, std::chrono::milliseconds(50), watch));
        std::thread ender([running] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            ::kill(running, SIGKILL);
        });
        // Ended while waited for; a zombie counts as ended.
        EXPECT_TRUE(wait_for_exit(running, std::chrono::seconds(60), watch));
        ender.join();
        EXPECT_TRUE(wait_for_exit(running, std::chrono::seconds(60), watch));
        ::waitpid(running, nullptr, 0);
        EXPECT_TRUE(wait_for_exit(running, std::chrono::seconds(60), watch)); // gone
    }
}

} // namespace
} // namespace lumisong::platform

#pragma once

// The self-updater: asks the update service for a newer release, downloads
// its package into memory and verifies its minisign signature, and installs
// it in place of the running program.
//
// A package is the program's executable itself (one file; the page's assets
// are inside it). The signature's trusted comment must name the release's
// version ("version:0.3.6"): the manifest is not signed, so this is what
// ties a signed package to the version the service announces, and an older
// signed package served under a newer version is refused.
//
// Threads: check_for_update and download_update run on the caller's
// executor and keep no state; stage_update blocks briefly on the file
// system, install_staged and start_program until the new program has
// answered (at most its bound); all may run on any thread.
//
// The new program is put in place by itself, once its window and page are
// up: it waits for the old program to end before it opens its window (they
// must not share the page's storage), so only it can tell that it came up,
// and the rename needs no other process alive.

#include "base/result.h"
#include "net/url.h"
#include "update/updater_release.h"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

namespace lumisong::platform {

struct UpdaterSettings {
    std::string base_address;    // the update service: scheme and host
    std::string public_key;      // base64 of a minisign .pub file; empty: every update is refused
    std::string current_version; // the running version
    std::string target;          // {{target}}: "linux"
    std::string arch;            // {{arch}}: the machine, "x86_64"
    std::string package_kind;    // "executable": the longer member name in "platforms"
    // The file an update replaces; empty: the running executable.
    std::filesystem::path install_target;
    // Plain http to 127.0.0.1, ::1 or localhost; never set in the product,
    // only by tests and lumisong-invoke (the loopback servers speak no TLS).
    bool allow_loopback_http = false;

    std::chrono::milliseconds connect_timeout{10'000};
    std::chrono::milliseconds manifest_timeout{30'000};
    std::size_t max_manifest_bytes = 1024 * 1024;
    // A download fails when no byte came for this long, or after the total.
    std::chrono::seconds download_stall_timeout{30};
    std::chrono::milliseconds download_timeout{std::chrono::minutes(30)};
    std::size_t max_package_bytes = 256 * 1024 * 1024;
};

// The build's settings: LUMISONG_UPDATE_BASE_URL, LUMISONG_UPDATE_PUBLIC_KEY,
// this program's version, this machine.
UpdaterSettings build_updater_settings();

// The settings the update commands use: the build's, unless replaced.
UpdaterSettings current_updater_settings();
void set_updater_settings(UpdaterSettings settings);

// For lumisong-invoke only, at start: LUMISONG_UPDATE_URL,
// LUMISONG_UPDATE_PUBLIC_KEY, LUMISONG_UPDATE_INSTALL_TARGET and
// LUMISONG_UPDATE_ALLOW_LOOPBACK_HTTP=1 replace their settings. The window
// program never reads them, so its trusted key is the build's alone.
void apply_updater_environment();

// The member names looked up in a manifest's "platforms", longest first.
std::vector<std::string> platform_names(const UpdaterSettings& settings);

// An address the updater may use: https, or loopback http where allowed.
bool secure_address(const UpdaterSettings& settings, const net::Url& url);

// Asks `endpoint` (placeholders {{target}}, {{arch}} and {{current_version}}
// still in it) for a release newer than the running version. nullopt: no
// update (status 204, or a release that is not newer).
asio::awaitable<Result<std::optional<UpdateRelease>>> check_for_update(UpdaterSettings settings,
                                                                       net::Url endpoint);

// The package of `release`, after its signature has been checked against the
// configured key and found to name the release's version.
asio::awaitable<Result<std::string>> download_update(UpdaterSettings settings,
                                                     UpdateRelease release);

struct StartOptions;

// A new program written beside the one it replaces, under a hidden name of
// its own (".<name>.update-XXXXXX"), where it waits until it is up: till
// then the old program stays in its place, so a kill or a power cut at any
// moment leaves a program that starts. It is held read-only and locked
// shared (flock) with the folder open, and is started and moved through
// these descriptors, never by its name alone; the lock tells the clean-up
// at any other start that it is in use. Move-only; its end closes the file
// and removes it unless it was put in place or handed to the program
// started from it. One thread at a time.
class StagedUpdate {
public:
    StagedUpdate(std::filesystem::path program, int folder, std::string name, int held) noexcept;
    StagedUpdate(StagedUpdate&& other) noexcept;
    StagedUpdate& operator=(StagedUpdate&&) = delete;
    ~StagedUpdate();

    // The program it replaces, links resolved.
    const std::filesystem::path& program() const { return m_program; }
    // Where it waits; empty once it is in place or handed over.
    std::filesystem::path file() const;

    // Renames it over the program within its folder and flushes the folder.
    [[nodiscard]] Result<void> place();

private:
    friend Result<void> install_staged(StagedUpdate staged, const StartOptions& options);

    std::filesystem::path m_program;
    int m_folder = -1; // the program's folder, close-on-exec
    std::string m_name;
    int m_held = -1; // read-only, locked shared, close-on-exec
};

// Platform back-end. Writes `package` beside the install target (flushed,
// with the old program's permission bits) for install_staged. The package
// must be an executable of this program's kind (ELF, its class, byte order
// and machine, as /proc/self/exe); else the error says what it is. On
// failure nothing is left behind. The old program is not touched.
[[nodiscard]] Result<StagedUpdate> stage_update(const UpdaterSettings& settings,
                                                std::string_view package);

// How a program is started for an update.
struct StartOptions {
    // Processes of this program's that the new one waits for as well, as it
    // waits for this one: the web storage process, which writes the page's
    // last save after this process has gone.
    std::vector<int> helpers;
    // The whole start: the new program says within it that it runs, and a
    // staged one is put in place within it once it is up.
    std::chrono::milliseconds start_bound{30'000};
};

// Starts the staged program through its descriptor, under the old program's
// name (start_program), and once it has said that it runs hands the staged
// file to it: the new program puts itself in the old one's place once its
// window and page are up (place_started_update). When it cannot start, ends
// or says nothing within the bound (then it is ended), the staged file is
// removed and the start fails. This process should quit once it succeeds.
[[nodiscard]] Result<void> install_staged(StagedUpdate staged, const StartOptions& options = {});

// Starts `program` with this process's arguments and environment and waits
// until it says that it runs (report_started), within `start_bound`; a
// program that ends first fails the start, one silent past the bound is
// killed and fails it ("the update cannot be started: …"). Names this
// process and the helpers in its environment (previous_program_variable,
// previous_helpers_variable). It runs detached: in a session of its own and
// no descendant of this process, so what this one ends as it quits (the
// processes below it) never includes it. It inherits no descriptor but 0 to
// 2, the pipe it answers on and, when staged, its own file and folder, and no
// blocked or ignored signal.
[[nodiscard]] Result<void> start_program(const std::filesystem::path& program,
                                         const StartOptions& options = {});

// The variable through which a program started by an update learns the
// process id of the one it replaces.
inline constexpr const char* previous_program_variable = "LUMISONG_PREVIOUS_PID";
// The ids of that program's helpers, separated by blanks.
inline constexpr const char* previous_helpers_variable = "LUMISONG_PREVIOUS_HELPER_PIDS";
// The descriptor on which it says that it runs.
inline constexpr const char* started_answer_variable = "LUMISONG_STARTED_FD";

// In a program started by an update, its first act: tells the program that
// started it that it runs, and takes the name of its place for its own
// (running_executable). A staged program keeps its file (locked shared, as
// its install left it) and folder for place_started_update. Removes the
// variables and closes the pipe, so nothing started from here inherits
// them. Call before any thread starts.
void report_started();

// In a program started by an update: says that it runs (report_started),
// then waits, at most `bound` in all, until the program it replaces and
// that program's helpers have ended, so that the two never share the page's
// storage, the tray or the sound server. Removes the variables, so nothing
// started from here inherits them. Call before any thread starts. True when
// there was nothing to wait for or all ended; false when the bound ran out.
bool wait_for_previous_program(std::chrono::milliseconds bound = std::chrono::seconds(5));

// In a program started from where an update staged it, once its window and
// page are up: puts it in the old program's place, through the folder's
// descriptor. True once placed, false when it was not started so. Fails
// past the start's bound, or when it cannot take the place (the file under
// its staged name is no longer its own, the rename fails): the staged file
// is then removed, and the caller ends the program, as the old one stays.
// Any thread.
[[nodiscard]] Result<bool> place_started_update();

// In a program started from where an update staged it: starts a thread
// ("lumisong-update") that, once the start's bound has run out before
// place_started_update, removes the staged file and calls `on_late` with
// the reason, which ends the program: a start that hangs leaves the old
// program in place. Nothing when not started so. Call once.
void watch_update_start(std::function<void(const std::string&)> on_late);

// How wait_for_exit learns that a process ended: a pidfd, or, where the
// kernel has none, by looking at /proc/<pid> now and then.
enum class ExitWatch { Pidfd, ProcPolling };

// Waits, at most `bound`, until process `pid` has ended (a zombie counts as
// ended); true when it has.
bool wait_for_exit(int pid, std::chrono::milliseconds bound, ExitWatch watch = ExitWatch::Pidfd);

// At a start: removes what installs beside `program` left because they were
// killed, failed or the power failed, of this user's files only. A staged
// new program goes once nothing holds it: its install and the program
// started from it hold it locked, and the clean-up takes the lock
// exclusively before it removes the file. An old program kept by an earlier
// version's install goes once its installing process has ended, or its id
// belongs to a process started after the copy was made.
void remove_install_leftovers(const std::filesystem::path& program);

// This machine's name for {{arch}} ("x86_64", "aarch64").
std::string machine_architecture();
// The running executable, resolved once: the program's place, also while
// it runs from where an install staged it.
std::filesystem::path running_executable();

} // namespace lumisong::platform

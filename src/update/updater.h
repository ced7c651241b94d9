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

#include "base/result.h"
#include "net/url.h"
#include "update/updater_release.h"

#include <chrono>
#include <cstddef>
#include <filesystem>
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

// A new program written beside the one it replaces, under a hidden name of
// its own (".<name>.update-XXXXXX"), where it waits until it has said that
// it runs: till then the old program stays in its place, so a kill or a
// power cut at any moment leaves a program that starts. It holds the file
// open, which tells the clean-up at another start that it is in use.
// Move-only; its end closes the file and removes it unless it was put in
// place. One thread at a time.
class StagedUpdate {
public:
    StagedUpdate(std::filesystem::path program, std::filesystem::path file, int held) noexcept;
    StagedUpdate(StagedUpdate&& other) noexcept;
    StagedUpdate& operator=(StagedUpdate&&) = delete;
    ~StagedUpdate();

    // The program it replaces, links resolved.
    const std::filesystem::path& program() const { return m_program; }
    // Where it waits; empty once it is in place.
    const std::filesystem::path& file() const { return m_file; }

    // Renames it over the program and flushes the folder.
    [[nodiscard]] Result<void> place();

private:
    std::filesystem::path m_program;
    std::filesystem::path m_file;
    int m_held = -1; // read-only, close-on-exec
};

// Platform back-end. Writes `package` beside the install target (flushed,
// made executable) for install_staged. The package must be an executable
// of this program's kind (ELF, its class, byte order and machine, as
// /proc/self/exe); else the error says what it is. On failure nothing is
// left behind. The old program is not touched.
[[nodiscard]] Result<StagedUpdate> stage_update(const UpdaterSettings& settings,
                                                std::string_view package);

// How a program is started for an update.
struct StartOptions {
    // Processes of this program's that the new one waits for as well, as it
    // waits for this one: the web storage process, which writes the page's
    // last save after this process has gone.
    std::vector<int> helpers;
    // How long the new program has to say that it runs.
    std::chrono::milliseconds answer_bound{10'000};
};

// Starts the staged program from where it waits, under the old program's
// name (start_program), and once it has said that it runs puts it in the
// old one's place. When it cannot start, ends or says nothing within the
// bound, or cannot be put in place (then it is ended), the old program
// stays and the staged file is removed.
[[nodiscard]] Result<void> install_staged(StagedUpdate staged, const StartOptions& options = {});

// Starts `program` with this process's arguments and environment and waits
// until it says that it runs (report_started), at most `answer_bound`; a
// program that ends first fails the start, one silent past the bound is
// killed and fails it ("the update cannot be started: …"). Names this
// process and the helpers in its environment (previous_program_variable,
// previous_helpers_variable). It runs detached: in a session of its own and
// no descendant of this process, so what this one ends as it quits (the
// processes below it) never includes it. It inherits no descriptor but 0 to
// 2 and the pipe it answers on, no blocked or ignored signal.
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
// (running_executable). Removes the variable and closes the pipe, so nothing
// started from here inherits them. Call before any thread starts.
void report_started();

// In a program started by an update: says that it runs (report_started),
// then waits, at most `bound` in all, until the program it replaces and
// that program's helpers have ended, so that the two never share the page's
// storage, the tray or the sound server. Removes the variables, so nothing
// started from here inherits them. Call before any thread starts. True when
// there was nothing to wait for or all ended; false when the bound ran out.
bool wait_for_previous_program(std::chrono::milliseconds bound = std::chrono::seconds(5));

// How wait_for_exit learns that a process ended: a pidfd, or, where the
// kernel has none, by looking at /proc/<pid> now and then.
enum class ExitWatch { Pidfd, ProcPolling };

// Waits, at most `bound`, until process `pid` has ended (a zombie counts as
// ended); true when it has.
bool wait_for_exit(int pid, std::chrono::milliseconds bound, ExitWatch watch = ExitWatch::Pidfd);

// At a start: removes what installs beside `program` left because they were
// killed or the power failed. A staged new program goes once no process
// has it open or runs it (of those this user may see; only this user's
// files); an old program kept by an earlier version's install goes once its
// installing process has ended.
void remove_install_leftovers(const std::filesystem::path& program);

// This machine's name for {{arch}} ("x86_64", "aarch64").
std::string machine_architecture();
// The running executable, resolved once: the program's place, also while
// it runs from where an install staged it.
std::filesystem::path running_executable();

} // namespace lumisong::platform

// lumisong-update-probe: a stand-in program for the updater's tests.
//
// As the program an update starts (LUMISONG_PROBE_ROLE unset): says that it
// runs, as the window program does first, then writes
// <LUMISONG_TEST_MARKER>/<pid>.started with what it got from the program that
// started it (its arguments; its id, its parent's and its session's; the
// program file it takes for its own, the file it runs, its process name and
// the name it was called by; its open descriptors, those past 2 by what they
// name; its blocked and ignored signals; the replaced program's id from the
// environment), then, as the window program does at start, waits for that
// program, removes what earlier installs left and watches its start. It
// writes <pid>.went-on saying whether the old program and its helper had
// ended by then, and, as the window program does once its window and page
// are up, puts itself in place and writes <pid>.placed ("placed", "not
// staged" or the error, after which it ends with 101). Then it stays for a
// minute on no descriptor of the old one's. LUMISONG_PROBE_WAIT_MS sets how
// long it waits (5 s as the window program). With LUMISONG_PROBE_SILENT=1 it
// says nothing and only writes <pid>.started; with LUMISONG_PROBE_END=1 it
// ends once it has written that; with LUMISONG_PROBE_HOLD=1 it writes
// <pid>.holding in place of coming up and waits until it is ended.
//
// As the old program (LUMISONG_PROBE_ROLE=old): keeps a descriptor open
// across exec, ignores SIGHUP, blocks SIGUSR1, starts itself in the first
// role through the updater, writes <LUMISONG_TEST_MARKER>/old ("started" or
// the error) and runs until it is ended. With LUMISONG_PROBE_HELPER=1 it
// first starts a child that stands in for its web storage process, writes
// its id to <LUMISONG_TEST_MARKER>/helper and names it to the new program.
//
// As an installing program (LUMISONG_PROBE_ROLE=installer): installs the
// package in the file LUMISONG_PROBE_PACKAGE over LUMISONG_PROBE_TARGET and
// starts it, with LUMISONG_PROBE_START_MS as the bound of its start;
// writes <LUMISONG_TEST_MARKER>/installer ("staged", then "started" or the
// error) and runs until it is ended. LUMISONG_PROBE_STAGE_ONLY=1 stops it
// before the start, holding what it wrote; LUMISONG_PROBE_FILE_LIMIT, a
// number of bytes, has the kernel end it once a write would pass it;
// LUMISONG_PROBE_NO_DISPLAY=1 starts the new program with no display named.
//
// As a start's clean-up (LUMISONG_PROBE_ROLE=clean): removes what installs
// left beside LUMISONG_PROBE_TARGET, as a start of the window program does,
// and ends.

#include "update/updater.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <signal.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

void write_atomically(const std::filesystem::path& path, const std::string& text) {
    auto part = path;
    part += ".part";
    std::ofstream(part, std::ios::trunc) << text;
    std::filesystem::rename(part, path);
}

// The open descriptors: 0 to 2 by number, then the others by what they
// name, sorted.
std::string open_descriptors() {
    std::vector<int> numbers;
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir)
        return "unreadable";
    while (dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == ".." || name == std::to_string(::dirfd(dir)))
            continue;
        numbers.push_back(std::stoi(name));
    }
    ::closedir(dir);
    std::sort(numbers.begin(), numbers.end());
    std::string list;
    std::vector<std::string> named;
    for (int fd : numbers) {
        if (fd <= 2) {
            list += (list.empty() ? "" : " ") + std::to_string(fd);
            continue;
        }
        std::error_code error;
        auto target = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), error);
        named.push_back(error ? "?" : target.string());
    }
    std::sort(named.begin(), named.end());
    for (const auto& target : named)
        list += (list.empty() ? "" : " ") + target;
    return list;
}

// "SigBlk" and "SigIgn" lines of /proc/self/status as "blocked <mask>".
std::string signal_masks() {
    std::ifstream status("/proc/self/status");
    std::string line, out;
    while (std::getline(status, line)) {
        if (line.starts_with("SigBlk:"))
            out += "blocked " + line.substr(line.find_first_not_of(" \t", 7)) + "\n";
        if (line.starts_with("SigIgn:"))
            out += "ignored " + line.substr(line.find_first_not_of(" \t", 7)) + "\n";
    }
    return out;
}

bool flag(const char* name) {
    const char* value = std::getenv(name);
    return value && std::string_view(value) == "1";
}

bool ended(const std::string& pid) {
    std::string stat;
    int fd = ::open(("/proc/" + pid + "/stat").c_str(), O_RDONLY);
    if (fd >= 0) {
        char text[512];
        ssize_t got = ::read(fd, text, sizeof text);
        if (got > 0)
            stat.assign(text, static_cast<std::size_t>(got));
        ::close(fd);
    }
    std::size_t end = stat.rfind(')');
    return end == std::string::npos || end + 2 >= stat.size() || stat[end + 2] == 'Z' ||
           stat[end + 2] == 'X';
}

int run_as_old(const std::filesystem::path& marker) {
    // Left open and inherited, as a library's socket would be.
    (void)::open("/dev/null", O_RDONLY);
    ::signal(SIGHUP, SIG_IGN);
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    ::sigprocmask(SIG_BLOCK, &blocked, nullptr);
    ::unsetenv("LUMISONG_PROBE_ROLE");
    lumisong::platform::StartOptions options;
    if (const char* helper = std::getenv("LUMISONG_PROBE_HELPER");
        helper && std::string_view(helper) == "1") {
        pid_t child = ::fork();
        if (child == 0) {
            for (;;)
                ::pause();
        }
        options.helpers.push_back(child);
        write_atomically(marker / "helper", std::to_string(child));
    }
    auto started =
        lumisong::platform::start_program(std::filesystem::read_symlink("/proc/self/exe"), options);
    write_atomically(marker / "old", started ? "started" : started.error().text);
    for (;;)
        ::pause();
}

std::string read_whole(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::string bytes(in ? static_cast<std::size_t>(in.tellg()) : 0, '\0');
    in.seekg(0).read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

int run_as_installer(const std::filesystem::path& marker) {
    ::unsetenv("LUMISONG_PROBE_ROLE");
    const char* package_path = std::getenv("LUMISONG_PROBE_PACKAGE");
    const char* target = std::getenv("LUMISONG_PROBE_TARGET");
    if (!package_path || !target) {
        std::fprintf(stderr, "lumisong-update-probe: no package or target named\n");
        return 2;
    }
    const std::string package = read_whole(package_path);
    if (const char* limit = std::getenv("LUMISONG_PROBE_FILE_LIMIT")) {
        // The kernel ends this process once a write would pass the limit,
        // as a kill or a power cut would in the middle of it; no core file.
        rlimit bytes{static_cast<rlim_t>(std::atoll(limit)),
                     static_cast<rlim_t>(std::atoll(limit))};
        rlimit none{0, 0};
        ::setrlimit(RLIMIT_CORE, &none);
        ::setrlimit(RLIMIT_FSIZE, &bytes);
    }
    lumisong::platform::UpdaterSettings settings;
    settings.install_target = target;
    auto staged = lumisong::platform::stage_update(settings, package);
    if (!staged) {
        write_atomically(marker / "installer", staged.error().text);
        for (;;)
            ::pause();
    }
    write_atomically(marker / "installer", "staged");
    if (!flag("LUMISONG_PROBE_STAGE_ONLY")) {
        lumisong::platform::StartOptions options;
        if (const char* bound = std::getenv("LUMISONG_PROBE_START_MS"))
            options.start_bound = std::chrono::milliseconds(std::atoi(bound));
        if (flag("LUMISONG_PROBE_NO_DISPLAY")) {
            ::unsetenv("DISPLAY");
            ::unsetenv("WAYLAND_DISPLAY");
        }
        auto started = lumisong::platform::install_staged(std::move(*staged), options);
        write_atomically(marker / "installer", started ? "started" : started.error().text);
    }
    for (;;)
        ::pause();
}

int run_as_clean() {
    const char* target = std::getenv("LUMISONG_PROBE_TARGET");
    if (!target) {
        std::fprintf(stderr, "lumisong-update-probe: no target named\n");
        return 2;
    }
    lumisong::platform::remove_install_leftovers(target);
    return 0;
}

int run_as_new(int argc, char** argv, const std::filesystem::path& marker) {
    const bool says = !flag("LUMISONG_PROBE_SILENT");
    if (says)
        lumisong::platform::report_started();
    const char* helpers = std::getenv(lumisong::platform::previous_helpers_variable);
    std::string helper_pid = helpers ? helpers : "-";
    std::ostringstream said;
    std::string name;
    std::getline(std::ifstream("/proc/self/comm"), name);
    std::error_code unreadable;
    auto file = std::filesystem::read_symlink("/proc/self/exe", unreadable);
    said << "pid " << ::getpid() << "\nplace " << lumisong::platform::running_executable().string()
         << "\nexe " << file.string() << "\nname " << name << "\ncalled " << argv[0] << "\nparent "
         << ::getppid() << "\nsession " << ::getsid(0) << "\narguments";
    for (int i = 1; i < argc; ++i)
        said << ' ' << argv[i];
    const char* previous = std::getenv(lumisong::platform::previous_program_variable);
    std::string previous_pid = previous ? previous : "-";
    said << "\nprevious " << previous_pid << "\nhelpers " << helper_pid << "\ndescriptors "
         << open_descriptors() << "\n"
         << signal_masks();
    std::string pid = std::to_string(::getpid());
    write_atomically(marker / (pid + ".started"), said.str());
    if (flag("LUMISONG_PROBE_END"))
        return 0;
    if (!says) {
        std::this_thread::sleep_for(std::chrono::minutes(1));
        return 0;
    }
    // On no pipe of the old program's, which its test reads to the end.
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::close(null);
    int errors = ::open((marker / (pid + ".err")).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(errors, 2);
    ::close(errors);

    std::chrono::milliseconds bound(5000);
    if (const char* wait = std::getenv("LUMISONG_PROBE_WAIT_MS"))
        bound = std::chrono::milliseconds(std::atoi(wait));
    lumisong::platform::wait_for_previous_program(bound);
    lumisong::platform::remove_install_leftovers(lumisong::platform::running_executable());
    lumisong::platform::watch_update_start([](const std::string& why) {
        std::fprintf(stderr, "%s\n", why.c_str());
        ::_exit(101);
    });
    auto state = [](const std::string& id) {
        return id == "-" ? "none" : (ended(id) ? "ended" : "running");
    };
    write_atomically(marker / (pid + ".went-on"), std::string("previous ") + state(previous_pid) +
                                                      "\nhelper " + state(helper_pid) + "\n");
    if (flag("LUMISONG_PROBE_HOLD")) {
        write_atomically(marker / (pid + ".holding"), "holding\n");
        for (;;)
            ::pause();
    }
    auto placed = lumisong::platform::place_started_update();
    if (!placed) {
        write_atomically(marker / (pid + ".placed"), placed.error().text);
        return 101;
    }
    write_atomically(marker / (pid + ".placed"), *placed ? "placed" : "not staged");
    std::this_thread::sleep_for(std::chrono::minutes(1));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const char* marker = std::getenv("LUMISONG_TEST_MARKER");
    if (!marker || !*marker) {
        std::fprintf(stderr, "lumisong-update-probe: LUMISONG_TEST_MARKER names no folder\n");
        return 2;
    }
    const char* role = std::getenv("LUMISONG_PROBE_ROLE");
    if (role && std::string_view(role) == "old")
        return run_as_old(marker);
    if (role && std::string_view(role) == "installer")
        return run_as_installer(marker);
    if (role && std::string_view(role) == "clean")
        return run_as_clean();
    return run_as_new(argc, argv, marker);
}

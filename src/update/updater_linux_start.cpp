// The Linux back-end of the updater's start of a new program: detached, in
// a clean state, started through the staged file's descriptor, answering on
// a pipe that it runs.

#include "update/updater.h"
#include "update/updater_linux_internal.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <optional>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#ifndef CLOSE_RANGE_CLOEXEC
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif

extern char** environ;

namespace lumisong::platform {

namespace {

// This process's arguments after the program name, as it was started.
std::vector<std::string> own_arguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), {});
    std::vector<std::string> arguments;
    std::size_t start = 0;
    while (start < all.size()) {
        std::size_t end = all.find('\0', start);
        if (end == std::string::npos)
            end = all.size();
        arguments.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    if (!arguments.empty())
        arguments.erase(arguments.begin());
    return arguments;
}

std::string cannot_start(int error) {
    return "the update cannot be started: " + std::string(std::strerror(error));
}

// Marks every descriptor above 2 close-on-exec. Async-signal-safe.
void close_descriptors_on_exec(long limit) {
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0)
        return;
    // Kernels before 5.11 know no such flag.
    for (long fd = 3; fd < limit; ++fd)
        (void)::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
}

// The C library keeps its own signals (thread cancellation and set-id)
// from sigaction, and posix_spawn leaves them ignored in the programs it
// starts, which keeps them ignored across exec. Async-signal-safe.
void reset_reserved_signal(int number) {
    if (number == SIGKILL || number == SIGSTOP)
        return;
    struct {
        void (*handler)(int);
        unsigned long flags;
        void (*restorer)();
        std::uint64_t mask;
    } defaults{SIG_DFL, 0, nullptr, 0};
    (void)::syscall(SYS_rt_sigaction, number, &defaults, nullptr, sizeof defaults.mask);
}

// This process's environment, naming this process and its helpers as the
// ones to wait for and `answer_fd` as where to say that it runs.
std::vector<std::string> started_environment(int answer_fd, const std::vector<int>& helpers) {
    const std::string previous = std::string(previous_program_variable) + "=";
    const std::string helper_list = std::string(previous_helpers_variable) + "=";
    const std::string answer = std::string(started_answer_variable) + "=";
    const std::string staged = std::string(staged_update_variable) + "=";
    std::vector<std::string> entries;
    for (char** entry = environ; *entry; ++entry) {
        std::string_view text(*entry);
        if (!text.starts_with(previous) && !text.starts_with(helper_list) &&
            !text.starts_with(answer) && !text.starts_with(staged))
            entries.emplace_back(text);
    }
    entries.push_back(previous + std::to_string(::getpid()));
    std::string pids;
    for (int pid : helpers)
        pids += (pids.empty() ? "" : " ") + std::to_string(pid);
    if (!pids.empty())
        entries.push_back(helper_list + pids);
    entries.push_back(answer + std::to_string(answer_fd));
    return entries;
}

// What the processes of a start write on its report pipe, each message in
// one write, so whole.
enum class StartReport : int {
    ForkFailed, // value: errno
    ExecFailed, // value: errno
    Started,    // value: the new program's process id
    Ended,      // value: its wait status, once it is reaped on request
};
struct StartMessage {
    StartReport kind;
    int value;
};

void send_report(int fd, StartReport kind, int value) {
    StartMessage message{kind, value};
    (void)!::write(fd, &message, sizeof message);
}

std::optional<StartMessage> next_report(int fd) {
    StartMessage message{};
    ssize_t got = 0;
    do {
        got = ::read(fd, &message, sizeof message);
    } while (got < 0 && errno == EINTR);
    if (got != static_cast<ssize_t>(sizeof message))
        return std::nullopt;
    return message;
}

std::string ended_text(int status) {
    if (WIFEXITED(status))
        return "the new program ended at once (exit status " + std::to_string(WEXITSTATUS(status)) +
               ")";
    if (WIFSIGNALED(status))
        return "the new program was ended by signal " + std::to_string(WTERMSIG(status)) + " (" +
               strsignal(WTERMSIG(status)) + ")";
    return "the new program ended at once";
}

// Whether one byte came on `fd` within `bound`: true for a byte, false for
// the end of the pipe, nullopt when the bound ran out.
std::optional<bool> await_byte(int fd, std::chrono::milliseconds bound) {
    auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd watched{fd, POLLIN, 0};
        int ready = ::poll(&watched, 1, static_cast<int>(std::max<long long>(0, left.count())));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return std::nullopt;
        char byte = 0;
        ssize_t got = ::read(fd, &byte, 1);
        if (got < 0 && errno == EINTR)
            continue;
        return got == 1;
    }
}

} // namespace

std::optional<std::string> process_stat_fields(int pid) {
    std::string path = "/proc/" + std::to_string(pid) + "/stat";
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    char text[1024];
    ssize_t got = 0;
    do {
        got = ::read(fd, text, sizeof text);
    } while (got < 0 && errno == EINTR);
    ::close(fd);
    // Read as the process ends: gone.
    if (got <= 0)
        return std::nullopt;
    // The name may hold any character but ends at the last ')'.
    std::string_view stat(text, static_cast<std::size_t>(got));
    std::size_t end = stat.rfind(')');
    if (end == std::string_view::npos || end + 2 >= stat.size())
        return std::nullopt;
    return std::string(stat.substr(end + 2));
}

bool process_ended(int pid) {
    auto fields = process_stat_fields(pid);
    return !fields || (*fields)[0] == 'Z' || (*fields)[0] == 'X';
}

bool wait_for_exit(int pid, std::chrono::milliseconds bound, ExitWatch watch) {
    auto deadline = std::chrono::steady_clock::now() + bound;
    auto left = [&] {
        auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        return std::max<long long>(0, rest.count());
    };
    if (watch == ExitWatch::Pidfd) {
        int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        if (fd < 0 && errno == ESRCH)
            return true;
        if (fd >= 0) {
            int ready = 0;
            do {
                pollfd watched{fd, POLLIN, 0};
                ready = ::poll(&watched, 1, static_cast<int>(left()));
            } while (ready < 0 && errno == EINTR);
            ::close(fd);
            return ready > 0;
        }
        // Kernels before 5.3 have no pidfds.
    }
    for (;;) {
        if (process_ended(pid))
            return true;
        long long rest = left();
        if (rest == 0)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long long>(rest, 20)));
    }
}

Result<void> start_program(const std::filesystem::path& program, const StartOptions& options) {
    return start_program_as(program, program, options, nullptr);
}

// The program is started as a grandchild in a session of its own: once the
// middle process has ended it is nobody's child here, so nothing this
// program does as it ends (ending the processes below it) reaches it. The
// middle process stays until the new program has said that it runs, or has
// not: till then the new program cannot be reaped, so its id stays its own
// and it may be ended by it.
Result<void> start_program_as(const std::filesystem::path& program,
                              const std::filesystem::path& name, const StartOptions& options,
                              const StagedFiles* staged) {
    // The bound covers the whole start: the answer, and a staged program's
    // move into place.
    const auto deadline = std::chrono::steady_clock::now() + options.start_bound;
    std::string path = program.string();
    std::string shown = name.string();
    std::vector<std::string> arguments = own_arguments();
    std::vector<char*> argv{shown.data()};
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    rlimit files{};
    long descriptor_limit = 1024;
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY)
        descriptor_limit = static_cast<long>(files.rlim_cur);

    // report: what the middle process and the new program have to say.
    // answer: the new program's word that it runs; its end is the program's
    // end unless it has spoken. hold: keeps the middle process until this
    // one knows, a byte asks it to reap the new program first. All close on
    // exec; only the new program's end of answer is kept across it (with a
    // staged program's file and folder).
    int report[2], answer[2], hold[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return fail(cannot_start(errno));
    if (::pipe2(answer, O_CLOEXEC) != 0) {
        int cause = errno;
        ::close(report[0]);
        ::close(report[1]);
        return fail(cannot_start(cause));
    }
    // A socket, so that a byte sent to a middle process that is gone raises no SIGPIPE.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, hold) != 0) {
        int cause = errno;
        for (int fd : {report[0], report[1], answer[0], answer[1]})
            ::close(fd);
        return fail(cannot_start(cause));
    }
    std::vector<std::string> environment = started_environment(answer[1], options.helpers);
    if (staged) {
        auto at =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline.time_since_epoch());
        environment.push_back(std::string(staged_update_variable) + "=" +
                              std::to_string(staged->file) + " " + std::to_string(staged->folder) +
                              " " + std::to_string(at.count()) + " " +
                              std::to_string(options.start_bound.count()) + " " + staged->name);
    }
    std::vector<char*> envp;
    for (auto& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    pid_t middle = ::fork();
    if (middle < 0) {
        int cause = errno;
        for (int fd : {report[0], report[1], answer[0], answer[1], hold[0], hold[1]})
            ::close(fd);
        return fail(cannot_start(cause));
    }
    if (middle == 0) {
        // Only async-signal-safe calls from here: this process had threads.
        // Hence _Fork: fork would run the handlers others registered for it.
        ::setsid();
        pid_t started = ::_Fork();
        if (started != 0) {
            // Only the new program holds the answer's writing end.
            ::close(answer[1]);
            ::close(hold[1]);
            if (started < 0) {
                send_report(report[1], StartReport::ForkFailed, errno);
                ::_exit(0);
            }
            send_report(report[1], StartReport::Started, started);
            char byte = 0;
            ssize_t got = 0;
            do {
                got = ::read(hold[0], &byte, 1);
            } while (got < 0 && errno == EINTR);
            if (got == 1) {
                int status = 0;
                while (::waitpid(started, &status, 0) < 0 && errno == EINTR) {
                }
                send_report(report[1], StartReport::Ended, status);
            }
            ::_exit(0);
        }
        // The new program starts with default signal handling and no
        // blocked signals, whatever this one has set. The handlers go first
        // (GLib's for SIGINT and SIGTERM among them): a signal pending here
        // must not run one of this program's handlers once unblocked.
        struct sigaction defaults {};
        defaults.sa_handler = SIG_DFL;
        for (int number = 1; number < NSIG; ++number)
            if (::sigaction(number, &defaults, nullptr) != 0)
                reset_reserved_signal(number);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        // Not every library marks its descriptors close-on-exec (libcurl's
        // sockets and wake-up pipe): none but 0 to 2, the answer's end and a
        // staged program's own file and folder reach the new program. The
        // report pipe stays open until the exec.
        close_descriptors_on_exec(descriptor_limit);
        (void)::fcntl(answer[1], F_SETFD, 0);
        if (staged) {
            // Started through what was written, whatever has its name by
            // now; the same open file, so the same lock, goes on in it.
            (void)::fcntl(staged->file, F_SETFD, 0);
            (void)::fcntl(staged->folder, F_SETFD, 0);
            ::fexecve(staged->file, argv.data(), envp.data());
        } else {
            ::execve(path.c_str(), argv.data(), envp.data());
        }
        send_report(report[1], StartReport::ExecFailed, errno);
        ::_exit(127);
    }
    ::close(report[1]);
    ::close(answer[1]);
    ::close(hold[0]);

    std::optional<StartMessage> first = next_report(report[0]);
    std::optional<bool> spoke;
    if (first && first->kind == StartReport::Started)
        spoke = await_byte(answer[0], std::chrono::duration_cast<std::chrono::milliseconds>(
                                          deadline - std::chrono::steady_clock::now()));
    bool runs = spoke.value_or(false);
    if (!runs && first && first->kind == StartReport::Started) {
        // Silent past its bound: it must not come to run beside this one.
        if (!spoke)
            ::kill(first->value, SIGKILL);
        char reap = 1;
        (void)::send(hold[1], &reap, 1, MSG_NOSIGNAL);
    }
    ::close(hold[1]);
    ::close(answer[0]);
    int status = 0;
    while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    std::optional<int> exec_error, end_status;
    if (first && first->kind == StartReport::ExecFailed)
        exec_error = first->value;
    while (auto later = next_report(report[0])) {
        if (later->kind == StartReport::ExecFailed)
            exec_error = later->value;
        if (later->kind == StartReport::Ended)
            end_status = later->value;
    }
    ::close(report[0]);
    if (runs)
        return {};
    if (first && first->kind == StartReport::ForkFailed)
        return fail(cannot_start(first->value));
    if (exec_error)
        return fail(cannot_start(*exec_error));
    if (!first)
        return fail("the update cannot be started: the process starting it ended unexpectedly");
    if (!spoke)
        return fail("the update cannot be started: the new program did not say within " +
                    duration_text(options.start_bound) + " that it runs");
    return fail("the update cannot be started: " +
                (end_status ? ended_text(*end_status) : std::string("the new program ended")));
}

} // namespace lumisong::platform

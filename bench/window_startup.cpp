// The window's start-up and idle memory: each iteration starts the program
// (the lumisong built beside this benchmark), takes the time from the
// process's start to the page's first paint as the program reports it, lets
// it sit idle with the page shown, and sums the proportional set size of the
// program and of the web view's processes (its descendants). Needs a display.
//
//   bench_window_startup --benchmark_counters_tabular=true
//
// A first run in a fresh home also creates the web view's storage; the
// iterations after it start as a user's second start does.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <signal.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <benchmark/benchmark.h>

namespace {

namespace fs = std::filesystem;

fs::path program() {
    return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "src" / "lumisong";
}

// Parent of every process, from /proc.
std::map<pid_t, pid_t> parents() {
    std::map<pid_t, pid_t> out;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        pid_t pid = std::atoi(entry.path().filename().c_str());
        if (pid <= 0)
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        auto close = text.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream fields(text.substr(close + 2));
        std::string state;
        pid_t parent = 0;
        fields >> state >> parent;
        out[pid] = parent;
    }
    return out;
}

// Kibibytes of the process's proportional set size; 0 when it is gone.
long pss_kib(pid_t pid) {
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    while (std::getline(rollup, line)) {
        if (line.rfind("Pss:", 0) == 0)
            return std::atol(line.c_str() + 4);
    }
    return 0;
}

struct Memory {
    long ui_kib = 0;
    long web_kib = 0; // every descendant: web, network and sandbox processes
};

Memory memory_of(pid_t root) {
    auto tree = parents();
    Memory memory;
    memory.ui_kib = pss_kib(root);
    for (const auto& [pid, parent] : tree) {
        for (pid_t up = parent; up > 1; up = tree.count(up) ? tree[up] : 0) {
            if (up == root) {
                memory.web_kib += pss_kib(pid);
                break;
            }
        }
    }
    return memory;
}

struct Started {
    pid_t pid = -1;
    FILE* err = nullptr;
};

Started start(const fs::path& home) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0)
        return {};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(pipe_fds[1], STDERR_FILENO);
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        setenv("HOME", home.c_str(), 1);
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
            unsetenv(name);
        setenv("LUMISONG_TRACE_STARTUP", "1", 1);
        setenv("NO_AT_BRIDGE", "1", 1);
        unsetenv("LUMISONG_AUTOMATION");
        std::string path = program().string();
        execl(path.c_str(), path.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pipe_fds[1]);
    return {pid, fdopen(pipe_fds[0], "r")};
}

// The program's time to first paint in milliseconds, read from its line.
std::optional<double> wait_for_paint(FILE* err) {
    static const std::regex painted("startup: page painted after ([0-9]+) ms");
    char line[4096];
    while (std::fgets(line, sizeof line, err)) {
        std::cmatch match;
        if (std::regex_search(line, match, painted))
            return std::stod(match[1].str());
    }
    return std::nullopt;
}

void stop(Started& app) {
    kill(app.pid, SIGTERM);
    int status = 0;
    waitpid(app.pid, &status, 0);
    if (app.err)
        std::fclose(app.err);
}

void BM_WindowStartup(benchmark::State& state) {
    if (!std::getenv("DISPLAY")) {
        state.SkipWithError("no DISPLAY");
        return;
    }
    if (!fs::exists(program())) {
        state.SkipWithError("no lumisong beside the benchmark");
        return;
    }
    fs::path home = fs::temp_directory_path() / ("lumisong-bench-" + std::to_string(getpid()));
    fs::create_directories(home);
    // The first start creates the web view's storage; not measured.
    {
        Started warm = start(home);
        wait_for_paint(warm.err);
        stop(warm);
    }
    double ui = 0;
    double web = 0;
    for (auto _ : state) {
        Started app = start(home);
        auto painted = wait_for_paint(app.err);
        if (!painted) {
            stop(app);
            state.SkipWithError("the page never painted");
            break;
        }
        state.SetIterationTime(*painted / 1000.0);
        // Idle with the page shown, as a user leaves it.
        std::this_thread::sleep_for(std::chrono::seconds(3));
        Memory memory = memory_of(app.pid);
        ui += memory.ui_kib / 1024.0;
        web += memory.web_kib / 1024.0;
        stop(app);
    }
    state.counters["pss_total_mib"] =
        benchmark::Counter((ui + web), benchmark::Counter::kAvgIterations);
    state.counters["pss_ui_mib"] = benchmark::Counter(ui, benchmark::Counter::kAvgIterations);
    state.counters["pss_web_mib"] = benchmark::Counter(web, benchmark::Counter::kAvgIterations);
    std::error_code error;
    fs::remove_all(home, error);
}
BENCHMARK(BM_WindowStartup)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

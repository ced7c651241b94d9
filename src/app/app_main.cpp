#include "app/app_main.h"

#include "app/app_state.h"
#include "app/window_host.h"
#include "base/thread_name.h"
#include "net/http_client.h"
#include "update/updater.h"

#include <cstdio>
#include <cstring>
#include <optional>
#include <pthread.h>
#include <unistd.h>

namespace lumisong {

namespace {

// Builds the context on a thread of its own with the given stack size and
// waits for it; nothing else runs meanwhile.
AppContext build_context_on_thread(const StartupSteps& steps, const AppResources& resources) {
    struct Job {
        const StartupSteps* steps;
        const AppResources* resources;
        std::optional<Result<AppContext>> result;
    } job{&steps, &resources, std::nullopt};

    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    int status = pthread_attr_setstacksize(&attributes, steps.context_stack_bytes);
    pthread_t thread{};
    if (status == 0) {
        status = pthread_create(
            &thread, &attributes,
            [](void* data) -> void* {
                auto* job = static_cast<Job*>(data);
                set_current_thread_name("lumisong-ctx");
                job->result = job->steps->build_context(*job->resources);
                return nullptr;
            },
            &job);
    }
    pthread_attr_destroy(&attributes);
    if (status != 0)
        startup_failed(std::string("unable to create thread with 8MiB stack: ") +
                       std::strerror(status));
    pthread_join(thread, nullptr);
    if (!job.result || !*job.result)
        startup_failed("failed to create the generated application context: " +
                       (job.result ? job.result->error().text : std::string("no context")));
    return std::move(**job.result);
}

} // namespace

StartupSteps default_startup_steps() {
    StartupSteps steps;
    steps.build_state = &build_app_state;
    steps.build_context = &app_context;
    steps.run_app = &run_window_app;
    return steps;
}

void run(const AppResources& resources, const StartupSteps& steps) {
    // Before any thread starts: the transport's global set-up is not thread-safe.
    net::init_http_globally();
    // Started by an update: it is put in place once its window and page are
    // up (the window host's first call from the page); one still not up at
    // the end of its start's bound ends here, and the old program stays.
    platform::watch_update_start([](const std::string& why) { startup_failed(why); });

    auto built = steps.build_state();
    if (!built)
        startup_failed(built.error().text);
    // Never destroyed: tasks, workers and the art handler use it until the
    // process ends.
    AppState& state = *built->release();

    AppContext context = build_context_on_thread(steps, resources);

    int code = steps.run_app(state, context);
    std::fflush(stdout);
    std::fflush(stderr);
    // No destructor runs: the audio, presence and media threads, the runtime
    // and the feeder are neither signalled nor joined and end with the process.
    ::_exit(code);
}

void app_main(const AppResources& resources) {
    // Started by an update: the old program waits for word that this one
    // runs before it quits.
    platform::report_started();
    // It may still save its page into the storage this one reads, and hold
    // the tray and the sound server.
    platform::wait_for_previous_program();
    // An install killed half-way, or an update that never came up, leaves
    // the new program it wrote; this one's own is held, so it stays.
    platform::remove_install_leftovers(platform::running_executable());
    run(resources, default_startup_steps());
}

} // namespace lumisong

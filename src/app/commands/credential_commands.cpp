// credential_save, credential_load and credential_clear: the page's saved
// password in the operating system's credential store.
//
// The page sends a save without waiting for it and may send a clear right
// after (signing in, then out). Tasks on the runtime could finish in either
// order and leave the password behind, so these three commands bind their
// arguments in the dispatcher and queue one job each, in the order of the
// calls, for one thread of their own ("lumisong-creds"), which also keeps
// the store's blocking calls off the runtime. A clear sent after a save is
// therefore always applied after it.

#include "app/commands/command_table.h"
#include "app/commands/commands.h"
#include "base/channel.h"
#include "base/thread_name.h"
#include "desktop/credential_store.h"

#include <algorithm>
#include <system_error>
#include <thread>

namespace lumisong {

namespace {

struct CredentialJob {
    enum class Kind { Save, Load, Clear };
    Kind kind = Kind::Load;
    std::string server;
    std::string username;
    std::string password; // Save only; wiped once used
    Reply reply;
};

CommandResult run_job(const CredentialJob& job) {
    switch (job.kind) {
    case CredentialJob::Kind::Save: {
        auto saved = platform::save_password(job.server, job.username, job.password);
        if (!saved)
            return tl::unexpected(saved.error());
        return json_null();
    }
    case CredentialJob::Kind::Load: {
        auto loaded = platform::load_password(job.server, job.username);
        if (!loaded)
            return tl::unexpected(loaded.error());
        if (!*loaded)
            return json_null();
        std::string answer;
        json::append_quoted(answer, **loaded);
        std::fill(loaded->value().begin(), loaded->value().end(), '\0');
        return answer;
    }
    case CredentialJob::Kind::Clear: {
        auto cleared = platform::clear_password(job.server, job.username);
        if (!cleared)
            return tl::unexpected(cleared.error());
        return json_null();
    }
    }
    return fail("internal error");
}

// The jobs' thread: started on first use, then runs until the process ends
// (the queue is never destroyed, so nothing races it at exit).
class CredentialQueue {
public:
    // The queue, or the reason it could not start (then every call fails).
    static Result<CredentialQueue*> instance() {
        static Result<CredentialQueue*> queue = start();
        return queue;
    }

    // Never closed, so every job runs; a dropped job's Reply would reject.
    void post(CredentialJob job) { (void)m_jobs.send(std::move(job)); }

private:
    static Result<CredentialQueue*> start() {
        auto* queue = new CredentialQueue();
        try {
            std::thread([queue] { queue->run(); }).detach();
        } catch (const std::system_error& error) {
            delete queue;
            return fail(std::string("failed to start the credential queue: ") + error.what());
        }
        return queue;
    }

    void run() {
        set_current_thread_name("lumisong-creds");
        while (auto job = m_jobs.receive()) {
            CommandResult result = fail("internal error");
            try {
                result = run_job(*job);
            } catch (...) {
            }
            std::fill(job->password.begin(), job->password.end(), '\0');
            job->reply.answer(std::move(result));
        }
    }

    Channel<CredentialJob> m_jobs;
};

template <class... Texts>
CommandTable::Runner queued(const char* name, CredentialJob::Kind kind,
                            std::array<std::string_view, sizeof...(Texts)> keys) {
    return [name, kind, keys](CommandContext, Invocation invocation) {
        auto bound = binding::bind_arguments<Texts...>(name, invocation.args, keys);
        if (!bound) {
            invocation.reply.reject(std::move(bound.error().text));
            return;
        }
        auto queue = CredentialQueue::instance();
        if (!queue) {
            invocation.reply.reject(queue.error().text);
            return;
        }
        CredentialJob job;
        job.kind = kind;
        job.server = std::move(std::get<0>(*bound));
        job.username = std::move(std::get<1>(*bound));
        if constexpr (sizeof...(Texts) == 3)
            job.password = std::move(std::get<2>(*bound));
        job.reply = std::move(invocation.reply);
        (*queue)->post(std::move(job));
    };
}

} // namespace

void register_credential_commands(CommandTable& table) {
    using Kind = CredentialJob::Kind;
    table.add("credential_save", RunMode::Task,
              queued<std::string, std::string, std::string>("credential_save", Kind::Save,
                                                            {"server", "username", "password"}));
    table.add(
        "credential_load", RunMode::Task,
        queued<std::string, std::string>("credential_load", Kind::Load, {"server", "username"}));
    table.add(
        "credential_clear", RunMode::Task,
        queued<std::string, std::string>("credential_clear", Kind::Clear, {"server", "username"}));
}

} // namespace lumisong

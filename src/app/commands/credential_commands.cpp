// credential_save, credential_load and credential_clear: the page's saved
// password, and the user information its server address was typed with, in
// the operating system's credential store; where that store cannot keep
// them, in the program's memory until it ends.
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
#include "desktop/credential_store_memory.h"
#include "tracks/track_source.h"

#include <cstdio>
#include <cstring>
#include <system_error>
#include <thread>

namespace lumisong {

namespace {

struct CredentialJob {
    enum class Kind { Save, Load, Clear };
    Kind kind = Kind::Load;
    std::string server;
    std::string username;
    platform::SecretText password;  // Save only
    platform::SecretText user_info; // Save only; empty: none
    Reply reply;
};

Result<void> save_to_store(const CredentialJob& job) {
    auto saved = platform::save_password(job.server, job.username, job.password.text());
    if (!saved)
        return saved;
    return platform::save_user_info(job.server, job.username, job.user_info.text());
}

// The password alone, as a login without user information always was; with
// user information, both.
std::string answer_for(std::string_view password, std::string_view user_info) {
    std::string answer;
    if (user_info.empty()) {
        json::append_quoted(answer, password);
        return answer;
    }
    answer += "{\"password\":";
    json::append_quoted(answer, password);
    answer += ",\"userInfo\":";
    json::append_quoted(answer, user_info);
    answer += '}';
    return answer;
}

CommandResult run_job(const CredentialJob& job, platform::MemoryCredentials& memory) {
    switch (job.kind) {
    case CredentialJob::Kind::Save: {
        if (auto saved = save_to_store(job); !saved) {
            // The store's text names its own state, never what was kept.
            std::fprintf(stderr,
                         "credentials: %s; the password is kept in memory until the program "
                         "ends\n",
                         saved.error().text.c_str());
            memory.keep(job.server, job.username, job.password.text(), job.user_info.text());
            return json_null();
        }
        memory.forget(job.server, job.username);
        return json_null();
    }
    case CredentialJob::Kind::Load: {
        // Kept here only when the store failed to keep it since: the newer.
        if (auto kept = memory.find(job.server, job.username))
            return answer_for(kept->password.text(), kept->user_info.text());
        auto loaded = platform::load_password(job.server, job.username);
        if (!loaded)
            return tl::unexpected(loaded.error());
        if (!*loaded)
            return json_null();
        platform::SecretText password(**loaded);
        explicit_bzero(loaded->value().data(), loaded->value().size());
        auto user_info = platform::load_user_info(job.server, job.username);
        if (!user_info)
            return tl::unexpected(user_info.error());
        platform::SecretText info(user_info->value_or(""));
        if (*user_info)
            explicit_bzero(user_info->value().data(), user_info->value().size());
        return answer_for(password.text(), info.text());
    }
    case CredentialJob::Kind::Clear: {
        memory.forget(job.server, job.username);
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
                result = run_job(*job, m_memory);
            } catch (...) {
            }
            job->password = {};
            job->user_info = {};
            job->reply.answer(std::move(result));
        }
    }

    Channel<CredentialJob> m_jobs;
    platform::MemoryCredentials m_memory; // the creds thread's only
};

template <class... Texts>
CommandTable::Runner queued(const char* name, CredentialJob::Kind kind,
                            std::array<std::string_view, sizeof...(Texts)> keys) {
    static_assert(sizeof...(Texts) == 2 || sizeof...(Texts) == 4);
    return [name, kind, keys](CommandContext, Invocation invocation) {
        auto bound = binding::bind_arguments<Texts...>(name, invocation.args, keys);
        if (!bound) {
            invocation.reply.reject(std::move(bound.error().text));
            return;
        }
        // The page forgets a login at a sign-out and at a change of
        // account: the bytes kept to resume that account's songs go too.
        if (kind == CredentialJob::Kind::Clear)
            forget_broken_downloads();
        auto queue = CredentialQueue::instance();
        if (!queue) {
            invocation.reply.reject(queue.error().text);
            return;
        }
        CredentialJob job;
        job.kind = kind;
        job.server = std::move(std::get<0>(*bound));
        job.username = std::move(std::get<1>(*bound));
        if constexpr (sizeof...(Texts) == 4) {
            job.password = platform::SecretText(std::get<2>(*bound));
            std::string& password = std::get<2>(*bound);
            explicit_bzero(password.data(), password.size());
            if (auto& user_info = std::get<3>(*bound)) {
                job.user_info = platform::SecretText(*user_info);
                explicit_bzero(user_info->data(), user_info->size());
            }
        }
        job.reply = std::move(invocation.reply);
        (*queue)->post(std::move(job));
    };
}

} // namespace

void register_credential_commands(CommandTable& table) {
    using Kind = CredentialJob::Kind;
    table.add("credential_save", RunMode::Task,
              queued<std::string, std::string, std::string, std::optional<std::string>>(
                  "credential_save", Kind::Save, {"server", "username", "password", "userInfo"}));
    table.add(
        "credential_load", RunMode::Task,
        queued<std::string, std::string>("credential_load", Kind::Load, {"server", "username"}));
    table.add(
        "credential_clear", RunMode::Task,
        queued<std::string, std::string>("credential_clear", Kind::Clear, {"server", "username"}));
}

} // namespace lumisong

#pragma once

// The table of named commands and their argument binding. A command is
// registered once with its argument types and keys in binding order; the
// table binds each key from the invocation's JSON object with the strict
// readers, runs the body in place (on the calling thread) or as a task on the
// runtime, and answers the invocation's Reply exactly once.
//
//   table.add_task<std::string, std::uint32_t>("nd_get_top_songs", {"artist", "count"},
//   &nd_get_top_songs);
//
// A task body is `asio::awaitable<CommandResult>(CommandContext, Args...)`,
// an in-place body `CommandResult(CommandContext&, Args...)`. An argument of
// type std::optional<T> is absent when its key is missing or null.

#include "app/commands/reply.h"
#include "base/json_read.h"
#include "base/runtime.h"

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include <asio/awaitable.hpp>

namespace lumisong {

struct AppState;
class AppHandle;
class MediaHandle;

// What every command body receives besides its arguments. The referenced
// objects live as long as the process.
struct CommandContext {
    AppState& state;
    AppHandle& app;
    // Managed by the setup hook; null until then.
    MediaHandle* media = nullptr;
};

namespace binding {

template <class T> struct IsOptional : std::false_type {};
template <class T> struct IsOptional<std::optional<T>> : std::true_type {};

std::string invalid_args(std::string_view key, std::string_view command, std::string_view detail);

template <class T>
Result<T> bind_one(std::string_view command, const json::Value& args, std::string_view key) {
    const json::Value* value = nullptr;
    if (args.is_object()) {
        auto it = args.find(key);
        if (it != args.end())
            value = &*it;
    }
    if constexpr (IsOptional<T>::value) {
        if (!value || value->is_null())
            return T{};
    } else if (!value) {
        return fail(invalid_args(key, command,
                                 "command " + std::string(command) + " missing required key " +
                                     std::string(key)));
    }
    auto read = json::read<T>(*value);
    if (!read)
        return fail(invalid_args(key, command, read.error().text));
    return std::move(*read);
}

// Binds every argument in order; the first failure wins.
template <class... Args, std::size_t... I>
Result<std::tuple<Args...>> bind_all(std::string_view command, const json::Value& args,
                                     const std::array<std::string_view, sizeof...(Args)>& keys,
                                     std::index_sequence<I...>) {
    std::tuple<std::optional<Args>...> slots;
    std::optional<Error> failure;
    auto step = [&]<std::size_t N>(std::integral_constant<std::size_t, N>) {
        using T = std::tuple_element_t<N, std::tuple<Args...>>;
        auto bound = bind_one<T>(command, args, keys[N]);
        if (!bound) {
            failure = std::move(bound.error());
            return false;
        }
        std::get<N>(slots).emplace(std::move(*bound));
        return true;
    };
    (void)step;
    (void)(step(std::integral_constant<std::size_t, I>{}) && ...);
    if (failure)
        return tl::unexpected(std::move(*failure));
    return std::tuple<Args...>(std::move(*std::get<I>(slots))...);
}

template <class... Args>
Result<std::tuple<Args...>>
bind_arguments(std::string_view command, const json::Value& args,
               const std::array<std::string_view, sizeof...(Args)>& keys) {
    return bind_all<Args...>(command, args, keys, std::index_sequence_for<Args...>{});
}

template <class... Args, class Body>
asio::awaitable<void> run_task(Body body, std::string name,
                               std::array<std::string_view, sizeof...(Args)> keys,
                               CommandContext context, Invocation invocation) {
    Reply reply = std::move(invocation.reply);
    CommandResult result = fail("internal error");
    try {
        auto bound = bind_arguments<Args...>(name, invocation.args, keys);
        if (!bound) {
            reply.reject(std::move(bound.error().text));
            co_return;
        }
        result = co_await std::apply(
            [&](auto&&... values) {
                return body(context, std::forward<decltype(values)>(values)...);
            },
            std::move(*bound));
    } catch (...) {
        result = fail("internal error");
    }
    reply.answer(std::move(result));
}

} // namespace binding

enum class RunMode { InPlace, Task };

class CommandTable {
public:
    using Runner = std::function<void(CommandContext, Invocation)>;

    template <class... Args, class Body>
    void add_in_place(std::string name, std::array<std::string_view, sizeof...(Args)> keys,
                      Body body) {
        std::string command = name;
        add(std::move(name), RunMode::InPlace,
            [body, keys, command](CommandContext context, Invocation invocation) {
                CommandResult result = fail("internal error");
                try {
                    auto bound = binding::bind_arguments<Args...>(command, invocation.args, keys);
                    if (!bound) {
                        invocation.reply.reject(std::move(bound.error().text));
                        return;
                    }
                    result = std::apply(
                        [&](auto&&... values) {
                            return body(context, std::forward<decltype(values)>(values)...);
                        },
                        std::move(*bound));
                } catch (...) {
                    result = fail("internal error");
                }
                invocation.reply.answer(std::move(result));
            });
    }

    template <class... Args, class Body>
    void add_task(std::string name, std::array<std::string_view, sizeof...(Args)> keys, Body body);

    // A command that runs its own way (its own queue, its own managed
    // state); the runner binds its arguments and answers the invocation.
    void add(std::string name, RunMode mode, Runner runner);

    // The runner of a name, matched byte for byte; null when unknown.
    const Runner* find(std::string_view name, RunMode* mode = nullptr) const;
    std::size_t size() const { return m_commands.size(); }
    template <class F> void for_each_name(F&& f) const {
        for (const auto& [name, command] : m_commands)
            f(name, command.mode);
    }

private:
    struct Command {
        RunMode mode;
        Runner runner;
    };
    std::map<std::string, Command, std::less<>> m_commands;
};

// Defined after CommandContext is complete enough to reach the runtime.
asio::any_io_executor runtime_of(CommandContext& context);

template <class... Args, class Body>
void CommandTable::add_task(std::string name, std::array<std::string_view, sizeof...(Args)> keys,
                            Body body) {
    std::string command = name;
    add(std::move(name), RunMode::Task,
        [body, keys, command](CommandContext context, Invocation invocation) {
            auto executor = runtime_of(context);
            spawn_detached(executor, binding::run_task<Args...>(body, command, keys, context,
                                                                std::move(invocation)));
        });
}

// The program's commands; built once on first use.
const CommandTable& command_table();

// Matches the invocation's name against the table. When found, runs or starts
// the command (which answers the invocation) and gives true; otherwise leaves
// the invocation untouched and gives false. Called on the main thread.
bool dispatch_command(CommandContext context, Invocation& invocation);

// The framework's answer to a name that is not a command.
std::string command_not_found(std::string_view name);

} // namespace lumisong

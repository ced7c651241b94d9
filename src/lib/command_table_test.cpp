/*
 * Checks the answers a command gives when its arguments do not bind, its name is unknown, its body
 * throws or its reply is dropped. The binding cases call bind_arguments directly. The dispatch
 * cases go through a CommandCaller or a local CommandTable and compare the text of the answer.
 */
#include "lib/command_table.h"

#include <gtest/gtest.h>

#include "testsupport/command_caller.h"

namespace lumisong {
namespace {

struct Bound {
    std::string name;
    json::Value args;
    std::string expected; // "ok" or the rejection
};

TEST(Binding, TypesOrderAndTexts) {
    // One key per bound type below, in the same order. The error names the first key in this order
    // that fails, so {"id": 7} without a rating reports id.
    std::array<std::string_view, 4> keys{"id", "rating", "public", "folders"};
    Bound cases[] = {
        {"all present", {{"id", "s1"}, {"rating", 5}, {"public", true}, {"folders", {1, 2}}}, "ok"},
        {"optionals missing", {{"id", "s1"}, {"rating", 0}}, "ok"},
        {"optionals null", {{"id", "s1"}, {"rating", 0}, {"public", nullptr}, {"folders", nullptr}}, "ok"},
        {"extra keys ignored", {{"id", "s1"}, {"rating", 1}, {"other", "x"}}, "ok"},
        {"first missing wins", json::Value::object(),
         "invalid args `id` for command `cmd`: command cmd missing required key id"},
        {"missing second", {{"id", "s1"}},
         "invalid args `rating` for command `cmd`: command cmd missing required key rating"},
        {"required null", {{"id", nullptr}, {"rating", 1}},
         "invalid args `id` for command `cmd`: invalid type: null, expected a string"},
        {"rating above 255", {{"id", "s1"}, {"rating", 300}},
         "invalid args `rating` for command `cmd`: invalid value: integer `300`, expected u8"},
        {"earlier bad beats later missing", {{"id", 7}},
         "invalid args `id` for command `cmd`: invalid type: integer `7`, expected a string"},
        {"bad flag", {{"id", "s1"}, {"rating", 1}, {"public", "true"}},
         "invalid args `public` for command `cmd`: invalid type: string \"true\", expected a boolean"},
        {"bad folder", {{"id", "s1"}, {"rating", 1}, {"folders", {1, -1}}},
         "invalid args `folders` for command `cmd`: invalid value: integer `-1`, expected u32"},
        {"case-sensitive keys", {{"ID", "s1"}, {"rating", 1}},
         "invalid args `id` for command `cmd`: command cmd missing required key id"},
        {"arguments not an object", json::Value::array(),
         "invalid args `id` for command `cmd`: command cmd missing required key id"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the two optional types accept a missing or null key. The u8 and u32 types make 300
        // and -1 range errors instead of wrapped numbers.
        auto bound = binding::bind_arguments<std::string, std::uint8_t, std::optional<bool>,
                                   std::optional<std::vector<std::uint32_t>>>("cmd", c.args, keys);
        // A success is compared as "ok" only; the bound values are not looked at.
        EXPECT_EQ(bound ? std::string("ok") : bound.error().text, c.expected);
    }
}

TEST(Dispatch, UnknownNamesAreRejectedAsSent) {
    testing::CommandCaller caller;
    // Near misses of a real name. The message must repeat the name untouched, trailing blank
    // included.
    for (const char* name : {"nd_loginx", "Nd_login", "nd_login ", "", "player"}) {
        SCOPED_TRACE(name);
        auto answer = caller.call(name, {{"server", "http://h"}});
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.text, std::string("Command ") + name + " not found");
    }
}

TEST(Dispatch, TaskBindingFailureRejectsBeforeAnyWork) {
    testing::CommandCaller caller;
    auto answer = caller.call("nd_login", {{"server", "http://127.0.0.1:9"}, {"username", "u"}});
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text,
              "invalid args `password` for command `nd_login`: command nd_login missing required key password");
    // The client slot is still empty, so the rejected call signed nobody in.
    EXPECT_FALSE(caller.state().client.copy().has_value());
}

TEST(Dispatch, ThrowingAndSilentBodiesStillAnswer) {
    CommandTable table;
    table.add_in_place<>("throws", {}, [](CommandContext&) -> CommandResult { throw std::runtime_error("x"); });
    table.add_task<>("task_throws", {}, [](CommandContext) -> asio::awaitable<CommandResult> {
        // The co_return is never reached but makes the lambda a coroutine. Without it the
        // exception would leave the call itself instead of the awaited task.
        throw std::runtime_error("x");
        co_return json_null();
    });
    // Lends only its host context here; the commands are looked up in the local table.
    testing::CommandCaller caller;
    for (const char* name : {"throws", "task_throws"}) {
        SCOPED_TRACE(name);
        std::promise<testing::Answer> promise;
        auto future = promise.get_future();
        Invocation invocation{name, json::Value::object(), testing::reply_to(promise)};
        (*table.find(name))(caller.host().context(), std::move(invocation));
        // Blocks until the command answers, so a missing answer would hang here rather than fail.
        auto answer = future.get();
        EXPECT_FALSE(answer.ok);
        // The exception's own text "x" must not show up in the answer.
        EXPECT_EQ(answer.text, "internal error");
    }
    // A reply dropped unanswered still rejects.
    std::promise<testing::Answer> promise;
    auto future = promise.get_future();
    { Reply dropped = testing::reply_to(promise); }
    // Leaving the block destroyed the reply, and that alone must fulfil the promise.
    auto answer = future.get();
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, "command ended without an answer");
}

} // namespace
} // namespace lumisong

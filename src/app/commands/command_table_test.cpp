/*
 * Checks the command table from the binding of single arguments up to the full list of names the
 * page may call. The binding tests call bind_arguments directly. The dispatch tests send
 * invocations through CommandCaller or a small table of their own and wait for the answer. The
 * last tests compare the program's table with kCommands, the expected list, which has to be kept
 * in step with the registrations.
 */
#include "app/commands/command_table.h"
#include "support/command_caller.h"

#include <gtest/gtest.h>

namespace lumisong {
namespace {

struct Bound {
    // A label for the failure trace; the command name used in all cases is "cmd".
    std::string name;
    json::Value args;
    std::string expected; // "ok" or the rejection
};

TEST(Binding, TypesOrderAndTexts) {
    // Keys pair with the template arguments of bind_arguments by position: "rating" is the
    // uint8_t, "folders" the optional list. Reordering one side alone binds keys to the wrong
    // types.
    std::array<std::string_view, 4> keys{"id", "rating", "public", "folders"};
    Bound cases[] = {
        {"all present", {{"id", "s1"}, {"rating", 5}, {"public", true}, {"folders", {1, 2}}}, "ok"},
        {"optionals missing", {{"id", "s1"}, {"rating", 0}}, "ok"},
        {"optionals null",
         {{"id", "s1"}, {"rating", 0}, {"public", nullptr}, {"folders", nullptr}},
         "ok"},
        {"extra keys ignored", {{"id", "s1"}, {"rating", 1}, {"other", "x"}}, "ok"},
        {"first missing wins", json::Value::object(),
         "invalid args `id` for command `cmd`: command cmd missing required key id"},
        {"missing second",
         {{"id", "s1"}},
         "invalid args `rating` for command `cmd`: command cmd missing required key rating"},
        {"required null",
         {{"id", nullptr}, {"rating", 1}},
         "invalid args `id` for command `cmd`: invalid type: null, expected a string"},
        {"rating above 255",
         {{"id", "s1"}, {"rating", 300}},
         "invalid args `rating` for command `cmd`: invalid value: integer `300`, expected u8"},
        {"earlier bad beats later missing",
         {{"id", 7}},
         "invalid args `id` for command `cmd`: invalid type: integer `7`, expected a string"},
        {"bad flag",
         {{"id", "s1"}, {"rating", 1}, {"public", "true"}},
         "invalid args `public` for command `cmd`: invalid type: string \"true\", expected a "
         "boolean"},
        {"bad folder",
         {{"id", "s1"}, {"rating", 1}, {"folders", {1, -1}}},
         "invalid args `folders` for command `cmd`: invalid value: integer `-1`, expected u32"},
        {"case-sensitive keys",
         {{"ID", "s1"}, {"rating", 1}},
         "invalid args `id` for command `cmd`: command cmd missing required key id"},
        {"arguments not an object", json::Value::array(),
         "invalid args `id` for command `cmd`: command cmd missing required key id"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto bound =
            binding::bind_arguments<std::string, std::uint8_t, std::optional<bool>,
                                    std::optional<std::vector<std::uint32_t>>>("cmd", c.args, keys);
        // Only success or the rejection text is compared, not the bound values.
        EXPECT_EQ(bound ? std::string("ok") : bound.error().text, c.expected);
    }
}

TEST(Dispatch, UnknownNamesAreRejectedAsSent) {
    testing::CommandCaller caller;
    // Near misses of real names: a letter too many, another case, a trailing space, nothing at
    // all, and a mere prefix. Names are neither trimmed nor folded, and the answer repeats them
    // unchanged.
    for (const char* name : {"nd_loginx", "Nd_login", "nd_login ", "", "player"}) {
        SCOPED_TRACE(name);
        auto answer = caller.call(name, {{"server", "http://h"}});
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.text, std::string("Command ") + name + " not found");
    }
}

TEST(Dispatch, TaskBindingFailureRejectsBeforeAnyWork) {
    testing::CommandCaller caller;
    // The server and username are valid, so binding gets as far as the third key before it fails.
    auto answer = caller.call("nd_login", {{"server", "http://127.0.0.1:9"}, {"username", "u"}});
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, "invalid args `password` for command `nd_login`: command nd_login "
                           "missing required key password");
    // No client was stored, so the rejected login left the state as it was.
    EXPECT_FALSE(caller.state().client.copy().has_value());
}

TEST(Dispatch, ThrowingAndSilentBodiesStillAnswer) {
    // A table of its own, so the throwing commands never enter the shared one.
    CommandTable table;
    table.add_in_place<>("throws", {},
                         [](CommandContext&) -> CommandResult { throw std::runtime_error("x"); });
    table.add_task<>("task_throws", {}, [](CommandContext) -> asio::awaitable<CommandResult> {
        throw std::runtime_error("x");
        // Never reached, but it makes the lambda a coroutine. The exception then surfaces at the
        // co_await in run_task, inside its try block, rather than on the plain call.
        co_return json_null();
    });
    testing::CommandCaller caller;
    for (const char* name : {"throws", "task_throws"}) {
        SCOPED_TRACE(name);
        std::promise<testing::Answer> promise;
        auto future = promise.get_future();
        Invocation invocation{name, json::Value::object(), testing::reply_to(promise)};
        (*table.find(name))(caller.host().context(), std::move(invocation));
        // Waits for the answer, since the task runs on the runtime's executor and may reply after
        // the runner has returned.
        auto answer = future.get();
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.text, "internal error");
    }
    // A reply dropped unanswered still rejects.
    std::promise<testing::Answer> promise;
    // The inner braces end the Reply's life without an answer; its destruction has to fulfil the
    // promise, or get() below would wait forever.
    auto future = promise.get_future();
    { Reply dropped = testing::reply_to(promise); }
    auto answer = future.get();
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, "command ended without an answer");
}

} // namespace
} // namespace lumisong

namespace lumisong {
namespace {

// Every command the page may call, how it runs, and its first keyed
// argument with a value of the wrong type for it (none: no keyed argument,
// or only optional ones).
struct Expected {
    const char* name;
    RunMode mode;
    // Null makes the test of first keys skip the command.
    const char* first_key;
    // Must be a value the key's reader refuses: 7 where text is expected, text where a number is,
    // and a negative number for "offset" and "bands".
    json::Value wrong;
};

// Looked up by name, so the order of rows is free. A new command needs a row here with its run
// mode, and the count checked below raised by one.
const Expected kCommands[] = {
    {"nd_login", RunMode::Task, "server", 7},
    {"nd_get_album", RunMode::Task, "id", 7},
    {"nd_get_albums", RunMode::Task, "listType", 7},
    {"nd_get_songs", RunMode::Task, "offset", -1},
    {"nd_get_songs_by_genre", RunMode::Task, "genre", 7},
    {"nd_get_genres", RunMode::Task, nullptr, nullptr},
    {"nd_get_music_folders", RunMode::Task, nullptr, nullptr},
    {"nd_get_artists", RunMode::Task, nullptr, nullptr},
    {"nd_get_artist", RunMode::Task, "id", 7},
    {"nd_get_top_songs", RunMode::Task, "artist", 7},
    {"nd_get_similar", RunMode::Task, "id", 7},
    {"nd_search", RunMode::Task, "query", 7},
    {"nd_get_starred", RunMode::Task, nullptr, nullptr},
    {"nd_set_starred", RunMode::Task, "id", 7},
    {"nd_set_rating", RunMode::Task, "id", 7},
    {"nd_scrobble", RunMode::Task, "id", 7},
    {"nd_get_playlists", RunMode::Task, nullptr, nullptr},
    {"nd_get_playlist", RunMode::Task, "id", 7},
    {"nd_create_playlist", RunMode::Task, "name", 7},
    {"nd_add_to_playlist", RunMode::Task, "playlistId", 7},
    {"nd_update_playlist", RunMode::Task, "playlistId", 7},
    {"nd_remove_from_playlist", RunMode::Task, "playlistId", 7},
    {"nd_delete_playlist", RunMode::Task, "id", 7},
    {"nd_create_share", RunMode::Task, "id", 7},
    {"nd_cover_url", RunMode::Task, "id", 7},
    {"nd_get_lyrics", RunMode::Task, "songId", 7},
    {"player_play", RunMode::Task, "songId", 7},
    {"player_preload", RunMode::Task, "songId", 7},
    {"player_set_upcoming", RunMode::Task, "songIds", "a"},
    {"player_pause", RunMode::InPlace, nullptr, nullptr},
    {"player_resume", RunMode::InPlace, nullptr, nullptr},
    {"player_stop", RunMode::InPlace, nullptr, nullptr},
    {"player_seek", RunMode::InPlace, "positionSecs", "12"},
    {"player_set_volume", RunMode::InPlace, "volume", "x"},
    {"player_status", RunMode::InPlace, nullptr, nullptr},
    {"viz_samples", RunMode::InPlace, nullptr, nullptr},
    {"viz_spectrum", RunMode::InPlace, "bands", -1},
    {"eq_set", RunMode::InPlace, "gains", "x"},
    {"presence_update", RunMode::InPlace, "title", 7},
    {"presence_clear", RunMode::InPlace, nullptr, nullptr},
    {"media_update", RunMode::InPlace, "title", 7},
    {"media_clear", RunMode::InPlace, nullptr, nullptr},
    {"update_check", RunMode::Task, "channel", 7},
    {"update_download", RunMode::Task, nullptr, nullptr},
    {"update_apply", RunMode::Task, nullptr, nullptr},
    // The saved password goes over D-Bus and may wait for a keyring prompt.
    {"credential_save", RunMode::Task, "server", 7},
    {"credential_load", RunMode::Task, "server", 7},
    {"credential_clear", RunMode::Task, "server", 7},
};

// Gives a pointer into kCommands, or null for a name that is not listed.
const Expected* expected_command(std::string_view name) {
    for (const auto& command : kCommands) {
        if (command.name == name)
            return &command;
    }
    return nullptr;
}

TEST(CommandTable, EveryRegisteredNameIsACommandOfThePageWithItsRunMode) {
    EXPECT_EQ(std::size(kCommands), 48u);
    std::size_t registered = 0;
    // Checks one direction only: each registered name must be listed, while a listed name may be
    // unregistered. The ASSERT leaves just the lambda, which prevents the null dereference after
    // it, and the walk goes on with the next name.
    command_table().for_each_name([&](const std::string& name, RunMode mode) {
        SCOPED_TRACE(name);
        ++registered;
        const auto* expected = expected_command(name);
        ASSERT_NE(expected, nullptr) << "not a command of the page";
        EXPECT_EQ(mode, expected->mode);
    });
    // FIXME: once every area has landed, require all 48 to be registered.
    EXPECT_GE(registered, 1u);
}

TEST(CommandTable, MissingAndMistypedFirstKeysAreRejectedByName) {
    testing::CommandCaller caller;
    for (const auto& command : kCommands) {
        // A listed command that is not registered would answer "not found" instead of a binding
        // error.
        if (!command.first_key || !command_table().find(command.name))
            continue;
        SCOPED_TRACE(command.name);
        std::string name = command.name;
        std::string key = command.first_key;
        // For nd_cover_url this gives "invalid args `id` for command `nd_cover_url`: ", and the
        // missing key adds "command nd_cover_url missing required key id".
        std::string prefix = "invalid args `" + key + "` for command `" + name + "`: ";
        std::string expected_missing = prefix + "command " + name + " missing required key " + key;
        // The media commands bind their managed state before any key.
        if (name == "media_update")
            expected_missing =
                "state not managed for field `media` on command `media_update`. You must call "
                "`.manage()` before using this command";
        auto missing = caller.call(name, json::Value::object());
        EXPECT_FALSE(missing.ok);
        EXPECT_EQ(missing.text, expected_missing);

        if (name == "media_update")
            continue;
        // Only the first key is sent. Arguments bind in order and the first failure wins, so
        // {"id": 7} for nd_cover_url is rejected for id although size is missing too.
        auto wrong = caller.call(name, {{key, command.wrong}});
        EXPECT_FALSE(wrong.ok);
        // The rest of the text depends on the key's type, so it only has to be non-empty.
        EXPECT_EQ(wrong.text.substr(0, prefix.size()), prefix);
        EXPECT_GT(wrong.text.size(), prefix.size());
    }
}

} // namespace
} // namespace lumisong

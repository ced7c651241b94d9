/*
 * Registers the commands that pass the page's playback details to the media worker, and starts
 * that worker. A command goes through media_runner, which checks that the handle is there, binds
 * the keyed arguments and calls the body; the body hands a message to send_media and answers null.
 * Traffic the other way, such as button presses, goes from the worker through app.emit to the
 * page. The worker's handle has to be in the command context first, or the commands are rejected.
 */
#include "app/commands/media_commands.h"

#include "app/app_handle.h"
#include "app/commands/command_table.h"
#include "app/commands/commands.h"

namespace lumisong {

namespace {

// The media commands take the MediaHandle (managed by the setup hook) in
// place of the state, and bind it before their keyed arguments.
template <class... Args, class Body>
CommandTable::Runner media_runner(std::string name,
                                  std::array<std::string_view, sizeof...(Args)> keys, Body body) {
    // The name, keys and body are captured by value because the runner is stored in the table and
    // called long after registration has returned.
    return [name = std::move(name), keys, body](CommandContext context, Invocation invocation) {
        CommandResult result = fail("internal error");
        try {
            // Comes before binding, so a missing handle is reported even when the arguments are
            // wrong too.
            if (!context.media) {
                invocation.reply.reject("state not managed for field `media` on command `" + name +
                                        "`. You must call `.manage()` before using this command");
                return;
            }
            auto bound = binding::bind_arguments<Args...>(name, invocation.args, keys);
            if (!bound) {
                invocation.reply.reject(std::move(bound.error().text));
                return;
            }
            // Unpacks the bound tuple and moves each value into the body, leaving the tuple spent.
            // For a command without arguments the pack is empty and the body receives the handle
            // alone.
            result = std::apply(
                [&](auto&&... values) { return body(*context.media, std::move(values)...); },
                std::move(*bound));
        } catch (...) {
            result = fail("internal error");
        }
        // Stands outside the try block, so an exception thrown while answering does not lead to a
        // second answer.
        invocation.reply.answer(std::move(result));
    };
}

CommandResult media_update(const MediaHandle& media, std::string title, std::string artist,
                           std::string album, std::optional<std::string> art_url,
                           double duration_secs, double position_secs, bool playing,
                           std::optional<bool> can_move) {
    // A page that does not send canMove gets true, so moving between tracks is offered unless it
    // is refused explicitly.
    send_media(media, MediaUpdate{{std::move(title), std::move(artist), std::move(album),
                                   std::move(art_url), duration_secs, position_secs},
                                  playing,
                                  can_move.value_or(true)});
    return json_null();
}

CommandResult media_clear(const MediaHandle& media) {
    send_media(media, MediaClear{});
    return json_null();
}

} // namespace

void register_media_commands(CommandTable& table) {
    // Types and keys are paired by position and must follow the parameters of media_update: the
    // third std::string belongs to "album", the last optional bool to "canMove". Swapping two keys
    // of the same type would still compile.
    table.add("media_update", RunMode::InPlace,
              media_runner<std::string, std::string, std::string, std::optional<std::string>,
                           double, double, bool, std::optional<bool>>(
                  "media_update",
                  {"title", "artist", "album", "artUrl", "durationSecs", "positionSecs", "playing",
                   "canMove"},
                  &media_update));
    table.add("media_clear", RunMode::InPlace, media_runner<>("media_clear", {}, &media_clear));
}

Result<std::unique_ptr<MediaHandle>> start_media_worker(AppHandle& app,
                                                        std::optional<NativeWindowHandle> window,
                                                        MediaWorkerOptions options) {
    auto handle = spawn_media_thread(
        [&app](const std::string& event, const std::string& payload) { app.emit(event, payload); },
        window, std::move(options));
    if (!handle)
        return tl::unexpected(handle.error());
    // On the heap the handle keeps its address while its owner changes, so a pointer to it stays
    // valid.
    return std::make_unique<MediaHandle>(std::move(*handle));
}

} // namespace lumisong

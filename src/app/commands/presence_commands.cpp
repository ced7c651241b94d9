/*
 * Passes the page's song details and playback position to the presence side through the handle in
 * the app state. Both commands answer null once send_presence returns, and its outcome is not
 * reported to the page.
 */
#include "app/app_state.h"
#include "app/commands/command_table.h"
#include "app/commands/commands.h"

namespace lumisong {

namespace {

CommandResult presence_update(CommandContext& context, std::string title, std::string artist,
                              std::string album, std::optional<std::string> art_url,
                              double duration_secs, double position_secs, bool paused) {
    send_presence(context.state.presence,
                  PresenceUpdate{{std::move(title), std::move(artist), std::move(album),
                                  std::move(art_url), duration_secs, position_secs},
                                 paused});
    return json_null();
}

CommandResult presence_clear(CommandContext& context) {
    send_presence(context.state.presence, PresenceClear{});
    return json_null();
}

} // namespace

void register_presence_commands(CommandTable& table) {
    // Types, keys and handler parameters pair up by position. durationSecs and positionSecs are
    // both double, so swapping their keys would still compile but exchange the two values.
    table.add_in_place<std::string, std::string, std::string, std::optional<std::string>, double,
                       double, bool>(
        "presence_update",
        {"title", "artist", "album", "artUrl", "durationSecs", "positionSecs", "paused"},
        &presence_update);
    table.add_in_place<>("presence_clear", {}, &presence_clear);
}

} // namespace lumisong

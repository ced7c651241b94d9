/*
 * Fills a table with the commands of every area by calling their register functions one after
 * another.
 */
#include "app/commands/commands.h"

#include "app/commands/command_table.h"

namespace lumisong {

// The order of calls is free, as the table sorts by name, but no two areas may register the same
// name.
void register_all_commands(CommandTable& table) {
    register_server_commands(table);
    register_art_commands(table);
    register_presence_commands(table);
    register_media_commands(table);
    register_credential_commands(table);
    register_lyrics_commands(table);
    register_library_commands(table);
    register_listing_commands(table);
    register_playlist_commands(table);
    register_activity_commands(table);
    register_update_commands(table);
    register_player_transport_commands(table);
    register_player_play_commands(table);
}

} // namespace lumisong

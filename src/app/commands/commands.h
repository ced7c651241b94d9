/*
 * Declares the functions through which each area adds its commands to a table.
 */
#pragma once

namespace lumisong {

// A forward declaration is enough for references and keeps the binding templates out of files that
// include only this header.
class CommandTable;

// Each area registers its own commands; register_all_commands calls them all.
void register_server_commands(CommandTable& table);
void register_art_commands(CommandTable& table);
void register_presence_commands(CommandTable& table);
void register_media_commands(CommandTable& table);
void register_credential_commands(CommandTable& table);
void register_lyrics_commands(CommandTable& table);
void register_library_commands(CommandTable& table);
void register_listing_commands(CommandTable& table);
void register_playlist_commands(CommandTable& table);
void register_activity_commands(CommandTable& table);
void register_update_commands(CommandTable& table);
void register_player_transport_commands(CommandTable& table);
void register_player_play_commands(CommandTable& table);

// Run once, when command_table() builds the shared table. An area not called from here stays
// unknown to dispatch.
void register_all_commands(CommandTable& table);

} // namespace lumisong

// The playlist commands. Nothing of a playlist is kept here: every change goes
// straight to the server, and the changing commands answer null without
// reading the playlist back.

#include "app/commands/commands.h"
#include "app/commands/server_commands_internal.h"
#include "navidrome/payload_wrappers.h"
#include "navidrome/playlist.h"

#include <cstdint>
#include <optional>
#include <string>

namespace lumisong {

namespace {

using server_commands::answer;
using server_commands::decimal;
using server_commands::flag_text;
using server_commands::send_without_payload;

asio::awaitable<CommandResult> nd_get_playlists(CommandContext context) {
    auto client = current_client(context.state);
    if (!client)
        co_return tl::unexpected(std::move(client.error()));
    auto playlists =
        co_await subsonic_get<Playlists>(std::move(*client), "getPlaylists", {}, "playlists");
    if (!playlists)
        co_return fail(playlists.error().text());
    co_return json::to_json_text(playlists->playlist);
}

asio::awaitable<CommandResult> nd_get_playlist(CommandContext context, std::string id) {
    auto client = current_client(context.state);
    if (!client)
        co_return tl::unexpected(std::move(client.error()));
    QueryPairs pairs{{"id", std::move(id)}};
    co_return answer(co_await subsonic_get<PlaylistDetail>(std::move(*client), "getPlaylist",
                                                           std::move(pairs), "playlist"));
}

// The new playlist has no songs; its id comes back in the answer.
asio::awaitable<CommandResult> nd_create_playlist(CommandContext context, std::string name) {
    auto client = current_client(context.state);
    if (!client)
        co_return tl::unexpected(std::move(client.error()));
    QueryPairs pairs{{"name", std::move(name)}};
    co_return answer(co_await subsonic_get<PlaylistDetail>(std::move(*client), "createPlaylist",
                                                           std::move(pairs), "playlist"));
}

// Appends one song at the end, also when it is in the playlist already.
asio::awaitable<CommandResult> nd_add_to_playlist(CommandContext context, std::string playlist_id,
                                                  std::string song_id) {
    return send_without_payload(
        std::move(context), "updatePlaylist",
        {{"playlistId", std::move(playlist_id)}, {"songIdToAdd", std::move(song_id)}});
}

// What is not given stays as it is on the server; an empty name is a name.
asio::awaitable<CommandResult> nd_update_playlist(CommandContext context, std::string playlist_id,
                                                  std::optional<std::string> name,
                                                  std::optional<bool> is_public) {
    QueryPairs pairs{{"playlistId", std::move(playlist_id)}};
    if (name)
        pairs.emplace_back("name", std::move(*name));
    if (is_public)
        pairs.emplace_back("public", flag_text(*is_public));
    return send_without_payload(std::move(context), "updatePlaylist", std::move(pairs));
}

// The position is the server's at the time the request arrives; it is not
// checked against the playlist's length.
asio::awaitable<CommandResult>
nd_remove_from_playlist(CommandContext context, std::string playlist_id, std::uint32_t index) {
    return send_without_payload(
        std::move(context), "updatePlaylist",
        {{"playlistId", std::move(playlist_id)}, {"songIndexToRemove", decimal(index)}});
}

asio::awaitable<CommandResult> nd_delete_playlist(CommandContext context, std::string id) {
    return send_without_payload(std::move(context), "deletePlaylist", {{"id", std::move(id)}});
}

} // namespace

void register_playlist_commands(CommandTable& table) {
    table.add_task<>("nd_get_playlists", {}, &nd_get_playlists);
    table.add_task<std::string>("nd_get_playlist", {"id"}, &nd_get_playlist);
    table.add_task<std::string>("nd_create_playlist", {"name"}, &nd_create_playlist);
    table.add_task<std::string, std::string>("nd_add_to_playlist", {"playlistId", "songId"},
                                             &nd_add_to_playlist);
    table.add_task<std::string, std::optional<std::string>, std::optional<bool>>(
        "nd_update_playlist", {"playlistId", "name", "public"}, &nd_update_playlist);
    table.add_task<std::string, std::uint32_t>("nd_remove_from_playlist", {"playlistId", "index"},
                                               &nd_remove_from_playlist);
    table.add_task<std::string>("nd_delete_playlist", {"id"}, &nd_delete_playlist);
}

} // namespace lumisong

// Lookups of one thing each: an album, an artist, top and similar songs, the
// genres and the music folders. One request per call, the server's answer
// passed on whole and in its order.

#include "app/commands/commands.h"
#include "app/commands/server_commands_internal.h"
#include "navidrome/album.h"
#include "navidrome/artist.h"
#include "navidrome/payload_wrappers.h"

#include <cstdint>
#include <string>
#include <vector>

namespace lumisong {

namespace {

using server_commands::answer;
using server_commands::decimal;

// The arguments are taken by value because this is a coroutine: they live in its frame across the
// co_await, where a reference to the caller's data could dangle. The same holds for the other
// commands here.
asio::awaitable<CommandResult> nd_get_album(CommandContext context, std::string id) {
    auto client = current_client(context.state);
    // The client's error is returned as it stands, before any request is made; a request's error
    // goes through fail() instead, here by way of answer().
    if (!client)
        co_return tl::unexpected(std::move(client.error()));
    QueryPairs pairs{{"id", std::move(id)}};
    co_return answer(co_await subsonic_get<AlbumDetail>(std::move(*client), "getAlbum",
                                                        std::move(pairs), "album"));
}

// Works like nd_get_album; the artist's albums are part of the decoded record, so answer() can
// write it in one go.
asio::awaitable<CommandResult> nd_get_artist(CommandContext context, std::string id) {
    auto client = current_client(context.state);
    if (!client)
        co_return tl::unexpected(std::move(client.error()));
    QueryPairs pairs{{"id", std::move(id)}};
    co_return answer(co_await subsonic_get<ArtistDetail>(std::move(*client), "getArtist",
                                                         std::move(pairs), "artist"));
}

// The count only goes into the request: a longer answer is passed on whole.
asio::awaitable<CommandResult> nd_get_top_songs(CommandContext context, std::string artist,
                                                std::uint32_t count) {
    auto client = current_client(context.state);
    if (!client)
        co_return tl::unexpected(std::move(client.error()));
    // Query values are text, so the count is written in decimal; 0 and 4294967295 are sent like
    // any other number.
    QueryPairs pairs{{"artist", std::move(artist)}, {"count", decimal(count)}};
    auto top =
        co_await subsonic_get<Top>(std::move(*client), "getTopSongs", std::move(pairs), "topSongs");
    if (!top)
        co_return fail(top.error().text());
    // Only the list inside the payload is answered, as `[...]` and not `{"song":[...]}`, which is
    // why this command does not end in answer().
    co_return json::to_json_text(top->song);
}

asio::awaitable<CommandResult> nd_get_similar(CommandContext context, std::string id,
                                              std::uint32_t count) {
    auto client = current_client(context.state);
    if (!client)
        co_return tl::unexpected(std::move(client.error()));
    QueryPairs pairs{{"id", std::move(id)}, {"count", decimal(count)}};
    auto similar = co_await subsonic_get<Similar>(std::move(*client), "getSimilarSongs2",
                                                  std::move(pairs), "similarSongs2");
    if (!similar)
        co_return fail(similar.error().text());
    // An empty list if the payload had no songs, since a missing `song` is decoded as one.
    co_return json::to_json_text(similar->song);
}

asio::awaitable<CommandResult> nd_get_genres(CommandContext context) {
    auto client = current_client(context.state);
    if (!client)
        co_return tl::unexpected(std::move(client.error()));
    auto genres = co_await subsonic_get<Genres>(std::move(*client), "getGenres", {}, "genres");
    if (!genres)
        co_return fail(genres.error().text());
    co_return json::to_json_text(genres->genre);
}

asio::awaitable<CommandResult> nd_get_music_folders(CommandContext context) {
    auto client = current_client(context.state);
    if (!client)
        co_return tl::unexpected(std::move(client.error()));
    auto folders =
        co_await subsonic_get<Folders>(std::move(*client), "getMusicFolders", {}, "musicFolders");
    if (!folders)
        co_return fail(folders.error().text());
    // One folder that fails to decode rejects the whole payload above, so this list is never a
    // partial one.
    co_return json::to_json_text(folders->music_folder);
}

} // namespace

// Template arguments, key names and the function's parameters after the context must agree in
// number and order. For nd_get_top_songs `artist` binds to the string and `count` to the u32, so a
// count of -1 is rejected before the coroutine runs.
void register_library_commands(CommandTable& table) {
    table.add_task<std::string>("nd_get_album", {"id"}, &nd_get_album);
    table.add_task<std::string>("nd_get_artist", {"id"}, &nd_get_artist);
    table.add_task<std::string, std::uint32_t>("nd_get_top_songs", {"artist", "count"},
                                               &nd_get_top_songs);
    table.add_task<std::string, std::uint32_t>("nd_get_similar", {"id", "count"}, &nd_get_similar);
    table.add_task<>("nd_get_genres", {}, &nd_get_genres);
    table.add_task<>("nd_get_music_folders", {}, &nd_get_music_folders);
}

} // namespace lumisong

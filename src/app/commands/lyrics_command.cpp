// nd_get_lyrics: the signed-in check, then the lookup. Only a missing
// sign-in fails the command; a lookup that finds nothing answers [].

#include "app/app_state.h"
#include "app/commands/command_table.h"
#include "app/commands/commands.h"
#include "lyrics/lyrics_lookup.h"

#include <asio/awaitable.hpp>

namespace lumisong {

namespace {

asio::awaitable<CommandResult> nd_get_lyrics(CommandContext context, std::string song_id,
                                             std::string artist, std::string title,
                                             std::string album,
                                             std::optional<std::uint32_t> duration) {
    auto client = current_client(context.state);
    if (!client)
        co_return tl::unexpected(std::move(client.error()));
    // Named first: GCC 12 copies a prvalue coroutine argument bytewise,
    // which leaves a short string pointing into this frame.
    lyrics::LyricsQuery query{std::move(song_id), std::move(artist), std::move(title),
                              std::move(album), duration};
    lyrics::LyricsServices services = lyrics::configured_lyrics_services();
    auto lyrics =
        co_await lyrics::fetch_lyrics(std::move(*client), std::move(services), std::move(query));
    co_return lyrics_to_json(lyrics);
}

} // namespace

void register_lyrics_commands(CommandTable& table) {
    table
        .add_task<std::string, std::string, std::string, std::string, std::optional<std::uint32_t>>(
            "nd_get_lyrics", {"songId", "artist", "title", "album", "duration"}, &nd_get_lyrics);
}

} // namespace lumisong

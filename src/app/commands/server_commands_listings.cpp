// The listings that follow the folder rule: albums, songs, songs of a genre,
// search and the artist index. One request per folder target, one after the
// other; the first failure fails the call and nothing gathered is answered.

#include "app/commands/commands.h"
#include "app/commands/server_commands_internal.h"
#include "navidrome/payload_wrappers.h"
#include "navidrome/search_result.h"

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

namespace lumisong {

namespace {

using server_commands::append;
using server_commands::cut_to;
using server_commands::decimal;
using server_commands::folder_targets;
using server_commands::FolderTarget;
using server_commands::with_folder;

using FolderIds = std::optional<std::vector<std::uint32_t>>;

// Songs: every folder is paged with the same offset and size and each
// folder's page is answered whole, so a caller that steps the offset by the
// size sees every folder's songs once.
template <class Payload>
asio::awaitable<CommandResult> song_listing(CommandContext context, std::string endpoint,
                                            QueryPairs pairs, std::string payload_key,
                                            FolderIds folders) {
    auto client = current_client(context.state);
    if (!client)
        co_return tl::unexpected(std::move(client.error()));
    std::vector<Song> merged;
    for (FolderTarget target : folder_targets(std::move(folders))) {
        auto page = co_await subsonic_get<Payload>(*client, endpoint, with_folder(pairs, target),
                                                   payload_key);
        if (!page)
            co_return fail(page.error().text());
        append(merged, std::move(page->song));
    }
    co_return json::to_json_text(merged);
}

asio::awaitable<CommandResult> nd_get_songs(CommandContext context, std::uint32_t offset,
                                            std::uint32_t size, FolderIds folders) {
    QueryPairs pairs{{"query", ""},
                     {"songCount", decimal(size)},
                     {"songOffset", decimal(offset)},
                     {"artistCount", "0"},
                     {"albumCount", "0"}};
    return song_listing<Result3>(std::move(context), "search3", std::move(pairs), "searchResult3",
                                 std::move(folders));
}

asio::awaitable<CommandResult> nd_get_songs_by_genre(CommandContext context, std::string genre,
                                                     std::uint32_t offset, std::uint32_t size,
                                                     FolderIds folders) {
    QueryPairs pairs{
        {"genre", std::move(genre)}, {"count", decimal(size)}, {"offset", decimal(offset)}};
    return song_listing<SongsByGenre>(std::move(context), "getSongsByGenre", std::move(pairs),
                                      "songsByGenre", std::move(folders));
}

// One request of an album list: `size` albums from `offset` of one target.
asio::awaitable<NavidromeResult<std::vector<Album>>>
album_page(NavidromeClient client, std::string list_type, std::uint32_t size, std::uint32_t offset,
           FolderTarget target) {
    QueryPairs pairs{
        {"type", std::move(list_type)}, {"size", decimal(size)}, {"offset", decimal(offset)}};
    auto page = co_await subsonic_get<AlbumList2>(
        std::move(client), "getAlbumList2", with_folder(std::move(pairs), target), "albumList2");
    if (!page)
        co_return tl::unexpected(std::move(page.error()));
    co_return std::move(page->album);
}

// How many albums a target's list holds, known to be at most `bound` (its
// page at `bound` came back empty): a binary search with one-album pages.
asio::awaitable<NavidromeResult<std::uint32_t>> album_count(NavidromeClient client,
                                                            std::string list_type,
                                                            std::uint32_t bound,
                                                            FolderTarget target) {
    std::uint32_t low = 0, high = bound; // low <= count <= high
    while (low < high) {
        std::uint32_t middle = low + (high - low) / 2;
        auto probe = co_await album_page(client, list_type, 1, middle, target);
        if (!probe)
            co_return tl::unexpected(std::move(probe.error()));
        if (probe->empty())
            high = middle;
        else
            low = middle + 1;
    }
    co_return low;
}

// A page of the folders' album lists joined end to end, in target order: the
// `size` albums after the first `offset` of the joined list. Each target
// gets one request with the page's size, at the offset that is left of the
// page once the targets before it are passed over, so stepping the offset by
// the size walks every folder's albums once. A target whose page is empty at
// a positive offset passed over fewer albums than that; when a later target
// follows, its count is found first.
asio::awaitable<CommandResult> nd_get_albums(CommandContext context, std::string list_type,
                                             std::uint32_t offset, std::uint32_t size,
                                             FolderIds folders) {
    auto client = current_client(context.state);
    if (!client)
        co_return tl::unexpected(std::move(client.error()));
    auto targets = folder_targets(std::move(folders));
    std::vector<Album> merged;
    std::uint32_t skip = offset; // albums of the joined list still to pass over
    for (std::size_t i = 0; i < targets.size(); ++i) {
        auto page = co_await album_page(*client, list_type, size, skip, targets[i]);
        if (!page)
            co_return fail(page.error().text());
        const bool empty = page->empty();
        cut_to(*page, size - merged.size());
        append(merged, std::move(*page));
        if (skip == 0)
            continue;
        if (!empty) {
            skip = 0;
            continue;
        }
        if (size == 0 || i + 1 == targets.size())
            continue;
        auto count = co_await album_count(*client, list_type, skip, targets[i]);
        if (!count)
            co_return fail(count.error().text());
        skip -= *count;
    }
    co_return json::to_json_text(merged);
}

// Each list is joined folder after folder, then every repeat of an id
// already answered is dropped (an artist with albums in two folders is
// matched in both), then the list is cut to `count`.
asio::awaitable<CommandResult> nd_search(CommandContext context, std::string query,
                                         std::uint32_t count, FolderIds folders) {
    auto client = current_client(context.state);
    if (!client)
        co_return tl::unexpected(std::move(client.error()));
    const QueryPairs pairs{{"query", std::move(query)},
                           {"songCount", decimal(count)},
                           {"albumCount", decimal(count)},
                           {"artistCount", decimal(count)}};
    SearchResult merged;
    for (FolderTarget target : folder_targets(std::move(folders))) {
        auto found = co_await subsonic_get<SearchResult>(
            *client, "search3", with_folder(pairs, target), "searchResult3");
        if (!found)
            co_return fail(found.error().text());
        append(merged.artist, std::move(found->artist));
        append(merged.album, std::move(found->album));
        append(merged.song, std::move(found->song));
    }
    server_commands::drop_repeated_ids(merged.artist);
    server_commands::drop_repeated_ids(merged.album);
    server_commands::drop_repeated_ids(merged.song);
    cut_to(merged.artist, count);
    cut_to(merged.album, count);
    cut_to(merged.song, count);
    co_return json::to_json_text(merged);
}

// The index groups of every folder flattened into one list, sorted stably by
// name without regard to case, and an artist dropped when it repeats the id
// of the one kept just before it.
asio::awaitable<CommandResult> nd_get_artists(CommandContext context, FolderIds folders) {
    auto client = current_client(context.state);
    if (!client)
        co_return tl::unexpected(std::move(client.error()));
    std::vector<Artist> merged;
    for (FolderTarget target : folder_targets(std::move(folders))) {
        auto index = co_await subsonic_get<Artists>(*client, "getArtists", with_folder({}, target),
                                                    "artists");
        if (!index)
            co_return fail(index.error().text());
        for (Index& group : index->index)
            append(merged, std::move(group.artist));
    }
    // Each name is lower-cased once, not on every comparison.
    std::vector<std::string> keys;
    keys.reserve(merged.size());
    for (const Artist& artist : merged)
        keys.push_back(server_commands::artist_sort_key(artist.name));
    std::vector<std::size_t> order(merged.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    std::vector<Artist> sorted;
    sorted.reserve(merged.size());
    for (std::size_t i : order)
        sorted.push_back(std::move(merged[i]));
    server_commands::dedup_by_id(sorted);
    co_return json::to_json_text(sorted);
}

} // namespace

void register_listing_commands(CommandTable& table) {
    table.add_task<std::string, std::uint32_t, std::uint32_t, FolderIds>(
        "nd_get_albums", {"listType", "offset", "size", "folders"}, &nd_get_albums);
    table.add_task<std::uint32_t, std::uint32_t, FolderIds>(
        "nd_get_songs", {"offset", "size", "folders"}, &nd_get_songs);
    table.add_task<std::string, std::uint32_t, std::uint32_t, FolderIds>(
        "nd_get_songs_by_genre", {"genre", "offset", "size", "folders"}, &nd_get_songs_by_genre);
    table.add_task<std::string, std::uint32_t, FolderIds>(
        "nd_search", {"query", "count", "folders"}, &nd_search);
    table.add_task<FolderIds>("nd_get_artists", {"folders"}, &nd_get_artists);
}

} // namespace lumisong

#pragma once

// Pieces shared by the server commands: the answer of a request, decimal
// pair values, the folder rule and the merging of several folders' lists.

#include "app/app_state.h"
#include "app/commands/command_table.h"
#include "app/commands/reply.h"
#include "base/json_write.h"
#include "navidrome/subsonic.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <asio/awaitable.hpp>

namespace lumisong::server_commands {

// The JSON text of a decoded result, or the error's text.
template <class T> CommandResult answer(const NavidromeResult<T>& result) {
    if (!result)
        return fail(result.error().text());
    return json::to_json_text(*result);
}

// A request whose reply only has to pass the envelope checks; answers null.
asio::awaitable<CommandResult> send_without_payload(CommandContext context, std::string endpoint,
                                                    QueryPairs pairs);

std::string decimal(std::uint64_t number);
std::string_view flag_text(bool flag);

// One request's scope: a music folder, or the whole library.
using FolderTarget = std::optional<std::uint32_t>;

// Absent or empty: one target without a folder. Otherwise one target per id,
// in the given order, repeats kept.
std::vector<FolderTarget> folder_targets(std::optional<std::vector<std::uint32_t>> folders);

// The pairs with `musicFolderId` appended last for a folder target.
QueryPairs with_folder(QueryPairs pairs, FolderTarget target);

// Ordering of artist names: full Unicode lower-casing with no language
// tailoring, then a byte comparison of the UTF-8 texts (code point order, a
// prefix first).
std::string artist_sort_key(const std::string& name);

// Drops every entry whose id equals the id of the entry kept just before it.
template <class Record> void dedup_by_id(std::vector<Record>& list) {
    if (list.size() < 2)
        return;
    std::size_t kept = 1;
    for (std::size_t i = 1; i < list.size(); ++i) {
        if (list[i].id == list[kept - 1].id)
            continue;
        if (i != kept)
            list[kept] = std::move(list[i]);
        ++kept;
    }
    list.resize(kept);
}

// Keeps the first entry of every id, in order.
template <class Record> void drop_repeated_ids(std::vector<Record>& list) {
    std::unordered_set<std::string> seen;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (!seen.insert(list[i].id).second)
            continue;
        if (i != kept)
            list[kept] = std::move(list[i]);
        ++kept;
    }
    list.resize(kept);
}

template <class Record> void cut_to(std::vector<Record>& list, std::uint64_t count) {
    if (list.size() > count)
        list.resize(static_cast<std::size_t>(count));
}

template <class Record> void append(std::vector<Record>& to, std::vector<Record>&& from) {
    if (to.empty()) {
        to = std::move(from);
        return;
    }
    to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

} // namespace lumisong::server_commands

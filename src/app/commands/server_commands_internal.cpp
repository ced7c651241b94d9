/*
 * Sends requests that return no payload, and builds the query values, folder scopes and artist
 * sort keys that server commands share. send_without_payload fetches the current client, awaits
 * one request and answers null or the error. folder_targets picks the scopes, and with_folder adds
 * one scope to a request's pairs, using decimal for the id.
 */
#include "app/commands/server_commands_internal.h"

#include <charconv>

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace lumisong::server_commands {

asio::awaitable<CommandResult> send_without_payload(CommandContext context, std::string endpoint,
                                                    QueryPairs pairs) {
    auto client = current_client(context.state);
    if (!client)
        co_return tl::unexpected(std::move(client.error()));
    auto reply =
        co_await subsonic_get_value(std::move(*client), std::move(endpoint), std::move(pairs), "");
    if (!reply)
        co_return fail(reply.error().text());
    co_return json_null();
}

std::string decimal(std::uint64_t number) {
    // The largest value, 18446744073709551615, has 20 digits, so to_chars cannot run out of room.
    char buffer[24];
    auto end = std::to_chars(buffer, buffer + sizeof buffer, number).ptr;
    return std::string(buffer, end);
}

std::string_view flag_text(bool flag) {
    return flag ? "true" : "false";
}

std::vector<FolderTarget> folder_targets(std::optional<std::vector<std::uint32_t>> folders) {
    if (!folders || folders->empty())
        return {FolderTarget{}};
    // Each id becomes a filled optional, so folder 0 stays distinct from no folder.
    return std::vector<FolderTarget>(folders->begin(), folders->end());
}

QueryPairs with_folder(QueryPairs pairs, FolderTarget target) {
    if (target)
        pairs.emplace_back("musicFolderId", decimal(*target));
    return pairs;
}

std::string artist_sort_key(const std::string& name) {
    // The root locale has no tailoring (no Turkish dotless i); toLower applies
    // the full mappings, one character to several included, and Final_Sigma.
    std::string key;
    icu::UnicodeString::fromUTF8(name).toLower(icu::Locale::getRoot()).toUTF8String(key);
    return key;
}

} // namespace lumisong::server_commands

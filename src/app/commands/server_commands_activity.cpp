// What the user does to items on the server: favourites, ratings, plays and
// shares. Each call sends one request.

#include "app/commands/commands.h"
#include "app/commands/server_commands_internal.h"
#include "navidrome/payload_wrappers.h"

#include <algorithm>
#include <cstdint>
#include <string>

namespace lumisong {

namespace {

using server_commands::decimal;
using server_commands::flag_text;
using server_commands::send_without_payload;

// The starred songs of every folder; starred albums and artists are not read.
asio::awaitable<CommandResult> nd_get_starred(CommandContext context) {
    auto client = current_client(context.state);
    if (!client)
        co_return tl::unexpected(std::move(client.error()));
    auto starred =
        co_await subsonic_get<Starred>(std::move(*client), "getStarred2", {}, "starred2");
    if (!starred)
        co_return fail(starred.error().text());
    co_return json::to_json_text(starred->song);
}

asio::awaitable<CommandResult> nd_set_starred(CommandContext context, std::string id,
                                              bool starred) {
    return send_without_payload(std::move(context), starred ? "star" : "unstar",
                                {{"id", std::move(id)}});
}

// 0 clears the rating; anything above 5 is sent as 5.
asio::awaitable<CommandResult> nd_set_rating(CommandContext context, std::string id,
                                             std::uint8_t rating) {
    return send_without_payload(
        std::move(context), "setRating",
        {{"id", std::move(id)}, {"rating", decimal(std::min<std::uint8_t>(rating, 5))}});
}

// submission false: playing now; true: played. The server takes its own time.
asio::awaitable<CommandResult> nd_scrobble(CommandContext context, std::string id,
                                           bool submission) {
    return send_without_payload(
        std::move(context), "scrobble",
        {{"id", std::move(id)}, {"submission", std::string(flag_text(submission))}});
}

// The public address of the first share in the reply.
asio::awaitable<CommandResult> nd_create_share(CommandContext context, std::string id) {
    auto client = current_client(context.state);
    if (!client)
        co_return tl::unexpected(std::move(client.error()));
    QueryPairs pairs{{"id", std::move(id)}};
    auto shares = co_await subsonic_get<Shares>(std::move(*client), "createShare", std::move(pairs),
                                                "shares");
    if (!shares)
        co_return fail(shares.error().text());
    if (shares->share.empty())
        co_return fail(NavidromeError::unexpected("no share returned").text());
    co_return json::to_json_text(shares->share.front().url);
}

} // namespace

void register_activity_commands(CommandTable& table) {
    table.add_task<>("nd_get_starred", {}, &nd_get_starred);
    table.add_task<std::string, bool>("nd_set_starred", {"id", "starred"}, &nd_set_starred);
    table.add_task<std::string, std::uint8_t>("nd_set_rating", {"id", "rating"}, &nd_set_rating);
    table.add_task<std::string, bool>("nd_scrobble", {"id", "submission"}, &nd_scrobble);
    table.add_task<std::string>("nd_create_share", {"id"}, &nd_create_share);
}

} // namespace lumisong

// The sign-in command. Every server command follows the same frame: bind,
// copy the signed-in client, make its requests one after the other, answer.

#include "app/app_state.h"
#include "app/commands/command_table.h"
#include "app/commands/commands.h"
#include "navidrome/subsonic.h"
#include "tracks/track_source.h"

#include <asio/awaitable.hpp>

namespace lumisong {

namespace {

asio::awaitable<CommandResult> nd_login(CommandContext context, std::string server,
                                        std::string username, std::string password) {
    auto client = NavidromeClient::create(std::move(server), std::move(username),
                                          std::move(password), context.state.server_limits);
    if (!client)
        co_return fail(client.error().text());
    auto ping = co_await subsonic_get_value(*client, "ping", {}, "");
    if (!ping)
        co_return fail(ping.error().text());
    // Another account's songs are not this one's to resume.
    forget_broken_downloads(&*client);
    context.state.client.replace(std::move(*client));
    co_return json_null();
}

} // namespace

void register_server_commands(CommandTable& table) {
    table.add_task<std::string, std::string, std::string>(
        "nd_login", {"server", "username", "password"}, &nd_login);
}

} // namespace lumisong

// nd_cover_url: the authenticated getCoverArt address of a cover, for
// consumers outside the web view (presence, media controls). The address
// carries the user's token: it is answered, never logged.

#include "app/app_state.h"
#include "app/commands/command_table.h"
#include "app/commands/commands.h"
#include "base/json_read.h"

#include <cstdint>

#include <asio/awaitable.hpp>

namespace lumisong {

namespace {

// Makes no request. The id is not checked: it only goes into a form-encoded
// query pair. A new salt and token every call.
asio::awaitable<CommandResult> nd_cover_url(CommandContext context, std::string id,
                                            std::uint32_t size) {
    auto client = current_client(context.state);
    if (!client)
        co_return tl::unexpected(std::move(client.error()));
    auto url = cover_url(*client, id, size);
    if (!url)
        co_return fail(url.error().text());
    std::string text;
    json::append_quoted(text, *url);
    co_return text;
}

} // namespace

void register_art_commands(CommandTable& table) {
    table.add_task<std::string, std::uint32_t>("nd_cover_url", {"id", "size"}, &nd_cover_url);
}

} // namespace lumisong

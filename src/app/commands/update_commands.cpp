#include "app/commands/update_commands.h"

#include "app/app_handle.h"
#include "app/app_state.h"
#include "app/commands/command_table.h"
#include "app/commands/commands.h"
#include "update/updater.h"

#include <atomic>

#include <asio/awaitable.hpp>

namespace lumisong {

namespace {

using platform::UpdatePackage;
using platform::UpdateRelease;

asio::awaitable<CommandResult> update_check(CommandContext context, std::string channel) {
    platform::UpdaterSettings settings = platform::current_updater_settings();
    auto endpoint = update_endpoint(settings.base_address, channel);
    if (!endpoint)
        co_return tl::unexpected(std::move(endpoint.error()));
    auto found = co_await platform::check_for_update(std::move(settings), std::move(*endpoint));
    if (!found)
        co_return tl::unexpected(std::move(found.error()));
    if (!*found)
        co_return json_null();
    UpdateInfo info{(*found)->version, (*found)->notes};
    context.state.pending_update.replace(std::move(**found));
    // A new download is needed after every check that stores an update.
    context.state.update_bytes.replace(std::nullopt);
    co_return update_info_to_json(info);
}

// The stored package when it belongs to `release`.
std::optional<UpdatePackage> package_of(AppState& state, const UpdateRelease& release) {
    auto package = state.update_bytes.copy();
    if (package && package->release == release)
        return package;
    return std::nullopt;
}

asio::awaitable<CommandResult> update_download(CommandContext context) {
    auto pending = context.state.pending_update.copy();
    if (!pending)
        co_return fail("no update staged — run update_check first");
    if (package_of(context.state, *pending))
        co_return json_null();
    platform::UpdaterSettings settings = platform::current_updater_settings();
    UpdateRelease release = *pending;
    auto bytes = co_await platform::download_update(std::move(settings), std::move(release));
    if (!bytes)
        co_return tl::unexpected(std::move(bytes.error()));
    // A check may have staged another update meanwhile: these bytes are not its.
    if (context.state.pending_update.copy() != pending)
        co_return fail("the staged update changed during the download — run update_download again");
    context.state.update_bytes.replace(
        UpdatePackage{std::move(*pending), std::make_shared<const std::string>(std::move(*bytes))});
    co_return json_null();
}

// Clears the state's install mark when an apply ends without exiting.
struct InstallMark {
    std::atomic<bool>& mark;
    ~InstallMark() { mark = false; }
};

asio::awaitable<CommandResult> update_apply(CommandContext context) {
    auto pending = context.state.pending_update.copy();
    if (!pending)
        co_return fail("no update staged");
    auto package = package_of(context.state, *pending);
    if (!package)
        co_return fail("update not downloaded");
    // A second apply would install over the first and start a second program.
    if (context.state.installing_update.exchange(true))
        co_return fail("an update is being installed");
    InstallMark mark{context.state.installing_update};
    platform::UpdaterSettings settings = platform::current_updater_settings();
    auto staged = platform::stage_update(settings, *package->bytes);
    if (!staged)
        co_return tl::unexpected(std::move(staged.error()));
    // The new program also waits for the storage process, which writes the
    // page's last save after this process has gone.
    auto started =
        platform::install_staged(std::move(*staged), {.helpers = context.app.storage_processes()});
    if (!started)
        co_return tl::unexpected(std::move(started.error()));
    // The new program runs; this one ends as a quit does, still marked.
    context.app.exit(0);
}

} // namespace

std::string update_info_to_json(const UpdateInfo& info) {
    std::string out = "{\"version\":";
    json::append_quoted(out, info.version);
    out += ",\"notes\":";
    json::append_quoted(out, info.notes);
    out += '}';
    return out;
}

Result<net::Url> update_endpoint(std::string_view base_address, std::string_view track) {
    if (track != "dev" && track != "beta" && track != "stable")
        return fail("unknown update track");
    std::string text = std::string(base_address) + "/api/v1/updates/" + std::string(track) +
                       "/{{target}}/{{arch}}/{{current_version}}";
    auto url = net::parse_url(text);
    if (!url)
        return fail("bad endpoint: " + url.error().text);
    return url;
}

void register_update_commands(CommandTable& table) {
    table.add_task<std::string>("update_check", {"channel"}, &update_check);
    table.add_task<>("update_download", {}, &update_download);
    table.add_task<>("update_apply", {}, &update_apply);
}

} // namespace lumisong

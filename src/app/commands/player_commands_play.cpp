// The commands that start songs and tell the engine what comes next:
// player_play, player_preload and player_set_upcoming. They run as tasks on
// the runtime; each lock they take is held for one comparison, copy or
// replacement, never across a wait.

#include "app/app_state.h"
#include "app/commands/command_table.h"
#include "app/commands/commands.h"
#include "tracks/track_source.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumisong {

namespace {

// A share of the prepared track's buffer when it is this song and still
// usable; the prepared track stays in place.
std::shared_ptr<StreamBuffer> prepared_buffer(AppState& state, const std::string& song_id) {
    return state.prepared_next.with([&song_id](std::optional<PreparedTrack>& prepared) {
        if (prepared && prepared->song_id == song_id && prepared->usable())
            return prepared->buffer;
        return std::shared_ptr<StreamBuffer>();
    });
}

asio::awaitable<Result<std::shared_ptr<StreamBuffer>>> source(AppState& state,
                                                              std::string song_id) {
    DownloadOptions options;
    co_return co_await track_source(state.client, std::move(song_id), std::move(options));
}

// A start that is negative or too large for a duration is clamped (see
// Player::duration_from_secs): the page only sends saved positions.
// The newest play or stop wins: a play whose track took longer to ready
// than a later play, or a stop since, starts nothing and still answers null
// (the page has moved on).
asio::awaitable<CommandResult> player_play(CommandContext context, std::string song_id, bool fade,
                                           std::optional<double> start_paused_at) {
    AppState& state = context.state;
    const auto mine = state.plays_begun.with([](std::uint64_t& begun) { return ++begun; });
    auto buffer = prepared_buffer(state, song_id);
    if (!buffer) {
        auto sourced = co_await source(state, song_id);
        if (!sourced)
            co_return tl::unexpected(std::move(sourced.error()));
        buffer = std::move(*sourced);
    }
    state.plays_begun.with([&](const std::uint64_t& begun) {
        if (begun == mine)
            state.player.play(std::move(buffer), fade, start_paused_at, song_id);
    });
    co_return json_null();
}

// Readies a song for a later player_play of the same id; queues nothing.
asio::awaitable<CommandResult> player_preload(CommandContext context, std::string song_id) {
    AppState& state = context.state;
    if (prepared_buffer(state, song_id))
        co_return json_null();
    auto sourced = co_await source(state, song_id);
    if (!sourced)
        co_return tl::unexpected(std::move(sourced.error()));
    state.prepared_next.replace(PreparedTrack{std::move(song_id), std::move(*sourced)});
    co_return json_null();
}

// The list is current up to what the engine's journal tells so far; the
// feeder, woken, acts on it at its next tick.
asio::awaitable<CommandResult> player_set_upcoming(CommandContext context,
                                                   std::vector<std::string> song_ids, bool fade) {
    AppState& state = context.state;
    const auto status = state.player.status();
    state.upcoming.replace(
        Upcoming{std::move(song_ids), fade, status.advanced, status.newest_seq()});
    state.feeder_wake->notify();
    co_return json_null();
}

} // namespace

void register_player_play_commands(CommandTable& table) {
    table.add_task<std::string, bool, std::optional<double>>(
        "player_play", {"songId", "fade", "startPausedAt"}, &player_play);
    table.add_task<std::string>("player_preload", {"songId"}, &player_preload);
    table.add_task<std::vector<std::string>, bool>("player_set_upcoming", {"songIds", "fade"},
                                                   &player_set_upcoming);
}

} // namespace lumisong

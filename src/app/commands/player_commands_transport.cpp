// The engine's quick commands: transport, status, visualiser and equaliser.
// They run in place on the main thread and never wait for the audio thread;
// their effect shows in a later player_status.

#include "app/app_state.h"
#include "app/commands/command_table.h"
#include "app/commands/commands.h"
#include "base/json_write.h"

#include <cstdint>
#include <vector>

namespace lumisong {

namespace {

CommandResult player_pause(CommandContext& context) {
    context.state.player.send(PlayerCommand::Pause{});
    return json_null();
}

CommandResult player_resume(CommandContext& context) {
    context.state.player.send(PlayerCommand::Resume{});
    return json_null();
}

CommandResult player_stop(CommandContext& context) {
    context.state.player.send(PlayerCommand::Stop{});
    return json_null();
}

CommandResult player_seek(CommandContext& context, double position_secs) {
    context.state.player.seek(position_secs);
    return json_null();
}

CommandResult player_set_volume(CommandContext& context, float volume) {
    // Sent as given: the audio thread clamps it.
    context.state.player.send(PlayerCommand::SetVolume{volume});
    return json_null();
}

CommandResult player_status(CommandContext& context) {
    return json::to_json_text(context.state.player.status());
}

CommandResult viz_samples(CommandContext& context) {
    return json::to_json_text(context.state.player.samples());
}

CommandResult viz_spectrum(CommandContext& context, std::uint64_t bands) {
    return json::to_json_text(context.state.player.spectrum(bands));
}

CommandResult eq_set(CommandContext& context, std::vector<float> gains, bool enabled) {
    context.state.player.set_eq(gains, enabled);
    return json_null();
}

} // namespace

void register_player_transport_commands(CommandTable& table) {
    table.add_in_place<>("player_pause", {}, &player_pause);
    table.add_in_place<>("player_resume", {}, &player_resume);
    table.add_in_place<>("player_stop", {}, &player_stop);
    table.add_in_place<double>("player_seek", {"positionSecs"}, &player_seek);
    table.add_in_place<float>("player_set_volume", {"volume"}, &player_set_volume);
    table.add_in_place<>("player_status", {}, &player_status);
    table.add_in_place<>("viz_samples", {}, &viz_samples);
    table.add_in_place<std::uint64_t>("viz_spectrum", {"bands"}, &viz_spectrum);
    table.add_in_place<std::vector<float>, bool>("eq_set", {"gains", "enabled"}, &eq_set);
}

} // namespace lumisong

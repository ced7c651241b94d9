// The engine's quick commands: transport, status, visualiser and equaliser.
// They run in place on the main thread and never wait for the audio thread;
// their effect shows in a later player_status.

#include "app/app_state.h"
#include "app/commands/command_table.h"
#include "app/commands/commands.h"
#include "base/base64.h"
#include "base/json_write.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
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

// A play still readying its track starts nothing after a stop.
CommandResult player_stop(CommandContext& context) {
    AppState& state = context.state;
    state.plays_begun.with([&](std::uint64_t& begun) {
        ++begun;
        state.player.send(PlayerCommand::Stop{});
    });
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

// The page reads the visualiser in every display frame: asked for "f32le",
// the values travel as one base64 text of little-endian 32-bit floats
// instead of a JSON number per value.
constexpr std::string_view compact_format = "f32le";

std::string base64_f32le(const std::vector<float>& values) {
    std::string bytes;
    bytes.reserve(values.size() * 4);
    for (float value : values) {
        std::uint32_t bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        for (int shift = 0; shift < 32; shift += 8)
            bytes.push_back(static_cast<char>(bits >> shift));
    }
    return encode_base64(bytes);
}

CommandResult viz_values(const std::vector<float>& values,
                         const std::optional<std::string>& format) {
    if (!format)
        return json::to_json_text(values);
    if (*format != compact_format)
        return fail("unknown format");
    return json::to_json_text(base64_f32le(values));
}

CommandResult viz_samples(CommandContext& context, std::optional<std::string> format) {
    return viz_values(context.state.player.samples(), format);
}

CommandResult viz_spectrum(CommandContext& context, std::uint64_t bands,
                           std::optional<std::string> format) {
    return viz_values(context.state.player.spectrum(bands), format);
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
    table.add_in_place<std::optional<std::string>>("viz_samples", {"format"}, &viz_samples);
    table.add_in_place<std::uint64_t, std::optional<std::string>>(
        "viz_spectrum", {"bands", "format"}, &viz_spectrum);
    table.add_in_place<std::vector<float>, bool>("eq_set", {"gains", "enabled"}, &eq_set);
}

} // namespace lumisong

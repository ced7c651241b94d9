#pragma once

// The visualiser's frame read for the page, served on the app's own scheme
// as binary so a display frame costs no text work on either side:
//
//   <app scheme>://localhost/viz/frame?columns=600,240&bands=72
//
// One answer holds, in the order asked, for each `columns` entry W the
// engine's samples picked at the indices a picture W columns wide draws
// (floor(c × n / W) for column c, see pick_columns), then for each `bands`
// entry the spectrum levels (Player::spectrum). Each block is a 32-bit
// count followed by that many 32-bit floats, in the machine's byte order:
// the page reading it runs on the same machine. Both lists may be empty or
// absent; at most four entries each, every one from 1 to 16384. Anything
// else is a 400 with a one-line text body. The samples are copied once per
// answer however many widths are asked.
//
// The answer is never cached ("no-store"). Called on the host's main thread,
// like the in-place commands; only the app's own page can ask (the host
// answers other views 403).

#include "desktop/webview_host.h"
#include "player/player.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace lumisong {

inline constexpr std::string_view viz_frame_path = "/viz/frame";

struct VizFrameQuery {
    std::vector<std::uint32_t> columns;
    std::vector<std::uint32_t> bands;
};

// Reads the query text (without "?"); unknown keys are an error too.
[[nodiscard]] Result<VizFrameQuery> parse_viz_frame_query(std::string_view query);

// The samples a picture `columns` wide reads: `samples` itself when it has
// at most `columns` values (or `columns` is below 2), else `columns` values,
// value c being samples[floor(c × (n / columns))] as the page computes it.
// Drawn at that width, the result gives the same points as the full list.
[[nodiscard]] std::vector<float> pick_columns(const std::vector<float>& samples,
                                              std::uint32_t columns);

// The scheme's answer for one request of `viz_frame_path`.
[[nodiscard]] platform::SchemeResponse serve_viz_frame(const Player& player,
                                                       const platform::SchemeRequest& request);

} // namespace lumisong

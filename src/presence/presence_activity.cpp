/*
 * Computes the activity JSON from an update, a given time and an asset key. It reads no clock and
 * keeps no state, so equal input gives equal output. Times are cut to whole seconds first and then
 * combined with saturating arithmetic, so extreme positions and lengths end at a limit instead of
 * overflowing.
 */
#include "presence/presence_activity.h"

#include <cmath>
#include <limits>

namespace lumisong {

std::int64_t truncate_to_i64(double value) {
    if (std::isnan(value))
        return 0;
    // 2^63 is exact as a double; anything at or beyond it saturates.
    constexpr double limit = 9223372036854775808.0;
    if (value >= limit)
        return std::numeric_limits<std::int64_t>::max();
    if (value <= -limit)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

json::Value build_activity(const PresenceUpdate& update, std::int64_t now_secs,
                           const std::string& cover_asset) {
    json::Value activity = json::Value::object();
    activity["details"] = update.title;
    activity["state"] = update.artist;
    activity["type"] = 2;                // Listening
    activity["status_display_type"] = 2; // show `details` in the status
    json::Value assets = json::Value::object();
    if (update.art_url && !cover_asset.empty()) {
        assets["large_image"] = cover_asset;
        assets["large_text"] = update.album;
    }
    activity["assets"] = std::move(assets);
    // `duration_secs > 0` is false for NaN as well.
    if (!update.paused && update.duration_secs > 0) {
        // At 1'700'000'000, position 30.9 and length 200.5 become 30 and 200, so start is
        // 1'699'999'970 and end is 1'700'000'170.
        std::int64_t start = saturating_sub(now_secs, truncate_to_i64(update.position_secs));
        std::int64_t end = saturating_add(start, truncate_to_i64(update.duration_secs));
        activity["timestamps"] = {{"start", start}, {"end", end}};
    }
    return activity;
}

} // namespace lumisong

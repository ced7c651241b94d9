#pragma once

// The rich-presence activity object that the worker sends for one update.

#include "base/json_read.h"
#include "base/saturating.h"
#include "presence/presence_message.h"

#include <cstdint>
#include <string>

namespace lumisong {

// Drops the fraction toward zero; NaN gives 0, values beyond the range give
// the nearest limit.
std::int64_t truncate_to_i64(double value);

// The activity of kind Listening for `update` at `now_secs` (whole seconds
// since 1970). `details` is the title and `state` the artist, both as given.
// `timestamps` {start, end} only while playing a track of known length.
//
// `assets` never holds the page's cover address: that address carries the
// user's token, and Discord would hand it to everyone who sees the activity.
// With a cover and a `cover_asset` (an image key uploaded to the Discord
// application) the asset shows with the album as its text; otherwise
// `assets` is empty.
json::Value build_activity(const PresenceUpdate& update, std::int64_t now_secs,
                           const std::string& cover_asset);

} // namespace lumisong

#pragma once

#include "decode/stream_buffer.h"

#include <memory>
#include <string>

namespace lumisong {

// The song most recently prepared as the next track (by the feeder or by
// player_preload), with the buffer the track source gave for it. Kept in
// AppState::prepared_next; replaced by the next preparation, never emptied.
// The buffer is shared with the audio thread once it has been sent there.
struct PreparedTrack {
    std::string song_id;
    std::shared_ptr<StreamBuffer> buffer;

    // A track whose download failed is never reused: playing it again would
    // only fail again, and nothing would ever prepare it anew. Such a track
    // is prepared again instead.
    [[nodiscard]] bool usable() const { return buffer && !buffer->failed(); }
};

} // namespace lumisong

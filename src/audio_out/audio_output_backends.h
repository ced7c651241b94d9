#pragma once

// What the system output picks from: the sound server's own client first,
// SDL2 where no sound server takes the connection.

#include "audio_out/audio_output.h"

namespace lumisong::platform {

struct PulseOpen {
    Result<std::unique_ptr<OutputStream>> stream;
    // False when no sound server took the connection (another back-end may
    // then try); true when one did, or did not answer.
    bool reachable = true;
};

PulseOpen open_pulse_stream(const PulseOptions& options);

// SDL2 on its default driver.
std::shared_ptr<AudioOutput> default_sdl_audio_output();

} // namespace lumisong::platform

#pragma once

// A manual output device for tests and benchmarks: nothing pulls its
// streams until the caller does, and its clock is the number of frames
// pulled. A pull waits for the decoding of every playing sink instead of
// giving silence, so what it returns never depends on timing: the same
// commands and pulls give the same samples.
//
//   auto output = std::make_shared<ManualAudioOutput>();
//   ... play through it ...
//   std::vector<float> mixed = output->pull(4410); // 100 ms at 44.1 kHz
//
// Safe from any thread; pulls take turns.

#include "audio_out/audio_output.h"

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumisong::platform {

class ManualAudioOutput final : public AudioOutput {
public:
    explicit ManualAudioOutput(AudioFormat format = {});
    ~ManualAudioOutput() override;

    Result<std::unique_ptr<OutputStream>> open_default_stream() override;

    // Pulls `frames` frames from every open stream and gives their sum (what
    // a sound server would play), interleaved in the device's format.
    std::vector<float> pull(std::size_t frames);

    [[nodiscard]] AudioFormat format() const;
    // The clock: frames pulled so far, as time.
    [[nodiscard]] std::uint64_t frames_pulled() const;
    [[nodiscard]] AudioDuration clock() const;
    // Frames of the last pull that came from sources, at most `frames`
    // (the rest was silence), over all streams.
    [[nodiscard]] std::size_t last_pull_from_sources() const;
    [[nodiscard]] std::size_t open_streams() const;
    // The gain of every sink of every open stream (its volume times where
    // its fade stands), in the order the streams and sinks were made.
    [[nodiscard]] std::vector<float> sink_volumes() const;

    // How long a pull waits for a sink whose source delivers nothing (10 s
    // unless set; at least 1 ms): a stalled source is silent after it.
    void set_pull_wait_limit(std::chrono::milliseconds limit);

    // The next open_default_stream() or create_sink() fails with the reason.
    void fail_next_open(std::string reason);
    void fail_next_sink(std::string reason);
    // Every open stream loses its device for good, as a stream does whose
    // device did not come back within its grace: its playing sinks pause
    // and its health() counts the loss with the reason.
    void lose_device(const std::string& reason);

    struct Shared;

private:
    std::shared_ptr<Shared> m_shared;
};

} // namespace lumisong::platform

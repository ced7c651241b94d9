#pragma once

// Turns a source's interleaved 16-bit samples into a stream's float format.
// The same rate and channel count (or mono onto stereo) are copied exactly
// (x / 32768), so a chain at the device's own format stays bit-exact; any
// other rate or layout goes through libswresample.
//
// One user (a sink's pulling thread).

#include "audio_out/audio_output.h"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

struct SwrContext;

namespace lumisong::platform::detail {

class SampleConverter {
public:
    explicit SampleConverter(AudioFormat out);
    ~SampleConverter();
    SampleConverter(const SampleConverter&) = delete;
    SampleConverter& operator=(const SampleConverter&) = delete;

    // Appends the converted frames of `in` (whole frames of `channels` at
    // `rate`) onto out. A change of format first drains what the conversion
    // of the old one still holds.
    void convert(std::span<const std::int16_t> in, std::uint32_t rate, std::uint16_t channels,
                 std::vector<float>& out);
    // Appends what the conversion still holds (at the end of a source).
    void drain(std::vector<float>& out);
    // Forgets the held samples and the format (a seek, another source).
    void reset();

private:
    struct SwrDeleter {
        void operator()(SwrContext* context) const;
    };

    bool configure(std::uint32_t rate, std::uint16_t channels);

    AudioFormat m_out;
    std::uint32_t m_rate = 0;
    std::uint16_t m_channels = 0;
    std::unique_ptr<SwrContext, SwrDeleter> m_swr; // null on the direct path
    bool m_failed = false; // libswresample refused the format: silence until the next one
};

} // namespace lumisong::platform::detail

#pragma once

// Every sample of a track as the decoder gives it from `buffer`, read while
// a download may still fill it; empty (and a test failure) when it does not
// open.

#include "decode/stream_buffer.h"
#include "decode/stream_reader.h"
#include "decode/track_decoder.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace lumisong::testing {

inline std::vector<std::int16_t> decoded_samples(std::shared_ptr<StreamBuffer> buffer) {
    auto decoder = TrackDecoder::open(std::make_unique<StreamReader>(std::move(buffer)));
    EXPECT_TRUE(decoder) << (decoder ? std::string() : decoder.error().text);
    std::vector<std::int16_t> samples;
    if (!decoder)
        return samples;
    do {
        auto packet = (*decoder)->samples();
        samples.insert(samples.end(), packet.begin(), packet.end());
    } while ((*decoder)->refill());
    return samples;
}

inline std::vector<std::int16_t> decoded_samples(const std::string& bytes) {
    return decoded_samples(StreamBuffer::from_bytes({bytes.begin(), bytes.end()}));
}

} // namespace lumisong::testing

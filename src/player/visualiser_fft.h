#pragma once

#include <cstddef>
#include <mutex>

extern "C" {
#include <libavutil/tx.h>
}

namespace lumisong {

// The process-wide forward transform of 2048 complex single-precision
// points (libavutil's av_tx, not normalised), planned on first use and kept
// until the process ends. Safe from any thread: calls take turns, since one
// plan must never run on two threads at once.
class SpectrumFft {
public:
    static constexpr std::size_t size = 2048;

    static SpectrumFft& instance();

    // out = DFT(in); both hold size points, 32-byte aligned. False only when
    // the plan could not be made.
    bool forward(const AVComplexFloat* in, AVComplexFloat* out);

    SpectrumFft(const SpectrumFft&) = delete;
    SpectrumFft& operator=(const SpectrumFft&) = delete;

private:
    SpectrumFft();
    ~SpectrumFft();

    std::mutex m_mutex; // one transform at a time
    AVTXContext* m_context = nullptr;
    av_tx_fn m_transform = nullptr;
};

} // namespace lumisong

#include "player/visualiser_fft.h"

namespace lumisong {

SpectrumFft& SpectrumFft::instance() {
    // Never destroyed: a command may still ask for a spectrum while static
    // destructors run at exit.
    static SpectrumFft* fft = new SpectrumFft();
    return *fft;
}

SpectrumFft::SpectrumFft() {
    float scale = 1.0f;
    if (av_tx_init(&m_context, &m_transform, AV_TX_FLOAT_FFT, 0, static_cast<int>(size), &scale,
                   0) < 0) {
        m_context = nullptr;
        m_transform = nullptr;
    }
}

SpectrumFft::~SpectrumFft() {
    av_tx_uninit(&m_context);
}

bool SpectrumFft::forward(const AVComplexFloat* in, AVComplexFloat* out) {
    std::lock_guard lock(m_mutex);
    if (!m_transform)
        return false;
    // av_tx takes a non-const input; an out-of-place transform leaves it as it was.
    m_transform(m_context, out, const_cast<AVComplexFloat*>(in), sizeof(AVComplexFloat));
    return true;
}

} // namespace lumisong

#pragma once

#include "../dsp/Biquad.h"
#include "../dsp/Vectors.h"
#include "Layout.h"
#include "LinearRamp.h"

#include <array>

namespace orvane
{

/** The correction chain of both channels: the sections of `chainOrder`, per channel. Both channels
    carry identical coefficients, so they run side by side as the two lanes of one vector; each lane's
    arithmetic is exactly that of a BiquadSection. */
struct CorrectionChain
{
    using Pair = simd::Pair;

    static constexpr int numSections = chain::numSections;
    static constexpr int maxSegment = 256;
    static constexpr int maxGroup = 8;      // sections that run side by side in one wavefront
    static constexpr int maxWideGroup = 16; // the same with 512-bit vectors
    static constexpr int maxNarrowGroup = 4; // the same with 128-bit vectors, one section to each

    std::array<BiquadCoeffs, numSections> coeffs {};
    std::array<Pair, numSections> b0, b1, b2, a1, a2, s1, s2;
    std::array<bool, numSections> transparent {}; // H(z) = 1: skipped while its state is zero

    CorrectionChain() noexcept;

    /** New coefficients for a slot; the states are kept, so a redesign never clicks. */
    void set (int slot, const BiquadCoeffs& c) noexcept;
    void reset() noexcept;

    /** Runs up to maxSegment samples (both lanes) through the sections in chain order, in place, with
        the layout of the path's vectors: four sections to one on AVX-512, two on AVX2, one on SSE2 and
        elsewhere. Every layout gives the same bits. */
    template <simd::Isa Path>
    void run (Pair* io, int numSamples) noexcept;
};

/** The samples of the current block that have been analysed but not yet corrected: the chain runs
    only when its coefficients are about to change, and at the end of the block. */
struct PendingSamples
{
    float* first = nullptr;
    float* second = nullptr;
    bool stereo = false;
    int from = 0, to = 0;
    std::array<CorrectionChain::Pair, CorrectionChain::maxSegment> buffer;
    simd::Isa path = simd::isa();

    /** Corrects samples from..to through the chain and the output gain, in place. */
    void run (CorrectionChain& chain, LinearRamp& outputGain) noexcept;

private:
#if ORVANE_X86_VARIANTS
    ORVANE_TARGET_AVX512 void runAvx512 (CorrectionChain& chain, LinearRamp& outputGain) noexcept;
    ORVANE_TARGET_AVX2 void runAvx2 (CorrectionChain& chain, LinearRamp& outputGain) noexcept;
#endif
};

} // namespace orvane

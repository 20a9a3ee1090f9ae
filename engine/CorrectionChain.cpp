#include "CorrectionChain.h"

#include <algorithm>

// The correction chain's sections run as a wavefront, two sections to a vector, or four where the
// processor has 512-bit vectors.

namespace orvane
{

namespace
{
using simd::Pair;
using simd::Quad;
using simd::Oct;

#define ORVANE_JOIN_HALVES(a, b) ORVANE_SHUFFLE4 (a, b, 2, 3, 4, 5) // [a's upper pair, b's lower pair]

// One section at one sample, both lanes.
ORVANE_ALWAYS_INLINE Pair runSection (const Pair* k, Pair& s1, Pair& s2, Pair x) noexcept
{
    const Pair y = k[0] * x + s1;
    s1 = k[1] * x - k[3] * y + s2;
    s2 = k[2] * x - k[4] * y;
    return y;
}

// The steps of a wavefront where not every section has a sample: filling it, draining it, or all of
// a segment too short for it. They run section by section; `carry` holds each section's last output.
struct PartialSteps
{
    const Pair (*k)[5];
    Pair* s1;
    Pair* s2;
    Pair* carry;
    int sections;
    Pair* io;
    int n;

    ORVANE_ALWAYS_INLINE void run (int step) const noexcept
    {
        if (step < n)
            carry[0] = io[step];
        const int hi = std::min (sections - 1, step), lo = std::max (0, step - n + 1);
        for (int j = hi; j >= lo; --j)
            carry[j + 1] = runSection (k[j], s1[j], s2[j], carry[j]);
        if (step >= sections - 1)
            io[step - sections + 1] = carry[sections];
    }

    /** Runs the filling steps; returns the first step every section has a sample for. */
    ORVANE_ALWAYS_INLINE int fill() const noexcept
    {
        const int last = std::min (sections - 1, n + sections - 1);
        int step = 0;
        for (; step < last; ++step)
            run (step);
        return step;
    }
};

// A group of sections as a wavefront: at step t, section j takes sample t - j, which section j - 1
// gave out on the step before. The sections of one step are independent of each other, so they run
// side by side instead of waiting on one another for every sample; each section still sees its samples
// in order with exactly the arithmetic of a single section. The steps where every section has a
// sample run with the group's states held in registers, two sections to a vector.
//
// GCC cannot see that `sections` covers every entry read below and warns about the rest.
#if defined(__GNUC__) && ! defined(__clang__)
 #pragma GCC diagnostic push
 #pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
template <int quads>
ORVANE_ALWAYS_INLINE void runGroup (const Pair (*k)[5], Pair* s1, Pair* s2, int sections, Pair* io, int n) noexcept
{
    constexpr int width = 2 * quads;
    Pair carry[width + 1] {};
    const PartialSteps partial { k, s1, s2, carry, sections, io, n };
    const int steps = n + sections - 1;
    int step = partial.fill();

    if (step < n)
    {
        // An odd group carries a spare identity section with zero state in its last lane pair; it is
        // never read back and never written out.
        Quad b0[quads], b1[quads], b2[quads], a1[quads], a2[quads], z1[quads], z2[quads], y[quads];
        const Pair one { 1.0, 1.0 }, zero { 0.0, 0.0 };
#define ORVANE_PACK(lo, hi) Quad { (lo)[0], (lo)[1], (hi)[0], (hi)[1] }
#pragma GCC unroll 4
        for (int q = 0; q < quads; ++q)
        {
            const int u = 2 * q, v = 2 * q + 1;
            const bool real = v < sections;
            b0[q] = ORVANE_PACK (k[u][0], real ? k[v][0] : one);
            b1[q] = ORVANE_PACK (k[u][1], real ? k[v][1] : zero);
            b2[q] = ORVANE_PACK (k[u][2], real ? k[v][2] : zero);
            a1[q] = ORVANE_PACK (k[u][3], real ? k[v][3] : zero);
            a2[q] = ORVANE_PACK (k[u][4], real ? k[v][4] : zero);
            z1[q] = ORVANE_PACK (s1[u], real ? s1[v] : zero);
            z2[q] = ORVANE_PACK (s2[u], real ? s2[v] : zero);
            // Outputs of the last step: section u's is carry[u + 1], section v's carry[v + 1].
            y[q] = ORVANE_PACK (carry[u + 1], real ? carry[v + 1] : zero);
        }
#undef ORVANE_PACK

        const int outHalf = (sections - 1) & 1; // which half of the last quad holds the last section
        for (; step < n; ++step)
        {
            const Pair in = io[step];
            // Each pair of sections takes the outputs of the step before: [y(2q - 1), y(2q)].
            // Downwards, so every quad reads its neighbour's output before it is replaced.
#pragma GCC unroll 4
            for (int q = quads - 1; q >= 0; --q)
            {
                const Quad x = q == 0 ? Quad { in[0], in[1], y[0][0], y[0][1] }
                                      : ORVANE_JOIN_HALVES (y[q > 0 ? q - 1 : 0], y[q]);
                const Quad out = b0[q] * x + z1[q];
                z1[q] = b1[q] * x - a1[q] * out + z2[q];
                z2[q] = b2[q] * x - a2[q] * out;
                y[q] = out;
            }
            const Quad& last = y[quads - 1];
            io[step - sections + 1] = outHalf != 0 ? Pair { last[2], last[3] } : Pair { last[0], last[1] };
        }

#pragma GCC unroll 4
        for (int q = 0; q < quads; ++q)
        {
            const int u = 2 * q, v = 2 * q + 1;
            s1[u] = Pair { z1[q][0], z1[q][1] };
            s2[u] = Pair { z2[q][0], z2[q][1] };
            carry[u + 1] = Pair { y[q][0], y[q][1] };
            if (v < sections)
            {
                s1[v] = Pair { z1[q][2], z1[q][3] };
                s2[v] = Pair { z2[q][2], z2[q][3] };
                carry[v + 1] = Pair { y[q][2], y[q][3] };
            }
        }
    }

    for (; step < steps; ++step)
        partial.run (step);
}
#if defined(__GNUC__) && ! defined(__clang__)
 #pragma GCC diagnostic pop
#endif

// The same wavefront with one section (both lanes) to a vector, for processors whose vectors hold only
// two doubles (SSE2, NEON): there a vector of four would live in memory, not in registers.
template <int sections>
ORVANE_ALWAYS_INLINE void runNarrowGroup (const Pair (*k)[5], Pair* s1, Pair* s2, Pair* io, int n) noexcept
{
    Pair carry[sections + 1] {};
    const PartialSteps partial { k, s1, s2, carry, sections, io, n };
    const int steps = n + sections - 1;
    int step = partial.fill();

    if (step < n)
    {
        Pair z1[sections], z2[sections], y[sections];
#pragma GCC unroll 8
        for (int j = 0; j < sections; ++j)
        {
            z1[j] = s1[j];
            z2[j] = s2[j];
            y[j] = carry[j + 1];
        }

        for (; step < n; ++step)
        {
            // Downwards, so every section reads its neighbour's output of the step before.
#pragma GCC unroll 8
            for (int j = sections - 1; j >= 0; --j)
            {
                const Pair x = j == 0 ? io[step] : y[j > 0 ? j - 1 : 0];
                const Pair out = k[j][0] * x + z1[j];
                z1[j] = k[j][1] * x - k[j][3] * out + z2[j];
                z2[j] = k[j][2] * x - k[j][4] * out;
                y[j] = out;
            }
            io[step - sections + 1] = y[sections - 1];
        }

#pragma GCC unroll 8
        for (int j = 0; j < sections; ++j)
        {
            s1[j] = z1[j];
            s2[j] = z2[j];
            carry[j + 1] = y[j];
        }
    }

    for (; step < steps; ++step)
        partial.run (step);
}

// The same wavefront with four sections (both lanes) to a vector, for processors with 512-bit vectors.
// The group is always full: the caller pads it with identity sections of zero state, which pass their
// input on exactly, so the chain's output is the last lane pair's.
#define ORVANE_SHIFT_IN(a, b) ORVANE_SHUFFLE8 (a, b, 6, 7, 8, 9, 10, 11, 12, 13)
#define ORVANE_TAKE_IN(a, b) ORVANE_SHUFFLE8 (a, b, 0, 1, 8, 9, 10, 11, 12, 13)

template <int vectors>
ORVANE_ALWAYS_INLINE void runWideGroup (const Pair (*k)[5], Pair* s1, Pair* s2, Pair* io, int n) noexcept
{
    constexpr int sections = 4 * vectors;
    Pair carry[sections + 1] {};
    const PartialSteps partial { k, s1, s2, carry, sections, io, n };
    const int steps = n + sections - 1;
    int step = partial.fill();

    if (step < n)
    {
        // Lane pairs in section order: the coefficients, the states and the outputs of the last step.
        alignas (64) double lanes[8][2 * sections];
        for (int j = 0; j < sections; ++j)
        {
            const Pair values[8] = { k[j][0], k[j][1], k[j][2], k[j][3], k[j][4], s1[j], s2[j], carry[j + 1] };
            for (int r = 0; r < 8; ++r)
            {
                lanes[r][2 * j] = values[r][0];
                lanes[r][2 * j + 1] = values[r][1];
            }
        }
        Oct b0[vectors], b1[vectors], b2[vectors], a1[vectors], a2[vectors], z1[vectors], z2[vectors], y[vectors];
#pragma GCC unroll 4
        for (int q = 0; q < vectors; ++q)
        {
            b0[q] = ORVANE_OCT (lanes[0] + 8 * q); b1[q] = ORVANE_OCT (lanes[1] + 8 * q);
            b2[q] = ORVANE_OCT (lanes[2] + 8 * q); a1[q] = ORVANE_OCT (lanes[3] + 8 * q);
            a2[q] = ORVANE_OCT (lanes[4] + 8 * q); z1[q] = ORVANE_OCT (lanes[5] + 8 * q);
            z2[q] = ORVANE_OCT (lanes[6] + 8 * q); y[q] = ORVANE_OCT (lanes[7] + 8 * q);
        }

        for (; step < n; ++step)
        {
            const Oct in { io[step][0], io[step][1] };
            // Downwards, so every vector reads its neighbour's outputs before they are replaced.
#pragma GCC unroll 4
            for (int q = vectors - 1; q >= 0; --q)
            {
                const Oct x = q == 0 ? ORVANE_TAKE_IN (in, y[0]) : ORVANE_SHIFT_IN (y[q > 0 ? q - 1 : 0], y[q]);
                const Oct out = b0[q] * x + z1[q];
                z1[q] = b1[q] * x - a1[q] * out + z2[q];
                z2[q] = b2[q] * x - a2[q] * out;
                y[q] = out;
            }
            io[step - sections + 1] = Pair { y[vectors - 1][6], y[vectors - 1][7] };
        }

#pragma GCC unroll 4
        for (int q = 0; q < vectors; ++q)
        {
            ORVANE_OCT (lanes[5] + 8 * q) = z1[q];
            ORVANE_OCT (lanes[6] + 8 * q) = z2[q];
            ORVANE_OCT (lanes[7] + 8 * q) = y[q];
        }
        for (int j = 0; j < sections; ++j)
        {
            s1[j] = Pair { lanes[5][2 * j], lanes[5][2 * j + 1] };
            s2[j] = Pair { lanes[6][2 * j], lanes[6][2 * j + 1] };
            carry[j + 1] = Pair { lanes[7][2 * j], lanes[7][2 * j + 1] };
        }
    }

    for (; step < steps; ++step)
        partial.run (step);
}
} // namespace

CorrectionChain::CorrectionChain() noexcept
{
    for (int p = 0; p < numSections; ++p)
        set (p, BiquadCoeffs::identity());
    reset();
}

void CorrectionChain::set (int slot, const BiquadCoeffs& c) noexcept
{
    const auto p = (size_t) slot;
    coeffs[p] = c;
    b0[p] = Pair { c.b0, c.b0 };
    b1[p] = Pair { c.b1, c.b1 };
    b2[p] = Pair { c.b2, c.b2 };
    a1[p] = Pair { c.a1, c.a1 };
    a2[p] = Pair { c.a2, c.a2 };
    transparent[p] = c.b0 == 1.0 && c.b1 == c.a1 && c.b2 == c.a2;
}

void CorrectionChain::reset() noexcept
{
    for (int p = 0; p < numSections; ++p)
        s1[(size_t) p] = s2[(size_t) p] = Pair { 0.0, 0.0 };
}

// A transparent section whose state is zero in both lanes passes its input exactly and its state stays
// zero while its coefficients hold, so it is left out of the whole segment. The others run in groups (up
// to sixteen sections with 512-bit vectors, eight with 256-bit, four with 128-bit); each group takes the
// whole segment from the group before.
template <simd::Isa Path>
ORVANE_ALWAYS_INLINE void CorrectionChain::run (Pair* io, int numSamples) noexcept
{
    Pair k[numSections][5], z1[numSections], z2[numSections];
    int active[numSections];
    int count = 0;
    for (int i : chainOrder)
    {
        const auto p = (size_t) i;
        if (transparent[p] && s1[p][0] == 0.0 && s1[p][1] == 0.0 && s2[p][0] == 0.0 && s2[p][1] == 0.0)
            continue;
        k[count][0] = b0[p]; k[count][1] = b1[p]; k[count][2] = b2[p];
        k[count][3] = a1[p]; k[count][4] = a2[p];
        z1[count] = s1[p]; z2[count] = s2[p];
        active[count++] = i;
    }
    if (numSamples <= 0)
        return;

    if constexpr (Path == simd::Isa::avx512)
    {
        // Groups of up to sixteen, each filled up to whole vectors with identity sections.
        for (int first = 0; first < count; first += maxWideGroup)
        {
            const int sections = std::min (maxWideGroup, count - first), vectors = (sections + 3) / 4;
            Pair wk[maxWideGroup][5], w1[maxWideGroup], w2[maxWideGroup];
            for (int j = 0; j < 4 * vectors; ++j)
            {
                const bool real = j < sections;
                for (int r = 0; r < 5; ++r)
                    wk[j][r] = real ? k[first + j][r] : Pair { r == 0 ? 1.0 : 0.0, r == 0 ? 1.0 : 0.0 };
                w1[j] = real ? z1[first + j] : Pair {};
                w2[j] = real ? z2[first + j] : Pair {};
            }
            switch (vectors)
            {
                case 1: runWideGroup<1> (wk, w1, w2, io, numSamples); break;
                case 2: runWideGroup<2> (wk, w1, w2, io, numSamples); break;
                case 3: runWideGroup<3> (wk, w1, w2, io, numSamples); break;
                default: runWideGroup<4> (wk, w1, w2, io, numSamples); break;
            }
            for (int j = 0; j < sections; ++j)
            {
                z1[first + j] = w1[j];
                z2[first + j] = w2[j];
            }
        }
    }
    else if constexpr (Path == simd::Isa::sse2 || Path == simd::Isa::portable)
    {
        for (int first = 0; first < count; first += maxNarrowGroup)
        {
            const int sections = std::min (maxNarrowGroup, count - first);
            auto* kk = k + first;
            auto* zz1 = z1 + first;
            auto* zz2 = z2 + first;
            switch (sections)
            {
                case 1: runNarrowGroup<1> (kk, zz1, zz2, io, numSamples); break;
                case 2: runNarrowGroup<2> (kk, zz1, zz2, io, numSamples); break;
                case 3: runNarrowGroup<3> (kk, zz1, zz2, io, numSamples); break;
                default: runNarrowGroup<maxNarrowGroup> (kk, zz1, zz2, io, numSamples); break;
            }
        }
    }
    else
    {
        for (int first = 0; first < count; first += maxGroup)
        {
            const int sections = std::min (maxGroup, count - first);
            switch ((sections + 1) / 2)
            {
                case 1: runGroup<1> (k + first, z1 + first, z2 + first, sections, io, numSamples); break;
                case 2: runGroup<2> (k + first, z1 + first, z2 + first, sections, io, numSamples); break;
                case 3: runGroup<3> (k + first, z1 + first, z2 + first, sections, io, numSamples); break;
                default: runGroup<4> (k + first, z1 + first, z2 + first, sections, io, numSamples); break;
            }
        }
    }

    for (int j = 0; j < count; ++j)
    {
        s1[(size_t) active[j]] = z1[j];
        s2[(size_t) active[j]] = z2[j];
    }
}

namespace
{
template <simd::Isa Path>
ORVANE_ALWAYS_INLINE void runPending (PendingSamples& c, CorrectionChain& chain, LinearRamp& outputGain) noexcept
{
    while (c.to > c.from)
    {
        const int m = std::min (c.to - c.from, CorrectionChain::maxSegment);
        for (int i = 0; i < m; ++i)
            c.buffer[(size_t) i] = CorrectionChain::Pair { (double) c.first[c.from + i], c.stereo ? (double) c.second[c.from + i] : 0.0 };
        chain.run<Path> (c.buffer.data(), m);
        for (int i = 0; i < m; ++i)
        {
            const double g = outputGain.next();
            c.first[c.from + i] = (float) (c.buffer[(size_t) i][0] * g);
            if (c.stereo)
                c.second[c.from + i] = (float) (c.buffer[(size_t) i][1] * g);
        }
        c.from += m;
    }
}
} // namespace

void PendingSamples::run (CorrectionChain& chain, LinearRamp& outputGain) noexcept
{
#if ORVANE_X86_VARIANTS
    if (path == simd::Isa::avx512)
        return runAvx512 (chain, outputGain);
    if (path == simd::Isa::avx2)
        return runAvx2 (chain, outputGain);
#endif
    runPending<simd::Isa::sse2> (*this, chain, outputGain);
}

#if ORVANE_X86_VARIANTS
ORVANE_TARGET_AVX512 void PendingSamples::runAvx512 (CorrectionChain& chain, LinearRamp& outputGain) noexcept
{
    runPending<simd::Isa::avx512> (*this, chain, outputGain);
}

ORVANE_TARGET_AVX2 void PendingSamples::runAvx2 (CorrectionChain& chain, LinearRamp& outputGain) noexcept
{
    runPending<simd::Isa::avx2> (*this, chain, outputGain);
}
#endif

} // namespace orvane

#include "OrvaneProcessor.h"
#include "StageSmoothing.h"

#include <cmath>

// The frame of the signal path: preparation, playback reset, and one block of `process`, reading top
// to bottom like the signal flow. The analysis front end listens to a mono mix through 21
// third-octave band-passes and 8 sixth-octave honk band-passes, keeps five fast envelopes, and
// completes a 10 ms analysis frame that the singing test and the learning read.

namespace
{
constexpr double bandQ = 8.636;  // alpha = sin(w0) / 8.636: a third of an octave
constexpr double honkQ = 17.3;   // a sixth of an octave

inline float readParameter (const std::atomic<float>* p, float lo, float hi, float fallback) noexcept
{
    const float v = p->load (std::memory_order_relaxed);
    return std::isfinite (v) ? juce::jlimit (lo, hi, v) : fallback;
}

// The per-sample work is built twice, for AVX2 and for any x86-64, and the loader picks one. The wider
// vectors change nothing in the arithmetic (no fused multiply-adds), only how many lanes run at once.
#if defined(__x86_64__) && defined(__GNUC__) && ! defined(__clang__) && ! defined(__SANITIZE_ADDRESS__)
 #define ORVANE_HOT_LOOP __attribute__ ((target_clones ("avx512f", "avx2", "default")))
#else
 #define ORVANE_HOT_LOOP
#endif
#if defined(__GNUC__)
 #define ORVANE_ALWAYS_INLINE inline __attribute__ ((always_inline))
#else
 #define ORVANE_ALWAYS_INLINE inline
#endif

// Chain order: learned 0..10, the dips, the ring notches, then the presence lift and the air shelf.
constexpr int chainOrder[OrvaneProcessor::numChainSections] = { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 15, 16, 17, 18, 13, 14 };

using Pair = OrvaneProcessor::CorrectionChain::Pair;
using Quad = OrvaneProcessor::CorrectionChain::Quad;
using Lanes = long long __attribute__ ((vector_size (32)));
using Oct = double __attribute__ ((vector_size (64)));
using OctLanes = long long __attribute__ ((vector_size (64)));

// Four or eight doubles of an array, read or written as one vector. These and the shuffles below are
// macros: a function taking or returning a vector would change the ABI between the builds of its callers.
using QuadSlot = double __attribute__ ((vector_size (32), may_alias));
using OctSlot = double __attribute__ ((vector_size (64), may_alias));
#define ORVANE_QUAD(p) (*reinterpret_cast<QuadSlot*> (p))
#define ORVANE_OCT(p) (*reinterpret_cast<OctSlot*> (p))

#if defined(__clang__)
 #define ORVANE_SHUFFLE(a, b, i, j, k, l) __builtin_shufflevector (a, b, i, j, k, l)
#else
 #define ORVANE_SHUFFLE(a, b, i, j, k, l) __builtin_shuffle (a, b, Lanes { i, j, k, l })
#endif
#define ORVANE_JOIN_HALVES(a, b) ORVANE_SHUFFLE (a, b, 2, 3, 4, 5) // [a's upper pair, b's lower pair]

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

// The same wavefront with four sections (both lanes) to a vector, for processors with 512-bit vectors.
// The group is always full: the caller pads it with identity sections of zero state, which pass their
// input on exactly, so the chain's output is the last lane pair's.
#if defined(__clang__)
 #define ORVANE_SHIFT_IN(a, b) __builtin_shufflevector (a, b, 6, 7, 8, 9, 10, 11, 12, 13)
 #define ORVANE_TAKE_IN(a, b) __builtin_shufflevector (a, b, 0, 1, 8, 9, 10, 11, 12, 13)
#else
 #define ORVANE_SHIFT_IN(a, b) __builtin_shuffle (a, b, OctLanes { 6, 7, 8, 9, 10, 11, 12, 13 })
 #define ORVANE_TAKE_IN(a, b) __builtin_shuffle (a, b, OctLanes { 0, 1, 8, 9, 10, 11, 12, 13 })
#endif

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

// A transparent section whose state is zero in both lanes passes its input exactly and its state stays
// zero while its coefficients hold, so it is left out of the whole segment. The others run in groups of
// up to eight; each group takes the whole segment from the group before.
ORVANE_ALWAYS_INLINE void OrvaneProcessor::CorrectionChain::run (Pair* io, int numSamples) noexcept
{
    Pair k[numChainSections][5], z1[numChainSections], z2[numChainSections];
    int active[numChainSections];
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

    if (wide)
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

ORVANE_HOT_LOOP void OrvaneProcessor::runPendingChain() noexcept
{
    auto& c = pendingChain;
    while (c.to > c.from)
    {
        const int m = std::min (c.to - c.from, CorrectionChain::maxSegment);
        for (int i = 0; i < m; ++i)
            c.buffer[(size_t) i] = CorrectionChain::Pair { (double) c.first[c.from + i], c.stereo ? (double) c.second[c.from + i] : 0.0 };
        correctionChain.run (c.buffer.data(), m);
        for (int i = 0; i < m; ++i)
        {
            const double g = outputGain.getNextValue();
            c.first[c.from + i] = (float) (c.buffer[(size_t) i][0] * g);
            if (c.stereo)
                c.second[c.from + i] = (float) (c.buffer[(size_t) i][1] * g);
        }
        c.from += m;
    }
}

void OrvaneProcessor::designAnalysisBanks() noexcept
{
    for (int i = 0; i < orvane::numBands; ++i)
        analysisBank.set (i, orvane::BiquadCoeffs::bandPass (orvane::bandCentreHz (i), bandQ, sampleRate));

    for (int k = 0; k < 8; ++k)
        analysisBank.set (honkLane + k, orvane::BiquadCoeffs::bandPass (250.0 * std::pow (2.0, (k + 10) / 6.0), honkQ, sampleRate));
}

void OrvaneProcessor::prepareToPlay (double newSampleRate, int maximumExpectedSamplesPerBlock)
{
    // Block entry
    maxBlockSize = std::max (1, maximumExpectedSamplesPerBlock);
    prepared = true;
    dryBuffer.setSize (2, maxBlockSize, false, false, true);
    wetMixStep = 1.0f / (float) std::max (1, juce::roundToInt (0.02 * newSampleRate));
    wetMix = wetMixTarget;

    // Signal path
    sampleRate = newSampleRate > 0.0 && std::isfinite (newSampleRate) ? newSampleRate : 48000.0;
    publishedSampleRate.store (sampleRate);

    frameLength = std::max (16, (int) std::lround (0.01 * sampleRate));
    c15 = 1.0 - std::exp (-1.0 / (0.015 * sampleRate));
    c2 = 1.0 - std::exp (-1.0 / (0.002 * sampleRate));
    c5 = 1.0 - std::exp (-1.0 / (0.005 * sampleRate));
    designAnalysisBanks();
    resetPlayback();

    ringFinder.prepare (sampleRate);
    ringFinder.reset();
    notchResonance = -1.0f;

    outputGain.reset (sampleRate, 0.05);
    outputGain.setCurrentAndTargetValue (juce::Decibels::decibelsToGain (readParameter (outputParam, -12.0f, 12.0f, 0.0f)));

    glideCoeff = (float) (1.0 - std::exp (-16.0 / (0.3 * sampleRate)));

    // Stage time constants: dips 15 ms / 20 ms attack and 150 ms release, presence lift 60 ms / 300 ms,
    // air shelf 40 ms / 1 ms; darkness tracking 80 ms at a phrase start, then 250 ms, decay 300 ms.
    const float fs = (float) sampleRate, dt = 16.0f / fs;
    auto& k = stageCoefficients;
    k.mudAttack = orvane::tickCoefficient (0.015f, fs);
    k.honkAttack = orvane::tickCoefficient (0.02f, fs);
    k.dipRelease = orvane::tickCoefficient (0.15f, fs);
    k.presenceAttack = orvane::tickCoefficient (0.06f, fs);
    k.presenceRelease = orvane::tickCoefficient (0.3f, fs);
    k.airAttack = orvane::tickCoefficient (0.04f, fs);
    k.airRelease = orvane::tickCoefficient (0.001f, fs);
    k.darknessFast = 1.0f - std::exp (-dt / 0.08f);
    k.darknessSlow = 1.0f - std::exp (-dt / 0.25f);
    k.darknessDecay = 1.0f - std::exp (-dt / 0.3f);

    setTargets (true);
    resetPlayback();
    updateEq (true);
}

void OrvaneProcessor::resetPlayback() noexcept
{
    analysisBank.reset();
    laneEnergy.fill (0.0);
    frameEnergy = 0.0;
    frameFill = 0;
    honkBandPower.fill (0.0);
    levelHoldDb = -100.0;
    lowMidEnv = presenceEnv = totalEnv = airEnv = bodyEnv = 0.0;
    frameReady = false;
    singingDetected = false;

    correctionChain.reset();

    mudDipGain = honkDipGain = 0.0f;
    mudDipDesigned = honkDipDesigned = 1000.0f;
    presenceLiftGain = airLiftGain = 0.0f;
    presenceLiftDesigned = airLiftDesigned = 1000.0f;
    holdDb.fill (0.0f);
    darknessDb = 0.0f;
    unvoicedSec = 1.0f;
    voicedSec = 0.0f;

    controlCounter = 0;
    eqDirty = true;
}

namespace
{
constexpr int maxAnalysisRun = 16; // a control tick ends every run, so none is longer

using Bank = orvane::BandPassBank<OrvaneProcessor::numLanes>;

// The bank over m samples, its states held in registers, writing each sample's squared outputs to e
// and adding them to energy. Each lane does a BiquadSection's arithmetic: with b1 = 0 the term b1 x
// vanishes, b2 x is exactly -(b0 x), and b0 x + s1 is exactly s1 - (-(b0 x)). The last eight lanes (the
// honk bands) also follow their 5 ms power.
ORVANE_ALWAYS_INLINE void runBandPasses (Bank& bank, const double* x, int m, double (*e)[OrvaneProcessor::numLanes],
                                         double* energy, double* power, double c5) noexcept
{
    constexpr int octs = OrvaneProcessor::numLanes / 8;
    Oct s1[octs], s2[octs], sum[octs], nb0[octs];
#pragma GCC unroll 8
    for (int v = 0; v < octs; ++v)
    {
        s1[v] = ORVANE_OCT (bank.s1 + 8 * v);
        s2[v] = ORVANE_OCT (bank.s2 + 8 * v);
        sum[v] = ORVANE_OCT (energy + 8 * v);
        nb0[v] = -ORVANE_OCT (bank.b0 + 8 * v);
    }
    Oct pw = ORVANE_OCT (power);
    const Oct c = Oct {} + c5;

    for (int t = 0; t < m; ++t)
    {
        const Oct xt = Oct {} + x[t];
#pragma GCC unroll 8
        for (int v = 0; v < octs; ++v)
        {
            const Oct nbx = nb0[v] * xt;
            const Oct y = s1[v] - nbx;
            s1[v] = s2[v] - ORVANE_OCT (bank.a1 + 8 * v) * y;
            s2[v] = nbx - ORVANE_OCT (bank.a2 + 8 * v) * y;
            const Oct yy = y * y;
            sum[v] += yy;
            if (v == octs - 1)
                pw += c * (yy - pw);
            ORVANE_OCT (e[t] + 8 * v) = yy;
        }
    }

#pragma GCC unroll 8
    for (int v = 0; v < octs; ++v)
    {
        ORVANE_OCT (bank.s1 + 8 * v) = s1[v];
        ORVANE_OCT (bank.s2 + 8 * v) = s2[v];
        ORVANE_OCT (energy + 8 * v) = sum[v];
    }
    ORVANE_OCT (power) = pw;
}
} // namespace

// m samples of the mono mix through the band-passes, the fast envelopes and the frame sums; the run
// ends at the latest where a frame completes.
ORVANE_ALWAYS_INLINE void OrvaneProcessor::analyseRun (const double* x, int m) noexcept
{
    alignas (64) double e[maxAnalysisRun][numLanes];
    static_assert (honkLane == numLanes - 8, "the honk bands fill the bank's last eight lanes");
    runBandPasses (analysisBank, x, m, e, laneEnergy.data(), honkBandPower.data(), c5);

    // The band sums of four samples side by side, each summed in band order as a plain loop would,
    // from the four samples' energies transposed so that one vector holds one band. The envelopes
    // then take the four samples in turn, while the next four's sums are already under way.
    double lowMid = lowMidEnv, presence = presenceEnv, airBand = airEnv, body = bodyEnv, total = totalEnv, energy = frameEnergy;
    for (int t = 0; t < m; t += 4)
    {
        Quad c[24];
#pragma GCC unroll 6
        for (int q = 0; q < 6; ++q)
        {
            const auto row = [&] (int k) -> const QuadSlot& { return ORVANE_QUAD (e[std::min (t + k, m - 1)] + 4 * q); };
            const Quad ab02 = ORVANE_SHUFFLE (row (0), row (1), 0, 4, 2, 6), ab13 = ORVANE_SHUFFLE (row (0), row (1), 1, 5, 3, 7);
            const Quad cd02 = ORVANE_SHUFFLE (row (2), row (3), 0, 4, 2, 6), cd13 = ORVANE_SHUFFLE (row (2), row (3), 1, 5, 3, 7);
            c[4 * q] = ORVANE_SHUFFLE (ab02, cd02, 0, 1, 4, 5);
            c[4 * q + 1] = ORVANE_SHUFFLE (ab13, cd13, 0, 1, 4, 5);
            c[4 * q + 2] = ORVANE_SHUFFLE (ab02, cd02, 2, 3, 6, 7);
            c[4 * q + 3] = ORVANE_SHUFFLE (ab13, cd13, 2, 3, 6, 7);
        }

        const Quad L = c[2] + c[3] + c[4] + c[5] + c[6] + c[7];
        const Quad B = L + c[8] + c[9] + c[10];
        const Quad P = c[13] + c[14] + c[15] + c[16] + c[17];
        const Quad A = c[17] + c[18] + c[19] + c[20];
        Quad T = c[0];
#pragma GCC unroll 24
        for (int i = 1; i < orvane::numBands; ++i)
            T += c[i];

#pragma GCC unroll 4
        for (int k = 0; k < 4; ++k)
        {
            if (t + k < m)
            {
                energy += x[t + k] * x[t + k];
                lowMid += c15 * (L[k] - lowMid);
                presence += c15 * (P[k] - presence);
                airBand += c2 * (A[k] - airBand);
                body += c2 * (B[k] - body);
                total += c15 * (T[k] - total);
            }
        }
    }
    lowMidEnv = lowMid;
    presenceEnv = presence;
    airEnv = airBand;
    bodyEnv = body;
    totalEnv = total;
    frameEnergy = energy;

    frameReady = false;
    frameFill += m;
    if (frameFill >= frameLength)
        completeFrame();
}

// Analysis, ring search, learning and control ticks in runs that end where a frame completes or a
// control tick falls. The correction chain catches up only when a tick is about to change its
// coefficients, and at the end of the block.
ORVANE_HOT_LOOP void OrvaneProcessor::processSamples (float* first, float* second, int n, bool stereo) noexcept
{
    auto& pending = pendingChain;
    pending.first = first;
    pending.second = second;
    pending.stereo = stereo;
    pending.from = pending.to = 0;

    double x[maxAnalysisRun];
    for (int start = 0; start < n;)
    {
        const int untilTick = std::max (1, 16 - controlCounter);
        const int untilFrame = std::max (1, frameLength - frameFill);
        const int m = std::min ({ n - start, untilTick, untilFrame });

        for (int t = 0; t < m; ++t)
            x[t] = stereo ? ((double) first[start + t] + (double) second[start + t]) / 2.0 : (double) first[start + t];

        analyseRun (x, m);

        if (! liveProfile.ringsSet)
            ringFinder.feed (x, m);

        if (frameReady)
        {
            learnFromFrame();
            std::fill (laneEnergy.begin() + honkLane, laneEnergy.end(), 0.0);
        }

        start += m;
        controlCounter += m;
        if (controlCounter >= 16)
        {
            controlCounter = 0;
            pending.to = start - 1; // a redesign in this tick first corrects the samples before it
            controlTick();
        }
    }

    pending.to = n;
    runPendingChain();
    pending.first = pending.second = nullptr;
    pending.from = pending.to = 0;
}

void OrvaneProcessor::process (juce::AudioBuffer<float>& buffer) noexcept
{
    const juce::ScopedNoDenormals noDenormals;

    const int n = buffer.getNumSamples();
    const int ins = getTotalNumInputChannels();
    const int outs = std::min (getTotalNumOutputChannels(), buffer.getNumChannels());

    // A mono track on a stereo output is analysed and corrected as two equal channels.
    if (ins == 1 && outs == 2 && n > 0 && ! buffer.hasBeenCleared())
        buffer.copyFrom (1, 0, buffer, 0, 0, n);

    if (n == 0 || outs <= 0)
        return;

    // Hand-offs from the message thread: a restored voice, then a Relearn request.
    if (restorePending.load())
    {
        const juce::SpinLock::ScopedTryLockType lock (pendingLock);
        if (lock.isLocked() && restorePending.exchange (false))
        {
            liveProfile = pendingProfile;
            ringFinder.reset();
            setTargets (true);
            eqDirty = true;
            notchResonance = -1.0f;
        }
    }

    if (relearnRequested.exchange (false))
    {
        liveProfile = orvane::VoiceProfile::zero();
        ringFinder.reset();
        setTargets (false);
        notchResonance = -1.0f;
    }

    // Transport start: a voice heard for 10 s counts as learned, an open ring search closes,
    // and a new pass through the song starts from neutral filters.
    if (auto* playHead = getPlayHead())
    {
        if (const auto position = playHead->getPosition())
        {
            const bool playing = position->getIsPlaying();
            if (playing && ! wasPlaying)
            {
                if (liveProfile.learnedSec >= 10.0f && liveProfile.learnedSec < 30.0f)
                {
                    liveProfile.learnedSec = 30.0f;
                    setTargets (true);
                }
                if (! liveProfile.ringsSet && liveProfile.learnedSec >= 30.0f)
                    finishRings (true);
                resetPlayback();
            }
            wasPlaying = playing;
        }
    }

    clarity = readParameter (clarityParam, 0.0f, 1.0f, 0.8f);
    if (eqDirty)
    {
        for (size_t j = 0; j < appliedGains.size(); ++j)
            appliedGains[j] = clarity * fittedGains[j];
        updateEq (true);
        eqDirty = false;
    }

    mud = readParameter (mudParam, 0.0f, 1.0f, 0.5f);
    resonance = readParameter (resonanceParam, 0.0f, 1.0f, 0.6f);
    air = readParameter (airParam, 0.0f, 1.0f, 0.4f);

    if (! liveProfile.ringsSet && ringFinder.pitchedSeconds >= 30.0)
        finishRings (false);

    updateRingNotches();

    outputGain.setTargetValue (juce::Decibels::decibelsToGain (readParameter (outputParam, -12.0f, 12.0f, 0.0f)));

    const float inputPeak = buffer.hasBeenCleared() ? 0.0f : buffer.getMagnitude (0, n) * 1.4f;

    float* first = buffer.getWritePointer (0);
    float* second = outs >= 2 ? buffer.getWritePointer (1) : first;
    stageExtremes.fill (0.0f);

    processSamples (first, second, n, outs >= 2);

    publishBlockEnd (buffer, n, inputPeak);
}

void OrvaneProcessor::completeFrame() noexcept
{
    double S = 0.0;
    for (int i = 0; i < orvane::numBands; ++i)
        S += laneEnergy[(size_t) i];

    frameLevelDb = (float) (10.0 * std::log10 (frameEnergy / frameFill + 1e-20));
    levelHoldDb = std::max (levelHoldDb - 0.06, (double) frameLevelDb);
    singingDetected = isSingingFrame();

    const auto* E = laneEnergy.data();
    if (S > 0.0)
        for (size_t i = 0; i < bandLevelDb.size(); ++i)
            bandLevelDb[i] = (float) (10.0 * std::log10 (E[i] / S + 1e-12));

    const double mudEnergy = E[2] + E[3] + E[4] + E[5] + E[6] + E[7];
    const double presenceEnergy = E[13] + E[14] + E[15] + E[16] + E[17];
    mudLevelDb = (float) (10.0 * std::log10 (mudEnergy / frameFill + 1e-20));
    presenceLevelDb = (float) (10.0 * std::log10 (presenceEnergy / frameFill + 1e-20));

    frameReady = true;
    frameFill = 0;
    std::fill (laneEnergy.begin(), laneEnergy.begin() + honkLane, 0.0);
    frameEnergy = 0.0;
}

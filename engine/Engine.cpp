#include "Engine.h"
#include "StageSmoothing.h"
#include "../dsp/Denormals.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

// The frame of the signal path: preparation, playback reset, and one run of `process`, reading top to
// bottom like the signal flow. The analysis front end listens to a mono mix through 21 third-octave
// band-passes and 8 sixth-octave honk band-passes, keeps five fast envelopes, and completes a 10 ms
// analysis frame that the singing test and the learning read.

namespace orvane
{

namespace
{
constexpr double bandQ = 8.636; // alpha = sin(w0) / 8.636: a third of an octave
constexpr double honkQ = 17.3;  // a sixth of an octave

using simd::Pair;
using simd::Quad;
using simd::Oct;
} // namespace

Engine::Engine()
{
    outputGain.setNow (1.0f);
}

void Engine::designAnalysisBanks() noexcept
{
    for (int i = 0; i < numBands; ++i)
        analysisBank.set (i, BiquadCoeffs::bandPass (bandCentreHz (i), bandQ, sampleRate));

    for (int k = 0; k < 8; ++k)
        analysisBank.set (honkLane + k, BiquadCoeffs::bandPass (250.0 * std::pow (2.0, (k + 10) / 6.0), honkQ, sampleRate));
}

void Engine::prepare (double newSampleRate, const Controls& controls)
{
    sampleRate = newSampleRate > 0.0 && std::isfinite (newSampleRate) ? newSampleRate : 48000.0;

    front.frameLength = std::max (16, (int) std::lround (0.01 * sampleRate));
    c15 = 1.0 - std::exp (-1.0 / (0.015 * sampleRate));
    c2 = 1.0 - std::exp (-1.0 / (0.002 * sampleRate));
    c5 = 1.0 - std::exp (-1.0 / (0.005 * sampleRate));
    designAnalysisBanks();
    resetPlayback();

    ringFinder.prepare (sampleRate);
    ringFinder.reset();
    notchResonance = -1.0f;

    outputGain.reset (sampleRate, 0.05);
    outputGain.setNow (LinearRamp::gainOf (controls.outputDb));

    glideCoeff = (float) (1.0 - std::exp (-16.0 / (0.3 * sampleRate)));

    // Stage time constants: dips 15 ms / 20 ms attack and 150 ms release, presence lift 60 ms / 300 ms,
    // air shelf 40 ms / 1 ms; darkness tracking 80 ms at a phrase start, then 250 ms, decay 300 ms.
    const float fs = (float) sampleRate, dt = 16.0f / fs;
    auto& k = stageCoefficients;
    k.mudAttack = tickCoefficient (0.015f, fs);
    k.honkAttack = tickCoefficient (0.02f, fs);
    k.dipRelease = tickCoefficient (0.15f, fs);
    k.presenceAttack = tickCoefficient (0.06f, fs);
    k.presenceRelease = tickCoefficient (0.3f, fs);
    k.airAttack = tickCoefficient (0.04f, fs);
    k.airRelease = tickCoefficient (0.001f, fs);
    k.darknessFast = 1.0f - std::exp (-dt / 0.08f);
    k.darknessSlow = 1.0f - std::exp (-dt / 0.25f);
    k.darknessDecay = 1.0f - std::exp (-dt / 0.3f);

    setTargets (true);
    resetPlayback();
    applyLearnedEq();
}

void Engine::resetPlayback() noexcept
{
    analysisBank.reset();
    laneEnergy.fill (0.0);
    frameEnergy = 0.0;
    frameFill = 0;
    honkBandPower.fill (0.0);
    levelHoldDb = -100.0;
    front.lowMidEnv = front.presenceEnv = front.totalEnv = front.airEnv = front.bodyEnv = 0.0;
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

void Engine::adoptVoice (const VoiceProfile& voice) noexcept
{
    const ScopedFlushDenormals noDenormals;
    liveProfile = voice;
    ringFinder.reset();
    setTargets (true);
    eqDirty = true;
    notchResonance = -1.0f;
}

void Engine::forgetVoice() noexcept
{
    const ScopedFlushDenormals noDenormals;
    liveProfile = VoiceProfile::zero();
    ringFinder.reset();
    setTargets (false);
    notchResonance = -1.0f;
}

void Engine::transportStarted() noexcept
{
    const ScopedFlushDenormals noDenormals;
    if (liveProfile.learnedSec >= 10.0f && liveProfile.learnedSec < 30.0f)
    {
        liveProfile.learnedSec = 30.0f;
        setTargets (true);
    }
    if (! liveProfile.ringsSet && liveProfile.learnedSec >= 30.0f)
        finishRings (true);
    resetPlayback();

    // The ring search's frames restart with the analysis frames, so nothing the host ran before the
    // start (how many stopped blocks, of what size) moves its hop grid or the block in which it
    // closes; the evidence gathered so far stays.
    ringFinder.restartFrames();
}

void Engine::process (float* first, float* second, int numSamples, const Controls& controls) noexcept
{
    const ScopedFlushDenormals noDenormals;

    if (numSamples <= 0 || first == nullptr)
        return;

    clarity = controls.clarity;
    if (eqDirty)
    {
        for (size_t j = 0; j < appliedGains.size(); ++j)
            appliedGains[j] = clarity * fittedGains[j];
        applyLearnedEq();
        eqDirty = false;
    }

    mud = controls.mud;
    resonance = controls.resonance;
    air = controls.air;

    if (! liveProfile.ringsSet && ringFinder.pitchedSeconds >= 30.0)
        finishRings (false);

    updateRingNotches();

    outputGain.setTarget (LinearRamp::gainOf (controls.outputDb));

    stageExtremes.fill (0.0f);
    const bool stereo = second != nullptr;
    processSamples (first, stereo ? second : first, numSamples, stereo);
    updateHolds (numSamples);
}

namespace
{
constexpr int maxAnalysisRun = 16; // a control tick ends every run, so none is longer

constexpr int numLanes = 32;
using Bank = BandPassBank<numLanes>;

// The bank over m samples, writing each sample's squared outputs to e and adding them to energy. Each
// lane does a BiquadSection's arithmetic: with b1 = 0 the term b1 x vanishes, b2 x is exactly -(b0 x),
// and b0 x + s1 is exactly s1 - (-(b0 x)). The last eight lanes (the honk bands) also follow their 5 ms
// power. The lanes run a group at a time across the whole run, `perGroup` vectors of type V to a
// group, so that a group's states stay in registers on each path: all 32 lanes with AVX-512's 32
// registers, fewer with AVX2's or SSE2's 16. Each lane's sums are the same whatever the grouping.
#define ORVANE_LOAD(v, p) std::memcpy (&(v), (p), sizeof (v))
#define ORVANE_STORE(p, v) std::memcpy ((p), &(v), sizeof (v))

template <typename V, int perGroup>
ORVANE_ALWAYS_INLINE void runBandPasses (Bank& bank, const double* x, int m, double (*e)[numLanes],
                                         double* energy, double* power, double c5) noexcept
{
    constexpr int width = (int) (sizeof (V) / sizeof (double)), groupLanes = width * perGroup;
    static_assert (numLanes % groupLanes == 0 && (numLanes - 8) % width == 0, "whole groups; the honk lanes start a vector");
    const V c = V {} + c5;

    for (int lane = 0; lane < numLanes; lane += groupLanes)
    {
        V s1[perGroup] {}, s2[perGroup] {}, sum[perGroup] {}, nb0[perGroup] {}, a1[perGroup] {}, a2[perGroup] {}, pw[perGroup] {};
#pragma GCC unroll 8
        for (int v = 0; v < perGroup; ++v)
        {
            const int l = lane + width * v;
            ORVANE_LOAD (s1[v], bank.s1 + l);
            ORVANE_LOAD (s2[v], bank.s2 + l);
            ORVANE_LOAD (sum[v], energy + l);
            ORVANE_LOAD (nb0[v], bank.b0 + l);
            nb0[v] = -nb0[v];
            ORVANE_LOAD (a1[v], bank.a1 + l);
            ORVANE_LOAD (a2[v], bank.a2 + l);
            pw[v] = V {};
            if (l >= numLanes - 8)
                ORVANE_LOAD (pw[v], power + l - (numLanes - 8));
        }

        for (int t = 0; t < m; ++t)
        {
            const V xt = V {} + x[t];
#pragma GCC unroll 8
            for (int v = 0; v < perGroup; ++v)
            {
                const V nbx = nb0[v] * xt;
                const V y = s1[v] - nbx;
                s1[v] = s2[v] - a1[v] * y;
                s2[v] = nbx - a2[v] * y;
                const V yy = y * y;
                sum[v] += yy;
                if (lane + width * v >= numLanes - 8)
                    pw[v] += c * (yy - pw[v]);
                ORVANE_STORE (e[t] + lane + width * v, yy);
            }
        }

#pragma GCC unroll 8
        for (int v = 0; v < perGroup; ++v)
        {
            const int l = lane + width * v;
            ORVANE_STORE (bank.s1 + l, s1[v]);
            ORVANE_STORE (bank.s2 + l, s2[v]);
            ORVANE_STORE (energy + l, sum[v]);
            if (l >= numLanes - 8)
                ORVANE_STORE (power + l - (numLanes - 8), pw[v]);
        }
    }
}

// Samples t..t+3 of the energies (the last one repeated past m), transposed: c[i] holds band i.
ORVANE_ALWAYS_INLINE void transposeBands (Quad (&c)[24], double (*e)[numLanes], int t, int m) noexcept
{
#pragma GCC unroll 6
    for (int q = 0; q < 6; ++q)
    {
        const auto row = [&] (int k) -> const simd::QuadSlot& { return ORVANE_QUAD (e[std::min (t + k, m - 1)] + 4 * q); };
        const Quad ab02 = ORVANE_SHUFFLE4 (row (0), row (1), 0, 4, 2, 6), ab13 = ORVANE_SHUFFLE4 (row (0), row (1), 1, 5, 3, 7);
        const Quad cd02 = ORVANE_SHUFFLE4 (row (2), row (3), 0, 4, 2, 6), cd13 = ORVANE_SHUFFLE4 (row (2), row (3), 1, 5, 3, 7);
        c[4 * q] = ORVANE_SHUFFLE4 (ab02, cd02, 0, 1, 4, 5);
        c[4 * q + 1] = ORVANE_SHUFFLE4 (ab13, cd13, 0, 1, 4, 5);
        c[4 * q + 2] = ORVANE_SHUFFLE4 (ab02, cd02, 2, 3, 6, 7);
        c[4 * q + 3] = ORVANE_SHUFFLE4 (ab13, cd13, 2, 3, 6, 7);
    }
}

// The same for two samples, where a vector holds two doubles.
ORVANE_ALWAYS_INLINE void transposeBands (Pair (&c)[24], double (*e)[numLanes], int t, int m) noexcept
{
    const double* r0 = e[t];
    const double* r1 = e[std::min (t + 1, m - 1)];
#pragma GCC unroll 24
    for (int i = 0; i < 24; ++i)
        c[i] = Pair { r0[i], r1[i] };
}

#undef ORVANE_LOAD
#undef ORVANE_STORE
} // namespace

// m samples of the mono mix through the band-passes, the fast envelopes and the frame sums; the run
// ends at the latest where a frame completes.
template <simd::Isa Path>
ORVANE_ALWAYS_INLINE void Engine::analyseRun (const double* x, int m) noexcept
{
    alignas (64) double e[maxAnalysisRun][numLanes];
    static_assert (honkLane == numLanes - 8, "the honk bands fill the bank's last eight lanes");
    if constexpr (Path == simd::Isa::avx512)
        runBandPasses<Oct, 4> (analysisBank, x, m, e, laneEnergy.data(), honkBandPower.data(), c5);
    else if constexpr (Path == simd::Isa::avx2)
        runBandPasses<Quad, 2> (analysisBank, x, m, e, laneEnergy.data(), honkBandPower.data(), c5);
    else
        runBandPasses<Pair, 4> (analysisBank, x, m, e, laneEnergy.data(), honkBandPower.data(), c5);

    // The band sums of a vector's width of samples side by side, each summed in band order as a plain
    // loop would, from the samples' energies transposed so that one vector holds one band. The
    // envelopes then take the samples in turn, while the next ones' sums are already under way.
    using V = std::conditional_t<Path == simd::Isa::avx512 || Path == simd::Isa::avx2, Quad, Pair>;
    constexpr int width = (int) (sizeof (V) / sizeof (double));
    auto& f = front;
    double lowMid = f.lowMidEnv, presence = f.presenceEnv, airBand = f.airEnv, body = f.bodyEnv, total = f.totalEnv, energy = frameEnergy;
    for (int t = 0; t < m; t += width)
    {
        V c[24];
        transposeBands (c, e, t, m);

        static_assert (bands::body.first == bands::lowMids.first, "the body sum carries on from the low mids");
        V L, P, A, T;
        sumOver (L, c, bands::lowMids);
        V B = L;
#pragma GCC unroll 8
        for (int i = bands::lowMids.last + 1; i <= bands::body.last; ++i)
            B += c[i];
        sumOver (P, c, bands::presence);
        sumOver (A, c, bands::air);
        sumOver (T, c, BandGroup { 0, numBands - 1 });

#pragma GCC unroll 4
        for (int k = 0; k < width; ++k)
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
    f.lowMidEnv = lowMid;
    f.presenceEnv = presence;
    f.airEnv = airBand;
    f.bodyEnv = body;
    f.totalEnv = total;
    frameEnergy = energy;

    frameReady = false;
    frameFill += m;
    if (frameFill >= f.frameLength)
        completeFrame();
}

// The block's samples in runs that end where a frame completes or a
// control tick falls. The correction chain catches up only when a tick is about to change its
// coefficients, and at the end of the block.
template <simd::Isa Path>
ORVANE_ALWAYS_INLINE void Engine::runSamples (float* first, float* second, int n, bool stereo) noexcept
{
    pending.first = first;
    pending.second = second;
    pending.stereo = stereo;
    pending.from = pending.to = 0;

    double x[maxAnalysisRun];
    for (int start = 0; start < n;)
    {
        const int untilTick = std::max (1, 16 - controlCounter);
        const int untilFrame = std::max (1, front.frameLength - frameFill);
        const int m = std::min ({ n - start, untilTick, untilFrame });

        for (int t = 0; t < m; ++t)
            x[t] = stereo ? ((double) first[start + t] + (double) second[start + t]) / 2.0 : (double) first[start + t];

        analyseRun<Path> (x, m);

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
    pending.run (correctionChain, outputGain);
    pending.first = pending.second = nullptr;
    pending.from = pending.to = 0;
}

void Engine::processSamples (float* first, float* second, int n, bool stereo) noexcept
{
#if ORVANE_X86_VARIANTS
    if (path == simd::Isa::avx512)
        return processSamplesAvx512 (first, second, n, stereo);
    if (path == simd::Isa::avx2)
        return processSamplesAvx2 (first, second, n, stereo);
#endif
    runSamples<simd::Isa::sse2> (first, second, n, stereo);
}

#if ORVANE_X86_VARIANTS
ORVANE_TARGET_AVX512 void Engine::processSamplesAvx512 (float* first, float* second, int n, bool stereo) noexcept
{
    runSamples<simd::Isa::avx512> (first, second, n, stereo);
}

ORVANE_TARGET_AVX2 void Engine::processSamplesAvx2 (float* first, float* second, int n, bool stereo) noexcept
{
    runSamples<simd::Isa::avx2> (first, second, n, stereo);
}
#endif

void Engine::completeFrame() noexcept
{
    double S = 0.0;
    for (int i = 0; i < numBands; ++i)
        S += laneEnergy[(size_t) i];

    front.frameLevelDb = (float) (10.0 * std::log10 (frameEnergy / frameFill + 1e-20));
    levelHoldDb = std::max (levelHoldDb - 0.06, (double) front.frameLevelDb);
    singingDetected = isSingingFrame();

    const auto* E = laneEnergy.data();
    if (S > 0.0)
        for (size_t i = 0; i < front.bandLevelDb.size(); ++i)
            front.bandLevelDb[i] = (float) (10.0 * std::log10 (E[i] / S + 1e-12));

    double mudEnergy, presenceEnergy;
    sumOver (mudEnergy, E, bands::lowMids);
    sumOver (presenceEnergy, E, bands::presence);
    front.mudLevelDb = (float) (10.0 * std::log10 (mudEnergy / frameFill + 1e-20));
    front.presenceLevelDb = (float) (10.0 * std::log10 (presenceEnergy / frameFill + 1e-20));

    frameReady = true;
    frameFill = 0;
    std::fill (laneEnergy.begin(), laneEnergy.begin() + honkLane, 0.0);
    frameEnergy = 0.0;
}

void Engine::updateHolds (int numSamples) noexcept
{
    // Holds take a deeper dip or a higher lift at once and relax toward 0 at 6 dB per second.
    const float relax = 6.0f * ((float) numSamples / (float) sampleRate);
    for (auto stage : allStages)
    {
        const auto i = (size_t) indexOf (stage);
        holdDb[i] = isDip (stage) ? std::min (holdDb[i] + relax, stageExtremes[i])
                                  : std::max (holdDb[i] - relax, stageExtremes[i]);
    }
}

EngineReport Engine::report() const noexcept
{
    EngineReport r;
    r.stageDb = { mudDipGain, honkDipGain, presenceLiftGain, airLiftGain };
    r.stageHoldDb = holdDb;
    r.secondsHeard = liveProfile.learnedSec;
    r.singing = singingDetected;
    r.phraseSec = unvoicedSec > 0.0f ? 0.0f : voicedSec;
    r.notchHz = notchHz;
    r.notchDb = notchDb;
    r.appliedGains = appliedGains;
    r.fittedGains = fittedGains;
    r.mudBand = mudBand;
    r.honkBand = honkBand;
    r.ringSearchPitchedSec = ringFinder.pitchedSeconds;
    r.ringSearchFrames = ringFinder.frameCount;
    return r;
}

} // namespace orvane

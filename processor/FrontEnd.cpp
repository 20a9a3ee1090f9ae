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
// Chain order: learned 0..10, the dips, the ring notches, then the presence lift and the air shelf.
constexpr int chainOrder[OrvaneProcessor::numChainSections] = { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 15, 16, 17, 18, 13, 14 };
} // namespace

// A transparent section whose state is zero in both lanes passes its input exactly and its state stays
// zero while its coefficients hold, so it is left out of the whole segment.
//
// The sections run as a wavefront: at each step, section j takes the sample that section j - 1 gave
// out on the step before. The sections of one step are independent of each other, so the processor
// overlaps them instead of waiting on nineteen filters in a row for every sample; each section still
// sees its samples in order with exactly the same arithmetic.
void OrvaneProcessor::CorrectionChain::run (Pair* io, int numSamples) noexcept
{
    Pair kb0[numChainSections], kb1[numChainSections], kb2[numChainSections], ka1[numChainSections],
        ka2[numChainSections], ks1[numChainSections], ks2[numChainSections];
    int active[numChainSections];
    int count = 0;
    for (int i : chainOrder)
    {
        const auto p = (size_t) i;
        if (transparent[p] && s1[p][0] == 0.0 && s1[p][1] == 0.0 && s2[p][0] == 0.0 && s2[p][1] == 0.0)
            continue;
        kb0[count] = b0[p]; kb1[count] = b1[p]; kb2[count] = b2[p];
        ka1[count] = a1[p]; ka2[count] = a2[p];
        ks1[count] = s1[p]; ks2[count] = s2[p];
        active[count++] = i;
    }
    if (count == 0 || numSamples <= 0)
        return;

    Pair carry[numChainSections + 1];
    const int steps = numSamples + count - 1;
    for (int step = 0; step < steps; ++step)
    {
        if (step < numSamples)
            carry[0] = io[step];

        // Downwards, so each section reads its input before the section below replaces it.
        const int hi = std::min (count - 1, step), lo = std::max (0, step - numSamples + 1);
        for (int j = hi; j >= lo; --j)
        {
            const Pair x = carry[j];
            const Pair y = kb0[j] * x + ks1[j];
            ks1[j] = kb1[j] * x - ka1[j] * y + ks2[j];
            ks2[j] = kb2[j] * x - ka2[j] * y;
            carry[j + 1] = y;
        }

        if (step >= count - 1)
            io[step - count + 1] = carry[count];
    }

    for (int j = 0; j < count; ++j)
    {
        s1[(size_t) active[j]] = ks1[j];
        s2[(size_t) active[j]] = ks2[j];
    }
}

void OrvaneProcessor::designAnalysisBanks() noexcept
{
    for (int i = 0; i < orvane::numBands; ++i)
        bandFilters.set (i, orvane::BiquadCoeffs::bandPass (orvane::bandCentreHz (i), bandQ, sampleRate));

    for (int k = 0; k < 8; ++k)
        honkFilters.set (k, orvane::BiquadCoeffs::bandPass (250.0 * std::pow (2.0, (k + 10) / 6.0), honkQ, sampleRate));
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
    bandFilters.reset();
    honkFilters.reset();
    bandEnergy.fill (0.0);
    frameEnergy = 0.0;
    frameFill = 0;
    honkBandPower.fill (0.0);
    honkBandEnergy.fill (0.0);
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
    const int numCh = std::min (outs, 2);
    stageExtremes.fill (0.0f);

    // The correction chain runs in segments between control ticks, as the coefficients change only there.
    CorrectionChain::Pair segment[CorrectionChain::maxSegment];
    int segmentStart = 0;
    const auto runChain = [&] (int end)
    {
        const int m = end - segmentStart;
        for (int i = 0; i < m; ++i)
            segment[i] = CorrectionChain::Pair { (double) first[segmentStart + i], numCh > 1 ? (double) second[segmentStart + i] : 0.0 };
        correctionChain.run (segment, m);
        for (int i = 0; i < m; ++i)
        {
            const double g = outputGain.getNextValue();
            first[segmentStart + i] = (float) (segment[i][0] * g);
            if (numCh > 1)
                second[segmentStart + i] = (float) (segment[i][1] * g);
        }
        segmentStart = end;
    };

    for (int t = 0; t < n; ++t)
    {
        const double x = outs >= 2 ? ((double) first[t] + (double) second[t]) / 2.0 : (double) first[t];

        analyseSample (x);

        if (! liveProfile.ringsSet)
            ringFinder.feed (x);

        if (frameReady)
        {
            learnFromFrame();
            honkBandEnergy.fill (0.0);
        }

        if (controlCounter++ >= 15)
        {
            controlCounter = 0;
            runChain (t); // the samples before this tick keep the coefficients they were heard with
            controlTick();
        }

        if (t + 1 - segmentStart >= CorrectionChain::maxSegment)
            runChain (t + 1);
    }
    runChain (n);

    publishBlockEnd (buffer, n, inputPeak);
}

void OrvaneProcessor::analyseSample (double x) noexcept
{
    double e[orvane::numBands];
    bandFilters.processSquared (x, e);

    for (int i = 0; i < orvane::numBands; ++i)
        bandEnergy[(size_t) i] += e[i];
    frameEnergy += x * x;

    const double L = e[2] + e[3] + e[4] + e[5] + e[6] + e[7];
    const double P = e[13] + e[14] + e[15] + e[16] + e[17];
    double T = 0.0;
    for (int i = 0; i < orvane::numBands; ++i)
        T += e[i];
    const double A = e[17] + e[18] + e[19] + e[20];
    const double B = e[2] + e[3] + e[4] + e[5] + e[6] + e[7] + e[8] + e[9] + e[10];

    lowMidEnv += c15 * (L - lowMidEnv);
    presenceEnv += c15 * (P - presenceEnv);
    airEnv += c2 * (A - airEnv);
    bodyEnv += c2 * (B - bodyEnv);
    totalEnv += c15 * (T - totalEnv);
    frameReady = false;

    if (++frameFill >= frameLength)
        completeFrame();

    double p[8];
    honkFilters.processSquared (x, p);
    for (int k = 0; k < 8; ++k)
    {
        honkBandPower[(size_t) k] += c5 * (p[k] - honkBandPower[(size_t) k]);
        honkBandEnergy[(size_t) k] += p[k];
    }
}

void OrvaneProcessor::completeFrame() noexcept
{
    double S = 0.0;
    for (double v : bandEnergy)
        S += v;

    frameLevelDb = (float) (10.0 * std::log10 (frameEnergy / frameFill + 1e-20));
    levelHoldDb = std::max (levelHoldDb - 0.06, (double) frameLevelDb);
    singingDetected = isSingingFrame();

    if (S > 0.0)
        for (size_t i = 0; i < bandEnergy.size(); ++i)
            bandLevelDb[i] = (float) (10.0 * std::log10 (bandEnergy[i] / S + 1e-12));

    const double mudEnergy = bandEnergy[2] + bandEnergy[3] + bandEnergy[4] + bandEnergy[5] + bandEnergy[6] + bandEnergy[7];
    const double presenceEnergy = bandEnergy[13] + bandEnergy[14] + bandEnergy[15] + bandEnergy[16] + bandEnergy[17];
    mudLevelDb = (float) (10.0 * std::log10 (mudEnergy / frameFill + 1e-20));
    presenceLevelDb = (float) (10.0 * std::log10 (presenceEnergy / frameFill + 1e-20));

    frameReady = true;
    frameFill = 0;
    bandEnergy.fill (0.0);
    frameEnergy = 0.0;
}

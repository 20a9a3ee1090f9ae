#include "OrvaneProcessor.h"

#include <algorithm>
#include <cmath>

// One piece of a host block through the engine: the hand-offs from the message thread, the transport
// rule, the controls, then the engine's run and what the block publishes.

namespace
{
inline float readParameter (const std::atomic<float>* p, float lo, float hi, float fallback) noexcept
{
    const float v = p->load (std::memory_order_relaxed);
    return std::isfinite (v) ? juce::jlimit (lo, hi, v) : fallback;
}
} // namespace

orvane::Controls OrvaneProcessor::getControls() const noexcept
{
    orvane::Controls c;
    c.clarity = readParameter (clarityParam, 0.0f, 1.0f, 0.8f);
    c.mud = readParameter (mudParam, 0.0f, 1.0f, 0.5f);
    c.resonance = readParameter (resonanceParam, 0.0f, 1.0f, 0.6f);
    c.air = readParameter (airParam, 0.0f, 1.0f, 0.4f);
    c.outputDb = readParameter (outputParam, -12.0f, 12.0f, 0.0f);
    return c;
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

    takeHandOffs();
    followTransport();

    const auto controls = getControls();
    const float inputPeak = buffer.hasBeenCleared() ? 0.0f : buffer.getMagnitude (0, n) * 1.4f;
    engine.process (buffer.getWritePointer (0), outs >= 2 ? buffer.getWritePointer (1) : nullptr, n, controls);

    publishBlockEnd (buffer, n, inputPeak);
}

// A restored voice and a Relearn request, in the order they were made: the later one wins.
void OrvaneProcessor::takeHandOffs() noexcept
{
    if (restorePending.load())
    {
        const juce::SpinLock::ScopedTryLockType lock (pendingLock);
        if (! lock.isLocked())
            return; // a restore is being handed over: it, and any Relearn, wait for the next block

        if (restorePending.exchange (false))
        {
            const auto relearn = relearnRequest.exchange (0);
            engine.adoptVoice (pendingProfile);
            if (relearn > pendingGeneration)
                engine.forgetVoice(); // a Relearn made before the restore is void
            adoptedGeneration = std::max ({ adoptedGeneration, pendingGeneration, relearn });
            return;
        }
    }

    if (const auto relearn = relearnRequest.exchange (0); relearn != 0)
    {
        engine.forgetVoice();
        adoptedGeneration = std::max (adoptedGeneration, relearn);
    }
}

// The engine hears of a transport start; hosts without a play head or position never start one.
void OrvaneProcessor::followTransport() noexcept
{
    if (auto* playHead = getPlayHead())
    {
        if (const auto position = playHead->getPosition())
        {
            const bool playing = position->getIsPlaying();
            if (playing && ! wasPlaying)
                engine.transportStarted();
            wasPlaying = playing;
        }
    }
}

// The end of every block: extra channels silenced, the published values for the editor, the input
// meter and the snapshot of the learned voice that state saving reads.
void OrvaneProcessor::publishBlockEnd (juce::AudioBuffer<float>& buffer, int numSamples, float inputPeak) noexcept
{
    if (getTotalNumOutputChannels() > 2 && ! buffer.hasBeenCleared())
        for (int ch = 2; ch < buffer.getNumChannels(); ++ch)
            buffer.clear (ch, 0, numSamples);

    const float v = juce::jlimit (0.0f, 1.0f, inputPeak);
    const float tau = v > inputLevelState ? 0.03f : 0.3f;
    const double hostRate = getSampleRate() > 0.0 ? getSampleRate() : engine.getSampleRate();
    inputLevelState += (v - inputLevelState) * (1.0f - std::exp (-(float) (numSamples / hostRate) / tau));
    publishEngine (inputLevelState);

    // A snapshot written by a restore or Relearn that this block started before holds the newer voice:
    // the engine takes it over at its next block, and only then is its voice copied again.
    const juce::SpinLock::ScopedTryLockType lock (snapshotLock);
    if (lock.isLocked() && snapshotGeneration == adoptedGeneration)
        profileSnapshot = engine.voice();
}

void OrvaneProcessor::publishEngine (float inputLevelNow) noexcept
{
    const auto r = engine.report();
    PublishedValues p;
    p.stageDb = r.stageDb;
    p.stageHoldDb = r.stageHoldDb;
    p.secondsHeard = r.secondsHeard;
    p.singing = r.singing;
    p.inputLevel = inputLevelNow;
    p.notchHz = r.notchHz;
    p.notchDb = r.notchDb;
    p.appliedGains = r.appliedGains;
    p.mudBand = r.mudBand;
    p.honkBand = r.honkBand;
    p.sampleRate = engine.getSampleRate();
    const bool heard = comparing();
    p.compareDb = heard ? compareDb : matchDb;
    p.compareMeasured = heard ? compareMeasured : matchMeasured;
    published.store (p);
}

std::uint64_t OrvaneProcessor::writeSnapshot (const orvane::VoiceProfile& voice)
{
    const juce::SpinLock::ScopedLockType lock (snapshotLock);
    profileSnapshot = voice;
    return ++snapshotGeneration;
}

void OrvaneProcessor::adoptVoice (const orvane::VoiceProfile& voice)
{
    // The snapshot first: a save from now on stores this voice, whatever a running block does.
    const auto generation = writeSnapshot (voice);
    const juce::SpinLock::ScopedLockType lock (pendingLock);
    pendingProfile = voice;
    pendingGeneration = generation;
    restorePending.store (true);
}

void OrvaneProcessor::requestRelearn()
{
    // Saving before the audio thread takes the request stores the forgotten voice already.
    const auto generation = writeSnapshot (orvane::VoiceProfile::zero());
    auto pending = relearnRequest.load();
    while (pending < generation && ! relearnRequest.compare_exchange_weak (pending, generation))
    {
    }
}

orvane::VoiceProfile OrvaneProcessor::getVoiceSnapshot() const
{
    const juce::SpinLock::ScopedLockType lock (snapshotLock);
    return profileSnapshot;
}

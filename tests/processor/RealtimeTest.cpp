/*
 * Drives the processor block by block, as an audio thread would, and checks that it allocates
 * nothing, stays fast on near-silence, and keeps its output and its learned voice free of
 * non-finite values. The tests first warm a processor up with vocal or loud material and then run
 * the input of interest through the same object, so the order of the runs matters.
 */
#include "plain/AllocationCounter.h"
#include "common/ProcessorHarness.h"
#include "common/Signals.h"
#include "tools/demo/DemoVocal.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace orvane::test;

namespace
{
// Stops at the first NaN or infinity; an empty buffer counts as finite.
bool allFinite (const juce::AudioBuffer<float>& b)
{
    for (int c = 0; c < b.getNumChannels(); ++c)
        for (int i = 0; i < b.getNumSamples(); ++i)
            if (! std::isfinite (b.getSample (c, i)))
                return false;
    return true;
}
} // namespace

TEST (Realtime, ProcessingAllocatesNothing)
{
    // Everything the audio thread does: learning with the ring search open, fits, setTargets, the
    // end of the search, transport starts, Relearn and the adoption of a restored voice, and with a
    // window open, the loudness meters and the listening aids fading in and out.
    auto p = makeProcessor (48000.0, 512, 1, 2);
    p->windowOpened();
    const OrvaneProcessor::Listening aids[] { OrvaneProcessor::Listening::compare, OrvaneProcessor::Listening::normal,
                                              OrvaneProcessor::Listening::delta };
    TestPlayHead head;
    p->setPlayHead (&head);
    const auto demo = orvane::demo::makeDemoVocal (48000.0);
    // A second processor learns from the whole demo, so the state restored later holds a voice
    // already learned.
    const auto saved = [&]
    {
        auto learner = makeProcessor (48000.0, 512, 1, 2);
        runThrough (*learner, demo, 512);
        return saveState (*learner);
    }();

    juce::AudioBuffer<float> io (2, 512);
    juce::MidiBuffer midi;
    std::size_t allocations = 0;
    // Integer division drops a last part shorter than a block, so copyFrom stays inside the demo.
    const int blocks = demo.getNumSamples() / 512;
    for (int b = 0; b < blocks; ++b)
    {
        io.copyFrom (0, 0, demo, 0, b * 512, 512);
        if (b == blocks / 3)
            p->requestRelearn();
        if (b == blocks / 2)
            p->setStateInformation (saved.getData(), (int) saved.getSize()); // message thread work, not counted
        // The transport flips every 700 blocks, about 7.5 s, and begins stopped.
        head.playing = (b / 700) % 2 == 1;
        // Blocks 75, 225 and 375 pick compare, normal and delta, then the round repeats.
        if (b % 150 == 75)
            p->setListening (aids[(size_t) (b / 150) % 3]);

        // Created after the message thread work and dropped at the end of each pass, so the count
        // covers the process call alone.
        const AllocationCounter counter;
        if (b % 5 == 4)
            p->processBlockBypassed (io, midi);
        else
            p->processBlock (io, midi);
        allocations += counter.count();
    }
    EXPECT_EQ (allocations, 0u);
    // Shows that the loop ended with a learned voice, so the zero above does not come from an idle
    // processor.
    EXPECT_GE (p->getEngine().voice().learnedSec, 30.0f);
    // head is declared after p and so destroyed before it; without this, p would be left pointing
    // at a dead object.
    p->setPlayHead (nullptr);
}

TEST (Realtime, SilenceAfterLoudAudioStaysFast)
{
    auto p = makeProcessor (48000.0, 512, 2, 2);
    auto loud = toChannels (voiced (110.0, 0.9f, 48000.0, 48000 * 12), 2);
    // Gives the processor's state something loud to decay from; decaying values can reach the
    // subnormal range, where arithmetic is slow on many CPUs.
    runThrough (*p, loud, 512);

    juce::AudioBuffer<float> silence (2, 48000 * 10);
    silence.clear();
    for (int i = 0; i < 48000 * 10; ++i)
        silence.setSample (0, i, 1.0e-30f * (float) (i % 2)); // keep the buffer from being flagged clear

    auto time = [&] (const juce::AudioBuffer<float>& in)
    {
        const auto start = std::chrono::steady_clock::now();
        runThrough (*p, in, 512);
        return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    };
    // The signal is built before the lambda starts its clock, so only the processing is timed.
    const double loudTime = time (toChannels (voiced (110.0, 0.9f, 48000.0, 48000 * 10), 2));
    const double silentTime = time (silence);
    // Relative to the loud run, so the machine's speed cancels out; the 0.05 s absorbs jitter. A
    // loud run of 0.2 s allows 0.45 s.
    EXPECT_LT (silentTime, 2.0 * loudTime + 0.05);
}

TEST (Realtime, LoudAndNonFiniteInputNeverGivesNonFiniteOutput)
{
    auto p = makeProcessor (48000.0, 512, 2, 2);
    runThrough (*p, toChannels (orvane::demo::makeDemoVocal (48000.0), 2), 512);

    const int n = 48000;
    juce::AudioBuffer<float> square (2, n), dc (2, n), bursts (2, n);
    for (int i = 0; i < n; ++i)
        for (int c = 0; c < 2; ++c)
        {
            // 24 samples a side make a full-scale 1 kHz square at 48 kHz; the bursts below switch
            // every 0.1 s between silence and 1000 times full scale.
            square.setSample (c, i, (i / 24) % 2 ? 1.0f : -1.0f);
            dc.setSample (c, i, 1.0f);
            bursts.setSample (c, i, (i / 4800) % 2 ? 1000.0f * std::sin ((float) i) : 0.0f);
        }
    for (const auto* in : { &square, &dc, &bursts })
        EXPECT_TRUE (allFinite (runThrough (*p, *in, 512)));
}

TEST (Realtime, NonFiniteSamplesAreTreatedAsSilence)
{
    const auto demo = toChannels (orvane::demo::makeDemoVocal (48000.0), 2);
    auto poisoned = makeProcessor (48000.0, 512, 2, 2);
    auto clean = makeProcessor (48000.0, 512, 2, 2);

    juce::AudioBuffer<float> head (2, 48000 * 5);
    for (int c = 0; c < 2; ++c)
        head.copyFrom (c, 0, demo, c, 0, head.getNumSamples());
    runThrough (*poisoned, head, 512);
    runThrough (*clean, head, 512);

    // Apart from its three non-finite samples, bad is zero like silence, so reading those as zero
    // makes the two inputs identical.
    juce::AudioBuffer<float> bad (2, 512), silence (2, 512);
    silence.clear();
    bad.clear();
    bad.setSample (0, 10, std::numeric_limits<float>::quiet_NaN());
    bad.setSample (1, 20, std::numeric_limits<float>::infinity());
    bad.setSample (0, 30, -std::numeric_limits<float>::infinity());
    const auto outBad = runThrough (*poisoned, bad, 512);
    const auto outSilence = runThrough (*clean, silence, 512);
    EXPECT_TRUE (allFinite (outBad));

    juce::AudioBuffer<float> next (2, 4096);
    // Skips the 512 demo samples whose place the bad block took.
    for (int c = 0; c < 2; ++c)
        next.copyFrom (c, 0, demo, c, 48000 * 5 + 512, 4096);
    const auto a = runThrough (*poisoned, next, 512);
    const auto b = runThrough (*clean, next, 512);
    // Exact equality, so any trace of the bad samples left in the processor's state shows up.
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 4096; ++i)
            ASSERT_EQ (a.getSample (c, i), b.getSample (c, i));
    EXPECT_EQ (poisoned->getEngine().voice().learnedSec, clean->getEngine().voice().learnedSec);
    (void) outSilence;
}

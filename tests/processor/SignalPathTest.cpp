#include "common/ProcessorHarness.h"
#include "common/Signals.h"
#include "tools/demo/DemoVocal.h"

#include <gtest/gtest.h>

using namespace orvane::test;

namespace
{
// A processor that has "learned" a voice: a tone curve with a known colouring, fitted at once.
orvane::VoiceProfile colouredVoice()
{
    orvane::VoiceProfile v;
    for (int k = 0; k < orvane::numBands; ++k)
        v.tone[(size_t) k] = orvane::referenceCurve[(size_t) k] + (k >= 3 && k <= 5 ? 6.0f : 0.0f) - (k >= 17 ? 4.0f : 0.0f);
    v.lvp = 3.0f;
    v.honk = 1.0f;
    v.bright = -20.0f;
    v.pvc = -8.0f;
    v.learnedSec = 30.0006f;
    v.honkSec = 20.0f;
    v.ringsSet = true;
    return v;
}

void restore (OrvaneProcessor& p, const orvane::VoiceProfile& v)
{
    p.adoptVoice (v);
}
} // namespace

TEST (SignalPath, TransparentAtRest)
{
    for (auto [ins, outs] : { std::pair { 2, 2 }, std::pair { 1, 1 }, std::pair { 1, 2 } })
    {
        auto p = makeProcessor (48000.0, 512, ins, outs);
        const auto input = noise (0.5f, 48000, 9);
        const auto out = runThrough (*p, input, 512);
        for (int c = 0; c < outs; ++c)
            for (int i = 0; i < input.getNumSamples(); ++i)
                ASSERT_NEAR (out.getSample (c, i), input.getSample (0, i), 1e-6f) << ins << "/" << outs << " ch " << c;
    }
}

TEST (SignalPath, TransportStartCompletesLearningAfterTenSeconds)
{
    for (auto [heard, learned] : { std::pair { 12.0f, true }, std::pair { 9.0f, false } })
    {
        auto p = makeProcessor (48000.0, 512, 1, 1);
        TestPlayHead head;
        p->setPlayHead (&head);
        runThrough (*p, noise (0.0f, 512), 512);
        auto v = colouredVoice();
        v.learnedSec = heard;
        v.ringsSet = false;
        p->adoptVoice (v); // taken over in the block that starts the transport, before the start

        head.playing = true;
        juce::AudioBuffer<float> silence (1, 512);
        silence.clear();
        runThrough (*p, silence, 512);
        EXPECT_EQ (p->getEngine().voice().learnedSec >= 30.0f, learned) << heard;
        EXPECT_EQ (p->getEngine().voice().ringsSet, learned) << heard;

        // A second start finds nothing to complete.
        head.playing = false;
        runThrough (*p, silence, 512);
        head.playing = true;
        runThrough (*p, silence, 512);
        EXPECT_FLOAT_EQ (p->getEngine().voice().learnedSec, learned ? 30.0f : heard);
        p->setPlayHead (nullptr);
    }
}

TEST (SignalPath, TransportStartRestartsTheFrameGridAtItsBlock)
{
    // The vocal through a processor whose transport is stopped for some blocks and then starts, with
    // the vocal beginning `offset` samples into the first playing block.
    const auto vocal = orvane::demo::makeDemoVocal (48000.0);
    const int length = 48000 * 6;
    const auto render = [&] (int stoppedBlocks, int offset)
    {
        auto p = makeProcessor (48000.0, 512, 2, 2);
        TestPlayHead head;
        p->setPlayHead (&head);
        juce::AudioBuffer<float> silence (2, 512);
        juce::MidiBuffer midi;
        for (int i = 0; i < stoppedBlocks; ++i)
        {
            silence.clear();
            p->processBlock (silence, midi);
        }
        head.playing = true;
        juce::AudioBuffer<float> input (2, offset + length);
        input.clear();
        for (int ch = 0; ch < 2; ++ch)
            input.copyFrom (ch, offset, vocal, 0, 0, length);
        auto out = runThrough (*p, input, 512);
        p->setPlayHead (nullptr);
        return out;
    };

    // Rolling from the first block is the reference. However long the transport stood still first, a
    // start at the vocal's first sample gives the same bits; so does one a whole number of frames
    // earlier. A start part of a frame earlier analyses the vocal on a shifted grid: the same until
    // the signal-following stages act, slightly different afterwards.
    const auto reference = render (0, 0);
    const struct
    {
        int stoppedBlocks, offset;
        bool same;
    } cases[] { { 1, 0, true }, { 97, 0, true }, { 40, 480, true }, { 40, 200, false } };

    for (const auto& c : cases)
    {
        const auto out = render (c.stoppedBlocks, c.offset);
        int first = -1;
        float largest = 0.0f;
        for (int i = 0; i < length; ++i)
        {
            const auto d = std::abs (out.getSample (0, c.offset + i) - reference.getSample (0, i));
            if (d > 0.0f && first < 0)
                first = i;
            largest = std::max (largest, d);
        }
        if (c.same)
        {
            EXPECT_EQ (first, -1) << c.stoppedBlocks << " stopped blocks, offset " << c.offset;
        }
        else
        {
            EXPECT_GT (first, 48000) << "the start of the vocal is the same";
            EXPECT_GT (largest, 0.0f);
            EXPECT_LT (largest, 0.02f);
        }
    }
}

TEST (SignalPath, RestoredVoiceIsAppliedFromTheFirstBlock)
{
    auto p = makeProcessor (48000.0, 512, 2, 2);
    restore (*p, colouredVoice());
    juce::AudioBuffer<float> silence (2, 512);
    silence.clear();
    runThrough (*p, silence, 512);

    EXPECT_EQ (p->getEngine().voice().learnedSec, colouredVoice().learnedSec);
    const auto report = p->getEngine().report();
    float strongest = 0.0f;
    for (size_t j = 0; j < report.fittedGains.size(); ++j)
    {
        EXPECT_FLOAT_EQ (report.appliedGains[j], p->getControls().clarity * report.fittedGains[j]) << j;
        EXPECT_FLOAT_EQ (p->getPublished().appliedGains[j], report.appliedGains[j]);
        strongest = std::min (strongest, report.fittedGains[j]);
    }
    EXPECT_LT (strongest, -2.0f); // the +6 dB of low mids is cut
}

TEST (SignalPath, GlidesOutOnClarityZeroAndOnRelearn)
{
    auto p = makeProcessor (48000.0, 480, 1, 1);
    restore (*p, colouredVoice());
    const auto input = noise (0.1f, 480, 2);
    runThrough (*p, input, 480);
    const auto applied = [&p] { return p->getEngine().report().appliedGains; };
    const auto full = applied();

    // Clarity 0: the gains glide toward 0 with a 0.3 s time constant; states are never reset.
    setParameter (*p, "clarity", 0.0f);
    const auto longInput = noise (0.1f, 14400, 3); // 0.3 s
    runThrough (*p, longInput, 480);
    for (size_t j = 0; j < full.size(); ++j)
        if (std::abs (full[j]) > 0.5f)
        {
            EXPECT_NEAR (applied()[j] / full[j], std::exp (-1.0f), 0.03f) << j;
        }
    runThrough (*p, noise (0.1f, 48000 * 3, 4), 480);
    for (float g : applied())
        EXPECT_EQ (g, 0.0f);

    // Relearn: fitted gains go to 0 at once, the applied ones glide out.
    setParameter (*p, "clarity", 1.0f);
    runThrough (*p, noise (0.1f, 48000 * 3, 5), 480);
    const auto before = applied();
    p->requestRelearn();
    EXPECT_EQ (p->getVoiceSnapshot().learnedSec, 0.0f) << "a save now already holds no voice";
    runThrough (*p, input, 480);
    EXPECT_EQ (p->getEngine().voice().learnedSec, 0.0f);
    for (float g : p->getEngine().report().fittedGains)
        EXPECT_EQ (g, 0.0f);
    for (size_t j = 0; j < before.size(); ++j)
        if (std::abs (before[j]) > 0.5f)
        {
            EXPECT_NEAR (applied()[j] / before[j], 1.0f, 0.05f) << j;
        }
}

TEST (SignalPath, RingNotchScheduleAndRelearn)
{
    auto p = makeProcessor (48000.0, 512, 1, 1);
    auto v = colouredVoice();
    v.ringCount = 1;
    v.rings[0] = { 3300.0f, 6.5f };
    restore (*p, v);
    const auto block = noise (0.1f, 512, 6);
    runThrough (*p, block, 512);
    EXPECT_FLOAT_EQ (p->getPublished().notchHz[0], 3300.0f);
    EXPECT_FLOAT_EQ (p->getPublished().notchDb[0], -8.0f);
    EXPECT_FLOAT_EQ (p->getPublished().notchHz[1], 0.0f);

    // A move smaller than 0.002 keeps the notch as it was designed.
    setParameter (*p, "resonance", 0.601f);
    runThrough (*p, block, 512);
    EXPECT_FLOAT_EQ (p->getPublished().notchDb[0], -8.0f);
    setParameter (*p, "resonance", 0.3f);
    runThrough (*p, block, 512);
    EXPECT_NEAR (p->getPublished().notchDb[0], -1.3f * 6.5f * 0.5f, 0.01f);

    // Relearn clears the notches in the very block that takes the request.
    p->requestRelearn();
    runThrough (*p, block, 512);
    EXPECT_FLOAT_EQ (p->getPublished().notchHz[0], 0.0f);
    EXPECT_FLOAT_EQ (p->getPublished().notchDb[0], 0.0f);
}

TEST (SignalPath, OutputGainRampsLinearlyOver50ms)
{
    auto p = makeProcessor (48000.0, 4800, 1, 1);
    juce::AudioBuffer<float> dc (1, 4800);
    dc.clear();
    for (int i = 0; i < 4800; ++i)
        dc.setSample (0, i, 0.1f);
    runThrough (*p, dc, 4800);
    setParameter (*p, "output", 6.0f);
    const auto out = runThrough (*p, dc, 4800);

    const float target = 0.1f * juce::Decibels::decibelsToGain (6.0f);
    EXPECT_NEAR (out.getSample (0, 1199), 0.1f + (target - 0.1f) * 0.5f, 1e-4f);
    EXPECT_LT (out.getSample (0, 2398), target);
    EXPECT_NEAR (out.getSample (0, 2399), target, 1e-6f);
    EXPECT_NEAR (out.getSample (0, 4799), target, 1e-6f);
}

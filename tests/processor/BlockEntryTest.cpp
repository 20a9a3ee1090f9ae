#include "common/ProcessorHarness.h"
#include "common/Signals.h"

#include <gtest/gtest.h>

using namespace orvane::test;

namespace
{
bool equalBuffers (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int channels)
{
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
            if (a.getSample (c, i) != b.getSample (c, i))
                return false;
    return true;
}
} // namespace

TEST (BlockEntry, LongBlockEqualsPiecesOfThePreparedSize)
{
    const auto input = toChannels (noise (0.3f, 1500, 7), 2);

    auto whole = makeProcessor (48000.0, 512);
    const auto a = runThrough (*whole, input, 1500);

    auto pieces = makeProcessor (48000.0, 512);
    juce::AudioBuffer<float> b (input);
    juce::MidiBuffer midi;
    for (int start : { 0, 512, 1024 })
    {
        juce::AudioBuffer<float> piece (b.getArrayOfWritePointers(), 2, start, std::min (512, 1500 - start));
        pieces->processBlock (piece, midi);
    }
    EXPECT_TRUE (equalBuffers (a, b, 2));
}

TEST (BlockEntry, BypassCrossfadeIsLinearOver20ms)
{
    // Two processors with the same history: one keeps processing (the wet reference), the other is
    // switched to bypass. +6 dB output makes the processed signal differ clearly from the dry one.
    const auto input = toChannels (noise (0.25f, 4096, 3), 2);
    auto fadingProcessor = makeProcessor (48000.0, 4096);
    auto wetProcessor = makeProcessor (48000.0, 4096);
    for (auto* p : { fadingProcessor.get(), wetProcessor.get() })
    {
        setParameter (*p, "output", 6.0f);
        p->prepareToPlay (48000.0, 4096);
        runThrough (*p, input, 4096);
    }

    const auto fading = runThrough (*fadingProcessor, input, 4096, true);
    const auto wet = runThrough (*wetProcessor, input, 4096);

    EXPECT_FLOAT_EQ (fadingProcessor->getWetMix(), 0.0f);
    for (int i : { 0, 1, 479, 958 })
    {
        const float m = 1.0f - (float) (i + 1) / 960.0f;
        const float dry = input.getSample (0, i);
        EXPECT_NEAR (fading.getSample (0, i), dry + (wet.getSample (0, i) - dry) * m, 1e-5f) << i;
    }

    // From the end of the fade on, the output is the input bit for bit.
    for (int c = 0; c < 2; ++c)
        for (int i = 960; i < 4096; ++i)
            ASSERT_EQ (fading.getSample (c, i), input.getSample (c, i)) << c << " " << i;

    // Back to processed: once the fade is over, exactly the processed signal again.
    const auto back = runThrough (*fadingProcessor, input, 4096);
    const auto reference = runThrough (*wetProcessor, input, 4096);
    EXPECT_FLOAT_EQ (fadingProcessor->getWetMix(), 1.0f);
    for (int i = 960; i < 4096; ++i)
        ASSERT_EQ (back.getSample (0, i), reference.getSample (0, i)) << i;
}

TEST (BlockEntry, MonoInputGivesTheInputOnBothBypassedChannels)
{
    auto p = makeProcessor (48000.0, 512, 1, 2);
    const auto input = noise (0.5f, 4096, 11);
    const auto out = runThrough (*p, input, 512, true);
    for (int i = 2000; i < 4096; ++i)
    {
        ASSERT_EQ (out.getSample (0, i), input.getSample (0, i));
        ASSERT_EQ (out.getSample (1, i), input.getSample (0, i));
    }
}

TEST (BlockEntry, BeforePrepareAndEmptyBlocksGoStraightThrough)
{
    auto p = makeProcessor (48000.0, 512, 2, 2, false);
    auto input = toChannels (noise (0.5f, 2000, 5), 2);
    const auto out = runThrough (*p, input, 2000, true);
    // Not prepared: no pieces and no fade, so bypass has no effect; neutral filters pass the input.
    for (int i = 0; i < 2000; ++i)
        ASSERT_NEAR (out.getSample (0, i), input.getSample (0, i), 1e-6f);
    EXPECT_FLOAT_EQ (p->getWetMix(), 1.0f);

    auto q = makeProcessor();
    juce::AudioBuffer<float> empty (2, 0);
    juce::MidiBuffer midi;
    q->processBlock (empty, midi);
    EXPECT_FLOAT_EQ (q->getPublished().secondsHeard, 0.0f);
}

TEST (BlockEntry, OutputBusWithoutChannelsLeavesTheFadeAlone)
{
    // A host that insists on a layout without outputs.
    struct AnyLayout : OrvaneProcessor
    {
        bool isBusesLayoutSupported (const BusesLayout&) const override { return true; }
    } p;
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::stereo());
    layout.outputBuses.add (juce::AudioChannelSet::disabled());
    ASSERT_TRUE (p.setBusesLayout (layout));
    p.prepareToPlay (48000.0, 512);

    juce::AudioBuffer<float> buffer (2, 512);
    buffer.clear();
    juce::MidiBuffer midi;
    p.processBlockBypassed (buffer, midi);
    EXPECT_FLOAT_EQ (p.getWetMix(), 1.0f);
}

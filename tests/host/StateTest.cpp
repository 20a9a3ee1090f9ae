#include "PluginHost.h"
#include "tools/demo/DemoVocal.h"

#include <gtest/gtest.h>

#include <cstdio>

using namespace orvane::host;

// The session state as hosts move it between instances, and bypass while the voice is learned.

namespace
{
class HostState : public ::testing::TestWithParam<Format>
{
};

/** The learned-voice attributes of a saved state, for comparisons. */
juce::StringPairArray voiceOf (const juce::MemoryBlock& hostState)
{
    juce::StringPairArray values;
    if (const auto xml = pluginState (hostState))
        for (const char* key : { "tone", "lvp", "honk", "bright", "pvc", "rings", "ringsSet", "pitchLo", "pitchHi",
                                 "learnedSec", "honkSec" })
            values.set (key, xml->getStringAttribute (key, "(missing)"));
    return values;
}

/** The parameter values in a saved state, by id. */
juce::StringPairArray parametersOf (const juce::MemoryBlock& hostState)
{
    juce::StringPairArray values;
    if (const auto xml = pluginState (hostState))
        for (auto* param : xml->getChildWithTagNameIterator ("PARAM"))
            values.set (param->getStringAttribute ("id"), param->getStringAttribute ("value"));
    return values;
}
} // namespace

TEST_P (HostState, RestoredStateGivesIdenticalOutputFromTheFirstBlock)
{
    const auto f = GetParam();
    const double learningStops = 12.0;

    for (const char* kind : { "fresh", "learning", "learned" })
    {
        SCOPED_TRACE (kind);
        const juce::String k (kind);

        // The donor: a fresh instance with its parameters moved, one stopped 12 s into learning,
        // or one that learned the whole demo. (Not the output level: preparation sets it at once
        // and a later change ramps, so the order of restore and preparation would be heard.)
        juce::MemoryBlock saved;
        {
            auto donor = makeInstance (f);
            ASSERT_NE (donor, nullptr);
            parameter (*donor, "clarity")->setValue (0.65f);
            parameter (*donor, "air")->setValue (0.9f);
            if (k == "learning")
                run (*donor, slice (demo (48000.0), 48000.0, 0.0, learningStops), fixedBlocks (512));
            else if (k == "learned")
                run (*donor, demo (48000.0), fixedBlocks (512));
            else
                run (*donor, slice (demo (48000.0), 48000.0, 0.0, 0.01), fixedBlocks (512)); // delivers the parameters
            saved = saveState (*donor);
        }

        const auto voice = voiceOf (saved);
        ASSERT_EQ (voice.size(), 11);
        const double learnedSec = voice["learnedSec"].getDoubleValue();
        if (k == "fresh")
        {
            EXPECT_EQ (learnedSec, 0.0);
        }
        else if (k == "learning")
        {
            EXPECT_TRUE (learnedSec > 2.0 && learnedSec < 30.0) << learnedSec;
        }
        else
        {
            EXPECT_GE (learnedSec, 30.0);
        }

        // Two receivers: one restored after preparation, one before it (as a session load does).
        auto after = makeInstance (f);
        ASSERT_NE (after, nullptr);
        restoreState (*after, saved);

        juce::String error;
        auto before = createInstance (f, error);
        ASSERT_NE (before, nullptr) << error;
        ASSERT_TRUE (before->setBusesLayout (busesLayout (processingLayout (f))));
        restoreState (*before, saved);
        prepare (*before, 48000.0, 512);

        // Saved again straight away, before any audio: the same voice and parameters.
        const auto parameters = parametersOf (saved);
        EXPECT_EQ (parameters["clarity"].getFloatValue(), 0.65f);
        EXPECT_EQ (parameters["air"].getFloatValue(), 0.9f);
        for (auto* receiver : { after.get(), before.get() })
        {
            EXPECT_EQ (voiceOf (saveState (*receiver)), voice);
            EXPECT_EQ (parametersOf (saveState (*receiver)), parameters);
        }

        const auto input = slice (demo (48000.0), 48000.0, k == "learned" ? orvane::demo::demoPassages()[0].start : learningStops, 3.0);
        const auto a = run (*after, input, fixedBlocks (512));
        const auto b = run (*before, input, fixedBlocks (512));
        EXPECT_EQ (countUnclean (a), 0);
        EXPECT_EQ (firstDifference (a, b, a.getNumChannels()), -1) << "largest difference " << maxDifference (a, b, a.getNumChannels());

        // The host shows the restored values too (an LV2 host from the port values it saved).
        EXPECT_NEAR (parameter (*after, "clarity")->getValue(), 0.65f, 1e-6f);
        EXPECT_NEAR (parameter (*before, "air")->getValue(), 0.9f, 1e-6f);

        // A learned voice is applied from the very first block, not glided in.
        if (k == "learned")
        {
            auto unlearned = makeInstance (f);
            ASSERT_NE (unlearned, nullptr);
            parameter (*unlearned, "clarity")->setValue (0.65f);
            parameter (*unlearned, "air")->setValue (0.9f);
            const auto c = run (*unlearned, input, fixedBlocks (512));
            EXPECT_GT (maxDifference (a, c, 1, 0, 512), 0.005f);
        }
    }
}

TEST_P (HostState, BypassInAndOutWhileLearning)
{
    // Bypass only changes what is heard: the voice is learned all the same, the bypassed output is
    // the input exactly once the 20 ms fade is over, and the processed output returns: exactly
    // from the next block on (in the block where the fade ends, dry + (wet - dry) may round to a
    // neighbour of wet).
    const auto f = GetParam();
    const auto input = slice (demo (48000.0), 48000.0, 0.0, 14.0);
    const int fade = 960, bypassFrom = 470 * 512, bypassTo = 940 * 512; // about 5 s and 10 s

    auto plain = makeInstance (f);
    auto switched = makeInstance (f);
    ASSERT_NE (plain, nullptr);
    ASSERT_NE (switched, nullptr);

    const auto reference = run (*plain, input, fixedBlocks (512));
    const auto out = run (*switched, input, fixedBlocks (512),
                          { [&] (int block) { return block * 512 >= bypassFrom && block * 512 < bypassTo; }, {} });

    const int channels = out.getNumChannels();
    EXPECT_EQ (firstDifference (out, reference, channels, 0, bypassFrom), -1);

    juce::AudioBuffer<float> dry (channels, input.getNumSamples());
    for (int c = 0; c < channels; ++c)
        dry.copyFrom (c, 0, input, 0, 0, input.getNumSamples());
    EXPECT_EQ (firstDifference (out, dry, channels, bypassFrom + fade, bypassTo), -1);
    EXPECT_LT (maxDifference (out, reference, channels, bypassTo + fade), 1e-7f);
    EXPECT_EQ (firstDifference (out, reference, channels, bypassTo + 1024), -1);

    // The plug-in's own crossfade, not a hard switch by the wrapper: linear over 20 ms both ways.
    for (int i : { 0, 1, 479, 958 })
    {
        const float wet = reference.getSample (0, bypassFrom + i), x = input.getSample (0, bypassFrom + i);
        EXPECT_NEAR (out.getSample (0, bypassFrom + i), x + (wet - x) * (1.0f - (float) (i + 1) / fade), 1e-6f) << i;
        const float wetBack = reference.getSample (0, bypassTo + i), xBack = input.getSample (0, bypassTo + i);
        EXPECT_NEAR (out.getSample (0, bypassTo + i), xBack + (wetBack - xBack) * (float) (i + 1) / fade, 1e-6f) << i;
    }

    EXPECT_EQ (voiceOf (saveState (*switched)), voiceOf (saveState (*plain)));
    EXPECT_GT (voiceOf (saveState (*switched))["learnedSec"].getDoubleValue(), 8.0);
}

// A host saves and restores on its message thread while its audio thread runs blocks of silence (which
// learn nothing): each save holds the voice just restored, never the one before it.
TEST_P (HostState, SavesRightAfterRestoresWhileAudioRuns)
{
    const auto f = GetParam();
    auto instance = makeInstance (f, 48000.0, 256);
    ASSERT_NE (instance, nullptr);
    const juce::MemoryBlock states[] = { saveState (*instance), learnedState (f) }; // unlearned, learned
    const juce::StringPairArray voices[] = { voiceOf (states[0]), voiceOf (states[1]) };
    ASSERT_NE (voices[0], voices[1]);

    juce::AudioBuffer<float> silence (1, 4800);
    silence.clear();
    BackgroundAudio audio (*instance, silence, true);

    int stale = 0;
    const int rounds = 200;
    for (int round = 0; round < rounds; ++round)
    {
        restoreState (*instance, states[round % 2]);
        stale += voiceOf (saveState (*instance)) != voices[round % 2] ? 1 : 0;
        pumpMessages (2);
    }
    audio.stop();
    std::printf ("[ measured ] %d restores and saves against %.1f s of audio\n", rounds, audio.blocks.load() * 256 / 48000.0);

    EXPECT_EQ (stale, 0) << "of " << rounds;
    EXPECT_GT (audio.blocks.load(), rounds);
    EXPECT_EQ (audio.unclean.load(), 0);
}

TEST (HostStateLv2, DamagedSizePrefixKeepsTheHostRunning)
{
    // A session file can come from anyone. The LV2 host hands the plug-in its stored base-64 text
    // with a decimal size in front, which JUCE's wrapper decodes before Orvane's own checks run: a
    // size of -1 used to abort the host. A size that is not ours restores nothing of the plug-in's
    // block; the host still sets the control ports it saved, and the plug-in takes those.
    const auto f = Format::lv2;
    const auto& good = learnedState (f);
    const juce::String text (static_cast<const char*> (good.getData()), good.getSize());

    // The size prefix of the plug-in's block inside what the host saved.
    int prefixStart = -1, dot = -1;
    for (int i = 0; i < text.length() && dot < 0; ++i)
    {
        if (! juce::CharacterFunctions::isDigit (text[i]) || (i > 0 && juce::CharacterFunctions::isDigit (text[i - 1])))
            continue;
        int end = i;
        while (juce::CharacterFunctions::isDigit (text[end]))
            ++end;
        if (text[end] == '.' && end - i >= 3)
            prefixStart = i, dot = end;
    }
    ASSERT_GT (dot, 0);

    for (const char* prefix : { "-1", "99999999999", "4294967295", "" })
    {
        SCOPED_TRACE (prefix);
        const auto damaged = text.substring (0, prefixStart) + prefix + text.substring (dot);
        juce::MemoryBlock block (damaged.toRawUTF8(), damaged.getNumBytesAsUTF8());

        auto instance = makeInstance (f);
        ASSERT_NE (instance, nullptr);
        parameter (*instance, "clarity")->setValue (0.3f);
        parameter (*instance, "mud")->setValue (0.2f);
        run (*instance, slice (demo (48000.0), 48000.0, 0.0, 0.1), fixedBlocks (512));
        restoreState (*instance, block);

        // Still alive, still processing cleanly, with the saved port values (the defaults the
        // learned state was made with), as the host shows them.
        const auto out = run (*instance, slice (demo (48000.0), 48000.0, 0.0, 1.0), fixedBlocks (512));
        EXPECT_EQ (countUnclean (out), 0);
        const auto values = parametersOf (saveState (*instance));
        EXPECT_NEAR (parameter (*instance, "clarity")->getValue(), 0.8f, 1e-6f);
        EXPECT_EQ (values["clarity"].getFloatValue(), 0.8f);
        EXPECT_EQ (values["mud"].getFloatValue(), 0.5f);
    }
}

INSTANTIATE_TEST_SUITE_P (Formats, HostState, ::testing::Values (Format::vst3, Format::lv2), FormatName());

#include "PluginHost.h"
#include "plain/AllocationCounter.h"
#include "tools/demo/DemoVocal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cmath>
#include <thread>

#include <dlfcn.h>

using namespace orvane::host;

// Audio through the loaded plug-in: the same result as the command-line renderer, independence
// from the host's block partition and sample rate, a learned voice that survives preparation, and
// an audio thread that stays clean and allocation-free.

namespace
{
class HostProcessing : public ::testing::TestWithParam<Format>
{
};

/** The renderer's transport: playing from the first sample. */
struct PlayingHead final : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setIsPlaying (true);
        return info;
    }
};

std::unique_ptr<juce::AudioPluginInstance> learnedInstance (Format f, double sampleRate, int blockSize)
{
    auto instance = makeInstance (f, sampleRate, blockSize);
    if (instance != nullptr)
        restoreState (*instance, learnedState (f));
    return instance;
}

juce::String learnedSummary (const juce::MemoryBlock& hostState)
{
    const auto xml = pluginState (hostState);
    if (xml == nullptr)
        return "no state";
    return xml->getStringAttribute ("tone") + " | " + xml->getStringAttribute ("rings") + " | "
         + xml->getStringAttribute ("learnedSec") + " | " + xml->getStringAttribute ("ringsSet") + " | "
         + xml->getStringAttribute ("pitchLo") + " | " + xml->getStringAttribute ("pitchHi");
}
} // namespace

TEST_P (HostProcessing, TheLearnedStateIsALearnedVoiceWithRings)
{
    // Everything below that restores "the learned voice" relies on this.
    const auto xml = pluginState (learnedState (GetParam()));
    ASSERT_NE (xml, nullptr);
    EXPECT_GE (xml->getDoubleAttribute ("learnedSec"), 30.0);
    EXPECT_EQ (xml->getStringAttribute ("ringsSet"), "1");
    EXPECT_TRUE (xml->getStringAttribute ("rings").isNotEmpty());
    EXPECT_GT (xml->getDoubleAttribute ("pitchHi"), xml->getDoubleAttribute ("pitchLo"));
}

TEST_P (HostProcessing, MatchesTheRenderer)
{
    const auto f = GetParam();
    const TempFolder temp;
    const auto in = temp.dir.getChildFile ("demo.wav"), out = temp.dir.getChildFile ("rendered.wav");
    const auto& input = demo (48000.0);
    ASSERT_TRUE (writeWav (in, input, 48000.0, 32)); // float: the renderer reads exactly these samples

    juce::String log;
    ASSERT_EQ (runProgram ({ ORVANE_RENDER_PATH, "--block", "512", "--quiet", in.getFullPathName(), out.getFullPathName() }, log), 0)
        << log;
    const auto rendered = readWav (out);
    ASSERT_EQ (rendered.getNumSamples(), input.getNumSamples());

    // The renderer runs a mono file as mono in, mono out; the LV2 has stereo ports, fed the same
    // signal on both (which the plug-in treats exactly like a mono track).
    auto instance = makeInstance (f, 48000.0, 512, f == Format::vst3 ? Layout { 1, 1 } : Layout { 2, 2 });
    ASSERT_NE (instance, nullptr);
    PlayingHead head;
    instance->setPlayHead (&head);
    const auto hosted = run (*instance, input, fixedBlocks (512));

    // The WAV holds 24-bit samples: allow one step of that grid (and its clipping at full scale).
    const float lsb = 1.0f / 8388607.0f;
    for (int c = 0; c < hosted.getNumChannels(); ++c)
    {
        float worst = 0.0f;
        int worstAt = 0;
        for (int i = 0; i < input.getNumSamples(); ++i)
        {
            const float d = std::abs (juce::jlimit (-1.0f, 1.0f, hosted.getSample (c, i)) - rendered.getSample (0, i));
            if (d > worst)
            {
                worst = d;
                worstAt = i;
            }
        }
        EXPECT_LE (worst, lsb * 1.01f) << "channel " << c << ", worst at sample " << worstAt;
    }

    // ... and the comparison means something: the voice was corrected.
    EXPECT_GT (maxDifference (hosted, input, 1), 0.01f);
}

TEST_P (HostProcessing, LearnedVoiceGivesTheSameOutputForAnyBlockPartition)
{
    const auto f = GetParam();
    const int prepared = preparedSizeForVaryingBlocks (f);
    const int sizes[] = { 1, 7, 64, 500, 1024, 4096 };

    for (double rate : { 44100.0, 48000.0, 88200.0, 96000.0, 192000.0 })
    {
        SCOPED_TRACE (rate);
        const auto input = passageMix (rate);

        auto reference = learnedInstance (f, rate, prepared);
        ASSERT_NE (reference, nullptr);
        const auto expected = run (*reference, input, fixedBlocks (512));
        EXPECT_EQ (countUnclean (expected), 0);
        EXPECT_GT (maxDifference (expected, input, 1), 0.01f); // the learned correction is at work

        std::vector<std::pair<std::string, BlockSizes>> partitions;
        for (int n : sizes)
            partitions.emplace_back ("blocks of " + std::to_string (n), fixedBlocks (n));
        partitions.emplace_back ("varying blocks", varyingBlocks (4096, (std::uint32_t) rate));

        for (const auto& [name, partition] : partitions)
        {
            SCOPED_TRACE (name);
            auto instance = learnedInstance (f, rate, prepared);
            ASSERT_NE (instance, nullptr);
            const auto out = run (*instance, input, partition);
            EXPECT_EQ (countUnclean (out), 0);
            EXPECT_EQ (firstDifference (out, expected, out.getNumChannels()), -1)
                << "largest difference " << maxDifference (out, expected, out.getNumChannels());
        }
    }
}

TEST_P (HostProcessing, WhileLearningAnyPartitionStaysFiniteAndClose)
{
    const auto f = GetParam();
    const int prepared = preparedSizeForVaryingBlocks (f);

    for (double rate : { 44100.0, 96000.0, 192000.0 })
    {
        SCOPED_TRACE (rate);
        // From the start of the demo: learning and the ring search are under way.
        const auto input = slice (demo (rate), rate, 0.0, 4.0);

        auto reference = makeInstance (f, rate, prepared);
        ASSERT_NE (reference, nullptr);
        const auto expected = run (*reference, input, fixedBlocks (512));

        float largest = 0.0f;
        for (const auto& partition : { fixedBlocks (1), fixedBlocks (7), fixedBlocks (4096), varyingBlocks (4096, 3) })
        {
            auto instance = makeInstance (f, rate, prepared);
            ASSERT_NE (instance, nullptr);
            const auto out = run (*instance, input, partition);
            EXPECT_EQ (countUnclean (out), 0);
            largest = std::max (largest, maxDifference (out, expected, out.getNumChannels()));
        }
        EXPECT_LT (largest, 1e-3f);
        std::printf ("[ INFO     ] %s at %g Hz: largest difference from blocks of 512 while learning %g\n",
                     formatName (f).c_str(), rate, largest);
    }

    // The whole demo: the same voice is learned whatever the partition. Only the end of the ring
    // search waits for a block start, and it cannot come before 30 s of pitched singing: until then
    // the output is the same bit for bit, and after it the notches arrive at most a block apart.
    const auto& input = demo (48000.0);
    auto reference = makeInstance (f, 48000.0, prepared);
    auto varying = makeInstance (f, 48000.0, prepared);
    ASSERT_NE (reference, nullptr);
    ASSERT_NE (varying, nullptr);
    const auto expected = run (*reference, input, fixedBlocks (512));
    const auto out = run (*varying, input, varyingBlocks (4096, 17));
    EXPECT_EQ (countUnclean (out), 0);
    EXPECT_EQ (firstDifference (out, expected, out.getNumChannels(), 0, 30 * 48000), -1);
    double error = 0.0, signal = 0.0;
    for (int i = 0; i < out.getNumSamples(); ++i)
    {
        error += juce::square ((double) out.getSample (0, i) - expected.getSample (0, i));
        signal += juce::square ((double) expected.getSample (0, i));
    }
    EXPECT_LT (10.0 * std::log10 (error / signal + 1e-30), -40.0);
    EXPECT_EQ (learnedSummary (saveState (*varying)), learnedSummary (saveState (*reference)));
}

TEST_P (HostProcessing, PreparationAndRateChangesKeepTheLearnedVoice)
{
    const auto f = GetParam();
    const auto learned = learnedSummary (learnedState (f));
    auto instance = learnedInstance (f, 48000.0, 512);
    ASSERT_NE (instance, nullptr);

    const struct
    {
        double rate;
        int block;
    } preparations[] = { { 48000.0, 512 }, { 44100.0, 256 }, { 96000.0, 1024 }, { 96000.0, 1024 }, { 192000.0, 64 }, { 48000.0, 512 } };

    for (const auto& p : preparations)
    {
        SCOPED_TRACE (p.rate);
        instance->releaseResources();
        prepare (*instance, p.rate, p.block);
        EXPECT_EQ (learnedSummary (saveState (*instance)), learned);

        // Singing after the change is corrected as a fresh instance given the voice corrects it:
        // exactly, once the stage filters' first control tick after the reset has died away.
        const auto input = slice (demo (p.rate), p.rate, orvane::demo::demoPassages()[0].start, 0.3);
        const auto out = run (*instance, input, fixedBlocks (p.block));
        auto fresh = learnedInstance (f, p.rate, p.block);
        ASSERT_NE (fresh, nullptr);
        const auto expected = run (*fresh, input, fixedBlocks (p.block));
        EXPECT_LT (maxDifference (out, expected, out.getNumChannels()), 1e-3f);
        EXPECT_EQ (firstDifference (out, expected, out.getNumChannels(), (int) (0.05 * p.rate)), -1);
        EXPECT_EQ (learnedSummary (saveState (*instance)), learned);
    }
}

TEST_P (HostProcessing, NonFiniteInputRecoversAtOnce)
{
    const auto f = GetParam();
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();

    const struct
    {
        const char* name;
        std::function<void (float*, int)> spoil;
    } cases[] = {
        { "one NaN", [nan] (float* x, int) { x[100] = nan; } },
        { "one +inf", [inf] (float* x, int) { x[3] = inf; } },
        { "one -inf", [inf] (float* x, int n) { x[n - 1] = -inf; } },
        { "NaN and inf mixed", [inf, nan] (float* x, int n) { for (int i = 0; i < n; i += 3) x[i] = (i % 2) ? nan : -inf; } },
        { "all NaN", [nan] (float* x, int n) { std::fill (x, x + n, nan); } },
        { "huge but finite", [] (float* x, int n) { std::fill (x, x + n, 3.0e38f); } },
    };

    for (bool bypassed : { false, true })
        for (const auto& c : cases)
        {
            SCOPED_TRACE (std::string (c.name) + (bypassed ? ", bypassed" : ""));
            auto instance = learnedInstance (f, 48000.0, 512);
            ASSERT_NE (instance, nullptr);
            auto input = passageMix (48000.0);
            c.spoil (input.getWritePointer (0, 2048), 512); // the fifth block
            const auto out = run (*instance, input, fixedBlocks (512),
                                  { [bypassed] (int) { return bypassed; }, {} });

            // The block after the bad one, and everything later, is clean again.
            juce::AudioBuffer<float> after (out.getNumChannels(), out.getNumSamples() - 2560);
            for (int ch = 0; ch < out.getNumChannels(); ++ch)
                after.copyFrom (ch, 0, out, ch, 2560, after.getNumSamples());
            EXPECT_EQ (countUnclean (after), 0);
            EXPECT_GT (after.getRMSLevel (0, after.getNumSamples() - 4800, 4800), 0.001f); // and not muted for good
        }
}

TEST_P (HostProcessing, AudioThreadAllocatesNothingAndOutputIsClean)
{
    // The counting allocator of this program must be the one the plug-in's code calls.
    EXPECT_EQ (dlsym (RTLD_DEFAULT, "malloc"), reinterpret_cast<void*> (&malloc));
    EXPECT_EQ (dlsym (RTLD_DEFAULT, "_Znwm"), reinterpret_cast<void*> (static_cast<void* (*) (std::size_t)> (&::operator new)));

    const auto f = GetParam();
    auto instance = makeInstance (f, 48000.0, 512);
    ASSERT_NE (instance, nullptr);
    const auto params = pluginParameters (*instance);
    const auto& input = demo (48000.0);

    // The whole demo: learning, the end of the ring search, fits, a restored voice half-way,
    // bypass in and out, and automation from the message thread meanwhile.
    const auto saved = learnedState (f);
    std::atomic<bool> done { false };
    std::atomic<int> blocksDone { 0 };
    std::size_t allocations = 0;
    int unclean = 0;

    std::atomic<bool> warmedUp { false };
    std::thread audio ([&]
                       {
                           const int channels = std::max (instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels());
                           juce::AudioBuffer<float> io (channels, 512);
                           juce::MidiBuffer midi;
                           auto* bypass = instance->getBypassParameter();

                           // Not counted: the first parameter change that JUCE's VST3 wrapper sees on a
                           // new thread makes the loader allocate the plug-in's thread-local storage,
                           // once per thread. The message thread keeps still meanwhile, so the change
                           // reaches the plug-in through this block.
                           params[0]->setValue (0.75f);
                           io.clear();
                           instance->processBlock (io, midi);
                           warmedUp = true;

                           // JUCE's LV2 wrapper reallocates its buffer whenever a block is longer than the
                           // one before, so that format gets blocks of one size.
                           const auto sizes = f == Format::vst3 ? varyingBlocks (512, 9) : fixedBlocks (512);
                           int index = 0;
                           for (int start = 0; start < input.getNumSamples(); ++index)
                           {
                               const int n = std::min (sizes (index), input.getNumSamples() - start);
                               juce::AudioBuffer<float> block (io.getArrayOfWritePointers(), channels, 0, n);
                               for (int c = 0; c < instance->getTotalNumInputChannels(); ++c)
                                   block.copyFrom (c, 0, input, 0, start, n);

                               const bool bypassed = (start / 48000) % 9 == 8;
                               if (bypass != nullptr && (bypass->getValue() >= 0.5f) != bypassed)
                                   bypass->setValue (bypassed ? 1.0f : 0.0f);
                               {
                                   const juce::ScopedLock lock (instance->getCallbackLock());
                                   const orvane::test::AllocationCounter counter;
                                   if (bypassed)
                                       instance->processBlockBypassed (block, midi);
                                   else
                                       instance->processBlock (block, midi);
                                   allocations += counter.count();
                               }
                               unclean += countUnclean (block);
                               start += n;
                               blocksDone = index + 1;
                           }
                           done = true;
                       });

    while (! warmedUp)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));

    bool restored = false;
    juce::Random random (5);
    while (! done)
    {
        params[(size_t) random.nextInt (4)]->setValue (random.nextFloat());
        if (! restored && blocksDone > 2000)
        {
            // A session reloaded while the transport runs: the host restores on the message thread.
            restoreState (*instance, saved);
            restored = true;
        }
        pumpMessages (5);
    }
    audio.join();

    EXPECT_TRUE (restored);
    EXPECT_EQ (allocations, 0u);
    EXPECT_EQ (unclean, 0);
}

INSTANTIATE_TEST_SUITE_P (Formats, HostProcessing, ::testing::Values (Format::vst3, Format::lv2), FormatName());

#include "PluginHost.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

using namespace orvane::host;

// Parameters as hosts drive them: automation points between small sub-blocks, jumps between the
// extremes, values from another thread while audio runs, and values no host should send.

namespace
{
class HostAutomation : public ::testing::TestWithParam<Format>
{
};

/** What is wrong with the parameters as the plug-in itself holds them (the values in the state it
    saves), or an empty string. */
std::string pluginValueProblem (juce::AudioPluginInstance& instance)
{
    const auto state = pluginState (saveState (instance));
    if (state == nullptr)
        return "no state";
    int count = 0;
    for (auto* param : state->getChildWithTagNameIterator ("PARAM"))
    {
        const auto id = param->getStringAttribute ("id");
        const double v = param->getDoubleAttribute ("value", std::nan (""));
        const double low = id == "output" ? -12.0 : 0.0, high = id == "output" ? 12.0 : 1.0;
        if (! (v >= low && v <= high))
            return "plug-in holds " + id.toStdString() + " at " + param->getStringAttribute ("value").toStdString();
        ++count;
    }
    return count == 5 ? std::string() : "the state holds " + std::to_string (count) + " parameters";
}

/** The same, and the values as the host shows them. */
std::string parameterProblem (juce::AudioPluginInstance& instance)
{
    for (auto* p : pluginParameters (instance))
    {
        const float v = p->getValue();
        if (! (v >= 0.0f && v <= 1.0f))
            return "host shows " + p->getName (32).toStdString() + " at " + std::to_string (v);
    }
    return pluginValueProblem (instance);
}
} // namespace

TEST_P (HostAutomation, FuzzedAutomationInSmallSubBlocks)
{
    const auto f = GetParam();
    for (bool learned : { false, true })
    {
        SCOPED_TRACE (learned ? "learned voice" : "learning");
        auto instance = makeInstance (f, 48000.0, 512);
        ASSERT_NE (instance, nullptr);
        if (learned)
            restoreState (*instance, learnedState (f));
        const auto params = pluginParameters (*instance);

        juce::Random random (learned ? 11 : 12);
        RunOptions options;
        options.beforeBlock = [&] (int, int)
        {
            // One to three parameters move per sub-block: anywhere, to an end, or a small step.
            for (int k = random.nextInt ({ 1, 4 }); --k >= 0;)
            {
                auto* p = params[(size_t) random.nextInt ((int) params.size())];
                switch (random.nextInt (3))
                {
                    case 0: p->setValue (random.nextFloat()); break;
                    case 1: p->setValue (random.nextBool() ? 0.0f : 1.0f); break;
                    default: p->setValue (juce::jlimit (0.0f, 1.0f, p->getValue() + (random.nextFloat() - 0.5f) * 0.02f)); break;
                }
            }
        };

        const auto input = learned ? passageMix (48000.0) : slice (demo (48000.0), 48000.0, 0.0, 3.0);
        const auto out = run (*instance, input, [&random] (int) { return 1 + random.nextInt (64); }, options);

        EXPECT_EQ (countUnclean (out), 0);
        EXPECT_EQ (parameterProblem (*instance), "");
        EXPECT_GT (out.getRMSLevel (0, 0, out.getNumSamples()), 0.001f);
    }
}

TEST_P (HostAutomation, ValuesNoHostShouldSend)
{
    // Out-of-range and non-finite normalised values, then the default again: the audio stays clean
    // and comes back, and the parameters end in range.
    const auto f = GetParam();
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();

    for (float bad : { -1.0f, 2.0f, 1.0e30f, -inf, inf, nan })
        for (int index = 0; index < 5; ++index)
        {
            SCOPED_TRACE ("parameter " + std::to_string (index) + " set to " + std::to_string (bad));
            auto instance = makeInstance (f, 48000.0, 512);
            ASSERT_NE (instance, nullptr);
            restoreState (*instance, learnedState (f));
            auto* p = pluginParameters (*instance)[(size_t) index];
            const float normal = p->getDefaultValue();

            std::string whileHeld;
            RunOptions options;
            options.beforeBlock = [&] (int block, int)
            {
                if (block == 2)
                    p->setValue (bad);
                if (block == 4)
                    whileHeld = pluginValueProblem (*instance); // the host shows what it sent
                if (block == 6)
                    p->setValue (normal);
            };
            const auto out = run (*instance, slice (demo (48000.0), 48000.0, 40.0, 0.3), fixedBlocks (512), options);
            EXPECT_EQ (countUnclean (out), 0);
            EXPECT_GT (out.getRMSLevel (0, out.getNumSamples() - 4800, 4800), 0.001f);
            EXPECT_EQ (whileHeld, "");
            EXPECT_EQ (parameterProblem (*instance), "");
        }
}

TEST_P (HostAutomation, ChangesFromAnotherThreadWhileAudioRuns)
{
    const auto f = GetParam();
    auto instance = makeInstance (f, 48000.0, 256);
    ASSERT_NE (instance, nullptr);
    restoreState (*instance, learnedState (f));
    const auto params = pluginParameters (*instance);
    const auto input = passageMix (48000.0);

    BackgroundAudio audio (*instance, input, false);
    std::atomic<bool> stop { false };

    // A control surface on its own thread, sweeping every parameter as fast as it can.
    std::thread surface ([&]
                         {
                             juce::Random random (3);
                             while (! stop)
                             {
                                 auto* p = params[(size_t) random.nextInt ((int) params.size())];
                                 p->beginChangeGesture();
                                 p->setValue (random.nextFloat());
                                 p->endChangeGesture();
                             }
                         });

    // Meanwhile the message thread reads the values back as a host's display would.
    const auto until = juce::Time::getMillisecondCounter() + 1500;
    while (juce::Time::getMillisecondCounter() < until)
    {
        for (auto* p : params)
            (void) p->getText (p->getValue(), 32);
        pumpMessages (10);
    }
    stop = true;
    surface.join();
    audio.stop();

    EXPECT_GT (audio.blocks.load(), 100);
    EXPECT_EQ (audio.unclean.load(), 0);
    pumpMessages (50);
    EXPECT_EQ (parameterProblem (*instance), "");
}

INSTANTIATE_TEST_SUITE_P (Formats, HostAutomation, ::testing::Values (Format::vst3, Format::lv2), FormatName());

TEST (HostAutomationAcrossFormats, EachControlSweptThroughTheLv2AsThroughTheVst3)
{
    // A host moving one control through its range during playback, a new value at the start of
    // every block of varying size: through the LV2's control port it must sound, bit for bit, as
    // through the VST3's parameter. The values lie on a grid both formats' conversions keep exact.
    const auto input = slice (demo (48000.0), 48000.0, 34.0, 3.0);
    const auto sizes = varyingBlocks (512, 21);

    for (const auto* id : { "clarity", "mud", "resonance", "air", "output" })
    {
        SCOPED_TRACE (id);
        juce::AudioBuffer<float> outputs[2];
        for (const auto f : { Format::vst3, Format::lv2 })
        {
            auto instance = makeInstance (f, 48000.0, 512, Layout { 2, 2 });
            ASSERT_NE (instance, nullptr);
            restoreState (*instance, learnedState (f));
            auto* p = parameter (*instance, id);
            ASSERT_NE (p, nullptr);

            RunOptions options;
            options.beforeBlock = [p] (int block, int) { p->setValue ((float) ((block * 7) % 65) / 64.0f); };
            outputs[f == Format::lv2 ? 1 : 0] = run (*instance, input, sizes, options);
        }
        EXPECT_EQ (countUnclean (outputs[1]), 0);
        EXPECT_EQ (firstDifference (outputs[0], outputs[1], 2), -1) << "largest difference " << maxDifference (outputs[0], outputs[1], 2);
    }
}

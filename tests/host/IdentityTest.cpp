#include "PluginHost.h"

#include <gtest/gtest.h>

using namespace orvane::host;

// What a host learns about the plug-in before any audio runs: its name and version, its
// parameters, its buses and timing, and that instances come and go cleanly.

namespace
{
class HostIdentity : public ::testing::TestWithParam<Format>
{
};

struct ExpectedParameter
{
    const char* id;
    const char* name;
    float normalisedDefault;
    const char* defaultText;
    float plainMin, plainMax;
};

constexpr ExpectedParameter expectedParameters[] = {
    { "clarity", "Clarity", 0.8f, "80%", 0.0f, 1.0f },
    { "mud", "Mud", 0.5f, "50%", 0.0f, 1.0f },
    { "resonance", "Resonance", 0.6f, "60%", 0.0f, 1.0f },
    { "air", "Air", 0.4f, "40%", 0.0f, 1.0f },
    { "output", "Output", 0.5f, "0.0 dB", -12.0f, 12.0f },
};

float rmsOfTail (const juce::AudioBuffer<float>& b, int channel, int length)
{
    return b.getRMSLevel (channel, b.getNumSamples() - length, length);
}
} // namespace

TEST_P (HostIdentity, NameVersionTimingAndMidi)
{
    const auto f = GetParam();
    const auto description = describe (f);
    EXPECT_EQ (description.name, "Orvane");
    EXPECT_FALSE (description.isInstrument);
    if (f == Format::vst3)
    {
        EXPECT_EQ (description.version, "0.6.4"); // LV2 hosts are given no version string
    }

    const auto instance = makeInstance (f);
    ASSERT_NE (instance, nullptr);
    EXPECT_EQ (instance->getName(), "Orvane");
    EXPECT_FALSE (instance->acceptsMidi());
    EXPECT_FALSE (instance->producesMidi());
    EXPECT_EQ (instance->getLatencySamples(), 0);
    // One program, "Default": JUCE's VST3 wrapper makes a program parameter only when there are several,
    // and the LV2 bundle exports no preset for a lone program, so JUCE's hosts list none. (A VST 3 host
    // that reads the program list sees "Default".)
    EXPECT_EQ (instance->getNumPrograms(), 0);
    EXPECT_EQ (instance->getProgramName (0), "");
    if (f == Format::vst3)
    {
        EXPECT_DOUBLE_EQ (instance->getTailLengthSeconds(), 0.01); // JUCE's LV2 host cannot ask for it
    }
}

TEST_P (HostIdentity, FiveParametersWithIdsDefaultsAndText)
{
    const auto f = GetParam();
    const auto instance = makeInstance (f);
    ASSERT_NE (instance, nullptr);

    const auto params = pluginParameters (*instance);
    ASSERT_EQ (params.size(), std::size (expectedParameters));

    for (size_t i = 0; i < params.size(); ++i)
    {
        const auto& expected = expectedParameters[i];
        SCOPED_TRACE (expected.id);
        auto* p = parameter (*instance, expected.id);
        ASSERT_NE (p, nullptr);
        EXPECT_EQ (p, params[i]); // the host's order is the plug-in's (LV2: the ports' order)
        EXPECT_EQ (p->getName (64), expected.name);
        EXPECT_NEAR (p->getDefaultValue(), expected.normalisedDefault, 1e-6f);
        EXPECT_NEAR (p->getValue(), expected.normalisedDefault, 1e-6f);
        EXPECT_TRUE (p->isAutomatable());

        if (f == Format::vst3)
        {
            // The plug-in's own texts reach the host.
            EXPECT_EQ (p->getText (p->getValue(), 64), expected.defaultText);
        }
        else
        {
            // JUCE's LV2 host prints plain values: they show the ranges.
            EXPECT_NEAR (p->getText (0.0f, 64).getFloatValue(), expected.plainMin, 1e-4f);
            EXPECT_NEAR (p->getText (1.0f, 64).getFloatValue(), expected.plainMax, 1e-4f);
            EXPECT_NEAR (p->getText (p->getValue(), 64).getFloatValue(),
                         expected.plainMin + expected.normalisedDefault * (expected.plainMax - expected.plainMin), 1e-4f);
        }
    }

    if (f == Format::vst3)
    {
        auto* output = parameter (*instance, "output");
        auto* clarity = parameter (*instance, "clarity");
        EXPECT_EQ (output->getLabel(), "dB");
        EXPECT_EQ (output->getText (1.0f, 64), "+12.0 dB");
        EXPECT_EQ (output->getText (0.0f, 64), "-12.0 dB");
        EXPECT_EQ (clarity->getText (1.0f, 64), "100%");
        EXPECT_NEAR (output->getValueForText ("+6 dB"), 0.75f, 1e-6f);
        EXPECT_NEAR (clarity->getValueForText ("45 %"), 0.45f, 1e-6f);
    }
}

TEST_P (HostIdentity, BusLayouts)
{
    const auto f = GetParam();
    juce::String error;
    const auto instance = createInstance (f, error);
    ASSERT_NE (instance, nullptr) << error;

    const struct
    {
        const char* name;
        juce::AudioChannelSet in, out;
        bool accepted;
    } cases[] = {
        { "mono/mono", juce::AudioChannelSet::mono(), juce::AudioChannelSet::mono(), true },
        { "stereo/stereo", juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo(), true },
        { "mono/stereo", juce::AudioChannelSet::mono(), juce::AudioChannelSet::stereo(), true },
        { "stereo/mono", juce::AudioChannelSet::stereo(), juce::AudioChannelSet::mono(), false },
        { "none/stereo", juce::AudioChannelSet::disabled(), juce::AudioChannelSet::stereo(), false },
        { "5.1/5.1", juce::AudioChannelSet::create5point1(), juce::AudioChannelSet::create5point1(), false },
        { "stereo/5.1", juce::AudioChannelSet::stereo(), juce::AudioChannelSet::create5point1(), false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);

        // An LV2 plug-in has fixed ports: a host cannot ask for any layout but the declared one. A
        // VST3 host may switch any bus off; JUCE's wrapper then feeds silence instead of asking.
        if (f == Format::lv2 && ! (c.in == juce::AudioChannelSet::stereo() && c.out == juce::AudioChannelSet::stereo()))
            continue;
        if (f == Format::vst3 && c.in.isDisabled())
            continue;

        EXPECT_EQ (instance->checkBusesLayoutSupported (layout), c.accepted);
        if (! c.accepted)
            continue;

        // An accepted layout is taken and processes with its channel counts.
        ASSERT_TRUE (instance->setBusesLayout (layout));
        prepare (*instance, 48000.0, 256);
        EXPECT_EQ (instance->getTotalNumInputChannels(), c.in.size());
        EXPECT_EQ (instance->getTotalNumOutputChannels(), c.out.size());
        const auto out = run (*instance, slice (demo (48000.0), 48000.0, 1.0, 0.1), fixedBlocks (256));
        EXPECT_EQ (countUnclean (out), 0);
        EXPECT_GT (out.getRMSLevel (c.out.size() - 1, 0, out.getNumSamples()), 0.01f);
        instance->releaseResources();
    }
}

TEST_P (HostIdentity, InstancesOpenAndCloseColdWarmAndSideBySide)
{
    const auto f = GetParam();

    // Cold (the first in this process, unless another test ran before) and warm.
    for (int round = 0; round < 3; ++round)
    {
        auto instance = makeInstance (f);
        ASSERT_NE (instance, nullptr);
        run (*instance, slice (demo (48000.0), 48000.0, 1.0, 0.05), fixedBlocks (512));
        instance->releaseResources();
    }

    // Four at once, each with its own output level: nothing is shared between instances. Nothing is
    // learned yet, so each passes its input at its output gain once the 50 ms ramp is over.
    const float outputDb[] = { -12.0f, 0.0f, 6.0f, 12.0f };
    std::vector<std::unique_ptr<juce::AudioPluginInstance>> instances;
    for (float db : outputDb)
    {
        instances.push_back (makeInstance (f));
        ASSERT_NE (instances.back(), nullptr);
        parameter (*instances.back(), "output")->setValue ((db + 12.0f) / 24.0f);
    }

    const auto input = slice (demo (48000.0), 48000.0, 1.0, 0.2);
    const float inputRms = rmsOfTail (input, 0, 2048);
    for (size_t k = 0; k < instances.size(); ++k)
    {
        const auto out = run (*instances[k], input, fixedBlocks (512));
        EXPECT_NEAR (juce::Decibels::gainToDecibels (rmsOfTail (out, 0, 2048) / inputRms), outputDb[k], 0.05f) << k;
    }

    // Closed out of order.
    instances.erase (instances.begin() + 1);
    instances.erase (instances.begin() + 2);
    instances.clear();

    auto last = makeInstance (f);
    ASSERT_NE (last, nullptr);
    EXPECT_EQ (countUnclean (run (*last, input, fixedBlocks (512))), 0);
}

INSTANTIATE_TEST_SUITE_P (Formats, HostIdentity, ::testing::Values (Format::vst3, Format::lv2), FormatName());

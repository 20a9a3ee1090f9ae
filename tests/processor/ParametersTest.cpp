/*
 * Checks what a host can ask of OrvaneProcessor without any audio running: its parameters'
 * defaults, order, text and bounds, then its fixed answers and the bus layouts it takes.
 * Parameters are fetched by string id from the value tree state, and values pass between plain
 * units and the host's 0 to 1 range through the parameter's own conversion. The tests share no
 * processor, so none sees a value that another has set.
 */
#include "common/ProcessorHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace orvane::test;

TEST (Parameters, FreshInstanceShowsDefaults)
{
    OrvaneProcessor p;
    const std::pair<const char*, const char*> expected[] = {
        { "clarity", "80%" }, { "mud", "50%" }, { "resonance", "60%" }, { "air", "40%" }, { "output", "0.0 dB" }
    };
    for (auto [id, text] : expected)
    {
        auto* param = p.getValueTreeState().getParameter (id);
        ASSERT_NE (param, nullptr) << id;
        EXPECT_EQ (param->getCurrentValueAsText(), text) << id;
    }

    const auto& params = p.getParameters();
    // Asserted because the loop below dereferences five entries; with fewer it would go through a
    // null pointer.
    ASSERT_EQ (params.size(), 5);
    const char* order[] = { "clarity", "mud", "resonance", "air", "output" };
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (dynamic_cast<juce::RangedAudioParameter*> (params[i])->getParameterID(), order[i]);
}

TEST (Parameters, TextFunctions)
{
    OrvaneProcessor p;
    auto* clarity = p.getValueTreeState().getParameter ("clarity");
    auto* output = p.getValueTreeState().getParameter ("output");

    struct Case { juce::RangedAudioParameter* param; float plain; const char* text; };
    // The text follows the rounded value: 0.004 is 0.4 percent and shows as 0%, and 0.04 dB rounds
    // to 0.0, so it gets no plus sign, while 0.1 dB does.
    const Case cases[] = {
        { clarity, 0.004f, "0%" }, { clarity, 0.996f, "100%" }, { clarity, 0.0f, "0%" }, { clarity, 1.0f, "100%" },
        { output, 0.04f, "0.0 dB" }, { output, 0.1f, "+0.1 dB" }, { output, -12.0f, "-12.0 dB" },
        { output, 3.0f, "+3.0 dB" }, { output, -2.5f, "-2.5 dB" }, { output, 12.0f, "+12.0 dB" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (c.param->getText (c.param->convertTo0to1 (c.plain), 32), c.text) << c.plain;

    struct Parse { juce::RangedAudioParameter* param; const char* text; float plain; };
    // A bare number counts in the shown unit, so "80" and "80%" both mean 0.8.
    const Parse parses[] = {
        { clarity, "45 %", 0.45f }, { clarity, "80%", 0.8f }, { clarity, "80", 0.8f }, { output, "+6 dB", 6.0f },
    };
    for (const auto& c : parses)
        EXPECT_NEAR (c.param->convertFrom0to1 (c.param->getValueForText (c.text)), c.plain, 1e-6) << c.text;
}

TEST (Parameters, NonFiniteValuesFromAHostLandOnTheDefault)
{
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    for (const char* id : { "clarity", "mud", "resonance", "air", "output" })
    {
        OrvaneProcessor p;
        auto* param = p.getValueTreeState().getParameter (id);
        const float fallback = param->convertFrom0to1 (param->getDefaultValue());
        struct Case { float normalised; float plain; };
        // NaN has no order and so no nearer end to be clamped to; it goes to the default, while
        // the infinities and the out-of-range 2.0 go to an end of the range.
        const Case cases[] = { { nan, fallback }, { inf, param->getNormalisableRange().end },
                               { -inf, param->getNormalisableRange().start }, { 2.0f, param->getNormalisableRange().end } };
        for (const auto& c : cases)
        {
            param->setValueNotifyingHost (c.normalised);
            // The raw value is in plain units, unlike getValue(), which is normalised.
            EXPECT_EQ (p.getValueTreeState().getRawParameterValue (id)->load(), c.plain) << id << " " << c.normalised;
            EXPECT_TRUE (std::isfinite (param->getValue())) << id;
            EXPECT_TRUE (std::isfinite (param->convertTo0to1 (nan))) << id;
        }
        // NaN is unequal to itself, so this comparison fails if parsing lets one through.
        EXPECT_EQ (param->getValueForText ("nan"), param->getValueForText ("nan")) << id; // never NaN
    }
}

TEST (Parameters, HostFacingAnswers)
{
    OrvaneProcessor p;
    EXPECT_EQ (p.getName(), "Orvane");
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getProgramName (0), "Default");
    EXPECT_FALSE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_FALSE (p.isMidiEffect());
    EXPECT_DOUBLE_EQ (p.getTailLengthSeconds(), 0.01);
    EXPECT_EQ (p.getLatencySamples(), 0);
    EXPECT_TRUE (p.hasEditor());
}

TEST (Parameters, BusLayoutRule)
{
    using Set = juce::AudioChannelSet;
    struct Case { Set in, out; bool accepted; };
    // Mono may widen to stereo, but stereo may not fold down to mono; a disabled bus or 5.1 is
    // refused.
    const Case cases[] = {
        { Set::mono(), Set::mono(), true },
        { Set::stereo(), Set::stereo(), true },
        { Set::mono(), Set::stereo(), true },
        { Set::stereo(), Set::mono(), false },
        { Set::disabled(), Set::stereo(), false },
        { Set::create5point1(), Set::create5point1(), false },
        { Set::stereo(), Set::create5point1(), false },
        { Set::mono(), Set::disabled(), false },
    };

    OrvaneProcessor p;
    // The query leaves the processor's current layout as it is, so one instance serves all the
    // cases.
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (p.checkBusesLayoutSupported (layout), c.accepted) << c.in.getDescription() << " -> " << c.out.getDescription();
    }
}

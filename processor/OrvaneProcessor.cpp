#include "OrvaneProcessor.h"

namespace
{
juce::String percentText (float v, int)
{
    return juce::String (juce::roundToInt (v * 100.0f)) + "%";
}

float percentParse (const juce::String& text)
{
    return text.getFloatValue() / 100.0f;
}

juce::String decibelText (float v, int)
{
    return (v > 0.04f ? "+" : "") + juce::String (v, 1) + " dB";
}
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout OrvaneProcessor::createLayout()
{
    const auto percent = juce::AudioParameterFloatAttributes()
                             .withStringFromValueFunction (percentText)
                             .withValueFromStringFunction (percentParse);
    const auto decibels = juce::AudioParameterFloatAttributes()
                              .withLabel ("dB")
                              .withStringFromValueFunction (decibelText);

    const juce::NormalisableRange<float> unit (0.0f, 1.0f, 0.0f, 1.0f, false);
    const juce::NormalisableRange<float> outputRange (-12.0f, 12.0f, 0.0f, 1.0f, false);

    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "clarity", 1 }, "Clarity", unit, 0.8f, percent),
                std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "mud", 1 }, "Mud", unit, 0.5f, percent),
                std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "resonance", 1 }, "Resonance", unit, 0.6f, percent),
                std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "air", 1 }, "Air", unit, 0.4f, percent),
                std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "output", 1 }, "Output", outputRange, 0.0f, decibels));
    return layout;
}

OrvaneProcessor::OrvaneProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, nullptr, "Orvane", createLayout())
{
    clarityParam = apvts.getRawParameterValue ("clarity");
    mudParam = apvts.getRawParameterValue ("mud");
    resonanceParam = apvts.getRawParameterValue ("resonance");
    airParam = apvts.getRawParameterValue ("air");
    outputParam = apvts.getRawParameterValue ("output");

    // Until prepareToPlay the output gain follows the parameter without a ramp.
    outputGain.setCurrentAndTargetValue (juce::Decibels::decibelsToGain (outputParam->load()));

    for (auto& g : appliedGainsPublished)
        g.store (0.0f);
    for (auto& v : ringNotchHz)
        v.store (0.0f);
    for (auto& v : ringNotchDb)
        v.store (0.0f);
}

OrvaneProcessor::~OrvaneProcessor() = default;

bool OrvaneProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto in = layouts.getMainInputChannelSet();
    const auto out = layouts.getMainOutputChannelSet();

    if (out != juce::AudioChannelSet::mono() && out != juce::AudioChannelSet::stereo())
        return false;
    if (in == out)
        return true;
    return in == juce::AudioChannelSet::mono() && out == juce::AudioChannelSet::stereo();
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new OrvaneProcessor();
}

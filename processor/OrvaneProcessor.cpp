/*
 * Declares the plug-in's five parameters, with their text and ranges, and readies the processor
 * for playback. The constructor builds the parameter tree from createLayout and keeps a pointer to
 * the raw value of each parameter, so later reads need no search by ID. prepareToPlay then sizes
 * the dry copy, settles the fades, clears the loudness match and prepares the engine with the
 * current controls before publishing its state.
 */
#include "OrvaneProcessor.h"

namespace
{
juce::String percentText (float v, int)
{
    return juce::String (juce::roundToInt (v * 100.0f)) + "%";
}

// Reads the number as a percentage with or without the sign: "80%" and "80" both give 0.8, while
// "0.8" gives 0.008.
float percentParse (const juce::String& text)
{
    return text.getFloatValue() / 100.0f;
}

juce::String decibelText (float v, int)
{
    // The threshold keeps the plus sign off tiny values that print as 0.0, such as 0.03; 3 dB
    // reads "+3.0 dB".
    return (v > 0.04f ? "+" : "") + juce::String (v, 1) + " dB";
}

// A linear range like JUCE's own, except that a non-finite value from a host, an automation lane or a
// text field lands on the default instead of making the parameter NaN.
juce::NormalisableRange<float> linearRange (float lo, float hi, float fallback)
{
    // In order: from 0..1, to 0..1, and snapping to a legal value. For -12..12, 0.75 becomes 6 and
    // 6 goes back to 0.75. Infinity also lands on the default, not on the nearer end. The ends
    // must differ, since the second function divides by their distance.
    return { lo, hi,
             [fallback] (float start, float end, float proportion)
             { return std::isfinite (proportion) ? start + (end - start) * proportion : fallback; },
             [fallback] (float start, float end, float v)
             { return ((std::isfinite (v) ? v : fallback) - start) / (end - start); },
             [fallback] (float start, float end, float v)
             { return ! std::isfinite (v) ? fallback : (v <= start ? start : (v >= end ? end : v)); } };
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

    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    // Each default is given twice, as the range's fallback and as the parameter's own, and the two
    // must stay equal. The IDs are looked up again in the constructor and in the parameter tips.
    layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "clarity", 1 }, "Clarity", linearRange (0.0f, 1.0f, 0.8f), 0.8f, percent),
                std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "mud", 1 }, "Mud", linearRange (0.0f, 1.0f, 0.5f), 0.5f, percent),
                std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "resonance", 1 }, "Resonance", linearRange (0.0f, 1.0f, 0.6f), 0.6f, percent),
                std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "air", 1 }, "Air", linearRange (0.0f, 1.0f, 0.4f), 0.4f, percent),
                std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "output", 1 }, "Output", linearRange (-12.0f, 12.0f, 0.0f), 0.0f, decibels));
    return layout;
}

OrvaneProcessor::OrvaneProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, nullptr, "Orvane", createLayout())
{
    // An ID missing from createLayout would give a null pointer here. The values are in the
    // parameter's own units, not 0..1.
    clarityParam = apvts.getRawParameterValue ("clarity");
    mudParam = apvts.getRawParameterValue ("mud");
    resonanceParam = apvts.getRawParameterValue ("resonance");
    airParam = apvts.getRawParameterValue ("air");
    outputParam = apvts.getRawParameterValue ("output");

    if (wrapperType == wrapperType_Standalone)
        quitOnTerminationSignals();
}

OrvaneProcessor::~OrvaneProcessor() = default;

void OrvaneProcessor::prepareToPlay (double newSampleRate, int maximumExpectedSamplesPerBlock)
{
    // Block entry
    maxBlockSize = std::max (1, maximumExpectedSamplesPerBlock);
    prepared = true;
    // Two channels cover the widest layout accepted below.
    dryBuffer.setSize (2, maxBlockSize, false, false, true);
    // A full fade takes 20 ms: at 48 kHz that is 960 samples, so a step of 1/960.
    wetMixStep = 1.0f / (float) std::max (1, juce::roundToInt (0.02 * newSampleRate));
    // Ends a bypass fade left half done by the previous run.
    wetMix = wetMixTarget;

    // Listening aids: the meters start afresh, and the first block starts with the aid asked for.
    inputLoudness.prepare (newSampleRate);
    outputLoudness.prepare (newSampleRate);
    matchDb = 0.0f;
    matchMeasured = false;
    // Makes startListening jump to the requested aid instead of fading to it.
    heardSincePrepare = false;

    engine.prepare (newSampleRate, getControls());
    publishEngine (inputLevelState);
}

// Accepts mono to mono, stereo to stereo and mono to stereo; stereo to mono is refused.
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

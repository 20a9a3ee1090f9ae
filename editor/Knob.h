#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "FocusMark.h"

/** A rotary control for one parameter: the upper-case label above the dial, the parameter's value
    text below it. The accent colour travels in the slider's "accent" property, where the look and
    feel picks it up for the value arc and the pointer. */
class Knob : public juce::Component
{
public:
    enum Size
    {
        small = 0,
        normal = 1,
        large = 2
    };

    Knob (juce::AudioProcessorValueTreeState& state, const juce::String& parameterId, const juce::String& labelText,
          Size size, juce::Colour accent);

    void paint (juce::Graphics&) override;
    void resized() override;

    FocusMarked<juce::Slider> slider; // public: the editor sets the tooltip on the part that gets the mouse

    const juce::String& getLabel() const noexcept { return label; }
    const juce::String& getValueText() const noexcept { return valueText; }
    juce::Colour getLabelColour() const noexcept { return labelColour; }

private:
    void refreshValueText();

    juce::RangedAudioParameter* parameter = nullptr;
    juce::String label;
    juce::String valueText;
    juce::Colour labelColour;
    float radius = 21.0f;
    Size size = normal;
    // Declared after the slider so it is destroyed first.
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Knob)
};

#include "Knob.h"

#include "../ferrow/Look.h"

Knob::Knob (juce::AudioProcessorValueTreeState& state, const juce::String& parameterId, const juce::String& labelText,
            Size sizeToUse, juce::Colour accent)
    : parameter (state.getParameter (parameterId)), size (sizeToUse)
{
    jassert (parameter != nullptr);

    slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    slider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    slider.setRotaryParameters (1.2f * juce::MathConstants<float>::pi, 2.8f * juce::MathConstants<float>::pi, true);
    // The big knob is the one users fine-tune, so it gets the longer throw.
    slider.setMouseDragSensitivity (size == large ? 280 : 220);
    slider.setVelocityBasedMode (false);
    slider.setDoubleClickReturnValue (true, (double) parameter->convertFrom0to1 (parameter->getDefaultValue()));
    slider.setPopupDisplayEnabled (false, false, nullptr, 2000);

    slider.getProperties().set ("accent", (juce::int64) accent.getARGB());
    addAndMakeVisible (slider);

    radius = size == large ? 31.0f : 21.0f;
    label = labelText.toUpperCase();
    labelColour = (accent == juce::Colour (0xff9dd3c4) || size == large) ? juce::Colour (0xffeee7e3) : accent;

    attachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (state, parameterId, slider);

    // For screen readers and the keyboard: the dial is named after its label, reads its value with
    // the parameter's units (the attachment's text), and steps with the arrow keys once focused.
    slider.setTitle (labelText);
    slider.setWantsKeyboardFocus (true);
    setTitle (labelText);

    slider.onValueChange = [this] { refreshValueText(); };
    refreshValueText();
}

void Knob::refreshValueText()
{
    valueText = parameter->getText (parameter->convertTo0to1 ((float) slider.getValue()), 32);
    repaint();
}

void Knob::resized()
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    const auto top = juce::jmin (h, size == small ? 16.0f : 20.0f);
    const auto bottom = juce::jmin (h - top, size == small ? 15.0f : 18.0f);
    const auto d = 2.0f * std::ceil (1.42f * radius) + 2.0f;

    // Ties round to even, so the small knob's 24.5 lands on 24.
    slider.setBounds ((int) std::nearbyint (w * 0.5f - d * 0.5f), (int) std::nearbyint (top + (h - top - bottom) * 0.5f - d * 0.5f),
                      (int) d, (int) d);
}

void Knob::paint (juce::Graphics& g)
{
    const auto c = slider.getBounds().toFloat().getCentre();
    const float s = size == large ? 10.5f : (radius < 20.0f ? 8.2f : (radius < 40.0f ? 9.5f : 11.0f));

    g.setColour (labelColour);
    ferrow::look::drawTextAt (g, label, ferrow::look::font (1.14f * s, ferrow::look::medium, 0.056f), c.x,
                              c.y - 1.42f * radius - 8.0f, juce::Justification::horizontallyCentred);

    g.setColour (juce::Colour (0xe0eee7e3));
    ferrow::look::drawTextAt (g, valueText, ferrow::look::font (1.12f * s, ferrow::look::regular, 0.0f), c.x,
                              c.y + 1.42f * radius + 15.0f, juce::Justification::horizontallyCentred);

    // A ring just outside the dial while the keyboard is on it, clear of the label and the value.
    if (slider.isFocusShown())
    {
        const auto r = (float) slider.getWidth() * 0.5f + 2.5f;
        g.setColour (juce::Colour (0x999dd3c4));
        g.drawEllipse (c.x - r, c.y - r, 2.0f * r, 2.0f * r, 1.0f);
    }
}

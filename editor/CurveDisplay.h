#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "../dsp/Biquad.h"

#include <array>

class OrvaneProcessor;

/** The picture of the correction: the learned sections and ring notches in teal over a 40 Hz..16 kHz,
    +-9 dB grid, and the total with the signal-following stages in lilac while any of them acts.
    It reads only the processor's published values and redesigns the sections itself. */
class CurveDisplay : public juce::Component, public juce::SettableTooltipClient
{
public:
    explicit CurveDisplay (OrvaneProcessor&);

    /** Summed response of the 15 fixed sections in dB, plus the live stages when withLive is set. */
    double responseDb (double frequency, bool withLive) const;

    /** One point per pixel column across the area, from 40 Hz to 16 kHz. */
    juce::Path curvePath (juce::Rectangle<float> area, bool withLive) const;

    void paint (juce::Graphics&) override;

    /** Reloads the sections from the processor's published values (paint does this first). */
    void refresh();

    const juce::Array<orvane::BiquadCoeffs>& getLive() const noexcept { return live; }

    static float xForFrequency (juce::Rectangle<float> area, double frequency) noexcept;
    static float yForLevel (juce::Rectangle<float> area, double levelDb) noexcept;

private:
    OrvaneProcessor& processor;
    std::array<orvane::BiquadCoeffs, 15> sections {}; // 0..10 learned, 11..14 ring notches
    juce::Array<orvane::BiquadCoeffs> live;           // active stages; keeps its storage between paints
    double sampleRate = 48000.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CurveDisplay)
};

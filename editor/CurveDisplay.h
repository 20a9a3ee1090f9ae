#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "../dsp/Biquad.h"
#include "../dsp/VoiceProfile.h"
#include "../processor/Published.h"

#include <array>
#include <complex>
#include <vector>

class OrvaneProcessor;

/** The picture of the correction: the learned sections and ring notches in teal over a 40 Hz..16 kHz,
    +-9 dB grid, and the total with the signal-following stages in lilac while any of them acts.
    It reads only the processor's published values and redesigns the sections itself, and only when
    they have moved: the paths are kept between paints, and the fixed sections' sum per column is kept
    while only the live stages move. */
class CurveDisplay : public juce::Component, public juce::SettableTooltipClient
{
public:
    explicit CurveDisplay (OrvaneProcessor&);

    /** Summed response of the 15 fixed sections in dB, plus the live stages when withLive is set. */
    double responseDb (double frequency, bool withLive) const;

    /** One point per pixel column across the area, from 40 Hz to 16 kHz. */
    juce::Path curvePath (juce::Rectangle<float> area, bool withLive) const;

    void paint (juce::Graphics&) override;

    /** The display's tip, led by the name of the stage region under the pointer (with its knob and meter). */
    juce::String getTooltip() override;
    juce::String tooltipAt (juce::Point<float> position);

    /** The rounded ground, the stage regions, the grid and its labels: what never moves. */
    void paintBackground (juce::Graphics&) const;

    /** When set, the parent draws the background (it keeps it in its own picture) and loads the values
        from its timer through refreshIfChanged and repaintWhatMoved; paint then draws what was loaded
        last, so a repainted strip always matches what the timer asked to repaint. Otherwise paint
        loads the present values itself and draws everything. */
    void setDrivenByParent (bool b) noexcept { drivenByParent = b; }

    /** Reloads the sections from the processor's published values. */
    void refresh();

    /** Reloads the sections only if a published gain, band, ring or the sample rate moved since the last
        load; returns whether anything did (the editor's timer repaints the curve only then). */
    bool refreshIfChanged();

    /** After refreshIfChanged: repaints the whole display when the teal curve moved, otherwise only the
        strip the lilac curve covered before and covers now. */
    void repaintWhatMoved();

    /** How many times the paths were rebuilt and the display painted; the tests read them to see that
        unchanged values cost nothing. */
    int getPathBuilds() const noexcept { return pathBuilds; }
    int getPaints() const noexcept { return paints; }

    const juce::Array<orvane::BiquadCoeffs>& getLive() const noexcept { return live; }

    static float xForFrequency (juce::Rectangle<float> area, double frequency) noexcept;
    static float yForLevel (juce::Rectangle<float> area, double levelDb) noexcept;

private:
    // What the curve is drawn from: the fixed sections (learned gains, notches, the rate) and the live stages.
    static bool sameFixed (const PublishedValues& a, const PublishedValues& b) noexcept;
    static bool sameLive (const PublishedValues& a, const PublishedValues& b) noexcept;

    double columnDb (const orvane::BiquadCoeffs&, size_t column) const noexcept;
    void load (const PublishedValues&);
    void buildPaths (juce::Rectangle<float> plot, float yMid);
    juce::Rectangle<float> plotArea() const noexcept;

    OrvaneProcessor& processor;
    std::array<orvane::BiquadCoeffs, orvane::numLearnedSections + orvane::maxRings> sections {}; // learned, then ring notches
    juce::Array<orvane::BiquadCoeffs> live;           // active stages; keeps its storage between paints
    double sampleRate = 48000.0;

    PublishedValues loaded;
    bool everLoaded = false;
    bool fixedStale = true, liveStale = true; // the kept sums and paths no longer match the sections
    juce::Rectangle<float> pathPlot;
    std::vector<double> fixedSum;             // the fixed sections' response per column, dB
    juce::Path correctionPath, correctionFill, livePath;
    juce::Path correctionStroke, liveStroke; // the two curves' outlines, kept with the paths
    float strokedAtScale = 0.0f;              // the pixel scale they were made for; 0 when stale
    std::vector<std::complex<double>> columnZ1, columnZ2; // per column: e^-jw and e^-2jw
    double columnsRate = 0.0;

    struct StageCurve
    {
        orvane::BiquadCoeffs c;
        std::vector<double> db; // response per column
        bool valid = false;
    };
    std::array<StageCurve, orvane::numStages> stageCurves; // the live stages' responses, kept while a stage holds still
    int pathBuilds = 0, paints = 0;
    bool drivenByParent = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CurveDisplay)
};

#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "../engine/Layout.h"
#include "../ferrow/Look.h"
#include "../ferrow/VersionTag.h"
#include "CurveDisplay.h"
#include "FocusMark.h"
#include "Knob.h"
#include "ListenButton.h"
#include "OrvaneLookAndFeel.h"

#include <array>

#include "../processor/OrvaneProcessor.h"

/** The plug-in window: five knobs, the curve display, the four stage meters, the learning status
    with its lamp, the Relearn button, the Compare and Delta listening aids and the version tag, at a
    fixed 920 x 530.

    It reads only the values the audio thread publishes (single atomics, on a 40 Hz timer) and repaints
    only the parts whose values moved; it moves parameters through the knobs' attachments, raises one
    request, Relearn, and switches the listening aids, which it turns off as it opens and closes. Members are public
    so the tests and the snapshot writer can reach them; the declaration order matters, as the look
    and feel must outlive every child that draws with it. */
class OrvaneEditor : public juce::AudioProcessorEditor, public juce::Timer, public juce::TooltipClient
{
public:
    explicit OrvaneEditor (OrvaneProcessor&);
    ~OrvaneEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;

    /** Draws the four stage meters inside meterPanel: their labels and tracks, or what moves on them. */
    void drawMeters (juce::Graphics&, bool fixedParts);

    /** Forgets the learned voice: raises the processor's request and clears the saved copy at once. */
    void relearn();

    /** The meters' tips, for the pointer over their columns; nothing elsewhere (the children carry
        their own). */
    juce::String getTooltip() override;
    juce::String tooltipAt (juce::Point<float> position) const;

    /** The line under the listening aids: what is heard while one is on, else what Compare would do. */
    struct ListenCaption
    {
        juce::String text;
        juce::Colour colour;
        bool operator!= (const ListenCaption& o) const { return text != o.text || colour != o.colour; }
    };
    static ListenCaption listenCaptionFor (OrvaneProcessor::Listening heard, float compareDb, bool measured);

    /** While an aid is on, a frame round the whole window in its colour: the four edges. */
    std::array<juce::Rectangle<int>, 4> listenFrame() const;
    juce::Rectangle<int> listenCaptionBounds() const;

    struct StatusText
    {
        juce::String headline;
        juce::Colour colour;
        juce::String secondLine; // empty when there is none
    };

    /** The status line for a number of seconds of singing heard. */
    static StatusText statusTextFor (float secondsHeard);

    /** Transparent strip over the status line: it carries the status tooltip, and gives screen readers
        the status text, announcing it when it changes. */
    class StatusArea : public FocusMarked<juce::Component>, public juce::SettableTooltipClient
    {
    public:
        StatusArea();
        void paint (juce::Graphics&) override;
        void setStatus (const juce::String& text);
        const juce::String& getStatus() const noexcept { return status; }
        std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    private:
        juce::String status;
    };

    /** The lamp's colour for its present level, and the activity light's halo and dot: the timer
        repaints those parts only when these change. */
    juce::Colour lampColour() const;
    std::array<juce::Colour, 2> activityColours() const;

    /** What the timer repaints of each moving part, and where paint draws it: the activity light, the
        status line with its lamp, the four meters. */
    juce::Rectangle<int> activityBounds() const;
    juce::Rectangle<int> statusLineBounds() const;
    juce::Rectangle<int> meterBounds() const;

    /** Meter i's column inside meterPanel: the pointer's area for its tip and where it is drawn. */
    juce::Rectangle<float> meterColumn (size_t i) const;

    OrvaneProcessor& processor;
    OrvaneLookAndFeel lookAndFeel;
    juce::TooltipWindow tooltipWindow;
    CurveDisplay curveDisplay;
    Knob mudKnob, resonanceKnob, clarityKnob, airKnob, outputKnob;
    FocusMarked<juce::TextButton> relearnButton;
    ListenButton compareButton, deltaButton;
    juce::Rectangle<float> correctionPanel, meterPanel, voicePanel, outputPanel;
    std::array<ferrow::look::TextLine, orvane::numStages> meterText; // the value under each meter
    juce::Point<float> activityCentre;
    float activityGlow = 0.42f;
    float singingSmoothed = 0.0f;
    StatusArea statusArea;
    juce::Rectangle<float> statusBounds;
    float lampPhase = 0.0f; // radians
    bool lampFirstTick = true;
    float lampLevel = 0.0f;
    std::array<float, orvane::numStages> meterValue {}; // smoothed stage gains, dB, in stage order
    std::array<float, orvane::numStages> meterHold {};  // held stage gains, dB
    StatusText shownStatus;             // as last drawn: the timer compares against these
    juce::Colour shownLamp;
    std::array<juce::Colour, 2> shownActivity {};
    OrvaneProcessor::Listening shownListening = OrvaneProcessor::Listening::normal;
    ListenCaption shownCaption;
    juce::ComponentPeer* iconPeer = nullptr; // the Standalone window whose icon was set
    bool firstTick = true;
    int paints = 0; // how often paint ran, for the tests
    juce::Image backdrop; // everything that never moves, the curve's grid included, at 1:1 scale
    ferrow::VersionTag versionTag;

private:
    void listenSwitched (bool on, OrvaneProcessor::Listening aid);
    void showListening();
    void setWindowIcon();
    void paintListening (juce::Graphics&);
    void paintBackdrop (juce::Graphics&);
    void paintStatus (juce::Graphics&);
    void paintHouseMark (juce::Graphics&);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OrvaneEditor)
};

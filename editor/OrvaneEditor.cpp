#include "OrvaneEditor.h"

#include "../ferrow/Look.h"
#include "../ferrow/OutsideText.h"
#include "../processor/OrvaneProcessor.h"
#include "../processor/ParameterTips.h"

#include <BinaryData.h>

#include <cstdio>

namespace
{
using namespace ferrow::look;

const juce::Colour offWhite { 0xffeee7e3 };
const juce::Colour paleMint { 0xffe4f1ec };
const juce::Colour mauveGrey { 0xffa0959f };
const juce::Colour houseMint { 0xff9dd3c4 };

constexpr float learnSeconds = 30.0f;

/** c's red, green and blue at alpha a (clamped, to the nearest of 256 steps). */
juce::Colour withAlpha (juce::Colour c, float a)
{
    return c.withAlpha ((juce::uint8) juce::roundToInt (juce::jlimit (0.0f, 1.0f, a) * 255.0f));
}

void fillCircle (juce::Graphics& g, juce::Point<float> centre, float diameter)
{
    g.fillEllipse (centre.x - diameter * 0.5f, centre.y - diameter * 0.5f, diameter, diameter);
}

struct MeterStyle
{
    const char* label;
    float fullScale;
    juce::uint32 colour;
    bool lift;
    const char* tip; // ties the meter to its knob and its region of the curve
};

// In stage order: mud, honk (on the Resonance control), presence, air.
constexpr MeterStyle meterStyles[orvane::numStages] {
    { "MUD", 6.0f, 0xffd8a483, false,
      "MUD: the mud dip of the Mud knob, in dB. The bar is how far it dips now, the tick how far it dipped "
      "lately. It works in the MUD region of the curve, where it shows in lilac." },
    { "RES", 6.0f, 0xffb5a6d8, false,
      "RES: the honk dip of the Resonance knob, in dB. The bar is how far it dips now, the tick how far it "
      "dipped lately. It works in the HONK region of the curve (630 Hz..1.6 kHz), where it shows in lilac." },
    { "PRES", 6.0f, 0xffa9dccb, true,
      "PRES: the presence lift around 2.5 kHz on lines sung darker than usual, set by the Clarity knob, in "
      "dB. The bar is how far it lifts now, the tick how far it lifted lately. It works in the PRESENCE "
      "region of the curve, where it shows in lilac." },
    { "AIR", 5.0f, 0xffa6c8e6, true,
      "AIR: the air shelf of the Air knob (7 kHz and up), in dB. The bar is how far it lifts now, the tick "
      "how far it lifted lately. It works in the AIR region of the curve, where it shows in lilac." },
};

// Added to each stage knob's own tip, so knob, meter and region read as one.
const char* const mudOnScreen = " On screen: the MUD meter, and the MUD region of the curve.";
const char* const resonanceOnScreen = " On screen: the RES meter (the honk dip), and the HONK region of the curve; the ring "
                                      "notches are the narrow dips of the teal curve.";
const char* const clarityOnScreen = " On screen: the teal curve is the correction; the presence lift is the PRES meter, "
                                    "and the PRESENCE region of the curve.";
const char* const airOnScreen = " On screen: the AIR meter, and the AIR region of the curve.";

const char* const compareTip =
    "Compare: hear the input instead of Orvane's output, at the same loudness, so the louder side cannot win the "
    "A/B. The level is the difference of their short-term loudness (ITU-R BS.1770, the last 3 s), measured while "
    "Orvane plays and held while you compare; it is shown under the button. Click to switch it on or off, or hold "
    "it to listen while it is down. Never saved, and off whenever the window opens or closes.";
const char* const deltaTip =
    "Delta: hear only what Orvane changes, its output less the input, so the dips, lifts, ring notches and the "
    "learned correction can be heard on their own. Click to switch it on or off, or hold it to listen while it "
    "is down. Never saved, and off whenever the window opens or closes.";

const juce::Colour deltaColour { 0xffd8a483 };

void drawMeterColumn (juce::Graphics& g, juce::Rectangle<float> column, const juce::String& label, float value, float held,
                      float fullScale, juce::Colour colour, bool lift, bool fixedParts, TextLine& valueText)
{
    const auto cx = column.getCentreX();
    const auto top = column.getY(), height = column.getHeight();
    const auto trackTop = top + 34.0f;
    const auto trackHeight = height - 68.0f;

    // The label and the track never change; the value, the bar and the hold tick are drawn over them.
    // None of these overlaps another, except the bar and tick, which lie on the track.
    if (fixedParts)
    {
        g.setColour (offWhite);
        drawTextAt (g, label, font (8.892f, medium, 0.056f), cx, top + 24.0f, juce::Justification::horizontallyCentred);
        g.setColour (juce::Colour (0x61000000));
        g.fillRoundedRectangle (cx - 5.0f, trackTop, 10.0f, trackHeight, 5.0f);
        g.setColour (mauveGrey); // the unit of the value drawn above it
        drawTextAt (g, "dB", font (7.5f, regular, 0.06f), cx, top + height - 6.0f, juce::Justification::horizontallyCentred);
        return;
    }

    // A dead zone keeps rounding noise from showing as "-0.0" or a sliver of bar.
    const auto shown = std::abs (value) < 0.05f ? 0.0f : value;
    const auto text = (shown > 0.0f ? "+" : "") + juce::String ((double) shown, 1);
    g.setColour (offWhite);
    valueText.draw (g, text, font (8.5f, regular, 0.0f), cx, top + height - 16.0f, juce::Justification::horizontallyCentred);

    // Dips grow down from the top of the track, lifts up from the bottom.
    const auto base = lift ? trackTop + trackHeight - 2.0f : trackTop + 2.0f;
    const auto end = [&] (float a) {
        const auto f = juce::jlimit (0.0f, 1.0f, std::abs (a) / fullScale);
        return lift ? base - f * (trackHeight - 4.0f) : base + f * (trackHeight - 4.0f);
    };

    if (std::abs (value) > 0.05f)
    {
        const auto e = end (value);
        const auto barHeight = std::abs (e - base);
        g.setColour (colour.withAlpha ((juce::uint8) 0xd9));
        g.fillRoundedRectangle (cx - 3.0f, juce::jmin (base, e), 6.0f, barHeight, juce::jmin (3.0f, barHeight * 0.5f));
    }

    if (std::abs (held) > 0.05f)
    {
        g.setColour (offWhite);
        g.fillRect (juce::Rectangle<float> (cx - 5.0f, end (held) - 0.5f, 10.0f, 1.0f));
    }
}

const char* const curveTip =
    "The correction Orvane applies to this voice (learned from the first ~30 s of singing, then set; the narrow notches "
    "are fixed rings), and in lilac what's moving right now: the mud and honk dips, the presence lift on lines sung darker "
    "than usual, and the air lift.";
const char* const statusTip =
    "Orvane learns each voice from its first 30 seconds of singing. The light pulses while it is learning (only while it "
    "hears singing) and stays lit once the voice is learned. Press Relearn to learn a different voice.";
const char* const relearnTip =
    "Forget this voice and learn it again. Press it for a different singer, mic, mic position or room, or if Orvane "
    "first learned a scratch take. Not needed for new takes on the same setup or level changes. Otherwise the learned "
    "correction stays with the session.";
} // namespace

juce::AudioProcessorEditor* OrvaneProcessor::createEditor()
{
    return new OrvaneEditor (*this);
}

OrvaneEditor::OrvaneEditor (OrvaneProcessor& p)
    : juce::AudioProcessorEditor (p),
      processor (p),
      tooltipWindow (this, 600),
      curveDisplay (p),
      mudKnob (p.getValueTreeState(), "mud", "Mud", Knob::normal, juce::Colour (0xffd8a483)),
      resonanceKnob (p.getValueTreeState(), "resonance", "Resonance", Knob::normal, juce::Colour (0xffb5a6d8)),
      clarityKnob (p.getValueTreeState(), "clarity", "Clarity", Knob::large, juce::Colour (0xffcfe9e0)),
      airKnob (p.getValueTreeState(), "air", "Air", Knob::normal, juce::Colour (0xffa6c8e6)),
      outputKnob (p.getValueTreeState(), "output", "Output", Knob::small, houseMint),
      relearnButton ("Relearn"),
      compareButton ("Compare"),
      deltaButton ("Delta"),
      versionTag (font (8.0f, regular, 0.08f), mauveGrey, paleMint)
{
    curveDisplay.setTooltip (curveTip);
    curveDisplay.setDrivenByParent (true); // its grid is part of this editor's backdrop, its values come from the timer

    // First child after the hidden tooltip window, so it sits at the bottom of the stack.
    addAndMakeVisible (versionTag);

    setLookAndFeel (&lookAndFeel);

    addAndMakeVisible (curveDisplay);
    for (auto* knob : { &mudKnob, &resonanceKnob, &clarityKnob, &airKnob, &outputKnob })
        addAndMakeVisible (knob);

    relearnButton.setClickingTogglesState (false);
    relearnButton.getProperties().set ("noLamp", true);
    relearnButton.onClick = [this] { relearn(); };
    addAndMakeVisible (relearnButton);

    clarityKnob.slider.setTooltip (juce::String (orvane::tips::clarity) + clarityOnScreen);
    mudKnob.slider.setTooltip (juce::String (orvane::tips::mud) + mudOnScreen);
    resonanceKnob.slider.setTooltip (juce::String (orvane::tips::resonance) + resonanceOnScreen);
    airKnob.slider.setTooltip (juce::String (orvane::tips::air) + airOnScreen);
    outputKnob.slider.setTooltip (orvane::tips::output);
    statusArea.setTooltip (statusTip);
    addAndMakeVisible (statusArea);
    relearnButton.setTooltip (relearnTip);
    curveDisplay.setTitle ("Correction curve");

    // The listening aids: off as the window opens (and again as it closes), whatever was on before.
    processor.windowOpened();
    compareButton.setTooltip (compareTip);
    deltaButton.setTooltip (deltaTip);
    compareButton.onSwitch = [this] (bool on) { listenSwitched (on, OrvaneProcessor::Listening::compare); };
    deltaButton.onSwitch = [this] (bool on) { listenSwitched (on, OrvaneProcessor::Listening::delta); };
    addAndMakeVisible (compareButton);
    addAndMakeVisible (deltaButton);

    // Tab walks the knobs, Relearn and the status line in reading order, then the listening aids (last,
    // so the control a window focuses first is never one that Return would switch on); the knobs take
    // the arrow keys.
    setFocusContainerType (juce::Component::FocusContainerType::keyboardFocusContainer);
    int order = 0;
    for (juce::Component* c : { (juce::Component*) &mudKnob, (juce::Component*) &resonanceKnob, (juce::Component*) &clarityKnob,
                                (juce::Component*) &airKnob, (juce::Component*) &outputKnob, (juce::Component*) &relearnButton,
                                (juce::Component*) &statusArea, (juce::Component*) &compareButton, (juce::Component*) &deltaButton })
        c->setExplicitFocusOrder (++order);

    // The backdrop covers every pixel, so nothing behind the editor needs painting when part of it moves.
    setOpaque (true);
    setSize (920, 530);
    startTimerHz (40);
    timerCallback(); // the lamp and meters start at their present values
}

OrvaneEditor::~OrvaneEditor()
{
    stopTimer();
    processor.windowClosed();
    setLookAndFeel (nullptr);
}

void OrvaneEditor::relearn()
{
    processor.requestRelearn();
}

// Either button switched on asks for its aid (and so puts the other one out); the one heard switched
// off goes back to Orvane's output.
void OrvaneEditor::listenSwitched (bool on, OrvaneProcessor::Listening aid)
{
    if (on)
        processor.setListening (aid);
    else if (processor.getListening() == aid)
        processor.setListening (OrvaneProcessor::Listening::normal);
    showListening(); // the buttons and marks follow at once, not at the next tick
}

// The buttons follow the processor (a restored session, or the other button, puts one out); the frame
// shows while an aid is on, the caption says what is heard. Each is repainted only when it changes.
void OrvaneEditor::showListening()
{
    const auto heard = processor.getListening();
    compareButton.setToggleState (heard == OrvaneProcessor::Listening::compare, juce::dontSendNotification);
    deltaButton.setToggleState (heard == OrvaneProcessor::Listening::delta, juce::dontSendNotification);
    if (heard != shownListening)
    {
        for (const auto& edge : listenFrame())
            repaint (edge);
        shownListening = heard;
    }

    const auto shown = processor.getPublished();
    const auto caption = listenCaptionFor (heard, shown.compareDb, shown.compareMeasured);
    if (caption != shownCaption || firstTick)
    {
        repaint (listenCaptionBounds());
        shownCaption = caption;
    }
}

juce::String OrvaneEditor::getTooltip()
{
    return tooltipAt (getMouseXYRelative().toFloat());
}

juce::String OrvaneEditor::tooltipAt (juce::Point<float> position) const
{
    for (size_t i = 0; i < std::size (meterStyles); ++i)
        if (meterColumn (i).contains (position))
            return meterStyles[i].tip;
    return {};
}

OrvaneEditor::ListenCaption OrvaneEditor::listenCaptionFor (OrvaneProcessor::Listening heard, float compareDb, bool measured)
{
    char level[32];
    std::snprintf (level, sizeof (level), "%+.1f dB", std::abs (compareDb) < 0.05f ? 0.0 : (double) compareDb);
    switch (heard)
    {
        case OrvaneProcessor::Listening::compare:
            return { measured ? "HEARING THE INPUT AT " + juce::String (level) + ", MATCHED TO THE OUTPUT"
                              : juce::String ("HEARING THE INPUT AS IT IS: NO LEVEL MEASURED YET"),
                     houseMint };
        case OrvaneProcessor::Listening::delta:
            return { "HEARING ONLY WHAT ORVANE CHANGES", deltaColour };
        case OrvaneProcessor::Listening::normal:
            break;
    }
    return { measured ? "COMPARE PLAYS THE INPUT AT " + juce::String (level) : juce::String ("COMPARE MATCHES THE LEVEL AS THE TRACK PLAYS"),
             mauveGrey };
}

std::array<juce::Rectangle<int>, 4> OrvaneEditor::listenFrame() const
{
    const auto w = getWidth(), h = getHeight();
    return { juce::Rectangle<int> (0, 0, w, 3), { 0, h - 3, w, 3 }, { 0, 0, 3, h }, { w - 3, 0, 3, h } };
}

juce::Rectangle<int> OrvaneEditor::listenCaptionBounds() const
{
    return { getWidth() - 440, 62, 352, 16 };
}

// In the Standalone app the window is ours, so it gets the house icon (once per native window).
void OrvaneEditor::setWindowIcon()
{
    if (processor.wrapperType != juce::AudioProcessor::wrapperType_Standalone)
        return;
    auto* peer = getPeer();
    if (peer == nullptr || peer == iconPeer)
        return;

    int size = 0;
    const auto* svg = BinaryData::getNamedResource ("orvane_svg", size);
    if (svg == nullptr)
        return;
    // Our own resource, yet bytes become text through the one door all the same.
    const auto xml = juce::parseXML (ferrow::fromOutside ({ svg, static_cast<size_t> (size) }));
    const auto drawable = xml != nullptr ? juce::Drawable::createFromSVG (*xml) : nullptr;
    if (drawable == nullptr)
        return;

    juce::Image icon (juce::Image::ARGB, 128, 128, true, juce::SoftwareImageType());
    {
        juce::Graphics g (icon);
        drawable->drawWithin (g, { 0.0f, 0.0f, 128.0f, 128.0f }, juce::RectanglePlacement::centred, 1.0f);
    }
    peer->setIcon (icon);
    if (auto* window = dynamic_cast<juce::DocumentWindow*> (getTopLevelComponent()))
        window->setIcon (icon);
    iconPeer = peer;
}

OrvaneEditor::StatusArea::StatusArea()
{
    setTitle ("Learning status");
    setWantsKeyboardFocus (true);
}

void OrvaneEditor::StatusArea::paint (juce::Graphics& g)
{
    // The editor draws the status itself; this only underlines it while the keyboard is on it.
    if (isFocusShown())
    {
        g.setColour (withAlpha (houseMint, 0.6f));
        g.fillRect (0.0f, 23.0f, (float) getWidth(), 1.0f);
    }
}

void OrvaneEditor::StatusArea::setStatus (const juce::String& text)
{
    if (text == status)
        return;

    status = text;
    if (auto* handler = getAccessibilityHandler())
    {
        handler->notifyAccessibilityEvent (juce::AccessibilityEvent::valueChanged);
        juce::AccessibilityHandler::postAnnouncement (text, juce::AccessibilityHandler::AnnouncementPriority::medium);
    }
}

std::unique_ptr<juce::AccessibilityHandler> OrvaneEditor::StatusArea::createAccessibilityHandler()
{
    // Read-only text: a screen reader reads the status as the value, and the tip as the help.
    struct StatusValue : public juce::AccessibilityTextValueInterface
    {
        explicit StatusValue (StatusArea& a) : area (a) {}
        bool isReadOnly() const override { return true; }
        juce::String getCurrentValueAsString() const override { return area.getStatus(); }
        void setValueAsString (const juce::String&) override {}
        StatusArea& area;
    };

    struct Handler : public juce::AccessibilityHandler
    {
        explicit Handler (StatusArea& a)
            : juce::AccessibilityHandler (a, juce::AccessibilityRole::staticText, {},
                                          { std::make_unique<StatusValue> (a) }),
              area (a)
        {
        }
        juce::String getHelp() const override { return area.getTooltip(); }
        StatusArea& area;
    };

    return std::make_unique<Handler> (*this);
}

OrvaneEditor::StatusText OrvaneEditor::statusTextFor (float s)
{
    if (s >= learnSeconds)
        return { "VOICE LEARNED", houseMint, {} };

    if (s <= 0.0f)
        return { "WAITING FOR SINGING", mauveGrey, "play the vocal track" };

    const auto heard = juce::jmin (30, (int) s);
    return { "LEARNING THE VOICE", juce::Colour (0xffcfe9e0), juce::String (heard) + " of " + "30" + " s of singing heard" };
}

void OrvaneEditor::timerCallback()
{
    // Each part is repainted only when what it draws has moved, so an idle window costs next to nothing.
    const auto curveMoved = curveDisplay.refreshIfChanged();
    if (curveMoved)
        curveDisplay.repaintWhatMoved();

    const auto shown = processor.getPublished();
    const auto metersBefore = meterValue;
    const auto holdsBefore = meterHold;
    for (size_t i = 0; i < meterValue.size(); ++i)
    {
        meterValue[i] += (shown.stageDb[i] - meterValue[i]) * 0.5f;
        meterHold[i] = shown.stageHoldDb[i];
    }
    // One rectangle for all four: each rectangle repainted costs its own copy to the display.
    if (meterValue != metersBefore || meterHold != holdsBefore || firstTick)
        repaint (meterBounds());

    // Lamp: a 0.7 Hz pulse while singing is being learned, steady otherwise.
    const auto s = shown.secondsHeard;
    const auto singing = shown.singing;
    float target, rate;
    if (s > 0.0f && s < learnSeconds && singing)
    {
        lampPhase = std::fmod (lampPhase + 0.10995574f, juce::MathConstants<float>::twoPi);
        target = 0.5f + 0.38f * std::cos (lampPhase);
        rate = 0.5f;
    }
    else
    {
        lampPhase = 0.0f;
        target = s >= learnSeconds ? 0.85f : 0.15f;
        rate = 0.15f;
    }
    if (lampFirstTick)
        rate = 1.0f;
    lampLevel += (target - lampLevel) * rate;
    lampFirstTick = false;

    const auto status = statusTextFor (s);
    const auto lamp = lampColour();
    if (status.headline != shownStatus.headline || status.secondLine != shownStatus.secondLine
        || status.colour != shownStatus.colour || lamp != shownLamp || firstTick)
    {
        repaint (statusLineBounds());
        shownLamp = lamp;
    }
    if (status.headline != shownStatus.headline || status.secondLine != shownStatus.secondLine)
        statusArea.setStatus (status.headline + (status.secondLine.isEmpty() ? juce::String() : ", " + status.secondLine));
    shownStatus = status;

    singingSmoothed += ((singing ? 1.0f : 0.0f) - singingSmoothed) * 0.3f;
    const auto glowTarget = juce::jlimit (0.0f, 1.0f, 0.42f + 0.45f * singingSmoothed + 0.18f * shown.inputLevel);
    activityGlow += (glowTarget - activityGlow) * 0.3f;
    const auto activity = activityColours();
    if (activity != shownActivity || firstTick)
    {
        repaint (activityBounds());
        shownActivity = activity;
    }

    showListening();
    setWindowIcon();

    firstTick = false;
}

juce::Colour OrvaneEditor::lampColour() const
{
    return withAlpha (houseMint, 0.25f + 0.75f * juce::jlimit (0.0f, 1.0f, lampLevel / 0.85f));
}

std::array<juce::Colour, 2> OrvaneEditor::activityColours() const
{
    // The halo is left out while the glow is not above zero; a transparent colour stands for that.
    return { activityGlow > 0.0f ? withAlpha (houseMint, activityGlow * 0.18f) : juce::Colour(),
             withAlpha (houseMint, 0.35f + 0.65f * juce::jlimit (0.0f, 1.0f, activityGlow)) };
}

juce::Rectangle<int> OrvaneEditor::activityBounds() const
{
    return { (int) activityCentre.x - 12, (int) activityCentre.y - 12, 24, 24 }; // the halo is 14 px across
}

juce::Rectangle<int> OrvaneEditor::statusLineBounds() const
{
    return statusBounds.expanded (2.0f).getSmallestIntegerContainer();
}

juce::Rectangle<int> OrvaneEditor::meterBounds() const
{
    return meterPanel.expanded (2.0f).getSmallestIntegerContainer();
}

juce::Rectangle<float> OrvaneEditor::meterColumn (size_t i) const
{
    const auto cw = juce::jmax (0.0f, meterPanel.getWidth() - 8.0f) / (float) orvane::numStages;
    return { meterPanel.getX() + 4.0f + (float) i * cw, meterPanel.getY(), cw, meterPanel.getHeight() };
}

void OrvaneEditor::resized()
{
    backdrop = {}; // drawn again at the new size
    const auto W = (float) getWidth(), H = (float) getHeight();
    const auto w = getWidth(), h = getHeight();

    versionTag.setBounds (w - 336, h - 22, 300, 14);
    activityCentre = { W - 56.0f, 48.0f };
    relearnButton.setBounds (w / 2 + 60, h - 26, 66, 20);
    compareButton.setBounds (w - 292, 34, 104, 22);
    deltaButton.setBounds (w - 180, 34, 92, 22);

    statusBounds = { W * 0.5f - 240.0f, H - 30.0f, 288.0f, 28.0f };
    statusArea.setBounds (juce::roundToInt (statusBounds.getX()), juce::roundToInt (statusBounds.getY()), 288, 28);

    correctionPanel = { 36.0f, 100.0f, W - 254.0f, 210.0f };
    curveDisplay.setBounds (44, 124, juce::jmax (0, juce::roundToInt (W - 254.0f) - 16), 178);
    meterPanel = { correctionPanel.getRight() + 14.0f, 100.0f, 168.0f, 210.0f };
    voicePanel = { 36.0f, 326.0f, 604.0f, 150.0f };
    outputPanel = { 656.0f, 326.0f, W - 692.0f, 150.0f };

    mudKnob.setBounds (54, 354, 120, 112);
    resonanceKnob.setBounds (172, 354, 120, 112);
    clarityKnob.setBounds (286, 332, 180, 140);
    airKnob.setBounds (476, 354, 120, 112);
    outputKnob.setBounds (juce::roundToInt (outputPanel.getWidth()) / 2 + juce::roundToInt (outputPanel.getX()) - 50,
                          juce::roundToInt (outputPanel.getY()) + 30, 100, 110);
}

void OrvaneEditor::paint (juce::Graphics& g)
{
    ++paints;

    // What never changes is drawn once into an image and copied from there. At another scale than 1:1
    // it is drawn directly, so the window looks the same at every scale.
    if (g.getInternalContext().getPhysicalPixelScaleFactor() == 1.0f)
    {
        if (backdrop.getWidth() != getWidth() || backdrop.getHeight() != getHeight())
        {
            backdrop = juce::Image (juce::Image::ARGB, juce::jmax (1, getWidth()), juce::jmax (1, getHeight()), true,
                                    juce::SoftwareImageType());
            juce::Graphics bg (backdrop);
            paintBackdrop (bg);
        }
        g.drawImageAt (backdrop, 0, 0);
    }
    else
    {
        paintBackdrop (g);
    }

    // Then what moves, none of which overlaps another part: the activity light, the status, the meters.
    // Each is drawn only where it is being repainted; shaping text that is clipped away costs as much as
    // drawing it.
    if (g.clipRegionIntersects (activityBounds()))
    {
        const auto activity = activityColours();
        if (activityGlow > 0.0f)
        {
            g.setColour (activity[0]);
            fillCircle (g, activityCentre, 14.0f);
        }
        g.setColour (activity[1]);
        fillCircle (g, activityCentre, 9.0f);
    }

    if (g.clipRegionIntersects (statusLineBounds()))
        paintStatus (g);
    paintListening (g);
    if (g.clipRegionIntersects (meterBounds()))
        drawMeters (g, false);

    // The house mark's two strokes come out a shade different through an image on a window without
    // alpha, so they are drawn straight onto the window, where their part of it is being painted.
    if (g.clipRegionIntersects ({ 36, getHeight() - 30, 34, 26 }))
        paintHouseMark (g);
}

void OrvaneEditor::paintBackdrop (juce::Graphics& g)
{
    const auto W = (float) getWidth(), H = (float) getHeight();

    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff1f2928), 0.0f, 0.0f, juce::Colour (0xff0e1312), 0.0f, H, false));
    g.fillRect (0.0f, 0.0f, W, H);

    g.setColour (juce::Colour (0x599dd3c4));
    g.fillRect (0.0f, 84.0f, W, 1.0f);

    g.setColour (paleMint);
    drawTextAt (g, "ORVANE", font (34.0f, extraLight, 0.42f), 40.0f, 48.0f, juce::Justification::left);
    g.setColour (mauveGrey);
    drawTextAt (g, "VOCAL CLARITY EQ", font (9.0f, medium, 0.2f), 41.0f, 66.0f, juce::Justification::left);

    // The activity light's ring in the header.
    g.setColour (juce::Colour (0x599dd3c4));
    g.drawEllipse (activityCentre.x - 9.0f, activityCentre.y - 9.0f, 18.0f, 18.0f, 1.0f);

    const Theme theme { offWhite };
    drawPanel (g, correctionPanel, theme, "CORRECTION");
    drawPanel (g, meterPanel, theme, {});
    drawPanel (g, voicePanel, theme, "VOICE");
    drawPanel (g, outputPanel, theme, "OUTPUT");

    // The curve's two lines, named on the panel's title row.
    {
        const auto legendFont = font (8.5f, regular, 0.04f);
        const auto baseline = correctionPanel.getY() + 18.0f;
        auto right = correctionPanel.getRight() - 16.0f;
        const std::pair<const char*, juce::Colour> lines[] { { "with the moving stages", juce::Colour (0xd9b5a6d8) },
                                                             { "correction applied", houseMint } };
        for (const auto& [text, colour] : lines)
        {
            const auto width = textWidth (text, legendFont);
            g.setColour (mauveGrey);
            drawTextAt (g, text, legendFont, right, baseline, juce::Justification::right);
            g.setColour (colour);
            g.fillRoundedRectangle (right - width - 22.0f, baseline - 4.0f, 16.0f, 2.0f, 1.0f);
            right -= width + 40.0f;
        }
    }

    drawMeters (g, true);

    g.setColour (juce::Colour (0x359dd3c4));
    g.fillRect (36.0f, H - 34.0f, W - 72.0f, 1.0f);

    const auto f1 = font (9.5f, regular, 0.28f);
    const auto baseline = H - 13.0f;
    g.setColour (offWhite);
    drawTextAt (g, "QUILLMOOR", f1, 70.0f, baseline, juce::Justification::left);
    const auto audioX = 70.0f + textWidth ("QUILLMOOR", f1) + 9.5f * 0.28f + 0.6f * textWidth ("A", f1);
    g.setColour (quillmoorTeal);
    drawTextAt (g, "AUDIO", font (9.5f, light, 0.28f), audioX, baseline, juce::Justification::left);

    // The curve's grid and labels, as the curve itself would draw them over this.
    {
        const juce::Graphics::ScopedSaveState state (g);
        g.reduceClipRegion (curveDisplay.getBounds());
        g.setOrigin (curveDisplay.getPosition());
        curveDisplay.paintBackground (g);
    }
}

// What showListening last asked to be repainted, so a repainted strip always matches it.
void OrvaneEditor::paintListening (juce::Graphics& g)
{
    if (g.clipRegionIntersects (listenCaptionBounds()))
    {
        g.setColour (shownCaption.colour);
        drawTextAt (g, shownCaption.text, font (8.5f, medium, 0.07f), (float) listenCaptionBounds().getRight(), 74.0f,
                    juce::Justification::right);
    }

    if (shownListening == OrvaneProcessor::Listening::normal)
        return;
    g.setColour (shownListening == OrvaneProcessor::Listening::delta ? deltaColour : houseMint);
    for (const auto& edge : listenFrame())
        if (g.clipRegionIntersects (edge))
            g.fillRect (edge);
}

void OrvaneEditor::paintStatus (juce::Graphics& g)
{
    const auto status = statusTextFor (processor.getPublished().secondsHeard);
    const auto headlineFont = font (9.12f, medium, 0.07f);
    const auto secondFont = font (7.5f, regular, 0.0f);

    const auto right = statusBounds.getRight();
    const auto baseline = statusBounds.getY() + 17.0f;
    const auto secondWidth = status.secondLine.isEmpty() ? 0.0f : textWidth (status.secondLine, secondFont) + 14.0f;

    if (status.secondLine.isNotEmpty())
    {
        g.setColour (mauveGrey);
        drawTextAt (g, status.secondLine, secondFont, right, baseline, juce::Justification::right);
    }

    g.setColour (status.colour);
    drawTextAt (g, status.headline, headlineFont, right - secondWidth, baseline, juce::Justification::right);

    const auto headlineWidth = textWidth (status.headline, headlineFont);
    g.setColour (lampColour());
    fillCircle (g, { right - secondWidth - headlineWidth - 10.0f, baseline - 3.5f }, 8.0f);
}

void OrvaneEditor::paintHouseMark (juce::Graphics& g)
{
    const auto H = (float) getHeight();
    const auto toMark = juce::AffineTransform::translation (-2.0f, -16.0f).scaled (11.0f / 48.0f).translated (40.0f, H - 27.0f);

    juce::Path ridge;
    ridge.startNewSubPath (6.0f, 66.0f);
    for (const auto pt : { juce::Point<float> (24, 42), { 34, 52 }, { 52, 22 }, { 70, 50 }, { 78, 42 }, { 94, 62 } })
        ridge.lineTo (pt);

    juce::Path stream;
    stream.startNewSubPath (94.0f, 62.0f);
    stream.cubicTo (70.0f, 64.0f, 46.0f, 60.0f, 40.0f, 70.0f);
    stream.cubicTo (34.0f, 80.0f, 60.0f, 82.0f, 52.0f, 94.0f);

    // Transform the points only, so the stroke keeps its 1.4 px width.
    ridge.applyTransform (toMark);
    stream.applyTransform (toMark);

    const juce::PathStrokeType stroke (1.4f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
    g.setColour (offWhite);
    g.strokePath (ridge, stroke);
    g.setColour (quillmoorTeal);
    g.strokePath (stream, stroke);
}

void OrvaneEditor::drawMeters (juce::Graphics& g, bool fixedParts)
{
    for (size_t i = 0; i < std::size (meterStyles); ++i)
    {
        const auto& style = meterStyles[i];
        drawMeterColumn (g, meterColumn (i), style.label, meterValue[i], meterHold[i], style.fullScale, juce::Colour (style.colour),
                         style.lift, fixedParts, meterText[i]);
    }
}

/*
 * Draws the dials, pill buttons and tooltips from plain shapes, with sizes taken mostly from the
 * bounds each call receives. What differs between one component and the next arrives through the
 * component's property set: the lamp and focus keys on buttons, the accent on sliders. Tooltips
 * take two calls that must agree: one measures the text to size the window, the other lays the
 * same text out again and draws it. The tooltip colours set in the constructor are read back when
 * a tip is drawn.
 */
#include "OrvaneLookAndFeel.h"

#include "../ferrow/Look.h"
#include "FocusMark.h"

namespace
{
const juce::Colour offWhite { 0xffeee7e3 };
// Colours are written alpha first, so 0x299dd3c4 and 0x739dd3c4 below are this same mint made
// translucent; a change here has to be repeated in them.
const juce::Colour houseMint { 0xff9dd3c4 };

// Angles are radians clockwise from twelve o'clock. The final true starts a new sub-path; without
// it the empty path would gain a stray line from the origin.
juce::Path arc (juce::Point<float> centre, float radius, float from, float to)
{
    juce::Path p;
    p.addCentredArc (centre.x, centre.y, radius, radius, 0.0f, from, to, true);
    return p;
}

void fillCircle (juce::Graphics& g, juce::Point<float> centre, float diameter)
{
    g.fillEllipse (centre.x - diameter * 0.5f, centre.y - diameter * 0.5f, diameter, diameter);
}
} // namespace

OrvaneLookAndFeel::OrvaneLookAndFeel()
{
    setColour (juce::Label::textColourId, offWhite);
    setColour (juce::Slider::textBoxOutlineColourId, juce::Colour (0x00000000));
    setColour (juce::TooltipWindow::backgroundColourId, juce::Colour (0xf20f1514));
    setColour (juce::TooltipWindow::outlineColourId, juce::Colour (0x739dd3c4));
    setColour (juce::TooltipWindow::textColourId, offWhite);
}

void OrvaneLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                              bool isMouseOverButton, bool isButtonDown)
{
    // Only the key's presence counts, whatever its value.
    const bool noLamp = button.getProperties().contains ("noLamp");
    const bool on = button.getToggleState();
    const auto w = (float) button.getWidth(), h = (float) button.getHeight();

    const juce::Rectangle<float> body (1.0f, 1.0f, juce::jmax (0.0f, w - 2.0f), juce::jmax (0.0f, h - 2.0f));
    // Half the body's height gives fully round ends: a button 26 high has a body of 24 and a
    // corner of 12.
    const auto corner = (h - 2.0f) * 0.5f;

    g.setColour (juce::Colour (on ? 0x299dd3c4 : 0x0dffffff));
    g.fillRoundedRectangle (body, corner);

    if (isMouseOverButton || isButtonDown)
    {
        g.setColour (juce::Colour (isButtonDown ? 0x0fffffff : 0x08ffffff));
        g.fillRoundedRectangle (body, corner);
    }

    // The house mint outline also marks keyboard focus that came from the keyboard.
    const bool focusShown = button.getProperties().getWithDefault (focusShownKey, false);
    g.setColour (on || focusShown ? houseMint : juce::Colour (isMouseOverButton ? 0x42ffffff : 0x2effffff));
    // Centred on 1.5, the one-pixel stroke covers 1 to 2, a whole pixel at 1:1 scale, and stays
    // within the body.
    g.drawRoundedRectangle (1.5f, 1.5f, juce::jmax (0.0f, w - 3.0f), juce::jmax (0.0f, h - 3.0f), corner, 1.0f);

    if (! noLamp)
    {
        g.setColour (on ? houseMint : juce::Colour (0x24ffffff));
        g.fillEllipse (10.0f, h * 0.5f - 3.0f, 6.0f, 6.0f);
    }
}

void OrvaneLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    // The lamp ends at x = 16, so the text is centred in what remains right of the inset: at a
    // width of 100 its centre is 57 instead of 50.
    const float inset = button.getProperties().contains ("noLamp") ? 0.0f : 14.0f;
    const auto w = (float) button.getWidth(), h = (float) button.getHeight();

    g.setColour (juce::Colour (button.getToggleState() ? 0xffe4f1ec : 0xffa0959f));
    ferrow::look::drawTextAt (g, button.getButtonText().toUpperCase(), ferrow::look::font (9.69f, ferrow::look::medium, 0.07f),
                              (w - inset) * 0.5f + inset, h * 0.5f + 3.06f, juce::Justification::horizontallyCentred);
}

juce::Font OrvaneLookAndFeel::getLabelFont (juce::Label& label)
{
    return label.getFont();
}

void OrvaneLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                                          float sliderPosProportional, float rotaryStartAngle, float rotaryEndAngle,
                                          juce::Slider& slider)
{
    auto accent = houseMint;
    // An opaque ARGB value exceeds a signed 32-bit int, so it is read as 64 bits and then cut to
    // the low 32.
    if (const auto* stored = slider.getProperties().getVarPointer ("accent"))
        accent = juce::Colour ((juce::uint32) (juce::int64) *stored);

    const juce::Point<float> c ((float) x + (float) width * 0.5f, (float) y + (float) height * 0.5f);
    // The divisor leaves room for the arc outside the body: a 142 px box gives r = 50, a track at
    // 58 and a stroke of 3.5, which ends at 59.75 of the 71 available.
    const auto r = (float) juce::jmin (width, height) * 0.5f / 1.42f;
    const auto angle = rotaryStartAngle + sliderPosProportional * (rotaryEndAngle - rotaryStartAngle);

    const juce::PathStrokeType arcStroke (juce::jmax (0.07f * r, 1.6f), juce::PathStrokeType::curved,
                                          juce::PathStrokeType::rounded);
    const auto trackRadius = 1.16f * r;

    g.setColour (juce::Colour (0x1affffff));
    g.strokePath (arc (c, trackRadius, rotaryStartAngle, rotaryEndAngle), arcStroke);

    // Near zero the rounded caps would still paint a dot at the start of the track, so the value
    // arc is left out.
    if (sliderPosProportional > 0.005f)
    {
        g.setColour (accent);
        g.strokePath (arc (c, trackRadius, rotaryStartAngle, angle), arcStroke);
    }

    // Body with a soft shadow a little below it.
    const auto k = r - 2.0f;
    const auto d = 2.0f * k;
    const auto s = juce::jmax (0.05f * r, 1.0f);
    const auto shadowCentre = c.translated (0.0f, 0.07f * r);

    // The three discs overlap, so their faint alpha adds up towards the middle and the edge fades
    // in steps.
    g.setColour (juce::Colour (0x21000000));
    for (auto grow : { 6.0f, 4.0f, 2.0f })
        fillCircle (g, shadowCentre, d + grow * s);

    // The face is translucent and lets the shadow show through, so it has to be painted after it.
    g.setGradientFill (juce::ColourGradient (juce::Colour (0x2affffff), 0.0f, c.y - k, juce::Colour (0x07ffffff), 0.0f,
                                             c.y + k, false));
    g.fillEllipse (c.x - k, c.y - k, d, d);

    const auto rim = juce::jmax (0.0f, d - 1.0f);
    g.setColour (juce::Colour (0x1cffffff));
    g.drawEllipse (c.x - k + 0.5f, c.y - k + 0.5f, rim, rim, 0.9f);

    const auto dotRadius = juce::jmax (0.11f * r, 2.0f);
    // With zero at the top and angles running clockwise, x takes the sine and y the negated
    // cosine: a quarter turn puts the dot directly right of the centre.
    const juce::Point<float> dot (c.x + 0.68f * k * std::sin (angle), c.y - 0.68f * k * std::cos (angle));
    g.setColour (accent);
    fillCircle (g, dot, 2.0f * dotRadius);
}

// Both measuring and drawing go through here, so the line breaks match; lines wrap at 340 px at
// most.
juce::TextLayout OrvaneLookAndFeel::layOutTooltip (const juce::String& text)
{
    juce::AttributedString s;
    s.setJustification (juce::Justification::centredLeft);
    s.setWordWrap (juce::AttributedString::byWord);
    s.setLineSpacing (2.0f);
    s.append (text, ferrow::look::font (11.0f, ferrow::look::regular, 0.0f), offWhite);

    juce::TextLayout layout;
    layout.createLayoutWithBalancedLineLengths (s, 340.0f);
    return layout;
}

juce::Rectangle<int> OrvaneLookAndFeel::getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos,
                                                           juce::Rectangle<int> parentArea)
{
    const auto layout = layOutTooltip (tipText);
    // The 24 and 14 are twice the 12 and 7 px margins used in drawTooltip; change them together.
    // Rounding up keeps the text from being cut.
    const auto w = (int) std::ceil (layout.getWidth() + 24.0f);
    const auto h = (int) std::ceil (layout.getHeight() + 14.0f);

    // Open away from the nearer edges so the tip never covers what the pointer is on.
    const auto x = screenPos.x > parentArea.getCentreX() ? screenPos.x - (w + 12) : screenPos.x + 24;
    const auto y = screenPos.y > parentArea.getCentreY() ? screenPos.y - (h + 6) : screenPos.y + 6;

    // For a tip 100 wide in a 920 px parent, a pointer at 600 is past the centre, so the tip spans
    // 488 to 588. A tip that would still cross the parent's edge is pushed back inside.
    return juce::Rectangle<int> (x, y, w, h).constrainedWithin (parentArea);
}

void OrvaneLookAndFeel::drawTooltip (juce::Graphics& g, const juce::String& text, int width, int height)
{
    const auto w = (float) width, h = (float) height;

    g.setColour (findColour (juce::TooltipWindow::backgroundColourId));
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, 6.0f);

    g.setColour (findColour (juce::TooltipWindow::outlineColourId));
    g.drawRoundedRectangle (0.5f, 0.5f, juce::jmax (0.0f, w - 1.0f), juce::jmax (0.0f, h - 1.0f), 6.0f, 1.0f);

    layOutTooltip (text).draw (g, { 12.0f, 7.0f, juce::jmax (0.0f, w - 24.0f), juce::jmax (0.0f, h - 14.0f) });
}

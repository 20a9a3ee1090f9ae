/*
 * Draws text and panels with the embedded typefaces. Text is laid out from the origin, measured
 * without the gap that tracking leaves after its last glyph, then shifted to where the
 * justification puts it. Measuring and drawing share that one measure, so a width asked for
 * beforehand matches what is drawn. Panels are translucent layers painted back to front, with the
 * title last, through the same text path.
 */
#include "Look.h"

#include <BinaryData.h>

namespace ferrow::look
{

namespace
{
juce::Typeface::Ptr makeTypeface (const char* data, int size)
{
    return juce::Typeface::createSystemTypefaceFor (data, (size_t) size);
}

// Each weight is parsed on first use and kept for the life of the process; the statics give
// thread-safe one-time creation. All four are made together, in weight order.
const juce::Typeface::Ptr& extraLightFace()
{
    static const juce::Typeface::Ptr face = makeTypeface (BinaryData::ReadexProExtraLight_ttf,
                                                          BinaryData::ReadexProExtraLight_ttfSize);
    return face;
}

const juce::Typeface::Ptr& lightFace()
{
    static const juce::Typeface::Ptr face = makeTypeface (BinaryData::ReadexProLight_ttf, BinaryData::ReadexProLight_ttfSize);
    return face;
}

const juce::Typeface::Ptr& regularFace()
{
    static const juce::Typeface::Ptr face = makeTypeface (BinaryData::ReadexProRegular_ttf,
                                                          BinaryData::ReadexProRegular_ttfSize);
    return face;
}

const juce::Typeface::Ptr& mediumFace()
{
    static const juce::Typeface::Ptr face = makeTypeface (BinaryData::ReadexProMedium_ttf, BinaryData::ReadexProMedium_ttfSize);
    return face;
}

// The static's initialiser runs once, on the first call, so the creation order stays the same
// whichever weight is asked for first.
void createTypefaces()
{
    static const bool created = [] {
        extraLightFace();
        lightFace();
        regularFace();
        mediumFace();
        return true;
    }();
    juce::ignoreUnused (created);
}

juce::GlyphArrangement layOutLine (const juce::String& text, const juce::Font& f)
{
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (f, text, 0.0f, 0.0f); // one unwrapped line, baseline at 0
    return glyphs;
}

// The gap after the last glyph is the kerning factor times the font height. Empty text has no
// glyph to take it from, and the clamp keeps its width at 0 instead of below.
float widthWithoutTrailingTracking (const juce::GlyphArrangement& glyphs, const juce::Font& f)
{
    const auto box = glyphs.getBoundingBox (0, -1, true);
    return juce::jmax (0.0f, box.getWidth() - f.getExtraKerningFactor() * f.getHeight());
}

// With x = 100 and a width of 40, the left edge lands at 80 when centred, 60 when right-aligned
// and 100 otherwise. The tests compare the whole flag value: JUCE's left is 1, right 2 and
// horizontallyCentred 4.
juce::GlyphArrangement placeLine (const juce::String& text, const juce::Font& f, float x, float y,
                                  juce::Justification justification)
{
    auto glyphs = layOutLine (text, f);
    const auto width = widthWithoutTrailingTracking (glyphs, f);
    const auto flags = justification.getFlags();

    float left = x;
    if (flags > 3)
        left = x - width * 0.5f;
    else if (flags == 2 || flags == 3)
        left = x - width;

    // The line was laid out from (0, 0), so moving it by (left, y) puts it exactly there; -1 takes
    // in every glyph.
    glyphs.moveRangeOfGlyphs (0, -1, left, y);
    return glyphs;
}
} // namespace

juce::Font font (float size, Weight weight, float tracking)
{
    createTypefaces();

    const auto& face = [weight]() -> const juce::Typeface::Ptr& {
        switch (weight)
        {
            case light:
                return lightFace();
            case regular:
                return regularFace();
            case medium:
                return mediumFace();
            case extraLight:
            default:
                return extraLightFace();
        }
    }();

    // The font's getHeight() can differ from its point height, so the tracking below is divided by
    // that height and not by size.
    juce::Font f { juce::FontOptions().withTypeface (face).withPointHeight (size) };

    // JUCE adds kerning factor x height after each glyph; this makes that exactly size x tracking.
    if (tracking != 0.0f)
        f.setExtraKerningFactor (size * tracking / f.getHeight());

    return f;
}

float textWidth (const juce::String& text, const juce::Font& f)
{
    return widthWithoutTrailingTracking (layOutLine (text, f), f);
}

void drawTextAt (juce::Graphics& g, const juce::String& text, const juce::Font& f, float x, float y,
                 juce::Justification justification)
{
    placeLine (text, f, x, y, justification).draw (g);
}

void TextLine::draw (juce::Graphics& g, const juce::String& newText, const juce::Font& newFont, float newX, float newY,
                     juce::Justification justification)
{
    // The first call gets in because flags starts at -1. Colour is not compared: the glyphs take
    // the context's current colour when drawn.
    if (flags != justification.getFlags() || newX != x || newY != y || newText != text || newFont != font)
    {
        glyphs = placeLine (newText, newFont, newX, newY, justification);
        text = newText;
        font = newFont;
        x = newX;
        y = newY;
        flags = justification.getFlags();
    }
    glyphs.draw (g);
}

void drawPanel (juce::Graphics& g, juce::Rectangle<float> r, const Theme& theme, const juce::String& title)
{
    const auto x = r.getX(), y = r.getY(), w = r.getWidth(), h = r.getHeight();
    const auto nonNegative = [] (float v) { return juce::jmax (0.0f, v); };

    // Soft drop shadow, three layers already offset 3.5 px downwards.
    g.setColour (juce::Colour (0x1e000000));
    // The layers reach 6, 4 and 2 px past the panel's sides, and their radii exceed its 10 px by
    // as much, which keeps the corners concentric. They overlap, so the shadow is darkest nearest
    // the panel.
    g.fillRoundedRectangle (x - 6.0f, y - 2.5f, nonNegative (w + 12.0f), nonNegative (h + 12.0f), 16.0f);
    g.fillRoundedRectangle (x - 4.0f, y - 0.5f, nonNegative (w + 8.0f), nonNegative (h + 8.0f), 14.0f);
    g.fillRoundedRectangle (x - 2.0f, y + 1.5f, nonNegative (w + 4.0f), nonNegative (h + 4.0f), 12.0f);

    g.setGradientFill (juce::ColourGradient (juce::Colour (0x16ffffff), 0.0f, y, juce::Colour (0x0affffff), 0.0f, y + h, false));
    g.fillRoundedRectangle (x, y, nonNegative (w), nonNegative (h), 10.0f);

    g.setColour (juce::Colour (0x1cffffff));
    // Inset by half the 0.9 px stroke, so the outline stays inside r.
    g.drawRoundedRectangle (x + 0.45f, y + 0.45f, nonNegative (w - 0.9f), nonNegative (h - 0.9f), 10.0f, 0.9f);

    // The highlight spans only the straight part of the top edge, between the 10 px corners; a
    // panel 20 px wide or less has none.
    if (w - 20.0f > 0.0f)
    {
        g.setColour (juce::Colour (0x1affffff));
        g.fillRect (x + 10.0f, y + 1.0f, w - 20.0f, 1.0f);
    }

    if (title.isNotEmpty())
    {
        g.setColour (theme.text.withAlpha ((juce::uint8) 0xcc));
        drawTextAt (g, title, font (9.69f, medium, 0.126f), x + 14.0f, y + 18.0f, juce::Justification::left);
    }
}

} // namespace ferrow::look

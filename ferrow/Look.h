#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The house drawing kit: fonts over the embedded Readex Pro weights, one line of text at a
    baseline, raised panels and the house accent colour. Message thread only. */
namespace ferrow::look
{

enum Weight
{
    extraLight = 0,
    light = 1,
    regular = 2,
    medium = 3
};

/** House colours handed to the drawing routines; drawPanel reads `text` for its title. */
struct Theme
{
    juce::Colour text { 0xffeee7e3 };
};

/** The house accent: one object shared by every translation unit. */
inline const juce::Colour quillmoorTeal { 0xff6fb1bc };

/** Readex Pro of the given weight at a point size, with `tracking` extra space after each
    character in units of the size (0.1 adds a tenth of the size). Unknown weights give ExtraLight.
    The typefaces are parsed once per process. */
juce::Font font (float size, Weight weight, float tracking);

/** Width of the laid-out text less the tracking after its last glyph: the measure that
    drawTextAt aligns with. */
float textWidth (const juce::String& text, const juce::Font& font);

/** One line of text in the current colour with its baseline at y; x is its left edge, right
    edge or centre as the justification says (left, right or horizontally centred). Tracked text
    aligns on its last glyph, not on the gap after it. */
void drawTextAt (juce::Graphics& g, const juce::String& text, const juce::Font& font, float x, float y,
                 juce::Justification justification);

/** A line drawn as drawTextAt draws it, laid out again only when its text, font or place changes:
    laying a line out shapes its text, which costs many times what drawing it does. For text redrawn
    on every tick, such as a meter's value. */
class TextLine
{
public:
    void draw (juce::Graphics& g, const juce::String& text, const juce::Font& font, float x, float y,
               juce::Justification justification);

private:
    juce::String text;
    juce::Font font { juce::FontOptions() };
    float x = 0.0f, y = 0.0f;
    int flags = -1; // nothing laid out yet
    juce::GlyphArrangement glyphs;
};

/** A raised, rounded panel filling r, with a small title at its top left unless the title is empty. */
void drawPanel (juce::Graphics& g, juce::Rectangle<float> r, const Theme& theme, const juce::String& title);

} // namespace ferrow::look

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cstdlib>
#include <functional>

// Helpers for looking at what the editor's components draw, rendered offscreen.
namespace orvane::test
{

/** The component and its children as JUCE's software renderer draws them, over a transparent or
    the given background; optionally only inside `clip`. */
inline juce::Image render (juce::Component& c, juce::Rectangle<int> clip = {}, juce::Colour background = {})
{
    juce::Image image (juce::Image::ARGB, c.getWidth(), c.getHeight(), true, juce::SoftwareImageType());
    juce::Graphics g (image);
    g.fillAll (background);
    if (! clip.isEmpty())
        g.reduceClipRegion (clip);
    c.paintEntireComponent (g, true);
    return image;
}

/** Largest difference of the red, green and blue channels. */
inline int rgbDistance (juce::Colour a, juce::Colour b)
{
    return std::max ({ std::abs (a.getRed() - b.getRed()), std::abs (a.getGreen() - b.getGreen()),
                       std::abs (a.getBlue() - b.getBlue()) });
}

/** `top` (with its alpha) laid over an opaque `bottom`. */
inline juce::Colour over (juce::Colour bottom, juce::Colour top)
{
    return bottom.overlaidWith (top);
}

/** Weighted mean row of a column, each pixel weighted by score (rows with a score <= 0 count nothing);
    -1 if nothing scores. Finds where a curve crosses a column, with its anti-aliasing. */
inline double centroidRow (const juce::Image& image, int x, const std::function<double (juce::Colour)>& score, int fromRow = 0,
                           int toRow = -1)
{
    if (toRow < 0)
        toRow = image.getHeight() - 1;
    double sum = 0.0, weight = 0.0;
    for (int y = fromRow; y <= toRow; ++y)
    {
        const auto s = score (image.getPixelAt (x, y));
        if (s > 0.0)
        {
            sum += s * (y + 0.5);
            weight += s;
        }
    }
    return weight > 0.0 ? sum / weight : -1.0;
}

/** The first and last row of column x, between fromRow and toRow, whose colour lies within `tolerance`
    of `colour`; -1 for both if none does. */
struct RowSpan
{
    int first = -1, last = -1;
};

inline RowSpan rowsMatching (const juce::Image& image, int x, juce::Colour colour, int tolerance, int fromRow, int toRow)
{
    RowSpan span;
    for (int y = fromRow; y <= toRow; ++y)
        if (rgbDistance (image.getPixelAt (x, y), colour) <= tolerance)
        {
            if (span.first < 0)
                span.first = y;
            span.last = y;
        }
    return span;
}

} // namespace orvane::test

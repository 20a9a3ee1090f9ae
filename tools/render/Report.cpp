/*
 * Draws the analysis of one render as a 1280 by 900 picture and writes it to a stream as PNG.
 * writeReport() paints the heading, hands ReportData to the three panels (voice, correction,
 * timeline) and adds the notes below them. Each panel goes the same way: it settles its scale,
 * sets its labels in rows with placeTags(), gives the height that is left to the plot through
 * plotBelow(), and then paints grid, labels and traces. That order is needed because the number of
 * label rows decides where the plot begins. Nothing is kept between calls, and a later trace
 * covers an earlier one.
 */
#include "Report.h"

#include "dsp/EqFitter.h"
#include "dsp/RingFinder.h"
#include "ferrow/Look.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace orvane::render
{
namespace
{
using namespace ferrow::look;

// The editor's neutrals for text, grid and the two tone curves; the coloured traces take the Okabe-Ito
// palette, whose colours stay apart for the common kinds of colour blindness.
const juce::Colour offWhite { 0xffeee7e3 }, paleMint { 0xffe4f1ec }, mauveGrey { 0xffa0959f };
const juce::Colour gridColour { 0x269dd3c4 };
const juce::Colour orange { 0xffe69f00 }, skyBlue { 0xff56b4e9 }, bluishGreen { 0xff009e73 }, yellow { 0xfff0e442 },
    vermillion { 0xffd55e00 }, reddishPurple { 0xffcc79a7 };
// Indexed by stage, in the order of stageNames and of the values in each entry of d.stages. The
// first two also colour the mud and honk band labels of the voice panel, so a new order changes
// both panels.
const juce::Colour stageColours[4] { orange, reddishPurple, yellow, bluishGreen };
const char* const stageNames[4] { "MUD DIP", "HONK DIP", "PRESENCE LIFT", "AIR SHELF" };
const juce::Colour appliedColour = skyBlue, notchColour = vermillion;

// The axis of both frequency panels. loHz must stay above zero, since Plot::x() and the curve
// sampling divide by it and take logarithms or powers of the ratio.
constexpr float loHz = 60.0f, hiHz = 12000.0f;
constexpr float rowHeight = 13.0f; // of the label rows above a plot

juce::String signedDb (double v, int decimals = 1)
{
    char text[32];
    std::snprintf (text, sizeof (text), "%+.*f dB", decimals, v);
    return text;
}

// Two decimals from 1000 Hz up, whole hertz below: 1250 gives "1.25 kHz" and 504.2 gives "504 Hz".
juce::String hzText (double f)
{
    char text[32];
    if (f >= 1000.0)
        std::snprintf (text, sizeof (text), "%.2f kHz", f / 1000.0);
    else
        std::snprintf (text, sizeof (text), "%.0f Hz", f);
    return text;
}

/** The text, shortened in the middle to fit the width. */
juce::String fitted (const juce::String& text, const juce::Font& f, float width)
{
    if (textWidth (text, f) <= width)
        return text;
    // Tries one character fewer each time until the text fits. `keep` counts the characters kept
    // from the original; the end gets the odd one, so keep = 5 leaves two in front of the dots and
    // three after them. Below three characters only the dots remain.
    for (int keep = text.length() - 1; keep > 2; --keep)
    {
        const auto shorter = text.substring (0, keep / 2) + "..." + text.substring (text.length() - (keep - keep / 2));
        if (textWidth (shorter, f) <= width)
            return shorter;
    }
    return "...";
}

/** A grid step for a span of dB, so that at most maxLines lines fall in it. */
double gridStep (double span, int maxLines)
{
    // Tries 1, 2, 3, 6, 10, 20, 30, 60 and so on. A span of 13 with maxLines 8 gives 2, as 13 / 1
    // is too many and 13 / 2 = 6.5 is not. A span that is not finite takes the first step, 1,
    // because an infinite one would never pass the comparison and the loop would not end.
    for (double unit = 1.0;; unit *= 10.0)
        for (const double m : { 1.0, 2.0, 3.0, 6.0 })
            if (span / (m * unit) <= maxLines || ! std::isfinite (span))
                return m * unit;
}

/** A plot area with a log frequency axis (or a linear time axis) and a linear dB axis. */
struct Plot
{
    // x0 and x1 must differ, and so must dbLo and dbHi, as both axes divide by the difference.
    // With logX, x0 and x1 must also be above zero.
    juce::Rectangle<float> area;
    float x0, x1;
    double dbLo, dbHi;
    bool logX = true;

    // Values outside the axis land on its nearer edge, so a caller that wants to leave them out
    // has to test the range itself. On the log axis from 60 Hz to 12 kHz the middle is the
    // geometric mean, about 849 Hz.
    float x (double v) const
    {
        const double t = logX ? std::log (v / x0) / std::log ((double) x1 / x0) : (v - x0) / (x1 - x0);
        return area.getX() + (float) juce::jlimit (0.0, 1.0, t) * area.getWidth();
    }

    // Beyond the scale a trace runs along the edge.
    float y (double db) const
    {
        // The share of the height counted from the bottom: on a scale of -8 to 6 dB, 0 dB gives 8
        // / 14 = 0.57. A value that is not finite is drawn at half height, which keeps NaN out of
        // the path coordinates.
        const double t = (db - dbLo) / (dbHi - dbLo);
        return area.getBottom() - (float) juce::jlimit (0.0, 1.0, std::isfinite (t) ? t : 0.5) * area.getHeight();
    }
};

/** The dB lines every `step` with their values, and the unit over the values. */
void drawDbGrid (juce::Graphics& g, const Plot& p, double step)
{
    const auto small = font (9.0f, regular, 0.05f);
    // Counts lines in whole steps, so the line at 0 dB is found by i == 0 and not by comparing
    // sums of fractions. The 1e-9 keeps a line that falls exactly on the edge despite rounding: -8
    // to 6 dB in steps of 2 gives i from -4 to 3, eight lines.
    const int first = (int) std::ceil (p.dbLo / step - 1e-9), last = (int) std::floor (p.dbHi / step + 1e-9);
    for (int i = first; i <= last; ++i)
    {
        const double db = i * step;
        g.setColour (i == 0 ? juce::Colour (0x4d9dd3c4) : gridColour);
        g.fillRect (p.area.getX(), p.y (db) - 0.5f, p.area.getWidth(), 1.0f);
        g.setColour (mauveGrey);
        // The steps in use are whole numbers of dB (from gridStep(), or the timeline's 2), so
        // rounding loses nothing of the label.
        const auto whole = juce::String ((juce::int64) std::llround (db));
        drawTextAt (g, db > 0.0 ? "+" + whole : whole, small, p.area.getX() - 6.0f, p.y (db) + 3.0f, juce::Justification::right);
    }
    drawTextAt (g, "dB", small, p.area.getX() - 6.0f, p.area.getY() - 9.0f, juce::Justification::right);
}

// Expects a plot with logX set. The listed frequencies all lie between loHz and hiHz; one beyond
// them would be drawn on the edge under a wrong place, so the list has to follow the axis.
void drawFrequencyGrid (juce::Graphics& g, const Plot& p)
{
    const auto small = font (9.0f, regular, 0.05f);
    g.setColour (mauveGrey);
    for (const float f : { 100.0f, 200.0f, 500.0f, 1000.0f, 2000.0f, 5000.0f, 10000.0f })
    {
        g.setColour (gridColour);
        g.fillRect (p.x (f) - 0.5f, p.area.getY(), 1.0f, p.area.getHeight());
        g.setColour (mauveGrey);
        drawTextAt (g, f >= 1000.0f ? juce::String ((int) (f / 1000.0f)) + "k" : juce::String ((int) f), small, p.x (f),
                    p.area.getBottom() + 14.0f, juce::Justification::horizontallyCentred);
    }
    drawTextAt (g, "Hz", small, p.area.getRight() + 8.0f, p.area.getBottom() + 14.0f, juce::Justification::left);
}

// The sample is 18 px wide and centred 3.5 px above y, dashed or solid alike, so that it sits
// level with the text that starts 24 px in.
void legend (juce::Graphics& g, float x, float y, juce::Colour c, const juce::String& text, bool dashed = false)
{
    g.setColour (c);
    if (dashed)
    {
        const float dashes[] { 4.0f, 3.0f };
        g.drawDashedLine ({ x, y - 3.5f, x + 18.0f, y - 3.5f }, dashes, 2, 1.5f);
    }
    else
        g.fillRect (x, y - 4.5f, 18.0f, 2.0f);
    g.setColour (offWhite);
    drawTextAt (g, text, font (10.0f, light, 0.05f), x + 24.0f, y, juce::Justification::left);
}

/** A label that belongs to a place on the x axis; it is set in a row of its own above the plot, so it
    never lies on a trace. */
struct Tag
{
    juce::String text;
    juce::Colour colour;
    float x;             // the place it names
    bool line = false;   // a line from the label down to its place in the plot
    // Both this and `row` are filled in by placeTags(); drawTags() and the label lines read them,
    // so they mean nothing before it has run.
    float left = 0.0f;   // where it is set
    int row = 0;
};

/** Sets each tag at its place (or ending there, if it would run past `right`), never left of `left`,
    in the first row where it meets no other tag, no tag's line from a row above crosses it, and its own
    line crosses no tag in a row below; returns the number of rows used. */
int placeTags (std::vector<Tag>& tags, const juce::Font& f, float left, float right)
{
    // What later tags must keep clear of. Tags are set in the order of the vector and never moved
    // again, so earlier ones get the upper rows.
    struct Placed
    {
        int row;
        juce::Range<float> span;
        float x;
        bool line;
    };
    std::vector<Placed> placed;
    int rows = 0;
    for (auto& t : tags)
    {
        // The text starts 4 px right of its place, or ends 4 px left of it when it would run past
        // the right end.
        const float w = textWidth (t.text, f);
        t.left = t.x + 4.0f + w <= right ? t.x + 4.0f : t.x - 4.0f - w;
        // The inner max keeps the upper limit from falling below the lower one when the text is
        // wider than the whole row; such a text starts at `left`.
        t.left = juce::jlimit (left, std::max (left, right - w), t.left);
        // Six pixels of air on each side, so two labels in one row stand at least 12 px apart.
        const juce::Range<float> span (t.left - 6.0f, t.left + w + 6.0f);

        // Rows count downwards and lines run down to the plot, so a line crosses only the rows
        // with a higher number than its own. That is why a line from an upper row is tested
        // against this label, and this tag's line against the labels in lower rows. Without
        // mindLines only an overlap within the row counts.
        const auto fits = [&] (int row, bool mindLines)
        {
            for (const auto& p : placed)
            {
                if (p.row == row && p.span.intersects (span))
                    return false;
                if (mindLines && p.line && p.row < row && span.contains (p.x))
                    return false;
                if (mindLines && t.line && p.row > row && p.span.contains (t.x))
                    return false;
            }
            return true;
        };
        // Lines are given up on only when no row keeps clear of them.
        const int most = (int) tags.size();
        t.row = 0;
        while (t.row < most && ! fits (t.row, true))
            ++t.row;
        // Two tags with lines at the same x show the case: the second overlaps the first in row 0,
        // and in row 1 the first one's line would pass through it. The second search then accepts
        // row 1. It always ends, because with n tags at most n - 1 are set already and one of the
        // n rows is empty.
        if (t.row == most)
            for (t.row = 0; ! fits (t.row, false);)
                ++t.row;

        rows = std::max (rows, t.row + 1);
        placed.push_back ({ t.row, span, t.x, t.line });
    }
    return rows;
}

// The tags must have been through placeTags() with the same font, or the widths it reckoned with
// are not those drawn.
void drawTags (juce::Graphics& g, const std::vector<Tag>& tags, const juce::Font& f, float top)
{
    for (const auto& t : tags)
    {
        g.setColour (t.colour);
        drawTextAt (g, t.text, f, t.left, top + rowHeight * (float) t.row + 10.0f, juce::Justification::left);
    }
}

/** The plot under `rows` rows of tags that start at `top`, within a panel's margins. */
juce::Rectangle<float> plotBelow (juce::Rectangle<float> panel, float top, int rows, float bottomMargin)
{
    // The side margins equal the panel.reduced (48, 0) that the panels use for their first axis,
    // so the x places found there still hold in the final plot; change both together. For a panel
    // from y = 100 to 470 with top 154, two rows and a bottom margin of 48, the plot starts at 154
    // + 26 + 8 = 188 and is 234 px high.
    const float plotTop = top + rowHeight * (float) rows + 8.0f;
    return { panel.getX() + 48.0f, plotTop, panel.getWidth() - 96.0f, panel.getBottom() - bottomMargin - plotTop };
}

// Without learned seconds only the reference curve is drawn, with a message over it; the tone
// neither widens the scale nor appears. The pitch range depends on pitchLo alone and can show in
// either case.
void drawVoice (juce::Graphics& g, juce::Rectangle<float> panel, const ReportData& d)
{
    drawPanel (g, panel, Theme { offWhite }, "LEARNED TONE AGAINST THE REFERENCE");
    const auto& v = d.profile;
    const bool learned = v.learnedSec > 0.0f;

    // The learned tone with its 504 Hz..2 kHz offset to the reference taken out, as the correction sees it.
    double mean = 0.0;
    // Bands 7 to 13 are seven bands, hence the division by 7. If the tone lies 20 dB under the
    // reference there, the mean is -20 and toneDb() lifts the whole curve by 20 dB, so the panel
    // compares shape and not level.
    for (int k = 7; k <= 13; ++k)
        mean += (double) v.tone[(size_t) k] - (double) referenceCurve[(size_t) k];
    mean /= 7.0;
    const auto toneDb = [&] (int k) { return (double) v.tone[(size_t) k] - mean; };

    // Starting both at zero keeps the 0 dB line on the scale whatever the curves do.
    double lo = 0.0, hi = 0.0;
    for (int k = 0; k < numBands; ++k)
    {
        lo = std::min (lo, (double) referenceCurve[(size_t) k]);
        hi = std::max (hi, (double) referenceCurve[(size_t) k]);
        if (learned && std::isfinite (toneDb (k)))
        {
            lo = std::min (lo, toneDb (k));
            hi = std::max (hi, toneDb (k));
        }
    }
    // The ends go out to a whole step and then half a step further, so no trace touches the edge
    // and the range is never empty. From -10 and 4 the span is 14 and the step 2, which gives a
    // scale of -11 to 5.
    const double step = gridStep (hi - lo, 8);
    lo = std::floor (lo / step) * step - step * 0.5;
    hi = std::ceil (hi / step) * step + step * 0.5;

    // The labels of the pitch range and the two dip bands go above the plot, each over its place.
    const auto tagFont = font (9.0f, medium, 0.1f);
    const auto frame = panel.reduced (48.0f, 0.0f);
    // Used for its x places only. The height of the real plot is not known until the labels have
    // their rows.
    const Plot axis { frame, loHz, hiHz, lo, hi };
    std::vector<Tag> tags;
    if (v.pitchLo > 0.0f)
        tags.push_back ({ "PITCH " + juce::String (juce::roundToInt (v.pitchLo)) + "-" + juce::String (juce::roundToInt (v.pitchHi)) + " Hz",
                          quillmoorTeal.brighter (0.3f), axis.x (v.pitchLo) });
    if (learned)
    {
        // These two ask for a line down to the band. The pitch label does not, as the shaded range
        // below marks its place.
        tags.push_back ({ "MUD BAND " + hzText (bandCentreHz (d.mudBand)), stageColours[0], axis.x (bandCentreHz (d.mudBand)), true });
        tags.push_back ({ "HONK BAND " + hzText (bandCentreHz (d.honkBand)), stageColours[1], axis.x (bandCentreHz (d.honkBand)), true });
    }
    const float tagTop = panel.getY() + 54.0f;
    const int rows = placeTags (tags, tagFont, frame.getX(), frame.getRight());
    // One row is kept free even without labels, so the plot starts where it would with a single
    // row of them.
    const Plot p { plotBelow (panel, tagTop, std::max (rows, 1), 48.0f), loHz, hiHz, lo, hi };
    drawDbGrid (g, p, step);
    drawFrequencyGrid (g, p);
    drawTags (g, tags, tagFont, tagTop);

    // The singer's pitch range (20th to 80th percentile), where cuts are limited.
    if (v.pitchLo > 0.0f)
    {
        // At least 2 px wide, so a very narrow range, or one pressed against the edge of the axis,
        // can still be seen.
        const float x0 = p.x (v.pitchLo), x1 = std::max (p.x (v.pitchHi), x0 + 2.0f);
        g.setColour (quillmoorTeal.withAlpha (0.16f));
        g.fillRect (x0, p.area.getY(), x1 - x0, p.area.getHeight());
    }

    if (learned)
    {
        // The two dip bands the learned voice chose, from their labels down.
        const float dashes[] { 3.0f, 3.0f };
        for (const auto& t : tags)
            if (t.line)
            {
                g.setColour (t.colour.withAlpha (0.8f));
                g.drawDashedLine ({ t.x, tagTop + rowHeight * (float) t.row + 13.0f, t.x, p.area.getBottom() }, dashes, 2, 1.2f);
            }
    }

    juce::Path ref, tone;
    for (int k = 0; k < numBands; ++k)
    {
        const float x = p.x (bandCentreHz (k));
        k == 0 ? ref.startNewSubPath (x, p.y (referenceCurve[(size_t) k])) : ref.lineTo (x, p.y (referenceCurve[(size_t) k]));
        k == 0 ? tone.startNewSubPath (x, p.y (toneDb (k))) : tone.lineTo (x, p.y (toneDb (k)));
    }
    g.setColour (mauveGrey);
    g.strokePath (ref, juce::PathStrokeType (1.5f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

    if (learned)
    {
        g.setColour (paleMint);
        g.strokePath (tone, juce::PathStrokeType (2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
        for (int k = 0; k < numBands; ++k)
            g.fillEllipse (p.x (bandCentreHz (k)) - 2.5f, p.y (toneDb (k)) - 2.5f, 5.0f, 5.0f);
    }
    else
    {
        // The message gets a dark, nearly opaque box of its own because the reference curve may
        // run behind it.
        const auto f = font (13.0f, light, 0.12f);
        const juce::String text ("NOTHING LEARNED: NO FRAME WAS JUDGED SINGING");
        const float w = textWidth (text, f), y = p.area.getBottom() - 24.0f;
        g.setColour (juce::Colour (0xe0161e1d));
        g.fillRoundedRectangle (p.area.getCentreX() - w / 2.0f - 8.0f, y - 16.0f, w + 16.0f, 24.0f, 4.0f);
        g.setColour (offWhite);
        drawTextAt (g, text, f, p.area.getCentreX(), y, juce::Justification::horizontallyCentred);
    }

    const float ly = panel.getY() + 40.0f;
    legend (g, panel.getRight() - 330.0f, ly, paleMint, learned ? "learned (" + juce::String (v.learnedSec, 1) + " s)" : "learned: nothing");
    legend (g, panel.getRight() - 170.0f, ly, mauveGrey, "reference curve");
}

// The sections work one after the other, so their responses in dB add up: +2 and -3 at one
// frequency give -1. Every call designs all the sections anew, which counts when it is called for
// each point of a curve.
double sectionSum (const std::array<float, numLearnedSections>& gains, double f, double fs)
{
    double sum = 0.0;
    for (int j = 0; j < numLearnedSections; ++j)
        sum += EqFitter::designSection (j, gains[(size_t) j], fs).responseDb (f, fs);
    return sum;
}

// Shows the fitted gains dashed, the applied gains solid with the area to 0 dB filled, and the
// applied gains with the ring notches on top in a third colour.
void drawCorrection (juce::Graphics& g, juce::Rectangle<float> panel, const ReportData& d)
{
    drawPanel (g, panel, Theme { offWhite }, "CORRECTION AND RING NOTCHES");
    const auto& v = d.profile;

    // The sum of the notches at f, in dB. It is zero until ringsSet is true, and rings that
    // ringNotched() turns down add nothing although they still get a label.
    const auto notchDb = [&] (double f)
    {
        double sum = 0.0;
        for (int k = 0; v.ringsSet && k < v.ringCount; ++k)
            if (ringNotched (v.rings[(size_t) k].frequency, d.sampleRate))
                sum += ringNotch (v.rings[(size_t) k].frequency, ringNotchDepthDb (v.rings[(size_t) k].strength, d.resonance), d.sampleRate)
                           .responseDb (f, d.sampleRate);
        return sum;
    };
    // 241 points at equal distances on the log axis, i = 0 to 240: 60 Hz at the start, about 849
    // Hz at 120 and 12 kHz at the end. Neighbours are about 2.2 % apart.
    const auto frequencyAt = [] (int i) { return loHz * std::pow ((double) hiHz / loHz, i / 240.0); };

    // The scale fits the correction itself (never under +-3 dB), so a gentle one does not look flat;
    // a ring notch deeper than that runs along the bottom edge, its depth written over it.
    double largest = 0.0;
    // Both sets of gains count, so the dashed curve fits the scale as well as the solid one.
    for (int i = 0; i <= 240; ++i)
        for (const auto* gains : { &d.fitted, &d.applied })
        {
            const double db = std::abs (sectionSum (*gains, frequencyAt (i), d.sampleRate));
            largest = std::isfinite (db) ? std::max (largest, db) : largest;
        }
    // A largest value of 5 dB asks for 5.75, gets steps of 2 and ends at +-6. With 1 dB the floor
    // of 3 applies, with steps of 1 and a scale of +-3.
    const double wanted = std::max (3.0, largest * 1.15);
    const double step = gridStep (2.0 * wanted, 8);
    const double limit = std::ceil (wanted / step) * step;

    // The rings' labels in rows above the plot, each over its ring.
    const auto tagFont = font (9.0f, medium, 0.08f);
    const auto frame = panel.reduced (48.0f, 0.0f);
    const Plot axis { frame, loHz, hiHz, -limit, limit };
    std::vector<Tag> tags;
    const auto onAxis = [] (double f) { return f >= loHz && f <= hiHz; };
    // Exactly one tag for each ring, in the same order. The marker loop further down finds a tag's
    // ring by its index, so leaving a ring out here would pair labels with the wrong frequencies.
    for (int k = 0; v.ringsSet && k < v.ringCount; ++k)
    {
        const auto& r = v.rings[(size_t) k];
        const double depth = ringNotchDepthDb (r.strength, d.resonance);
        const bool notched = ringNotched (r.frequency, d.sampleRate);
        // Tested on the correction and the notches together, since that sum is the curve drawn: a
        // lift at the ring's frequency can keep a deep notch on the scale.
        const bool offScale = notched && onAxis (r.frequency) && sectionSum (d.applied, r.frequency, d.sampleRate) + notchDb (r.frequency) < -limit;
        tags.push_back ({ "RING " + hzText (r.frequency) + " (" + signedDb (r.strength) + ")"
                              + (notched ? ": NOTCH " + signedDb (depth) : juce::String (": NOT NOTCHED"))
                              + (offScale ? " (BELOW THE SCALE)" : ""),
                          notchColour, axis.x (r.frequency), onAxis (r.frequency) });
    }
    const float tagTop = panel.getY() + 54.0f;
    const int rows = placeTags (tags, tagFont, frame.getX(), frame.getRight());
    const Plot p { plotBelow (panel, tagTop, std::max (rows, 1), 48.0f), loHz, hiHz, -limit, limit };
    drawDbGrid (g, p, step);
    drawFrequencyGrid (g, p);
    drawTags (g, tags, tagFont, tagTop);

    // Samples a function of frequency into an open path across the full width of the plot, from
    // the left edge to the right.
    const auto curve = [&] (auto&& db)
    {
        juce::Path path;
        for (int i = 0; i <= 240; ++i)
        {
            const double f = frequencyAt (i);
            const float x = p.x (f), y = p.y (db (f));
            i == 0 ? path.startNewSubPath (x, y) : path.lineTo (x, y);
        }
        return path;
    };

    // From here to the end of the function this name hides the text helper fitted().
    const auto fitted = curve ([&] (double f) { return sectionSum (d.fitted, f, d.sampleRate); });
    const auto applied = curve ([&] (double f) { return sectionSum (d.applied, f, d.sampleRate); });
    const auto withNotches = curve ([&] (double f) { return sectionSum (d.applied, f, d.sampleRate) + notchDb (f); });

    // Closed along the 0 dB line, back from right to left, so the tint covers what lies between
    // the curve and zero, lifts and cuts alike.
    auto fill = applied;
    fill.lineTo (p.area.getRight(), p.y (0.0));
    fill.lineTo (p.area.getX(), p.y (0.0));
    fill.closeSubPath();
    g.setColour (appliedColour.withAlpha (0.14f));
    g.fillPath (fill);

    const float dashes[] { 5.0f, 4.0f };
    juce::Path dashed;
    // The dashes come back as outlines, so they are filled and not stroked.
    juce::PathStrokeType (1.4f).createDashedStroke (dashed, fitted, dashes, 2);
    g.setColour (offWhite.withAlpha (0.75f));
    g.fillPath (dashed);

    if (v.ringsSet && v.ringCount > 0)
    {
        // Drawn before the applied curve, which covers it wherever no notch pulls the two apart.
        g.setColour (notchColour);
        g.strokePath (withNotches, juce::PathStrokeType (1.4f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }
    g.setColour (appliedColour);
    g.strokePath (applied, juce::PathStrokeType (2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

    // Each section at its own frequency: shelves as squares, peaks as dots.
    for (int j = 0; j < numLearnedSections; ++j)
    {
        // The shelves have their own frequencies, 100 * 2^(1/3) = 126 Hz and 100 * 2^(19/3) =
        // about 8063 Hz; the sections between them take theirs from the fitter.
        const double f = j == 0 ? 100.0 * std::pow (2.0, 1.0 / 3.0) : j == numLearnedSections - 1 ? 100.0 * std::pow (2.0, 19.0 / 3.0) : EqFitter::fitPointHz (j);
        const float x = p.x (f), y = p.y (sectionSum (d.applied, f, d.sampleRate));
        g.setColour (appliedColour);
        if (j == 0 || j == numLearnedSections - 1)
            g.fillRect (x - 3.0f, y - 3.0f, 6.0f, 6.0f);
        else
            g.fillEllipse (x - 3.0f, y - 3.0f, 6.0f, 6.0f);
    }

    // Each ring: a mark under its notch (on the bottom edge when deeper than the scale), a dotted line up to its label.
    const float dots[] { 1.5f, 2.5f };
    for (size_t k = 0; k < tags.size(); ++k)
    {
        const auto& t = tags[k];
        const double f = v.rings[k].frequency;
        if (! t.line)
            continue; // off the frequency axis: the label alone
        // The tip stands 4 px under the curve. The limit holds it 6 px above the bottom edge, so
        // the 9 px high triangle reaches at most 3 px below the plot.
        const float y = std::min (p.y (sectionSum (d.applied, f, d.sampleRate) + notchDb (f)) + 4.0f, p.area.getBottom() - 6.0f);
        g.setColour (notchColour.withAlpha (0.7f));
        g.drawDashedLine ({ t.x, tagTop + rowHeight * (float) t.row + 13.0f, t.x, p.area.getY() }, dots, 2, 1.0f);
        g.setColour (notchColour);
        juce::Path marker;
        marker.addTriangle (t.x - 5.0f, y + 9.0f, t.x + 5.0f, y + 9.0f, t.x, y);
        g.fillPath (marker);
    }

    const float ly = panel.getY() + 40.0f;
    legend (g, panel.getX() + 48.0f, ly, appliedColour, "applied correction");
    legend (g, panel.getX() + 200.0f, ly, offWhite.withAlpha (0.75f), "fitted (full clarity)", true);
    // Three states: the search is not closed, it closed without a ring, or there are rings to
    // show.
    legend (g, panel.getX() + 370.0f, ly, notchColour, v.ringsSet ? (v.ringCount > 0 ? "with ring notches" : "no rings found") : "ring search still open");
}

void drawTimeline (juce::Graphics& g, juce::Rectangle<float> panel, const ReportData& d)
{
    drawPanel (g, panel, Theme { offWhite }, "THE FOUR STAGES OVER THE FILE");
    // Zero, negative or non-finite lengths become 0.01 s, so that the time axis has a width to
    // divide by.
    const double seconds = std::max (std::isfinite (d.seconds) ? d.seconds : 0.0, 0.01);
    // The scale is fixed here, unlike in the other panels, so reports of different files can be
    // compared by eye. Moves beyond -8 or 6 dB run along the edge.
    const Plot axis { panel.reduced (48.0f, 0.0f), 0.0f, (float) seconds, -8.0, 6.0, false };

    // The moments the learning reached, named in rows above the plot.
    struct Moment
    {
        double t;
        juce::String text;
        bool passOne;
    };
    // A negative time means that the moment was not reached, and it gets no entry. When the voice
    // was learned first, the times of pass one are shown in place of this pass's own.
    std::vector<Moment> moments;
    if (d.learnedFirst)
    {
        moments.push_back ({ 0.0, "VOICE LEARNED FIRST: FULL CORRECTION FROM THE FIRST SAMPLE", false });
        if (d.passOneLearnedAt >= 0.0)
            moments.push_back ({ d.passOneLearnedAt, "PASS ONE: LEARNED AT " + juce::String (d.passOneLearnedAt, 1) + " s", true });
        if (d.passOneRingsClosedAt >= 0.0)
            moments.push_back ({ d.passOneRingsClosedAt, "PASS ONE: RING SEARCH CLOSED AT " + juce::String (d.passOneRingsClosedAt, 1) + " s", true });
    }
    else if (d.learnedAt >= 0.0)
        moments.push_back ({ d.learnedAt, "LEARNING FINISHED " + juce::String (d.learnedAt, 1) + " s", false });
    if (! d.learnedFirst && d.ringsClosedAt >= 0.0)
        moments.push_back ({ d.ringsClosedAt, "RING SEARCH CLOSED " + juce::String (d.ringsClosedAt, 1) + " s", false });

    const auto tagFont = font (10.0f, medium, 0.06f);
    std::vector<Tag> tags;
    // One tag per moment in the same order; the loop that draws the lines relies on equal indices.
    for (const auto& m : moments)
        tags.push_back ({ m.text, m.passOne ? mauveGrey.brighter (0.3f) : offWhite, axis.x (m.t), true });
    const float tagTop = panel.getY() + 46.0f;
    const int rows = placeTags (tags, tagFont, axis.area.getX(), axis.area.getRight());
    const Plot p { plotBelow (panel, tagTop, std::max (rows, 1), 60.0f), 0.0f, (float) seconds, -8.0, 6.0, false };
    drawDbGrid (g, p, 2.0);
    drawTags (g, tags, tagFont, tagTop);

    // Time labels at a round step.
    double step = 1.0;
    // Takes the first step that divides the file into at most 14 parts: for 200 s that is 15,
    // since 200 / 10 = 20 is too many and 200 / 15 is 13.3.
    for (const double s : { 1.0, 2.0, 5.0, 10.0, 15.0, 30.0, 60.0, 120.0, 300.0, 600.0, 1200.0, 1800.0, 3600.0 })
    {
        step = s;
        if (seconds / s <= 14.0)
            break;
    }
    // Matters only beyond 14 hours, where even 3600 s is too fine: 70000 s gives steps of 5000 s.
    // For shorter files the chosen step is already the larger.
    step = std::max (step, seconds / 14.0);
    const auto small = font (9.0f, regular, 0.05f);
    for (double t = 0.0; t <= seconds + 1e-9; t += step)
    {
        g.setColour (gridColour);
        g.fillRect (p.x (t) - 0.5f, p.area.getY(), 1.0f, p.area.getHeight());
        g.setColour (mauveGrey);
        drawTextAt (g, juce::String ((juce::int64) t) + " s", small, p.x (t), p.area.getBottom() + 26.0f, juce::Justification::horizontallyCentred);
    }

    // The singing test, frame by frame, as a strip under the graph.
    const float stripY = p.area.getBottom() + 4.0f;
    g.setColour (juce::Colour (0x1aeee7e3));
    g.fillRect (p.area.getX(), stripY, p.area.getWidth(), 6.0f);
    g.setColour (paleMint.withAlpha (0.7f));
    for (size_t i = 0; i < d.singing.size(); ++i)
        if (d.singing[i] != 0)
        {
            // Point i covers the time from i to i + 1 times secondsPerPoint. The least width of
            // 0.6 px keeps single frames visible in a long file.
            const float x0 = p.x ((double) i * d.secondsPerPoint), x1 = p.x ((double) (i + 1) * d.secondsPerPoint);
            g.fillRect (x0, stripY, std::max (x1 - x0, 0.6f), 6.0f);
        }

    // Each moment's line, from its label down through the graph.
    for (size_t i = 0; i < moments.size(); ++i)
    {
        const auto& t = tags[i];
        // Starts 3 px under the label's text and runs to 10 px below the plot, which is the lower
        // edge of the singing strip.
        const float top = tagTop + rowHeight * (float) t.row + 13.0f;
        g.setColour (t.colour);
        if (moments[i].passOne)
        {
            const float dashes[] { 4.0f, 3.0f };
            g.drawDashedLine ({ t.x, top, t.x, p.area.getBottom() + 10.0f }, dashes, 2, 1.2f);
        }
        else
            g.fillRect (t.x - 0.75f, top, 1.5f, p.area.getBottom() + 10.0f - top);
    }

    // One value per pixel column: the one farthest from 0 dB, so short moves stay visible.
    const int columns = std::max (1, (int) p.area.getWidth());
    for (int s = 0; s < 4; ++s)
    {
        juce::Path path;
        bool started = false;
        for (int c = 0; c < columns && ! d.stages.empty(); ++c)
        {
            // Splits the points evenly over the columns. With ten times as many points as columns
            // each takes about ten; with fewer points than columns, from + 1 still gives every
            // column one, so a point repeats over its neighbours.
            const size_t from = (size_t) ((double) c / columns * (double) d.stages.size());
            const size_t to = std::max (from + 1, (size_t) ((double) (c + 1) / columns * (double) d.stages.size()));
            // Keeps the sign of the strongest move: 1.5, -4 and 2 give -4. NaN never compares
            // greater and is passed over.
            float v = 0.0f;
            for (size_t i = from; i < std::min (to, d.stages.size()); ++i)
                if (std::abs (d.stages[i][(size_t) s]) > std::abs (v))
                    v = d.stages[i][(size_t) s];
            const float x = p.area.getX() + (float) c, y = p.y (v);
            started ? path.lineTo (x, y) : path.startNewSubPath (x, y);
            started = true;
        }
        g.setColour (stageColours[s]);
        g.strokePath (path, juce::PathStrokeType (1.5f));
        legend (g, panel.getX() + 48.0f + 150.0f * (float) s, panel.getY() + 36.0f, stageColours[s], stageNames[s]);
    }
    legend (g, panel.getX() + 648.0f, panel.getY() + 36.0f, paleMint.withAlpha (0.7f), "frames judged singing (strip)");

    // What did not happen within the file, on the title's row.
    juce::StringArray missing;
    // Left out after a learning pass, where the full correction holds from the first sample. The
    // ring search below is reported in both cases.
    if (! d.learnedFirst && d.learnedAt < 0.0 && d.profile.learnedSec < 30.0f)
        missing.add ("LEARNING NOT FINISHED: " + juce::String (d.profile.learnedSec, 1) + " OF THE 30 s OF FRAMES JUDGED SINGING");
    if (! d.profile.ringsSet)
        missing.add ("RING SEARCH STILL OPEN");
    const auto f = font (10.0f, medium, 0.06f);
    g.setColour (offWhite);
    drawTextAt (g, fitted (missing.joinIntoString ("   /   "), f, panel.getWidth() - 360.0f), f, panel.getRight() - 24.0f,
                panel.getY() + 18.0f, juce::Justification::right);
}
} // namespace

// Writes to the caller's stream and flushes it, but does not close it. The result tells whether
// the PNG encoder succeeded.
juce::Result writeReport (const ReportData& d, juce::OutputStream& out)
{
    constexpr int W = 1280, H = 900;
    // The software type keeps the pixels in ordinary memory, where the encoder can read them
    // without a native graphics surface.
    juce::Image image (juce::Image::ARGB, W, H, true, juce::SoftwareImageType());
    {
        // The braces end the Graphics before the image is encoded, so that all the drawing has
        // reached the pixels.
        juce::Graphics g (image);
        g.setGradientFill (juce::ColourGradient (juce::Colour (0xff1f2928), 0.0f, 0.0f, juce::Colour (0xff0e1312), 0.0f, (float) H, false));
        g.fillAll();
        g.setColour (juce::Colour (0x599dd3c4));
        g.fillRect (0.0f, 84.0f, (float) W, 1.0f);

        g.setColour (paleMint);
        drawTextAt (g, "ORVANE", font (34.0f, extraLight, 0.42f), 40.0f, 48.0f, juce::Justification::left);
        g.setColour (mauveGrey);
        drawTextAt (g, "VOCAL CLARITY EQ  /  RENDER REPORT", font (9.0f, medium, 0.2f), 41.0f, 66.0f, juce::Justification::left);
        // Names of any length stay clear of the wordmark.
        const auto titleFont = font (15.0f, light, 0.04f), subtitleFont = font (10.0f, regular, 0.06f);
        g.setColour (offWhite);
        drawTextAt (g, fitted (d.title, titleFont, (float) W - 440.0f), titleFont, (float) W - 40.0f, 44.0f, juce::Justification::right);
        g.setColour (mauveGrey);
        drawTextAt (g, fitted (d.subtitle, subtitleFont, (float) W - 440.0f), subtitleFont, (float) W - 40.0f, 64.0f, juce::Justification::right);

        // The columns share the outer edges of the timeline: 24 + 608 leaves a gap of 16 px to
        // 648, and both 648 + 608 and 24 + 1232 end at 1256, 24 px from the right.
        drawVoice (g, { 24.0f, 100.0f, 608.0f, 370.0f }, d);
        drawCorrection (g, { 648.0f, 100.0f, 608.0f, 370.0f }, d);
        drawTimeline (g, { 24.0f, 486.0f, 1232.0f, 300.0f }, d);

        g.setColour (offWhite);
        const auto noteFont = font (11.0f, light, 0.03f);
        float y = 810.0f;
        for (const auto& line : d.notes)
        {
            // Lines start at 810 and go down by 17, so those at 810, 827, 844, 861 and 878 fit and
            // a sixth at 895 is dropped. Put the notes that matter first.
            if (y > (float) H - 10.0f)
                break; // the picture ends here
            drawTextAt (g, fitted (line, noteFont, (float) W - 80.0f), noteFont, 40.0f, y, juce::Justification::left);
            y += 17.0f;
        }
    }

    juce::PNGImageFormat png;
    const bool encoded = png.writeImageToStream (image, out);
    out.flush();
    return encoded ? juce::Result::ok() : juce::Result::fail ("the picture could not be encoded");
}

} // namespace orvane::render

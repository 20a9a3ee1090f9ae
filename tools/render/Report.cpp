#include "Report.h"

#include "dsp/EqFitter.h"
#include "dsp/RingFinder.h"
#include "ferrow/Look.h"

#include <cmath>

namespace orvane::render
{
namespace
{
using namespace ferrow::look;

// The editor's palette.
const juce::Colour offWhite { 0xffeee7e3 }, paleMint { 0xffe4f1ec }, mauveGrey { 0xffa0959f }, houseMint { 0xff9dd3c4 };
const juce::Colour gridColour { 0x269dd3c4 };
const juce::Colour stageColours[4] { juce::Colour (0xffd8a483), juce::Colour (0xffb5a6d8), juce::Colour (0xffa9dccb),
                                     juce::Colour (0xffa6c8e6) };
const char* const stageNames[4] { "MUD DIP", "HONK DIP", "PRESENCE LIFT", "AIR SHELF" };
const juce::Colour lilac { 0xffb5a6d8 };

constexpr float loHz = 60.0f, hiHz = 12000.0f;

juce::String signedDb (double v, int decimals = 1)
{
    char text[32];
    std::snprintf (text, sizeof (text), "%+.*f dB", decimals, v);
    return text;
}

juce::String hzText (double f)
{
    char text[32];
    if (f >= 1000.0)
        std::snprintf (text, sizeof (text), "%.2f kHz", f / 1000.0);
    else
        std::snprintf (text, sizeof (text), "%.0f Hz", f);
    return text;
}

/** A plot area with a log frequency axis (or a linear time axis) and a linear dB axis. */
struct Plot
{
    juce::Rectangle<float> area;
    float x0, x1, dbLo, dbHi;
    bool logX = true;

    float x (double v) const
    {
        const double t = logX ? std::log (v / x0) / std::log ((double) x1 / x0) : (v - x0) / (x1 - x0);
        return area.getX() + (float) juce::jlimit (0.0, 1.0, t) * area.getWidth();
    }

    float y (double db) const
    {
        const double t = (db - dbLo) / (dbHi - dbLo);
        return area.getBottom() - (float) juce::jlimit (-0.02, 1.02, t) * area.getHeight();
    }
};

void drawDbGrid (juce::Graphics& g, const Plot& p, float step)
{
    const auto small = font (9.0f, regular, 0.05f);
    for (float db = std::ceil (p.dbLo / step) * step; db <= p.dbHi + 0.01f; db += step)
    {
        g.setColour (db == 0.0f ? juce::Colour (0x4d9dd3c4) : gridColour);
        g.fillRect (p.area.getX(), p.y (db) - 0.5f, p.area.getWidth(), 1.0f);
        g.setColour (mauveGrey);
        drawTextAt (g, db > 0 ? "+" + juce::String ((int) db) : juce::String ((int) db), small, p.area.getX() - 6.0f,
                    p.y (db) + 3.0f, juce::Justification::right);
    }
}

void drawFrequencyGrid (juce::Graphics& g, const Plot& p)
{
    const auto small = font (9.0f, regular, 0.05f);
    for (const float f : { 100.0f, 200.0f, 500.0f, 1000.0f, 2000.0f, 5000.0f, 10000.0f })
    {
        g.setColour (gridColour);
        g.fillRect (p.x (f) - 0.5f, p.area.getY(), 1.0f, p.area.getHeight());
        g.setColour (mauveGrey);
        drawTextAt (g, f >= 1000.0f ? juce::String ((int) (f / 1000.0f)) + "k" : juce::String ((int) f), small, p.x (f),
                    p.area.getBottom() + 14.0f, juce::Justification::horizontallyCentred);
    }
}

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

void drawVoice (juce::Graphics& g, juce::Rectangle<float> panel, const ReportData& d)
{
    drawPanel (g, panel, Theme { offWhite }, "LEARNED TONE AGAINST THE REFERENCE");
    const auto& v = d.profile;
    const bool learned = v.learnedSec > 0.0f;

    // The learned tone with its 504 Hz..2 kHz offset to the reference taken out, as the correction sees it.
    double mean = 0.0;
    for (int k = 7; k <= 13; ++k)
        mean += (double) v.tone[(size_t) k] - (double) referenceCurve[(size_t) k];
    mean /= 7.0;

    float lo = 0.0f, hi = 0.0f;
    for (int k = 0; k < numBands; ++k)
    {
        lo = std::min (lo, referenceCurve[(size_t) k]);
        hi = std::max (hi, referenceCurve[(size_t) k]);
        if (learned)
        {
            lo = std::min (lo, (float) (v.tone[(size_t) k] - mean));
            hi = std::max (hi, (float) (v.tone[(size_t) k] - mean));
        }
    }
    Plot p { panel.reduced (48.0f, 40.0f).withTrimmedTop (34.0f).withTrimmedBottom (8.0f), loHz, hiHz,
             std::floor (lo / 6.0f) * 6.0f - 3.0f, std::ceil (hi / 6.0f) * 6.0f + 3.0f };
    drawDbGrid (g, p, 6.0f);
    drawFrequencyGrid (g, p);

    // The singer's pitch range (20th to 80th percentile), where cuts are limited.
    if (v.pitchLo > 0.0f)
    {
        const float x0 = p.x (v.pitchLo), x1 = std::max (p.x (v.pitchHi), x0 + 2.0f);
        g.setColour (quillmoorTeal.withAlpha (0.16f));
        g.fillRect (x0, p.area.getY(), x1 - x0, p.area.getHeight());
        g.setColour (quillmoorTeal);
        drawTextAt (g, "PITCH " + juce::String (juce::roundToInt (v.pitchLo)) + "-" + juce::String (juce::roundToInt (v.pitchHi)) + " Hz",
                    font (9.0f, medium, 0.1f), x0 + 4.0f, p.area.getY() + 12.0f, juce::Justification::left);
    }

    if (learned)
    {
        // The two dip bands the learned voice chose.
        const float dashes[] { 3.0f, 3.0f };
        for (const auto& [band, colour, name] : { std::tuple { d.mudBand, stageColours[0], "MUD BAND" },
                                                  std::tuple { d.honkBand, stageColours[1], "HONK BAND" } })
        {
            const float x = p.x (bandCentreHz (band));
            g.setColour (colour.withAlpha (0.8f));
            g.drawDashedLine ({ x, p.area.getY() + 18.0f, x, p.area.getBottom() }, dashes, 2, 1.2f);
            g.setColour (colour);
            drawTextAt (g, juce::String (name) + " " + hzText (bandCentreHz (band)), font (9.0f, medium, 0.1f), x + 4.0f,
                        p.area.getY() + (band == d.mudBand ? 26.0f : 38.0f), juce::Justification::left);
        }
    }

    juce::Path ref, tone;
    for (int k = 0; k < numBands; ++k)
    {
        const float x = p.x (bandCentreHz (k));
        k == 0 ? ref.startNewSubPath (x, p.y (referenceCurve[(size_t) k])) : ref.lineTo (x, p.y (referenceCurve[(size_t) k]));
        const float y = p.y (v.tone[(size_t) k] - mean);
        k == 0 ? tone.startNewSubPath (x, y) : tone.lineTo (x, y);
    }
    g.setColour (mauveGrey);
    g.strokePath (ref, juce::PathStrokeType (1.5f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

    if (learned)
    {
        g.setColour (paleMint);
        g.strokePath (tone, juce::PathStrokeType (2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
        for (int k = 0; k < numBands; ++k)
            g.fillEllipse (p.x (bandCentreHz (k)) - 2.5f, p.y (v.tone[(size_t) k] - mean) - 2.5f, 5.0f, 5.0f);
    }
    else
    {
        const auto f = font (13.0f, light, 0.12f);
        const juce::String text ("NOTHING LEARNED: NO FRAME WAS JUDGED SINGING");
        const float w = textWidth (text, f), y = p.area.getBottom() - 24.0f;
        g.setColour (juce::Colour (0xe0161e1d));
        g.fillRoundedRectangle (p.area.getCentreX() - w / 2.0f - 8.0f, y - 16.0f, w + 16.0f, 24.0f, 4.0f);
        g.setColour (offWhite);
        drawTextAt (g, text, f, p.area.getCentreX(), y, juce::Justification::horizontallyCentred);
    }

    const float ly = panel.getY() + 44.0f;
    legend (g, panel.getRight() - 330.0f, ly, paleMint, learned ? "learned (" + juce::String (v.learnedSec, 1) + " s)" : "learned: nothing");
    legend (g, panel.getRight() - 170.0f, ly, mauveGrey, "reference curve");
}

double sectionSum (const std::array<float, numLearnedSections>& gains, double f, double fs)
{
    double sum = 0.0;
    for (int j = 0; j < numLearnedSections; ++j)
        sum += EqFitter::designSection (j, gains[(size_t) j], fs).responseDb (f, fs);
    return sum;
}

void drawCorrection (juce::Graphics& g, juce::Rectangle<float> panel, const ReportData& d)
{
    drawPanel (g, panel, Theme { offWhite }, "CORRECTION AND RING NOTCHES");
    const auto& v = d.profile;
    Plot p { panel.reduced (48.0f, 40.0f).withTrimmedTop (34.0f).withTrimmedBottom (8.0f), loHz, hiHz, -12.0f, 12.0f };
    drawDbGrid (g, p, 6.0f);
    drawFrequencyGrid (g, p);

    const auto curve = [&] (auto&& db)
    {
        juce::Path path;
        for (int i = 0; i <= 240; ++i)
        {
            const double f = loHz * std::pow ((double) hiHz / loHz, i / 240.0);
            const float x = p.x (f), y = p.y (db (f));
            i == 0 ? path.startNewSubPath (x, y) : path.lineTo (x, y);
        }
        return path;
    };

    const auto notchDb = [&] (double f)
    {
        double sum = 0.0;
        for (int k = 0; v.ringsSet && k < v.ringCount; ++k)
            if (ringNotched (v.rings[(size_t) k].frequency, d.sampleRate))
                sum += ringNotch (v.rings[(size_t) k].frequency, ringNotchDepthDb (v.rings[(size_t) k].strength, d.resonance), d.sampleRate)
                           .responseDb (f, d.sampleRate);
        return sum;
    };

    const auto fitted = curve ([&] (double f) { return sectionSum (d.fitted, f, d.sampleRate); });
    const auto applied = curve ([&] (double f) { return sectionSum (d.applied, f, d.sampleRate); });
    const auto withNotches = curve ([&] (double f) { return sectionSum (d.applied, f, d.sampleRate) + notchDb (f); });

    auto fill = applied;
    fill.lineTo (p.area.getRight(), p.y (0.0));
    fill.lineTo (p.area.getX(), p.y (0.0));
    fill.closeSubPath();
    g.setColour (juce::Colour (0x1f9dd3c4));
    g.fillPath (fill);

    const float dashes[] { 5.0f, 4.0f };
    juce::Path dashed;
    juce::PathStrokeType (1.4f).createDashedStroke (dashed, fitted, dashes, 2);
    g.setColour (offWhite.withAlpha (0.75f));
    g.fillPath (dashed);

    if (v.ringsSet && v.ringCount > 0)
    {
        g.setColour (lilac);
        g.strokePath (withNotches, juce::PathStrokeType (1.4f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }
    g.setColour (houseMint);
    g.strokePath (applied, juce::PathStrokeType (2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

    // Each section at its own frequency: shelves as squares, peaks as dots.
    for (int j = 0; j < numLearnedSections; ++j)
    {
        const double f = j == 0 ? 100.0 * std::pow (2.0, 1.0 / 3.0) : j == numLearnedSections - 1 ? 100.0 * std::pow (2.0, 19.0 / 3.0) : EqFitter::fitPointHz (j);
        const float x = p.x (f), y = p.y (sectionSum (d.applied, f, d.sampleRate));
        g.setColour (houseMint);
        if (j == 0 || j == numLearnedSections - 1)
            g.fillRect (x - 3.0f, y - 3.0f, 6.0f, 6.0f);
        else
            g.fillEllipse (x - 3.0f, y - 3.0f, 6.0f, 6.0f);
    }

    // The rings, each with its notch depth.
    for (int k = 0; v.ringsSet && k < v.ringCount; ++k)
    {
        const auto& r = v.rings[(size_t) k];
        const float x = p.x (r.frequency);
        const double depth = ringNotchDepthDb (r.strength, d.resonance);
        const float y = p.y (sectionSum (d.applied, r.frequency, d.sampleRate) + notchDb (r.frequency));
        g.setColour (lilac);
        juce::Path marker;
        marker.addTriangle (x - 5.0f, y + 14.0f, x + 5.0f, y + 14.0f, x, y + 5.0f);
        g.fillPath (marker);
        drawTextAt (g, "RING " + hzText (r.frequency) + ", " + signedDb (r.strength) + (ringNotched (r.frequency, d.sampleRate) ? " > NOTCH " + signedDb (depth) : juce::String (" > NOT NOTCHED")),
                    font (9.0f, medium, 0.08f), x, y + 28.0f + 12.0f * (float) k, juce::Justification::horizontallyCentred);
    }

    const float ly = panel.getY() + 44.0f;
    legend (g, panel.getX() + 60.0f, ly, houseMint, "applied correction");
    legend (g, panel.getX() + 200.0f, ly, offWhite.withAlpha (0.75f), "fitted (full clarity)", true);
    legend (g, panel.getX() + 350.0f, ly, lilac, v.ringsSet ? (v.ringCount > 0 ? "with ring notches" : "no rings found") : "ring search still open");
}

void drawTimeline (juce::Graphics& g, juce::Rectangle<float> panel, const ReportData& d)
{
    drawPanel (g, panel, Theme { offWhite }, "THE FOUR STAGES OVER THE FILE");
    const double seconds = std::max (d.seconds, 0.01);
    Plot p { panel.reduced (48.0f, 30.0f).withTrimmedTop (40.0f).withTrimmedBottom (30.0f), 0.0f, (float) seconds, -8.0f, 6.0f, false };
    drawDbGrid (g, p, 2.0f);

    // Time labels at a round step.
    double step = 1.0;
    for (const double s : { 1.0, 2.0, 5.0, 10.0, 15.0, 30.0, 60.0, 120.0, 300.0, 600.0 })
        if (seconds / s <= 14.0)
        {
            step = s;
            break;
        }
    const auto small = font (9.0f, regular, 0.05f);
    for (double t = 0.0; t <= seconds + 1e-9; t += step)
    {
        g.setColour (gridColour);
        g.fillRect (p.x (t) - 0.5f, p.area.getY(), 1.0f, p.area.getHeight());
        g.setColour (mauveGrey);
        drawTextAt (g, juce::String ((int) t) + " s", small, p.x (t), p.area.getBottom() + 26.0f, juce::Justification::horizontallyCentred);
    }

    // The singing test, frame by frame, as a strip under the graph.
    const float stripY = p.area.getBottom() + 4.0f;
    g.setColour (juce::Colour (0x1aeee7e3));
    g.fillRect (p.area.getX(), stripY, p.area.getWidth(), 6.0f);
    g.setColour (paleMint.withAlpha (0.7f));
    for (size_t i = 0; i < d.singing.size(); ++i)
        if (d.singing[i] != 0)
        {
            const float x0 = p.x ((double) i * d.secondsPerPoint), x1 = p.x ((double) (i + 1) * d.secondsPerPoint);
            g.fillRect (x0, stripY, std::max (x1 - x0, 0.6f), 6.0f);
        }

    // One value per pixel column: the one farthest from 0 dB, so short moves stay visible.
    const int columns = std::max (1, (int) p.area.getWidth());
    for (int s = 0; s < 4; ++s)
    {
        juce::Path path;
        bool started = false;
        for (int c = 0; c < columns && ! d.stages.empty(); ++c)
        {
            const size_t from = (size_t) ((double) c / columns * (double) d.stages.size());
            const size_t to = std::max (from + 1, (size_t) ((double) (c + 1) / columns * (double) d.stages.size()));
            float v = 0.0f;
            for (size_t i = from; i < std::min (to, d.stages.size()); ++i)
                if (std::abs (d.stages[i][(size_t) s]) > std::abs (v))
                    v = d.stages[i][(size_t) s];
            const float x = p.area.getX() + (float) c, y = p.y (v);
            started ? path.lineTo (x, y) : path.startNewSubPath (x, y);
            started = true;
        }
        g.setColour (stageColours[s]);
        g.strokePath (path, juce::PathStrokeType (1.3f));
        legend (g, panel.getX() + 60.0f + 150.0f * (float) s, panel.getY() + 36.0f, stageColours[s], stageNames[s]);
    }
    legend (g, panel.getX() + 620.0f, panel.getY() + 36.0f, paleMint.withAlpha (0.7f), "frames judged singing (strip)");

    // The two moments the learning reached.
    const auto moment = [&] (double t, const juce::String& text, float row, bool passOne = false)
    {
        const float x = p.x (t);
        g.setColour (passOne ? mauveGrey : offWhite);
        if (passOne)
        {
            const float dashes[] { 4.0f, 3.0f };
            g.drawDashedLine ({ x, p.area.getY(), x, p.area.getBottom() + 10.0f }, dashes, 2, 1.2f);
        }
        else
            g.fillRect (x - 0.75f, p.area.getY(), 1.5f, p.area.getHeight() + 10.0f);
        const auto f = font (10.0f, medium, 0.06f);
        const float w = textWidth (text, f), baseline = p.area.getY() + 14.0f + row * 16.0f;
        const bool right = x + 6.0f + w > p.area.getRight();
        const float left = right ? x - 6.0f - w : x + 6.0f;
        g.setColour (juce::Colour (0xe0161e1d)); // a backing so the label reads over the traces
        g.fillRoundedRectangle (left - 4.0f, baseline - 11.0f, w + 8.0f, 15.0f, 3.0f);
        g.setColour (passOne ? mauveGrey.brighter (0.3f) : offWhite);
        drawTextAt (g, text, f, right ? x - 6.0f : x + 6.0f, baseline, right ? juce::Justification::right : juce::Justification::left);
    };
    if (d.learnedFirst)
    {
        moment (0.0, "VOICE LEARNED FIRST: FULL CORRECTION FROM THE FIRST SAMPLE", 0.0f);
        if (d.passOneLearnedAt >= 0.0)
            moment (d.passOneLearnedAt, "PASS ONE: LEARNED AT " + juce::String (d.passOneLearnedAt, 1) + " s", 1.0f, true);
        if (d.passOneRingsClosedAt >= 0.0)
            moment (d.passOneRingsClosedAt, "PASS ONE: RING SEARCH CLOSED AT " + juce::String (d.passOneRingsClosedAt, 1) + " s", 2.0f, true);
    }
    else if (d.learnedAt >= 0.0)
        moment (d.learnedAt, "LEARNING FINISHED " + juce::String (d.learnedAt, 1) + " s", 0.0f);
    if (! d.learnedFirst && d.ringsClosedAt >= 0.0)
        moment (d.ringsClosedAt, "RING SEARCH CLOSED " + juce::String (d.ringsClosedAt, 1) + " s", 1.0f);

    // What did not happen within the file, said where the moments would stand.
    juce::StringArray missing;
    if (! d.learnedFirst && d.learnedAt < 0.0 && d.profile.learnedSec < 30.0f)
        missing.add ("LEARNING NOT FINISHED: " + juce::String (d.profile.learnedSec, 1) + " OF THE 30 s OF FRAMES JUDGED SINGING");
    if (! d.profile.ringsSet)
        missing.add ("RING SEARCH STILL OPEN");
    g.setColour (offWhite);
    drawTextAt (g, missing.joinIntoString ("   /   "), font (10.0f, medium, 0.06f), p.area.getRight(), panel.getY() + 18.0f,
                juce::Justification::right);
}
} // namespace

juce::Result writeReport (const ReportData& d, juce::OutputStream& out)
{
    constexpr int W = 1280, H = 900;
    juce::Image image (juce::Image::ARGB, W, H, true, juce::SoftwareImageType());
    {
        juce::Graphics g (image);
        g.setGradientFill (juce::ColourGradient (juce::Colour (0xff1f2928), 0.0f, 0.0f, juce::Colour (0xff0e1312), 0.0f, (float) H, false));
        g.fillAll();
        g.setColour (juce::Colour (0x599dd3c4));
        g.fillRect (0.0f, 84.0f, (float) W, 1.0f);

        g.setColour (paleMint);
        drawTextAt (g, "ORVANE", font (34.0f, extraLight, 0.42f), 40.0f, 48.0f, juce::Justification::left);
        g.setColour (mauveGrey);
        drawTextAt (g, "VOCAL CLARITY EQ  /  RENDER REPORT", font (9.0f, medium, 0.2f), 41.0f, 66.0f, juce::Justification::left);
        g.setColour (offWhite);
        drawTextAt (g, d.title, font (15.0f, light, 0.04f), (float) W - 40.0f, 44.0f, juce::Justification::right);
        g.setColour (mauveGrey);
        drawTextAt (g, d.subtitle, font (10.0f, regular, 0.06f), (float) W - 40.0f, 64.0f, juce::Justification::right);

        drawVoice (g, { 24.0f, 100.0f, 608.0f, 370.0f }, d);
        drawCorrection (g, { 648.0f, 100.0f, 608.0f, 370.0f }, d);
        drawTimeline (g, { 24.0f, 486.0f, 1232.0f, 300.0f }, d);

        g.setColour (offWhite);
        float y = 810.0f;
        for (const auto& line : d.notes)
        {
            drawTextAt (g, line, font (11.0f, light, 0.03f), 40.0f, y, juce::Justification::left);
            y += 17.0f;
        }
    }

    juce::PNGImageFormat png;
    const bool encoded = png.writeImageToStream (image, out);
    out.flush();
    return encoded ? juce::Result::ok() : juce::Result::fail ("the picture could not be encoded");
}

} // namespace orvane::render

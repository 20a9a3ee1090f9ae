#include "CurveDisplay.h"

#include "../dsp/EqFitter.h"
#include "../dsp/RingFinder.h"
#include "../ferrow/Look.h"
#include "../processor/OrvaneProcessor.h"

#include <cmath>

namespace
{
constexpr double lowestHz = 40.0;
constexpr double spanRatio = 400.0; // 40 Hz .. 16 kHz
constexpr double logSpan = 5.991464547107982; // ln 400
constexpr double rangeDb = 9.0;

const juce::Colour labelColour { 0xffa0959f };
const juce::Colour gridColour { 0x0dffffff };

double bandHz (int band) noexcept
{
    return 100.0 * std::pow (2.0, band / 3.0);
}
} // namespace

CurveDisplay::CurveDisplay (OrvaneProcessor& p) : processor (p)
{
    live.ensureStorageAllocated (OrvaneProcessor::numStages);
}

float CurveDisplay::xForFrequency (juce::Rectangle<float> area, double frequency) noexcept
{
    return (float) (area.getX() + area.getWidth() * std::log (frequency / lowestHz) / logSpan);
}

float CurveDisplay::yForLevel (juce::Rectangle<float> area, double levelDb) noexcept
{
    const auto half = (double) area.getHeight() * 0.5;
    return (float) (area.getY() + half - juce::jlimit (-rangeDb, rangeDb, levelDb) / rangeDb * half);
}

double CurveDisplay::responseDb (double frequency, bool withLive) const
{
    double sum = 0.0;
    for (const auto& s : sections)
        sum += s.responseDb (frequency, sampleRate);

    if (withLive)
        for (const auto& s : live)
            sum += s.responseDb (frequency, sampleRate);

    return sum;
}

juce::Path CurveDisplay::curvePath (juce::Rectangle<float> area, bool withLive) const
{
    juce::Path p;
    const auto n = (int) area.getWidth();
    if (n < 0)
        return p;

    p.startNewSubPath (area.getX(), yForLevel (area, responseDb (lowestHz, withLive)));
    for (int i = 1; i <= n; ++i)
    {
        const auto f = lowestHz * std::pow (spanRatio, (double) i / n);
        p.lineTo (area.getX() + (float) i, yForLevel (area, responseDb (f, withLive)));
    }
    return p;
}

void CurveDisplay::refresh()
{
    sampleRate = processor.publishedSampleRate.load();

    for (int j = 0; j < orvane::numLearnedSections; ++j)
        sections[(size_t) j] = orvane::EqFitter::designSection (j, (double) processor.appliedGainsPublished[(size_t) j].load(),
                                                                sampleRate);

    for (int k = 0; k < orvane::maxRings; ++k)
    {
        const auto hz = (double) processor.ringNotchHz[(size_t) k].load();
        const auto depth = (double) processor.ringNotchDb[(size_t) k].load();
        sections[(size_t) (orvane::numLearnedSections + k)] = hz > 0.0 ? orvane::ringNotch (hz, depth, sampleRate)
                                                                        : orvane::BiquadCoeffs::identity();
    }

    using orvane::BiquadCoeffs;
    using orvane::limitFrequency;

    live.clearQuick();

    // Published in single precision, so the dead zone is tested there too: exactly 0.05 dB adds nothing.
    const auto mud = processor.mudDipDb.load();
    const auto honk = processor.honkDipDb.load();
    const auto presence = processor.presenceLiftDb.load();
    const auto air = processor.airLiftDb.load();

    if (mud < -0.05f)
        live.add (BiquadCoeffs::peaking (limitFrequency (bandHz (processor.mudBandPublished.load()), sampleRate), mud, 1.0,
                                         sampleRate));
    if (honk < -0.05f)
        live.add (BiquadCoeffs::peaking (limitFrequency (bandHz (processor.honkBandPublished.load()), sampleRate), honk, 0.9,
                                         sampleRate));
    if (presence > 0.05f)
        live.add (BiquadCoeffs::peaking (limitFrequency (2539.84, sampleRate), presence, 0.7, sampleRate));
    if (air > 0.05f)
        live.add (BiquadCoeffs::highShelf (limitFrequency (7000.0, sampleRate), air, 0.7, sampleRate));
}

void CurveDisplay::paint (juce::Graphics& g)
{
    using namespace ferrow::look;

    refresh();

    const auto w = (float) getWidth(), h = (float) getHeight();
    g.setColour (juce::Colour (0x5c000000));
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, 7.0f);

    const auto gw = juce::jmax (0.0f, w - 40.0f);
    const auto gh = juce::jmax (0.0f, h - 40.0f);
    const juce::Rectangle<float> plot (32.0f, 8.0f, gw, gh);
    const auto yMid = 8.0f + gh * 0.5f;
    const auto pb = juce::jmax (0.0f, h - 16.0f);
    const auto bandBaseline = pb + 6.0f;
    const auto frequencyBaseline = gh + 19.0f;

    const auto smallFont = font (7.5f, regular, 0.0f);

    // Where the four stages work.
    struct Region
    {
        const char* name;
        double from, to;
    };
    const Region regions[] { { "MUD", 160.0, 600.0 }, { "HONK", 650.0, 1600.0 }, { "PRESENCE", 1800.0, 6500.0 }, { "AIR", 7000.0, 0.0 } };
    const auto regionFont = font (7.5f, regular, 0.12f);

    for (const auto& r : regions)
    {
        const auto x1 = xForFrequency (plot, r.from);
        const auto x2 = r.to > 0.0 ? xForFrequency (plot, r.to) : 32.0f + gw;
        g.setColour (juce::Colour (0x06ffffff));
        g.fillRect (juce::Rectangle<float> (x1, 8.0f, x2 - x1, gh));
        g.setColour (labelColour);
        drawTextAt (g, r.name, regionFont, (x1 + x2) * 0.5f, bandBaseline, juce::Justification::horizontallyCentred);
    }

    for (const auto f : { 100.0, 200.0, 500.0, 1000.0, 2000.0, 5000.0, 10000.0 })
    {
        const auto x = xForFrequency (plot, f);
        if (gh > 0.0f)
        {
            g.setColour (gridColour);
            g.fillRect (juce::Rectangle<float> ((float) juce::roundToInt (x), 8.0f, 1.0f, gh));
        }
        const auto text = f < 1000.0 ? juce::String ((int) f) : juce::String ((int) (f / 1000.0)) + "k";
        g.setColour (labelColour);
        drawTextAt (g, text, smallFont, x, frequencyBaseline, juce::Justification::horizontallyCentred);
    }

    for (const auto v : { -6, -3, 0, 3, 6 })
    {
        const auto y = yMid - ((float) v / 9.0f) * gh * 0.5f;
        if (gw > 0.0f)
        {
            g.setColour (juce::Colour (v == 0 ? 0x1affffff : 0x0dffffff));
            g.fillRect (juce::Rectangle<float> (32.0f, (float) juce::roundToInt (y), gw, 1.0f));
        }
        g.setColour (labelColour);
        drawTextAt (g, v > 0 ? "+" + juce::String (v) : juce::String (v), smallFont, 24.0f, y + 3.0f,
                    juce::Justification::right);
    }

    const juce::PathStrokeType curveStroke (1.6f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
    const auto correction = curvePath (plot, false);

    auto fill = correction;
    fill.lineTo (32.0f + gw, yMid);
    fill.lineTo (32.0f, yMid);
    fill.closeSubPath();
    g.setColour (juce::Colour (0x149dd3c4));
    g.fillPath (fill);

    g.setColour (juce::Colour (0xff9dd3c4));
    g.strokePath (correction, curveStroke);

    if (! live.isEmpty())
    {
        g.setColour (juce::Colour (0xd9b5a6d8));
        g.strokePath (curvePath (plot, true),
                      juce::PathStrokeType (1.3f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }
}

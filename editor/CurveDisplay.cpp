/*
 * Draws the correction as two curves over a logarithmic frequency grid, from a kept copy of the
 * processor's published values. Values flow from refreshIfChanged into load, which redesigns the
 * filters and raises stale flags; buildPaths turns the filters into per-column sums and paths and
 * lowers the flags; paint outlines and fills the result. The work is split so that a moving live
 * stage has only its own response recomputed, on top of the kept fixed sum. Either paint itself or
 * the parent's timer starts that chain.
 */
#include "CurveDisplay.h"

#include "../dsp/EqFitter.h"
#include "../dsp/RingFinder.h"
#include "../ferrow/Look.h"
#include "../engine/StageFilters.h"
#include "../processor/OrvaneProcessor.h"

#include <cmath>

namespace
{
constexpr double lowestHz = 40.0;
constexpr double spanRatio = 400.0; // 40 Hz .. 16 kHz
// Must stay the natural log of spanRatio: xForFrequency divides by this one while the curves step
// by powers of the other, and a mismatch would shift the curves against the grid.
constexpr double logSpan = 5.991464547107982; // ln 400
constexpr double rangeDb = 9.0;

const juce::Colour labelColour { 0xffa0959f };
const juce::Colour gridColour { 0x0dffffff };

// Where the four stages work, and which knob and meter each belongs to.
struct Region
{
    const char* name;
    double from, to; // Hz; 0: to the right edge
    const char* tip;
};
const Region regions[] {
    { "MUD", 160.0, 600.0, "MUD region: where the mud dip of the Mud knob works (the MUD meter)." },
    { "HONK", 650.0, 1600.0, "HONK region: where the honk dip of the Resonance knob works (the RES meter)." },
    { "PRESENCE", 1800.0, 6500.0, "PRESENCE region: where the presence lift of the Clarity knob works (the PRES meter)." },
    { "AIR", 7000.0, 0.0, "AIR region: where the air shelf of the Air knob works (the AIR meter)." },
};

// Where a region lies across the plot, for its shading and its tip; the last runs to the right edge.
juce::Range<float> regionSpan (juce::Rectangle<float> plot, const Region& r)
{
    return { CurveDisplay::xForFrequency (plot, r.from), r.to > 0.0 ? CurveDisplay::xForFrequency (plot, r.to) : plot.getRight() };
}

} // namespace

CurveDisplay::CurveDisplay (OrvaneProcessor& p) : processor (p)
{
    live.ensureStorageAllocated (orvane::numStages);
}

// Equal frequency ratios take equal widths: 800 Hz, 20 times the lowest, lands halfway since ln 20
// / ln 400 is 0.5. Frequencies outside the span are not clamped and land outside the area.
float CurveDisplay::xForFrequency (juce::Rectangle<float> area, double frequency) noexcept
{
    return (float) (area.getX() + area.getWidth() * std::log (frequency / lowestHz) / logSpan);
}

// Levels beyond 9 dB either way are held at the edge. With a height of 180, 0 dB lies 90 below the
// top and +3 dB lies 90 - 3 / 9 * 90 = 60 below it.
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

// Works the curve out afresh, without the kept sums. Below one pixel of width n is 0 and the loop
// does not run, so i / n never divides by zero.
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

// Has to cover each published value that load designs the fixed sections from; one left out could
// move without the teal curve being rebuilt.
bool CurveDisplay::sameFixed (const PublishedValues& a, const PublishedValues& b) noexcept
{
    return a.sampleRate == b.sampleRate && a.appliedGains == b.appliedGains && a.notchHz == b.notchHz && a.notchDb == b.notchDb;
}

bool CurveDisplay::sameLive (const PublishedValues& a, const PublishedValues& b) noexcept
{
    return a.stageDb == b.stageDb && a.mudBand == b.mudBand && a.honkBand == b.honkBand;
}

void CurveDisplay::refresh()
{
    load (processor.getPublished());
}

bool CurveDisplay::refreshIfChanged()
{
    // One snapshot is both compared and loaded, so a value published in between cannot slip past.
    // The everLoaded test makes the first call load even when the published values equal a default
    // PublishedValues.
    const auto p = processor.getPublished();
    if (everLoaded && sameFixed (p, loaded) && sameLive (p, loaded))
        return false;

    load (p);
    return true;
}

void CurveDisplay::load (const PublishedValues& p)
{
    // Compared before loaded is overwritten, and joined to the old flag so that a second load
    // before the next build cannot clear a change still waiting to be drawn.
    fixedStale = fixedStale || ! everLoaded || ! sameFixed (p, loaded);
    liveStale = true;
    loaded = p;
    everLoaded = true;

    sampleRate = p.sampleRate;

    for (int j = 0; j < orvane::numLearnedSections; ++j)
        sections[(size_t) j] = orvane::EqFitter::designSection (j, (double) p.appliedGains[(size_t) j], sampleRate);

    for (int k = 0; k < orvane::maxRings; ++k)
    {
        const auto hz = (double) p.notchHz[(size_t) k];
        const auto depth = (double) p.notchDb[(size_t) k];
        // A slot without a ring frequency gets a pass-through section, so the array keeps its 15
        // entries and a notch from an earlier load does not linger.
        sections[(size_t) (orvane::numLearnedSections + k)] = hz > 0.0 ? orvane::ringNotch (hz, depth, sampleRate)
                                                                        : orvane::BiquadCoeffs::identity();
    }

    live.clearQuick();

    // Published in single precision, so the dead zone is tested there too: exactly 0.05 dB adds nothing.
    for (auto stage : orvane::allStages)
    {
        const float gain = p.stage (stage);
        const int band = stage == orvane::Stage::mudDip ? p.mudBand : p.honkBand; // the lifts ignore it
        if (orvane::isDip (stage) ? gain < -0.05f : gain > 0.05f)
            live.add (orvane::stageFilter (stage, gain, band, sampleRate));
    }
}

double CurveDisplay::columnDb (const orvane::BiquadCoeffs& s, size_t i) const noexcept
{
    // BiquadCoeffs::responseDb's arithmetic step for step, with the column's powers of z kept.
    const auto& z1 = columnZ1[i];
    const auto& z2 = columnZ2[i];
    const std::complex<double> num = s.b0 + s.b1 * z1 + s.b2 * z2;
    const std::complex<double> den = 1.0 + s.a1 * z1 + s.a2 * z2;
    const std::complex<double> h = num / den;
    const double m = std::hypot (h.real(), h.imag());
    // The floor keeps the logarithm finite, at -180 dB, and fmax also returns it when the
    // magnitude is not a number.
    return 20.0 * std::log10 (std::fmax (m, 1e-9));
}

void CurveDisplay::buildPaths (juce::Rectangle<float> plot, float yMid)
{
    const auto n = (int) plot.getWidth();
    const auto columns = (size_t) juce::jmax (0, n + 1);

    // The powers of z depend on nothing but the width and the rate. New ones make each kept stage
    // response wrong even where its coefficients still match, so those are dropped along with the
    // fixed sum.
    if (columnZ1.size() != columns || columnsRate != sampleRate)
    {
        columnZ1.resize (columns);
        columnZ2.resize (columns);
        for (size_t i = 0; i < columns; ++i)
        {
            // Column 0 is set apart because n can be 0, where 0 / 0 would give no valid frequency.
            const auto frequency = i == 0 ? lowestHz : lowestHz * std::pow (spanRatio, (double) i / n);
            const double theta = -2.0 * M_PI * frequency / sampleRate;
            columnZ1[i] = { std::cos (theta), std::sin (theta) };
            columnZ2[i] = columnZ1[i] * columnZ1[i];
        }
        columnsRate = sampleRate;
        for (auto& c : stageCurves)
            c.valid = false;
        fixedStale = true;
    }

    if (fixedStale || plot != pathPlot)
    {
        // Summed in the same order as responseDb, so the kept sums plus the live stages give its bits.
        fixedSum.resize (columns);
        for (size_t i = 0; i < columns; ++i)
        {
            double sum = 0.0;
            for (const auto& s : sections)
                sum += columnDb (s, i);
            fixedSum[i] = sum;
        }

        correctionPath.clear();
        if (n >= 0)
        {
            correctionPath.startNewSubPath (plot.getX(), yForLevel (plot, fixedSum[0]));
            for (int i = 1; i <= n; ++i)
                correctionPath.lineTo (plot.getX() + (float) i, yForLevel (plot, fixedSum[(size_t) i]));
        }

        // The fill is the curve closed along the 0 dB line, so it shades boosts above that line
        // and cuts below it.
        correctionFill = correctionPath;
        correctionFill.lineTo (plot.getRight(), yMid);
        correctionFill.lineTo (plot.getX(), yMid);
        correctionFill.closeSubPath();
        liveStale = true;
    }

    if (liveStale || fixedStale || plot != pathPlot)
    {
        livePath.clear();
        if (n >= 0 && ! live.isEmpty())
        {
            // A stage that held still since the last paint keeps its response; only the moved ones are
            // computed again.
            const auto same = [] (const orvane::BiquadCoeffs& a, const orvane::BiquadCoeffs& b)
            { return a.b0 == b.b0 && a.b1 == b.b1 && a.b2 == b.b2 && a.a1 == b.a1 && a.a2 == b.a2; };

            std::array<int, orvane::numStages> slotOf;
            std::array<bool, orvane::numStages> taken {};
            slotOf.fill (-1);
            // Held stages claim their slots before the moved ones look for room; in a single pass
            // a moved stage could overwrite a response that a later one still needs. The taken
            // flags keep two live stages with equal coefficients out of the same slot. If three
            // stages sit in slots 0, 1 and 2 and the first drops out, the other two still find
            // slots 1 and 2, though live now numbers them 0 and 1.
            for (int k = 0; k < live.size(); ++k)
                for (size_t j = 0; j < stageCurves.size(); ++j)
                    if (! taken[j] && stageCurves[j].valid && same (stageCurves[j].c, live.getReference (k)))
                    {
                        slotOf[(size_t) k] = (int) j;
                        taken[j] = true;
                        break;
                    }

            for (int k = 0; k < live.size(); ++k)
            {
                if (slotOf[(size_t) k] >= 0)
                    continue;
                // Takes the first slot nobody claimed, overwriting whatever it held. There must
                // not be more live filters than stageCurves, or a slotOf entry would stay -1 and
                // be used as an index below.
                for (size_t j = 0; j < stageCurves.size(); ++j)
                    if (! taken[j])
                    {
                        auto& curve = stageCurves[j];
                        curve.c = live.getReference (k);
                        curve.db.resize (columns);
                        for (size_t i = 0; i < columns; ++i)
                            curve.db[i] = columnDb (curve.c, i);
                        curve.valid = true;
                        slotOf[(size_t) k] = (int) j;
                        taken[j] = true;
                        break;
                    }
            }

            for (size_t i = 0; i < columns; ++i)
            {
                auto sum = fixedSum[i];
                for (int k = 0; k < live.size(); ++k)
                    sum += stageCurves[(size_t) slotOf[(size_t) k]].db[i];

                const auto y = yForLevel (plot, sum);
                if (i == 0)
                    livePath.startNewSubPath (plot.getX(), y);
                else
                    livePath.lineTo (plot.getX() + (float) i, y);
            }
        }
    }

    fixedStale = liveStale = false;
    pathPlot = plot;
    // Zero matches no real pixel scale, so the next paint is forced to outline the new paths.
    strokedAtScale = 0.0f;
    ++pathBuilds;
}

juce::Rectangle<float> CurveDisplay::plotArea() const noexcept
{
    // Margins of 32 left and below and 8 above and right, hence the 40 taken off each side length.
    // paint and paintBackground spell out the same numbers; if paint's differed, it would see plot
    // != pathPlot and rebuild what repaintWhatMoved had just built.
    return { 32.0f, 8.0f, juce::jmax (0.0f, (float) getWidth() - 40.0f), juce::jmax (0.0f, (float) getHeight() - 40.0f) };
}

void CurveDisplay::repaintWhatMoved()
{
    const auto plot = plotArea();
    if (fixedStale || plot != pathPlot)
    {
        // The stale flags stay up here, so the paint that follows does the build.
        repaint();
        return;
    }

    // Only the lilac curve moved: everything outside the strip it leaves and the one it takes is as it was.
    const auto before = live.isEmpty() ? juce::Rectangle<float>() : livePath.getBounds();
    // The old bounds had to be measured first, as this call replaces livePath.
    buildPaths (plot, plot.getY() + plot.getHeight() * 0.5f);
    const auto after = live.isEmpty() ? juce::Rectangle<float>() : livePath.getBounds();
    const auto strip = before.isEmpty() ? after : (after.isEmpty() ? before : before.getUnion (after));
    // Path bounds follow the centre line, so the margin makes room for half of the 1.3 wide stroke
    // and its soft edge.
    if (! strip.isEmpty())
        repaint (strip.expanded (3.0f).getSmallestIntegerContainer());
}

void CurveDisplay::paintBackground (juce::Graphics& g) const
{
    using namespace ferrow::look;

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

    // Sizes that read at 100 %; the places are the grid's own.
    const auto smallFont = font (9.0f, regular, 0.0f);
    const auto regionFont = font (8.5f, regular, 0.12f);

    for (const auto& r : regions)
    {
        const auto span = regionSpan (plot, r);
        g.setColour (juce::Colour (0x06ffffff));
        g.fillRect (juce::Rectangle<float> (span.getStart(), 8.0f, span.getLength(), gh));
        g.setColour (labelColour);
        drawTextAt (g, r.name, regionFont, (span.getStart() + span.getEnd()) * 0.5f, bandBaseline,
                    juce::Justification::horizontallyCentred);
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
        // Same mapping as yForLevel with rangeDb written out as 9, so both have to change
        // together.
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

    // The units, at the ends of the axes.
    g.setColour (labelColour);
    drawTextAt (g, "dB", smallFont, 24.0f, 17.0f, juce::Justification::right);
    drawTextAt (g, "Hz", smallFont, 32.0f + gw, frequencyBaseline, juce::Justification::right);
}

juce::String CurveDisplay::getTooltip()
{
    return tooltipAt (getMouseXYRelative().toFloat());
}

// Only the height of the whole component limits y, so the labels below the plot answer too. In the
// gaps between regions, such as 600 to 650 Hz, the plain tip is returned.
juce::String CurveDisplay::tooltipAt (juce::Point<float> position)
{
    const auto tip = SettableTooltipClient::getTooltip();
    const auto plot = plotArea();
    if (position.y < 0.0f || position.y > (float) getHeight())
        return tip;

    for (const auto& r : regions)
    {
        if (regionSpan (plot, r).contains (position.x))
            return juce::String (r.tip) + " " + tip;
    }
    return tip;
}

void CurveDisplay::paint (juce::Graphics& g)
{
    ++paints;
    if (! drivenByParent)
    {
        // Has to run before the stale flags are read below, as it may raise them.
        refreshIfChanged();
        paintBackground (g);
    }

    const auto w = (float) getWidth(), h = (float) getHeight();
    const auto gw = juce::jmax (0.0f, w - 40.0f);
    const auto gh = juce::jmax (0.0f, h - 40.0f);
    const juce::Rectangle<float> plot (32.0f, 8.0f, gw, gh);
    const auto yMid = 8.0f + gh * 0.5f;

    if (fixedStale || liveStale || plot != pathPlot)
        buildPaths (plot, yMid);

    // Outlined as Graphics::strokePath would outline them, but once per change rather than once per paint.
    const auto scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    // The scale sets how finely curves are flattened into the outline, so moving to a display with
    // another scale makes new outlines from the same paths.
    if (scale != strokedAtScale)
    {
        juce::PathStrokeType (1.6f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded)
            .createStrokedPath (correctionStroke, correctionPath, {}, scale);
        juce::PathStrokeType (1.3f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded)
            .createStrokedPath (liveStroke, livePath, {}, scale);
        strokedAtScale = scale;
    }

    g.setColour (juce::Colour (0x149dd3c4));
    g.fillPath (correctionFill);

    g.setColour (juce::Colour (0xff9dd3c4));
    g.fillPath (correctionStroke);

    if (! live.isEmpty())
    {
        g.setColour (juce::Colour (0xd9b5a6d8));
        g.fillPath (liveStroke);
    }
}

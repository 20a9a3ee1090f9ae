// CurveDisplay: where the teal and lilac curves land for known published values.

#include "Pixels.h"
#include "plain/AllocationCounter.h"
#include "editor/CurveDisplay.h"
#include "common/ProcessorHarness.h"
#include "processor/OrvaneProcessor.h"

#include <gtest/gtest.h>

using namespace orvane::test;

namespace
{
// At the editor's size: plot (32, 8, 610, 138), 0 dB at y = 77, 9 dB = 69 px.
constexpr int displayWidth = 650, displayHeight = 178;
const juce::Rectangle<float> plot (32.0f, 8.0f, 610.0f, 138.0f);

double columnOf (double hz)
{
    return 32.0 + 610.0 * std::log (hz / 40.0) / std::log (400.0);
}

double rowOf (double db)
{
    return 77.0 - juce::jlimit (-9.0, 9.0, db) / 9.0 * 69.0;
}

// Teal (0xff9dd3c4) is the only colour here with green well above red; lilac the only one with blue
// well above green.
double tealness (juce::Colour c)
{
    return c.getGreen() - c.getRed() - 12.0;
}

double lilacness (juce::Colour c)
{
    return c.getBlue() - c.getGreen() - 20.0;
}

class CurveDisplayTest : public ::testing::Test
{
protected:
    CurveDisplayTest()
    {
        display.setSize (displayWidth, displayHeight);
    }

    juce::Image draw()
    {
        return render (display, {}, juce::Colour (0xff202020)); // neutral, so any tint is the curve's
    }

    juce::ScopedJuceInitialiser_GUI gui;
    OrvaneProcessor processor;
    CurveDisplay display { processor };
};
} // namespace

TEST_F (CurveDisplayTest, NothingLearnedLiesOnTheZeroLine)
{
    const auto image = draw();

    for (const double hz : { 45.0, 120.0, 1000.0, 6000.0, 15000.0 })
    {
        const auto x = (int) columnOf (hz);
        EXPECT_NEAR (centroidRow (image, x, tealness), 77.0, 0.35) << hz << " Hz";
        // No fill above or below the line.
        EXPECT_LT (tealness (image.getPixelAt (x, 60)), -10.0);
    }

    EXPECT_TRUE (display.getLive().isEmpty());
    for (int x = 0; x < displayWidth; ++x)
        EXPECT_LT (centroidRow (image, x, lilacness), 0.0) << "lilac in column " << x;
}

TEST_F (CurveDisplayTest, LearnedPeakReadsItsGainOnTheGrid)
{
    // Learned section 5 is the peak at 100 * 2^(10/3) Hz; alone it puts exactly its gain there.
    const double centre = 100.0 * std::pow (2.0, 10.0 / 3.0);

    for (const float gain : { 6.0f, -4.5f, 12.0f })
    {
        SCOPED_TRACE (testing::Message() << gain << " dB");
        show (processor, [&] (PublishedValues& v) { v.appliedGains[5] = gain; });
        const auto image = draw();

        const auto x = (int) std::lround (columnOf (centre));
        EXPECT_NEAR (centroidRow (image, x, tealness), rowOf (gain), 0.6);
        EXPECT_NEAR (centroidRow (image, (int) columnOf (60.0), tealness), 77.0, 0.6); // far below it: flat

        // The faint fill reaches from the curve to the 0 dB line, nowhere beyond it.
        const auto inside = (int) ((rowOf (gain) + 77.0) * 0.5);
        const auto outside = gain > 0.0f ? 120 : 30;
        EXPECT_GT (tealness (image.getPixelAt (x, inside)), tealness (image.getPixelAt (x, outside)) + 2.0);
    }
}

TEST_F (CurveDisplayTest, RingNotchShowsInTheTealCurve)
{
    show (processor, [&] (PublishedValues& v) { v.notchHz[1] = 3300.0f; });
    show (processor, [&] (PublishedValues& v) { v.notchDb[1] = -8.0f; });
    const auto image = draw();

    // The steep sides of the narrow notch pull the stroke's centroid up a little.
    EXPECT_NEAR (centroidRow (image, (int) std::lround (columnOf (3300.0)), tealness), rowOf (-8.0), 1.5);
    EXPECT_NEAR (display.responseDb (3300.0, false), -8.0, 1.0e-6);
    EXPECT_NEAR (display.responseDb (1000.0, false), 0.0, 0.2); // narrow: Q 8
}

TEST_F (CurveDisplayTest, ActiveStagesAddTheLilacCurve)
{
    show (processor, [&] (PublishedValues& v) { v.mudBand = 5; }); // 317 Hz
    show (processor, [&] (PublishedValues& v) { v.stage (orvane::Stage::mudDip) = -4.0f; });
    const auto image = draw();

    ASSERT_EQ (display.getLive().size(), 1);
    const auto mudHz = 100.0 * std::pow (2.0, 5.0 / 3.0);
    const auto x = (int) std::lround (columnOf (mudHz));
    EXPECT_NEAR (centroidRow (image, x, lilacness), rowOf (-4.0), 0.7);
    EXPECT_NEAR (centroidRow (image, x, tealness, 60, 95), 77.0, 0.6); // the correction itself stays flat
}

TEST_F (CurveDisplayTest, OnlyStagesBeyondTheDeadZoneCount)
{
    const struct
    {
        float mud, honk, presence, air;
        int live;
    } cases[] {
        { -0.04f, -0.05f, 0.05f, 0.04f, 0 },
        { -0.06f, 0.0f, 0.0f, 0.0f, 1 },
        { 0.0f, -2.0f, 0.0f, 3.0f, 2 },
        { -1.0f, -1.0f, 1.0f, 1.0f, 4 },
        { 0.0f, 0.0f, 0.0f, 0.0f, 0 },
    };

    for (const auto& c : cases)
    {
        show (processor, [&] (PublishedValues& v) { v.stage (orvane::Stage::mudDip) = c.mud; });
        show (processor, [&] (PublishedValues& v) { v.stage (orvane::Stage::honkDip) = c.honk; });
        show (processor, [&] (PublishedValues& v) { v.stage (orvane::Stage::presenceLift) = c.presence; });
        show (processor, [&] (PublishedValues& v) { v.stage (orvane::Stage::airShelf) = c.air; });
        display.refresh();
        EXPECT_EQ (display.getLive().size(), c.live) << c.mud << " " << c.honk << " " << c.presence << " " << c.air;
    }

    // After the first paints nothing more is allocated, whatever the stages do.
    AllocationCounter allocations;
    for (const auto& c : cases)
    {
        show (processor, [&] (PublishedValues& v) { v.stage (orvane::Stage::mudDip) = c.mud; });
        show (processor, [&] (PublishedValues& v) { v.stage (orvane::Stage::airShelf) = c.air; });
        display.refresh();
    }
    EXPECT_EQ (allocations.count(), 0u);
}

TEST_F (CurveDisplayTest, LiveCurveAddsTheStagesToTheCorrection)
{
    show (processor, [&] (PublishedValues& v) { v.sampleRate = 44100.0; });
    show (processor, [&] (PublishedValues& v) { v.appliedGains[8] = 3.0f; });
    show (processor, [&] (PublishedValues& v) { v.stage (orvane::Stage::airShelf) = 4.0f; });
    display.refresh();

    // A high shelf reaches its full gain far above its corner; 0.45 fs limits the design at low rates.
    const auto withStages = display.responseDb (16000.0, true);
    const auto without = display.responseDb (16000.0, false);
    EXPECT_NEAR (withStages - without, 4.0, 0.5);
    EXPECT_NEAR (display.responseDb (100.0, true), display.responseDb (100.0, false), 0.05);

    // One point per pixel column.
    const auto path = display.curvePath (plot, false);
    int points = 0;
    for (juce::Path::Iterator it (path); it.next();)
        ++points;
    EXPECT_EQ (points, 611);
    EXPECT_EQ (display.curvePath ({ 32.0f, 8.0f, 0.0f, 0.0f }, false).getBounds().getWidth(), 0.0f);
}

TEST_F (CurveDisplayTest, TinyDisplayHasNoGridAndAFlatLineAtTheTop)
{
    display.setSize (38, 38);
    show (processor, [&] (PublishedValues& v) { v.appliedGains[5] = 6.0f; });
    draw(); // no plot area left: nothing to draw but must not fail
    EXPECT_EQ (display.curvePath ({ 32.0f, 8.0f, 0.0f, 0.0f }, false).getBounds().getY(), 8.0f);
}

TEST_F (CurveDisplayTest, KeptPathsDrawExactlyWhatAFreshDisplayDraws)
{
    // One display lives through a run of published values, as in an open window; after each step its
    // picture must match that of a display drawing the same values for the first time.
    struct Step
    {
        const char* what;
        std::function<void (OrvaneProcessor&)> change;
    };
    const Step steps[] {
        { "nothing learned", [] (OrvaneProcessor&) {} },
        { "a learned gain", [] (OrvaneProcessor& p) { show (p, [&] (PublishedValues& v) { v.appliedGains[3] = -4.5f; }); } },
        { "a live stage only", [] (OrvaneProcessor& p) { show (p, [&] (PublishedValues& v) { v.stage (orvane::Stage::mudDip) = -2.0f; }); } },
        { "the live stage moves", [] (OrvaneProcessor& p) { show (p, [&] (PublishedValues& v) { v.stage (orvane::Stage::mudDip) = -2.5f; }); } },
        { "its band moves", [] (OrvaneProcessor& p) { show (p, [&] (PublishedValues& v) { v.mudBand = 7; }); } },
        { "a ring with the stage", [] (OrvaneProcessor& p) { show (p, [&] (PublishedValues& v) { v.notchHz[0] = 2100.0f; }); show (p, [&] (PublishedValues& v) { v.notchDb[0] = -6.0f; }); } },
        { "two more stages", [] (OrvaneProcessor& p) { show (p, [&] (PublishedValues& v) { v.stage (orvane::Stage::airShelf) = 3.0f; }); show (p, [&] (PublishedValues& v) { v.stage (orvane::Stage::presenceLift) = 1.5f; }); } },
        { "stages off", [] (OrvaneProcessor& p) { show (p, [&] (PublishedValues& v) { v.stage (orvane::Stage::mudDip) = 0.0f; }); show (p, [&] (PublishedValues& v) { v.stage (orvane::Stage::airShelf) = 0.0f; }); show (p, [&] (PublishedValues& v) { v.stage (orvane::Stage::presenceLift) = 0.0f; }); } },
        { "another sample rate", [] (OrvaneProcessor& p) { show (p, [&] (PublishedValues& v) { v.sampleRate = 44100.0; }); } },
    };

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.what);
        step.change (processor);
        const auto kept = draw();

        CurveDisplay fresh { processor };
        fresh.setSize (displayWidth, displayHeight);
        const auto first = render (fresh, {}, juce::Colour (0xff202020));

        int differing = 0;
        for (int y = 0; y < displayHeight; ++y)
            for (int x = 0; x < displayWidth; ++x)
                differing += kept.getPixelAt (x, y) != first.getPixelAt (x, y) ? 1 : 0;
        EXPECT_EQ (differing, 0);
    }

    // Values that stay as they are cost no new paths, however often the display is asked.
    const auto builds = display.getPathBuilds();
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_FALSE (display.refreshIfChanged());
        draw();
    }
    EXPECT_EQ (display.getPathBuilds(), builds);
}

// The house drawing kit: embedded fonts, tracking, text placed on its ink, panels.

#include "ferrow/Look.h"
#include "Pixels.h"

#include <BinaryData.h>
#include <gtest/gtest.h>

using namespace ferrow;
using namespace orvane::test;

namespace
{
// Bounds of the inked pixels, with `right` and `bottom` inclusive. All four stay -1 when nothing
// is inked, so a blank image can't pass for ink at column 0.
struct InkExtent
{
    int left = -1, right = -1, top = -1, bottom = -1;
};

// Only an alpha strictly above `threshold` (of 255) counts as ink, so the faintest anti-aliased
// fringe is left out and the extent may sit slightly inside the true outline.
InkExtent inkOf (const juce::Image& image, int threshold = 60)
{
    InkExtent ink;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, y).getAlpha() > threshold)
            {
                // `left` and `top` need the test for -1, because a minimum taken with the starting
                // value would stay at -1. The maxima for `right` and `bottom` need no such test.
                ink.left = ink.left < 0 ? x : std::min (ink.left, x);
                ink.right = std::max (ink.right, x);
                ink.top = ink.top < 0 ? y : std::min (ink.top, y);
                ink.bottom = std::max (ink.bottom, y);
            }
    return ink;
}

// White text on a fully transparent 300 x 80 canvas, so a pixel's alpha is its glyph coverage,
// which is what inkOf measures.
juce::Image drawText (const juce::String& text, const juce::Font& f, float x, float y, juce::Justification j)
{
    juce::Image image (juce::Image::ARGB, 300, 80, true, juce::SoftwareImageType());
    juce::Graphics g (image);
    g.setColour (juce::Colours::white);
    look::drawTextAt (g, text, f, x, y, j);
    return image;
}

// Keeps JUCE's GUI side initialised for the length of each test. The embedded font test reads only
// raw bytes and does without it.
class LookTest : public ::testing::Test
{
protected:
    juce::ScopedJuceInitialiser_GUI gui;
};
} // namespace

TEST (EmbeddedFonts, AllFourWeightsAreNamedResources)
{
    const struct
    {
        const char* name;
        const char* file;
    } fonts[] { { "ReadexProExtraLight_ttf", "ReadexPro-ExtraLight.ttf" },
                { "ReadexProLight_ttf", "ReadexPro-Light.ttf" },
                { "ReadexProRegular_ttf", "ReadexPro-Regular.ttf" },
                { "ReadexProMedium_ttf", "ReadexPro-Medium.ttf" } };

    for (const auto& f : fonts)
    {
        // Byte for byte the files in resources/.
        juce::MemoryBlock onDisk;
        ASSERT_TRUE (juce::File (ORVANE_SOURCE_DIR "/resources").getChildFile (f.file).loadFileAsData (onDisk)) << f.file;

        // Starts at -1 so that a lookup that never writes the size can't go unnoticed.
        int size = -1;
        const auto* data = BinaryData::getNamedResource (f.name, size);
        ASSERT_NE (data, nullptr) << f.name;
        EXPECT_EQ (juce::MemoryBlock (data, (size_t) size), onDisk) << f.name;
        EXPECT_STREQ (BinaryData::getNamedResourceOriginalFilename (f.name), f.file);
    }

    // An unknown name must set the size to 0 as well as return null; starting from -1 shows that
    // the lookup wrote it.
    int size = -1;
    EXPECT_EQ (BinaryData::getNamedResource ("ReadexProBold_ttf", size), nullptr);
    EXPECT_EQ (size, 0);
    EXPECT_EQ (BinaryData::getNamedResourceOriginalFilename ("ReadexProBold_ttf"), nullptr);
}

TEST_F (LookTest, EachWeightHasItsOwnTypefaceMadeOnce)
{
    const look::Weight weights[] { look::extraLight, look::light, look::regular, look::medium };
    for (size_t i = 0; i < 4; ++i)
    {
        const auto face = look::font (10.0f, weights[i], 0.0f).getTypefacePtr();
        ASSERT_NE (face, nullptr);
        // Size and tracking differ but the typeface pointer must be the same, so a weight's font
        // data is not parsed again for each font made from it.
        EXPECT_EQ (face, look::font (23.0f, weights[i], 0.3f).getTypefacePtr()) << "weight " << i << " parsed twice";
        // Comparing only with earlier weights covers each of the six pairs once.
        for (size_t j = 0; j < i; ++j)
            EXPECT_NE (face, look::font (10.0f, weights[j], 0.0f).getTypefacePtr());
    }

    // Anything that is not one of the four falls back to ExtraLight.
    EXPECT_EQ (look::font (10.0f, static_cast<look::Weight> (7), 0.0f).getTypefacePtr(),
               look::font (10.0f, look::extraLight, 0.0f).getTypefacePtr());
    // A value below the range too: a check against an upper bound alone would let it through.
    EXPECT_EQ (look::font (10.0f, static_cast<look::Weight> (-1), 0.0f).getTypefacePtr(),
               look::font (10.0f, look::extraLight, 0.0f).getTypefacePtr());

    EXPECT_FLOAT_EQ (look::font (9.12f, look::medium, 0.0f).getHeightInPoints(), 9.12f);
    EXPECT_EQ (look::font (9.12f, look::medium, 0.0f).getExtraKerningFactor(), 0.0f);
}

// Compares the same line with and without tracking, glyph by glyph. Each advance must grow by size
// times tracking: 10 at 0.1 gives 1 px, 34 at 0.42 gives 14.28 px. Spaces and the last glyph count
// as well, so a tracked line ends in a gap.
TEST_F (LookTest, TrackingWidensEveryAdvanceBySizeTimesTracking)
{
    const struct
    {
        float size;
        look::Weight weight;
        float tracking;
    } cases[] { { 10.0f, look::regular, 0.1f }, { 34.0f, look::extraLight, 0.42f }, { 9.69f, look::medium, 0.126f },
                { 9.5f, look::light, 0.28f } };
    const juce::String text ("ORVANE VOCAL 0.6 dB");

    for (const auto& c : cases)
    {
        juce::GlyphArrangement plain, tracked;
        plain.addLineOfText (look::font (c.size, c.weight, 0.0f), text, 0.0f, 0.0f);
        tracked.addLineOfText (look::font (c.size, c.weight, c.tracking), text, 0.0f, 0.0f);

        // The loop pairs glyphs by index, which means nothing if the two layouts split the text
        // differently.
        ASSERT_EQ (plain.getNumGlyphs(), tracked.getNumGlyphs());
        for (int i = 0; i < plain.getNumGlyphs(); ++i)
            EXPECT_NEAR (tracked.getGlyph (i).getBounds().getWidth() - plain.getGlyph (i).getBounds().getWidth(),
                         c.size * c.tracking, 1.0e-3)
                << "size " << c.size << " glyph " << i;
    }
}

TEST_F (LookTest, TextSitsOnItsBaselineAndAlignsOnItsInk)
{
    // Heavy tracking (10 px) makes a forgotten trailing gap obvious.
    const auto f = look::font (20.0f, look::regular, 0.5f);
    // The middle of the 300 px canvas, leaving room for the text on either side whichever way it
    // is justified.
    const float x = 150.0f, baseline = 50.0f;

    const auto left = inkOf (drawText ("HH", f, x, baseline, juce::Justification::left));
    const auto right = inkOf (drawText ("HH", f, x, baseline, juce::Justification::right));
    const auto centre = inkOf (drawText ("HH", f, x, baseline, juce::Justification::horizontallyCentred));

    // H stands on the baseline: its last inked row is the one just above it.
    EXPECT_NEAR (left.bottom, baseline - 1.0f, 1.0);

    EXPECT_GE (left.left, (int) x);
    EXPECT_LE (left.left, (int) x + 3);

    // If the 10 px gap after the last H were counted as text, the ink would end near column 140,
    // well outside these bounds.
    EXPECT_LE (right.right, (int) x);
    EXPECT_GE (right.right, (int) x - 3);

    // `right` is the last inked column, so the ink's outer edge is one further: columns 140 to 159
    // give (140 + 159 + 1) / 2 = 150. A counted trailing gap would shift this by 5 px.
    EXPECT_NEAR ((centre.left + centre.right + 1) * 0.5, x, 1.0);

    // With no glyphs there is no trailing gap to take off; subtracting one anyway would give -10.
    EXPECT_EQ (look::textWidth ({}, f), 0.0f);
}

// After the repeated row, each row changes one thing from the row before, so a failure points to
// the change that the kept line missed.
TEST_F (LookTest, AKeptLineDrawsWhatDrawTextAtDrawsAsItsTextFontAndPlaceChange)
{
    // One line drawn again and again, as a meter's value is; whatever changes between draws, it must
    // look exactly as if laid out afresh.
    const struct
    {
        const char* text;
        float size;
        look::Weight weight;
        float x, y;
        juce::Justification justification;
    } draws[] {
        { "-1.3", 8.5f, look::regular, 40.0f, 30.0f, juce::Justification::horizontallyCentred },
        { "-1.3", 8.5f, look::regular, 40.0f, 30.0f, juce::Justification::horizontallyCentred }, // nothing changed
        { "-1.4", 8.5f, look::regular, 40.0f, 30.0f, juce::Justification::horizontallyCentred },
        { "-1.4", 9.0f, look::regular, 40.0f, 30.0f, juce::Justification::horizontallyCentred },
        { "-1.4", 9.0f, look::medium, 40.0f, 30.0f, juce::Justification::horizontallyCentred },
        { "-1.4", 9.0f, look::medium, 41.5f, 30.0f, juce::Justification::horizontallyCentred },
        { "-1.4", 9.0f, look::medium, 41.5f, 33.0f, juce::Justification::horizontallyCentred },
        { "-1.4", 9.0f, look::medium, 41.5f, 33.0f, juce::Justification::right },
        { "", 9.0f, look::medium, 41.5f, 33.0f, juce::Justification::right },
    };

    // Must live outside the loop: a new line for each row would have nothing kept to go stale.
    look::TextLine line;
    for (const auto& d : draws)
    {
        SCOPED_TRACE (testing::Message() << '"' << d.text << "\" " << d.size << " at " << d.x << ", " << d.y);
        const auto f = look::font (d.size, d.weight, 0.0f);
        const auto fresh = drawText (d.text, f, d.x, d.y, d.justification);

        juce::Image kept (juce::Image::ARGB, fresh.getWidth(), fresh.getHeight(), true, juce::SoftwareImageType());
        {
            // The inner scope ends the drawing context before the pixels are read.
            juce::Graphics g (kept);
            g.setColour (juce::Colours::white);
            line.draw (g, d.text, f, d.x, d.y, d.justification);
        }

        // Counts differing pixels so that a bad row fails once, with its extent, and not once per
        // pixel.
        int differing = 0;
        for (int y = 0; y < fresh.getHeight(); ++y)
            for (int x = 0; x < fresh.getWidth(); ++x)
                differing += fresh.getPixelAt (x, y) != kept.getPixelAt (x, y) ? 1 : 0;
        EXPECT_EQ (differing, 0);
    }
}

TEST_F (LookTest, PanelTitleOnlyWhenGiven)
{
    // Spans 20 to 220 across and 20 to 120 down, leaving a margin in the 260 x 150 image where the
    // ground and the shadow can be sampled.
    const juce::Rectangle<float> r (20.0f, 20.0f, 200.0f, 100.0f);
    const look::Theme theme { juce::Colour (0xffeee7e3) };

    auto panel = [&] (const juce::String& title) {
        juce::Image image (juce::Image::ARGB, 260, 150, true, juce::SoftwareImageType());
        juce::Graphics g (image);
        // An opaque ground, so that a shadow shows up as a darker colour.
        g.fillAll (juce::Colour (0xff101010));
        look::drawPanel (g, r, theme, title);
        return image;
    };

    const auto untitled = panel ({});
    const auto titled = panel ("VOICE");

    // The title area: the body alone is a smooth gradient, a title puts bright ink in it.
    int brightest = 0;
    int untitledSpread = 0;
    for (int y = 28; y < 40; ++y)
        for (int x = 34; x < 80; ++x)
        {
            brightest = std::max (brightest, (int) titled.getPixelAt (x, y).getGreen());
            // Each pixel is compared with column 34 of its own row, so the body may shade from top
            // to bottom, but across a row it may differ by at most one level.
            untitledSpread = std::max (untitledSpread, rgbDistance (untitled.getPixelAt (x, y), untitled.getPixelAt (34, y)));
        }
    EXPECT_GT (brightest, 150);
    EXPECT_LE (untitledSpread, 1);

    // Raised: lighter than what it sits on, with a shadow below its bottom edge.
    const auto ground = untitled.getPixelAt (240, 5);
    EXPECT_GT (untitled.getPixelAt (120, 70).getGreen(), ground.getGreen());
    // Row 124 lies 4 px below the panel's bottom edge at 120.
    EXPECT_LT (untitled.getPixelAt (120, 124).getGreen(), ground.getGreen());
}

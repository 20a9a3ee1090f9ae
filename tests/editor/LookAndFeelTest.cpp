// OrvaneLookAndFeel: tooltips that open away from the edges, dials, pill buttons.

#include "Pixels.h"
#include "editor/OrvaneLookAndFeel.h"

#include <gtest/gtest.h>

using namespace orvane::test;

namespace
{
// The accent expected of a dial that has no "accent" property, and the colour of a lit lamp.
const juce::Colour houseMint { 0xff9dd3c4 };

// Long enough to wrap at the widest tip, which the height check below relies on.
const juce::String longTip ("Forget this voice and learn it again. Press it for a different singer, mic, mic position or "
                            "room, or if Orvane first learned a scratch take.");

// `gui` is declared first so that JUCE is running before the look and feel is built and until it
// is destroyed.
class LookAndFeelTest : public ::testing::Test
{
protected:
    juce::ScopedJuceInitialiser_GUI gui;
    OrvaneLookAndFeel lnf;
};
} // namespace

TEST_F (LookAndFeelTest, TooltipOpensAwayFromTheNearerEdges)
{
    const juce::Rectangle<int> parent (0, 0, 920, 530);

    // The pointer's half of the parent picks the side, with the centre at (460, 265). At (900,
    // 100) the tip opens left and below: its right edge is at 900 - 12 = 888 and its top at 100 +
    // 6 = 106.
    const struct
    {
        juce::Point<int> pointer;
        bool opensLeft, opensAbove;
    } cases[] {
        { { 100, 100 }, false, false },
        { { 460, 265 }, false, false }, // exactly at the centre counts as left and top
        { { 900, 100 }, true, false },
        { { 100, 520 }, false, true },
        { { 910, 525 }, true, true },
    };

    for (const auto& c : cases)
    {
        const auto r = lnf.getTooltipBounds (longTip, c.pointer, parent);
        SCOPED_TRACE (testing::Message() << "pointer " << c.pointer.x << "," << c.pointer.y);

        EXPECT_TRUE (parent.contains (r));
        // At most 340 px of text plus a 12 px margin on each side.
        EXPECT_LE (r.getWidth(), 340 + 24);
        EXPECT_GT (r.getHeight(), 2 * 14); // wrapped onto more than one line

        if (c.opensLeft)
            EXPECT_EQ (r.getRight(), c.pointer.x - 12);
        else
            EXPECT_EQ (r.getX(), c.pointer.x + 24);

        if (c.opensAbove)
            EXPECT_EQ (r.getBottom(), c.pointer.y - 6);
        else
            EXPECT_EQ (r.getY(), c.pointer.y + 6);
    }

    // A tip that would run off the parent is moved back inside it.
    const auto squeezed = lnf.getTooltipBounds (longTip, { 40, 10 }, { 0, 0, 200, 120 });
    // This parent is narrower than the 364 px a tip may otherwise take, so the check limits the
    // tip's width as well as its position.
    EXPECT_TRUE (juce::Rectangle<int> (0, 0, 200, 120).contains (squeezed));
}

TEST_F (LookAndFeelTest, TooltipIsDrawnOnItsDarkPlateWithLightText)
{
    const auto bounds = lnf.getTooltipBounds (longTip, { 10, 10 }, { 0, 0, 920, 530 });
    // Cleared to transparent, and a software image so that its pixels can be read back directly.
    juce::Image image (juce::Image::ARGB, bounds.getWidth(), bounds.getHeight(), true, juce::SoftwareImageType());
    {
        // The inner scope ends the Graphics object, and with it the drawing, before any pixel is
        // read.
        juce::Graphics g (image);
        lnf.drawTooltip (g, longTip, bounds.getWidth(), bounds.getHeight());
    }

    // The plate away from the text, and text ink inside the 12 x 7 margins only.
    EXPECT_LE (rgbDistance (image.getPixelAt (4, bounds.getHeight() / 2), juce::Colour (0xff0f1514)), 2);
    int inkInMargin = 0, ink = 0;
    for (int y = 2; y < image.getHeight() - 2; ++y)
        for (int x = 2; x < image.getWidth() - 2; ++x)
        {
            // The plate's green is only 0x15, so a value above 150 can only come from the light
            // text.
            const bool bright = image.getPixelAt (x, y).getGreen() > 150;
            // Each margin is tested one pixel short of its 12 x 7 size, which leaves room for
            // antialiased glyph edges.
            const bool inMargin = x < 11 || y < 6 || x > image.getWidth() - 12 || y > image.getHeight() - 7;
            ink += bright ? 1 : 0;
            inkInMargin += (bright && inMargin) ? 1 : 0;
        }
    // Without this, a tip drawn with no text at all would pass the margin check.
    EXPECT_GT (ink, 200);
    EXPECT_EQ (inkInMargin, 0);
}

TEST_F (LookAndFeelTest, DialShowsValueArcAndPointerInItsAccent)
{
    // 62 x 62 dial: r = 21.8, track radius 25.3, pointer 13.5 from the centre.
    const auto pi = juce::MathConstants<double>::pi;
    // JUCE measures rotary angles clockwise from 12 o'clock. The sweep runs from 216 degrees, at
    // the lower left, through 360 at the top to 504, at the lower right, so a proportion of 0.5
    // points straight up.
    const double start = 1.2 * pi, end = 2.8 * pi;
    const double pointerDistance = 0.68 * (31.0 / 1.42 - 2.0);
    const double trackRadius = 1.16 * 31.0 / 1.42;

    // 0.0 and 0.004 lie below the 0.005 at which the value arc appears; the rows without an accent
    // check the fallback colour.
    const struct
    {
        bool hasAccent;
        double proportion;
    } cases[] { { true, 0.0 }, { true, 0.004 }, { true, 0.75 }, { false, 1.0 }, { false, 0.3 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "accent " << c.hasAccent << " at " << c.proportion);
        const auto accent = c.hasAccent ? juce::Colour (0xffd8a483) : houseMint;

        juce::Slider slider (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
        slider.setLookAndFeel (&lnf);
        slider.setRotaryParameters ((float) start, (float) end, true);
        slider.setRange (0.0, 1.0);
        slider.setValue (c.proportion);
        // Stored as a 64-bit integer because an opaque ARGB value does not fit in a signed 32-bit
        // one.
        if (c.hasAccent)
            slider.getProperties().set ("accent", (juce::int64) accent.getARGB());
        slider.setBounds (0, 0, 62, 62);

        const auto image = render (slider);
        slider.setLookAndFeel (nullptr);

        // Pointer dot, centred 13.5 px out in the value's direction (radius 2.4).
        const auto a = start + c.proportion * (end - start);
        // Sine gives x and minus cosine gives y, as the angle starts at the top and y grows
        // downwards. At 0.75 the angle is 72 degrees past the top, which lands on pixel (43, 26).
        const auto dot = image.getPixelAt ((int) std::floor (31.0 + pointerDistance * std::sin (a)),
                                           (int) std::floor (31.0 - pointerDistance * std::cos (a)));
        EXPECT_LE (rgbDistance (dot, accent), 40);
        EXPECT_GT (dot.getAlpha(), 200);

        // The arc at 12 o'clock is half way round: accent once the value passed it, faint track before.
        const auto top = image.getPixelAt (31, (int) std::floor (31.0 - trackRadius));
        if (c.proportion > 0.5)
        {
            EXPECT_LE (rgbDistance (top, accent), 12);
            EXPECT_GT (top.getAlpha(), 200);
        }
        else
        {
            EXPECT_LT (top.getAlpha(), 0x30);
        }

        // Half a pixel into the arc: value colour only when the value is above 0.005.
        const auto b = start + 0.02;
        const auto nearStart = image.getPixelAt ((int) std::floor (31.0 + trackRadius * std::sin (b)),
                                                 (int) std::floor (31.0 - trackRadius * std::cos (b)));
        // Comparing the two conditions checks both directions: an arc that is missing above the
        // threshold fails, and so does one drawn below it.
        EXPECT_EQ (nearStart.getAlpha() > 0x80, c.proportion > 0.005);
    }
}

TEST_F (LookAndFeelTest, ButtonLampOnlyWithoutTheNoLampKey)
{
    // `setFalse` is there to show that the key's presence removes the lamp, whatever its value.
    enum class Key
    {
        absent,
        setTrue,
        setFalse
    };

    const struct
    {
        Key key;
        bool on;
        bool lamp;
    } cases[] { { Key::absent, false, true }, { Key::absent, true, true }, { Key::setTrue, false, false },
                { Key::setFalse, false, false }, { Key::setTrue, true, false } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "key " << (int) c.key << " on " << c.on);

        juce::TextButton button;
        button.setLookAndFeel (&lnf);
        button.setClickingTogglesState (true);
        button.setToggleState (c.on, juce::dontSendNotification);
        if (c.key != Key::absent)
            button.getProperties().set ("noLamp", c.key == Key::setTrue);
        button.setBounds (0, 0, 66, 20);

        // The lamp dot: 6 px wide, left edge at x = 10, vertically centred.
        const juce::Colour ground (0xff101412);
        // The button has no text yet, so no glyph can cover the sampled pixel, which lies inside
        // the lamp's 10 to 16 px span.
        const auto lampPixel = render (button, {}, ground).getPixelAt (12, 9);
        // The pill's translucent fill laid over the ground, mint when on and white when off: what
        // the sample shows if no lamp is drawn.
        const auto bodyOnly = over (ground, juce::Colour (c.on ? 0x299dd3c4 : 0x0dffffff));
        if (c.lamp && c.on)
            EXPECT_LE (rgbDistance (lampPixel, over (ground, houseMint)), 4);
        else if (c.lamp)
            EXPECT_GT (lampPixel.getGreen(), bodyOnly.getGreen() + 20);
        else
            EXPECT_LE (rgbDistance (lampPixel, bodyOnly), 3);

        // The text is centred on the whole pill without a lamp, on what is right of the lamp with one.
        button.setButtonText ("Relearn");
        const auto image = render (button, {}, ground);
        int left = -1, right = -1;
        // With a lamp the scan starts just past its right edge at 16, so that a lit lamp is not
        // counted as text.
        for (int x = c.lamp ? 17 : 0; x < 66; ++x)
            for (int y = 4; y < 16; ++y)
                if (image.getPixelAt (x, y).getRed() > 110)
                {
                    // Columns are visited from left to right, so the first hit fixes `left` and
                    // the last one leaves `right`.
                    left = left < 0 ? x : left;
                    right = x;
                }
        ASSERT_GE (left, 0);
        // With a lamp the text has the span from 14 to 66, whose centre is 40; without one it has
        // all 66 px, centred at 33.
        const double expectedCentre = c.lamp ? (66.0 - 14.0) / 2.0 + 14.0 : 33.0;
        // `right` is a pixel index, so its outer edge is one further: ink in columns 30 to 35 is
        // centred at (30 + 35 + 1) / 2 = 33.
        EXPECT_NEAR ((left + right + 1) * 0.5, expectedCentre, 1.5);

        button.setLookAndFeel (nullptr);
    }
}

// Knob: layout per size, label colours, drag throw and double-click reset through the parameter.

#include "Pixels.h"
#include "editor/Knob.h"
#include "editor/OrvaneLookAndFeel.h"
#include "processor/OrvaneProcessor.h"

#include <gtest/gtest.h>

using namespace orvane::test;

namespace
{
const juce::Colour offWhite { 0xffeee7e3 };

// `id` names the parameter the knob attaches to and labels failures.
struct KnobCase
{
    const char* id;
    const char* label;
    Knob::Size size;
    juce::uint32 accent;
    juce::Rectangle<int> bounds; // as the editor places it
};

// The order matters: the tests pair expected rows with these by index or pick knobs by number, 0
// being mud, 2 clarity, 3 air and 4 output.
const KnobCase editorKnobs[] {
    { "mud", "Mud", Knob::normal, 0xffd8a483, { 54, 354, 120, 112 } },
    { "resonance", "Resonance", Knob::normal, 0xffb5a6d8, { 172, 354, 120, 112 } },
    { "clarity", "Clarity", Knob::large, 0xffcfe9e0, { 286, 332, 180, 140 } },
    { "air", "Air", Knob::normal, 0xffa6c8e6, { 476, 354, 120, 112 } },
    { "output", "Output", Knob::small, 0xff9dd3c4, { 720, 356, 100, 110 } },
};

// Builds a left-button event in `c`'s own coordinates. The last argument tells JUCE whether the
// mouse has moved since the press: false when `position` equals `downAt`, true for a drag.
juce::MouseEvent mouseAt (juce::Component& c, juce::Point<float> position, juce::Point<float> downAt, int clicks)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position,
                             juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &c,
                             &c, now, downAt, now, clicks, position != downAt);
}

// Members are destroyed in reverse order, so `gui` keeps JUCE running until the processor and look
// and feel are gone. Each test gets a new fixture, so parameter changes last through a test's loop
// but do not reach the next test.
class KnobTest : public ::testing::Test
{
protected:
    juce::ScopedJuceInitialiser_GUI gui;
    OrvaneProcessor processor;
    OrvaneLookAndFeel lnf;

    // The knob holds a pointer to `lnf`, which the tests clear with nullptr when they finish with
    // it.
    std::unique_ptr<Knob> make (const KnobCase& c)
    {
        auto knob = std::make_unique<Knob> (processor.getValueTreeState(), c.id, c.label, c.size, juce::Colour (c.accent));
        knob->setLookAndFeel (&lnf);
        knob->setBounds (c.bounds);
        return knob;
    }

    // Reads the value in the parameter's own units, where getValue() is normalised to 0..1. The
    // pointer is not checked, so `id` must exist.
    float parameterValue (const char* id) { return processor.getValueTreeState().getRawParameterValue (id)->load(); }
};
} // namespace

TEST_F (KnobTest, DialSquareAndLabelFollowSize)
{
    // The dial is centred across the knob: (120 - 62) / 2 = 29 for normal, (180 - 92) / 2 = 44 for
    // large, (100 - 62) / 2 = 19 for small.
    const juce::Rectangle<int> expectedSlider[] { { 29, 26, 62, 62 }, { 29, 26, 62, 62 }, { 44, 25, 92, 92 }, { 29, 26, 62, 62 },
                                                  { 19, 24, 62, 62 } };
    const char* const expectedLabels[] { "MUD", "RESONANCE", "CLARITY", "AIR", "OUTPUT" };

    for (size_t i = 0; i < std::size (editorKnobs); ++i)
    {
        auto knob = make (editorKnobs[i]);
        EXPECT_EQ (knob->slider.getBounds(), expectedSlider[i]) << editorKnobs[i].id;
        EXPECT_EQ (knob->getLabel(), expectedLabels[i]);
        EXPECT_EQ (knob->slider.getMouseDragSensitivity(), editorKnobs[i].size == Knob::large ? 280 : 220);
        knob->setLookAndFeel (nullptr);
    }
}

TEST_F (KnobTest, LabelsAreOffWhiteForClarityAndOutputElseTheirAccent)
{
    for (const auto& c : editorKnobs)
    {
        auto knob = make (c);
        // Clarity is picked out by its size, being the one large knob, and output by its accent.
        const auto expected = (c.size == Knob::large || c.accent == 0xff9dd3c4) ? offWhite : juce::Colour (c.accent);
        EXPECT_EQ (knob->getLabelColour(), expected) << c.id;

        // What is drawn: the most solid ink above the dial has the label's colour.
        const auto image = render (*knob);
        // Stops two rows above the dial so that none of its ink is taken for the label's.
        const auto labelRows = knob->slider.getY() - 2;
        // Starts fully transparent, so the first ink found replaces it; antialiased edges then
        // lose to solid strokes.
        juce::Colour solidest;
        for (int y = 0; y < labelRows; ++y)
            for (int x = 0; x < knob->getWidth(); ++x)
                if (image.getPixelAt (x, y).getAlpha() > solidest.getAlpha())
                    solidest = image.getPixelAt (x, y);

        EXPECT_GT (solidest.getAlpha(), 160) << c.id;
        EXPECT_LE (rgbDistance (solidest, expected), 6) << c.id;
        knob->setLookAndFeel (nullptr);
    }
}

TEST_F (KnobTest, FullThrowIs280PixelsForClarityAnd220ForTheOthers)
{
    // The expected proportion is (dx - dy) / throw, held to 0..1, since up is negative y: (70 +
    // 70) / 280 = 0.5 for clarity, 55 / 220 = 0.25 for output.
    const struct
    {
        size_t knob;
        float dx, dy;
        double expectedProportion;
    } drags[] {
        { 2, 140.0f, 0.0f, 0.5 },    // clarity, right
        { 2, 0.0f, -280.0f, 1.0 },   // clarity, up
        { 2, 70.0f, -70.0f, 0.5 },   // both directions add
        { 0, 110.0f, 0.0f, 0.5 },    // mud
        { 0, 0.0f, -220.0f, 1.0 },   // mud, up
        { 4, 55.0f, 0.0f, 0.25 },    // output
        { 3, 400.0f, 0.0f, 1.0 },    // stops at the end
    };

    for (const auto& d : drags)
    {
        const auto& c = editorKnobs[d.knob];
        SCOPED_TRACE (testing::Message() << c.id << " dragged " << d.dx << "," << d.dy);
        auto knob = make (c);
        auto* parameter = processor.getValueTreeState().getParameter (c.id);
        // From zero, the final value is the drag's own contribution.
        parameter->setValueNotifyingHost (0.0f);

        auto& s = knob->slider;
        const juce::Point<float> start (31.0f, 31.0f), end (31.0f + d.dx, 31.0f + d.dy);
        // The press must come first: the slider measures the drag from the position and value it
        // had then.
        s.mouseDown (mouseAt (s, start, start, 1));
        s.mouseDrag (mouseAt (s, end, start, 1));
        s.mouseUp (mouseAt (s, end, start, 1));

        EXPECT_NEAR (parameter->getValue(), d.expectedProportion, 1.0e-4);
        EXPECT_EQ (knob->getValueText(), parameter->getText (parameter->getValue(), 32));
        knob->setLookAndFeel (nullptr);
    }
}

TEST_F (KnobTest, DoubleClickReturnsToTheParameterDefault)
{
    for (const auto& c : editorKnobs)
    {
        auto knob = make (c);
        auto* parameter = processor.getValueTreeState().getParameter (c.id);
        // Moves off the default first; the check below proves the text differs, so the reset can
        // be seen.
        parameter->setValueNotifyingHost (0.05f);
        ASSERT_NE (knob->getValueText(), parameter->getText (parameter->getDefaultValue(), 32));

        auto& s = knob->slider;
        s.mouseDoubleClick (mouseAt (s, { 31.0f, 31.0f }, { 31.0f, 31.0f }, 2));

        EXPECT_NEAR (parameter->getValue(), parameter->getDefaultValue(), 1.0e-6) << c.id;
        EXPECT_EQ (knob->getValueText(), parameter->getText (parameter->getDefaultValue(), 32)) << c.id;
        knob->setLookAndFeel (nullptr);
    }

    // The plain defaults the knobs return to.
    EXPECT_FLOAT_EQ (parameterValue ("clarity"), 0.8f);
    EXPECT_FLOAT_EQ (parameterValue ("output"), 0.0f);
}

TEST_F (KnobTest, ValueTextFollowsTheHost)
{
    auto knob = make (editorKnobs[4]);
    auto* parameter = processor.getValueTreeState().getParameter ("output");
    const auto before = knob->getValueText();

    // The host side takes normalised values, so 6 in the parameter's units is converted first.
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (6.0f));
    // The attachment delivers host changes on the message thread.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);

    EXPECT_NEAR (knob->slider.getValue(), 6.0, 1.0e-4);
    EXPECT_NE (knob->getValueText(), before);
    EXPECT_EQ (knob->getValueText(), parameter->getText (parameter->getValue(), 32));
    knob->setLookAndFeel (nullptr);
}

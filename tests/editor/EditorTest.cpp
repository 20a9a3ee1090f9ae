// OrvaneEditor: what the window shows for given published values, Relearn, and opening and closing
// it while audio runs.

#include "Pixels.h"
#include "common/ProcessorHarness.h"
#include "editor/EditorSnapshot.h"
#include "editor/OrvaneEditor.h"
#include "ferrow/Look.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <malloc.h>
#include <thread>

using namespace orvane::test;
namespace look = ferrow::look;

namespace
{
const juce::Colour houseMint { 0xff9dd3c4 };

/** The editor's version tag reads the update check's settings: keep them in a scratch home, and make
    sure no test points the check at the network. */
struct ScratchHome
{
    std::filesystem::path dir;

    ScratchHome()
    {
        char pattern[] = "/tmp/orvane-editor-tests-XXXXXX";
        if (const char* made = ::mkdtemp (pattern))
        {
            dir = made;
            ::setenv ("HOME", made, 1);
        }
        ::unsetenv ("FERROW_UPDATE_URL");
        ::unsetenv ("XDG_CONFIG_HOME"); // the settings then live under this home too
    }

    ~ScratchHome()
    {
        std::error_code ignored;
        if (! dir.empty())
            std::filesystem::remove_all (dir, ignored);
    }
};
const ScratchHome scratchHome;

juce::Colour withAlpha (juce::Colour c, float a)
{
    return c.withAlpha ((juce::uint8) juce::roundToInt (juce::jlimit (0.0f, 1.0f, a) * 255.0f));
}

class EditorTest : public ::testing::Test
{
protected:
    std::unique_ptr<OrvaneEditor> open()
    {
        return std::make_unique<OrvaneEditor> (processor);
    }

    void ticks (OrvaneEditor& editor, int n)
    {
        for (int i = 0; i < n; ++i)
            editor.timerCallback();
    }

    /** Where the status lamp sits: 10 px left of the headline, which ends where the second line begins. */
    static juce::Point<float> lampCentre (float secondsHeard)
    {
        const auto status = OrvaneEditor::statusTextFor (secondsHeard);
        const auto second = status.secondLine.isEmpty()
                                ? 0.0f
                                : look::textWidth (status.secondLine, look::font (7.5f, look::regular, 0.0f)) + 14.0f;
        const auto headline = look::textWidth (status.headline, look::font (9.12f, look::medium, 0.07f));
        return { 508.0f - second - headline - 10.0f, 513.5f };
    }

    /** Alpha of the lamp as drawn, from how far its centre moved from the background towards the lamp colour. */
    static double lampAlpha (OrvaneEditor& editor, float secondsHeard)
    {
        const auto c = lampCentre (secondsHeard);
        const auto image = render (editor, { 210, 495, 310, 35 });
        const auto lamp = image.getPixelAt ((int) c.x, (int) c.y);
        const auto ground = image.getPixelAt ((int) c.x - 12, (int) c.y);
        return (lamp.getGreen() - ground.getGreen()) / (double) (houseMint.getGreen() - ground.getGreen());
    }

    juce::ScopedJuceInitialiser_GUI gui;
    OrvaneProcessor processor;
};
} // namespace

TEST (EditorStatus, TextsFollowTheSecondsHeard)
{
    const struct
    {
        float seconds;
        const char* headline;
        juce::uint32 colour;
        const char* second;
    } cases[] {
        { 0.0f, "WAITING FOR SINGING", 0xffa0959f, "play the vocal track" },
        { -1.0f, "WAITING FOR SINGING", 0xffa0959f, "play the vocal track" },
        { 0.4f, "LEARNING THE VOICE", 0xffcfe9e0, "0 of 30 s of singing heard" },
        { 12.7f, "LEARNING THE VOICE", 0xffcfe9e0, "12 of 30 s of singing heard" },
        { 29.99f, "LEARNING THE VOICE", 0xffcfe9e0, "29 of 30 s of singing heard" },
        { 30.0f, "VOICE LEARNED", 0xff9dd3c4, "" },
        { 41.0f, "VOICE LEARNED", 0xff9dd3c4, "" },
    };

    for (const auto& c : cases)
    {
        const auto t = OrvaneEditor::statusTextFor (c.seconds);
        EXPECT_EQ (t.headline, c.headline) << c.seconds;
        EXPECT_EQ (t.colour, juce::Colour (c.colour)) << c.seconds;
        EXPECT_EQ (t.secondLine, c.second) << c.seconds;
    }
}

TEST_F (EditorTest, LayoutAndStackingOrder)
{
    auto editor = open();
    auto& e = *editor;
    EXPECT_EQ (e.getWidth(), 920);
    EXPECT_EQ (e.getHeight(), 530);
    EXPECT_FALSE (e.isResizable());

    const struct
    {
        juce::Component* component;
        juce::Rectangle<int> bounds;
    } placed[] {
        { &e.versionTag, { 584, 508, 300, 14 } },    { &e.relearnButton, { 520, 504, 66, 20 } },
        { &e.statusArea, { 220, 500, 288, 28 } },    { &e.curveDisplay, { 44, 124, 650, 178 } },
        { &e.mudKnob, { 54, 354, 120, 112 } },       { &e.resonanceKnob, { 172, 354, 120, 112 } },
        { &e.clarityKnob, { 286, 332, 180, 140 } },  { &e.airKnob, { 476, 354, 120, 112 } },
        { &e.outputKnob, { 720, 356, 100, 110 } },   { &e.compareButton, { 628, 34, 104, 22 } },
        { &e.deltaButton, { 740, 34, 92, 22 } },
    };
    for (const auto& p : placed)
    {
        EXPECT_EQ (p.component->getBounds(), p.bounds) << p.component->getBounds().toString();
        EXPECT_TRUE (p.component->isVisible());
    }
    EXPECT_EQ (e.meterPanel, juce::Rectangle<float> (716.0f, 100.0f, 168.0f, 210.0f));
    EXPECT_EQ (e.activityCentre, juce::Point<float> (864.0f, 48.0f));

    // Back to front: the version tag, the display, the knobs, Relearn, the status strip, the listening
    // aids; the hidden tooltip window, added first, stays above them all as JUCE keeps always-on-top children.
    const juce::Component* expectedOrder[] { &e.versionTag, &e.curveDisplay, &e.mudKnob, &e.resonanceKnob,
                                             &e.clarityKnob, &e.airKnob, &e.outputKnob, &e.relearnButton,
                                             &e.statusArea, &e.compareButton, &e.deltaButton, &e.tooltipWindow };
    ASSERT_EQ (e.getNumChildComponents(), (int) std::size (expectedOrder));
    for (int i = 0; i < e.getNumChildComponents(); ++i)
        EXPECT_EQ (e.getChildComponent (i), expectedOrder[i]) << "child " << i;
    EXPECT_FALSE (e.tooltipWindow.isVisible());

    // Every child draws through the editor's look and feel.
    EXPECT_EQ (&e.clarityKnob.slider.getLookAndFeel(), &e.lookAndFeel);
    EXPECT_EQ (&e.relearnButton.getLookAndFeel(), &e.lookAndFeel);
}

TEST_F (EditorTest, TooltipsSitOnThePartsThatTakeTheMouse)
{
    auto editor = open();
    auto& e = *editor;

    const struct
    {
        juce::SettableTooltipClient* client;
        const char* text;
    } tips[] {
        { &e.curveDisplay,
          "The correction Orvane applies to this voice (learned from the first ~30 s of singing, then set; the narrow "
          "notches are fixed rings), and in lilac what's moving right now: the mud and honk dips, the presence lift on "
          "lines sung darker than usual, and the air lift." },
        { &e.clarityKnob.slider,
          "The main control: how much of the learned correction is applied. Orvane listens to the first ~30 s of singing, "
          "compares the voice with a balanced, clear vocal, and evens out the difference: less mud and honk, more "
          "presence and air if the voice is dull. It also brings the words back on lines sung darker than this singer's "
          "usual (a presence lift around 2.5 kHz). On screen: the teal curve is the correction; the presence lift is the "
          "PRES meter, and the PRESENCE region of the curve." },
        { &e.mudKnob.slider,
          "Mud that comes and goes: when the singer leans into the mic or sings low notes and the low mids swell, a dip "
          "in the low mids follows them down, and lets go as soon as the voice is back in balance. On screen: the MUD "
          "meter, and the MUD region of the curve." },
        { &e.resonanceKnob.slider,
          "Honk and rings. When the 630 Hz..1.6 kHz stretch swells on a nasal, honky vowel, a broad dip follows it down "
          "and lets go when the voice is back in balance (a single strong sung note there is left alone). And up to four "
          "fixed rings (a mic or room resonance, found while learning) get narrow notches, drawn on the curve. On screen: "
          "the RES meter (the honk dip), and the HONK region of the curve; the ring notches are the narrow dips of the "
          "teal curve." },
        { &e.airKnob.slider,
          "A gentle high shelf (7 kHz and up) that lifts the open vowels and backs off at once on S's, T's and breaths, "
          "so the voice gets sheen without extra sibilance. On screen: the AIR meter, and the AIR region of the curve." },
        { &e.outputKnob.slider,
          "Overall output level. Orvane never changes the level by itself; taking mud out makes it a little quieter, so "
          "set the level here or with the fader." },
        { &e.statusArea,
          "Orvane learns each voice from its first 30 seconds of singing. The light pulses while it is learning (only "
          "while it hears singing) and stays lit once the voice is learned. Press Relearn to learn a different voice." },
        { &e.relearnButton,
          "Forget this voice and learn it again. Press it for a different singer, mic, mic position or room, or if "
          "Orvane first learned a scratch take. Not needed for new takes on the same setup or level changes. Otherwise "
          "the learned correction stays with the session." },
    };
    for (const auto& t : tips)
        EXPECT_EQ (t.client->getTooltip(), t.text);

    // Each stage is one thing under three names: its knob's tip names its meter and region, and the meter
    // and region under the pointer name the knob and each other.
    const auto curveTip = e.curveDisplay.tooltipAt ({ -1.0f, -1.0f });
    const struct
    {
        const char* knob;
        const char* meter;
        const char* region;
        float regionHz;
    } stages[] { { "Mud knob", "MUD", "MUD", 300.0f },
                 { "Resonance knob", "RES", "HONK", 1000.0f },
                 { "Clarity knob", "PRES", "PRESENCE", 3000.0f },
                 { "Air knob", "AIR", "AIR", 10000.0f } };
    for (size_t i = 0; i < std::size (stages); ++i)
    {
        const auto& st = stages[i];
        SCOPED_TRACE (st.meter);
        const auto meterTip = e.tooltipAt ({ 740.0f + 40.0f * (float) i, 200.0f });
        EXPECT_TRUE (meterTip.startsWith (juce::String (st.meter) + ":"));
        EXPECT_TRUE (meterTip.contains (st.knob) && meterTip.contains (juce::String (st.region) + " region") && meterTip.contains ("dB"));

        const auto plot = juce::Rectangle<float> (32.0f, 8.0f, (float) e.curveDisplay.getWidth() - 40.0f, 138.0f);
        const auto regionTip = e.curveDisplay.tooltipAt ({ CurveDisplay::xForFrequency (plot, st.regionHz), 60.0f });
        EXPECT_TRUE (regionTip.startsWith (juce::String (st.region) + " region:"));
        EXPECT_TRUE (regionTip.contains (st.knob) && regionTip.contains (juce::String ("the ") + st.meter + " meter"));
        EXPECT_TRUE (regionTip.endsWith (curveTip)); // and then what the whole display shows
    }
    EXPECT_EQ (e.tooltipAt ({ 400.0f, 60.0f }), juce::String()); // the bare window has no tip of its own
    for (auto* button : { &e.compareButton, &e.deltaButton })
        EXPECT_TRUE (button->getTooltip().contains ("Never saved, and off whenever the window opens or closes."));
}

TEST (EditorListening, CaptionSaysWhatIsHeardAndTheLevelCompareGives)
{
    using L = OrvaneProcessor::Listening;
    const struct
    {
        L heard;
        float db;
        bool measured;
        const char* text;
        juce::uint32 colour;
    } cases[] {
        { L::normal, -1.84f, true, "COMPARE PLAYS THE INPUT AT -1.8 dB", 0xffa0959f },
        { L::normal, 0.04f, true, "COMPARE PLAYS THE INPUT AT +0.0 dB", 0xffa0959f },
        { L::normal, 0.0f, false, "COMPARE MATCHES THE LEVEL AS THE TRACK PLAYS", 0xffa0959f },
        { L::compare, 2.26f, true, "HEARING THE INPUT AT +2.3 dB, MATCHED TO THE OUTPUT", 0xff9dd3c4 },
        { L::compare, 0.0f, false, "HEARING THE INPUT AS IT IS: NO LEVEL MEASURED YET", 0xff9dd3c4 },
        { L::delta, -3.0f, true, "HEARING ONLY WHAT ORVANE CHANGES", 0xffd8a483 },
    };
    for (const auto& c : cases)
    {
        const auto caption = OrvaneEditor::listenCaptionFor (c.heard, c.db, c.measured);
        EXPECT_EQ (caption.text, c.text);
        EXPECT_EQ (caption.colour, juce::Colour (c.colour)) << c.text;
    }
}

TEST_F (EditorTest, ListeningAidsAreMarkedAndOffWhenTheWindowOpensOrCloses)
{
    using L = OrvaneProcessor::Listening;
    processor.setListening (L::delta);
    auto editor = open();
    EXPECT_EQ (processor.getListening(), L::normal);

    // While an aid is on, a frame in its colour runs round the whole window and its button is lit.
    const auto plain = render (*editor);
    const struct
    {
        L heard;
        juce::Colour frame; // transparent: none
    } cases[] { { L::compare, houseMint }, { L::delta, juce::Colour (0xffd8a483) }, { L::normal, {} } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE ((int) c.heard);
        processor.setListening (c.heard);
        ticks (*editor, 1);
        const auto image = render (*editor);
        for (const auto& at : { juce::Point<int> (2, 265), { 917, 265 }, { 460, 0 }, { 460, 529 } })
            EXPECT_LE (rgbDistance (image.getPixelAt (at.x, at.y), c.frame.isTransparent() ? plain.getPixelAt (at.x, at.y) : c.frame), 2)
                << at.toString();
        EXPECT_EQ (editor->compareButton.getToggleState(), c.heard == L::compare);
        EXPECT_EQ (editor->deltaButton.getToggleState(), c.heard == L::delta);
    }

    processor.setListening (L::compare);
    editor.reset();
    EXPECT_EQ (processor.getListening(), L::normal);
}

TEST_F (EditorTest, BackgroundHeaderAndFooterRules)
{
    auto editor = open();
    const auto image = render (*editor, { 0, 0, 120, 530 });
    const auto bg = [&] (int y) { return image.getPixelAt (5, y); };

    EXPECT_LE (rgbDistance (bg (0), juce::Colour (0xff1f2928)), 1);
    EXPECT_LE (rgbDistance (bg (529), juce::Colour (0xff0e1312)), 1);
    EXPECT_EQ (bg (0).getAlpha(), 255);

    // The header rule is the one row at y = 84; the gradient alone above and below it.
    const auto around = bg (83).interpolatedWith (bg (85), 0.5f);
    EXPECT_LE (rgbDistance (bg (84), over (around, juce::Colour (0x599dd3c4))), 2);
    EXPECT_LE (rgbDistance (bg (83), bg (82)), 1);
    EXPECT_LE (rgbDistance (bg (85), bg (86)), 1);

    // Footer rule at H - 34, from x = 36 only.
    const auto footer = image.getPixelAt (100, 496);
    EXPECT_LE (rgbDistance (footer, over (image.getPixelAt (100, 498), juce::Colour (0x359dd3c4))), 2);
    EXPECT_LE (rgbDistance (image.getPixelAt (20, 496), image.getPixelAt (20, 498)), 1);
}

TEST_F (EditorTest, LampShowsTheThreeStates)
{
    const struct
    {
        float seconds;
        bool singing;
        double alpha;
    } steady[] {
        { 0.0f, false, 0.25 + 0.75 * 0.15 / 0.85 }, // waiting
        { 0.0f, true, 0.25 + 0.75 * 0.15 / 0.85 },  // singing, but nothing learned yet: no pulse
        { 12.7f, false, 0.25 + 0.75 * 0.15 / 0.85 }, // learning, quiet
        { 30.0f, false, 1.0 },                       // learned
        { 45.0f, true, 1.0 },
    };

    for (const auto& s : steady)
    {
        SCOPED_TRACE (testing::Message() << s.seconds << " s, singing " << s.singing);
        show (processor, [&] (PublishedValues& v) { v.secondsHeard = s.seconds; });
        show (processor, [&] (PublishedValues& v) { v.singing = s.singing; });
        auto editor = open();
        // The first tick (in the constructor) puts the lamp straight at its level.
        EXPECT_NEAR (lampAlpha (*editor, s.seconds), s.alpha, 0.02);
        ticks (*editor, 30);
        EXPECT_NEAR (lampAlpha (*editor, s.seconds), s.alpha, 0.02);
    }

    // Learning while singing: a slow pulse between about 0.36 and full.
    show (processor, [&] (PublishedValues& v) { v.secondsHeard = 12.7f; });
    show (processor, [&] (PublishedValues& v) { v.singing = true; });
    auto editor = open();
    double lowest = 1.0, highest = 0.0;
    for (int i = 0; i < 60; ++i) // 1.5 s, just over one period
    {
        editor->timerCallback();
        const auto a = lampAlpha (*editor, 12.7f);
        lowest = std::min (lowest, a);
        highest = std::max (highest, a);
    }
    EXPECT_NEAR (lowest, 0.36, 0.04);
    EXPECT_GT (highest, 0.98);

    // When the singing stops it settles back to dim, and the pulse restarts from its top.
    show (processor, [&] (PublishedValues& v) { v.singing = false; });
    ticks (*editor, 60);
    EXPECT_NEAR (lampAlpha (*editor, 12.7f), 0.25 + 0.75 * 0.15 / 0.85, 0.02);
    EXPECT_EQ (editor->lampPhase, 0.0f);
}

TEST_F (EditorTest, ActivityLightGlowsWithSingingAndLevel)
{
    const struct
    {
        bool singing;
        float input;
        float glow;
    } cases[] { { false, 0.0f, 0.42f }, { true, 0.0f, 0.87f }, { true, 1.0f, 1.0f } };

    for (const auto& c : cases)
    {
        show (processor, [&] (PublishedValues& v) { v.singing = c.singing; });
        show (processor, [&] (PublishedValues& v) { v.inputLevel = c.input; });
        auto editor = open();
        ticks (*editor, 80);
        const auto image = render (*editor, { 790, 10, 120, 76 });

        const auto ground = image.getPixelAt (834, 48);
        const auto expected = over (over (ground, withAlpha (houseMint, c.glow * 0.18f)),
                                    withAlpha (houseMint, 0.35f + 0.65f * c.glow));
        EXPECT_LE (rgbDistance (image.getPixelAt (863, 47), expected), 3) << "singing " << c.singing << " input " << c.input;
    }
}

TEST_F (EditorTest, MeterBarsSpanTheirShareOfTheTrack)
{
    // Tracks run from y = 134 to 276; bars start 2 px inside: dips at 136 downwards, lifts at 274 upwards,
    // with 138 px for full scale (6 dB, or 5 dB for air).
    const struct
    {
        int meter;
        float value;
        int firstRow, lastRow; // -1: no bar
    } cases[] {
        { 0, -6.0f, 136, 273 }, { 0, -3.0f, 136, 204 }, { 0, -9.0f, 136, 273 }, { 0, -0.04f, -1, -1 },
        { 1, -3.0f, 136, 204 }, { 2, 3.0f, 205, 273 },  { 3, 5.0f, 136, 273 },   { 3, 2.5f, 205, 273 },
    };
    const juce::uint32 colours[] { 0xffd8a483, 0xffb5a6d8, 0xffa9dccb, 0xffa6c8e6 };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "meter " << c.meter << " at " << c.value << " dB");
        show (processor, [&] (PublishedValues& v)
              {
                  v.stageDb.fill (0.0f);
                  v.stageDb[(size_t) c.meter] = c.value; // meters in stage order
              });

        auto editor = open();
        ticks (*editor, 40); // each tick goes half way
        const auto image = render (*editor, editor->meterPanel.toNearestInt());

        const int cx = 740 + 40 * c.meter;
        // Within the track; a bar pixel is the colour at 85 % over the dark track.
        const auto bar = rowsMatching (image, cx, juce::Colour (colours[c.meter]), 80, 130, 280);
        EXPECT_EQ (bar.first, c.firstRow);
        EXPECT_EQ (bar.last, c.lastRow);
    }
}

TEST_F (EditorTest, EachMovingPartRepaintedAloneMatchesAWholePaint)
{
    // The timer repaints only the rectangles of the parts that moved, and each part draws only where it
    // is being repainted. After every part moves, repainting just those rectangles over the old picture
    // must give the new picture exactly.
    const auto set = [this] (float seconds, bool singing, float level, float dip, float air, float hold)
    {
        show (processor, [&] (PublishedValues& v) { v.secondsHeard = seconds; });
        show (processor, [&] (PublishedValues& v) { v.singing = singing; });
        show (processor, [&] (PublishedValues& v) { v.inputLevel = level; });
        show (processor, [&] (PublishedValues& v) { v.stage (orvane::Stage::mudDip) = dip; });
        show (processor, [&] (PublishedValues& v) { v.stage (orvane::Stage::airShelf) = air; });
        show (processor, [&] (PublishedValues& v) { v.hold (orvane::Stage::honkDip) = hold; });
    };
    set (12.7f, true, 0.6f, -1.7f, 2.3f, -2.0f);
    auto editor = open();
    ticks (*editor, 40);
    auto picture = render (*editor);

    set (31.0f, false, 0.1f, -3.1f, 0.8f, -4.5f);
    processor.setListening (OrvaneProcessor::Listening::delta); // its frame and caption appear
    ticks (*editor, 40);
    {
        juce::Graphics g (picture);
        const auto frame = editor->listenFrame();
        for (const auto& r : { editor->meterBounds(), editor->statusLineBounds(), editor->activityBounds(),
                               editor->curveDisplay.getBounds(), editor->listenCaptionBounds(), frame[0], frame[1],
                               frame[2], frame[3], editor->compareButton.getBounds(), editor->deltaButton.getBounds() })
        {
            const juce::Graphics::ScopedSaveState state (g);
            g.reduceClipRegion (r);
            editor->paintEntireComponent (g, true);
        }
    }

    const auto whole = render (*editor);
    int differing = 0;
    for (int y = 0; y < whole.getHeight(); ++y)
        for (int x = 0; x < whole.getWidth(); ++x)
            differing += whole.getPixelAt (x, y) != picture.getPixelAt (x, y) ? 1 : 0;
    EXPECT_EQ (differing, 0);
}

TEST_F (EditorTest, HoldTickMarksTheHeldValue)
{
    show (processor, [&] (PublishedValues& v) { v.stage (orvane::Stage::honkDip) = -1.0f; });
    show (processor, [&] (PublishedValues& v) { v.hold (orvane::Stage::honkDip) = -3.0f; });
    show (processor, [&] (PublishedValues& v) { v.hold (orvane::Stage::airShelf) = 0.04f; }); // inside the dead zone: no tick
    auto editor = open();
    const auto image = render (*editor, editor->meterPanel.toNearestInt());

    // A 1 px tick centred on y = 136 + 69 = 205 covers half of rows 204 and 205.
    const auto ground = image.getPixelAt (778, 240);
    EXPECT_GT (image.getPixelAt (778, 204).getGreen(), ground.getGreen() + 60);
    EXPECT_GT (image.getPixelAt (778, 205).getGreen(), ground.getGreen() + 60);
    EXPECT_LE (rgbDistance (image.getPixelAt (778, 207), ground), 2);

    // The air track shows no step anywhere along it (the gradients under it change by a unit at most per row).
    for (int y = 140; y < 270; ++y)
        EXPECT_LE (rgbDistance (image.getPixelAt (858, y), image.getPixelAt (858, y - 1)), 1) << "air column row " << y;
}

TEST_F (EditorTest, RelearnRaisesTheRequestAndClearsTheSavedVoiceAtOnce)
{
    orvane::VoiceProfile learned;
    learned.learnedSec = 30.0f;
    learned.tone[4] = 2.5f;
    learned.ringCount = 2;
    learned.ringsSet = true;
    learned.rings[0] = { 3300.0f, 6.0f };
    learned.pitchHi = 440.0f;
    processor.adoptVoice (learned);

    auto editor = open();
    auto& button = editor->relearnButton;
    EXPECT_TRUE (button.getProperties().contains ("noLamp"));

    button.triggerClick(); // delivered through the message loop, as a real click is
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);

    EXPECT_FALSE (button.getToggleState());

    // The next block takes the request: the voice adopted before it is forgotten.
    juce::AudioBuffer<float> block (2, 64);
    block.clear();
    juce::MidiBuffer midi;
    processor.processBlock (block, midi);
    EXPECT_EQ (processor.getEngine().voice().learnedSec, 0.0f);

    const auto s = processor.getVoiceSnapshot();
    EXPECT_EQ (s.learnedSec, 0.0f);
    EXPECT_EQ (s.pitchHi, 0.0f);
    EXPECT_EQ (s.ringCount, 0);
    EXPECT_FALSE (s.ringsSet);
    EXPECT_EQ (s.rings[0].frequency, 0.0f);
    for (auto t : s.tone)
        EXPECT_EQ (t, 0.0f);
}

TEST_F (EditorTest, SnapshotWritesTheWindowAsAPicture)
{
    show (processor, [&] (PublishedValues& v) { v.secondsHeard = 30.0f; });
    const auto file = juce::File::createTempFile (".png");
    file.replaceWithText ("stale");

    ASSERT_TRUE (orvane::writeEditorSnapshot (processor, file, 150));
    const auto image = juce::ImageFileFormat::loadFrom (file);
    file.deleteFile();

    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (image.getWidth(), 920);
    EXPECT_EQ (image.getHeight(), 530);
    EXPECT_LE (rgbDistance (image.getPixelAt (5, 0), juce::Colour (0xff1f2928)), 1);
    EXPECT_EQ (processor.getActiveEditor(), nullptr); // the snapshot's editor is gone again
}

TEST_F (EditorTest, OpeningAndClosingWhileAudioRunsLeaksNothingAndNeverStallsIt)
{
    auto p = makeProcessor (48000.0, 512);

    std::atomic<bool> stop { false };
    std::atomic<long> blocks { 0 };
    std::atomic<double> longestMs { 0.0 };

    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        juce::Random random (7);
        while (! stop.load())
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 512; ++i)
                    buffer.setSample (ch, i, 0.2f * (random.nextFloat() - 0.5f));

            const auto t0 = std::chrono::steady_clock::now();
            p->processBlock (buffer, midi);
            const auto ms = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - t0).count();
            if (ms > longestMs.load())
                longestMs.store (ms);
            ++blocks;
        }
    });

    auto cycle = [&] (int i) {
        std::unique_ptr<juce::AudioProcessorEditor> editor (p->createEditorIfNeeded());
        EXPECT_EQ (p->getActiveEditor(), editor.get());
        juce::MessageManager::getInstance()->runDispatchLoopUntil (30); // a tick of the 40 Hz timer
        if (i % 2 == 0)
            static_cast<OrvaneEditor&> (*editor).relearn();
    };

    // Warm the process-wide caches (typefaces, message and timer queues) before measuring. Painting is left
    // out: the renderer's glyph cache keeps growing for a while and would hide a small leak.
    for (int i = 0; i < 10; ++i)
        cycle (i);

    const auto inUse = [] { return (long) mallinfo2().uordblks; };
    const auto before = inUse();
    std::unique_ptr<juce::AudioProcessorEditor> one (p->createEditorIfNeeded());
    const auto oneEditor = inUse() - before;
    one.reset();

    const auto blocksBefore = blocks.load();
    for (int i = 0; i < 40; ++i)
        cycle (i);
    const auto grown = inUse() - before;

    stop.store (true);
    audio.join();

    EXPECT_EQ (p->getActiveEditor(), nullptr);
    EXPECT_GT (oneEditor, 4096);
    EXPECT_LT (grown, oneEditor / 2) << "an editor takes " << oneEditor << " bytes; 40 open-close cycles kept " << grown;
    EXPECT_GT (blocks.load() - blocksBefore, 20);
    // Generous for a loaded machine; a block that waited for the editor would take as long as a paint or more.
    EXPECT_LT (longestMs.load(), 250.0);
}

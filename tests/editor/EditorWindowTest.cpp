// The editor in a real window: it opens at its size, resting the pointer on Relearn shows that
// button's tip after the delay, placed by the look and feel, an idle window repaints nothing, and
// every control can be reached with the keyboard and read by a screen reader. Needs an X display (a
// private Xvfb is started when there is none).

#include "Pixels.h"
#include "common/Display.h"
#include "editor/OrvaneEditor.h"
#include "common/ProcessorHarness.h"
#include "processor/OrvaneProcessor.h"

#include <gtest/gtest.h>

#include <vector>

using orvane::test::show;

namespace
{
void runFor (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

/** The editor open in a window of its own, settled: its first paints done and its smoothing at rest. */
struct OpenWindow
{
    explicit OpenWindow (OrvaneProcessor& p) : editor (std::make_unique<OrvaneEditor> (p))
    {
        editor->addToDesktop (0);
        editor->setVisible (true);
        runFor (1500);
    }

    ~OpenWindow()
    {
        if (editor != nullptr)
            editor->removeFromDesktop();
    }

    std::unique_ptr<OrvaneEditor> editor;
};

/** Brings the window in front, which it must be before it can be given focus or show tips. A bare
    server has nobody to put it there, and it can only be asked once the window is mapped, so keep
    asking until it has arrived. */
bool bringToFront (juce::Component& window)
{
    for (int waited = 0; waited < 3000 && ! juce::Process::isForegroundProcess(); waited += 50)
    {
        window.toFront (true);
        runFor (50);
    }
    return juce::Process::isForegroundProcess();
}
} // namespace

TEST (EditorWindow, UnchangedValuesRepaintNothingAndEachPartRepaintsAlone)
{
    ASSERT_TRUE (orvane::test::ensureDisplay());
    const juce::ScopedJuceInitialiser_GUI gui;
    OrvaneProcessor processor;
    show (processor, [&] (PublishedValues& v) { v.secondsHeard = 40.0f; }); // learned: the lamp is steady
    show (processor, [&] (PublishedValues& v) { v.appliedGains[4] = 2.0f; });
    show (processor, [&] (PublishedValues& v) { v.stage (orvane::Stage::mudDip) = -1.5f; });
    OpenWindow window (processor);
    auto& editor = *window.editor;
    auto& curve = editor.curveDisplay;
    ASSERT_GT (curve.getPaints(), 0);

    // Let the meters and lights glide to their values (a loaded machine may tick late).
    for (int waited = 0; waited < 5000; waited += 250)
    {
        const auto before = editor.paints;
        runFor (250);
        if (editor.paints == before)
            break;
    }

    // A second with nothing moving: no paint at all, and no new curve.
    const auto builds = curve.getPathBuilds();
    auto editorPaints = editor.paints, curvePaints = curve.getPaints();
    runFor (1000);
    EXPECT_EQ (editor.paints, editorPaints);
    EXPECT_EQ (curve.getPaints(), curvePaints);
    EXPECT_EQ (curve.getPathBuilds(), builds);

    // A meter moves: its panel is repainted, the curve is not. (The dip is published twice over, as a
    // meter and as the lilac curve, so the meter here is the air lift's hold.)
    show (processor, [&] (PublishedValues& v) { v.hold (orvane::Stage::airShelf) = 2.0f; });
    runFor (300);
    EXPECT_GT (editor.paints, editorPaints);
    EXPECT_EQ (curve.getPaints(), curvePaints);

    // A learned gain moves: the curve is rebuilt once and repainted.
    editorPaints = editor.paints;
    show (processor, [&] (PublishedValues& v) { v.appliedGains[4] = 2.5f; });
    runFor (300);
    EXPECT_GT (curve.getPaints(), curvePaints);
    EXPECT_EQ (curve.getPathBuilds(), builds + 1);
}

TEST (EditorWindow, EveryControlAndTheStatusCanBeReachedAndRead)
{
    ASSERT_TRUE (orvane::test::ensureDisplay());
    const juce::ScopedJuceInitialiser_GUI gui;
    OrvaneProcessor processor;
    OpenWindow window (processor);
    auto& editor = *window.editor;

    // Tab order: the knobs as they read from left to right, then Relearn, then the status line, then the
    // listening aids.
    std::vector<juce::Component*> expected { &editor.mudKnob.slider, &editor.resonanceKnob.slider, &editor.clarityKnob.slider,
                                             &editor.airKnob.slider, &editor.outputKnob.slider, &editor.relearnButton,
                                             &editor.statusArea, &editor.compareButton, &editor.deltaButton };
    EXPECT_EQ (editor.createKeyboardFocusTraverser()->getAllComponents (&editor), expected);

    struct Control
    {
        juce::Component* component;
        juce::AccessibilityRole role;
        const char* title;
        const char* value; // nullptr: none
    };
    const Control controls[] {
        { &editor.mudKnob.slider, juce::AccessibilityRole::slider, "Mud", "50%" },
        { &editor.resonanceKnob.slider, juce::AccessibilityRole::slider, "Resonance", "60%" },
        { &editor.clarityKnob.slider, juce::AccessibilityRole::slider, "Clarity", "80%" },
        { &editor.airKnob.slider, juce::AccessibilityRole::slider, "Air", "40%" },
        { &editor.outputKnob.slider, juce::AccessibilityRole::slider, "Output", "0.0 dB" },
        { &editor.relearnButton, juce::AccessibilityRole::button, "Relearn", nullptr },
        { &editor.statusArea, juce::AccessibilityRole::staticText, "Learning status", "WAITING FOR SINGING, play the vocal track" },
        { &editor.compareButton, juce::AccessibilityRole::toggleButton, "Compare", "Off" },
        { &editor.deltaButton, juce::AccessibilityRole::toggleButton, "Delta", "Off" },
    };
    for (const auto& c : controls)
    {
        SCOPED_TRACE (c.title);
        auto* handler = c.component->getAccessibilityHandler();
        ASSERT_NE (handler, nullptr);
        EXPECT_EQ (handler->getRole(), c.role);
        EXPECT_EQ (handler->getTitle(), c.title);
        EXPECT_TRUE (handler->getHelp().isNotEmpty()) << "the tip is the help text";
        EXPECT_TRUE (c.component->getWantsKeyboardFocus());
        if (c.value != nullptr)
        {
            ASSERT_NE (handler->getValueInterface(), nullptr);
            EXPECT_EQ (handler->getValueInterface()->getCurrentValueAsString(), c.value);
        }
    }

    // The arrow keys move a focused knob by a hundredth of its range, and the host sees it.
    auto& output = editor.outputKnob.slider;
    EXPECT_TRUE (output.keyPressed (juce::KeyPress (juce::KeyPress::upKey)));
    EXPECT_TRUE (output.keyPressed (juce::KeyPress (juce::KeyPress::upKey)));
    EXPECT_NEAR (processor.getControls().outputDb, 0.48f, 1.0e-5f);
    EXPECT_EQ (output.getAccessibilityHandler()->getValueInterface()->getCurrentValueAsString(), "+0.5 dB");
    EXPECT_TRUE (editor.clarityKnob.slider.keyPressed (juce::KeyPress (juce::KeyPress::downKey)));
    EXPECT_NEAR (processor.getControls().clarity, 0.79f, 1.0e-5f);

    // The status text follows what is heard.
    show (processor, [&] (PublishedValues& v) { v.secondsHeard = 12.4f; });
    runFor (200);
    EXPECT_EQ (editor.statusArea.getAccessibilityHandler()->getValueInterface()->getCurrentValueAsString(),
               "LEARNING THE VOICE, 12 of 30 s of singing heard");
}

TEST (EditorWindow, KeyboardFocusIsMarkedOnceTheKeyboardIsUsed)
{
    ASSERT_TRUE (orvane::test::ensureDisplay());
    const juce::ScopedJuceInitialiser_GUI gui;
    OrvaneProcessor processor;
    OpenWindow window (processor);
    auto& editor = *window.editor;

    // In front, the window hands focus to its first control, which shows nothing.
    ASSERT_TRUE (bringToFront (editor));
    runFor (100);
    const auto unmarked = orvane::test::render (editor);

    // Whether the picture differs from the unmarked one round `c` (the whole knob for a dial); it must
    // not differ anywhere else.
    const auto marked = [&] (juce::Component& c)
    {
        runFor (100);
        const auto picture = orvane::test::render (editor);
        auto* part = c.getParentComponent() == &editor ? &c : c.getParentComponent();
        const auto around = part->getBoundsInParent().expanded (4);
        int inside = 0, outside = 0;
        for (int y = 0; y < picture.getHeight(); ++y)
            for (int x = 0; x < picture.getWidth(); ++x)
                if (picture.getPixelAt (x, y) != unmarked.getPixelAt (x, y))
                    ++(around.contains (x, y) ? inside : outside);
        EXPECT_EQ (outside, 0) << c.getTitle();
        return inside > 0;
    };

    // Given directly (by the window, the host or a screen reader): no mark. Moved with Tab: marked.
    auto& mud = editor.mudKnob.slider;
    mud.grabKeyboardFocus();
    ASSERT_TRUE (mud.hasKeyboardFocus (false));
    EXPECT_FALSE (marked (mud));

    auto* peer = editor.getPeer();
    ASSERT_NE (peer, nullptr);
    for (juce::Component* next : { (juce::Component*) &editor.resonanceKnob.slider, (juce::Component*) &editor.clarityKnob.slider,
                                   (juce::Component*) &editor.airKnob.slider, (juce::Component*) &editor.outputKnob.slider,
                                   (juce::Component*) &editor.relearnButton, (juce::Component*) &editor.statusArea })
    {
        peer->handleKeyPress (juce::KeyPress (juce::KeyPress::tabKey));
        ASSERT_TRUE (next->hasKeyboardFocus (false)) << next->getTitle();
        EXPECT_TRUE (marked (*next));
    }

    // A click gives focus without a mark and takes the mark away; a key used there brings it back.
    auto& clarity = editor.clarityKnob.slider;
    const auto at = editor.getLocalPoint (&clarity, clarity.getLocalBounds().getCentre()).toFloat();
    const auto now = juce::Time::currentTimeMillis();
    const auto mouse = juce::MouseInputSource::InputSourceType::mouse;
    peer->handleMouseEvent (mouse, at, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), 1.0f, 0.0f, now);
    peer->handleMouseEvent (mouse, at, juce::ModifierKeys(), 1.0f, 0.0f, now + 50);
    EXPECT_TRUE (clarity.hasKeyboardFocus (false));
    EXPECT_FALSE (marked (clarity));

    peer->handleKeyPress (juce::KeyPress (juce::KeyPress::upKey));
    EXPECT_NEAR (processor.getControls().clarity, 0.81f, 1.0e-5f);
    EXPECT_TRUE (marked (clarity));
}

TEST (EditorWindow, RestingOnRelearnShowsItsTipAfterTheDelay)
{
    ASSERT_TRUE (orvane::test::ensureDisplay());
    const juce::ScopedJuceInitialiser_GUI gui;
    OrvaneProcessor processor;
    auto editor = std::make_unique<OrvaneEditor> (processor);
    auto& button = editor->relearnButton;

    // Open the window where the pointer already rests on the button, as if the user had put it there;
    // nothing then moves the pointer but this test.
    const auto at = editor->getLocalPoint (&button, button.getLocalBounds().getCentre());
    editor->setTopLeftPosition (juce::Desktop::getMousePosition() - at);
    editor->addToDesktop (0);
    editor->setVisible (true);

    // Tips only show while the app is in front.
    ASSERT_TRUE (bringToFront (*editor));

    auto* peer = editor->getPeer();
    ASSERT_NE (peer, nullptr);
    EXPECT_EQ (peer->getBounds().getWidth(), 920);
    EXPECT_EQ (peer->getBounds().getHeight(), 530);

    peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at.toFloat(), juce::ModifierKeys(),
                            juce::MouseInputSource::defaultPressure, 0.0f, juce::Time::currentTimeMillis());
    runFor (300);
    EXPECT_FALSE (editor->tooltipWindow.isVisible()) << "tip shown before its 600 ms delay";

    for (int waited = 0; waited < 3000 && ! editor->tooltipWindow.isVisible(); waited += 50)
        runFor (50);
    ASSERT_TRUE (editor->tooltipWindow.isVisible());

    // Low and right in the window: the tip opens up and to the left, inside the editor.
    const auto tip = editor->tooltipWindow.getBounds();
    EXPECT_EQ (tip, editor->lookAndFeel.getTooltipBounds (button.getTooltip(), at, editor->getLocalBounds()));
    EXPECT_EQ (tip.getRight(), at.x - 12);
    EXPECT_EQ (tip.getBottom(), at.y - 6);

    editor->removeFromDesktop();
    editor.reset();
}

TEST (EditorWindow, ListenButtonsSwitchOnAClickAndListenWhileHeld)
{
    ASSERT_TRUE (orvane::test::ensureDisplay());
    const juce::ScopedJuceInitialiser_GUI gui;
    OrvaneProcessor processor;
    OpenWindow window (processor);
    auto& editor = *window.editor;
    auto* peer = editor.getPeer();
    ASSERT_NE (peer, nullptr);
    using L = OrvaneProcessor::Listening;

    const struct
    {
        const char* what;
        L before;
        ListenButton* button;
        int heldMilliseconds;
        L whileHeld, after;
    } presses[] {
        { "a click on Compare switches it on", L::normal, &editor.compareButton, 60, L::compare, L::compare },
        { "a click on it again switches it off", L::compare, &editor.compareButton, 60, L::compare, L::normal },
        { "a click on Delta while comparing swaps them", L::compare, &editor.deltaButton, 60, L::delta, L::delta },
        { "a held Compare is heard only while held", L::normal, &editor.compareButton, 700, L::compare, L::normal },
        { "a held Delta is heard only while held", L::compare, &editor.deltaButton, 700, L::delta, L::normal },
    };

    const auto mouse = juce::MouseInputSource::InputSourceType::mouse;
    auto now = juce::Time::currentTimeMillis();
    for (const auto& p : presses)
    {
        SCOPED_TRACE (p.what);
        processor.setListening (p.before);
        runFor (100); // the buttons follow on the next tick
        const auto at = editor.getLocalPoint (p.button, p.button->getLocalBounds().getCentre()).toFloat();
        now += 1000;
        peer->handleMouseEvent (mouse, at, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), 1.0f, 0.0f, now);
        EXPECT_EQ (processor.getListening(), p.whileHeld);
        EXPECT_TRUE (p.button->getToggleState());
        peer->handleMouseEvent (mouse, at, juce::ModifierKeys(), 1.0f, 0.0f, now + p.heldMilliseconds);
        EXPECT_EQ (processor.getListening(), p.after);
        EXPECT_EQ (editor.compareButton.getToggleState(), p.after == L::compare);
        EXPECT_EQ (editor.deltaButton.getToggleState(), p.after == L::delta);
        peer->handleMouseEvent (mouse, { 5.0f, 5.0f }, juce::ModifierKeys(), 1.0f, 0.0f, now + p.heldMilliseconds + 10);
    }

    // Return switches a focused aid as a click does; the space bar is left to the host's transport.
    processor.setListening (L::normal);
    runFor (100);
    editor.compareButton.grabKeyboardFocus();
    EXPECT_FALSE (peer->handleKeyPress (juce::KeyPress (juce::KeyPress::spaceKey)));
    peer->handleKeyPress (juce::KeyPress (juce::KeyPress::returnKey));
    runFor (100);
    EXPECT_EQ (processor.getListening(), L::compare);

    // Closing the window puts it out.
    processor.setListening (L::delta);
    window.editor.reset();
    EXPECT_EQ (processor.getListening(), L::normal);
}

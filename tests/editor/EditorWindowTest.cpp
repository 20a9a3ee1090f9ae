// The editor in a real window: it opens at its size, and resting the pointer on Relearn shows that
// button's tip after the delay, placed by the look and feel. Needs an X display (a private Xvfb is
// started when there is none).

#include "common/Display.h"
#include "editor/OrvaneEditor.h"
#include "processor/OrvaneProcessor.h"

#include <gtest/gtest.h>

namespace
{
void runFor (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}
} // namespace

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

    // Tips only show while the app is in front, and a bare server has nobody to put it there. Focus can
    // only be given once the window is mapped, so keep asking until it has arrived.
    for (int waited = 0; waited < 3000 && ! juce::Process::isForegroundProcess(); waited += 50)
    {
        editor->toFront (true);
        runFor (50);
    }
    ASSERT_TRUE (juce::Process::isForegroundProcess());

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

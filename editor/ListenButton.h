#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "FocusMark.h"

#include <functional>

/** A button for a listening aid: a click switches it on or off, and a press held for holdMilliseconds
    or longer listens only while it is held. It is on from the moment it is pressed. Return and a screen
    reader switch it as a click does; the space bar is left to the host (its transport). */
class ListenButton : public FocusMarked<juce::TextButton>
{
public:
    static constexpr int holdMilliseconds = 400;

    explicit ListenButton (const juce::String& text);

    /** Called when the user switches it (not when setToggleState shows a state set elsewhere). */
    std::function<void (bool on)> onSwitch;

    /** Switches it as the user would. */
    void setOn (bool on);

    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

protected:
    void clicked() override;

private:
    bool onBeforePress = false, mousePressing = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ListenButton)
};

#include "ListenButton.h"

ListenButton::ListenButton (const juce::String& text) : FocusMarked<juce::TextButton> (text)
{
    // The state changes here, not through JUCE's click toggle, so that a press can be a hold.
    setClickingTogglesState (false);
    setToggleable (true);
}

void ListenButton::setOn (bool on)
{
    if (on == getToggleState())
        return;
    setToggleState (on, juce::dontSendNotification); // no click message: that would come back to clicked()
    if (onSwitch != nullptr)
        onSwitch (on);
}

void ListenButton::mouseDown (const juce::MouseEvent& e)
{
    onBeforePress = getToggleState();
    mousePressing = true;
    setOn (true); // heard at once, not at the release
    FocusMarked<juce::TextButton>::mouseDown (e);
}

void ListenButton::mouseUp (const juce::MouseEvent& e)
{
    FocusMarked<juce::TextButton>::mouseUp (e); // its click is this press, handled here
    mousePressing = false;
    if (onBeforePress || e.getLengthOfMousePress() >= holdMilliseconds)
        setOn (false);
}

void ListenButton::clicked()
{
    // Return, or a click while no press of ours is under way.
    if (! mousePressing)
        setOn (! getToggleState());
}

std::unique_ptr<juce::AccessibilityHandler> ListenButton::createAccessibilityHandler()
{
    // A toggle that a screen reader switches as a click does, and reads as on or off.
    struct Value : public juce::AccessibilityTextValueInterface
    {
        explicit Value (ListenButton& b) : button (b) {}
        bool isReadOnly() const override { return true; }
        juce::String getCurrentValueAsString() const override { return button.getToggleState() ? "On" : "Off"; }
        void setValueAsString (const juce::String&) override {}
        ListenButton& button;
    };

    struct Handler : public juce::AccessibilityHandler
    {
        explicit Handler (ListenButton& b)
            : juce::AccessibilityHandler (b, juce::AccessibilityRole::toggleButton,
                                          juce::AccessibilityActions()
                                              .addAction (juce::AccessibilityActionType::press, [&b] { b.setOn (! b.getToggleState()); })
                                              .addAction (juce::AccessibilityActionType::toggle, [&b] { b.setOn (! b.getToggleState()); }),
                                          { std::make_unique<Value> (b) }),
              button (b)
        {
        }

        juce::AccessibleState getCurrentState() const override
        {
            const auto state = juce::AccessibilityHandler::getCurrentState().withCheckable();
            return button.getToggleState() ? state.withChecked() : state;
        }
        juce::String getTitle() const override { return button.getButtonText(); }
        juce::String getHelp() const override { return button.getTooltip(); }

        ListenButton& button;
    };

    return std::make_unique<Handler> (*this);
}

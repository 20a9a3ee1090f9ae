#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The component property that says a control's keyboard focus is to be shown. */
inline constexpr const char* focusShownKey = "focusShown";

/** A control that marks keyboard focus once the keyboard is used on it: when Tab brings focus there, or
    a key does something there. Focus that comes with a click, or that a window hands its first control
    when it opens, is not marked, so the window looks as it always does until someone uses the keyboard.
    The mark is the component property focusShownKey, which whoever draws the control reads. */
template <typename Base>
class FocusMarked : public Base
{
public:
    using Base::Base;

    bool isFocusShown() const { return (bool) this->getProperties().getWithDefault (focusShownKey, false); }

    void focusGained (juce::Component::FocusChangeType cause) override
    {
        setFocusShown (cause == juce::Component::focusChangedByTabKey);
        Base::focusGained (cause);
    }

    bool keyPressed (const juce::KeyPress& key) override
    {
        const auto used = Base::keyPressed (key);
        if (used)
            setFocusShown (true);
        return used;
    }

    void focusLost (juce::Component::FocusChangeType cause) override
    {
        setFocusShown (false);
        Base::focusLost (cause);
    }

    void mouseDown (const juce::MouseEvent& e) override
    {
        setFocusShown (false);
        Base::mouseDown (e);
    }

private:
    void setFocusShown (bool shown)
    {
        if (shown == isFocusShown())
            return;

        this->getProperties().set (focusShownKey, shown);
        // The mark may lie just outside the control (a ring round a dial), so its parent repaints it.
        if (auto* parent = this->getParentComponent())
            parent->repaint (this->getBoundsInParent().expanded (4));
        else
            this->repaint();
    }
};

#pragma once

#include <functional>

#include <juce_gui_basics/juce_gui_basics.h>

#include "UpdateCheck.h"

namespace ferrow
{
/** The small version line in the editor's corner. Shows the plug-in's own version in a dim colour, or,
    once the shared update check knows of a newer release, a bright notice that opens the downloads page
    when clicked. Polls the update check once a second on the message thread; never waits for the network. */
class VersionTag : public juce::Component,
                   public juce::SettableTooltipClient,
                   public juce::Timer
{
public:
    VersionTag (juce::Font font, juce::Colour dimColour, juce::Colour brightColour);
    ~VersionTag() override;

    void mouseEnter (const juce::MouseEvent& event) override;
    void mouseExit (const juce::MouseEvent& event) override;
    void mouseUp (const juce::MouseEvent& event) override;
    bool hitTest (int x, int y) override;
    void paint (juce::Graphics& g) override;

    void timerCallback() override;

    /** Opens a download address. Defaults to the user's web browser; tests replace it to watch what
        would be opened. Only checked https addresses ever reach it. */
    std::function<void (const juce::String&)> openInBrowser;

private:
    juce::String getNoticeText() const;
    float getNoticeWidth() const;

    juce::SharedResourcePointer<UpdateCheck> updateCheck;
    juce::Colour dimColour;
    juce::Colour brightColour;
    juce::Font font;
    juce::String shownVersion;
    juce::String shownUrl;
    bool hovered = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VersionTag)
};
} // namespace ferrow

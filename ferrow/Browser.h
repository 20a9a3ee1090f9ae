#pragma once

#include <juce_core/juce_core.h>

namespace ferrow
{
/** The address as it may be offered as a link, or an empty string. Only an https address with a plain
    host (and perhaps a port), no user info, at most maxWebAddressLength characters, only plain URL
    characters and every '%' starting a percent-escape, is offered; the text is kept exactly as it
    came, escapes included. */
juce::String checkedWebAddress (const juce::String& text);

constexpr int maxWebAddressLength = 2000;

/** Opens a checked address in the user's web browser; false when it is not one or nothing could be
    started. No shell is involved: on Linux xdg-open, found on PATH, gets the address as its one
    argument; elsewhere the platform's own opener is asked. */
bool openInWebBrowser (const juce::String& address);
} // namespace ferrow

#pragma once

#include <juce_core/juce_core.h>

#include <string_view>

namespace ferrow
{
/** The one door through which bytes from outside become a juce::String: arguments, the environment,
    file and folder names, audio metadata and the logs of libraries that quote it, settings files,
    manifests and stored state. JUCE's String takes what it is given as valid UTF-8 and, when it is
    not, sizes itself short and copies past its end; so every such crossing goes through here.

    Valid means RFC 3629 UTF-8: shortest forms only, no surrogates, nothing above U+10FFFF, and no
    zero byte (JUCE would cut the text there). */
bool isValidUtf8 (std::string_view bytes) noexcept;

/** The text, with each invalid sequence (and each zero byte) replaced by U+FFFD; valid bytes pass
    unchanged. For text that is only shown or compared, never for a name that has to be opened. */
juce::String fromOutside (std::string_view bytes);

/** A name or other outside text as it is shown to a user: valid characters as they are, each invalid
    byte and each control character as \xNN, and a backslash as \\, so what is printed tells the bytes
    apart and cannot move a terminal's cursor or start a new line. */
juce::String escapedForDisplay (std::string_view bytes);
} // namespace ferrow

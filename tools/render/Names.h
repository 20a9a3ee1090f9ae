#pragma once

#include "Renderer.h"

#include <string>
#include <string_view>

namespace orvane::render
{

/** Outside bytes as they are shown: through the one door, control characters and bytes that are not
    UTF-8 escaped as \xNN. */
juce::String shownBytes (std::string_view bytes);

/** A file name as shown in messages and the summary: the name made absolute from the working folder's
    bytes, escaped. */
juce::String shown (const Path& p);

/** The same in single quotes. */
juce::String quoted (const Path& p);

/** The name joined to the working folder (as bytes) when it is relative. */
Path absoluteName (const Path& p);

/** ASCII letters in lower case, other bytes as they are. */
std::string lowerCase (std::string s);

/** The extension of a name in lower case, with its point (".wav"), or empty. */
std::string extensionOf (const Path& p);

/** The output name the renderer makes for an input: the input's name less its extension, then
    "-orvane" and the extension, byte for byte. */
Path renderedName (const Path& inputFileName, const std::string& extension);

} // namespace orvane::render

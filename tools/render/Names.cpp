/*
 * Makes file names fit to show and derives output names from them, working on bytes because a
 * POSIX name need not be valid UTF-8.
 */
#include "Names.h"

#include "ferrow/OutsideText.h"

#include <unistd.h>
#include <vector>

namespace orvane::render
{

juce::String shownBytes (std::string_view bytes)
{
    return ferrow::escapedForDisplay (bytes);
}

Path absoluteName (const Path& p)
{
    if (p.empty() || p.is_absolute())
        return p;
    // The working folder as bytes: it may be any name at all, and is never made a juce::String.
    std::vector<char> buffer (4096);
    // A path too long for the buffer doubles it, up to a limit; on failure the relative name comes
    // back unchanged.
    while (::getcwd (buffer.data(), buffer.size()) == nullptr)
    {
        if (errno != ERANGE || buffer.size() > (1u << 20))
            return p;
        buffer.resize (buffer.size() * 2);
    }
    return Path (buffer.data()) / p;
}

juce::String shown (const Path& p)
{
    return shownBytes (absoluteName (p).native());
}

juce::String quoted (const Path& p)
{
    return "'" + shown (p) + "'";
}

std::string lowerCase (std::string s)
{
    // Plain comparisons keep the locale out of it.
    for (auto& c : s)
        if (c >= 'A' && c <= 'Z')
            c = (char) (c - 'A' + 'a');
    return s;
}

std::string extensionOf (const Path& p)
{
    const auto name = p.filename().native();
    const auto dot = name.rfind ('.');
    return dot == std::string::npos || dot == 0 ? std::string() : lowerCase (name.substr (dot));
}

Path renderedName (const Path& inputFileName, const std::string& extension)
{
    auto name = inputFileName.filename().native();
    const auto dot = name.rfind ('.');
    // With .flac, take.v2.wav gives take.v2-orvane.flac; a leading dot starts no extension, so
    // .wav gives .wav-orvane.flac.
    if (dot != std::string::npos && dot > 0)
        name.resize (dot);
    return Path (name + "-orvane" + extension);
}

} // namespace orvane::render

#pragma once

#include <cstddef>
#include <filesystem>

namespace ferrow
{
/** Largest settings file handed to JUCE's PropertiesFile; ours are a few kilobytes. */
constexpr std::size_t maxSettingsBytes = 1024 * 1024;

/** Deepest element nesting taken in a settings file, the root counting as one (the Standalone's audio
    set-up sits three levels down, its MIDI inputs four). */
constexpr int maxSettingsDepth = 8;

enum class SettingsFileState
{
    missing,  // nothing there: JUCE starts empty
    sound,    // safe to hand to JUCE's reader
    damaged,  // would not be safe: too large, not UTF-8, not JUCE's XML shape, too deep, not a regular file
    unusable, // a folder (or something that cannot be opened): left alone, JUCE reads nothing from it
};

/** Judges a settings file before JUCE's PropertiesFile reads it with its recursive XML reader. It is read
    once, at most maxSettingsBytes, by expat (streaming, no recursion): only UTF-8 XML without a document
    type or entities, a root PROPERTIES holding VALUE entries, at most maxSettingsDepth deep. A value that
    JUCE may parse again as XML (text starting with '<') is held to the same rules. The name is the user's
    bytes and never becomes text. */
SettingsFileState checkSettingsFile (const std::filesystem::path& file);

/** Checks the file and, when it is damaged, takes it out of the way (the name is removed, never what a
    link points to), so that JUCE starts with empty settings and writes a fresh file on its next save.
    Returns the state found. */
SettingsFileState clearDamagedSettingsFile (const std::filesystem::path& file);
} // namespace ferrow

// The Standalone app's entry point. JUCE's app reads its settings file (~/.config/Orvane.settings on
// Linux) with its recursive XML reader as it starts, before any of our code runs; so that file is
// checked here first, and a damaged one is cleared: the app then starts with default settings and
// writes a fresh file when it quits.

#include <juce_gui_basics/juce_gui_basics.h>

#include "ferrow/OutsideText.h"
#include "ferrow/SettingsFile.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#if JUCE_LINUX || JUCE_BSD
 #include <pwd.h>
 #include <unistd.h>
#endif

juce::JUCEApplicationBase* juce_CreateApplication(); // JUCE's Standalone app

namespace
{
#if JUCE_LINUX || JUCE_BSD
/** The file JUCE's app will read: "~/.config/" + the plug-in's name + ".settings", where JUCE takes "~"
    from HOME when it is set and from the password database otherwise. Kept as bytes. */
std::filesystem::path standaloneSettingsFile()
{
    std::filesystem::path home;

    if (const char* value = std::getenv ("HOME"))
    {
        home = value;
    }
    else
    {
        struct passwd entry {};
        struct passwd* found = nullptr;
        char buffer[4096];

        if (::getpwuid_r (::getuid(), &entry, buffer, sizeof (buffer), &found) == 0 && found != nullptr && found->pw_dir != nullptr)
            home = found->pw_dir;
    }

    if (home.empty() || ! home.is_absolute())
        return {};

    return home / ".config" / (std::string (JucePlugin_Name) + ".settings");
}
#endif
} // namespace

int main (int argc, char* argv[])
{
#if JUCE_LINUX || JUCE_BSD
    // JUCE turns HOME into text unchecked; a value that is not UTF-8 cannot name a folder for it, so
    // it falls back to the password database's entry, as when HOME is unset.
    if (const char* home = std::getenv ("HOME"); home != nullptr && ! ferrow::isValidUtf8 (home))
        ::unsetenv ("HOME");

    if (const auto settings = standaloneSettingsFile(); ! settings.empty())
        ferrow::clearDamagedSettingsFile (settings);
#endif

    // JUCE turns each argument into text unchecked; the app uses none of them, so each is handed on
    // through the door (a sequence that is not UTF-8 replaced), never as it came.
    std::vector<std::string> arguments;
    for (int i = 0; i < argc; ++i)
        arguments.push_back (ferrow::fromOutside (argv[i]).toStdString());
    std::vector<const char*> pointers;
    for (const auto& a : arguments)
        pointers.push_back (a.c_str());
    pointers.push_back (nullptr);

    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
    return juce::JUCEApplicationBase::main (argc, pointers.data());
}

// The Standalone app's entry point. JUCE's app reads its settings file (~/.config/Orvane.settings on
// Linux) with its recursive XML reader as it starts, before any of our code runs; so that file is
// checked here first, and a damaged one is cleared: the app then starts with default settings and
// writes a fresh file when it quits.

#include <juce_gui_basics/juce_gui_basics.h>

#include "ferrow/OutsideText.h"
#include "ferrow/SettingsFile.h"

#include <string>
#include <vector>

juce::JUCEApplicationBase* juce_CreateApplication(); // JUCE's Standalone app

int main (int argc, char* argv[])
{
    {
        // The options JUCE's app opens its settings with, so the file checked is the one it reads.
        juce::PropertiesFile::Options options;
        options.applicationName = juce::CharPointer_UTF8 (JucePlugin_Name);
        options.filenameSuffix = ".settings";
        options.osxLibrarySubFolder = "Application Support";
       #if JUCE_LINUX || JUCE_BSD
        options.folderName = "~/.config";
       #endif
        ferrow::clearDamagedSettingsFile (options.getDefaultFile().getFullPathName().toStdString());
    }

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

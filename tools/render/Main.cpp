#include "Renderer.h"

#include <juce_events/juce_events.h>

#include "ferrow/UpdateCheck.h"

#include <cstdlib>

int main (int argc, char* argv[])
{
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::CharPointer_UTF8 (argv[i]));

    orvane::render::Options options;
    juce::String error;
    if (! orvane::render::parseArguments (args, options, error))
    {
        std::fprintf (stderr, "orvane-render: %s\n", error.toRawUTF8());
        return orvane::render::exitUsage;
    }

    // The renderer opens no window: the snapshot is drawn off-screen. Without DISPLAY, JUCE never
    // connects to an X server, so a missing, slow or silent one cannot hold the render.
    ::unsetenv ("DISPLAY");

    // The editor snapshot needs a message manager; everything else runs without one.
    juce::ScopedJuceInitialiser_GUI juce;
    ferrow::UpdateCheck::setAllowedInThisProcess (false); // offline: the snapshot's tag never checks for updates
    return orvane::render::run (options, stdout, stderr);
}

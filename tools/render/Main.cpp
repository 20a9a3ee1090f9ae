#include "Names.h"
#include "Renderer.h"
#include "Signals.h"

#include <juce_events/juce_events.h>

#include "ferrow/OutsideText.h"
#include "ferrow/UpdateCheck.h"

#include <cstdlib>
#include <cstring>
#include <memory>

extern char** environ;

namespace
{
/** JUCE reads some of the environment (HOME, TMPDIR, the XDG folders, its font path) as UTF-8 without
    checking; a variable that is not UTF-8 is dropped from this process's environment before JUCE starts,
    and named. */
void dropEnvironmentThatIsNotUtf8 (std::FILE* err)
{
    std::vector<std::string> names;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e)
        if (! ferrow::isValidUtf8 (*e))
            names.emplace_back (*e, std::strcspn (*e, "="));
    for (const auto& name : names)
    {
        ::unsetenv (name.c_str());
        std::fprintf (err, "orvane-render: warning: the environment variable %s is not UTF-8 text and is ignored\n",
                      orvane::render::shownBytes (name).toRawUTF8());
    }
}
} // namespace

int main (int argc, char* argv[])
{
    orvane::render::installStopHandlers();
    dropEnvironmentThatIsNotUtf8 (stderr);

    // The arguments stay bytes: file names go to open() as they came.
    std::vector<std::string> args (argv + 1, argv + argc);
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

    // The snapshot and the report draw with JUCE's graphics and need a message manager; nothing else does.
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juce;
    if (! options.snapshot.empty() || ! options.report.empty())
        juce = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    ferrow::UpdateCheck::setAllowedInThisProcess (false); // offline: the snapshot's tag never checks for updates
    const int result = orvane::render::run (options, stdout, stderr);
    orvane::render::jobEnded();
    return result;
}

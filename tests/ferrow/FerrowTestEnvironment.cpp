#include <cstdlib>

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "common/Display.h"
#include "ferrow/UpdateCheck.h"

namespace
{
// One set-up for the whole program. HOME points at a fresh temporary folder before any update check
// exists, so the settings file the tests write and wipe is never the developer's own; the location
// override is cleared so nothing here can be sent off the machine. The main thread is the message
// thread; the tags render into images.
class FerrowTestEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        if (const char* previous = std::getenv ("HOME"))
            originalHome = previous;

        home = juce::File::getSpecialLocation (juce::File::tempDirectory)
                   .getNonexistentChildFile ("orvane-ferrow-home", {}, false);
        ASSERT_TRUE (home.createDirectory());
        setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        unsetenv ("FERROW_UPDATE_URL");
        unsetenv ("XDG_CONFIG_HOME");

        // Everything below wipes this folder between tests: refuse to run if it is not ours.
        const auto settings = ferrow::UpdateCheck::getSettingsOptions().getDefaultFile();
        if (! settings.isAChildOf (home))
        {
            std::fprintf (stderr, "settings file %s is outside the temporary HOME\n", settings.getFullPathName().toRawUTF8());
            std::abort();
        }

        // A server of our own: without one JUCE tries display :0, which may be another test program's.
        ASSERT_TRUE (orvane::test::ensureDisplay());
        juceInit = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    }

    void TearDown() override
    {
        juceInit.reset();
        home.deleteRecursively();

        if (originalHome.isNotEmpty())
            setenv ("HOME", originalHome.toRawUTF8(), 1);
    }

private:
    juce::File home;
    juce::String originalHome;
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juceInit;
};

[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment (new FerrowTestEnvironment());
} // namespace

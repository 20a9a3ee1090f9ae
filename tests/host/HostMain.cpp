#include "PluginHost.h"
#include "common/Display.h"

#include <gtest/gtest.h>

#include <string>

namespace orvane::host
{
int displayProbe(); // ConformanceTest.cpp
}

// The test program is the host: its main thread is the message thread, as in a DAW.
int main (int argc, char** argv)
{
    // Run by a test as a child, with DISPLAY as that test sets it: load the plug-ins without a window.
    if (argc == 2 && std::string (argv[1]) == "--display-probe")
        return orvane::host::displayProbe();

    ::testing::InitGoogleTest (&argc, argv);
    if (::testing::GTEST_FLAG (list_tests))
        return RUN_ALL_TESTS();

    // Plug-in editors need a window system; a private Xvfb is started when there is none.
    orvane::test::ensureDisplay();

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
        orvane::host::releaseFormats();
    }
    return result;
}

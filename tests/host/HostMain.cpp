#include "PluginHost.h"
#include "common/Display.h"

#include <gtest/gtest.h>

// The test program is the host: its main thread is the message thread, as in a DAW.
int main (int argc, char** argv)
{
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

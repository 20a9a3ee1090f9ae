#include "common/Display.h"

#include <gtest/gtest.h>

namespace
{
// Every editor test program gets an X server of its own before any test starts JUCE's GUI. Without
// one, JUCE tries display :0, which may be another test program's private server: that test ends, its
// server goes, and this program dies with the lost connection.
class EditorTestEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { ASSERT_TRUE (orvane::test::ensureDisplay()); }
};

[[maybe_unused]] const auto* const environment = ::testing::AddGlobalTestEnvironment (new EditorTestEnvironment);
} // namespace

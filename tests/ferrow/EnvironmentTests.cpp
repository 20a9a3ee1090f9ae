#include <cstdlib>
#include <string>

#include <pwd.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

// JUCE itself reads HOME, TMPDIR, USER and any variable asked for by name. A value that is not UTF-8
// must count as unset there, never become a String of the wrong size.

namespace
{
/** Sets a variable for one scope and puts back what was there. */
class ScopedVariable
{
public:
    ScopedVariable (const char* variableName, const std::string& value) : name (variableName)
    {
        if (const char* old = std::getenv (name))
            previous = old, hadOne = true;
        ::setenv (name, value.c_str(), 1);
    }

    ~ScopedVariable()
    {
        if (hadOne)
            ::setenv (name, previous.c_str(), 1);
        else
            ::unsetenv (name);
    }

private:
    const char* name;
    std::string previous;
    bool hadOne = false;
};
} // namespace

TEST (Environment, JuceTakesOnlyValidUtf8AndOtherwiseActsAsIfUnset)
{
    const auto* entry = ::getpwuid (::getuid());
    ASSERT_NE (entry, nullptr);
    const juce::String userHome (juce::CharPointer_UTF8 (entry->pw_dir));
    const juce::String userName (juce::CharPointer_UTF8 (entry->pw_name));

    // A Latin-1 letter before a plain one, an overlong '/', a cut sequence, a surrogate, a stray continuation.
    for (const std::string bad : { "\xe0 x", "\xc0\xaf", "a\xe2\x82", "\xed\xa0\x80", "\x80" })
    {
        SCOPED_TRACE (juce::String::toHexString (bad.data(), (int) bad.size()).toStdString());

        {
            const ScopedVariable v ("ORVANE_TEST_VARIABLE", "/tmp/" + bad);
            EXPECT_EQ (juce::SystemStats::getEnvironmentVariable ("ORVANE_TEST_VARIABLE", "unset"), "unset");
        }
        {
            const ScopedVariable v ("HOME", "/home/" + bad);
            EXPECT_EQ (juce::File::getSpecialLocation (juce::File::userHomeDirectory).getFullPathName(), userHome);
            EXPECT_EQ (juce::File ("~/x").getFullPathName(), juce::File (userHome).getChildFile ("x").getFullPathName());
        }
        {
            const ScopedVariable v ("TMPDIR", "/tmp/" + bad);
            EXPECT_EQ (juce::File::getSpecialLocation (juce::File::tempDirectory).getFullPathName(), "/tmp");
        }
        {
            const ScopedVariable v ("USER", bad);
            EXPECT_EQ (juce::SystemStats::getLogonName(), userName);
        }
    }

    // Valid text is taken as it is.
    const ScopedVariable v ("ORVANE_TEST_VARIABLE", "/tmp/caf\xc3\xa9");
    EXPECT_EQ (juce::SystemStats::getEnvironmentVariable ("ORVANE_TEST_VARIABLE", "unset"), juce::String::fromUTF8 ("/tmp/caf\xc3\xa9"));
}

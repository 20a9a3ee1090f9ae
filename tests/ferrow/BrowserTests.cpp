#include <cstdlib>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include "ferrow/Browser.h"

// The downloads link goes to the user's browser. A stand-in xdg-open first on PATH records what it is
// given: a hostile address must run nothing and open nothing, a good one must arrive as exactly one
// argument, byte for byte.

namespace
{
class StandInOpener
{
public:
    StandInOpener()
    {
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("orvane-opener", {}, false);
        folder.createDirectory();
        record = folder.getChildFile ("opened");
        marker = folder.getChildFile ("marker");

        const auto script = folder.getChildFile ("xdg-open");
        // The opener is started from a child that exits at once, so its parent may be gone by the time
        // it looks: that counts as "no shell" too, and the record keeps its three lines.
        script.replaceWithText ("#!/bin/sh\n"
                                "parent=$(cat /proc/$PPID/comm 2>/dev/null) || parent=gone\n"
                                "{ printf '%s\\n' \"$#\" \"$parent\"; printf '%s' \"$1\"; } > '" + record.getFullPathName() + ".part'\n"
                                "mv '" + record.getFullPathName() + ".part' '" + record.getFullPathName() + "'\n",
                                false, false, "\n");
        script.setExecutePermission (true);

        if (const char* path = std::getenv ("PATH"))
            originalPath = path;
        setenv ("PATH", (folder.getFullPathName() + ":" + originalPath).toRawUTF8(), 1);
    }

    ~StandInOpener()
    {
        setenv ("PATH", originalPath.toRawUTF8(), 1);
        folder.deleteRecursively();
    }

    /** The argument count, the name of the program that started the opener, and the first
        argument, once it has run. */
    juce::StringArray waitForRecord (int timeoutMs = 5000) const
    {
        for (const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
             ! record.existsAsFile() && juce::Time::getMillisecondCounter() < end;)
            juce::Thread::sleep (10);

        if (! record.existsAsFile())
            return {};

        const auto text = record.loadFileAsString();
        const auto rest = text.fromFirstOccurrenceOf ("\n", false, false);
        return { text.upToFirstOccurrenceOf ("\n", false, false), rest.upToFirstOccurrenceOf ("\n", false, false),
                 rest.fromFirstOccurrenceOf ("\n", false, false) };
    }

    void forget() const { record.deleteFile(); }

    juce::File folder, record, marker;
    juce::String originalPath;
};
} // namespace

TEST (Browser, HostileAddressesRunNothingAndGoodOnesArriveAsOneArgument)
{
    StandInOpener opener;
    const auto m = opener.marker.getFullPathName();

    struct Case
    {
        juce::String address;
        bool opens;
    };

    const Case cases[] = {
        // A shell would run these; nothing here may.
        { "https://q.example/$(touch${IFS}" + m + ")", false },
        { "https://q.example/\"; touch " + m + "; \"", false },
        { "https://q.example/`touch " + m + "`", false },
        { "https://q.example/'$(touch " + m + ")'", false },
        { "https://q.example/a\ntouch " + m, false },
        { "https://q.example/a b", false },
        // Not an https page on a plain host.
        { "http://q.example/downloads", false },
        { "https://user:secret@q.example/", false },
        { "https://q.example@elsewhere.example/", false },
        { "https:///downloads", false },
        { "https://-q.example/", false },
        { "https://[::1]/", false },
        { "https://q.example:99999999/", false },
        // A port is 1 to 65535 in plain digits.
        { "https://q.example:99999/", false },
        { "https://q.example:65536/", false },
        { "https://q.example:0/", false },
        { "https://q.example:00000/", false },
        { "https://q.example:/", false },
        { "https://q.example:+443/", false },
        { "https://q.example:44a/", false },
        { "file:///etc/passwd", false },
        { "javascript:alert(1)", false },
        { "https://q.example/%zz", false },
        { "https://q.example/" + juce::String::repeatedString ("a", ferrow::maxWebAddressLength), false },
        // Offered and opened exactly as they are: an '&' or '#' would split or cut a shell command,
        // and the escapes stay escapes.
        { "https://quillmoor.example/orvane/downloads", true },
        { "https://q.example/get?os=linux&arch=x86_64#latest", true },
        { "https://q.example:8443/p%20q/%22%3B", true },
        { "https://q.example:1/", true },
        { "https://q.example:65535/", true },
        { "HTTPS://Q.EXAMPLE/", true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.address.substring (0, 80).toStdString());
        opener.forget();

        EXPECT_EQ (ferrow::checkedWebAddress (c.address), c.opens ? c.address : juce::String());
        EXPECT_EQ (ferrow::openInWebBrowser (c.address), c.opens);

        if (c.opens)
        {
            // One argument, exactly the address, and no shell in between.
            const auto record = opener.waitForRecord();
            ASSERT_EQ (record.size(), 3);
            EXPECT_EQ (record[0], "1");
            EXPECT_FALSE (juce::StringArray ({ "sh", "dash", "bash" }).contains (record[1])) << record[1];
            EXPECT_EQ (record[2], c.address);
        }
        else
            EXPECT_FALSE (opener.record.existsAsFile());
    }

    // Give anything that might have been started by mistake time to show itself.
    juce::Thread::sleep (300);
    EXPECT_FALSE (opener.marker.exists());
}

TEST (Browser, WithoutAnOpenerNothingIsStarted)
{
    const juce::String originalPath = std::getenv ("PATH");
    const auto empty = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("orvane-no-opener", {}, false);
    empty.createDirectory();
    setenv ("PATH", (empty.getFullPathName() + ":relative/bin").toRawUTF8(), 1);

    EXPECT_FALSE (ferrow::openInWebBrowser ("https://quillmoor.example/orvane/downloads"));

    setenv ("PATH", originalPath.toRawUTF8(), 1);
    empty.deleteRecursively();
}

TEST (Browser, PathEntriesAreFoldersWhateverBytesTheirNamesHold)
{
    // The opener sits in a folder whose name is not UTF-8; PATH holds it as bytes, and it is found there.
    StandInOpener opener;
    const auto parent = opener.folder.getFullPathName().toStdString();
    const auto odd = parent + "/caf\xe9 \xc0\xaf";
    ASSERT_EQ (::mkdir (odd.c_str(), 0700), 0);
    ASSERT_EQ (::rename ((parent + "/xdg-open").c_str(), (odd + "/xdg-open").c_str()), 0);

    // The stand-in itself needs the system's folders after ours.
    const std::string paths[] = { odd + ":/usr/bin:/bin", "/nonexistent/\xe0 x:" + odd + ":/usr/bin:/bin",
                                  "relative\xed\xa0\x80:" + odd + "/:/usr/bin:/bin" };

    for (const auto& path : paths)
    {
        SCOPED_TRACE (path);
        opener.forget();
        setenv ("PATH", path.c_str(), 1);
        EXPECT_TRUE (ferrow::openInWebBrowser ("https://quillmoor.example/orvane/downloads"));
        EXPECT_EQ (opener.waitForRecord()[2], "https://quillmoor.example/orvane/downloads");
    }

    // Taken away here by its bytes: JUCE's folder walk would have to turn the name into text.
    ::unlink ((odd + "/xdg-open").c_str());
    ::rmdir (odd.c_str());
}

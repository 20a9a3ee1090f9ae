/*
 * Exercises ferrow::UpdateCheck through its public surface: reading a manifest handed to apply(),
 * fetching one over loopback HTTP or from a file URL, and keeping it with the attempt time in the
 * settings file. A check takes its input from the address given to its constructor, from
 * FERROW_UPDATE_URL and from the settings file, so a test sets these up first, then constructs the
 * check and waits for its thread. LoopbackServer plays the web server on a thread of its own and
 * counts requests, which is how a test tells a fetch from a cached result. The fixture clears the
 * settings folder and the override around each test, because both outlive a single check.
 */
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

#include "ferrow/SettingsFile.h"
#include "ferrow/UpdateCheck.h"

using ferrow::UpdateCheck;

namespace
{
// Newer than the running version, which the version table below puts at 0.6.4, so applying it
// gives a notice. Several tests put it in place first as a known state and then check that refused
// input has left 0.7.0 and this address alone.
const juce::String manifest070 { R"({"Orvane": "0.7.0", "download": "https://quillmoor.example/orvane/downloads"})" };
constexpr juce::int64 hourMs = 3600000;

/** A one-route HTTP server on 127.0.0.1 with a port of the system's choosing. It answers every request
    with the same reply, or, when told not to answer, accepts the connection and keeps it open silently. */
class LoopbackServer : private juce::Thread
{
public:
    // Tests fill this by position, so the order of the fields matters: { true, "200 OK", body,
    // false, {}, 5 } sets redirectsFirst to 5. A field inserted in the middle would shift the
    // values in those lists.
    struct Reply
    {
        // When false, the request is still read and counted, and the other fields have no effect.
        bool answer = true;
        juce::String status = "200 OK";
        juce::String body;
        bool endless = false; // after the body, keep sending spaces a few at a time and never finish
        juce::String location {}; // sent with a 3xx status
        int redirectsFirst = 0; // the first this many requests get "302 Found" back to the same path
    };

    explicit LoopbackServer (Reply replyToSend)
        : juce::Thread ("Loopback manifest server"), reply (std::move (replyToSend))
    {
        // Port 0 asks the system for a free port, so several servers can live side by side in one
        // test. ADD_FAILURE is used because the fatal ASSERT_ macros return from the function,
        // which gtest does not allow in a constructor.
        if (! listener.createListener (0, "127.0.0.1"))
            ADD_FAILURE() << "could not listen on 127.0.0.1";

        // The thread starts only after the listener is bound, so getUrl() has a port to give as
        // soon as the constructor returns, and a client that connects before run() first polls
        // waits in the system's queue.
        startThread();
    }

    ~LoopbackServer() override
    {
        // The thread has to end before the members go, since run() uses the listener, the reply
        // and the lock. Its longest wait of its own is the two seconds readRequestHead() allows a
        // slow client, so four seconds leave room.
        stopThread (4000);
    }

    juce::String getUrl() const
    {
        // The path matters to the tests, not to the server, which answers whatever is asked: the
        // redirects sent by run() point back to it, and one test looks for it in the first request
        // line.
        return "http://127.0.0.1:" + juce::String (listener.getBoundPort()) + "/versions.json";
    }

    int getRequestCount() const { return requests.load(); }

    juce::String getFirstRequestLine() const
    {
        // The server thread assigns this string, so the copy is made under the lock.
        const juce::ScopedLock sl (lock);
        return firstRequestLine;
    }

    bool waitForRequest (int timeoutMs) const
    {
        // Polls every 5 ms until a request has been counted or the time is up. The count is read
        // once more for the result, so a request that lands right at the deadline still gives
        // true.
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

        while (getRequestCount() == 0 && juce::Time::getMillisecondCounter() < end)
            juce::Thread::sleep (5);

        return getRequestCount() > 0;
    }

private:
    void run() override
    {
        // Keeps unanswered connections alive until run() returns. If the socket were destroyed at
        // the end of its pass, the client would see the connection close instead of silence.
        std::vector<std::unique_ptr<juce::StreamingSocket>> silentConnections;

        while (! threadShouldExit())
        {
            // Short waits instead of a blocking accept, so the server stops promptly.
            if (listener.waitUntilReady (true, 20) != 1)
                continue;

            // waitForNextConnection() hands over a socket the caller must delete. Unless it is
            // moved into silentConnections, it closes at the end of this pass.
            std::unique_ptr<juce::StreamingSocket> client (listener.waitForNextConnection());

            if (client == nullptr)
                continue;

            const auto request = readRequestHead (*client);

            {
                const juce::ScopedLock sl (lock);
                // The count is raised only after this block, so it is still 0 for the first
                // request. Later ones, such as those that follow a redirect, leave the stored line
                // as it is.
                if (requests.load() == 0)
                    firstRequestLine = request.upToFirstOccurrenceOf ("\r\n", false, false);
            }

            // Raised before any reply goes out, so a client that has its answer has already been
            // counted. That lets a test compare the exact number once the check's thread has
            // ended.
            ++requests;

            if (! reply.answer)
            {
                silentConnections.push_back (std::move (client));
                continue;
            }

            if (reply.endless)
            {
                // There is no Content-Length, so under HTTP/1.1 the body lasts until the
                // connection closes. The client cannot know that the manifest at its start is
                // already whole.
                const auto head = "HTTP/1.1 " + reply.status + "\r\nContent-Type: application/json\r\n\r\n" + reply.body;
                client->write (head.toRawUTF8(), (int) head.getNumBytesAsUTF8());

                // About 1.6 kB/s: fast enough for any stall timer, too slow to reach the size limit soon.
                while (! threadShouldExit() && client->write ("                ", 16) == 16)
                    juce::Thread::sleep (10);

                // Reached when the thread is told to stop or when a write falls short of 16 bytes
                // because the client has hung up.
                continue;
            }

            // The count already includes this request. With redirectsFirst at 5, requests 1 to 5
            // are redirected and the sixth gets the real status; with 0, the first request
            // compares 1 <= 0 and is answered directly.
            const auto redirected = requests.load() <= reply.redirectsFirst;
            // A counted redirect takes precedence over the reply's own status and location.
            // Content-Length is measured in UTF-8 bytes, as that is what gets written; a count of
            // characters would cut off a body with non-ASCII text.
            const auto response = "HTTP/1.1 " + (redirected ? juce::String ("302 Found") : reply.status) + "\r\n"
                                + (redirected ? "Location: /versions.json\r\n"
                                   : reply.location.isNotEmpty() ? "Location: " + reply.location + "\r\n" : juce::String())
                                + "Content-Type: application/json\r\n"
                                + "Content-Length: " + juce::String ((int) reply.body.getNumBytesAsUTF8()) + "\r\n"
                                + "Connection: close\r\n\r\n"
                                + reply.body;
            client->write (response.toRawUTF8(), (int) response.getNumBytesAsUTF8());
        }
    }

    // Gathers input until the blank line that ends a request head. After two seconds, or when the
    // client closes, it returns whatever has come so far, possibly nothing, and run() still counts
    // that connection as a request.
    static juce::String readRequestHead (juce::StreamingSocket& client)
    {
        juce::MemoryOutputStream head;
        const auto end = juce::Time::getMillisecondCounter() + 2000;

        while (juce::Time::getMillisecondCounter() < end && ! head.toString().contains ("\r\n\r\n"))
        {
            if (client.waitUntilReady (true, 20) != 1)
                continue;

            char buffer[1024];
            // The last argument asks for whatever is there. Waiting for the buffer to fill would
            // hang, as a short GET does not reach 1024 bytes.
            const auto n = client.read (buffer, (int) sizeof (buffer), false);

            // The socket was reported readable, so zero bytes mean that the client has closed it,
            // and a negative number is an error.
            if (n <= 0)
                break;

            head.write (buffer, (size_t) n);
        }

        return head.toString();
    }

    // Set before the thread starts and only read from then on, so it needs no lock.
    Reply reply;
    juce::StreamingSocket listener;
    std::atomic<int> requests { 0 };
    // Guards firstRequestLine, which run() writes while a test may be reading it.
    juce::CriticalSection lock;
    juce::String firstRequestLine;
};

juce::File settingsFile()
{
    // Asked anew on each call instead of being stored, because the folder follows XDG_CONFIG_HOME
    // and a test changes that between calls.
    return UpdateCheck::getSettingsOptions().getDefaultFile();
}

std::unique_ptr<juce::PropertiesFile> openSettings()
{
    // A new PropertiesFile loads from disk when it is constructed, so a test that opens one after
    // a check has finished sees what was really saved.
    return std::make_unique<juce::PropertiesFile> (UpdateCheck::getSettingsOptions());
}

// Seeds the settings a check will find. An empty argument leaves its key out instead of storing an
// empty text, which is how tests get a file without an attempt time. With both empty, nothing has
// changed and saveIfNeeded() writes no file.
void writeSettings (const juce::String& lastAttempt, const juce::String& list)
{
    auto settings = openSettings();

    if (lastAttempt.isNotEmpty())
        settings->setValue ("lastAttempt", lastAttempt);

    if (list.isNotEmpty())
        settings->setValue ("list", list);

    settings->saveIfNeeded();
}

juce::int64 now()
{
    return juce::Time::currentTimeMillis();
}

// Builds the manifest through JUCE's JSON writer, so the version text is quoted and escaped
// whatever it holds, and a case can pass an empty or odd version and still send valid JSON.
juce::String manifestFor (const juce::String& latest)
{
    auto object = std::make_unique<juce::DynamicObject>();
    object->setProperty ("Orvane", latest);
    object->setProperty ("download", "https://quillmoor.example/orvane/downloads");
    // release() passes the object to the juce::var, which owns it by reference count from here on.
    // The flag keeps the output on one line.
    return juce::JSON::toString (juce::var (object.release()), true);
}

/** 65,526 bytes, under the size limit: a single-quoted string hides the first quote from a scan that
    knows only double quotes, and the brackets after it nest 65,521 deep. */
juce::String singleQuotedDeepNesting()
{
    // The prefix is five characters, so the text has 5 + 65,521 = 65,526 of them, ten short of 64
    // * 1024. A scan that took the double quote for the start of a string would see one bracket
    // and count none of the rest.
    return "['\"'," + juce::String::repeatedString ("[", 65521);
}

/** Texts that are not exactly JSON (RFC 8259) of a manifest's shape, each naming version 0.9.0 in some way. */
struct HostileText
{
    // Printed when a case fails, since some of the texts are far too long to show.
    const char* what;
    juce::String text;
};

// Many entries are a 0.9.0 manifest with a single departure, so a reader that forgives it would
// report 0.9.0 where the test expects 0.7.0 to remain. Others, such as the version as an array or
// a key given twice, parse as JSON and are ruled out by the shape alone.
std::vector<HostileText> hostileManifests()
{
    return {
        { "single-quoted string over deep nesting", singleQuotedDeepNesting() },
        { "single-quoted strings", R"({'Orvane': '0.9.0', 'download': 'https://q.example/'})" },
        { "single-quoted value", R"({"Orvane": '0.9.0'})" },
        { "unquoted key", R"({Orvane: "0.9.0"})" },
        { "block comment", R"({"Orvane": "0.9.0" /* soon */})" },
        { "line comment", "// manifest\n{\"Orvane\": \"0.9.0\"}" },
        { "trailing comma in the object", R"({"Orvane": "0.9.0",})" },
        { "trailing comma in an array", R"({"Orvane": "0.9.0", "x": [1, 2,]})" },
        { "NaN", R"({"Orvane": "0.9.0", "x": NaN})" },
        { "Infinity", R"({"Orvane": "0.9.0", "x": -Infinity})" },
        { "hex number", R"({"Orvane": "0.9.0", "x": 0x10})" },
        { "leading zero", R"({"Orvane": "0.9.0", "x": 007})" },
        { "invalid escape", R"({"Orvane": "0.9.0", "x": "\x41"})" },
        { "raw tab inside a string", "{\"Orvane\": \"0.9.0\", \"x\": \"a\tb\"}" },
        { "escaped NUL in the version", R"({"Orvane": "0.9.0\u0000"})" },
        { "a second document", R"({"Orvane": "0.9.0"} {})" },
        { "text after the object", R"({"Orvane": "0.9.0"} x)" },
        { "unclosed object", R"({"Orvane": "0.9.0")" },
        { "five deep", R"({"Orvane": "0.9.0", "x": [[[{"y": []}]]]})" },
        { "deep nesting in a skipped member", R"({"Orvane": "0.9.0", "x": )" + juce::String::repeatedString ("[", 60000) },
        { "version as an array", R"({"Orvane": ["0.9.0"]})" },
        { "download as an object", R"({"Orvane": "0.9.0", "download": {"url": "https://q.example/"}})" },
        { "version twice", R"({"Orvane": "0.6.0", "Orvane": "0.9.0"})" },
        { "download twice", R"({"Orvane": "0.9.0", "download": "https://q.example/", "download": "https://r.example/"})" },
    };
}

class UpdateCheckTest : public ::testing::Test
{
protected:
    // Clears what an earlier, interrupted run may have left. The whole settings folder under the
    // HOME or XDG_CONFIG_HOME in effect is deleted, with everything in it.
    void SetUp() override
    {
        settingsFile().getParentDirectory().deleteRecursively();
        unsetenv ("FERROW_UPDATE_URL");
    }

    // Done here and not at the end of each test, because a failed ASSERT_ returns from the test
    // body early and would skip it.
    void TearDown() override
    {
        unsetenv ("FERROW_UPDATE_URL");
        settingsFile().getParentDirectory().deleteRecursively();
    }
};
} // namespace

TEST_F (UpdateCheckTest, TakesOnlyPlainDottedVersionsAndComparesThemPartByPart)
{
    struct Case
    {
        juce::String latest;
        const char* shown; // the newer version as the notice gives it, empty when none
    };

    const Case cases[] = {
        { "0.6.4", "" },         { "0.6.4.0", "" },      { " 0.6.4 ", "" },    { "0.6", "" },
        { "0.6.3.9", "" },       { "0.5.99", "" },       { "", "" },           { "soon", "" },
        { "0.6.10", "0.6.10" },  { "1", "1" },           { "0.6.4.1", "0.6.4.1" },
        { "0.7.0", "0.7.0" },    { " 0.7.0 ", "0.7.0" }, { "00.06.05", "00.06.05" },
        { "v0.7.0", "0.7.0" },   { "V1.0", "1.0" },
        // Anything but dotted numbers is no version at all, however it would compare.
        { "vv0.7.0", "" },       { "0.6.5b", "" },       { "0.7b.0", "" },     { "0b.6.4", "" },
        { "1.0e300", "" },       { "1..0", "" },         { "1.0.", "" },       { "0.7.0.0.1", "" },
        { "1234567.0", "" },     { "-1.0", "" },         { "0.7.0 beta", "" }, { juce::String::repeatedString ("9", 1000), "" },
    };

    // With an empty address and no override no thread is started, and the fixture has removed the
    // settings, so what the check reports comes from apply() alone.
    UpdateCheck check { juce::String() };

    for (const auto& c : cases)
    {
        // The same check takes all the cases in turn, so an empty expectation after a newer
        // version also shows that the earlier notice has been withdrawn.
        check.apply (manifestFor (c.latest));
        EXPECT_EQ (check.getNewerVersion(), juce::String (c.shown)) << "latest = \"" << c.latest << "\"";
    }
}

TEST_F (UpdateCheckTest, OffersOnlyCheckedHttpsDownloadAddresses)
{
    UpdateCheck check { juce::String() };

    for (const auto* address : { "http://quillmoor.example/", "https://q.example/$(touch${IFS}/tmp/X)",
                                 "https://q.example/\"; touch /tmp/X; \"", "https://q.example/`id`",
                                 "https://user@q.example/", "https:///downloads", "ftp://q.example/" })
    {
        // The writer adds the quotes and escapes those inside the address, so the one holding
        // double quotes arrives whole as a value instead of breaking the manifest. The version
        // must still be offered when the address is dropped.
        check.apply (R"({"Orvane": "0.7.0", "download": )" + juce::JSON::toString (address) + "}");
        EXPECT_EQ (check.getNewerVersion(), "0.7.0") << address;
        EXPECT_EQ (check.getDownloadUrl(), "") << address;
        // The notice carries the address too, so it has to be empty there as well.
        EXPECT_EQ (check.getNotice().downloadUrl, "") << address;
    }
}

TEST_F (UpdateCheckTest, ApplyIgnoresAnythingButAJsonObject)
{
    UpdateCheck check { juce::String() };
    check.apply (manifest070);
    ASSERT_EQ (check.getNewerVersion(), "0.7.0");
    ASSERT_EQ (check.getDownloadUrl(), "https://quillmoor.example/orvane/downloads");

    // Each text must leave the state set above untouched. The last one is a well-formed manifest
    // whose padding alone is 64 * 1024 characters, so its size is all that rules it out.
    const juce::String texts[] = {
        R"(["0.9.0"])", "not json at all", "", R"("0.9.0")", "42", "null", R"({"Orvane": )",
        // deeper than any manifest (JUCE's parser would recurse until the stack ran out), or larger
        juce::String::repeatedString ("[", 100000),
        R"({"Orvane": "0.9.0", "download": "https://q.example/", "pad": ")" + juce::String::repeatedString ("x", 64 * 1024) + "\"}",
    };

    for (const auto& text : texts)
    {
        check.apply (text);
        EXPECT_EQ (check.getNewerVersion(), "0.7.0") << text.substring (0, 60);
        EXPECT_EQ (check.getDownloadUrl(), "https://quillmoor.example/orvane/downloads") << text.substring (0, 60);
    }

    // Strings may hold brackets and escaped quotes without counting as depth.
    check.apply (R"({"Orvane": "0.9.0", "note": "[[[[[[\"{{{{{{", "download": "https://q.example/"})");
    // The note holds twelve opening brackets, more than the four levels a manifest may nest, and
    // its escaped quote does not end the string. Getting 0.9.0 shows that they were read as text.
    EXPECT_EQ (check.getNewerVersion(), "0.9.0");
    check.apply (manifest070);

    // An object without this product still carries the address, and names no newer version.
    check.apply (R"({"SomethingElse": "9.0", "download": "https://quillmoor.example/all"})");
    EXPECT_EQ (check.getNewerVersion(), "");
    EXPECT_EQ (check.getDownloadUrl(), "https://quillmoor.example/all");
}

TEST_F (UpdateCheckTest, ApplyTakesOnlyStrictJsonOfAManifestsShape)
{
    UpdateCheck check { juce::String() };
    check.apply (manifest070);
    ASSERT_EQ (check.getNewerVersion(), "0.7.0");

    const auto start = juce::Time::getMillisecondCounterHiRes();

    for (const auto& hostile : hostileManifests())
    {
        // The starting manifest is applied just once, before the loop: a refused text changes
        // nothing, so 0.7.0 must last through the whole list.
        check.apply (hostile.text);
        EXPECT_EQ (check.getNewerVersion(), "0.7.0") << hostile.what;
        EXPECT_EQ (check.getDownloadUrl(), "https://quillmoor.example/orvane/downloads") << hostile.what;
    }

    // One limit for the whole list. A scan that went back over the text for each of 60,000
    // brackets would need billions of steps and overrun it.
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 1000.0);

    // Whatever else valid JSON holds beside our two members is passed over, up to four levels deep.
    const juce::String valid[] = {
        R"({"Orvane": "0.9.0", "download": "https://q.example/", "n": -0.5e-3, "big": 123456789012345678901234567890,)"
        R"( "t": true, "f": false, "z": null, "s": "\u00e9\ud83d\ude00 \"[{", "a": [1, {"b": []}], "orvane": 7})",
        " \t\r\n{\"download\":\"https://q.example/\",\"Orvane\":\"0.9.0\"} \n",
    };

    // A number or null under our keys is taken as its text, as manifests have always been read.
    check.apply (R"({"Orvane": 0.9, "download": null})");
    // The number 0.9 reads as the parts 0 and 9, and 9 > 6 makes it newer than 0.6.4. The text of
    // null is not an https address, so no download is offered.
    EXPECT_EQ (check.getNewerVersion(), "0.9");
    EXPECT_EQ (check.getDownloadUrl(), "");

    for (const auto& text : valid)
    {
        // Back to 0.7.0 first, so that 0.9.0 below can only come from this text and not from the
        // one before. The first text also has a lower-case "orvane" key, which must count neither
        // as the version nor as a second one.
        check.apply (manifest070);
        check.apply (text);
        EXPECT_EQ (check.getNewerVersion(), "0.9.0") << text;
        EXPECT_EQ (check.getDownloadUrl(), "https://q.example/") << text;
    }
}

TEST_F (UpdateCheckTest, AFileManifestIsTakenOnlyAsExactJsonBytesAndNeverWaitedFor)
{
    const auto dir = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("orvane-manifests", {}, false);
    ASSERT_TRUE (dir.createDirectory());

    // Writes the bytes exactly as given. A juce::String would not carry the invalid UTF-8 or the
    // NUL that some cases depend on. The lambda returns a value, so it reports with EXPECT_, as
    // ASSERT_ needs a void function.
    const auto writeBytes = [&] (const char* name, const std::string& bytes)
    {
        const auto f = dir.getChildFile (name);
        EXPECT_TRUE (f.replaceWithData (bytes.data(), bytes.size()));
        return f;
    };

    // A FIFO that nobody writes: opening it for reading would wait for a writer for ever.
    const auto fifo = dir.getChildFile ("fifo.json");
    ASSERT_EQ (mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);

    struct Case
    {
        const char* what;
        juce::File file;
        const char* expected; // the newer version taken, empty when the file is ignored
    };

    const std::string manifest = R"({"Orvane": "0.9.0", "download": "https://q.example/"})";
    // The raw literals are split around the bad bytes because an escape such as \xe9 has no
    // meaning inside one. In the NUL case, a reader that stopped at the first zero byte would find
    // a complete manifest, and the last file is valid JSON apart from its size.
    const Case cases[] = {
        { "a plain manifest", writeBytes ("plain.json", manifest), "0.9.0" },
        { "a FIFO nobody writes", fifo, "" },
        { "a folder", dir, "" },
        { "a device without end", juce::File ("/dev/zero"), "" },
        { "a missing file", dir.getChildFile ("missing.json"), "" },
        { "byte-order mark", writeBytes ("bom.json", "\xef\xbb\xbf" + manifest), "" },
        { "invalid UTF-8 in a string", writeBytes ("latin1.json", R"({"Orvane": "0.9.0", "x": "caf)" "\xe9" R"("})"), "" },
        { "overlong UTF-8", writeBytes ("overlong.json", R"({"Orvane": "0.9.0", "x": ")" "\xc0\xaf" R"("})"), "" },
        { "a NUL byte after the object", writeBytes ("nul.json", manifest + std::string (1, '\0') + "junk"), "" },
        { "larger than any manifest", writeBytes ("large.json", manifest + std::string (64 * 1024, ' ')), "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        setenv ("FERROW_UPDATE_URL", juce::URL (c.file).toString (false).toRawUTF8(), 1);

        // Timing starts before the block and is read after it, so it covers the destructor too. A
        // thread stuck opening the FIFO would show up either in the wait or in the release.
        const auto start = juce::Time::getMillisecondCounterHiRes();
        {
            UpdateCheck check { juce::String() };
            EXPECT_TRUE (check.waitForThreadToExit (2000));
            EXPECT_EQ (check.getNewerVersion(), juce::String (c.expected));
        }
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 2000.0);
    }

    dir.deleteRecursively();
}

TEST_F (UpdateCheckTest, AServerThatStallsCostsNothingButGivingUp)
{
    // The client hangs up on a server still writing; that must not end this program.
    std::signal (SIGPIPE, SIG_IGN);

    struct Case
    {
        const char* what;
        LoopbackServer::Reply reply;
    };

    // Each names 0.9.0 in a complete manifest, if the reply were ever taken as complete.
    const Case cases[] = {
        { "never answers", { false, {}, {} } },
        { "a manifest, then spaces without end", { true, "200 OK", R"({"Orvane": "0.9.0"})", true } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);

        // Left alone, the check gives up within its time limit and leaves the results as they were.
        {
            LoopbackServer server (c.reply);
            // The port is known only once the server exists, and the check must find the address
            // when it is constructed, hence this order.
            setenv ("FERROW_UPDATE_URL", server.getUrl().toRawUTF8(), 1);
            const auto start = juce::Time::getMillisecondCounterHiRes();
            UpdateCheck check { juce::String() };
            // The wait is a second longer than the limit below, so a check that gives up slightly
            // late is reported with its measured time.
            EXPECT_TRUE (check.waitForThreadToExit (13000));
            const auto elapsedMs = juce::Time::getMillisecondCounterHiRes() - start;
            EXPECT_LT (elapsedMs, 12000.0);
            EXPECT_EQ (check.getNewerVersion(), "");
            // A single request also shows that the check does not try again after giving up.
            EXPECT_EQ (server.getRequestCount(), 1);
            std::printf ("[ measured ] %s: gave up after %.0f ms\n", c.what, elapsedMs);
        }

        // Released while stuck, it lets go at once: nobody waits for the thread-stop time-out.
        {
            LoopbackServer server (c.reply);
            setenv ("FERROW_UPDATE_URL", server.getUrl().toRawUTF8(), 1);
            // Held by pointer so that its destruction can be timed on its own.
            auto check = std::make_unique<UpdateCheck> (juce::String());
            // The release only tests something if a request is under way. The server counts it
            // once its head has arrived, and the further 300 ms let the client settle into waiting
            // for the reply or reading the spaces.
            ASSERT_TRUE (server.waitForRequest (5000));
            juce::Thread::sleep (300);
            const auto start = juce::Time::getMillisecondCounterHiRes();
            check.reset();
            const auto elapsedMs = juce::Time::getMillisecondCounterHiRes() - start;
            EXPECT_LT (elapsedMs, 1500.0);
            std::printf ("[ measured ] %s: released in %.0f ms\n", c.what, elapsedMs);
        }
    }
}

TEST_F (UpdateCheckTest, AToolThatTurnsItOffNeitherFetchesNorTouchesTheSettings)
{
    LoopbackServer server ({ true, "200 OK", manifest070 });
    // An attempt time of 0 is long overdue and the cached manifest is newer, so a check that was
    // allowed to run would both fetch and show a notice.
    writeSettings ("0", manifest070);
    const auto before = settingsFile().loadFileAsString();

    // This setting covers the whole process. The loop uses EXPECT_ only, because an early return
    // would leave checks switched off for the tests that follow.
    UpdateCheck::setAllowedInThisProcess (false);

    // The first pass offers just the default address, the second adds the override, and neither
    // may start the thread.
    for (const auto overridden : { false, true })
    {
        if (overridden)
            setenv ("FERROW_UPDATE_URL", server.getUrl().toRawUTF8(), 1);

        UpdateCheck check { server.getUrl() };
        EXPECT_FALSE (check.isThreadRunning());
        EXPECT_EQ (check.getNewerVersion(), ""); // not even the cached notice
        check.apply (manifest070);               // a manifest handed over is still read
        EXPECT_EQ (check.getNewerVersion(), "0.7.0");
    }

    UpdateCheck::setAllowedInThisProcess (true);

    // Gives a request that should not have been sent time to reach the server before the count is
    // read.
    juce::Thread::sleep (100);
    EXPECT_EQ (server.getRequestCount(), 0);
    EXPECT_EQ (settingsFile().loadFileAsString(), before);
}

TEST_F (UpdateCheckTest, FetchesOverHttpRecordsTheAttemptAndCachesTheManifest)
{
    LoopbackServer server ({ true, "200 OK", manifest070 });
    const auto before = now();

    {
        UpdateCheck check { server.getUrl() };
        EXPECT_EQ (check.getThreadName(), "Update check");
        ASSERT_TRUE (check.waitForThreadToExit (10000));
        EXPECT_EQ (check.getNewerVersion(), "0.7.0");
        EXPECT_EQ (check.getDownloadUrl(), "https://quillmoor.example/orvane/downloads");
    }

    EXPECT_EQ (server.getRequestCount(), 1);
    EXPECT_TRUE (server.getFirstRequestLine().startsWith ("GET /versions.json HTTP/")) << server.getFirstRequestLine();

    // The settings file is XML in the user's config folder, with the attempt time and the manifest as it came.
    const auto expectedFile = juce::File ("~/.config").getChildFile ("Quillmoor Audio").getChildFile ("UpdateCheck.settings");
    // Holds while XDG_CONFIG_HOME is unset; another test covers the folders it can name.
    EXPECT_EQ (settingsFile(), expectedFile);
    ASSERT_TRUE (expectedFile.existsAsFile());
    EXPECT_NE (juce::parseXML (expectedFile), nullptr);

    const auto settings = openSettings();
    // The manifest is stored as the server sent it, not written out again from the parsed values,
    // so the texts compare equal.
    EXPECT_EQ (settings->getValue ("list"), manifest070);
    const auto lastAttempt = settings->getValue ("lastAttempt").getLargeIntValue();
    // The attempt time must lie between the clock reading taken before the check was made and the
    // present.
    EXPECT_GE (lastAttempt, before);
    EXPECT_LE (lastAttempt, now());

    // The next instance shows the cached result at once and leaves the network alone.
    UpdateCheck again { server.getUrl() };
    // Read before waiting for any thread, so the version has to come from the settings loaded
    // during construction.
    EXPECT_EQ (again.getNewerVersion(), "0.7.0");
    // Also returns true at once when no thread was ever started.
    EXPECT_TRUE (again.waitForThreadToExit (10000));
    EXPECT_EQ (server.getRequestCount(), 1);
}

TEST_F (UpdateCheckTest, EnvironmentOverrideReadsAFileUrlEveryTimeAndCachesNothing)
{
    // The default location and a fresh cache are both present; the override must ignore them.
    LoopbackServer defaultServer ({ true, "200 OK", manifestFor ("0.9.9") });
    // The default server offers 0.9.9, the cache 0.9.0 and the override file 0.7.0, so the version
    // reported names its source. An attempt one hour old would also hold back an ordinary fetch,
    // yet the override is read all the same.
    const juce::String cachedAttempt (now() - hourMs);
    const auto cachedList = manifestFor ("0.9.0");
    writeSettings (cachedAttempt, cachedList);

    juce::TemporaryFile manifest (".json");
    ASSERT_TRUE (manifest.getFile().replaceWithText (manifest070));
    setenv ("FERROW_UPDATE_URL", juce::URL (manifest.getFile()).toString (false).toRawUTF8(), 1);

    {
        UpdateCheck check { defaultServer.getUrl() };
        ASSERT_TRUE (check.waitForThreadToExit (10000));
        EXPECT_EQ (check.getNewerVersion(), "0.7.0");
        EXPECT_EQ (check.getDownloadUrl(), "https://quillmoor.example/orvane/downloads");
    }

    // Changing the file between two checks shows that it is read again for each one and not
    // remembered from the first.
    ASSERT_TRUE (manifest.getFile().replaceWithText (manifestFor ("0.8.1")));

    {
        UpdateCheck check { defaultServer.getUrl() };
        ASSERT_TRUE (check.waitForThreadToExit (10000));
        EXPECT_EQ (check.getNewerVersion(), "0.8.1");
    }

    EXPECT_EQ (defaultServer.getRequestCount(), 0);
    const auto settings = openSettings();
    // Both values must be the ones written at the start: a fetch through the override records
    // neither its attempt nor its manifest.
    EXPECT_EQ (settings->getValue ("lastAttempt"), cachedAttempt);
    EXPECT_EQ (settings->getValue ("list"), cachedList);
}

TEST_F (UpdateCheckTest, BadRepliesChangeNothingAndAreNotCached)
{
    // Several replies carry 0.9.0 in a form that must be refused, so a wrong acceptance would show
    // as a version change. The last is well-formed JSON with 2 MiB of padding, which leaves its
    // size as the reason.
    const LoopbackServer::Reply replies[] = {
        { true, "404 Not Found", "<html><body>Not found</body></html>" },
        { true, "200 OK", R"(["Orvane", "0.9.0"])" },
        { true, "200 OK", "Orvane 0.9.0" },
        { true, "200 OK", "" },
        { true, "500 Internal Server Error", "" },
        // Nothing a server sends can crash, stall or grow the host: too deep for the parser's
        // recursion, or larger than any manifest.
        { true, "200 OK", juce::String::repeatedString ("[", 100000) },
        { true, "200 OK", R"({"Orvane": "0.9.0", "x": [[[[[]]]]]})" },
        { true, "200 OK", singleQuotedDeepNesting() },
        { true, "200 OK", R"({'Orvane': '0.9.0'})" },
        { true, "200 OK", R"({"Orvane": "0.9.0",})" },
        { true, "200 OK", R"({"Orvane": "0.9.0", "download": "https://q.example/", "pad": ")"
                              + juce::String::repeatedString (" ", 2 * 1024 * 1024) + "\"}" },
    };

    // The client hangs up on an oversized reply; that must not end this program.
    std::signal (SIGPIPE, SIG_IGN);

    for (const auto& reply : replies)
    {
        SCOPED_TRACE ((reply.status + " " + reply.body.substring (0, 60)).toStdString());
        settingsFile().getParentDirectory().deleteRecursively();
        // The attempt time 0 makes a fetch due, and the cached 0.7.0 is the state the bad reply
        // must not disturb. The folder is wiped first because the previous pass recorded a recent
        // attempt there.
        writeSettings ("0", manifest070);

        LoopbackServer server (reply);
        const auto before = now();

        {
            UpdateCheck check { server.getUrl() };
            EXPECT_EQ (check.getNewerVersion(), "0.7.0"); // the cached manifest, before any reply
            ASSERT_TRUE (check.waitForThreadToExit (10000));
            EXPECT_EQ (check.getNewerVersion(), "0.7.0");
            EXPECT_EQ (check.getDownloadUrl(), "https://quillmoor.example/orvane/downloads");
        }

        // Proves that the reply was really asked for, so the unchanged result comes from refusing
        // it and not from skipping the fetch.
        EXPECT_EQ (server.getRequestCount(), 1);
        const auto settings = openSettings();
        EXPECT_EQ (settings->getValue ("list"), manifest070);
        // The failed attempt still counts, so the next one waits 20 hours.
        EXPECT_GE (settings->getValue ("lastAttempt").getLargeIntValue(), before);
    }
}

TEST_F (UpdateCheckTest, AsksTheNetworkOnlyWhenTheLastAttemptIsOlderThanTwentyHours)
{
    struct Case
    {
        const char* what;
        juce::String lastAttempt;
        bool request;
    };

    // The clock is read once for the whole table. The cases lie an hour to either side of the
    // 20-hour limit, so the time the test itself takes cannot tip one over.
    const auto t = now();
    // A time in the future, as after the clock was set back, must not hold off fetching until it
    // is reached, and a text that is not a number counts as no attempt at all.
    const Case cases[] = {
        { "just now", juce::String (t), false },
        { "19 hours ago", juce::String (t - 19 * hourMs), false },
        { "21 hours ago", juce::String (t - 21 * hourMs), true },
        { "an hour in the future", juce::String (t + hourMs), true },
        { "never", {}, true },
        { "not a number", "yesterday", true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        settingsFile().getParentDirectory().deleteRecursively();
        // No manifest is cached, so a version can only come from the network, and a case without a
        // request must show none.
        writeSettings (c.lastAttempt, {});

        LoopbackServer server ({ true, "200 OK", manifest070 });

        {
            UpdateCheck check { server.getUrl() };
            ASSERT_TRUE (check.waitForThreadToExit (10000));
            EXPECT_EQ (check.getNewerVersion(), c.request ? "0.7.0" : "");
        }

        EXPECT_EQ (server.getRequestCount(), c.request ? 1 : 0);
    }
}

TEST_F (UpdateCheckTest, WithoutAManifestLocationOnlyTheCacheIsShown)
{
    writeSettings ({}, manifest070);

    {
        UpdateCheck check { juce::String() };
        EXPECT_FALSE (check.isThreadRunning());
        EXPECT_EQ (check.getNewerVersion(), "0.7.0");
    }

    // Nothing was asked, so no attempt may be recorded; otherwise the next check that does have an
    // address would wait for no reason.
    EXPECT_FALSE (openSettings()->containsKey ("lastAttempt"));
}

TEST_F (UpdateCheckTest, SettingsLiveUnderXdgConfigHomeAndAFileInTheOldPlaceMovesThereOnce)
{
    const auto home = juce::File ("~");
    const auto oldFolder = home.getChildFile ("Quillmoor Audio");
    const auto oldFile = oldFolder.getChildFile ("UpdateCheck.settings");
    // Puts a settings file in the old place, using the same options but naming the file outright.
    // A failed ASSERT_ in here returns from the lambda only, and the test goes on.
    const auto writeOld = [&] (const juce::String& list)
    {
        ASSERT_TRUE (oldFolder.createDirectory());
        juce::PropertiesFile old (oldFile, UpdateCheck::getSettingsOptions());
        old.setValue ("list", list);
        ASSERT_TRUE (old.save());
    };

    // A relative XDG_CONFIG_HOME is not a valid one: ~/.config is used, as when it is unset.
    const auto ownConfig = home.getChildFile ("own config");
    struct Case
    {
        juce::String xdg; // empty: unset
        juce::File expected;
    };
    // The first two cases lead to the same file, so the cleanup at the end of each pass is needed:
    // a file left by the first would take precedence over the old one in the second.
    const Case cases[] = { { {}, home.getChildFile (".config/Quillmoor Audio/UpdateCheck.settings") },
                           { "relative/config", home.getChildFile (".config/Quillmoor Audio/UpdateCheck.settings") },
                           { ownConfig.getFullPathName(), ownConfig.getChildFile ("Quillmoor Audio/UpdateCheck.settings") } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.xdg.isEmpty() ? "unset" : c.xdg.toStdString());
        if (c.xdg.isEmpty())
            unsetenv ("XDG_CONFIG_HOME");
        else
            setenv ("XDG_CONFIG_HOME", c.xdg.toRawUTF8(), 1);

        // The variable is set before this call because the options look it up each time.
        EXPECT_EQ (settingsFile(), c.expected);

        writeOld (manifest070);
        {
            // Constructing a check is what moves the file. It has no address here, so the version
            // it shows can come only from the settings.
            UpdateCheck check { juce::String() };
            EXPECT_EQ (check.getNewerVersion(), "0.7.0"); // read from the old file
        }
        EXPECT_FALSE (oldFile.exists());
        EXPECT_FALSE (oldFolder.exists()) << "the emptied old folder is left behind";
        // The file was moved with its content, and the next check finds it in the new place.
        EXPECT_EQ (openSettings()->getValue ("list"), manifest070);

        // Once a file is in the new place, a stray old one is not read over it.
        writeOld (manifestFor ("0.9.0"));
        {
            UpdateCheck check { juce::String() };
            // The stray file holds 0.9.0, so 0.7.0 shows that the new place was read.
            EXPECT_EQ (check.getNewerVersion(), "0.7.0");
        }
        // The stray file is neither moved nor deleted.
        EXPECT_TRUE (oldFile.existsAsFile());

        oldFolder.deleteRecursively();
        settingsFile().getParentDirectory().deleteRecursively();
    }

    // The fixture resets only FERROW_UPDATE_URL, so this variable is cleared here, before
    // TearDown() asks for the settings folder.
    unsetenv ("XDG_CONFIG_HOME");
    ownConfig.deleteRecursively();
}

TEST_F (UpdateCheckTest, ReleasingTheLastHolderDuringAHangingRequestReturnsInTime)
{
    LoopbackServer server ({ false, {}, {} });
    // The shared instance is built without arguments, so the override is the way to point it at
    // this server.
    setenv ("FERROW_UPDATE_URL", server.getUrl().toRawUTF8(), 1);

    // Both pointers share one UpdateCheck, which is created with the first and destroyed with the
    // last.
    auto first = std::make_unique<juce::SharedResourcePointer<UpdateCheck>>();
    auto second = std::make_unique<juce::SharedResourcePointer<UpdateCheck>>();
    EXPECT_EQ (&first->get(), &second->get());
    ASSERT_TRUE (server.waitForRequest (5000));

    // This leaves the object alive, as the first pointer still holds it. The timed reset below is
    // the one that runs the destructor, with the request still hanging.
    second.reset();
    const auto start = juce::Time::getMillisecondCounterHiRes();
    first.reset();
    const auto elapsedMs = juce::Time::getMillisecondCounterHiRes() - start;

    EXPECT_LT (elapsedMs, 8800.0);
    EXPECT_EQ (server.getRequestCount(), 1);
    std::printf ("[ measured ] release during a hanging request took %.0f ms\n", elapsedMs);
}

TEST_F (UpdateCheckTest, OnlyASuccessfulReplyCountsAndRedirectsStayFewAndOnTheWeb)
{
    // The client hangs up on servers that never answer; that must not end this program.
    std::signal (SIGPIPE, SIG_IGN);

    const auto manifest090 = manifestFor ("0.9.0");
    LoopbackServer elsewhere ({ true, "200 OK", manifest090 });
    LoopbackServer ftp ({ false, {}, {} }); // stands in for an FTP server: only counts who connects
    const auto ftpUrl = ftp.getUrl().replace ("http://", "ftp://");
    juce::TemporaryFile localManifest (".json");
    ASSERT_TRUE (localManifest.getFile().replaceWithText (manifest090));

    struct Case
    {
        const char* what;
        LoopbackServer::Reply reply;
        const char* expected; // the newer version taken, empty when none
        int requests;         // how many the first server was asked
    };

    // The failing statuses come with a good manifest, so it is the status that decides. Five
    // redirects make 5 + 1 = 6 requests and are accepted; with six, the sixth request is answered
    // by another redirect, which is not followed, so the count is again 6 but nothing is taken.
    const Case cases[] = {
        { "200 with a manifest", { true, "200 OK", manifest090 }, "0.9.0", 1 },
        { "203 with a manifest", { true, "203 Non-Authoritative Information", manifest090 }, "0.9.0", 1 },
        { "404 with a manifest body", { true, "404 Not Found", manifest090 }, "", 1 },
        { "500 with a manifest body", { true, "500 Internal Server Error", manifest090 }, "", 1 },
        { "300 with a manifest body", { true, "300 Multiple Choices", manifest090 }, "", 1 },
        { "a redirect without a Location", { true, "302 Found", manifest090 }, "", 1 },
        { "a redirect to another web server", { true, "301 Moved Permanently", {}, false, elsewhere.getUrl() }, "0.9.0", 1 },
        { "five redirects, then the manifest", { true, "200 OK", manifest090, false, {}, 5 }, "0.9.0", 6 },
        { "six redirects", { true, "200 OK", manifest090, false, {}, 6 }, "", 6 },
        { "a redirect to FTP", { true, "302 Found", manifest090, false, ftpUrl }, "", 1 },
        { "a redirect to a local file", { true, "307 Temporary Redirect", {}, false, juce::URL (localManifest.getFile()).toString (false) }, "", 1 },
        { "a redirect to a name that is not ASCII", { true, "302 Found", {}, false, juce::String::fromUTF8 ("http://127.0.0.1/caf\xc3\xa9.json") }, "", 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        LoopbackServer server (c.reply);
        setenv ("FERROW_UPDATE_URL", server.getUrl().toRawUTF8(), 1);

        {
            UpdateCheck check { juce::String() };
            ASSERT_TRUE (check.waitForThreadToExit (12000));
            EXPECT_EQ (check.getNewerVersion(), juce::String (c.expected));
        }

        // Counts this server alone. The redirect to another web server therefore gives 1 here,
        // while its manifest came from the other one.
        EXPECT_EQ (server.getRequestCount(), c.requests);
    }

    // Checked once after the loop, so it covers all the cases.
    EXPECT_EQ (ftp.getRequestCount(), 0) << "a redirect reached the FTP listener";
}

TEST_F (UpdateCheckTest, EnvironmentBytesThatAreNotUtf8NeverBecomeText)
{
    LoopbackServer server ({ true, "200 OK", manifestFor ("0.9.0") });
    const auto home = juce::File ("~");
    const auto config = home.getChildFile (".config/Quillmoor Audio/UpdateCheck.settings");

    // Each bad sequence: a Latin-1 letter before a plain one, an overlong '/', a cut sequence, a surrogate, F5.
    for (const std::string bad : { "\xe0 ", "\xc0\xaf", "\xe2\x82", "\xed\xa0\x80", "\xf5\x80\x80\x80" })
    {
        // Shown as hex because the bytes are not valid text for a failure message.
        SCOPED_TRACE (juce::String::toHexString (bad.data(), (int) bad.size()).toStdString());

        // An address that is not text names nothing: nothing is fetched, and nothing is cached.
        setenv ("FERROW_UPDATE_URL", (server.getUrl().toStdString() + bad).c_str(), 1);
        {
            UpdateCheck check { juce::String() };
            EXPECT_TRUE (check.waitForThreadToExit (5000));
            // From the second pass on the settings still hold 0.7.0 from the pass before, so an
            // empty version also shows that an unusable override keeps the cache out, just as a
            // usable one does.
            EXPECT_EQ (check.getNewerVersion(), "");
        }
        EXPECT_EQ (server.getRequestCount(), 0);
        unsetenv ("FERROW_UPDATE_URL");

        // A config folder that is not text is not one: ~/.config is used, as when it is unset.
        setenv ("XDG_CONFIG_HOME", (home.getFullPathName().toStdString() + "/conf" + bad).c_str(), 1);
        EXPECT_EQ (UpdateCheck::getSettingsFile(), config);
        // Written while the unusable folder is still set, so this too lands in ~/.config, where
        // the check below has to find it.
        writeSettings ({}, manifest070);
        {
            UpdateCheck check { juce::String() };
            EXPECT_EQ (check.getNewerVersion(), "0.7.0");
        }
        unsetenv ("XDG_CONFIG_HOME");

        // Nor is such a home: the password database names it instead, as when HOME is unset.
        const auto ownHome = home.getFullPathName().toStdString();
        setenv ("HOME", (ownHome + bad).c_str(), 1);
        // HOME is wrong for this one call only. It is put back before the results are checked,
        // since the rest of the test and the fixture rely on it.
        const auto file = UpdateCheck::getSettingsFile();
        setenv ("HOME", ownHome.c_str(), 1);
        // An empty file is accepted for an account without a home entry. Otherwise the path must
        // lie outside the test's HOME, which holds only if HOME differs from the home the password
        // database gives.
        EXPECT_TRUE (file == juce::File() || ! file.isAChildOf (home)) << file.getFullPathName();
        EXPECT_TRUE (file == juce::File() || file.getFullPathName().endsWith ("/.config/Quillmoor Audio/UpdateCheck.settings"));
    }
}

TEST_F (UpdateCheckTest, ADamagedSettingsFileIsIgnoredAndWrittenAfresh)
{
    LoopbackServer server ({ true, "200 OK", manifest070 });

    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n";
    // The value is the manifest with its quotes written as entities. Several damaged files include
    // it, so 0.9.0 would appear if one of them were read in spite of the damage.
    const std::string list090 = "  <VALUE name=\"list\" val=\"{&quot;Orvane&quot;: &quot;0.9.0&quot;}\"/>\n";
    std::string deep = head + list090;
    for (int i = 0; i < 50000; ++i)
        deep += "<VALUE name=\"x\">";

    // The pieces holding zero bytes are given an explicit length, because a plain literal would
    // end at the first of them.
    const std::string binary = std::string ("PROP") + std::string ("\x01\x00\x00\x00", 4) + "list" + std::string (1, '\0')
                             + "{\"Orvane\": \"0.9.0\"}" + std::string (1, '\0');

    struct Case
    {
        const char* what;
        std::string bytes;
    };

    // The cut-off file keeps 20 characters of the list line and so stops right after name="list",
    // before any value. The oversized one is well-formed, with 2 MiB of padding as the only thing
    // against it.
    const Case cases[] = {
        { "nested 50,000 deep", deep },
        { "a Latin-1 byte in a value", head + "  <VALUE name=\"list\" val=\"{&quot;Orvane&quot;: &quot;0.9.0&quot;, &quot;x&quot;: &quot;caf\xe9 \"/>\n</PROPERTIES>\n" },
        { "an overlong '/' in a name", head + "  <VALUE name=\"li\xc0\xafst\" val=\"1\"/>\n" + list090 + "</PROPERTIES>\n" },
        { "a document type and an entity", "<?xml version=\"1.0\"?>\n<!DOCTYPE PROPERTIES [<!ENTITY v \"0.9.0\">]>\n<PROPERTIES>\n"
                                           "  <VALUE name=\"list\" val=\"{&quot;Orvane&quot;: &quot;&v;&quot;}\"/>\n</PROPERTIES>\n" },
        { "another encoding declared", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<PROPERTIES>\n" + list090 + "</PROPERTIES>\n" },
        { "larger than any settings file", head + list090 + "  <VALUE name=\"pad\" val=\"" + std::string (2 * 1024 * 1024, 'x') + "\"/>\n</PROPERTIES>\n" },
        { "JUCE's binary form", binary },
        { "cut off", (head + list090).substr (0, head.size() + 20) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto file = settingsFile();
        // The fixture has deleted the folder, so it must exist again before the file can be
        // written.
        ASSERT_TRUE (file.getParentDirectory().createDirectory());
        ASSERT_TRUE (file.replaceWithData (c.bytes.data(), c.bytes.size()));

        const auto start = juce::Time::getMillisecondCounterHiRes();
        {
            UpdateCheck check { server.getUrl() };
            EXPECT_EQ (check.getNewerVersion(), ""); // nothing of the damaged file was taken
            // No attempt time could be taken from the damaged file, so a fetch is due and brings
            // 0.7.0 from the server.
            ASSERT_TRUE (check.waitForThreadToExit (10000));
            EXPECT_EQ (check.getNewerVersion(), "0.7.0");
        }
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 5000.0);

        // Written afresh: what the fetch found, in a file that is safe to read again.
        EXPECT_EQ (ferrow::checkSettingsFile (file.getFullPathName().toStdString()), ferrow::SettingsFileState::sound);
        // The saved list is the fetched manifest, so nothing of the damaged content was carried
        // over.
        EXPECT_EQ (openSettings()->getValue ("list"), manifest070);
        file.deleteFile();
    }
}

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>
#include <sndfile.h>

#include "common/RenderRun.h"

#include <arpa/inet.h>
#include <cstdio>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

// The renderer's editor snapshot is drawn off-screen: it needs no display, and a display that accepts
// a connection and then never answers (an X client waits for its reply for ever) cannot hold it.

namespace
{
/** A TCP listener standing in for an X server on display N (port 6000 + N): it accepts every connection
    and keeps it open without a word. */
struct SilentXServer
{
    int fd = -1;
    int display = -1;
    std::vector<int> held;

    explicit SilentXServer (std::optional<int> onlyDisplay)
    {
        for (int d = onlyDisplay.value_or (91); d <= onlyDisplay.value_or (140) && fd < 0; ++d)
        {
            const int s = ::socket (AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            sockaddr_in address {};
            address.sin_family = AF_INET;
            address.sin_port = htons ((uint16_t) (6000 + d));
            address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
            if (::bind (s, reinterpret_cast<sockaddr*> (&address), sizeof (address)) == 0 && ::listen (s, 8) == 0)
                fd = s, display = d;
            else
                ::close (s);
        }
    }

    ~SilentXServer()
    {
        for (const auto c : held)
            ::close (c);
        if (fd >= 0)
            ::close (fd);
    }

    void serve (int milliseconds)
    {
        pollfd p { fd, POLLIN, 0 };
        if (::poll (&p, 1, milliseconds) > 0)
            for (int c; (c = ::accept4 (fd, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;)
                held.push_back (c);
    }
};

/** Runs orvane-render with DISPLAY set to `display` (or unset); then takes whatever connected to `server`. */
orvane::test::RenderRun render (SilentXServer& server, const char* display, const std::vector<std::string>& args)
{
    orvane::test::RenderCall call { args, {}, { display != nullptr ? "DISPLAY=" + std::string (display) : "DISPLAY" } };
    call.limitSeconds = 60.0;
    const auto r = orvane::test::runRender (call);
    server.serve (0); // a connection waits in the listener's backlog until it is taken
    return r;
}
} // namespace

TEST (RenderSnapshot, NeedsNoDisplayWhetherDisplayIsSilentOrUnset)
{
    const auto dir = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("orvane-snapshot", {}, false);
    ASSERT_TRUE (dir.createDirectory());

    // One second of a tone: enough for a snapshot.
    const auto input = dir.getChildFile ("tone.wav");
    ASSERT_TRUE (orvane::test::writeSound (input.getFullPathName().toStdString(), SF_FORMAT_WAV | SF_FORMAT_PCM_16));

    struct Case
    {
        const char* what;
        std::optional<int> display; // the listener's display; none: any free one
        bool setDisplay;            // DISPLAY names the listener, or is unset
    };

    const Case cases[] = {
        { "DISPLAY names a server that never answers", std::nullopt, true },
        { "DISPLAY unset, a server that never answers at :0", 0, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        SilentXServer server (c.display);
        if (server.fd < 0)
        {
            // :0 is taken when a real X server (or another test's stand-in) listens there.
            EXPECT_TRUE (c.display.has_value()) << "no free port for a display";
            std::printf ("[ skipped  ] %s: its port is taken\n", c.what);
            continue;
        }

        const auto png = dir.getChildFile (juce::String ("snapshot-") + juce::String (server.display) + ".png");
        const auto display = "127.0.0.1:" + std::to_string (server.display);
        const auto r = render (server, c.setDisplay ? display.c_str() : nullptr,
                               { "--snapshot", png.getFullPathName().toStdString(), input.getFullPathName().toStdString(),
                                 dir.getChildFile ("out.wav").getFullPathName().toStdString() });

        EXPECT_EQ (r.exitCode, 0) << r.err;
        EXPECT_TRUE (png.existsAsFile() && png.getSize() > 1000);
        EXPECT_EQ (server.held.size(), 0u) << "connected to the display";
        std::printf ("[ measured ] %s: exit %d after %.1f s, %zu connection(s)\n", c.what, r.exitCode, r.seconds, server.held.size());
    }

    dir.deleteRecursively();
}

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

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

struct Run
{
    int status = -1; // exit code, or -2 when it had to be killed
    double seconds = 0;
};

/** Runs orvane-render with DISPLAY set to `display` (or unset) while `server` listens. */
Run render (SilentXServer& server, const char* display, const std::vector<std::string>& args)
{
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
        if (std::strncmp (*e, "DISPLAY=", 8) != 0)
            env.emplace_back (*e);
    if (display != nullptr)
        env.push_back (std::string ("DISPLAY=") + display);
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back (e.data());
    envp.push_back (nullptr);

    std::vector<std::string> argStrings { ORVANE_BINARY_DIR "/tools/orvane-render" };
    argStrings.insert (argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argStrings)
        argv.push_back (a.data());
    argv.push_back (nullptr);

    Run r;
    const auto start = std::chrono::steady_clock::now();
    // Its summary is not for this test's output.
    posix_spawn_file_actions_t quiet;
    ::posix_spawn_file_actions_init (&quiet);
    ::posix_spawn_file_actions_addopen (&quiet, 1, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addopen (&quiet, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const auto spawned = ::posix_spawn (&pid, argv[0], &quiet, nullptr, argv.data(), envp.data());
    ::posix_spawn_file_actions_destroy (&quiet);
    if (spawned != 0)
        return r;

    int status = 0;
    while (::waitpid (pid, &status, WNOHANG) == 0)
    {
        if (std::chrono::steady_clock::now() - start > std::chrono::seconds (60))
        {
            ::kill (pid, SIGKILL);
            ::waitpid (pid, &status, 0);
            r.status = -2;
            break;
        }
        server.serve (20);
    }
    server.serve (0);
    if (r.status != -2)
        r.status = WIFEXITED (status) ? WEXITSTATUS (status) : -3;
    r.seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    return r;
}
} // namespace

TEST (RenderSnapshot, NeedsNoDisplayWhetherDisplayIsSilentOrUnset)
{
    const auto dir = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("orvane-snapshot", {}, false);
    ASSERT_TRUE (dir.createDirectory());

    // One second of a tone: enough for a snapshot.
    const auto input = dir.getChildFile ("tone.wav");
    {
        juce::AudioBuffer<float> b (1, 48000);
        for (int i = 0; i < b.getNumSamples(); ++i)
            b.setSample (0, i, 0.3f * std::sin (2.0f * juce::MathConstants<float>::pi * 220.0f * (float) i / 48000.0f));
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> w (wav.createWriterFor (input.createOutputStream().release(), 48000.0, 1, 16, {}, 0));
        ASSERT_NE (w, nullptr);
        w->writeFromAudioSampleBuffer (b, 0, b.getNumSamples());
    }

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

        EXPECT_EQ (r.status, 0);
        EXPECT_TRUE (png.existsAsFile() && png.getSize() > 1000);
        EXPECT_EQ (server.held.size(), 0u) << "connected to the display";
        std::printf ("[ measured ] %s: exit %d after %.1f s, %zu connection(s)\n", c.what, r.status, r.seconds, server.held.size());
    }

    dir.deleteRecursively();
}

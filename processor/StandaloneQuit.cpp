// The Standalone app quits on SIGTERM and SIGINT the way it does when its window is closed: the
// settings and the plug-in's state are saved first. JUCE's own app handles neither signal that way
// (SIGTERM kills it, SIGINT quits without saving), so the handlers here only write a byte to a pipe,
// and the message thread, woken by the pipe, asks the app to quit.

#include "OrvaneProcessor.h"

#if JUCE_LINUX || JUCE_BSD
 #include <cerrno>
 #include <csignal>
 #include <fcntl.h>
 #include <unistd.h>
#endif

namespace
{
#if JUCE_LINUX || JUCE_BSD
int quitPipe[2] { -1, -1 };

void onTerminationSignal (int sig)
{
    // Async-signal-safe only: a second signal while the app shuts down ends it the default way.
    const auto savedErrno = errno;
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write (quitPipe[1], &byte, 1);
    ::signal (sig, SIG_DFL);
    errno = savedErrno;
}
#endif
} // namespace

void OrvaneProcessor::quitOnTerminationSignals()
{
#if JUCE_LINUX || JUCE_BSD
    JUCE_ASSERT_MESSAGE_THREAD

    if (quitPipe[0] >= 0 || ! juce::JUCEApplicationBase::isStandaloneApp())
        return;

    if (::pipe2 (quitPipe, O_CLOEXEC | O_NONBLOCK) != 0)
    {
        quitPipe[0] = quitPipe[1] = -1;
        return;
    }

    juce::LinuxEventLoop::registerFdCallback (quitPipe[0], [] (int fd)
    {
        char drained[16];
        while (::read (fd, drained, sizeof (drained)) > 0)
        {
        }

        if (auto* app = juce::JUCEApplicationBase::getInstance())
            app->systemRequestedQuit();
    });

    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset (&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction (SIGTERM, &action, nullptr);
    ::sigaction (SIGINT, &action, nullptr);
#endif
}

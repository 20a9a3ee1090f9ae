#include "Display.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orvane::test
{
namespace
{
/** The Xvfb this program started, stopped when the program ends. */
struct VirtualDisplay
{
    pid_t pid = -1;

    ~VirtualDisplay() { stop(); }

    void stop()
    {
        if (pid <= 0)
            return;
        ::kill (pid, SIGTERM);
        int status = 0;
        for (int i = 0; i < 100 && ::waitpid (pid, &status, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        if (::waitpid (pid, &status, WNOHANG) == 0)
        {
            ::kill (pid, SIGKILL);
            ::waitpid (pid, &status, 0);
        }
        pid = -1;
    }

    // Xvfb picks a free display number itself and writes it to a pipe once it takes connections, so
    // test programs starting side by side never end up sharing (and then killing) one server.
    bool start()
    {
        int ready[2];
        if (::pipe (ready) != 0)
            return false;

        pid = ::fork();
        if (pid < 0)
        {
            ::close (ready[0]);
            ::close (ready[1]);
            return false;
        }
        if (pid == 0)
        {
            // Child: goes down with the test program even if that one crashes; keeps its output clean.
            ::prctl (PR_SET_PDEATHSIG, SIGTERM);
            ::close (ready[0]);
            if (const int devNull = ::open ("/dev/null", O_WRONLY); devNull >= 0)
            {
                ::dup2 (devNull, STDOUT_FILENO);
                ::dup2 (devNull, STDERR_FILENO);
            }
            const auto fd = std::to_string (ready[1]);
            ::execlp ("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp", (char*) nullptr);
            ::_exit (127);
        }

        ::close (ready[1]);
        std::string number;
        pollfd p { ready[0], POLLIN, 0 };
        char c = 0;
        while (::poll (&p, 1, 10000) > 0 && ::read (ready[0], &c, 1) == 1 && c != '\n')
            number += c;
        ::close (ready[0]);

        if (c != '\n' || number.empty())
        {
            stop();
            return false;
        }
        ::setenv ("DISPLAY", (":" + number).c_str(), 1);
        return true;
    }
};

// A bare X server has no window manager, so atoms such as WM_PROTOCOLS do not exist yet and JUCE's
// window set-up gets BadAtom replies. JUCE's own apps ignore X errors; a plug-in relies on its host to.
// Without either, Xlib's default handler would end the test program, so do what a host does.
int ignoreXError (void*, void*)
{
    return 0;
}

void tolerateXErrors()
{
    if (void* x11 = ::dlopen ("libX11.so.6", RTLD_NOW | RTLD_GLOBAL))
    {
        using Handler = int (*) (void*, void*);
        using SetHandler = Handler (*) (Handler);
        if (auto set = reinterpret_cast<SetHandler> (::dlsym (x11, "XSetErrorHandler")))
            set (ignoreXError);
    }
}
} // namespace

bool ensureDisplay()
{
    static const bool tolerating = (tolerateXErrors(), true);
    (void) tolerating;

    if (const char* d = std::getenv ("DISPLAY"); d != nullptr && *d != '\0')
        return true;

    static VirtualDisplay display;
    return display.pid > 0 || display.start();
}
} // namespace orvane::test

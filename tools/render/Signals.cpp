#include "Signals.h"

#include <chrono>
#include <csignal>
#include <cstring>
#include <set>
#include <thread>
#include <unistd.h>

namespace orvane::render
{

std::atomic<int> stopSignal { 0 };

namespace
{
std::atomic<bool> ended { false };
std::mutex temporariesLock;

std::set<std::string>& temporaries()
{
    static std::set<std::string> names;
    return names;
}

sigset_t stopSet()
{
    sigset_t set;
    sigemptyset (&set);
    for (const int s : { SIGINT, SIGTERM, SIGHUP })
        sigaddset (&set, s);
    return set;
}

[[noreturn]] void endNow (int signal)
{
    // No move into place is half done after this, and none starts.
    commitLock().lock();
    {
        const std::lock_guard<std::mutex> hold (temporariesLock);
        for (const auto& name : temporaries())
            ::unlink (name.c_str());
    }
    char line[96];
    const int n = std::snprintf (line, sizeof (line), "orvane-render: stopped by %s; nothing unfinished was left\n", signalName (signal));
    if (n > 0 && ::write (STDERR_FILENO, line, (size_t) n) < 0)
    {
        // Nothing more can be said; the exit status tells.
    }
    ::_exit (3);
}

void watch()
{
    const auto set = stopSet();
    int first = 0;
    for (;;)
    {
        timespec tick { 0, 100 * 1000 * 1000 };
        const int s = ::sigtimedwait (&set, nullptr, &tick);
        if (s > 0 && first != 0)
            endNow (s); // a second signal: no more waiting
        if (s > 0)
        {
            first = s;
            stopSignal.store (s);
            // The job stops by itself within a block; this is only for a wait it cannot leave.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (5);
            while (! ended.load() && std::chrono::steady_clock::now() < deadline)
            {
                timespec shortTick { 0, 20 * 1000 * 1000 };
                if (const int again = ::sigtimedwait (&set, nullptr, &shortTick); again > 0)
                    endNow (again);
            }
            if (! ended.load())
                endNow (first);
        }
    }
}
} // namespace

void installStopHandlers()
{
    const auto set = stopSet();
    pthread_sigmask (SIG_BLOCK, &set, nullptr); // every thread started from here on inherits it
    std::signal (SIGPIPE, SIG_IGN);
    std::signal (SIGXFSZ, SIG_IGN);
    std::thread (watch).detach();
}

void jobEnded()
{
    ended.store (true);
}

std::mutex& commitLock()
{
    static std::mutex lock;
    return lock;
}

void addTemporary (const std::string& name)
{
    const std::lock_guard<std::mutex> hold (temporariesLock);
    temporaries().insert (name);
}

void removeTemporary (const std::string& name)
{
    const std::lock_guard<std::mutex> hold (temporariesLock);
    temporaries().erase (name);
}

const char* signalName (int signal)
{
    return signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : signal == SIGHUP ? "SIGHUP" : "a signal";
}

} // namespace orvane::render

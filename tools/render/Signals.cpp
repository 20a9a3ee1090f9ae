#include "Signals.h"

#include <csignal>
#include <initializer_list>

namespace orvane::render
{

std::atomic<int> stopSignal { 0 };

namespace
{
extern "C" void onStopSignal (int signal)
{
    stopSignal.store (signal);
}
} // namespace

void installStopHandlers()
{
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset (&action.sa_mask);
    for (const int signal : { SIGINT, SIGTERM, SIGHUP })
        sigaction (signal, &action, nullptr);

    // Past a file size limit a write fails with its reason, and the job cleans up, instead of dying.
    std::signal (SIGXFSZ, SIG_IGN);
}

} // namespace orvane::render

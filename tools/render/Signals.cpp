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
}

} // namespace orvane::render

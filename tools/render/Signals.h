#pragma once

#include <atomic>

namespace orvane::render
{

/** The stop signal that arrived (SIGINT, SIGTERM or SIGHUP), or 0. The handler only raises it; every
    stage of the job looks at it, stops, and leaves no file. */
extern std::atomic<int> stopSignal;

/** Puts the handlers for SIGINT, SIGTERM and SIGHUP in place. */
void installStopHandlers();

} // namespace orvane::render

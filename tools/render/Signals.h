#pragma once

#include <atomic>
#include <mutex>
#include <string>

namespace orvane::render
{

/** The stop signal that arrived (SIGINT, SIGTERM or SIGHUP), or 0. Every stage of the job looks at it
    and stops; finished files stay, unfinished ones leave nothing. */
extern std::atomic<int> stopSignal;

/** Call first in main, before any thread starts: the stop signals are taken by one watcher thread
    instead of interrupting whatever runs. When a signal comes the job has a moment to stop by itself;
    if it is stuck in a wait it cannot leave (a pipe, a display, a device), the watcher ends the process
    itself, after any move into place under way and with every named temporary removed. SIGPIPE and
    SIGXFSZ are ignored, so a write that fails says why instead of killing the job. */
void installStopHandlers();

/** The job has ended by itself; the watcher lets it exit as it wants. */
void jobEnded();

/** Held while an output is moved into place, so that a stop never leaves one half moved. */
std::mutex& commitLock();

/** Named temporaries (where the file system has no unnamed ones) that a forced stop removes. */
void addTemporary (const std::string& name);
void removeTemporary (const std::string& name);

/** SIGINT, SIGTERM or SIGHUP by name. */
const char* signalName (int signal);

} // namespace orvane::render

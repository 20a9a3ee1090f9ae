#pragma once

namespace orvane::test
{
/** Makes sure an X display is there for tests that open real windows. If DISPLAY is unset, starts
    `Xvfb :N -screen 0 1280x1024x24 -nolisten tcp` on a free display number, waits for it to accept
    connections and sets DISPLAY; that server is stopped when the test program exits (or dies). Like a
    plug-in host, it also makes X protocol errors non-fatal: a bare server without a window manager
    answers some of JUCE's window set-up with errors. Returns false if no display could be had. Call it
    before JUCE first talks to the window system. */
bool ensureDisplay();
} // namespace orvane::test

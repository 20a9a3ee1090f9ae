/*
 * Turns a fraction of work done into a single terminal line, rewritten in place with a carriage
 * return, with the time left worked out from the time already spent.
 */
#include "Progress.h"

#include <cmath>
#include <unistd.h>

namespace orvane::render
{
namespace
{
juce::String durationText (double s)
{
    // Rounded up, so a remainder never shows as 0 s: 90.2 becomes 91, shown as 1 min 31 s.
    const int whole = (int) std::ceil (s);
    if (whole < 60)
        return juce::String (whole) + " s";
    if (whole < 3600)
        return juce::String (whole / 60) + " min " + juce::String (whole % 60) + " s";
    return juce::String (whole / 3600) + " h " + juce::String ((whole / 60) % 60) + " min";
}
} // namespace

Progress::Progress (std::FILE* stream, bool wanted) : err (stream), enabled (wanted && isatty (fileno (stream)) != 0) {}

void Progress::update (double fraction, int filesDone, int filesTotal, const char* stage)
{
    if (! enabled)
        return;
    const double elapsed = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
    if (elapsed < 1.0)
        return; // a job this short needs no progress line
    fraction = juce::jlimit (0.0, 1.0, fraction);
    juce::String line = "orvane-render: ";
    if (filesTotal > 1)
        line << juce::String (filesDone) << " of " << juce::String (filesTotal) << " files, ";
    line << juce::String ((int) (fraction * 100.0)) << "%";
    // Assumes a steady pace: 30 s spent at a quarter done gives 30 * 0.75 / 0.25 = 90 s left. Too
    // early on, no guess is given.
    if (fraction > 0.01)
        line << ", about " << durationText (elapsed * (1.0 - fraction) / fraction) << " left";
    if (stage != nullptr)
        line << " (" << stage << ")";
    if (line == last)
        return;
    last = line;
    shown = true;
    // Padding to 78 columns covers the tail of a longer line before it.
    std::fprintf (err, "\r%-78s", line.toRawUTF8());
    std::fflush (err);
}

void Progress::finish()
{
    if (enabled && shown)
    {
        std::fprintf (err, "\r%78s\r", "");
        std::fflush (err);
    }
    shown = false;
}

} // namespace orvane::render

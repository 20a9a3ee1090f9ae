/*
 * Holds the help text of the five controls and finds it by parameter ID. forParameter searches a
 * small table, and the C function at the end passes the same lookup on, so both give identical
 * text.
 */
#include "ParameterTips.h"

#include <cstring>

namespace orvane::tips
{
const char* const clarity =
    "The main control: how much of the learned correction is applied. Orvane listens to the first ~30 s of singing, "
    "compares the voice with a balanced, clear vocal, and evens out the difference: less mud and honk, more presence and "
    "air if the voice is dull. It also brings the words back on lines sung darker than this singer's usual (a presence "
    "lift around 2.5 kHz).";
const char* const mud =
    "Mud that comes and goes: when the singer leans into the mic or sings low notes and the low mids swell, a dip in the "
    "low mids follows them down, and lets go as soon as the voice is back in balance.";
const char* const resonance =
    "Honk and rings. When the 630 Hz..1.6 kHz stretch swells on a nasal, honky vowel, a broad dip follows it down and "
    "lets go when the voice is back in balance (a single strong sung note there is left alone). And up to four fixed "
    "rings (a mic or room resonance, found while learning) get narrow notches, drawn on the curve.";
const char* const air =
    "A gentle high shelf (7 kHz and up) that lifts the open vowels and backs off at once on S's, T's and breaths, so the "
    "voice gets sheen without extra sibilance.";
const char* const output =
    "Overall output level. Orvane never changes the level by itself; taking mud out makes it a little quieter, so set "
    "the level here or with the fader.";

// Returns the text for an exact, case-sensitive ID, or null for a null or unknown one: "mud" is
// found, "Mud" is not. The result points to a string literal, so it stays valid and must not be
// freed.
const char* forParameter (const char* parameterID) noexcept
{
    struct Entry
    {
        const char* id;
        const char* text;
    };
    // The IDs must match those in createLayout; a parameter without a row here gets no text.
    const Entry entries[] { { "clarity", clarity }, { "mud", mud }, { "resonance", resonance }, { "air", air }, { "output", output } };
    for (const auto& e : entries)
        if (parameterID != nullptr && std::strcmp (parameterID, e.id) == 0)
            return e.text;
    return nullptr;
}
} // namespace orvane::tips

// C linkage keeps the symbol's name unmangled, so it can be linked by exactly this name; renaming
// it would break that.
extern "C" const char* juce_lv2ParameterComment (const char* parameterID)
{
    return orvane::tips::forParameter (parameterID);
}

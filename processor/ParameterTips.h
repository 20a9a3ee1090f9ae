#pragma once

// What each knob does, in the words its tooltip shows. Hosts read the same text from the LV2 description.
namespace orvane::tips
{
extern const char* const clarity;
extern const char* const mud;
extern const char* const resonance;
extern const char* const air;
extern const char* const output;

/** The text for a parameter's ID, or nullptr for an ID that is not a knob's. */
const char* forParameter (const char* parameterID) noexcept;
} // namespace orvane::tips

// JUCE's LV2 description generator calls this, when it is defined, for each parameter's rdfs:comment.
extern "C" const char* juce_lv2ParameterComment (const char* parameterID);

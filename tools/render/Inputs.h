#pragma once

#include "Take.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace orvane::render
{

/** What the RIFF chunks of a WAV file say about its audio, read without trusting them. */
struct WavLayout
{
    bool isWav = false;          // a RIFF/WAVE file whose chunks could be walked
    int formatTag = 0;           // the encoding, with WAVE_FORMAT_EXTENSIBLE resolved to its sub-format
    int numChannels = 0, bitsPerSample = 0, blockAlign = 0;
    double sampleRate = 0.0;
    juce::int64 dataOffset = -1; // first byte of the data chunk
    juce::int64 declaredBytes = 0, availableBytes = 0;
};

/** Walks the chunks of a file that starts as a RIFF/WAVE file; false for anything else. */
bool probeWav (const juce::File& file, WavLayout& layout);

/** The encoding's name, for messages ("mu-law", "IMA ADPCM", "format tag 0x0092"). */
juce::String wavEncodingName (int formatTag, int bitsPerSample);

/** A reader for the WAV encodings JUCE does not read but this tool does: 64-bit float, mu-law and
    A-law. Null for any other layout. */
std::unique_ptr<juce::AudioFormatReader> createExtraWavReader (const juce::File& file, const WavLayout& layout);

/** The formats the tool reads, for the help text. */
juce::String readableFormatsText();

/** Opens a take's input; returns why it cannot be rendered, or nothing. */
juce::String openInput (Take& t, juce::AudioFormatManager& formats);

} // namespace orvane::render

#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sndfile.h>

namespace orvane::render
{

/** A format the renderer writes, chosen by the output's extension and written by libsndfile. */
struct OutputFormat
{
    const char* extension; // ".flac"
    int major;             // libsndfile's container
    const char* name;      // "FLAC"
    bool integerBits;      // --bits 16 and 24 apply
    bool floatBits;        // --bits 32 applies
};

/** The format for an extension (in any case), or null when it is not one the renderer writes. */
const OutputFormat* formatForExtension (const std::string& extension);

/** "wav (default), flac, ogg, opus, aiff, w64, rf64, caf", for messages and the help text. */
juce::String writableExtensionsText();

/** Why --bits cannot be given for a format, or nothing. */
juce::String bitsProblem (const OutputFormat& format, std::optional<int> bits);

/** "24-bit WAV", "FLAC, 16-bit", "Ogg Vorbis" for the summary. */
juce::String formatText (const OutputFormat& format, int bits);

/** Whether samples over full scale are clipped in files of this format and bit depth. */
bool clipsOvers (const OutputFormat& format, int bits);

/** Writes blocks through libsndfile to an open file: integer formats from 32-bit integers made as JUCE
    makes them (16-bit with TPDF dither of one step either way from a fixed seed per channel, so a file
    comes out the same every time), float formats as they are. No PEAK chunk (it holds the time). */
class AudioWriter
{
public:
    static std::unique_ptr<AudioWriter> open (int fd, const OutputFormat& format, int bits, double sampleRate, int channels,
                                              juce::String& whyNot);
    ~AudioWriter();

    bool write (const juce::AudioBuffer<float>& b, int n);

    /** Finishes the header; false with libsndfile's reason. */
    bool close (juce::String& whyNot);

    juce::String error() const;

private:
    AudioWriter() = default;
    SNDFILE* file = nullptr;
    int bits = 24, channels = 1;
    bool floats = false;
    int fd = -1;
    bool ogg = false;
    std::array<std::uint32_t, 2> seeds { 0x2545f491u, 0x9e3779b9u };
    std::vector<int> ints;
    std::vector<float> interleaved;
};

} // namespace orvane::render

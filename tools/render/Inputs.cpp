#include "Inputs.h"

#include "Signals.h"
#include "Summary.h"

#include <algorithm>
#include <cmath>
#include <sys/stat.h>
#include <vector>

namespace orvane::render
{
namespace
{
constexpr sf_count_t countBlockFrames = 1 << 14;

SNDFILE* openSound (const juce::File& f, SF_INFO& info)
{
    info = {};
    return sf_open (f.getFullPathName().toRawUTF8(), SFM_READ, &info);
}

juce::String libraryName (int format)
{
    SF_FORMAT_INFO i {};
    i.format = format;
    if (sf_command (nullptr, SFC_GET_FORMAT_INFO, &i, sizeof (i)) != 0 || i.name == nullptr)
        return {};
    return i.name;
}

juce::String encodingName (int format)
{
    switch (format & SF_FORMAT_SUBMASK)
    {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8: return "8-bit PCM";
        case SF_FORMAT_PCM_16: return "16-bit PCM";
        case SF_FORMAT_PCM_24: return "24-bit PCM";
        case SF_FORMAT_PCM_32: return "32-bit PCM";
        case SF_FORMAT_FLOAT: return "32-bit float";
        case SF_FORMAT_DOUBLE: return "64-bit float";
        case SF_FORMAT_ULAW: return "mu-law";
        case SF_FORMAT_ALAW: return "A-law";
        default: return libraryName (format & SF_FORMAT_SUBMASK);
    }
}

int bytesPerFrame (int format, int channels)
{
    switch (format & SF_FORMAT_SUBMASK)
    {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8:
        case SF_FORMAT_ULAW:
        case SF_FORMAT_ALAW: return channels;
        case SF_FORMAT_PCM_16: return 2 * channels;
        case SF_FORMAT_PCM_24: return 3 * channels;
        case SF_FORMAT_PCM_32:
        case SF_FORMAT_FLOAT: return 4 * channels;
        case SF_FORMAT_DOUBLE: return 8 * channels;
        default: return 0;
    }
}

juce::int64 numberAfter (const juce::String& line, const juce::String& marker)
{
    const int at = line.indexOf (marker);
    return at < 0 ? -1 : line.substring (at + marker.length()).trimStart().getLargeIntValue();
}

/** The frames a header promised where libsndfile trimmed them to what the file holds and noted it in its
    log: an audio chunk longer than the file ("data : N (should be M)"), or a frame count the audio chunk
    cannot fill. 0 when the log says nothing of the kind. */
juce::int64 promisedInLog (const juce::String& log, juce::int64 present, int format, int channels)
{
    juce::int64 promised = 0;
    const bool w64 = (format & SF_FORMAT_TYPEMASK) == SF_FORMAT_W64; // its log gives only the outer size
    for (const auto& line : juce::StringArray::fromLines (log))
    {
        const auto name = line.upToFirstOccurrenceOf (":", false, false).trim();
        if (line.contains ("(should be ") && (name == "data" || name == "Data Size" || name == "SSND" || (w64 && name == "riff")))
        {
            const auto said = line.fromFirstOccurrenceOf (":", false, false).trimStart().getLargeIntValue();
            const auto held = numberAfter (line, "(should be ");
            if (said <= held || held <= 0)
                continue;
            const int frameBytes = bytesPerFrame (format, channels);
            promised = std::max (promised, frameBytes > 0 ? present + (said - held) / frameBytes
                                                          : (juce::int64) ((double) present * (double) said / (double) held));
        }
        promised = std::max ({ promised, numberAfter (line, "Frame count read from 'COMM' chunk ("),
                               numberAfter (line, "value from 'ds64' chunk of ") });
    }
    return promised;
}
} // namespace

juce::String readableFormatsText()
{
    return "WAV, W64, RF64, AIFF, CAF, FLAC, Ogg (Vorbis, Opus), MP3 and the other formats libsndfile reads";
}

juce::String openInput (Take& t)
{
    auto& s = t.source;
    const auto name = quoted (t.inputFile);
    if (t.inputFile.isDirectory())
        return "cannot read " + name + ": it is a folder";
    if (! t.inputFile.existsAsFile())
        return "cannot read " + name + ": no such file";
    struct stat file {};
    if (::stat (t.inputFile.getFullPathName().toRawUTF8(), &file) != 0 || ! S_ISREG (file.st_mode))
        return "cannot read " + name + ": not a regular file"; // a pipe or a device could block or never end

    SF_INFO info {};
    s.handle.reset (openSound (t.inputFile, info));
    if (s.handle == nullptr)
    {
        if (sf_error (nullptr) == SF_ERR_UNRECOGNISED_FORMAT)
            return "cannot read " + name + ": not a file in a format orvane-render reads (" + readableFormatsText() + ")";
        return "cannot read " + name + ": " + juce::String (sf_strerror (nullptr)).trim();
    }
    s.file = t.inputFile;
    s.numChannels = info.channels;
    s.sampleRate = (double) info.samplerate;
    if (s.numChannels < 1 || s.numChannels > 2)
        return name + " has " + juce::String (s.numChannels) + " channels; only mono and stereo files can be rendered";
    if (! (s.sampleRate >= 8000.0 && s.sampleRate <= 768000.0))
        return name + " has an unusable sample rate (" + juce::String (s.sampleRate) + " Hz)";

    // Count what is really there: a header may promise more (a copy cut short), or not know.
    std::vector<float> scratch ((size_t) (countBlockFrames * s.numChannels));
    juce::int64 present = 0;
    for (sf_count_t n; (n = sf_readf_float (s.handle.get(), scratch.data(), countBlockFrames)) > 0;)
    {
        present += n;
        if (stopSignal.load() != 0)
            return {};
    }
    const juce::String decodeError = sf_error (s.handle.get()) != SF_ERR_NO_ERROR ? juce::String (sf_strerror (s.handle.get())).trim() : juce::String();
    if (present == 0)
        return "cannot read " + name + ": it holds no audio" + (decodeError.isNotEmpty() ? " (" + decodeError + ")" : juce::String());
    s.length = present;
    s.cursor = present; // the first read starts the file anew

    auto major = libraryName (info.format & SF_FORMAT_TYPEMASK);
    t.description = major.upToFirstOccurrenceOf (" (", false, false) + ", " + encodingName (info.format);

    char log[8192] {};
    sf_command (s.handle.get(), SFC_GET_LOG_INFO, log, sizeof (log) - 1);
    auto promised = promisedInLog (juce::String::fromUTF8 (log), present, info.format, info.channels);
    if (info.frames < SF_COUNT_MAX) // the largest count means the format does not know
        promised = std::max (promised, (juce::int64) info.frames);

    const auto there = secondsText ((double) present / s.sampleRate);
    if (promised > present)
        t.warning = "warning: " + name + " holds " + there + " of audio though its header promises "
                    + secondsText ((double) promised / s.sampleRate) + "; rendering the " + there + " that are there";
    else if (decodeError.isNotEmpty())
        t.warning = "warning: " + name + " could be decoded only up to " + there + " (" + decodeError + "); rendering that much";
    return {};
}

bool Source::read (juce::AudioBuffer<float>& dest, juce::int64 position, int numSamples)
{
    if (file == juce::File())
    {
        for (int c = 0; c < dest.getNumChannels(); ++c)
            dest.copyFrom (c, 0, memory, juce::jmin (c, memory.getNumChannels() - 1), (int) position, numSamples);
        return true;
    }

    if (handle == nullptr || position != cursor)
    {
        if (position == 0)
        {
            // From the start, a fresh decoder: every pass hears the same samples.
            SF_INFO info {};
            handle.reset (openSound (file, info));
            if (handle == nullptr || info.channels != numChannels || (double) info.samplerate != sampleRate)
                return false;
        }
        else if (sf_seek (handle.get(), position, SEEK_SET) != position)
            return false;
        cursor = position;
    }

    const int channels = numChannels;
    interleaved.resize ((size_t) (numSamples * channels));
    sf_count_t got = 0;
    while (got < numSamples)
    {
        const auto n = sf_readf_float (handle.get(), interleaved.data() + got * channels, numSamples - got);
        if (n <= 0)
            break;
        got += n;
    }
    cursor += got;
    if (got < numSamples)
        return false;

    for (int c = 0; c < channels && c < dest.getNumChannels(); ++c)
    {
        auto* d = dest.getWritePointer (c);
        for (int i = 0; i < numSamples; ++i)
        {
            const float v = interleaved[(size_t) (i * channels + c)];
            d[i] = std::isfinite (v) ? v : 0.0f;
        }
    }
    return true;
}

} // namespace orvane::render

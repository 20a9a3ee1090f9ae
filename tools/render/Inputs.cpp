#include "Inputs.h"

#include "Summary.h"

namespace orvane::render
{
namespace
{
constexpr int tagPcm = 1, tagFloat = 3, tagALaw = 6, tagMuLaw = 7, tagExtensible = 0xfffe;

std::uint32_t le32 (const std::uint8_t* p) { return (std::uint32_t) p[0] | ((std::uint32_t) p[1] << 8) | ((std::uint32_t) p[2] << 16) | ((std::uint32_t) p[3] << 24); }
int le16 (const std::uint8_t* p) { return (int) p[0] | ((int) p[1] << 8); }

// G.711 expansions to 16-bit values.
int muLaw (std::uint8_t u)
{
    u = (std::uint8_t) ~u;
    const int t = (((u & 0x0f) << 3) + 0x84) << ((u & 0x70) >> 4);
    return (u & 0x80) != 0 ? 0x84 - t : t - 0x84;
}

int aLaw (std::uint8_t a)
{
    a ^= 0x55;
    int t = (a & 0x0f) << 4;
    const int segment = (a & 0x70) >> 4;
    if (segment == 0)
        t += 8;
    else
        t = (t + 0x108) << (segment - 1);
    return (a & 0x80) != 0 ? t : -t;
}

/** Reads the data chunk of a 64-bit float, mu-law or A-law WAV as floats. */
class ExtraWavReader final : public juce::AudioFormatReader
{
public:
    ExtraWavReader (std::unique_ptr<juce::FileInputStream> in, const WavLayout& l)
        : juce::AudioFormatReader (in.get(), "WAV file"), layout (l)
    {
        in.release(); // the base class owns and deletes its input
        sampleRate = layout.sampleRate;
        numChannels = (unsigned int) layout.numChannels;
        bitsPerSample = (unsigned int) layout.bitsPerSample;
        usesFloatingPointData = true;
        lengthInSamples = layout.declaredBytes / layout.blockAlign;
    }

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override
    {
        clearSamplesBeyondAvailableLength (destChannels, numDestChannels, startOffsetInDestBuffer, startSampleInFile,
                                           numSamples, lengthInSamples);
        if (numSamples <= 0)
            return true;

        const auto frameBytes = (size_t) layout.blockAlign;
        bytes.resize ((size_t) numSamples * frameBytes);
        std::fill (bytes.begin(), bytes.end(), (std::uint8_t) 0);
        if (! input->setPosition (layout.dataOffset + startSampleInFile * (juce::int64) frameBytes))
            return false;
        input->read (bytes.data(), (int) bytes.size()); // a short read leaves zeros

        const int width = layout.bitsPerSample / 8;
        for (int c = 0; c < numDestChannels; ++c)
        {
            if (destChannels[c] == nullptr)
                continue;
            auto* dest = reinterpret_cast<float*> (destChannels[c]) + startOffsetInDestBuffer;
            if (c >= layout.numChannels)
            {
                std::fill (dest, dest + numSamples, 0.0f);
                continue;
            }
            for (int i = 0; i < numSamples; ++i)
            {
                const auto* p = bytes.data() + (size_t) i * frameBytes + (size_t) (c * width);
                if (layout.formatTag == tagFloat)
                {
                    std::uint64_t bits = 0;
                    for (int k = 7; k >= 0; --k)
                        bits = (bits << 8) | p[k];
                    double v = 0.0;
                    std::memcpy (&v, &bits, sizeof (v));
                    dest[i] = std::isfinite (v) ? (float) v : 0.0f;
                }
                else
                {
                    dest[i] = (float) (layout.formatTag == tagMuLaw ? muLaw (*p) : aLaw (*p)) / 32768.0f;
                }
            }
        }
        return true;
    }

private:
    WavLayout layout;
    std::vector<std::uint8_t> bytes;
};
} // namespace

bool probeWav (const juce::File& file, WavLayout& layout)
{
    layout = {};
    juce::FileInputStream in (file);
    if (! in.openedOk())
        return false;

    const auto fileSize = in.getTotalLength();
    std::uint8_t head[12];
    if (in.read (head, 12) != 12 || std::memcmp (head, "RIFF", 4) != 0 || std::memcmp (head + 8, "WAVE", 4) != 0)
        return false;

    bool haveFormat = false;
    juce::int64 pos = 12;
    // Chunks are walked by their declared sizes, each step moving forward, at most a few thousand of them.
    for (int chunk = 0; chunk < 4096 && pos + 8 <= fileSize; ++chunk)
    {
        std::uint8_t header[8];
        if (! in.setPosition (pos) || in.read (header, 8) != 8)
            break;
        const juce::int64 size = le32 (header + 4);

        if (std::memcmp (header, "fmt ", 4) == 0 && size >= 16)
        {
            std::uint8_t f[40] {};
            in.read (f, (int) std::min<juce::int64> (size, 40));
            layout.formatTag = le16 (f);
            layout.numChannels = le16 (f + 2);
            layout.sampleRate = (double) le32 (f + 4);
            layout.blockAlign = le16 (f + 12);
            layout.bitsPerSample = le16 (f + 14);
            if (layout.formatTag == tagExtensible && size >= 40)
                layout.formatTag = le16 (f + 24); // the sub-format GUID begins with the plain tag
            haveFormat = true;
        }
        else if (std::memcmp (header, "data", 4) == 0)
        {
            layout.dataOffset = pos + 8;
            layout.declaredBytes = size;
            layout.availableBytes = std::max<juce::int64> (0, fileSize - layout.dataOffset);
            break;
        }
        pos += 8 + size + (size & 1);
    }

    layout.isWav = haveFormat && layout.dataOffset >= 0;
    return layout.isWav;
}

juce::String wavEncodingName (int formatTag, int bitsPerSample)
{
    switch (formatTag)
    {
        case tagPcm: return juce::String (bitsPerSample) + "-bit PCM";
        case tagFloat: return juce::String (bitsPerSample) + "-bit float";
        case tagALaw: return "A-law";
        case tagMuLaw: return "mu-law";
        case 2: return "Microsoft ADPCM";
        case 0x11: return "IMA ADPCM";
        case 0x31: return "GSM 6.10";
        case 0x50: return "MPEG audio";
        case 0x55: return "MP3";
        default: break;
    }
    char text[32];
    std::snprintf (text, sizeof (text), "format tag 0x%04x", (unsigned) formatTag);
    return text;
}

std::unique_ptr<juce::AudioFormatReader> createExtraWavReader (const juce::File& file, const WavLayout& layout)
{
    const bool float64 = layout.formatTag == tagFloat && layout.bitsPerSample == 64;
    const bool law = (layout.formatTag == tagMuLaw || layout.formatTag == tagALaw) && layout.bitsPerSample == 8;
    if (! (float64 || law) || layout.numChannels < 1 || layout.blockAlign != layout.numChannels * layout.bitsPerSample / 8)
        return nullptr;

    auto in = std::make_unique<juce::FileInputStream> (file);
    if (! in->openedOk())
        return nullptr;
    return std::make_unique<ExtraWavReader> (std::move (in), layout);
}

juce::String readableFormatsText()
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    juce::StringArray names;
    for (int i = 0; i < formats.getNumKnownFormats(); ++i)
    {
        const auto name = formats.getKnownFormat (i)->getFormatName();
        if (name.startsWithIgnoreCase ("WAV"))
            names.add ("WAV (8/16/24/32-bit PCM, 32/64-bit float, mu-law, A-law)");
        else
            names.add (name.upToLastOccurrenceOf (" file", false, true));
    }
    return names.joinIntoString (", ");
}

/** Opens a take's input; returns why it cannot be rendered, or nothing. */
juce::String openInput (Take& t, juce::AudioFormatManager& formats)
{
    if (! t.inputFile.existsAsFile())
        return "cannot read " + quoted (t.inputFile) + ": no such file";

    WavLayout layout;
    const bool isWav = probeWav (t.inputFile, layout);
    if (isWav)
    {
        t.source.reader = createExtraWavReader (t.inputFile, layout);
        if (t.source.reader == nullptr && ! (layout.formatTag == 1 || layout.formatTag == 3))
            return "cannot read " + quoted (t.inputFile) + ": it is a WAV file in " + wavEncodingName (layout.formatTag, layout.bitsPerSample)
                   + ", which orvane-render does not read (it reads " + readableFormatsText() + ")";
    }
    if (t.source.reader == nullptr)
        t.source.reader.reset (formats.createReaderFor (t.inputFile));
    if (t.source.reader == nullptr)
    {
        if (isWav)
            return "cannot read " + quoted (t.inputFile) + ": a WAV file in " + wavEncodingName (layout.formatTag, layout.bitsPerSample)
                   + " with " + juce::String (layout.numChannels) + " channels that cannot be decoded";
        return "cannot read " + quoted (t.inputFile) + ": not a file in a format orvane-render reads (" + readableFormatsText() + ")";
    }

    auto& s = t.source;
    s.sampleRate = s.reader->sampleRate;
    s.numChannels = (int) s.reader->numChannels;
    s.length = s.reader->lengthInSamples;
    if (s.numChannels < 1 || s.numChannels > 2)
        return quoted (t.inputFile) + " has " + juce::String (s.numChannels) + " channels; only mono and stereo files can be rendered";
    if (! (s.sampleRate >= 8000.0 && s.sampleRate <= 768000.0))
        return quoted (t.inputFile) + " has an unusable sample rate (" + juce::String (s.sampleRate) + " Hz)";

    t.description = s.reader->getFormatName().upToLastOccurrenceOf (" file", false, true);
    if (isWav)
    {
        t.description = "WAV, " + wavEncodingName (layout.formatTag, layout.bitsPerSample);
        // Data cut short (a copy that stopped, a recorder that crashed): render what is there.
        if (layout.blockAlign > 0 && layout.declaredBytes > layout.availableBytes)
        {
            const auto present = layout.availableBytes / layout.blockAlign;
            if (present < s.length)
            {
                t.warning = "warning: " + quoted (t.inputFile) + " holds " + secondsText ((double) present / s.sampleRate)
                            + " of audio though its header promises " + secondsText ((double) s.length / s.sampleRate)
                            + "; rendering the " + secondsText ((double) present / s.sampleRate) + " that are there";
                s.length = present;
            }
        }
    }
    return {};
}

} // namespace orvane::render

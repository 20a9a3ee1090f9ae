/*
 * Picks a libsndfile container and encoding from an output's extension and bit depth, and writes
 * rendered blocks to it. A row of the format table answers the questions about bit depth and
 * clipping and then goes to AudioWriter::open. From there the order is write for each block, then
 * close, which finishes the file and, for Ogg, goes over its pages again through the same
 * descriptor. The caller owns that descriptor and keeps it open, readable and writable, until
 * close returns.
 */
#include "Formats.h"

#include "Names.h"
#include "ferrow/OutsideText.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <unistd.h>

namespace orvane::render
{
namespace
{
// Extensions stand in lower case because the lookup lower-cases what it is given. The two Ogg rows
// share a container, so subtype tells them apart by extension.
const OutputFormat formats[] {
    { ".wav", SF_FORMAT_WAV, "WAV", true, true },
    { ".flac", SF_FORMAT_FLAC, "FLAC", true, false },
    { ".ogg", SF_FORMAT_OGG, "Ogg Vorbis", false, false },
    { ".opus", SF_FORMAT_OGG, "Ogg Opus", false, false },
    { ".aiff", SF_FORMAT_AIFF, "AIFF", true, true },
    { ".aif", SF_FORMAT_AIFF, "AIFF", true, true },
    { ".w64", SF_FORMAT_W64, "W64", true, true },
    { ".rf64", SF_FORMAT_RF64, "RF64", true, true },
    { ".caf", SF_FORMAT_CAF, "CAF", true, true },
};

/** The Ogg page checksum: CRC-32 with the polynomial 0x04c11db7, no reflection, starting at 0. */
std::uint32_t oggChecksum (const unsigned char* p, size_t n)
{
    static const auto table = []
    {
        std::array<std::uint32_t, 256> t {};
        for (std::uint32_t i = 0; i < 256; ++i)
        {
            // The byte enters at the top, and eight steps leave its remainder. For i = 1 seven
            // shifts reach 0x80000000, and the eighth drops that bit and leaves 0x04c11db7.
            std::uint32_t r = i << 24;
            for (int k = 0; k < 8; ++k)
                r = (r & 0x80000000u) != 0 ? (r << 1) ^ 0x04c11db7u : r << 1;
            t[i] = r;
        }
        return t;
    }();
    std::uint32_t crc = 0;
    for (size_t i = 0; i < n; ++i)
        crc = (crc << 8) ^ table[((crc >> 24) ^ p[i]) & 0xff];
    return crc;
}

/** libsndfile numbers an Ogg stream from the clock; the stream of a file the renderer writes gets a fixed
    number instead (each page's number and checksum rewritten), so a render comes out the same bytes every
    time in every format. */
bool numberOggStreams (int fd)
{
    std::vector<unsigned char> page;
    std::vector<std::uint32_t> seen;
    for (off_t position = 0;;)
    {
        unsigned char head[27];
        const auto got = ::pread (fd, head, sizeof (head), position);
        if (got == 0)
            return true;
        if (got != (ssize_t) sizeof (head) || std::memcmp (head, "OggS", 4) != 0)
            return false;
        // Byte 26 counts the lacing values, whose sum is the body's length. A page is thus at most
        // 27 + 255 + 255 * 255 = 65307 bytes.
        const size_t segments = head[26];
        page.resize (27 + segments);
        if (::pread (fd, page.data() + 27, segments, position + 27) != (ssize_t) segments)
            return false;
        size_t body = 0;
        for (size_t i = 0; i < segments; ++i)
            body += page[27 + i];
        page.resize (27 + segments + body);
        std::memcpy (page.data(), head, 27);
        if (::pread (fd, page.data() + 27 + segments, body, position + 27 + (off_t) segments) != (ssize_t) body)
            return false;

        const std::uint32_t serial = (std::uint32_t) head[14] | ((std::uint32_t) head[15] << 8) | ((std::uint32_t) head[16] << 16) | ((std::uint32_t) head[17] << 24);
        // The number follows the order in which streams first appear, so pages that shared a
        // serial still share one and different streams stay distinct.
        auto index = std::find (seen.begin(), seen.end(), serial) - seen.begin();
        if (index == (long) seen.size())
            seen.push_back (serial);
        const std::uint32_t fixed = 0x4f72766eu + (std::uint32_t) index; // "Orvn"
        for (int i = 0; i < 4; ++i)
        {
            page[(size_t) (14 + i)] = (unsigned char) (fixed >> (8 * i));
            // The checksum is defined over the page with its own field zeroed, so these four bytes
            // are cleared before it is computed.
            page[(size_t) (22 + i)] = 0;
        }
        const auto crc = oggChecksum (page.data(), page.size());
        for (int i = 0; i < 4; ++i)
            page[(size_t) (22 + i)] = (unsigned char) (crc >> (8 * i));
        // The body was read just for the checksum. Only header bytes change and no page changes
        // length, so later positions still hold.
        if (::pwrite (fd, page.data(), 27, position) != 27)
            return false;
        position += (off_t) page.size();
    }
}

// The bit depth has no say for the two Ogg formats. Elsewhere 16 and 32 are picked out, and any
// other value gives 24-bit.
int subtype (const OutputFormat& f, int bits)
{
    if (std::string (f.extension) == ".ogg")
        return SF_FORMAT_VORBIS;
    if (std::string (f.extension) == ".opus")
        return SF_FORMAT_OPUS;
    return bits == 16 ? SF_FORMAT_PCM_16 : bits == 32 ? SF_FORMAT_FLOAT : SF_FORMAT_PCM_24;
}
} // namespace

const OutputFormat* formatForExtension (const std::string& extension)
{
    const auto lower = lowerCase (extension);
    for (const auto& f : formats)
        if (lower == f.extension)
            return &f;
    return nullptr;
}

// Written by hand beside the table, so a new row needs its word here too; .aif is accepted but not
// listed.
juce::String writableExtensionsText()
{
    return "wav (default), flac, ogg, opus, aiff, w64, rf64, caf";
}

juce::String bitsProblem (const OutputFormat& format, std::optional<int> bits)
{
    if (! bits.has_value())
        return {};
    if (! format.integerBits)
        return "--bits does not apply to " + juce::String (format.name) + " (it has no bit depth)";
    if (*bits == 32 && ! format.floatBits)
        return "--bits 32 does not apply to " + juce::String (format.name) + ", which holds 16 or 24 bits";
    return {};
}

juce::String formatText (const OutputFormat& format, int bits)
{
    if (! format.integerBits)
        return format.name;
    const juce::String depth = bits == 32 ? "32-bit float" : bits == 16 ? "16-bit dithered" : juce::String (bits) + "-bit";
    return depth + " " + format.name;
}

// Must stay the opposite of AudioWriter's floats flag, since the integer path is the one that
// clips.
bool clipsOvers (const OutputFormat& format, int bits)
{
    return format.integerBits && bits != 32;
}

namespace
{
/** libsndfile's reason, with the system's own words as they are ("System error : File too large." -> "File too large"). */
juce::String libraryReason (const char* text)
{
    auto s = ferrow::fromOutside (text != nullptr ? text : "").trim();
    if (s.startsWith ("System error : "))
        s = s.fromFirstOccurrenceOf ("System error : ", false, false).trimCharactersAtEnd (".");
    return s;
}
} // namespace

// On failure returns null, and whyNot starts with a colon so that it can follow a file name.
std::unique_ptr<AudioWriter> AudioWriter::open (int fd, const OutputFormat& format, int bits, double sampleRate, int channels,
                                                juce::String& whyNot)
{
    std::unique_ptr<AudioWriter> w (new AudioWriter());
    SF_INFO info {};
    info.samplerate = (int) std::lround (sampleRate);
    info.channels = channels;
    info.format = format.major | subtype (format, bits);
    if (! sf_format_check (&info))
    {
        whyNot = ": " + formatText (format, bits) + " cannot hold " + juce::String (info.channels) + " channels at " + juce::String (info.samplerate) + " Hz";
        return nullptr;
    }
    // SF_FALSE keeps sf_close from closing the descriptor, which numberOggStreams still needs
    // afterwards.
    w->file = sf_open_fd (fd, SFM_WRITE, &info, SF_FALSE);
    if (w->file == nullptr)
    {
        whyNot = ": " + libraryReason (sf_strerror (nullptr));
        return nullptr;
    }
    sf_command (w->file, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    w->bits = bits;
    w->channels = channels;
    w->floats = ! format.integerBits || bits == 32;
    w->fd = fd;
    w->ogg = format.major == SF_FORMAT_OGG;
    return w;
}

// Covers a writer dropped before close: the file is shut, but no failure is reported and Ogg pages
// keep the library's numbers.
AudioWriter::~AudioWriter()
{
    if (file != nullptr)
        sf_close (file);
}

bool AudioWriter::write (const juce::AudioBuffer<float>& b, int n)
{
    const int c = channels;
    if (floats)
    {
        interleaved.resize ((size_t) (n * c));
        for (int ch = 0; ch < c; ++ch)
        {
            const float* x = b.getReadPointer (ch);
            for (int i = 0; i < n; ++i)
                interleaved[(size_t) (i * c + ch)] = std::isfinite (x[i]) ? x[i] : 0.0f;
        }
        return sf_writef_float (file, interleaved.data(), n) == n;
    }

    ints.resize ((size_t) (n * c));
    for (int ch = 0; ch < c; ++ch)
    {
        const float* x = b.getReadPointer (ch);
        // The seed carries on from block to block, so the block size has no effect on the dither.
        // There are two seeds, so this path takes at most two channels.
        auto& seed = seeds[(size_t) ch];
        for (int i = 0; i < n; ++i)
        {
            int v;
            if (bits == 16)
            {
                // Two draws of 24 bits, each from 0 up to but not including 1, differ by a
                // triangular amount between -1 and 1 step. For x = 0.5 and a difference of 0.7,
                // floor (16384 + 0.7 + 0.5) gives 16385.
                seed = seed * 1664525u + 1013904223u;
                const double r1 = (double) (seed >> 8) / 16777216.0;
                seed = seed * 1664525u + 1013904223u;
                const double r2 = (double) (seed >> 8) / 16777216.0;
                const double q = std::floor ((double) x[i] * 32768.0 + (r1 - r2) + 0.5);
                // The clip comes before the move to the upper 16 bits, which libsndfile keeps for
                // 16-bit files; 32767 * 65536 still fits an int.
                v = (int) juce::jlimit (-32768.0, 32767.0, std::isfinite (q) ? q : 0.0) * 65536;
            }
            else
            {
                // As JUCE's writers make them: full scale is the largest int, overs clipped.
                const double s = std::isfinite (x[i]) ? (double) x[i] : 0.0;
                v = s <= -1.0 ? std::numeric_limits<int>::min() : s >= 1.0 ? std::numeric_limits<int>::max()
                                                                           : juce::roundToInt (std::numeric_limits<int>::max() * s);
            }
            ints[(size_t) (i * c + ch)] = v;
        }
    }
    return sf_writef_int (file, ints.data(), n) == n;
}


juce::String AudioWriter::error() const
{
    return libraryReason (sf_strerror (file));
}

bool AudioWriter::close (juce::String& whyNot)
{
    const int result = sf_close (file);
    // Cleared whether or not closing worked, so the destructor cannot close it twice.
    file = nullptr;
    if (result != 0)
    {
        whyNot = ": " + libraryReason (sf_error_number (result));
        return false;
    }
    // The last pages reach the file in sf_close, so the numbering has to come after it.
    if (ogg && ! numberOggStreams (fd))
    {
        whyNot = ": its Ogg pages could not be numbered (" + juce::String (std::strerror (errno)) + ")";
        return false;
    }
    return true;
}

} // namespace orvane::render

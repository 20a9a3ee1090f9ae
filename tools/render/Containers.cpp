#include "Containers.h"

#include <cstring>
#include <unistd.h>

namespace orvane::render
{
namespace
{
constexpr int maxChunks = 4096;           // more than any real file has before its audio
constexpr std::int64_t maxOggPages = 1 << 24;

struct Reader
{
    int fd;
    off_t length;

    bool at (off_t position, void* into, size_t n) const
    {
        if (position < 0 || position + (off_t) n > length)
            return false;
        auto* p = static_cast<unsigned char*> (into);
        while (n > 0)
        {
            const auto got = ::pread (fd, p, n, position);
            if (got <= 0)
                return false;
            p += got;
            n -= (size_t) got;
            position += got;
        }
        return true;
    }
};

std::uint64_t little (const unsigned char* b, int n)
{
    std::uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i)
        v = (v << 8) | b[i];
    return v;
}

std::uint64_t big (const unsigned char* b, int n)
{
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i)
        v = (v << 8) | b[i];
    return v;
}

bool is (const unsigned char* b, const char* id)
{
    return std::memcmp (b, id, 4) == 0;
}

/** WAV's format tags whose frames are each blockAlign bytes: PCM, float, A-law, mu-law, extensible. */
bool plainPcm (int tag)
{
    return tag == 1 || tag == 3 || tag == 6 || tag == 7 || tag == 0xfffe;
}

/** Walks chunks from start, at most maxChunks of them: each header of headerBytes is read and handed
    to visit (position, header), which returns where the next chunk starts, or -1 to stop there. The
    walk also stops at a header the file does not hold. */
template <size_t headerBytes, typename Visit>
void eachChunk (const Reader& r, off_t start, Visit&& visit)
{
    off_t position = start;
    for (int chunk = 0; chunk < maxChunks && position >= 0; ++chunk)
    {
        unsigned char h[headerBytes];
        if (! r.at (position, h, headerBytes))
            return;
        position = visit (position, h);
    }
}

// WAV and its relatives: RIFF, RIFX (big-endian), RF64 and BW64 (sizes past 4 GiB in a ds64 chunk).
void riff (const Reader& r, const unsigned char* head, ContainerFacts& facts)
{
    const bool bigEndian = is (head, "RIFX");
    const auto number = [&] (const unsigned char* b, int n) { return bigEndian ? big (b, n) : little (b, n); };
    std::int64_t ds64Data = -1, factFrames = -1;
    int tag = 0, blockAlign = 0;
    eachChunk<8> (r, 12, [&] (off_t position, const unsigned char* h) -> off_t
    {
        const auto size = number (h + 4, 4);
        unsigned char body[24] {};
        if (is (h, "ds64") && r.at (position + 8, body, 16))
            ds64Data = (std::int64_t) little (body + 8, 8);
        else if (is (h, "fmt ") && r.at (position + 8, body, 14))
        {
            tag = (int) number (body, 2);
            blockAlign = (int) number (body + 12, 2);
        }
        else if (is (h, "fact") && r.at (position + 8, body, 4))
            factFrames = (std::int64_t) number (body, 4);
        else if (is (h, "data"))
        {
            const auto bytes = size == 0xffffffffu && ds64Data >= 0 ? (std::uint64_t) ds64Data : size;
            if (plainPcm (tag) && blockAlign > 0)
                facts.promisedFrames = (std::int64_t) (bytes / (std::uint64_t) blockAlign);
            else if (factFrames >= 0)
                facts.promisedFrames = factFrames;
            return -1;
        }
        return position + 8 + (off_t) size + (off_t) (size & 1);
    });
}

// Sony Wave64: 16-byte identifiers and 64-bit sizes that count their own 24-byte header.
void wave64 (const Reader& r, ContainerFacts& facts)
{
    static const unsigned char tail[12] { 0xf3, 0xac, 0xd3, 0x11, 0x8c, 0xd1, 0x00, 0xc0, 0x4f, 0x8e, 0xdb, 0x8a };
    int blockAlign = 0, tag = 0;
    eachChunk<24> (r, 40, [&] (off_t position, const unsigned char* h) -> off_t
    {
        const auto size = little (h + 16, 8);
        if (size < 24 || size > (std::uint64_t) 1 << 62)
            return -1;
        unsigned char body[14] {};
        if (std::memcmp (h + 4, tail, 12) == 0 && is (h, "fmt ") && r.at (position + 24, body, 14))
        {
            tag = (int) little (body, 2);
            blockAlign = (int) little (body + 12, 2);
        }
        else if (std::memcmp (h + 4, tail, 12) == 0 && is (h, "data"))
        {
            if (blockAlign > 0 && plainPcm (tag))
                facts.promisedFrames = (std::int64_t) ((size - 24) / (std::uint64_t) blockAlign);
            return -1;
        }
        return position + (off_t) ((size + 7) & ~(std::uint64_t) 7);
    });
}

// AIFF and AIFF-C: the frame count is in COMM, wherever that stands.
void aiff (const Reader& r, ContainerFacts& facts)
{
    eachChunk<8> (r, 12, [&] (off_t position, const unsigned char* h) -> off_t
    {
        const auto size = big (h + 4, 4);
        unsigned char body[6];
        if (is (h, "COMM") && r.at (position + 8, body, 6))
        {
            facts.promisedFrames = (std::int64_t) big (body + 2, 4);
            return -1;
        }
        return position + 8 + (off_t) size + (off_t) (size & 1);
    });
}

// Core Audio Format: 64-bit chunk sizes; the audio chunk's size may be -1 (up to the end of the file).
void caf (const Reader& r, ContainerFacts& facts)
{
    std::uint64_t bytesPerPacket = 0, framesPerPacket = 0;
    std::int64_t validFrames = -1;
    eachChunk<12> (r, 8, [&] (off_t position, const unsigned char* h) -> off_t
    {
        const auto size = (std::int64_t) big (h + 4, 8);
        unsigned char body[32];
        if (is (h, "desc") && r.at (position + 12, body, 32))
        {
            bytesPerPacket = big (body + 16, 4);
            framesPerPacket = big (body + 20, 4);
        }
        else if (is (h, "pakt") && r.at (position + 12, body, 16))
            validFrames = (std::int64_t) big (body + 8, 8);
        else if (is (h, "data"))
        {
            const off_t start = position + 12;
            const std::int64_t held = (std::int64_t) (r.length - start);
            if (validFrames >= 0)
                facts.promisedFrames = validFrames;
            else if (size >= 4 && bytesPerPacket > 0)
                facts.promisedFrames = (std::int64_t) ((std::uint64_t) (size - 4) / bytesPerPacket * std::max<std::uint64_t> (framesPerPacket, 1));
            if ((size < 0 || size > held) && held >= 4 && bytesPerPacket > 0)
            {
                // Whole packets of what is there, after the 4-byte edit count.
                const auto shown = (std::uint64_t) 4 + (std::uint64_t) (held - 4) / bytesPerPacket * bytesPerPacket;
                facts.patched = true;
                facts.patchAt = position + 4;
                for (int i = 0; i < 8; ++i)
                    facts.patchBytes[(size_t) i] = (unsigned char) (shown >> (8 * (7 - i)));
            }
            return -1;
        }
        // A chunk that runs past the end of the file ends the walk, before its size can overflow the sum.
        return size < 0 || size > (std::int64_t) r.length - position - 12 ? -1 : position + 12 + (off_t) size;
    });
}

// Ogg: pages one after another; a stream's first page (BOS) after pages of another starts a chained stream.
void ogg (const Reader& r, ContainerFacts& facts)
{
    off_t position = 0;
    bool inStart = true;
    int streams = 0;
    for (std::int64_t page = 0; page < maxOggPages; ++page)
    {
        unsigned char h[27];
        if (! r.at (position, h, 27) || ! is (h, "OggS"))
            break;
        const bool first = (h[5] & 0x02) != 0;
        if (first && ! inStart)
            ++streams;
        if (first && page == 0)
            streams = 1;
        inStart = first;
        unsigned char lacing[255];
        const int segments = h[26];
        if (! r.at (position + 27, lacing, (size_t) segments))
            break;
        off_t body = 0;
        for (int i = 0; i < segments; ++i)
            body += lacing[i];
        position += 27 + segments + body;
    }
    facts.chainedStreams = std::max (1, streams);
}
} // namespace

ContainerFacts readContainer (int fd, off_t length)
{
    ContainerFacts facts;
    const Reader r { fd, length };
    unsigned char head[16];
    if (! r.at (0, head, 16))
        return facts;
    if ((is (head, "RIFF") || is (head, "RIFX") || is (head, "RF64") || is (head, "BW64")) && is (head + 8, "WAVE"))
        riff (r, head, facts);
    else if (is (head, "riff") && head[4] == 0x2e && head[5] == 0x91)
        wave64 (r, facts);
    else if (is (head, "FORM") && (is (head + 8, "AIFF") || is (head + 8, "AIFC")))
        aiff (r, facts);
    else if (is (head, "caff"))
        caf (r, facts);
    else if (is (head, "OggS"))
        ogg (r, facts);
    return facts;
}

} // namespace orvane::render

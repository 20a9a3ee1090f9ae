/*
 * Opens an input file, finds out what it really holds and hands out its decoded samples in blocks.
 * openInput comes first: it decodes the whole file once to count the frames, notes warnings and
 * drops the decoder. Source::read later opens a fresh decoder and goes through the file from the
 * start, or copies from memory when there is no file. Both decoders get their bytes through
 * callbacks that share the InputFile's position, size and container facts, so the InputFile must
 * outlive them.
 */
#include "Inputs.h"

#include "Names.h"
#include "Signals.h"
#include "Summary.h"
#include "ferrow/OutsideText.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvane::render
{
namespace
{
constexpr sf_count_t decodeStep = 1 << 14; // every pass decodes in these steps, so each hears the same samples

juce::String libraryName (int format)
{
    SF_FORMAT_INFO i {};
    i.format = format;
    if (sf_command (nullptr, SFC_GET_FORMAT_INFO, &i, sizeof (i)) != 0 || i.name == nullptr)
        return {};
    return ferrow::fromOutside (i.name);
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

juce::String libraryReason (SNDFILE* f)
{
    return ferrow::fromOutside (sf_strerror (f)).trim();
}

// libsndfile reads the input through these, from the one descriptor, never past the length it had.
sf_count_t vioLength (void* user) { return static_cast<InputFile*> (user)->stamp.size; }

// A position past the end is accepted, and vioRead then returns 0; one before the start is refused
// and leaves the position as it was.
sf_count_t vioSeek (sf_count_t offset, int whence, void* user)
{
    auto& f = *static_cast<InputFile*> (user);
    const sf_count_t base = whence == SEEK_CUR ? f.position : whence == SEEK_END ? f.stamp.size : 0;
    if (base + offset < 0)
        return -1;
    f.position = base + offset;
    return f.position;
}

// Reads from the InputFile's own position with pread, so the descriptor's offset plays no part.
// Where a read overlaps the patched size field, those bytes are replaced: with patchAt 60, a read
// of 16 bytes from 64 begins with patchBytes[4] to [7].
sf_count_t vioRead (void* into, sf_count_t count, void* user)
{
    auto& f = *static_cast<InputFile*> (user);
    const auto start = f.position;
    // Cut to the size stamped at opening, so bytes added later stay unseen: at 90 of 100 bytes, a
    // request for 20 becomes 10.
    count = std::max<sf_count_t> (0, std::min (count, f.stamp.size - start));
    auto* p = static_cast<unsigned char*> (into);
    sf_count_t got = 0;
    while (got < count)
    {
        const auto n = ::pread (f.fd, p + got, (size_t) (count - got), start + got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += n;
    }
    // A CAF cut short is shown with the audio chunk's size as the file holds it.
    if (f.facts.patched)
        for (sf_count_t i = 0; i < 8; ++i)
            if (const auto at = f.facts.patchAt + i; at >= start && at < start + got)
                p[at - start] = f.facts.patchBytes[(size_t) i];
    f.position += got;
    return got;
}

sf_count_t vioWrite (const void*, sf_count_t, void*) { return 0; }
sf_count_t vioTell (void* user) { return static_cast<InputFile*> (user)->position; }

// The order is that of SF_VIRTUAL_IO's fields: length, seek, read, write, tell.
SF_VIRTUAL_IO virtualIo { vioLength, vioSeek, vioRead, vioWrite, vioTell };
} // namespace

Stamp Stamp::of (const struct stat& s)
{
    Stamp t;
    t.device = s.st_dev;
    t.inode = s.st_ino;
    t.size = s.st_size;
    t.modified = s.st_mtim;
    return t;
}

bool Stamp::operator== (const Stamp& o) const
{
    // Not the change time: it moves when the file is only renamed over or unlinked, which leaves its bytes alone.
    return device == o.device && inode == o.inode && size == o.size && modified.tv_sec == o.modified.tv_sec
           && modified.tv_nsec == o.modified.tv_nsec;
}

InputFile::~InputFile()
{
    if (fd >= 0)
        ::close (fd);
}

// Empty text means success; otherwise it is the reason, to be put after the file's name.
juce::String InputFile::open (const Path& name)
{
    // Non-blocking, so a FIFO is turned down instead of waited on.
    fd = ::open (name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return errno == ENOENT ? juce::String (": no such file") : systemReason (errno);
    struct stat s {};
    if (::fstat (fd, &s) != 0)
        return systemReason (errno);
    if (S_ISDIR (s.st_mode))
        return ": it is a folder";
    if (! S_ISREG (s.st_mode))
        return ": not a regular file (a pipe or a device could block or never end)";
    if (s.st_size == 0)
        return ": the file is empty";
    // Both are needed before the first decoder: the callbacks take the file's length from stamp
    // and the size patch from facts.
    stamp = Stamp::of (s);
    facts = readContainer (fd, s.st_size);
    return {};
}

// The position belongs to the InputFile, so two decoders of one file cannot be read by turns.
// libsndfile keeps the pointer to this object, which must stay where it is.
SNDFILE* InputFile::decoder (SF_INFO& info)
{
    info = {};
    position = 0;
    return sf_open_virtual (&virtualIo, SFM_READ, &info, this);
}

bool InputFile::unchanged() const
{
    struct stat s {};
    return ::fstat (fd, &s) == 0 && Stamp::of (s) == stamp;
}

juce::String readableFormatsText()
{
    return "WAV, W64, RF64, AIFF, CAF, FLAC, Ogg (Vorbis, Opus), MP3 and the other formats libsndfile reads";
}

bool looksLikeAudio (const Path& name)
{
    const auto ext = extensionOf (name);
    for (const char* e : { ".wav", ".wave", ".bwf", ".w64", ".rf64", ".aif", ".aiff", ".aifc", ".caf", ".flac", ".ogg", ".oga",
                           ".opus", ".mp3", ".au", ".snd" })
        if (ext == e)
            return true;
    return false;
}

// Returns why the input cannot be used, or empty text. Empty text also comes back when a stop
// signal ends the count, before length, frames and description are set, so the caller has to look
// at stopSignal too.
juce::String openInput (Take& t)
{
    auto& s = t.source;
    const auto name = quoted (t.input);
    s.file = std::make_unique<InputFile>();
    if (const auto why = s.file->open (t.input); why.isNotEmpty())
        return "cannot read " + name + why;

    SF_INFO info {};
    s.handle.reset (s.file->decoder (info));
    if (s.handle == nullptr)
    {
        if (sf_error (nullptr) == SF_ERR_UNRECOGNISED_FORMAT)
            return "cannot read " + name + ": not a file in a format orvane-render reads (" + readableFormatsText() + ")";
        return "cannot read " + name + ": " + libraryReason (nullptr);
    }
    s.numChannels = info.channels;
    s.sampleRate = (double) info.samplerate;
    if (s.numChannels < 1 || s.numChannels > 2)
        return "cannot read " + name + ": it has " + juce::String (s.numChannels) + " channels; only mono and stereo files can be rendered";
    if (! (s.sampleRate >= 8000.0 && s.sampleRate <= 768000.0))
        return "cannot read " + name + ": it has an unusable sample rate (" + juce::String (s.sampleRate) + " Hz)";

    // Count what is really there, in the steps every later pass reads in: a header may promise more
    // (a copy cut short), or not know.
    std::vector<float> scratch ((size_t) (decodeStep * s.numChannels));
    juce::int64 present = 0;
    // A decoding error ends the loop just as the end of the file does; sf_error tells them apart
    // afterwards, while the handle still exists.
    for (sf_count_t n; (n = sf_readf_float (s.handle.get(), scratch.data(), decodeStep)) > 0;)
    {
        present += n;
        if (stopSignal.load() != 0)
            return {};
    }
    const juce::String decodeError = sf_error (s.handle.get()) != SF_ERR_NO_ERROR ? libraryReason (s.handle.get()) : juce::String();
    if (! s.file->unchanged())
        return "cannot read " + name + ": it changed while it was read";
    if (present == 0)
        return "cannot read " + name + ": it holds no audio" + (decodeError.isNotEmpty() ? " (" + decodeError + ")" : juce::String());
    s.length = present;
    t.frames = present;
    s.handle.reset(); // the first read starts the file anew

    // Drops the library's addition in brackets, so "WAV (Microsoft)" becomes "WAV" and the text
    // reads "WAV, 24-bit PCM".
    auto major = libraryName (info.format & SF_FORMAT_TYPEMASK);
    t.description = major.upToFirstOccurrenceOf (" (", false, false) + ", " + encodingName (info.format);

    // What the container's own fields promise, and what the decoder says it holds (not knowing is the largest count).
    auto promised = s.file->facts.promisedFrames;
    if (info.frames < SF_COUNT_MAX)
        promised = std::max (promised, (std::int64_t) info.frames);

    const auto there = secondsText ((double) present / s.sampleRate);
    // Too little audio is a warning, not a refusal. At 48000 Hz, 480000 promised frames against
    // 240000 present compare 10 seconds with 5.
    if (promised > present)
        t.warnings.add ("warning: " + name + " holds " + there + " of audio though its header promises "
                        + secondsText ((double) promised / s.sampleRate) + "; rendering the " + there + " that are there"
                        + (decodeError.isNotEmpty() ? " (" + decodeError + ")" : juce::String()));
    else if (decodeError.isNotEmpty())
        t.warnings.add ("warning: " + name + " could be decoded only up to " + there + " (" + decodeError + "); rendering that much");
    if (const int chained = s.file->facts.chainedStreams; chained > 1)
        t.warnings.add ("warning: " + name + " holds " + juce::String (chained) + " chained Ogg streams; only the first ("
                        + there + ") is read, the other " + juce::String (chained - 1) + " skipped");
    return {};
}

// For a file, position has to be where the last call ended, or 0 to start over. False means that
// the position was out of turn, the decoder did not open as before or the audio ran out; frames
// copied before that stay in dest.
bool Source::read (juce::AudioBuffer<float>& dest, juce::int64 position, int numSamples)
{
    if (file == nullptr)
    {
        // Channels beyond those in memory repeat its last one, so mono fills both sides of a
        // stereo block.
        for (int c = 0; c < dest.getNumChannels(); ++c)
            dest.copyFrom (c, 0, memory, juce::jmin (c, memory.getNumChannels() - 1), (int) position, numSamples);
        return true;
    }

    if (handle == nullptr || position != cursor)
    {
        if (position != 0)
            return false; // every pass reads from the start to the end
        SF_INFO info {};
        handle.reset (file->decoder (info));
        if (handle == nullptr || info.channels != numChannels || (double) info.samplerate != sampleRate)
            return false;
        // chunkStart is the file frame at which the chunk begins, and cursor the next frame to
        // hand out. nonFinite counts for one pass, so it starts again as well.
        cursor = chunkStart = chunkFrames = 0;
        nonFinite = 0;
        chunk.resize ((size_t) (decodeStep * numChannels));
    }

    const int channels = numChannels;
    // Each turn copies what is left of the chunk or of the request, whichever is less: with full
    // chunks, 1000 frames from 16000 take 384 up to 16384, then 616 from the next chunk.
    for (int done = 0; done < numSamples;)
    {
        if (cursor >= chunkStart + chunkFrames)
        {
            chunkStart += chunkFrames;
            chunkFrames = sf_readf_float (handle.get(), chunk.data(), decodeStep);
            if (chunkFrames <= 0)
            {
                chunkFrames = 0;
                // Empty at a plain end of the data, which tells a short file from one that failed
                // to decode.
                decodeError = sf_error (handle.get()) != SF_ERR_NO_ERROR ? libraryReason (handle.get()) : juce::String();
                return false;
            }
        }
        const int take = (int) std::min<juce::int64> (numSamples - done, chunkStart + chunkFrames - cursor);
        const auto offset = (size_t) (cursor - chunkStart) * (size_t) channels;
        // File channels that dest lacks are dropped and their bad samples not counted; dest
        // channels the file lacks are left untouched.
        for (int c = 0; c < channels && c < dest.getNumChannels(); ++c)
        {
            auto* d = dest.getWritePointer (c, done);
            for (int i = 0; i < take; ++i)
            {
                const float v = chunk[offset + (size_t) (i * channels + c)];
                const bool finite = std::isfinite (v);
                nonFinite += finite ? 0 : 1;
                d[i] = finite ? v : 0.0f;
            }
        }
        done += take;
        cursor += take;
    }
    return true;
}

} // namespace orvane::render

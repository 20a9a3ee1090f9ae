/*
 * Confronts the renderer with names and metadata that are not UTF-8, containers whose lengths are
 * impossible or untrue, outputs that are links, devices or protected files, and inputs that change
 * during a run. Files the sound library would not write this way are made by editing or joining
 * the bytes of good ones. The tests look at the exit status, the message and then at the folder
 * itself, since a right message does not show that nothing else was touched. The last test starts
 * and finishes a render in two steps so that it can act in between.
 */
#include <gtest/gtest.h>

#include "common/RenderRun.h"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

// What comes from outside and what goes out of the renderer: text in arguments, names, the environment,
// the working folder and audio metadata; and the files it writes. Each case runs the built tool.

namespace
{
namespace fs = std::filesystem;
using orvane::test::RenderCall;
using orvane::test::RenderRun;
using orvane::test::runRender;
using orvane::test::writeBytes;

class RenderDoors : public orvane::test::RenderFolder
{
protected:
    // The 0.5 is the length in seconds of a tone made without one.
    RenderDoors() : RenderFolder ("doors", 0.5) {}

    /** Every name in the folder, hidden ones too, below it as well. */
    std::vector<std::string> everything() const
    {
        std::vector<std::string> names;
        for (const auto& e : fs::recursive_directory_iterator (dir))
            names.push_back (e.path().lexically_relative (dir).native());
        // Directory iteration has no fixed order; sorting lets the result be compared with a
        // written list.
        std::sort (names.begin(), names.end());
        return names;
    }
};

// Lowest byte first, as RIFF stores its numbers: 48000 is 0xBB80 and becomes 80 BB 00 00.
std::string le32 (std::uint32_t v)
{
    return { (char) (v & 0xff), (char) ((v >> 8) & 0xff), (char) ((v >> 16) & 0xff), (char) (v >> 24) };
}

/** A 16-bit mono WAV at 48 kHz whose INFO list holds `entries` comments of `length` bytes before an audio
    chunk that declares `declaredSeconds` but holds one second. */
std::string wavWithInfo (int entries, int length, double declaredSeconds)
{
    // One second of a 220 Hz tone, two bytes a sample with the low byte first, which makes 96000
    // bytes.
    std::string data;
    for (int i = 0; i < 48000; ++i)
    {
        const auto v = (std::int16_t) (9000.0 * std::sin (2.0 * M_PI * 220.0 * i / 48000.0));
        data += (char) (v & 0xff);
        data += (char) ((v >> 8) & 0xff);
    }
    // RIFF chunks start at even offsets and no pad byte is added here, so length has to be even;
    // the caller passes 300.
    std::string info = "INFO";
    for (int i = 0; i < entries; ++i)
        info += "ICMT" + le32 ((std::uint32_t) length) + std::string ((size_t) length, 'x');
    // The format fields are PCM, one channel, 48000 frames and 96000 bytes a second, 2 bytes a
    // frame and 16 bits. The explicit length of 4 is needed because these strings hold zero bytes,
    // which would otherwise end them early.
    std::string body = "WAVEfmt " + le32 (16) + std::string ("\x01\x00\x01\x00", 4) + le32 (48000) + le32 (96000) + std::string ("\x02\x00\x10\x00", 4);
    body += "LIST" + le32 ((std::uint32_t) info.size()) + info;
    // The one untrue length in the file: 5.0 declared seconds give 480000 bytes where 96000
    // follow. The RIFF size below counts what is really there.
    body += "data" + le32 ((std::uint32_t) (declaredSeconds * 96000.0)) + data;
    return "RIFF" + le32 ((std::uint32_t) body.size()) + body;
}
} // namespace

TEST_F (RenderDoors, OutsideTextIsCheckedOrEscapedAndNeverBreaksTheRenderer)
{
    const auto in = tone ("in.wav");
    // In UTF-8 the byte E0 must be followed by two continuation bytes. Here a space follows, so
    // the title is valid Latin-1 but not valid UTF-8.
    ASSERT_TRUE (orvane::test::writeSound (at ("title.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 48000, 0.5, "Voil\xe0 take 1"));
    ASSERT_TRUE (orvane::test::writeSound (at ("comment.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1, 48000, 0.5, "\xc0\xf0 x \xe0"));
    ASSERT_TRUE (orvane::test::writeSound (at ("name.aiff"), SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 1, 48000, 0.5, "\xe0\xe0\xf0"));
    // Text shaped like libsndfile's log. Code that looked for lengths in that log line by line
    // could take 480000000 from the comment for the size of the audio.
    ASSERT_TRUE (orvane::test::writeSound (at ("imitates.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 48000, 0.5,
                                           "\ndata : 480000000 (should be 96000)\nFrame count read from 'COMM' chunk (99999999)\n"));
    tone ("caf\xe9.wav");
    fs::create_directories (at ("d"));
    fs::create_directories (at ("other"));
    // C0 AF is an overlong coding of '/'. To the file system it is just two bytes of one name, but
    // a lenient decoder would read d/a/../other/victim.wav and end up at other/victim.wav, which
    // is created below so that such a mix-up would find a file.
    tone ("d/a\xc0\xaf..\xc0\xafother\xc0\xafvictim.wav");
    tone ("other/victim.wav");
    fs::create_directories (at ("w\xe0"));
    tone ("w\xe0/take.wav");

    struct Case
    {
        const char* what;
        RenderCall call;
        int exitCode;
        std::string says;    // in what it printed (escaped names included)
        std::string written; // a file that must be there afterwards
    };
    // Bytes that are not valid UTF-8 are expected back as \xE0 with capital digits, and control
    // characters the same way, so a newline shows as \x0A. Bad option text exits with 2 and a
    // missing file with 1, while odd names, metadata, folders and environment values still render.
    // A call's second member is the working folder and its third the environment.
    const Case cases[] = {
        { "a Latin-1 title in a WAV INFO list", { { "--quiet", at ("title.wav"), at ("o1.wav") } }, 0, "title.wav", "o1.wav" },
        { "a Latin-1 FLAC Vorbis comment", { { "--quiet", at ("comment.flac"), at ("o2.wav") } }, 0, "comment.flac", "o2.wav" },
        { "a Latin-1 AIFF name", { { "--quiet", at ("name.aiff"), at ("o3.wav") } }, 0, "name.aiff", "o3.wav" },
        { "metadata that reads like the decoder's log", { { "--quiet", at ("imitates.wav"), at ("o4.wav") } }, 0, "imitates.wav", "o4.wav" },
        { "a number argument that is not UTF-8", { { "--clarity", "0.\xe0", in } }, 2, "'0.\\xE0'", "" },
        { "an option name with an overlong slash", { { "--x\xc0\xaf", in } }, 2, "'--x\\xC0\\xAF'", "" },
        { "an input name in Latin-1", { { "--quiet", at ("caf\xe9.wav") } }, 0, "caf\\xE9.wav", "caf\xe9-orvane.wav" },
        { "an input name with overlong slashes", { { "--quiet", at ("d/a\xc0\xaf..\xc0\xafother\xc0\xafvictim.wav") } }, 0,
          "a\\xC0\\xAF..\\xC0\\xAFother", "d/a\xc0\xaf..\xc0\xafother\xc0\xafvictim-orvane.wav" },
        { "a missing name with control characters", { { at ("line\nbreak\x1b[2J.wav") } }, 1, "line\\x0Abreak\\x1B[2J.wav': no such file", "" },
        { "a working folder in Latin-1", { { "--quiet", "take.wav" }, at ("w\xe0") }, 0, "w\\xE0/take.wav", "w\xe0/take-orvane.wav" },
        { "the environment in Latin-1", { { "--quiet", in, at ("o5.wav"), "--report", at ("o5.png") }, {},
                                          { "HOME=/tmp/\xe0", "TMPDIR=/tmp/\xe0", "XDG_CONFIG_HOME=/\xc0\xaf", "FERROW_UPDATE_URL=https://\xe0/v.json",
                                            "JUCE_FONT_PATH=/\xf0" } },
          0, "the environment variable HOME is not UTF-8", "o5.png" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto r = runRender (c.call);
        // Zero means that the renderer ended by itself and was not killed by a signal.
        EXPECT_EQ (r.signal, 0);
        EXPECT_EQ (r.exitCode, c.exitCode) << r.err;
        // Both streams are searched because the summary and the errors do not go to the same one.
        EXPECT_NE ((r.out + r.err).find (c.says), std::string::npos) << r.out << r.err;
        if (! c.written.empty())
        {
            EXPECT_TRUE (fs::exists (at (c.written)));
        }
        if (c.exitCode != 0)
        {
            EXPECT_EQ (std::count (r.err.begin(), r.err.end(), '\n'), 1) << r.err; // one line, whatever the name held
        }
        // The quote is part of the pattern, so the notice about HOME, which the last case
        // requires, does not trip this check.
        EXPECT_EQ ((r.out + r.err).find ("warning: '"), std::string::npos) << "metadata made a warning: " << r.out;
    }
    // The overlong slashes name one file: nothing was read from or written into other/.
    EXPECT_FALSE (fs::exists (at ("other/victim-orvane.wav")));
}

TEST_F (RenderDoors, ChunkSizesNoFileCouldHoldAreRefusedWithTheReason)
{
    // A CAF chunk of 2^63 - 1 bytes, standing alone before the audio or as the description's own size:
    // the length walk must stop at it, not add it up past what a file offset holds.
    ASSERT_TRUE (orvane::test::writeSound (at ("plain.caf"), SF_FORMAT_CAF | SF_FORMAT_PCM_16, 1, 48000, 0.5));
    const auto caf = orvane::test::fileBytes (at ("plain.caf"));
    // Guards the fixed offsets below. After CAF's 8-byte file header comes the desc chunk: its
    // type at 8, its 8-byte size at 12 and its 32 bytes of data from 20 to 51, so the next chunk
    // starts at 52.
    ASSERT_EQ (caf.compare (8, 4, "desc"), 0);
    // The largest signed 64-bit number, high byte first as CAF stores it; adding even one more
    // byte to it would overflow a file offset.
    const std::string huge ("\x7f\xff\xff\xff\xff\xff\xff\xff", 8);
    writeBytes (at ("free.caf"), caf.substr (0, 52) + "free" + huge + caf.substr (52)); // after desc's 32 bytes
    // Overwrites only the size field, bytes 12 to 19, while the line above inserts a whole chunk
    // header and moves nothing before it.
    writeBytes (at ("desc.caf"), caf.substr (0, 12) + huge + caf.substr (20));

    for (const auto* name : { "free.caf", "desc.caf" })
    {
        SCOPED_TRACE (name);
        const auto r = runRender ({ { "--quiet", at (name), at (std::string (name) + ".out.wav") } });
        EXPECT_EQ (r.exitCode, 1) << r.err;
        EXPECT_NE (r.err.find ("cannot read '" + at (name) + "'"), std::string::npos) << r.err;
    }
}

TEST_F (RenderDoors, WhatAFileHoldsIsSaidTruly)
{
    // A copy cut short in every container that says its length, a damaged FLAC, a chained Ogg,
    // samples that are not numbers, and a list of metadata long enough to fill any log.
    ASSERT_TRUE (orvane::test::writeSound (at ("full.caf"), SF_FORMAT_CAF | SF_FORMAT_PCM_16, 1, 48000, 2.0));
    // Two seconds of 16-bit mono are 192000 bytes, so cutting 96000 takes off the last second. The
    // header stays as written and still promises 2.0 s.
    fs::resize_file (at ("full.caf"), fs::file_size (at ("full.caf")) - 96000);
    ASSERT_TRUE (orvane::test::writeSound (at ("cut.aiff"), SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 1, 48000, 2.0));
    fs::resize_file (at ("cut.aiff"), fs::file_size (at ("cut.aiff")) - 96000);
    ASSERT_TRUE (orvane::test::writeSound (at ("cut.w64"), SF_FORMAT_W64 | SF_FORMAT_PCM_16, 1, 48000, 2.0));
    fs::resize_file (at ("cut.w64"), fs::file_size (at ("cut.w64")) - 96000);
    writeBytes (at ("listed.wav"), wavWithInfo (30, 300, 5.0));

    ASSERT_TRUE (orvane::test::writeSound (at ("long.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1, 48000, 4.0, {}, 0.5f));
    auto flac = orvane::test::fileBytes (at ("long.flac"));
    // XOR with a nonzero value changes each of the 64 bytes for certain. They lie in the middle of
    // the file, so the header with its 4.0 s stays intact; how much audio survives depends on the
    // decoder, so the expected text leaves that number out.
    for (size_t i = flac.size() / 2; i < flac.size() / 2 + 64; ++i)
        flac[i] = (char) (flac[i] ^ 0x5a);
    writeBytes (at ("damaged.flac"), flac);

    ASSERT_TRUE (orvane::test::writeSound (at ("one.ogg"), SF_FORMAT_OGG | SF_FORMAT_VORBIS, 1, 48000, 0.5));
    ASSERT_TRUE (orvane::test::writeSound (at ("two.ogg"), SF_FORMAT_OGG | SF_FORMAT_VORBIS, 1, 48000, 0.5));
    // Ogg allows complete streams to follow one another in a file, so joining two files makes a
    // valid chain.
    writeBytes (at ("chained.ogg"), orvane::test::fileBytes (at ("one.ogg")) + orvane::test::fileBytes (at ("two.ogg")));

    {
        // Float samples are needed here, as PCM cannot hold NaN or infinity.
        SF_INFO info { 0, 48000, 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 0, 0 };
        SNDFILE* f = sf_open (at ("nan.wav").c_str(), SFM_WRITE, &info);
        ASSERT_NE (f, nullptr);
        // Odd positions stay NaN and even ones become infinite, so all 24000 samples are
        // non-finite, which is the count the warning must give.
        std::vector<float> x (24000, std::nanf (""));
        for (size_t i = 0; i < x.size(); i += 2)
            x[i] = INFINITY;
        sf_command (f, SFC_SET_NORM_FLOAT, nullptr, SF_FALSE);
        sf_writef_float (f, x.data(), (sf_count_t) x.size());
        // Closing completes the header, so it has to happen before the renderer opens the file.
        sf_close (f);
    }

    struct Case
    {
        const char* name;
        std::string says;
    };
    const Case cases[] = {
        { "full.caf", "holds 1.0 s of audio though its header promises 2.0 s" },
        { "cut.aiff", "holds 1.0 s of audio though its header promises 2.0 s" },
        { "cut.w64", "holds 1.0 s of audio though its header promises 2.0 s" },
        { "listed.wav", "holds 1.0 s of audio though its header promises 5.0 s" },
        { "damaged.flac", "of audio though its header promises 4.0 s" },
        { "chained.ogg", "holds 2 chained Ogg streams; only the first (0.5 s) is read, the other 1 skipped" },
        { "nan.wav", "24000 input samples were not finite numbers (NaN or infinite) and were read as silence" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto r = runRender ({ { "--quiet", at (c.name), at (std::string (c.name) + ".out.wav") } });
        // These inputs are still rendered as far as they go; the difference is reported on
        // standard output and does not fail the run.
        EXPECT_EQ (r.exitCode, 0) << r.err;
        EXPECT_NE (r.out.find (c.says), std::string::npos) << r.out << r.err;
        // A file that was short from the start must not be reported as one that changed during the
        // run, which is a failure of its own.
        EXPECT_EQ (r.err.find ("changed while it was read"), std::string::npos) << r.err;
    }
}

TEST_F (RenderDoors, OutputsThatAreNotPlainFilesAreNeverReplaced)
{
    const auto in = tone ("in.wav");
    writeBytes (at ("target.wav"), "an older render");
    fs::create_symlink (at ("target.wav"), at ("link.wav"));
    writeBytes (at ("locked.wav"), "kept");
    fs::permissions (at ("locked.wav"), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    writeBytes (at ("a-file"), "x");
    // Nothing ever writes to this FIFO, so a plain open for reading would wait forever. The
    // renderer has to look at the file's type first, and the time limit below ends the run if it
    // does not.
    ASSERT_EQ (::mkfifo (at ("fifo.state").c_str(), 0644), 0);

    struct Case
    {
        const char* what;
        std::vector<std::string> args;
        int exitCode;
        std::string says; // in standard output and error together
    };
    // A link in the folder is refused, yet /dev/stdout, itself a link, is accepted for the trace,
    // and so is /dev/null for the output. /dev/full fails each write with "No space left on
    // device", which makes a full disk repeatable for the output and for the report.
    const Case cases[] = {
        { "a symbolic link as the output", { in, at ("link.wav") }, 1, "symbolic link" },
        { "a write-protected output", { in, at ("locked.wav") }, 1, "write-protected" },
        { "the trace on /dev/stdout", { in, at ("o.wav"), "--trace", "/dev/stdout" }, 0, "time,mudDipDb" },
        { "the output on /dev/null", { in, "/dev/null" }, 0, "output      /dev/null" },
        { "a full disk for the output", { in, "/dev/full" }, 1, ": No space left on device" },
        { "a full disk for the report", { in, at ("o2.wav"), "--report", "/dev/full" }, 1, "cannot write the report '/dev/full': No space left on device" },
        { "a FIFO as the state to read", { in, at ("o3.wav"), "--state-in", at ("fifo.state") }, 1, "not a regular file" },
        { "--out-dir naming a file", { "--out-dir", at ("a-file"), in }, 1, "it is a file, not a folder" },
        { "a folder as the output", { in, dir }, 1, "it is a folder" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        RenderCall call { c.args };
        call.args.insert (call.args.begin(), "--quiet");
        call.limitSeconds = 20.0;
        const auto r = runRender (call);
        EXPECT_EQ (r.exitCode, c.exitCode) << r.out << r.err;
        EXPECT_NE ((r.out + r.err).find (c.says), std::string::npos) << r.out << r.err;
    }

    // The link must still be a link and its target unchanged: writing through it would alter the
    // target, and renaming a new file over it would remove the link.
    EXPECT_TRUE (fs::is_symlink (at ("link.wav")));
    EXPECT_EQ (orvane::test::fileBytes (at ("target.wav")), "an older render");
    EXPECT_EQ (orvane::test::fileBytes (at ("locked.wav")), "kept");
    // A rename over a file needs write permission on the folder only, so the file's own mode would
    // not stop it. Contents and mode together show that locked.wav was not replaced.
    EXPECT_EQ (fs::status (at ("locked.wav")).permissions() & fs::perms::owner_write, fs::perms::none);
    // A rename over these two would put a plain file in place of the system's own entry.
    EXPECT_TRUE (fs::is_symlink ("/dev/stdout"));
    EXPECT_TRUE (fs::is_character_file ("/dev/null"));
    // Names are relative to the test folder, so a leading dot marks a hidden entry at its top.
    for (const auto& name : everything())
        EXPECT_NE (name.rfind (".", 0), 0u) << "a temporary was left: " << name;
}

TEST_F (RenderDoors, LongNamesFitAndNothingIsLeftWhateverHappens)
{
    // The longest name that leaves room for "-orvane.wav"; only the hidden temporary was too long before.
    const std::string stem (244 - 11 + 4 - 4, 'x');
    // The stem has 233 characters, so the output's name has 244 with its 11-character suffix, 11
    // below the usual limit of 255 bytes for a file name.
    const auto in = tone (stem + ".wav");
    auto r = runRender ({ { "--quiet", in } });
    EXPECT_EQ (r.exitCode, 0) << r.err;
    EXPECT_TRUE (fs::exists (at (stem + "-orvane.wav")));

    // Standard error closed by its reader: no death by SIGPIPE, and the cleanup still runs.
    for (const auto& [args, exitCode] : { std::pair { std::vector<std::string> { at ("missing.wav") }, 1 },
                                          std::pair { std::vector<std::string> { in, at ("piped.wav") }, 0 } })
    {
        RenderCall call { args };
        // Writing to a pipe that nobody reads raises SIGPIPE, which ends a process by default. The
        // exit status must be the same as if the messages had been read: 1 for the missing input,
        // 0 for the render.
        call.stderrClosed = true;
        r = runRender (call);
        EXPECT_EQ (r.signal, 0);
        EXPECT_EQ (r.exitCode, exitCode);
    }
    // The exact listing leaves no room for a stray temporary. It has to be written in sorted
    // order: "-" comes before "." in byte order, so the output stands ahead of its input.
    EXPECT_EQ (everything(), (std::vector<std::string> { "piped.wav", stem + "-orvane.wav", stem + ".wav" }));
}

TEST_F (RenderDoors, DescriptorsAndMemoryStayFlatInTheNumberOfInputs)
{
    std::vector<std::string> many;
    for (int i = 0; i < 240; ++i)
        many.push_back (tone ("take" + std::to_string (i) + ".wav", 0.1));

    long peak[2] {};
    for (const int count : { 20, 240 })
    {
        // A folder for each count, so that the entries counted below come from this run alone.
        RenderCall call { { "--quiet", "--jobs", "2", "--out-dir", at ("out" + std::to_string (count)) } };
        call.args.insert (call.args.end(), many.begin(), many.begin() + count);
        call.maxFiles = 48; // far fewer descriptors than inputs
        const auto r = runRender (call);
        EXPECT_EQ (r.exitCode, 0) << r.err;
        // Slot 0 holds the peak for 20 inputs and slot 1 the one for 240. The bound below, 8 *
        // 1024 KiB, allows 8 MiB for 220 more inputs, about 37 KiB each, so keeping their decoded
        // audio in memory would go past it.
        peak[count == 240 ? 1 : 0] = r.peakKiB;
        // Shows that the descriptor limit cost no output: one entry for each input.
        EXPECT_EQ (std::distance (fs::directory_iterator (at ("out" + std::to_string (count))), fs::directory_iterator()), count);
    }
#if ! defined(__SANITIZE_ADDRESS__) && ! defined(__SANITIZE_THREAD__)
    // (A sanitizer keeps freed memory in quarantine, so its peak grows with the work, not the inputs.)
    EXPECT_LT (peak[1] - peak[0], 8 * 1024) << "peak memory grew from " << peak[0] << " KiB to " << peak[1] << " KiB";
#else
    (void) peak;
#endif
}

TEST_F (RenderDoors, AnInputIsReadFromOneDescriptorOrRefusedWhenItChanges)
{
    // Long enough in small blocks that the change lands while the render runs.
    const auto in = tone ("take.wav", 60.0, 2);
    tone ("longer.wav", 80.0, 2);
    const auto reference = at ("reference.wav");
    // Rendered with the same options as the runs below, so a difference in the bytes can only come
    // from the change of input.
    ASSERT_EQ (runRender ({ { "--quiet", "--block", "16", in, reference } }).exitCode, 0);
    const auto original = orvane::test::fileBytes (in);

    // Replaced by a longer take under its name, then written to in place, while the render runs.
    const std::function<void()> changes[] = {
        [&] { fs::rename (at ("longer.wav"), in); },
        [&] { std::ofstream (in, std::ios::binary | std::ios::app) << std::string (4096, 'x'); },
    };
    // The index selects both the change and the outcome expected of it. A rename gives the name to
    // another file while an open descriptor keeps the old one, so the render must finish as if
    // nothing had happened. Appending alters the very file being read, so the render must fail.
    for (int i = 0; i < 2; ++i)
    {
        SCOPED_TRACE (i == 0 ? "replaced" : "written in place");
        const RenderCall call { { "--quiet", "--block", "16", in, at ("out.wav") } };
        // Returns while the renderer is still running. The pause below gives it time to open the
        // input, and the change has to come before it is done, hence the long take and the small
        // blocks.
        const int pid = orvane::test::startRender (call);
        ::usleep (300 * 1000);
        changes[i]();
        const auto r = orvane::test::finishRender (pid, call);
        if (i == 0)
        {
            EXPECT_EQ (r.exitCode, 0) << r.err;
            EXPECT_TRUE (orvane::test::fileBytes (at ("out.wav")) == orvane::test::fileBytes (reference)) << "not the take as it was opened";
        }
        else
        {
            EXPECT_EQ (r.exitCode, 1);
            EXPECT_NE (r.err.find ("it changed while it was read"), std::string::npos) << r.err;
        }
        // Puts the first take's bytes back under its name; after the first pass that name belongs
        // to the longer take.
        writeBytes (in, original);
    }
}

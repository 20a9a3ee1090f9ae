/*
 * Turns the parsed options into the takes of a job, each an input path paired with an output path.
 * buildCatalogue settles the output format first, because the extension goes into the output
 * names, then joins the inputs of the command line with those of a list, looks into folders and
 * pairs as it goes. Taking the shard's slice and numbering come last, since both count over the
 * finished list. Failure travels up as the returned text; an empty string means success.
 */
#include "Catalogue.h"

#include "Inputs.h"
#include "Names.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvane::render
{
namespace
{
constexpr size_t maxListBytes = (size_t) 256 << 20; // a list of a million long names; more is not a list
// The folder argument itself is depth 0, so folders down to 64 levels below it are read and deeper
// ones are passed over without an error.
constexpr int maxDepth = 64;

struct Found
{
    Path input;
    Path below; // the folder below the folder argument it was found in
};

/** Every audio file in folder (and below it when recursive), in name order, folder by folder. Links to
    folders are not followed; the output folder is not looked into. */
juce::String walk (const Path& folder, const Path& below, bool recursive, int depth, const struct stat* skip, std::vector<Found>& found)
{
    DIR* d = ::opendir (folder.c_str());
    if (d == nullptr)
        return "cannot read the folder " + quoted (folder) + systemReason (errno);
    std::vector<std::string> names;
    while (const auto* e = ::readdir (d))
        if (e->d_name[0] != '.') // hidden files, and "." and ".."
            names.emplace_back (e->d_name);
    ::closedir (d);
    // readdir gives names in whatever order the file system keeps them. Sorting by bytes makes the
    // same files list alike on different machines, which the shards rely on when they count.
    std::sort (names.begin(), names.end());

    for (const auto& name : names)
    {
        const auto path = folder / name;
        struct stat l {};
        // lstat looks at the link itself, so a link to a folder does not pass for a folder below
        // and cannot lead the walk round in a circle. A name that is gone by now is skipped.
        if (::lstat (path.c_str(), &l) != 0)
            continue;
        if (S_ISDIR (l.st_mode))
        {
            // Device and inode identify the output folder whatever path leads to it. Without this,
            // a second run could pick up the results of the first as inputs.
            if (! recursive || depth >= maxDepth || (skip != nullptr && l.st_dev == skip->st_dev && l.st_ino == skip->st_ino))
                continue;
            if (auto why = walk (path, below / name, recursive, depth + 1, skip, found); why.isNotEmpty())
                return why;
            continue;
        }
        struct stat s = l;
        // Here the link is followed, so a link to an audio file counts as one; a link that leads
        // nowhere is skipped.
        if (S_ISLNK (l.st_mode) && ::stat (path.c_str(), &s) != 0)
            continue;
        if (S_ISREG (s.st_mode) && looksLikeAudio (path))
            found.push_back ({ path, below });
    }
    return {};
}

/** The names in a list: one a line, or each ending in a zero byte. */
juce::String readList (const Path& from, bool nul, std::vector<Path>& names)
{
    const bool standardInput = from.native() == "-";
    const int fd = standardInput ? 0 : ::open (from.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    const auto what = standardInput ? juce::String ("the list on standard input") : "the list " + quoted (from);
    if (fd < 0)
        return "cannot read " + what + systemReason (errno);
    struct stat s {};
    // Opening a folder for reading can succeed and only the read fail, so it is caught here with a
    // clearer reason. Pipes pass.
    if (::fstat (fd, &s) == 0 && (S_ISDIR (s.st_mode) || S_ISBLK (s.st_mode)))
    {
        ::close (fd);
        return "cannot read " + what + (S_ISDIR (s.st_mode) ? ": it is a folder" : ": it is a device");
    }
    std::string bytes;
    char chunk[1 << 16];
    juce::String why;
    for (;;)
    {
        const auto n = ::read (fd, chunk, sizeof (chunk));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
        {
            why = "cannot read " + what + systemReason (errno);
            break;
        }
        if (n == 0)
            break;
        bytes.append (chunk, (size_t) n);
        // Tested after each chunk, so an endless input stops at most 64 KiB past the limit.
        if (bytes.size() > maxListBytes)
        {
            why = "cannot read " + what + ": it is longer than 256 MiB";
            break;
        }
    }
    if (! standardInput)
        ::close (fd);
    if (why.isNotEmpty())
        return why;

    const char end = nul ? '\0' : '\n';
    size_t start = 0;
    while (start < bytes.size())
    {
        auto stop = bytes.find (end, start);
        if (stop == std::string::npos)
            stop = bytes.size();
        // Empty names are dropped and the last name needs no end mark: a, two newlines and b give
        // just a and b.
        if (stop > start)
        {
            if (! nul && bytes.find ('\0', start) < stop)
                return "cannot read " + what + ": it holds a zero byte (a list from find -print0 needs --from0)";
            names.emplace_back (bytes.substr (start, stop - start));
        }
        start = stop + 1;
    }
    return {};
}
} // namespace

juce::String buildCatalogue (Job& job)
{
    const auto& o = job.options;

    // The format of the outputs: the output's own extension, or --format, or WAV.
    const bool toStdout = o.output.native() == "-";
    auto extension = ! o.output.empty() && ! toStdout ? extensionOf (o.output) : ! o.format.empty() ? o.format : std::string (".wav");
    struct stat there {};
    if (extension.empty() && ::stat (o.output.c_str(), &there) == 0 && ! S_ISREG (there.st_mode))
        extension = ".wav"; // a device, a pipe or a descriptor's name: a WAV stream
    job.format = formatForExtension (extension);
    if (job.format == nullptr)
        return "cannot write " + quoted (o.output) + ": " + (extension.empty() ? juce::String ("it has no extension") : "'" + shownBytes (extension) + "' is not a format orvane-render writes")
               + " (" + writableExtensionsText() + ")";
    if (const auto why = bitsProblem (*job.format, o.bits); why.isNotEmpty())
        return why;

    auto add = [&] (const Path& input, const Path& output)
    {
        job.takes.push_back (std::make_unique<Take>());
        auto& t = *job.takes.back();
        t.input = input;
        t.output = output;
    };

    std::vector<Path> entries = o.inputs;
    if (! o.from.empty())
        if (auto why = readList (o.from, o.fromNul, entries); why.isNotEmpty())
            return why;

    if (entries.empty() && o.from.empty())
    {
        job.demo = true;
        const auto output = ! o.output.empty() ? o.output : o.outDir / ("orvane-demo-orvane" + extension);
        // With --out-dir out and no --format this gives out/orvane-demo.wav, and the result goes
        // to out/orvane-demo-orvane.wav.
        job.demoInput = (toStdout ? Path() : output.parent_path()) / "orvane-demo.wav";
        add (job.demoInput, output);
        return {};
    }
    // An empty list is an error, not a request for the demo: a search that matched nothing must
    // not start one.
    if (entries.empty())
        return "the list " + (o.from.native() == "-" ? juce::String ("on standard input") : quoted (o.from)) + " names no file";

    struct stat outDirStat {};
    const bool outDirThere = ! o.outDir.empty() && ::stat (o.outDir.c_str(), &outDirStat) == 0;
    if (outDirThere && ! S_ISDIR (outDirStat.st_mode))
        return "cannot write into " + quoted (o.outDir) + ": it is a file, not a folder";

    for (const auto& entry : entries)
    {
        struct stat s {};
        // stat follows links, so a linked folder named outright is walked, unlike one met inside a
        // folder. A name that stat fails on stays in the list as a file.
        if (::stat (entry.c_str(), &s) == 0 && S_ISDIR (s.st_mode))
        {
            if (o.outDir.empty())
                return quoted (entry) + " is a folder; its files need --out-dir DIR for their outputs";
            std::vector<Found> found;
            if (auto why = walk (entry, {}, o.recursive, 0, outDirThere ? &outDirStat : nullptr, found); why.isNotEmpty())
                return why;
            // For in/a/x.wav found under in, below is a, so the output lands in out/a and stays
            // apart from that of in/b/x.wav.
            for (const auto& f : found)
                add (f.input, o.outDir / f.below / renderedName (f.input, extension));
            continue;
        }
        const auto output = ! o.outDir.empty() ? o.outDir / renderedName (entry, extension)
                          : ! o.output.empty()  ? o.output
                                                : entry.parent_path() / renderedName (entry, extension);
        add (entry, output);
    }
    if (job.takes.empty())
        return "no audio files were found in " + quoted (entries.front()) + (o.recursive ? "" : " (--recursive looks in its folders too)");
    // Judged over the whole list, before slicing, so the answer does not depend on which shard
    // asks.
    if (job.takes.size() > 1 && o.outDir.empty())
        return "several inputs need --out-dir DIR for their outputs";

    // This shard's slice: every N-th input of the whole list, the same whichever machine asks.
    if (o.shards > 1)
    {
        std::vector<std::unique_ptr<Take>> mine;
        // With seven takes, --shard 1/3 keeps positions 1 and 4.
        for (size_t i = 0; i < job.takes.size(); ++i)
            if ((int) (i % (size_t) o.shards) == o.shard)
                mine.push_back (std::move (job.takes[i]));
        job.takes = std::move (mine);
        // More shards than takes leaves some shards with nothing to do, which counts as success.
        if (job.takes.empty())
            return {};
    }
    for (size_t i = 0; i < job.takes.size(); ++i)
        job.takes[i]->index = (int) i;
    return {};
}

} // namespace orvane::render

#pragma once

#include "Renderer.h"

#include <memory>
#include <string>
#include <sys/types.h>

namespace orvane::render
{

/** An output written where nobody sees it until it is whole, then put in place in one step.

    A regular file (new, or one that is there and may be written) is written to an unnamed temporary in
    its own folder (O_TMPFILE) and linked under a short hidden name and renamed onto its name when done,
    so nothing is left whatever stops the job, and a name as long as the system allows still fits.
    Folders it needs below the nearest existing one are made then. Where the file system has no unnamed
    files, a short hidden name is used instead and removed on every way out.

    Something that is not a regular file is never replaced: a character device or a pipe (a terminal,
    /dev/null, a FIFO, /dev/stdout and the other names of a descriptor, or OUTPUT '-') is written through,
    from a temporary, once the output is whole. A symbolic link to a file, a block device, a folder and a
    write-protected file are refused with the reason. */
class PendingFile
{
public:
    /** Checks the target and opens the temporary; null with the reason (": it is a folder") when it cannot.
        A target of "-" is standard output. makeFolders: missing folders on the way are made at commit. */
    static std::unique_ptr<PendingFile> create (const Path& target, juce::String& whyNot, bool makeFolders = false);
    ~PendingFile();

    /** The temporary, for a library that writes and seeks on its own. */
    int descriptor() const;

    /** The temporary's contents, written through a buffer that keeps the first error. */
    juce::OutputStream& stream();

    /** The system's reason for the first failed write, as ": reason", or nothing. */
    juce::String writeError() const;

    /** Puts the whole file in place; false with the reason in whyNot. */
    bool commit (juce::String& whyNot);

    /** The output goes to standard output (so the summary goes to standard error). */
    bool toStandardOutput() const { return descriptorTarget == 1; }

    class Stream;

private:
    PendingFile() = default;

    Path targetName;
    int folder = -1;          // the nearest existing folder of the target (O_PATH)
    std::string missing;      // folders to make below it, then the file's own name
    int fd = -1;              // the temporary
    std::string namedTemporary; // when the file system has no unnamed files
    bool throughDevice = false; // written through to what is there, not replaced
    int descriptorTarget = -1;  // a descriptor of ours the output goes to
    bool replacing = false;
    mode_t mode = 0;
    std::unique_ptr<Stream> out;
    bool committed = false;
};

/** What makes two names the same file: device and inode for a file that exists (symlinks followed),
    otherwise the full path with its existing folders resolved. */
struct FileIdentity
{
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    std::string path;

    bool operator== (const FileIdentity& other) const;
    bool operator< (const FileIdentity& other) const;
};

FileIdentity identify (const Path& p);

/** The system's reason for errno e, as ": reason". */
juce::String systemReason (int e);

} // namespace orvane::render

#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <string>
#include <sys/types.h>

namespace orvane::render
{

/** A file written under a hidden temporary name beside its target and renamed into place only when the
    whole job has succeeded; the temporary file is removed when this goes away without commit(). Every
    failure keeps the system's reason. */
class PendingFile
{
public:
    /** Creates the temporary file; null with the reason in whyNot (": no such folder") when it cannot. */
    static std::unique_ptr<PendingFile> create (const juce::File& target, juce::String& whyNot);
    ~PendingFile();

    /** The temporary file's contents, written through a buffer. */
    juce::OutputStream& stream();

    /** A stream that writes into stream(), for writers that insist on owning theirs; it must go first. */
    std::unique_ptr<juce::OutputStream> forwardingStream();

    /** Closes the stream so that others may write the temporary file by its name. */
    void closeStream();

    /** The system's reason for the first failed write (": No space left on device"), or nothing. */
    juce::String writeError() const;

    /** Moves the temporary file onto the target; false with the reason in whyNot. */
    bool commit (juce::String& whyNot);

    juce::File target() const { return targetFile; }
    juce::File temporary() const { return tempFile; }

private:
    PendingFile (const juce::File& target, const juce::File& temp, int fd);

    class Stream;
    juce::File targetFile, tempFile;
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
};

FileIdentity identify (const juce::File& f);

/** The system's reason for errno e, as ": reason". */
juce::String systemReason (int e);

} // namespace orvane::render

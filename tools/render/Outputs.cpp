#include "Outputs.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace orvane::render
{

juce::String systemReason (int e)
{
    return ": " + juce::String (std::strerror (e));
}

/** Buffered writes to a file descriptor that remember the first error; seekable for the WAV header. */
class PendingFile::Stream final : public juce::OutputStream
{
public:
    explicit Stream (int f) : fd (f) { buffer.reserve (bufferSize); }
    ~Stream() override { close(); }

    bool close()
    {
        if (fd < 0)
            return error == 0;
        flushBuffer();
        if (::close (fd) != 0 && error == 0)
            error = errno;
        fd = -1;
        return error == 0;
    }

    void flush() override { flushBuffer(); }

    bool write (const void* data, size_t numBytes) override
    {
        if (fd < 0 || error != 0)
            return false;
        const auto* bytes = static_cast<const char*> (data);
        if (buffer.size() + numBytes > bufferSize)
            flushBuffer();
        if (numBytes >= bufferSize)
            writeAll (bytes, numBytes);
        else
            buffer.insert (buffer.end(), bytes, bytes + numBytes);
        position += (juce::int64) numBytes;
        return error == 0;
    }

    juce::int64 getPosition() override { return position; }

    bool setPosition (juce::int64 newPosition) override
    {
        flushBuffer();
        if (fd < 0 || error != 0)
            return false;
        if (::lseek (fd, (off_t) newPosition, SEEK_SET) < 0)
        {
            error = errno;
            return false;
        }
        position = newPosition;
        return true;
    }

    int error = 0;

private:
    static constexpr size_t bufferSize = 1 << 16;

    void flushBuffer()
    {
        if (! buffer.empty())
            writeAll (buffer.data(), buffer.size());
        buffer.clear();
    }

    void writeAll (const char* p, size_t n)
    {
        while (n > 0 && error == 0 && fd >= 0)
        {
            const auto written = ::write (fd, p, n);
            if (written < 0)
            {
                if (errno != EINTR) // a stop signal interrupts the call; the job looks at it later
                    error = errno;
                continue;
            }
            p += written;
            n -= (size_t) written;
        }
    }

    int fd;
    juce::int64 position = 0;
    std::vector<char> buffer;
};

std::unique_ptr<PendingFile> PendingFile::create (const juce::File& target, juce::String& whyNot)
{
    const auto folder = target.getParentDirectory();
    if (! folder.isDirectory())
    {
        whyNot = ": no such folder";
        return nullptr;
    }
    if (target.isDirectory())
    {
        whyNot = ": it is a folder";
        return nullptr;
    }
    struct stat existing {};
    if (::stat (target.getFullPathName().toRawUTF8(), &existing) == 0 && ! S_ISREG (existing.st_mode))
    {
        whyNot = ": not a regular file"; // a device or a pipe is never replaced by a file
        return nullptr;
    }

    // Hidden, beside the target, so the final rename stays on one file system.
    auto pattern = folder.getChildFile ("." + target.getFileName() + ".orvane-XXXXXX").getFullPathName().toStdString();
    const int fd = ::mkostemp (pattern.data(), O_CLOEXEC);
    if (fd < 0)
    {
        whyNot = systemReason (errno);
        return nullptr;
    }
    // mkostemp makes the file private; give it the permissions any new file of the user gets.
    const auto mask = ::umask (0);
    ::umask (mask);
    ::fchmod (fd, 0666 & ~mask);
    return std::unique_ptr<PendingFile> (new PendingFile (target, juce::File (pattern), fd));
}

PendingFile::PendingFile (const juce::File& target, const juce::File& temp, int fd)
    : targetFile (target), tempFile (temp), out (std::make_unique<Stream> (fd)) {}

PendingFile::~PendingFile()
{
    out.reset();
    if (! committed)
        ::unlink (tempFile.getFullPathName().toRawUTF8());
}

juce::OutputStream& PendingFile::stream()
{
    return *out;
}

std::unique_ptr<juce::OutputStream> PendingFile::forwardingStream()
{
    struct Forward final : juce::OutputStream
    {
        explicit Forward (juce::OutputStream& s) : target (s) {}
        void flush() override { target.flush(); }
        bool setPosition (juce::int64 p) override { return target.setPosition (p); }
        juce::int64 getPosition() override { return target.getPosition(); }
        bool write (const void* data, size_t n) override { return target.write (data, n); }
        juce::OutputStream& target;
    };
    return std::make_unique<Forward> (*out);
}

void PendingFile::closeStream()
{
    out->close();
}

juce::String PendingFile::writeError() const
{
    return out->error != 0 ? systemReason (out->error) : juce::String();
}

bool PendingFile::commit (juce::String& whyNot)
{
    if (! out->close())
    {
        whyNot = systemReason (out->error);
        return false;
    }
    if (::rename (tempFile.getFullPathName().toRawUTF8(), targetFile.getFullPathName().toRawUTF8()) != 0)
    {
        whyNot = systemReason (errno);
        return false;
    }
    committed = true;
    return true;
}

bool FileIdentity::operator== (const FileIdentity& other) const
{
    if (exists != other.exists)
        return false;
    return exists ? device == other.device && inode == other.inode : path == other.path;
}

FileIdentity identify (const juce::File& f)
{
    FileIdentity id;
    const auto name = f.getFullPathName().toStdString();
    struct stat s {};
    if (::stat (name.c_str(), &s) == 0)
    {
        id.exists = true;
        id.device = s.st_dev;
        id.inode = s.st_ino;
        return id;
    }
    std::error_code ec;
    const auto resolved = std::filesystem::weakly_canonical (std::filesystem::path (name), ec);
    id.path = ec ? name : resolved.string();
    return id;
}

} // namespace orvane::render

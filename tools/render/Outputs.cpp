/*
 * Writes an output to a temporary first and delivers it only on commit, so that a half-written
 * result does not appear under the target's name. create decides from the target's type which of
 * two ways applies: a temporary beside the target that is later renamed onto it, or one in the
 * temporary folder whose bytes are copied to a descriptor, device or pipe. The caller then fills
 * the temporary through stream() or descriptor() and calls commit; destroying the object without a
 * commit abandons the output. The file identities at the end serve to tell whether two names mean
 * the same file.
 */
#include "Outputs.h"

#include "Names.h"
#include "Signals.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace orvane::render
{

juce::String systemReason (int e)
{
    return ": " + juce::String (std::strerror (e));
}

/** Buffered writes to a file descriptor that remember the first error; seekable for the PNG and WAV writers. */
class PendingFile::Stream final : public juce::OutputStream
{
public:
    // The descriptor is borrowed: PendingFile closes it, and must destroy this stream first
    // because the destructor still writes what is buffered.
    explicit Stream (int f) : fd (f) { buffer.reserve (bufferSize); }
    ~Stream() override { flushBuffer(); }

    void flush() override { flushBuffer(); }

    bool write (const void* data, size_t numBytes) override
    {
        // The first error is final. Later writes are refused, so the reason kept is that of the
        // original failure.
        if (error != 0)
            return false;
        const auto* bytes = static_cast<const char*> (data);
        // Held bytes go out first to keep the order. With 60000 bytes held, 10000 more would pass
        // 65536, so the 60000 are written and the 10000 buffered; a piece of 70000 skips the
        // buffer.
        if (buffer.size() + numBytes > bufferSize)
            flushBuffer();
        if (numBytes >= bufferSize)
            writeAll (bytes, numBytes);
        else
            buffer.insert (buffer.end(), bytes, bytes + numBytes);
        position += (juce::int64) numBytes;
        // True may only mean that the bytes are buffered. Their failure can come to light as late
        // as the flush in commit.
        return error == 0;
    }

    juce::int64 getPosition() override { return position; }

    bool setPosition (juce::int64 newPosition) override
    {
        // Buffered bytes belong at the old offset and must be written before the descriptor moves.
        flushBuffer();
        if (error != 0)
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
        // One write may take fewer bytes than asked, so the loop goes on from where it stopped. An
        // interrupted call is repeated and is not an error.
        while (n > 0 && error == 0)
        {
            const auto written = ::write (fd, p, n);
            if (written < 0)
            {
                if (errno != EINTR)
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

namespace
{
/** Standard output or standard error when the name is one of theirs (/dev/stdout, /dev/fd/1,
    /proc/self/fd/2 and links to them); -1 otherwise. */
int descriptorNamed (const Path& target)
{
    auto name = target.native();
    const auto own = "/proc/" + std::to_string (::getpid()) + "/fd/";
    // The limit ends a circle of links.
    for (int hop = 0; hop < 40; ++hop)
    {
        // Compared before the link is read: /proc/self/fd/1 is itself a link, and following it
        // would lead to the terminal or file behind it and lose the descriptor.
        for (const std::string& prefix : { std::string ("/dev/fd/"), std::string ("/proc/self/fd/"), own })
            if (name == prefix + "1" || name == prefix + "2")
                return name.back() - '0';
        if (name == "/dev/stdout")
            return 1;
        if (name == "/dev/stderr")
            return 2;
        char link[4096];
        const auto n = ::readlink (name.c_str(), link, sizeof (link) - 1);
        // Not a link, or not there: an ordinary target.
        if (n <= 0)
            return -1;
        link[n] = 0;
        const Path next (link);
        // A relative link counts from the folder that holds it, not from the working folder.
        name = next.is_absolute() ? next.native() : (Path (name).parent_path() / next).native();
    }
    return -1;
}

/** A short random name, so that even the longest file name has room beside it. */
std::string shortName()
{
    static thread_local std::mt19937 random { std::random_device {}() };
    static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    // Eight fixed characters and six random ones. Nothing here checks that the name is free;
    // callers try again on EEXIST.
    std::string s = ".orvane-";
    for (int i = 0; i < 6; ++i)
        s += letters[random() % 36];
    return s;
}

/** An unnamed file in folder (O_TMPFILE), or a named one when the file system has none. */
int openTemporary (int folder, const Path& folderName, mode_t mode, std::string& named)
{
    const int fd = ::openat (folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
    // These three errors are taken as a lack of unnamed files and lead to the named fallback. Any
    // other is returned with errno intact for the caller's message.
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL))
        return fd;
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        const auto name = shortName();
        const int f = ::openat (folder, name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, mode);
        if (f >= 0)
        {
            // Only the bare name goes back, while the full path is registered. create joins the
            // same folder to the name, so that removeTemporary later gets the very text added
            // here.
            named = name;
            addTemporary ((folderName / name).native());
            return f;
        }
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}

Path folderOf (const Path& p)
{
    // A bare take.wav lies in ".". Both "." and "/" are their own folder here, which is how the
    // climb in create knows it has reached the top.
    const auto parent = p.parent_path();
    return parent.empty() ? Path (".") : parent;
}

/** The folder for temporaries that are written through elsewhere. */
Path temporaryFolder()
{
    if (const char* t = std::getenv ("TMPDIR"); t != nullptr && t[0] == '/')
        return Path (t);
    return Path ("/tmp");
}
} // namespace

std::unique_ptr<PendingFile> PendingFile::create (const Path& target, juce::String& whyNot, bool makeFolders)
{
    std::unique_ptr<PendingFile> p (new PendingFile());
    p->targetName = target;
    // Settled before any look at the file type, because a name such as /dev/stdout is a link and
    // could be refused as one below.
    p->descriptorTarget = target.native() == "-" ? 1 : descriptorNamed (target);

    struct stat l {};
    // lstat sees the name itself, and the stat below what a link leads to; both are needed to
    // refuse links to files yet accept links to devices.
    if (p->descriptorTarget < 0 && ::lstat (target.c_str(), &l) == 0)
    {
        struct stat s = l;
        const bool link = S_ISLNK (l.st_mode);
        if (link && ::stat (target.c_str(), &s) != 0)
        {
            whyNot = ": it is a symbolic link that leads nowhere (a link is never replaced; name a file)";
            return nullptr;
        }
        if (S_ISDIR (s.st_mode))
            whyNot = ": it is a folder";
        else if (S_ISBLK (s.st_mode))
            whyNot = ": it is a block device, which is never written";
        else if (S_ISSOCK (s.st_mode))
            whyNot = ": it is a socket";
        else if (S_ISREG (s.st_mode) && link)
            whyNot = ": it is a symbolic link (a link is never replaced; name the file it leads to)";
        else if (S_ISREG (s.st_mode))
        {
            // Root passes an access check whatever the write bits say, so for root the bits
            // themselves are read: 0444 counts as protected, 0644 does not. Other users are
            // checked with their effective ids.
            const bool protectedFile = ::geteuid() == 0 ? (s.st_mode & 0222) == 0 : ::faccessat (AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0;
            if (protectedFile)
                whyNot = ": it is write-protected (remove it, or make it writable, to replace it)";
            p->replacing = true;
            p->mode = s.st_mode & 0777;
        }
        else
            p->throughDevice = true; // a character device or a pipe: written through, never replaced
        if (whyNot.isNotEmpty())
            return nullptr;
    }
    else if (p->descriptorTarget < 0 && errno != ENOENT)
    {
        // Still the errno of lstat. ENOENT does not come here, since a missing target is simply a
        // new file.
        whyNot = systemReason (errno);
        return nullptr;
    }

    if (p->throughDevice || p->descriptorTarget >= 0)
    {
        const auto tmp = temporaryFolder();
        p->folder = ::open (tmp.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (p->folder < 0 || (p->fd = openTemporary (p->folder, tmp, 0600, p->namedTemporary)) < 0)
        {
            whyNot = " (no temporary file in " + quoted (tmp) + systemReason (errno) + ")";
            return nullptr;
        }
        if (! p->namedTemporary.empty())
            p->namedTemporary = (tmp / p->namedTemporary).native();
        p->out = std::make_unique<Stream> (p->fd);
        return p;
    }

    // The nearest folder that exists; those missing below it are made when the file is whole.
    auto folder = folderOf (target);
    std::vector<std::string> toMake;
    // For x/y/take.wav with neither folder there, the climb puts y and then x at the front of
    // toMake and stops at ".", so missing becomes "x/y/take.wav". Nothing is created yet, so a job
    // that fails leaves no empty folders.
    for (;;)
    {
        struct stat f {};
        if (::stat (folder.c_str(), &f) == 0)
        {
            if (! S_ISDIR (f.st_mode))
            {
                whyNot = ": " + quoted (folder) + " is not a folder";
                return nullptr;
            }
            break;
        }
        if (errno != ENOENT || ! makeFolders || folder == folderOf (folder))
        {
            whyNot = errno == ENOENT ? juce::String (": no such folder") : systemReason (errno);
            return nullptr;
        }
        toMake.insert (toMake.begin(), folder.filename().native());
        folder = folderOf (folder);
    }
    for (const auto& f : toMake)
        p->missing += f + "/";
    p->missing += target.filename().native();

    // The temporary must be in the target's file system, as neither a link nor a rename can cross
    // into another. commit starts from this handle.
    p->folder = ::open (folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    // The mask can only be read by setting it, so it is put back at once. A mask of 022 gives new
    // files 0644.
    const auto mask = ::umask (0);
    ::umask (mask);
    if (p->folder < 0 || (p->fd = openTemporary (p->folder, folder, 0666 & ~mask, p->namedTemporary)) < 0)
    {
        whyNot = systemReason (errno);
        return nullptr;
    }
    if (! p->namedTemporary.empty())
        p->namedTemporary = (folder / p->namedTemporary).native();
    if (p->replacing)
        ::fchmod (p->fd, p->mode); // a replaced file keeps its permissions
    else if (! p->namedTemporary.empty())
        ::fchmod (p->fd, 0666 & ~mask);
    p->out = std::make_unique<Stream> (p->fd);
    return p;
}

PendingFile::~PendingFile()
{
    // The stream's destructor flushes into fd, so it has to go before the close. An unnamed
    // temporary disappears with its last descriptor and needs no removal.
    out.reset();
    if (fd >= 0)
        ::close (fd);
    if (! committed && ! namedTemporary.empty())
    {
        ::unlink (namedTemporary.c_str());
        removeTemporary (namedTemporary);
    }
    if (folder >= 0)
        ::close (folder);
}

int PendingFile::descriptor() const
{
    return fd;
}

juce::OutputStream& PendingFile::stream()
{
    return *out;
}

juce::String PendingFile::writeError() const
{
    return out->error != 0 ? systemReason (out->error) : juce::String();
}

bool PendingFile::commit (juce::String& whyNot)
{
    // The last buffered bytes reach the temporary here, and an error kept from any earlier write
    // stops the delivery.
    out->flush();
    if (out->error != 0)
    {
        whyNot = systemReason (out->error);
        return false;
    }

    if (throughDevice || descriptorTarget >= 0)
    {
        // Written through, whole, once it is done: a device or a pipe is never replaced.
        const int dest = descriptorTarget >= 0 ? descriptorTarget : ::open (targetName.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (dest < 0)
        {
            whyNot = systemReason (errno);
            return false;
        }
        std::vector<char> chunk (1 << 16);
        // Writing left the offset elsewhere, so the copy starts by going back to the beginning.
        int error = ::lseek (fd, 0, SEEK_SET) < 0 ? errno : 0;
        for (ssize_t got; error == 0 && (got = ::read (fd, chunk.data(), chunk.size())) != 0;)
        {
            if (got < 0)
            {
                error = errno == EINTR ? 0 : errno;
                continue;
            }
            // A pipe may take part of a chunk: if 4096 of 65536 bytes go through, put moves on by
            // 4096 and the other 61440 follow.
            for (ssize_t put = 0; put < got && error == 0;)
            {
                const auto n = ::write (dest, chunk.data() + put, (size_t) (got - put));
                if (n < 0 && errno != EINTR)
                    error = errno;
                put += n > 0 ? n : 0;
            }
        }
        // Standard output and standard error stay open for the rest of the program.
        if (dest != descriptorTarget)
            ::close (dest);
        if (error != 0)
        {
            whyNot = systemReason (error);
            return false;
        }
        committed = true;
        return true;
    }

    // Held until the function returns, so making folders, linking and renaming are not interleaved
    // with anyone else who takes this lock.
    const std::lock_guard<std::mutex> hold (commitLock());
    int dir = folder;
    // Takes the error as an argument because close may change errno. folder itself is left to the
    // destructor; only handles opened on the way down are closed.
    auto fail = [&] (int e)
    {
        whyNot = systemReason (e);
        if (dir != folder)
            ::close (dir);
        return false;
    };
    // The folders missing on the way, then the file's own name in the last of them.
    std::string rest = missing;
    // From "x/y/take.wav" this makes and enters x, then y, and leaves "take.wav" in rest. EEXIST
    // is fine, as another output may have made the folder meanwhile; if the name is not a folder,
    // the openat below fails.
    for (auto slash = rest.find ('/'); slash != std::string::npos; slash = rest.find ('/'))
    {
        const auto name = rest.substr (0, slash);
        rest.erase (0, slash + 1);
        if (::mkdirat (dir, name.c_str(), 0777) != 0 && errno != EEXIST)
            return fail (errno);
        const int next = ::openat (dir, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (next < 0)
            return fail (errno);
        if (dir != folder)
            ::close (dir);
        dir = next;
    }

    if (! namedTemporary.empty())
    {
        // The temporary's path may be relative, so the working folder must not change between
        // create and commit.
        if (::renameat (AT_FDCWD, namedTemporary.c_str(), dir, rest.c_str()) != 0)
            return fail (errno);
        removeTemporary (namedTemporary);
    }
    else
    {
        // Linked under a short hidden name, then renamed onto the target in one step.
        const auto self = "/proc/self/fd/" + std::to_string (fd);
        std::string linked;
        // linkat cannot replace an existing name, hence the detour through a hidden one. The /proc
        // path is the usual way to link an unnamed file; the empty-path form is tried when that
        // path is not found. A name already taken leads to a new draw.
        for (int attempt = 0; attempt < 100 && linked.empty(); ++attempt)
        {
            const auto name = shortName();
            if (::linkat (AT_FDCWD, self.c_str(), dir, name.c_str(), AT_SYMLINK_FOLLOW) == 0
                || (errno == ENOENT && ::linkat (fd, "", dir, name.c_str(), AT_EMPTY_PATH) == 0))
                linked = name;
            else if (errno != EEXIST)
                return fail (errno);
        }
        if (linked.empty())
            return fail (EEXIST);
        if (::renameat (dir, linked.c_str(), dir, rest.c_str()) != 0)
        {
            // Saved first, since unlinkat may overwrite errno.
            const int e = errno;
            ::unlinkat (dir, linked.c_str(), 0);
            return fail (e);
        }
    }
    if (dir != folder)
        ::close (dir);
    committed = true;
    return true;
}

bool FileIdentity::operator== (const FileIdentity& other) const
{
    if (exists != other.exists)
        return false;
    // Hard links to one file compare equal; names of missing files are compared as text.
    return exists ? device == other.device && inode == other.inode : path == other.path;
}

bool FileIdentity::operator< (const FileIdentity& other) const
{
    // Missing files sort before existing ones. The order uses the same fields as operator==, so
    // sorted containers agree with it on what is equal.
    if (exists != other.exists)
        return exists < other.exists;
    if (exists)
        return device != other.device ? device < other.device : inode < other.inode;
    return path < other.path;
}

FileIdentity identify (const Path& p)
{
    FileIdentity id;
    struct stat s {};
    if (p.native() == "-" ? ::fstat (1, &s) == 0 : ::stat (p.c_str(), &s) == 0)
    {
        id.exists = true;
        id.device = s.st_dev;
        id.inode = s.st_ino;
        return id;
    }
    std::error_code ec;
    // Accepts a path whose end does not exist yet. The error code keeps it from throwing; on
    // failure the name is used as given.
    const auto resolved = std::filesystem::weakly_canonical (p, ec);
    id.path = ec ? p.native() : resolved.native();
    return id;
}

} // namespace orvane::render

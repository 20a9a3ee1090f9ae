#include "UpdateCheck.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#if ! JUCE_WINDOWS
 #include <cerrno>
 #include <cstdlib>
 #include <fcntl.h>
 #include <pwd.h>
 #include <sys/stat.h>
 #include <unistd.h>
#endif

#include "Browser.h"
#include "Manifest.h"
#include "OutsideText.h"
#include "SettingsFile.h"

namespace ferrow
{
namespace
{
const juce::String ownVersion { ORVANE_VERSION_STRING };
constexpr juce::int64 retryIntervalMs = 72000000; // 20 hours
constexpr int connectionTimeoutMs = 5000;
constexpr int stopTimeoutMs = 8000;

// However a server behaves (silent, a byte at a time, a reply without end), a fetch is given up after
// this long; a manifest is a few hundred bytes.
constexpr int fetchTimeLimitMs = 10000;

// Redirects followed at most; each must go to http or https.
constexpr int maxRedirects = 5;

std::atomic<bool> allowedInThisProcess { true };

// atoi-like: the integer the text starts with (after white space), 0 when it starts with anything else.
// Saturates instead of overflowing so a silly manifest cannot trip undefined behaviour.
juce::int64 leadingInteger (const juce::String& token)
{
    auto p = token.getCharPointer();

    while (p.isWhitespace())
        ++p;

    bool negative = false;

    if (*p == '-' || *p == '+')
        negative = (p.getAndAdvance() == '-');

    juce::int64 value = 0;

    for (; p.isDigit(); ++p)
        value = juce::jmin ((juce::int64) 1000000000000, value * 10 + (juce::int64) (*p - '0'));

    return negative ? -value : value;
}

/** The version as the notice shows it, or an empty string: dot-separated numbers (at most four parts
    of at most six digits), an optional single leading "v" dropped, white space around it ignored. */
juce::String plainVersion (const juce::String& text)
{
    auto version = text.trim();

    if (version.startsWithChar ('v') || version.startsWithChar ('V'))
        version = version.substring (1);

    const auto parts = juce::StringArray::fromTokens (version, ".", {});

    if (parts.isEmpty() || parts.size() > 4)
        return {};

    for (const auto& part : parts)
        if (part.isEmpty() || part.length() > 6 || ! part.containsOnly ("0123456789"))
            return {};

    return version;
}

/** The bytes of a local file, when it is a regular file no larger than a manifest. It is opened without
    waiting, so a FIFO that nobody writes, or a device, is refused at once instead of blocking. */
std::optional<juce::MemoryBlock> readLocalManifest (const juce::File& file)
{
   #if JUCE_WINDOWS
    if (! file.existsAsFile() || file.getSize() > (juce::int64) maxManifestBytes)
        return std::nullopt;

    juce::MemoryBlock data;
    if (! file.loadFileAsData (data) || data.getSize() > maxManifestBytes)
        return std::nullopt;

    return data;
   #else
    struct Descriptor
    {
        int fd;
        ~Descriptor()
        {
            if (fd >= 0)
                ::close (fd);
        }
    };

    const Descriptor opened { ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC) };
    struct stat info {};

    if (opened.fd < 0 || ::fstat (opened.fd, &info) != 0 || ! S_ISREG (info.st_mode))
        return std::nullopt;

    juce::MemoryBlock data;
    char buffer[4096];

    for (;;)
    {
        const auto n = ::read (opened.fd, buffer, sizeof (buffer));

        if (n < 0 && errno == EINTR)
            continue;

        if (n < 0)
            return std::nullopt;

        if (n == 0)
            return data;

        data.append (buffer, (size_t) n);

        if (data.getSize() > maxManifestBytes)
            return std::nullopt;
    }
   #endif
}

/** Cancels a web stream when its thread is asked to exit or when the time limit has passed, whichever
    comes first. The stream's wait then ends within its next turn (under a second), so neither a
    silent server nor a slow one can hold the thread, or whoever waits for it to stop. */
class StreamCanceller : private juce::Thread::Listener
{
public:
    StreamCanceller (juce::Thread& threadToWatch, juce::WebInputStream& streamToCancel, int timeLimitMs)
        : thread (threadToWatch), stream (streamToCancel)
    {
        thread.addListener (this);

        watchdog = std::thread ([this, timeLimitMs]
        {
            std::unique_lock<std::mutex> l (mutex);

            if (! wake.wait_for (l, std::chrono::milliseconds (timeLimitMs), [this] { return finished; }))
            {
                timedOut = true;
                stream.cancel();
            }
        });

        // An exit asked for before the listener was in place.
        if (thread.threadShouldExit())
            stream.cancel();
    }

    ~StreamCanceller() override
    {
        thread.removeListener (this); // waits for a cancel in progress

        {
            const std::lock_guard<std::mutex> l (mutex);
            finished = true;
        }

        wake.notify_one();
        watchdog.join();
    }

    bool hasTimedOut() const { return timedOut.load(); }

private:
    void exitSignalSent() override { stream.cancel(); }

    juce::Thread& thread;
    juce::WebInputStream& stream;
    std::mutex mutex;
    std::condition_variable wake;
    bool finished = false;
    std::atomic<bool> timedOut { false };
    std::thread watchdog;
};

bool isWebScheme (const juce::String& scheme)
{
    return scheme.equalsIgnoreCase ("https") || scheme.equalsIgnoreCase ("http");
}

/** Where a redirect from `from` leads, or nothing: the Location must be plain printable ASCII, and the
    address it makes (absolute, or resolved against `from`) must be http or https. */
std::optional<juce::URL> redirectTarget (const juce::URL& from, const juce::String& location)
{
    const auto target = location.trim();

    if (target.isEmpty() || target.length() > maxWebAddressLength)
        return std::nullopt;

    for (auto p = target.getCharPointer(); ! p.isEmpty(); ++p)
        if (*p <= ' ' || *p >= 0x7f)
            return std::nullopt;

    const auto here = from.toString (false);
    const auto scheme = from.getScheme();
    const auto afterScheme = here.fromFirstOccurrenceOf ("://", false, false);
    const auto origin = scheme + "://" + afterScheme.upToFirstOccurrenceOf ("/", false, false);
    const auto colon = target.indexOfChar (':');
    const auto slash = target.indexOfChar ('/');

    juce::String absolute;

    if (colon > 0 && (slash < 0 || colon < slash))
        absolute = target;                                  // has a scheme of its own
    else if (target.startsWith ("//"))
        absolute = scheme + ":" + target;                   // same scheme, another host
    else if (target.startsWithChar ('/'))
        absolute = origin + target;                         // same host
    else
    {
        // Beside the current page: its path up to the last '/', without query or fragment.
        const auto path = afterScheme.fromFirstOccurrenceOf ("/", true, false).upToFirstOccurrenceOf ("?", false, false)
                              .upToFirstOccurrenceOf ("#", false, false);
        absolute = origin + path.upToLastOccurrenceOf ("/", true, false) + (path.containsChar ('/') ? "" : "/") + target;
    }

    const juce::URL url (absolute);

    if (! isWebScheme (url.getScheme()) || url.getDomain().isEmpty())
        return std::nullopt;

    return url;
}

/** The whole body of an http or https reply, when it came complete, in time, with a 2xx status and no
    larger than a manifest. Redirects are followed here, not by the web library, so each one is checked
    (http or https only) and counted (at most maxRedirects); the time limit covers the whole chain. */
std::optional<juce::MemoryBlock> readWebManifest (juce::Thread& thread, juce::URL url)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) fetchTimeLimitMs;

    for (int redirects = 0;; ++redirects)
    {
        const auto remainingMs = (int) (deadline - juce::Time::getMillisecondCounter());

        if (remainingMs <= 0 || remainingMs > fetchTimeLimitMs || thread.threadShouldExit())
            return std::nullopt;

        juce::WebInputStream stream (url, false); // a GET, parameters in the address
        stream.withConnectionTimeout (connectionTimeoutMs).withNumRedirectsToFollow (0);

        const StreamCanceller canceller (thread, stream, remainingMs);

        if (! stream.connect (nullptr))
            return std::nullopt;

        const auto status = stream.getStatusCode();

        if (status == 301 || status == 302 || status == 303 || status == 307 || status == 308)
        {
            if (redirects >= maxRedirects)
                return std::nullopt;

            const auto next = redirectTarget (url, stream.getResponseHeaders()["Location"]);

            if (! next.has_value())
                return std::nullopt;

            url = *next;
            continue;
        }

        // An error page or anything else that is not a success is no manifest, whatever its body says.
        if (status < 200 || status > 299)
            return std::nullopt;

        juce::MemoryBlock reply;

        for (char buffer[4096];;)
        {
            const auto n = stream.read (buffer, (int) sizeof (buffer));

            if (n <= 0)
                break;

            reply.append (buffer, (size_t) n);

            if (reply.getSize() > maxManifestBytes)
                return std::nullopt;
        }

        // A reply cut off, by the server, the time limit or an exit, is not taken for a whole one.
        if (stream.isError() || canceller.hasTimedOut() || thread.threadShouldExit())
            return std::nullopt;

        return reply;
    }
}

juce::int64 parseMilliseconds (const juce::String& text)
{
    const auto t = text.trim();
    const auto digits = t.startsWithChar ('-') ? t.substring (1) : t;

    if (digits.isEmpty() || ! digits.containsOnly ("0123456789") || digits.length() > 18)
        return 0;

    return t.getLargeIntValue();
}

/** An environment variable's bytes as a folder: only an absolute path that is valid UTF-8 (a juce::File
    is text), else nothing. */
juce::File folderFromEnvironment (const char* name)
{
    const char* value = std::getenv (name);

    if (value == nullptr || value[0] != '/' || ! isValidUtf8 (value))
        return {};

    return juce::File (fromOutside (value));
}

/** The user's home folder: $HOME, or the password database's entry when HOME is unset, relative or not
    UTF-8 (JUCE's own "~" also passes over a HOME that is not UTF-8, but takes a relative one). Nothing
    when neither is usable. */
juce::File homeFolder()
{
   #if JUCE_WINDOWS
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory);
   #else
    if (const auto home = folderFromEnvironment ("HOME"); home != juce::File())
        return home;

    struct passwd entry {};
    struct passwd* found = nullptr;
    char buffer[4096];

    if (::getpwuid_r (::getuid(), &entry, buffer, sizeof (buffer), &found) != 0 || found == nullptr
        || found->pw_dir == nullptr || found->pw_dir[0] != '/' || ! isValidUtf8 (found->pw_dir))
        return {};

    return juce::File (fromOutside (found->pw_dir));
   #endif
}

// Where Linux keeps a user's settings: $XDG_CONFIG_HOME, or ~/.config when it is unset, not an absolute
// path (which the XDG rules say to ignore) or not UTF-8.
juce::File linuxConfigFolder()
{
    if (const auto xdg = folderFromEnvironment ("XDG_CONFIG_HOME"); xdg != juce::File())
        return xdg;

    const auto home = homeFolder();
    return home == juce::File() ? juce::File() : home.getChildFile (".config");
}

// Earlier builds kept the settings in ~/Quillmoor Audio on Linux: such a file moves to the new
// place once, unless a file is already there. Returns whether one was moved.
bool moveOldSettings (const juce::File& target)
{
   #if JUCE_LINUX || JUCE_BSD
    const auto home = homeFolder();
    if (home == juce::File())
        return false;
    const auto old = home.getChildFile ("Quillmoor Audio").getChildFile (target.getFileName());
    if (old == target || ! old.existsAsFile() || target.exists())
        return false;
    if (clearDamagedSettingsFile (old.getFullPathName().toStdString()) != SettingsFileState::sound)
        return false;
    if (! target.getParentDirectory().createDirectory() || ! old.moveFileTo (target))
        return false;
    old.getParentDirectory().deleteFile(); // only when nothing else is left in it
    return true;
   #else
    juce::ignoreUnused (target);
    return false;
   #endif
}

// The file the options name; none when they found no home, rather than JUCE's default under "~".
juce::File settingsFileFor (const juce::PropertiesFile::Options& options)
{
    return options.folderName.isEmpty() ? juce::File() : options.getDefaultFile();
}
} // namespace

UpdateCheck::UpdateCheck()
    : UpdateCheck (juce::String (ORVANE_UPDATE_URL))
{
}

UpdateCheck::UpdateCheck (const juce::String& defaultManifestUrl)
    : juce::Thread ("Update check")
{
    // An offline tool's instance shows our own version and touches neither the settings nor the network.
    if (! allowedInThisProcess.load())
        return;

    // JUCE reads the settings with its recursive XML reader: a file that is not safe for it is cleared
    // first, so it is ignored and written afresh. Without a usable home there are no settings.
    const auto options = getSettingsOptions();

    if (const auto file = settingsFileFor (options); file != juce::File())
    {
        moveOldSettings (file);
        clearDamagedSettingsFile (file.getFullPathName().toStdString());
        properties = std::make_unique<juce::PropertiesFile> (file, options);
    }

    // An address is ASCII: a value that is not even UTF-8 is set but names nothing, so nothing is fetched.
    const char* fromEnvironment = std::getenv ("FERROW_UPDATE_URL");
    urlOverridden = fromEnvironment != nullptr && fromEnvironment[0] != 0;
    manifestUrl = ! urlOverridden ? defaultManifestUrl
                : isValidUtf8 (fromEnvironment) ? fromOutside (fromEnvironment) : juce::String();

    // A location given by hand is for trying out manifests: always fetched, never cached.
    if (urlOverridden)
    {
        startThread (juce::Thread::Priority::low);
        return;
    }

    // Show what the last check found straight away.
    if (properties != nullptr)
        apply (properties->getValue ("list"));

    // A build without a manifest location never asks the network.
    if (manifestUrl.isEmpty())
        return;

    const auto lastAttempt = properties != nullptr ? parseMilliseconds (properties->getValue ("lastAttempt")) : 0;
    const auto sinceLastAttempt = juce::Time::currentTimeMillis() - lastAttempt;

    // A time in the future means a clock that was wrong; ask again rather than wait for it.
    if (sinceLastAttempt < 0 || sinceLastAttempt > retryIntervalMs)
        startThread (juce::Thread::Priority::low);
}

UpdateCheck::~UpdateCheck()
{
    stopThread (stopTimeoutMs);
}

juce::File UpdateCheck::getSettingsFile()
{
    return settingsFileFor (getSettingsOptions());
}

juce::PropertiesFile::Options UpdateCheck::getSettingsOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = "UpdateCheck";
    options.filenameSuffix = ".settings";
   #if JUCE_LINUX || JUCE_BSD
    // Absolute, so not under JUCE's "~"; empty only when there is no home at all, which
    // getSettingsFile() turns into no settings file.
    const auto config = linuxConfigFolder();
    options.folderName = config == juce::File() ? juce::String() : config.getChildFile ("Quillmoor Audio").getFullPathName();
   #else
    options.folderName = "Quillmoor Audio";
   #endif
    options.osxLibrarySubFolder = "Application Support";
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = false;
    options.doNotSave = false;
    options.millisecondsBeforeSaving = 3000;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.processLock = nullptr;
    return options;
}

void UpdateCheck::run()
{
    // Recorded before the request, so a failing server is also asked only every 20 hours.
    if (! urlOverridden && properties != nullptr)
    {
        properties->setValue ("lastAttempt", juce::String (juce::Time::currentTimeMillis()));
        properties->saveIfNeeded();
    }

    const auto reply = fetch();

    if (! reply.has_value() || threadShouldExit())
        return;

    const auto manifest = parseManifest (static_cast<const char*> (reply->getData()), reply->getSize());

    if (! manifest.has_value())
        return;

    // Kept as it came: the parser has checked it is UTF-8 without NUL bytes, so the text is the bytes.
    if (! urlOverridden && properties != nullptr)
    {
        properties->setValue ("list", fromOutside ({ static_cast<const char*> (reply->getData()), reply->getSize() }));
        properties->saveIfNeeded();
    }

    take (*manifest);
}

std::optional<juce::MemoryBlock> UpdateCheck::fetch()
{
    const juce::URL url (manifestUrl);
    const auto scheme = url.getScheme();

    if (url.isLocalFile())
        return readLocalManifest (url.getLocalFile());

    if (isWebScheme (scheme))
        return readWebManifest (*this, url);

    return std::nullopt;
}

void UpdateCheck::apply (const juce::String& manifestText)
{
    if (const auto manifest = parseManifest (manifestText))
        take (*manifest);
}

void UpdateCheck::take (const Manifest& manifest)
{
    // Only a well-formed version can be newer, and only a checked address is kept to be offered.
    const auto latest = plainVersion (manifest.latest);
    const auto download = checkedWebAddress (manifest.downloadUrl);
    const auto newer = latest.isNotEmpty() && isNewerVersion (latest);

    const juce::ScopedLock sl (lock);
    newerVersion = newer ? latest : juce::String();
    downloadUrl = download;
}

void UpdateCheck::setAllowedInThisProcess (bool allowed)
{
    allowedInThisProcess.store (allowed);
}

UpdateCheck::Notice UpdateCheck::getNotice() const
{
    const juce::ScopedLock sl (lock);
    return { newerVersion, downloadUrl };
}

juce::String UpdateCheck::getNewerVersion() const
{
    const juce::ScopedLock sl (lock);
    return newerVersion;
}

juce::String UpdateCheck::getDownloadUrl() const
{
    const juce::ScopedLock sl (lock);
    return downloadUrl;
}

bool UpdateCheck::isNewerVersion (const juce::String& latest)
{
    const auto theirs = juce::StringArray::fromTokens (latest.trim(), ".", {});
    const auto ours = juce::StringArray::fromTokens (ownVersion.trim(), ".", {});

    for (int i = 0; i < juce::jmax (theirs.size(), ours.size()); ++i)
    {
        // A missing part reads as 0 (StringArray returns an empty string past the end).
        const auto a = leadingInteger (theirs[i]);
        const auto b = leadingInteger (ours[i]);

        if (a != b)
            return a > b;
    }

    return false;
}
} // namespace ferrow

#include "UpdateCheck.h"

#include "Browser.h"

namespace ferrow
{
namespace
{
const juce::String ownVersion { ORVANE_VERSION_STRING };
const juce::String productKey { "Orvane" };
constexpr juce::int64 retryIntervalMs = 72000000; // 20 hours
constexpr int connectionTimeoutMs = 5000;
constexpr int stopTimeoutMs = 8000;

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

// A real manifest is about a hundred bytes of one flat object; these bounds hold before any parser runs.
constexpr int maxManifestBytes = 64 * 1024;
constexpr int maxManifestDepth = 4;

/** True when the JSON text nests its arrays and objects no deeper than the limit. A linear scan that
    skips strings; JUCE's parser recurses once per level, so it only ever sees what passed here. */
bool isShallowJson (const juce::String& text)
{
    int depth = 0;
    bool inString = false;

    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;

        if (inString)
        {
            if (c == '\\' && p[1] != 0)
                ++p;
            else if (c == '"')
                inString = false;
        }
        else if (c == '"')
            inString = true;
        else if (c == '[' || c == '{')
        {
            if (++depth > maxManifestDepth)
                return false;
        }
        else if (c == ']' || c == '}')
            --depth;
    }

    return true;
}

/** The manifest as a JSON value, or void when it is too large or too deep to be one of ours. */
juce::var parseManifest (const juce::String& text)
{
    if ((int) text.getNumBytesAsUTF8() > maxManifestBytes || ! isShallowJson (text))
        return {};

    return juce::JSON::parse (text);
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

juce::int64 parseMilliseconds (const juce::String& text)
{
    const auto t = text.trim();
    const auto digits = t.startsWithChar ('-') ? t.substring (1) : t;

    if (digits.isEmpty() || ! digits.containsOnly ("0123456789") || digits.length() > 18)
        return 0;

    return t.getLargeIntValue();
}

// Where Linux keeps a user's settings: $XDG_CONFIG_HOME, or ~/.config when it is unset or not an
// absolute path (which the XDG rules say to ignore).
juce::File linuxConfigFolder()
{
    const auto xdg = juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {});
    return juce::File::isAbsolutePath (xdg) ? juce::File (xdg) : juce::File ("~/.config");
}

// Earlier builds kept the settings in ~/Quillmoor Audio on Linux: such a file moves to the new
// place once, unless a file is already there. Returns whether one was moved.
bool moveOldSettings (const juce::File& target)
{
   #if JUCE_LINUX || JUCE_BSD
    const auto old = juce::File ("~").getChildFile ("Quillmoor Audio").getChildFile (target.getFileName());
    if (old == target || ! old.existsAsFile() || target.exists())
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
} // namespace

UpdateCheck::UpdateCheck()
    : UpdateCheck (juce::String (ORVANE_UPDATE_URL))
{
}

UpdateCheck::UpdateCheck (const juce::String& defaultManifestUrl)
    : juce::Thread ("Update check"),
      properties (std::make_unique<juce::PropertiesFile> (getSettingsOptions()))
{
    if (moveOldSettings (properties->getFile()))
        properties->reload();

    const auto fromEnvironment = juce::SystemStats::getEnvironmentVariable ("FERROW_UPDATE_URL", {});
    urlOverridden = fromEnvironment.isNotEmpty();
    manifestUrl = urlOverridden ? fromEnvironment : defaultManifestUrl;

    // A location given by hand is for trying out manifests: always fetched, never cached.
    if (urlOverridden)
    {
        startThread (juce::Thread::Priority::low);
        return;
    }

    // Show what the last check found straight away.
    apply (properties->getValue ("list"));

    // A build without a manifest location never asks the network.
    if (manifestUrl.isEmpty())
        return;

    const auto lastAttempt = parseMilliseconds (properties->getValue ("lastAttempt"));
    const auto sinceLastAttempt = juce::Time::currentTimeMillis() - lastAttempt;

    // A time in the future means a clock that was wrong; ask again rather than wait for it.
    if (sinceLastAttempt < 0 || sinceLastAttempt > retryIntervalMs)
        startThread (juce::Thread::Priority::low);
}

UpdateCheck::~UpdateCheck()
{
    stopThread (stopTimeoutMs);
}

juce::PropertiesFile::Options UpdateCheck::getSettingsOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = "UpdateCheck";
    options.filenameSuffix = ".settings";
   #if JUCE_LINUX || JUCE_BSD
    options.folderName = linuxConfigFolder().getChildFile ("Quillmoor Audio").getFullPathName(); // absolute, so not under ~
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
    if (! urlOverridden)
    {
        properties->setValue ("lastAttempt", juce::String (juce::Time::currentTimeMillis()));
        properties->saveIfNeeded();
    }

    const auto options = juce::URL::InputStreamOptions (juce::URL::ParameterHandling::inAddress)
                             .withConnectionTimeoutMs (connectionTimeoutMs);
    const auto stream = juce::URL (manifestUrl).createInputStream (options);

    if (stream == nullptr || threadShouldExit())
        return;

    // Read no more than a manifest can be; a larger reply is not one.
    juce::MemoryBlock reply;

    for (char buffer[4096];;)
    {
        const auto n = stream->read (buffer, (int) sizeof (buffer));

        if (n <= 0)
            break;

        reply.append (buffer, (size_t) n);

        if (reply.getSize() > (size_t) maxManifestBytes || threadShouldExit())
            return;
    }

    const auto text = reply.toString();

    if (parseManifest (text).getDynamicObject() == nullptr)
        return;

    if (! urlOverridden)
    {
        properties->setValue ("list", text);
        properties->saveIfNeeded();
    }

    apply (text);
}

void UpdateCheck::apply (const juce::String& manifestText)
{
    const auto manifest = parseManifest (manifestText);

    if (manifest.getDynamicObject() == nullptr)
        return;

    // Only a well-formed version can be newer, and only a checked address is kept to be offered.
    const auto latest = plainVersion (manifest.getProperty (juce::Identifier (productKey), {}).toString());
    const auto download = checkedWebAddress (manifest.getProperty ("download", {}).toString());
    const auto newer = latest.isNotEmpty() && isNewerVersion (latest);

    const juce::ScopedLock sl (lock);
    newerVersion = newer ? latest : juce::String();
    downloadUrl = download;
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

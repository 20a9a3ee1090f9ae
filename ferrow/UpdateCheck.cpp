#include "UpdateCheck.h"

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

    const auto text = stream->readEntireStreamAsString();

    if (juce::JSON::parse (text).getDynamicObject() == nullptr)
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
    const auto manifest = juce::JSON::parse (manifestText);

    if (manifest.getDynamicObject() == nullptr)
        return;

    const auto latest = manifest.getProperty (juce::Identifier (productKey), {}).toString();
    const auto download = manifest.getProperty ("download", {}).toString();
    const auto newer = isNewerVersion (latest);

    const juce::ScopedLock sl (lock);
    newerVersion = newer ? latest : juce::String();
    downloadUrl = download;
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

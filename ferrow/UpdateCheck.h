#pragma once

#include <memory>
#include <optional>

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

namespace ferrow
{
struct Manifest;

/** Finds out in the background whether a newer Orvane has been published. One instance per process,
    shared through juce::SharedResourcePointer<ferrow::UpdateCheck>; the network is asked at most once
    every 20 hours, and the last manifest is kept in a small settings file so it shows at once. */
class UpdateCheck : public juce::Thread
{
public:
    /** Uses the build's default manifest location (ORVANE_UPDATE_URL); FERROW_UPDATE_URL overrides it. */
    UpdateCheck();

    /** The same with another default location; an empty one means no check unless the environment
        variable names one. */
    explicit UpdateCheck (const juce::String& defaultManifestUrl);

    ~UpdateCheck() override;

    void run() override;

    /** Takes a manifest's text and sets the newer version and download address from it. A text that is
        not exactly a JSON object of a manifest's shape (see parseManifest), or is larger or deeper than
        any manifest, changes nothing; a version that is not plain dotted numbers is no newer version,
        and an address that is not a checked https one is none. */
    void apply (const juce::String& manifestText);

    juce::String getNewerVersion() const;
    juce::String getDownloadUrl() const;

    /** The newer version and the address that came with it, taken together so they always belong
        to the same manifest. */
    struct Notice
    {
        juce::String version, downloadUrl;
    };
    Notice getNotice() const;

    /** True when latest names a later version than ours, comparing the leading integer of each
        dot-separated part. */
    static bool isNewerVersion (const juce::String& latest);

    static juce::PropertiesFile::Options getSettingsOptions();

    /** Where the settings live; none when the user has no usable home folder (then nothing is kept). */
    static juce::File getSettingsFile();

    /** Off for tools that run offline: instances created while it is off show no notice, read and
        write no settings and never fetch. On by default. */
    static void setAllowedInThisProcess (bool allowed);

private:
    /** The manifest's bytes from an http(s) or file address, or nothing: every fetch ends within a
        bounded time and as soon as the thread is asked to exit. */
    std::optional<juce::MemoryBlock> fetch();
    void take (const Manifest& manifest);

    std::unique_ptr<juce::PropertiesFile> properties; // none when not allowed in this process, or without a home
    juce::String manifestUrl;
    bool urlOverridden = false;
    juce::CriticalSection lock;
    juce::String newerVersion;
    juce::String downloadUrl;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UpdateCheck)
};
} // namespace ferrow

#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace orvane::render
{

/** A file written under a temporary name beside its target, moved into place only on success;
    the temporary file is deleted when this goes away without commit(). */
struct PendingFile
{
    explicit PendingFile (const juce::File& target)
        : temp (target, juce::TemporaryFile::useHiddenFile) {}

    bool open()
    {
        stream = temp.getFile().createOutputStream();
        return stream != nullptr && stream->openedOk();
    }

    bool commit()
    {
        if (stream != nullptr)
        {
            stream->flush();
            const bool ok = stream->getStatus().wasOk();
            stream.reset();
            if (! ok)
                return false;
        }
        return temp.overwriteTargetFileWithTemporary();
    }

    juce::File target() const { return temp.getTargetFile(); }

    juce::TemporaryFile temp;
    std::unique_ptr<juce::FileOutputStream> stream;
};

/** Opens the temporary file for target; null with the reason in whyNot (": no such folder") when it cannot. */
std::unique_ptr<PendingFile> openPending (const juce::File& target, juce::String& whyNot);

} // namespace orvane::render

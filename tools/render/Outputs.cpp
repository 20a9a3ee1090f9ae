#include "Outputs.h"

namespace orvane::render
{

std::unique_ptr<PendingFile> openPending (const juce::File& target, juce::String& whyNot)
{
    if (! target.getParentDirectory().isDirectory())
    {
        whyNot = ": no such folder";
        return nullptr;
    }
    if (target.isDirectory())
    {
        whyNot = ": it is a folder";
        return nullptr;
    }
    auto p = std::make_unique<PendingFile> (target);
    if (! p->open())
    {
        whyNot = p->stream != nullptr ? ": " + p->stream->getStatus().getErrorMessage() : juce::String();
        return nullptr;
    }
    return p;
}

} // namespace orvane::render

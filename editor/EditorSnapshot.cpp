#include "EditorSnapshot.h"

#include "../processor/OrvaneProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace orvane
{
bool writeEditorSnapshot (OrvaneProcessor& processor, const juce::File& pngFile, int settleMilliseconds)
{
    const juce::ScopedJuceInitialiser_GUI gui; // counted, so harmless when the caller already has one

    // An editor that is already open belongs to its window; otherwise this one is ours to close.
    std::unique_ptr<juce::AudioProcessorEditor> owned;
    auto* editor = processor.getActiveEditor();
    if (editor == nullptr)
    {
        owned.reset (processor.createEditorIfNeeded());
        editor = owned.get();
    }
    if (editor == nullptr)
        return false;

    // Let the timers run as they would in an open window: the meters and lamp settle, and the
    // version tag takes its first answer from the update check.
    if (settleMilliseconds > 0)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (settleMilliseconds);

    // Drawn by the software renderer, so the picture is the same on every machine.
    juce::Image image (juce::Image::ARGB, editor->getWidth(), editor->getHeight(), true, juce::SoftwareImageType());
    {
        juce::Graphics g (image);
        editor->paintEntireComponent (g, true);
    }
    owned.reset();

    if (pngFile.exists() && ! pngFile.deleteFile())
        return false;

    juce::FileOutputStream out (pngFile);
    if (! out.openedOk())
        return false;

    juce::PNGImageFormat png;
    if (! png.writeImageToStream (image, out))
        return false;
    out.flush();
    return out.getStatus().wasOk();
}
} // namespace orvane

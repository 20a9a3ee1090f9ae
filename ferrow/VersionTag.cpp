#include "VersionTag.h"

#include "Browser.h"

namespace ferrow
{
namespace
{
const juce::String tooltipText { "A newer version is available. Click to open the downloads page." };
} // namespace

VersionTag::VersionTag (juce::Font fontToUse, juce::Colour dim, juce::Colour bright)
    : openInBrowser ([] (const juce::String& address) { openInWebBrowser (address); }),
      dimColour (dim),
      brightColour (bright),
      font (std::move (fontToUse))
{
    setInterceptsMouseClicks (false, false);
    startTimer (1000);

    // Whatever the check already knows (its cached manifest, say) shows from the first paint.
    timerCallback();
}

VersionTag::~VersionTag()
{
    stopTimer();
}

juce::String VersionTag::getNoticeText() const
{
    return "v" + shownVersion + " available";
}

float VersionTag::getNoticeWidth() const
{
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (font, getNoticeText(), 0.0f, 0.0f);
    return glyphs.getBoundingBox (0, -1, true).getWidth();
}

void VersionTag::timerCallback()
{
    // Version and address come as one pair, so the link always belongs to the version shown.
    const auto notice = updateCheck->getNotice();

    if (notice.version == shownVersion && notice.downloadUrl == shownUrl)
        return;

    shownVersion = notice.version;
    shownUrl = notice.downloadUrl;

    if (shownVersion.isNotEmpty() && shownUrl.isNotEmpty())
    {
        setInterceptsMouseClicks (true, false);
        setMouseCursor (juce::MouseCursor::PointingHandCursor);
        setTooltip (tooltipText);
    }
    else
    {
        setInterceptsMouseClicks (false, false);
        setMouseCursor (juce::MouseCursor::NormalCursor);
        setTooltip ({});
    }

    repaint();
}

bool VersionTag::hitTest (int x, int)
{
    if (shownVersion.isEmpty())
        return false;

    // Only the notice and a small margin left of it; the rest of the bounds belongs to what lies below.
    return (float) x >= (float) getWidth() - getNoticeWidth() - 4.0f;
}

void VersionTag::mouseEnter (const juce::MouseEvent&)
{
    hovered = true;
    repaint();
}

void VersionTag::mouseExit (const juce::MouseEvent&)
{
    hovered = false;
    repaint();
}

void VersionTag::mouseUp (const juce::MouseEvent& event)
{
    if (event.mouseWasDraggedSinceMouseDown() || shownUrl.isEmpty())
        return;

    // Clicks only ever reach a checked web page, whatever a manifest put under "download".
    if (const auto address = checkedWebAddress (shownUrl); address.isNotEmpty() && openInBrowser != nullptr)
        openInBrowser (address);
}

void VersionTag::paint (juce::Graphics& g)
{
    g.setFont (font);
    const auto bounds = getLocalBounds();

    if (shownVersion.isEmpty())
    {
        g.setColour (dimColour);
        g.drawText ("v" + juce::String (ORVANE_VERSION_STRING), bounds, juce::Justification::centredRight, true);
        return;
    }

    const auto colour = brightColour.withAlpha (hovered ? 1.0f : 0.8f);
    g.setColour (colour);
    g.drawText (getNoticeText(), bounds, juce::Justification::centredRight, true);

    if (hovered)
    {
        const auto w = getNoticeWidth();
        g.fillRect (juce::Rectangle<float> ((float) getWidth() - w,
                                            (float) getHeight() * 0.5f + font.getHeight() * 0.5f,
                                            w,
                                            0.8f));
    }
}
} // namespace ferrow

/*
 * Drives a VersionTag through its public calls and judges it by what it draws, where it reacts to
 * the mouse and which addresses it hands to its browser hook. Tests feed JSON manifests to the one
 * UpdateCheck that the fixture shares with the tags. A tag takes up a manifest when it is built or
 * when its timer callback runs, so a test applies first and then does one of the two. Snapshots
 * are compared pixel by pixel with plainly drawn text, or measured for colour strength and
 * underline.
 */
#include <cstdlib>
#include <memory>

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "ferrow/UpdateCheck.h"
#include "ferrow/VersionTag.h"

using ferrow::UpdateCheck;
using ferrow::VersionTag;

namespace
{
// Both colours are fully opaque, so any alpha below 255 at the core of a letter comes from the
// tag's own fading.
const juce::Colour dim { 0xffa0959f };
const juce::Colour bright { 0xffe4f1ec };
const juce::String downloads { "https://quillmoor.example/orvane/downloads" };
const juce::String tooltip { "A newer version is available. Click to open the downloads page." };
constexpr int tagWidth = 240;
constexpr int tagHeight = 24;
constexpr float fontHeight = 16.0f; // underline row: 24 * 0.5 + 16 * 0.5 = 20

// An empty argument leaves its key out altogether rather than writing an empty value, which is how
// the tests describe a manifest without an address.
juce::String manifest (const juce::String& latest, const juce::String& download)
{
    auto object = std::make_unique<juce::DynamicObject>();

    if (latest.isNotEmpty())
        object->setProperty ("Orvane", latest);

    if (download.isNotEmpty())
        object->setProperty ("download", download);

    // The var takes over the object by reference count, so the unique_ptr has to release it;
    // keeping it there as well would delete it twice.
    return juce::JSON::toString (juce::var (object.release()), true);
}

float textWidth (const juce::Font& font, const juce::String& text)
{
    // Measures the laid-out glyphs (-1 means to the last one, with whitespace counted) and keeps
    // the fraction. Callers round it in whichever direction their check needs.
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (font, text, 0.0f, 0.0f);
    return glyphs.getBoundingBox (0, -1, true).getWidth();
}

juce::Image render (VersionTag& tag)
{
    // At scale 1 a pixel in the image has the same coordinates as in the component, which the row
    // and column arithmetic below relies on.
    return tag.createComponentSnapshot (tag.getLocalBounds(), true, 1.0f);
}

/** The same text drawn the plain way, to prove which words the tag shows. */
juce::Image reference (const juce::Font& font, const juce::String& text, juce::Colour colour)
{
    // Cleared to transparent, so pixels the text does not touch can match the unpainted parts of a
    // snapshot.
    juce::Image image (juce::Image::ARGB, tagWidth, tagHeight, true);
    juce::Graphics g (image);
    g.setFont (font);
    g.setColour (colour);
    g.drawText (text, juce::Rectangle<int> (tagWidth, tagHeight), juce::Justification::centredRight, true);
    return image;
}

// Exact comparison with no tolerance. The size of the first image sets the range, so both must be
// equally large; here they are all tagWidth by tagHeight.
bool samePixels (const juce::Image& a, const juce::Image& b)
{
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;

    return true;
}

struct Ink
{
    // Stays empty when nothing was painted, with the strongest colour left at transparent black.
    // The right edge is exclusive: ink in column 239 gives 240.
    juce::Rectangle<int> bounds;
    juce::Colour strongest;
};

Ink measureInk (const juce::Image& image)
{
    Ink ink;

    for (int y = 0; y < image.getHeight(); ++y)
    {
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto c = image.getPixelAt (x, y);

            if (c.getAlpha() == 0)
                continue;

            // The first painted pixel starts the box, so the default rectangle at the origin never
            // counts as ink.
            ink.bounds = ink.bounds.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1)
                                              : ink.bounds.getUnion ({ x, y, 1, 1 });

            if (c.getAlpha() > ink.strongest.getAlpha())
                ink.strongest = c;
        }
    }

    return ink;
}

/** Share of the columns under the notice whose pixel in the underline row is nearly as strong as a
    0.8-pixel-high bar. */
float underlineCoverage (const juce::Image& image, float noticeWidth)
{
    const int row = (int) (tagHeight * 0.5f + fontHeight * 0.5f);
    // Leaves out the outermost column at either end, where the bar may cover a pixel only partly.
    // With a notice 130.4 wide, 240 - 130.4 = 109.6 rounds up to 110, so columns 111 to 238 are
    // examined, 128 in all.
    const int from = (int) std::ceil ((float) tagWidth - noticeWidth) + 1;
    int covered = 0;

    // An opaque bar 0.8 pixels high gives an alpha of about 0.8 * 255 = 204, so 150 leaves room
    // for rounding and slight misplacement.
    for (int x = from; x < tagWidth - 1; ++x)
        if (image.getPixelAt (x, row).getAlpha() >= 150)
            ++covered;

    // The lower limit of 1 avoids a division by zero when the notice is too narrow to leave any
    // column.
    return (float) covered / (float) juce::jmax (1, tagWidth - 1 - from);
}

// Gives each test a fresh settings directory, one live UpdateCheck and a list that records
// addresses instead of opening them. The check is held for the whole test, so a manifest applied
// before any tag exists is still there when the tag looks.
class VersionTagTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Clears whatever an earlier run left behind, so no stored result can decide what the tag
        // shows.
        settingsFile().getParentDirectory().deleteRecursively();
        unsetenv ("FERROW_UPDATE_URL");

        // A fresh attempt on record: the shared check the tags create stays off the network whatever
        // location the build was given.
        auto settings = std::make_unique<juce::PropertiesFile> (UpdateCheck::getSettingsOptions());
        settings->setValue ("lastAttempt", juce::String (juce::Time::currentTimeMillis()));
        // Has to reach the disk before the check is created below, since the check works from the
        // same settings file.
        settings->saveIfNeeded();
        settings.reset();

        // Held through a unique_ptr because a plain member would create the check in the fixture's
        // constructor, before the settings above are written.
        check = std::make_unique<juce::SharedResourcePointer<UpdateCheck>>();

        juce::MemoryBlock data;
        const auto fontFile = juce::File (ORVANE_SOURCE_DIR).getChildFile ("resources/ReadexPro-Regular.ttf");
        // A failed assertion here ends SetUp and skips the test body, but TearDown still runs.
        ASSERT_TRUE (fontFile.loadFileAsData (data));
        typeface = juce::Typeface::createSystemTypefaceFor (data.getData(), data.getSize());
        ASSERT_NE (typeface, nullptr);
    }

    void TearDown() override
    {
        // The tags are locals of the test body and gone by now, so this drops the fixture's hold
        // on the check before its directory is deleted, and the next test starts with a new one.
        check.reset();
        settingsFile().getParentDirectory().deleteRecursively();
    }

    static juce::File settingsFile() { return UpdateCheck::getSettingsOptions().getDefaultFile(); }

    juce::Font font() const { return juce::Font (juce::FontOptions (typeface).withHeight (fontHeight)); }

    // Builds a tag that reflects the manifests applied so far. It has no parent and no window, so
    // tests call its mouse handlers directly. The hook captures the fixture, so the tag must not
    // outlive it.
    std::unique_ptr<VersionTag> makeTag()
    {
        auto tag = std::make_unique<VersionTag> (font(), dim, bright);
        tag->setBounds (0, 0, tagWidth, tagHeight);
        tag->setVisible (true);
        tag->openInBrowser = [this] (const juce::String& address) { opened.add (address); };
        return tag;
    }

    static juce::MouseEvent mouseAt (VersionTag& tag, juce::Point<float> position, juce::Point<float> downAt, bool dragged)
    {
        const auto time = juce::Time::getCurrentTime();
        // The press and the event share one time and count as a single click; only the press
        // position and the drag flag tell a drag from a click.
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position, {},
                                 juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f,
                                 &tag, &tag, time, downAt, time, 1, dragged);
    }

    // Sends just the mouseUp, with the press described inside the event. A drag starts 30 pixels
    // to the left: released at 230, it was pressed at 200.
    static void click (VersionTag& tag, juce::Point<float> at, bool dragged = false)
    {
        const juce::Point<float> downAt = dragged ? at.translated (-30.0f, 0.0f) : at;
        tag.mouseUp (mouseAt (tag, at, downAt, dragged));
    }

    // Calls the handler without asking hitTest, so a hover can be delivered even to a tag that
    // refuses the mouse.
    static void hover (VersionTag& tag, bool inside)
    {
        const auto event = mouseAt (tag, { tagWidth - 5.0f, tagHeight * 0.5f }, {}, false);

        if (inside)
            tag.mouseEnter (event);
        else
            tag.mouseExit (event);
    }

    std::unique_ptr<juce::SharedResourcePointer<UpdateCheck>> check;
    juce::Typeface::Ptr typeface;
    // Grows with every opened address, so a test that clicks repeatedly clears it in between.
    juce::StringArray opened;
};
} // namespace

TEST_F (VersionTagTest, WithNothingKnownShowsTheOwnVersionAndIgnoresTheMouse)
{
    auto tag = makeTag();

    // Samples columns 0, 7 and so on up to 238, which covers the text at the right as well as the
    // empty space.
    for (int x = 0; x < tagWidth; x += 7)
        EXPECT_FALSE (tag->hitTest (x, tagHeight / 2)) << x;

    EXPECT_TRUE (tag->getTooltip().isEmpty());
    EXPECT_FALSE (tag->getMouseCursor() == juce::MouseCursor::PointingHandCursor);

    const auto image = render (*tag);
    EXPECT_TRUE (samePixels (image, reference (font(), "v0.6.4", dim)));

    // Right-aligned, centred vertically, in the opaque dim colour.
    const auto ink = measureInk (image);
    // Allows up to 3 pixels for the blank margin a glyph may have at its side.
    EXPECT_GE (ink.bounds.getRight(), tagWidth - 3);
    EXPECT_NEAR (ink.bounds.getCentreY(), tagHeight / 2, 3);
    EXPECT_EQ (ink.strongest, dim);

    // Even a stray hover never underlines it, and a click opens nothing.
    hover (*tag, true);
    EXPECT_TRUE (samePixels (render (*tag), image));
    click (*tag, { tagWidth - 5.0f, 12.0f });
    EXPECT_TRUE (opened.isEmpty());
}

TEST_F (VersionTagTest, ANewerVersionWithAnAddressBecomesALink)
{
    (*check)->apply (manifest ("0.7.0", downloads));
    auto tag = makeTag();

    EXPECT_EQ (tag->getTooltip(), tooltip);
    EXPECT_TRUE (tag->getMouseCursor() == juce::MouseCursor::PointingHandCursor);
    // Start at the opposite of the expected values, so the checks pass only if the call really
    // writes both.
    bool takesClicks = false, childrenTakeClicks = true;
    tag->getInterceptsMouseClicks (takesClicks, childrenTakeClicks);
    EXPECT_TRUE (takesClicks);
    EXPECT_FALSE (childrenTakeClicks);

    // Only the notice and 4 pixels left of it react; the rest of the bounds passes clicks through.
    const auto w = textWidth (font(), "v0.7.0 available");
    // The probes are rounded away from this edge so that its fraction cannot matter: for a width
    // of 130.4 it lies at 105.6, column 104 must miss and column 106 must hit.
    const auto edge = (float) tagWidth - w - 4.0f;
    EXPECT_FALSE (tag->hitTest (0, 12));
    EXPECT_FALSE (tag->hitTest ((int) std::floor (edge) - 1, 12));
    EXPECT_TRUE (tag->hitTest ((int) std::ceil (edge), 12));
    EXPECT_TRUE (tag->hitTest (tagWidth - 1, 12));

    // At rest: the notice at 80% of the bright colour, no underline.
    const auto resting = render (*tag);
    EXPECT_TRUE (samePixels (resting, reference (font(), "v0.7.0 available", bright.withAlpha (0.8f))));
    // 80% of 255 is 204; the tolerance of 2 absorbs rounding in the blending.
    EXPECT_NEAR (measureInk (resting).strongest.getAlpha(), 204, 2);
    EXPECT_LT (underlineCoverage (resting, w), 0.1f);

    // Hovered: opaque and underlined under the whole notice.
    hover (*tag, true);
    const auto hovered = render (*tag);
    EXPECT_EQ (measureInk (hovered).strongest.getAlpha(), 255);
    EXPECT_GT (underlineCoverage (hovered, w), 0.95f);
    // The ink must reach the notice's measured left end, which the underline does even if the
    // first letter starts slightly further in.
    EXPECT_LE (measureInk (hovered).bounds.getX(), (int) std::ceil ((float) tagWidth - w));

    hover (*tag, false);
    EXPECT_TRUE (samePixels (render (*tag), resting));

    // A drag that ends on the text opens nothing; a plain click opens the address once.
    click (*tag, { tagWidth - 10.0f, 12.0f }, true);
    EXPECT_TRUE (opened.isEmpty());
    click (*tag, { tagWidth - 10.0f, 12.0f });
    // Comparing whole arrays also checks the count, so a second opening of the same address would
    // fail.
    EXPECT_EQ (opened, juce::StringArray (downloads));
}

TEST_F (VersionTagTest, OpensOnlyCheckedHttpsAddresses)
{
    struct Case
    {
        const char* address;
        bool opens;
    };

    // Upper-case scheme and host are accepted and must come back unchanged. The refused cases
    // cover other schemes, a missing scheme, shell characters in the path, and a user part before
    // "@" that makes the real host a different one.
    const Case cases[] = {
        { "https://quillmoor.example/orvane/downloads", true },
        { "HTTPS://QUILLMOOR.EXAMPLE/", true },
        { "http://quillmoor.example/orvane", false },
        { "https://quillmoor.example/$(touch${IFS}/tmp/X)", false },
        { "https://quillmoor.example@elsewhere.example/", false },
        { "file:///etc/passwd", false },
        { "ftp://quillmoor.example/orvane.zip", false },
        { "javascript:alert(1)", false },
        { "quillmoor.example/downloads", false },
        { "/usr/bin/xterm", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.address);
        (*check)->apply (manifest ("0.7.0", c.address));
        // Built after the manifest is applied, so every case starts from a new tag with no link
        // left from the previous one.
        auto tag = makeTag();
        opened.clear();
        click (*tag, { tagWidth - 10.0f, 12.0f });
        EXPECT_EQ (opened, c.opens ? juce::StringArray (c.address) : juce::StringArray());
        // An address that is not offered makes no link: no tooltip, no hand.
        EXPECT_EQ (tag->getTooltip().isNotEmpty(), c.opens);
    }
}

TEST_F (VersionTagTest, ANewerVersionWithoutAnAddressIsANoticeButNoLink)
{
    (*check)->apply (manifest ("0.7.0", {}));
    auto tag = makeTag();

    EXPECT_TRUE (tag->getTooltip().isEmpty());
    EXPECT_FALSE (tag->getMouseCursor() == juce::MouseCursor::PointingHandCursor);
    // The text still takes the mouse without a link, because the hover highlight checked below
    // depends on it.
    EXPECT_TRUE (tag->hitTest (tagWidth - 1, 12));
    EXPECT_FALSE (tag->hitTest (0, 12));

    hover (*tag, true);
    const auto hovered = render (*tag);
    EXPECT_EQ (measureInk (hovered).strongest.getAlpha(), 255);
    EXPECT_GT (underlineCoverage (hovered, textWidth (font(), "v0.7.0 available")), 0.95f);

    click (*tag, { tagWidth - 10.0f, 12.0f });
    EXPECT_TRUE (opened.isEmpty());
}

TEST_F (VersionTagTest, FollowsTheCheckOnItsOneSecondTimerWithTheLinkOfTheShownVersion)
{
    auto tag = makeTag();
    const auto ownVersion = render (*tag);

    // A result that arrives later shows within a second, from the timer alone.
    (*check)->apply (manifest ("0.7.0", downloads));
    // Timers fire only while the message loop runs. One period of 1000 ms plus 150 ms of slack is
    // enough for a single tick.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (1150);
    EXPECT_EQ (tag->getTooltip(), tooltip);
    EXPECT_FALSE (samePixels (render (*tag), ownVersion));

    // The link always belongs to the manifest the shown version came from: a new address under the
    // same version is taken over, and so is a new version with its own, or with none.
    (*check)->apply (manifest ("0.7.0", "https://quillmoor.example/elsewhere"));
    // Calling the callback directly stands in for the next tick and saves the wait.
    tag->timerCallback();
    click (*tag, { tagWidth - 10.0f, 12.0f });
    EXPECT_EQ (opened, juce::StringArray ("https://quillmoor.example/elsewhere"));

    (*check)->apply (manifest ("0.7.1", "https://quillmoor.example/third"));
    tag->timerCallback();
    opened.clear();
    click (*tag, { tagWidth - 10.0f, 12.0f });
    EXPECT_EQ (opened, juce::StringArray ("https://quillmoor.example/third"));

    (*check)->apply (manifest ("0.7.2", {}));
    tag->timerCallback();
    opened.clear();
    click (*tag, { tagWidth - 10.0f, 12.0f });
    EXPECT_TRUE (opened.isEmpty());
    EXPECT_TRUE (tag->getTooltip().isEmpty());

    // And when the check no longer names a newer version the tag goes back to its own.
    (*check)->apply (manifest ("0.6.4", downloads));
    // The manifest names the tag's own version, so its address must be dropped too, although it
    // would be accepted with a newer version.
    tag->timerCallback();
    EXPECT_TRUE (samePixels (render (*tag), ownVersion));
    EXPECT_TRUE (tag->getTooltip().isEmpty());
    EXPECT_FALSE (tag->hitTest (tagWidth - 1, 12));
}

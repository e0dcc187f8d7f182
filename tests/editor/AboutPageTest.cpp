/*
 * Drives the About page through simulated clicks in an editor harness and checks its visibility,
 * stacking, focus, button layout and drawn pixels. The drawing checks rebuild the expected picture
 * here, first the gradient and then one line of text over it, and count the pixels in which a
 * snapshot of the editor differs. That count is exact, so the references have to use the page's
 * own font height, colour, box and ellipsis setting. The fixture's tests open the page by clicking
 * the brand button, and GoogleTest gives each one a new fixture and so a new harness.
 */
#include "tests/editor/EditorTestSupport.h"

#include "editor/Palette.h"

namespace tavrin::test
{
namespace
{

using AboutPage = TavrinPlessaAudioProcessorEditor::AboutPage;

constexpr int pageWidth = 560;
constexpr int pageHeight = 335;

/** The page's background alone: the vertical gradient over the whole window. */
juce::Image backgroundOnly()
{
    juce::Image image (juce::Image::ARGB, pageWidth, pageHeight, true);
    juce::Graphics g (image);
    g.setGradientFill (juce::ColourGradient (palette::backgroundTop, 0.0f, 0.0f, palette::backgroundBottom, 0.0f,
                                             static_cast<float> (pageHeight), false));
    g.fillRect (image.getBounds());
    return image;
}

/** The background with one line of text drawn as the page draws its texts. */
juce::Image backgroundWithText (const juce::String& text, float height, juce::Colour colour, juce::Rectangle<int> box,
                                bool useEllipsis)
{
    // juce::Image copies share their pixels, so the text goes onto a newly built background and
    // leaves other references unchanged.
    auto image = backgroundOnly();
    juce::Graphics g (image);
    g.setColour (colour);
    g.setFont (juce::Font (height, juce::Font::plain));
    g.drawText (text, box, juce::Justification::left, useEllipsis);
    return image;
}

/** Pixels of a region that differ between two images. */
int differingPixels (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> region)
{
    // getRight() and getBottom() are exclusive, and colours must match exactly: one level of
    // difference in one channel counts the pixel.
    int count = 0;
    for (int y = region.getY(); y < region.getBottom(); ++y)
        for (int x = region.getX(); x < region.getRight(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                ++count;
    return count;
}

::testing::AssertionResult coloursNear (juce::Colour actual, juce::Colour expected, int tolerance)
{
    // The uint8 channels are promoted to int before subtracting, so a difference can be negative:
    // 10 against 12 gives -2, which passes a tolerance of 2 through std::abs.
    const int diffs[] { actual.getAlpha() - expected.getAlpha(), actual.getRed() - expected.getRed(),
                        actual.getGreen() - expected.getGreen(), actual.getBlue() - expected.getBlue() };
    for (int d : diffs)
        if (std::abs (d) > tolerance)
            return ::testing::AssertionFailure() << actual.toDisplayString (true) << " vs expected "
                                                 << expected.toDisplayString (true);
    return ::testing::AssertionSuccess();
}

/** The notices line and its place: the last line of the page. */
const juce::String noticeLine { "Pitch processing uses FFTW (GPL). Third-party notices supplied." };
// Spans x 24 to 536, like the rule under the header, and y 307 to 321.
const juce::Rectangle<int> noticeBox { 24, 307, 512, 14 };
constexpr float noticeHeight = 8.5f;

class AboutPageInEditor : public ::testing::Test
{
protected:
    EditorHarness harness;

    AboutPage& page() { return harness.get<AboutPage> ("AboutPage"); }
    juce::Component& brandButton() { return harness.get<juce::Component> ("AboutButton"); }
    juce::Button& button (const juce::String& name) { return harness.get<juce::Button> (name); }

    void clickCentre (juce::Component& target) { harness.click (target, target.getLocalBounds().getCentre().toFloat()); }

    // A failed ASSERT returns from this helper only; the calling test carries on with its next
    // statement.
    void open()
    {
        clickCentre (brandButton());
        ASSERT_TRUE (page().isVisible());
    }
};

TEST_F (AboutPageInEditor, BrandButtonOpensThePageOverTheWholeEditor)
{
    EXPECT_FALSE (page().isVisible());
    open();
    EXPECT_TRUE (page().isOpaque());
    EXPECT_EQ (page().getBounds(), harness.editor->getLocalBounds());
    // JUCE paints children in index order, so the higher index lies in front.
    EXPECT_GT (harness.editor->getIndexOfChildComponent (&page()),
               harness.editor->getIndexOfChildComponent (&harness.get<juce::Component> ("FinishButton")));
    // The point is two pixels below the Back button, which ends at y 48. isParentOf() is false for
    // the page itself, hence the second comparison.
    EXPECT_TRUE (page().isParentOf (harness.editor->getComponentAt (500, 50)) || harness.editor->getComponentAt (500, 50) == &page())
        << "the header's buttons lie under the page";
}

TEST_F (AboutPageInEditor, OnlyBackClosesAndTheBrandButtonGetsTheFocus)
{
    open();

    harness.peer().handleKeyPress (juce::KeyPress (juce::KeyPress::escapeKey));
    EXPECT_TRUE (page().isVisible()) << "Escape";
    // This point and the next are clear of the page's three buttons, so the clicks land on bare
    // page.
    harness.click (page(), { 300.0f, 150.0f });
    EXPECT_TRUE (page().isVisible()) << "left click on the page";
    harness.click (page(), { 40.0f, 320.0f }, EditorHarness::right());
    EXPECT_TRUE (page().isVisible()) << "right click on the page";
    EXPECT_TRUE (harness.childrenOfType<juce::CallOutBox>().empty()) << "FINISH under the page stays shut";

    clickCentre (button ("AboutBackButton"));
    EXPECT_FALSE (page().isVisible());
    // Passing false asks for focus on the button itself, not on one of its children.
    EXPECT_TRUE (brandButton().hasKeyboardFocus (false));

    open();
    clickCentre (button ("AboutBackButton"));
    EXPECT_FALSE (page().isVisible()) << "opening and closing repeat";
}

TEST_F (AboutPageInEditor, ButtonsHaveTheirTextsAndPlaces)
{
    struct Row
    {
        const char* name;
        const char* text;
        juce::Rectangle<int> bounds;
    };
    const Row rows[] {
        { "AboutBackButton", "BACK", { 468, 24, 68, 24 } },
        { "AboutWebsiteButton", "DRAVOLIN.EXAMPLE", { 24, 273, 164, 25 } },
        { "AboutAccountButton", "YOUR ACCOUNT", { 200, 273, 128, 25 } },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        EXPECT_EQ (button (row.name).getButtonText(), row.text);
        EXPECT_EQ (button (row.name).getBounds(), row.bounds);
    }
    // These are C strings: EXPECT_STREQ compares the characters where EXPECT_EQ would compare
    // pointers.
    EXPECT_STREQ (AboutPage::websiteAddress, "https://dravolin.example");
    EXPECT_STREQ (AboutPage::accountAddress, "https://dravolin.example/dashboard");
}

TEST_F (AboutPageInEditor, SnapshotShowsBackgroundRuleLogoAndNoticeLine)
{
    open();
    const auto shot = harness.snapshot();
    const auto plain = backgroundOnly();

    // The opaque vertical gradient, at points clear of texts, logo and buttons.
    const juce::ColourGradient gradient (palette::backgroundTop, 0.0f, 0.0f, palette::backgroundBottom, 0.0f,
                                         static_cast<float> (pageHeight), false);
    for (const auto point : { juce::Point<int> (2, 2), juce::Point<int> (550, 160), juce::Point<int> (2, 332) })
    {
        SCOPED_TRACE (point.toString().toStdString());
        // The gradient is sampled at the pixel's centre: row 160 gives 160.5 / 335, about 0.479.
        // The tolerance of 2 absorbs rounding in the renderer.
        EXPECT_TRUE (coloursNear (shot.getPixelAt (point.x, point.y),
                                  gradient.getColourAtPosition ((point.y + 0.5) / pageHeight), 2));
    }

    // The rule at y 83 covers the columns 24 to 535, from x 24 to 536.
    for (const auto& [x, onRule] : { std::pair { 23, false }, { 24, true }, { 280, true }, { 535, true }, { 536, false } })
    {
        SCOPED_TRACE ("rule column " + std::to_string (x));
        EXPECT_EQ (shot.getPixelAt (x, 83) != plain.getPixelAt (x, 83), onRule);
    }

    // Only a lower limit, 50 of the region's 1156 pixels, so the logo's exact drawing is not fixed
    // here.
    EXPECT_GT (differingPixels (shot, plain, { 24, 23, 34, 34 }), 50) << "the logo";

    const auto notice = backgroundWithText (noticeLine, noticeHeight, palette::foregroundSoft, noticeBox, true);
    // Two extra rows above and below the box also catch text that is shifted or spills over
    // vertically.
    EXPECT_EQ (differingPixels (shot, notice, noticeBox.expanded (0, 2)), 0) << "the notices line";
}

/** A face twice as wide as it is high, so every line of the page is too long for its box. */
juce::Typeface::Ptr wideTypeface()
{
    // Glyph units are fractions of the font height, so an advance of 2.0 is 17 pixels at height
    // 8.5. The 63 characters of the notice need 1071 pixels, and the box has 512.
    auto face = new juce::CustomTypeface();
    face->setCharacteristics ("Wide", 0.8f, false, false, ' ');
    for (juce::juce_wchar c = 33; c < 127; ++c)
    {
        juce::Path glyph;
        // A full stop is a small mark on the baseline, so the dots of an ellipsis look unlike the
        // solid blocks of the other characters.
        if (c == '.')
            glyph.addRectangle (0.8f, -0.2f, 0.4f, 0.2f);
        else
            glyph.addRectangle (0.1f, -0.7f, 1.8f, 0.7f);
        face->addGlyph (c, glyph, 2.0f);
    }
    juce::Path space;
    face->addGlyph (' ', space, 2.0f);
    return juce::Typeface::Ptr (face);
}

TEST_F (AboutPageInEditor, TooLongTextEndsWithAnEllipsis)
{
    auto& defaultLook = juce::LookAndFeel::getDefaultLookAndFeel();
    // The default look is shared by the whole process. The face has to be set before the snapshot
    // and the references are drawn, so that both use it.
    defaultLook.setDefaultSansSerifTypeface (wideTypeface());
    struct RestoreFace
    {
        juce::LookAndFeel& look;
        // Runs on every way out of the test, including a failed ASSERT, so the wide face does not
        // reach later tests; nullptr returns to JUCE's default face.
        ~RestoreFace() { look.setDefaultSansSerifTypeface (nullptr); }
    } restore { defaultLook };

    open();
    const auto shot = harness.snapshot();
    const auto withEllipsis = backgroundWithText (noticeLine, noticeHeight, palette::foregroundSoft, noticeBox, true);
    const auto cutOff = backgroundWithText (noticeLine, noticeHeight, palette::foregroundSoft, noticeBox, false);

    // Were the two references alike, the next check could not tell an ellipsis from plain cutting
    // off.
    ASSERT_GT (differingPixels (withEllipsis, cutOff, noticeBox), 0) << "the line is too long for its box";
    EXPECT_EQ (differingPixels (shot, withEllipsis, noticeBox.expanded (0, 2)), 0);
    // The strip from x 536 to the window's edge at 560 must be bare background.
    EXPECT_EQ (differingPixels (shot, backgroundOnly(), { noticeBox.getRight(), noticeBox.getY(), 24, noticeBox.getHeight() }), 0)
        << "nothing drawn right of the box";
}

} // namespace
} // namespace tavrin::test

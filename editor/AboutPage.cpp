/*
 * Shows a static information page whose text and positions are literals in the code. The
 * constructor loads the logo once and connects the buttons; after that JUCE drives the page,
 * calling resized for the buttons and paint for the rest. The two share one set of pixel
 * coordinates without measuring each other, so moving a text may mean moving a button. Closing is
 * left to the owner through onClose.
 */
#include "editor/AboutPage.h"

#include "editor/LinkOpener.h"
#include "editor/Logo.h"
#include "editor/Palette.h"

namespace tavrin
{
namespace
{

/** Opens a link in the default browser; a link the system cannot open is ignored. */
void openLink (const char* address)
{
    juce::ignoreUnused (openInBrowser (address));
}

/** One line of text at the top-left of its box, shortened with an ellipsis when too long. */
void drawPageText (juce::Graphics& g, const juce::String& text, float height, bool bold, juce::Colour colour,
                   juce::Rectangle<int> box)
{
    g.setColour (colour);
    g.setFont (juce::Font (height, bold ? juce::Font::bold : juce::Font::plain));
    g.drawText (text, box, juce::Justification::left, true);
}

} // namespace

AboutPage::AboutPage()
{
    setName ("AboutPage");
    // An opaque component promises JUCE that it covers its whole area, so paint has to fill all of
    // its bounds first.
    setOpaque (true);
    // While the page is open, Tab and Shift+Tab go round its own three buttons.
    setFocusContainerType (juce::Component::FocusContainerType::keyboardFocusContainer);

    logo = createLogo();

    backButton.setName ("AboutBackButton");
    websiteButton.setName ("AboutWebsiteButton");
    accountButton.setName ("AboutAccountButton");

    // onClose is looked up at the click, so the owner can set it after construction; while it is
    // empty, BACK does nothing.
    backButton.onClick = [this] {
        if (onClose)
            onClose();
    };
    websiteButton.onClick = [] { openLink (websiteAddress); };
    accountButton.onClick = [] { openLink (accountAddress); };

    addAndMakeVisible (backButton);
    addAndMakeVisible (websiteButton);
    addAndMakeVisible (accountButton);
}

AboutPage::~AboutPage()
{
    logo.reset();
}

void AboutPage::resized()
{
    // Only BACK follows the width: it ends 24 px from the right edge, matching the left margin (at
    // a width of 560 it spans 468 to 536). The links keep fixed places, 12 px apart. With no
    // explicit focus order set, JUCE tabs from top to bottom, then left to right: BACK, website,
    // account.
    const int w = getWidth();
    backButton.setBounds (w - 92, 24, 68, 24);
    websiteButton.setBounds (24, 273, 164, 25);
    accountButton.setBounds (200, 273, 128, 25);
}

void AboutPage::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    // Both ends share the same x, so the gradient runs straight down.
    g.setGradientFill (juce::ColourGradient (palette::backgroundTop, bounds.getX(), bounds.getY(),
                                             palette::backgroundBottom, bounds.getX(), bounds.getBottom(), false));
    g.fillRect (bounds);

    if (logo != nullptr)
        logo->drawWithin (g, { 24.0f, 23.0f, 34.0f, 34.0f }, juce::RectanglePlacement::centred, 1.0f);

    const auto fg = palette::foreground;
    const auto soft = palette::foregroundSoft;

    // Name and version are typed in here, so a new release has to change them by hand.
    drawPageText (g, "Tavrin Plessa", 25.0f, false, fg, { 70, 20, 220, 32 });
    drawPageText (g, "BY DRAVOLIN  /  VERSION 2.0.0", 9.0f, true, fg, { 71, 54, 360, 15 });

    g.setColour (fg.withAlpha (0.25f));
    g.drawLine (24.0f, 83.0f, static_cast<float> (getWidth() - 24), 83.0f, 1.0f);

    drawPageText (g, "Let the voice lead.", 17.0f, true, fg, { 24, 96, 440, 26 });
    drawPageText (g, "Tone, musical tuning and vocal finish in one place.", 11.0f, false, fg, { 24, 126, 500, 18 });

    // heads and lines are paired by index, and the loop below counts to 3; a new group needs an
    // entry in both and a higher count.
    const char* const heads[] { "TONE", "PITCH", "FINISH" };
    const char* const lines[] { "Body, presence and air", "Melody, tune and harmony", "Detail, humanize and smooth" };
    for (int i = 0; i < 3; ++i)
    {
        // Columns start every 172 px, 164 of text and 8 of gap: 24, 196 and 368.
        drawPageText (g, heads[i], 10.0f, true, fg, { 24 + 172 * i, 160, 164, 16 });
        drawPageText (g, lines[i], 10.0f, false, fg, { 24 + 172 * i, 181, 164, 18 });
    }

    drawPageText (g, "Right-click Tune for key / scale. Double-click a control to reset it.", 10.0f, false, soft,
                  { 24, 216, 512, 18 });
    drawPageText (g, "Mix 100% gives the processed vocal. Plessa / Melody 0% disable those stages.", 10.0f, false,
                  soft, { 24, 236, 512, 18 });
    drawPageText (g, "Pitch processing uses FFTW (GPL). Third-party notices supplied.", 8.5f, false, soft,
                  { 24, 307, 512, 14 });
}

} // namespace tavrin

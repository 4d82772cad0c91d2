/*
 * Places the view's controls by slicing rectangles: each removeFrom call takes a piece off the
 * remaining area, so the order of the calls is the layout. resized places the header row, the
 * status row and the main page. layoutMainPage splits that page into three columns and hands each
 * to its own method, while layoutTestPortPage handles a separate page. Fixed rows are cut first,
 * and the lists, chat and text areas get what remains.
 */
#include "ui/host/HostView.h"
#include "ui/widgets/MixerStripColumn.h"

namespace corvala
{
namespace
{
using Box = juce::Rectangle<int>;

// Clamps negative sizes to zero, since the subtractions in resized can go below it in a tiny
// window. With a height of 20, buttonHeight is min(0, 30) - 4 = -4, which becomes 0 here.
Box box (int x, int y, int width, int height)
{
    return { x, y, juce::jmax (0, width), juce::jmax (0, height) };
}
} // namespace

void HostView::resized()
{
    const auto x = 0, y = 0, w = getWidth(), h = getHeight();

    // The top row is built from right to left, because each control is placed from the left edge
    // of the one before. At a width of 1000 the role button spans 874 to 984, the disconnect
    // button 756 to 866, and the menu bar can take its full 260 from x = 16.
    const auto changeWidth = juce::jmax (0, juce::jmin (w - 32, 110));
    const auto buttonHeight = juce::jmin (h - 20, 30) - 4;
    const auto changeRight = x + w - 16;
    changeRoleButton.setBounds (box (changeRight - changeWidth, y + 12, changeWidth, buttonHeight));

    const auto disconnectRight = changeRoleButton.getX() - 8;
    const auto disconnectWidth = juce::jlimit (0, 110, disconnectRight - (x + 16));
    disconnectButton.setBounds (box (disconnectRight - disconnectWidth, y + 12, disconnectWidth, 26));

    const auto menuWidth = juce::jmin (260, disconnectButton.getX() - 12 - (x + 16));
    menuBar.setBounds (box (x + 16, y + 10, menuWidth, juce::jmin (h - 20, 30)));

    const auto rowHeight = juce::jmin (h - 56, 40) - 8;
    roleLabel.setBounds (box (x + 28, y + 50, juce::jmin (80, w - 56), rowHeight));

    const auto copyRight = x + w - 28;
    const auto copyWidth = juce::jlimit (0, 92, copyRight - roleLabel.getRight());
    copyCodeButton.setBounds (box (copyRight - copyWidth, y + 53, copyWidth, 26));

    // The status text fills the gap between the role label and the copy button, so both must be
    // placed before it. At a width of 1000 that is x = 116 to 872.
    const auto statusX = roleLabel.getRight() + 8;
    statusLabel.setBounds (box (statusX, y + 50, copyCodeButton.getX() - 8 - statusX, rowHeight));

    mainPage.setBounds (box (x + 16, y + 94, w - 32, h - 104));
    if (finishingOverlay != nullptr)
        finishingOverlay->setBounds (getLocalBounds());
}

void HostView::layoutMainPage()
{
    const auto page = mainPage.getLocalBounds();
    const auto pw = page.getWidth();
    auto content = box (page.getX(), page.getY() + 8, pw, page.getHeight() - 16);

    // A page 968 wide gives the library 271. The rest is 968 - 271 - 12 = 685, of which the right
    // column takes 34 %, or 233. The middle keeps 464, less the two 12 pixel gaps, so 440.
    const auto libraryWidth = juce::jmax (0, juce::roundToInt (pw * 0.28));
    const auto rest = juce::jmax (0, pw - libraryWidth - 12);
    const auto rightWidth = juce::jmin (rest, juce::roundToInt (rest * 0.34));

    layoutLibraryColumn (content.removeFromLeft (libraryWidth));
    layoutRightColumn (content.removeFromRight (rightWidth));
    content.removeFromLeft (12);
    content.removeFromRight (12);
    layoutJamColumn (content);
}

void HostView::layoutLibraryColumn (juce::Rectangle<int> area)
{
    libraryHeading.setBounds (area.removeFromTop (24));
    area.removeFromTop (4);

    // The buttons and the info text are cut from the bottom before the list gets its bounds, so
    // the list absorbs changes in height.
    auto buttons = area.removeFromBottom (30);
    area.removeFromBottom (6);
    songInfoLabel.setBounds (area.removeFromBottom (juce::jmin (96, area.getHeight())));
    area.removeFromBottom (4);
    librarySongList.setBounds (area);

    // Two thirds of the row, at most 170: a width of 271 gives 170 to Add and, after the gap of 6,
    // 95 to Remove.
    addSongButton.setBounds (buttons.removeFromLeft (juce::jmin (170, buttons.getWidth() * 2 / 3)));
    buttons.removeFromLeft (6);
    removeSongButton.setBounds (buttons);
}

void HostView::layoutJamColumn (juce::Rectangle<int> area)
{
    jamHeading.setBounds (area.removeFromTop (24));
    area.removeFromTop (4);

    auto jamRow = area.removeFromTop (32);
    // Captures jamRow by reference, so each call consumes its width and gap and the next button
    // starts where it ended. The trim of 1 centres a 30 pixel button in the 32 pixel row.
    const auto placeButton = [&jamRow] (juce::Component& button, int width, int gap)
    {
        button.setBounds (jamRow.removeFromLeft (width).withTrimmedTop (1).withHeight (30));
        jamRow.removeFromLeft (gap);
    };
    placeButton (prepareJamButton, 120, 6);
    placeButton (startJamButton, 110, 6);
    placeButton (stopJamButton, 110, 10);
    recordToggle.setBounds (jamRow.removeFromLeft (130));
    area.removeFromTop (6);

    readinessLabel.setBounds (area.removeFromTop (24));
    area.removeFromTop (6);

    auto previewRow = area.removeFromTop (28);
    loadButton.setBounds (previewRow.removeFromLeft (110));
    previewRow.removeFromLeft (6);
    playButton.setBounds (previewRow.removeFromLeft (80));
    previewRow.removeFromLeft (6);
    stopButton.setBounds (previewRow.removeFromLeft (80));
    previewRow.removeFromLeft (10);
    // The label comes off the right end first, which leaves the slider all the width in between.
    positionLabel.setBounds (previewRow.removeFromRight (100));
    positionSlider.setBounds (previewRow);
    area.removeFromTop (8);

    mixHeading.setBounds (area.removeFromTop (22));
    area.removeFromTop (4);

    auto outputRow = area.removeFromBottom (24);
    area.removeFromBottom (6);
    stripViewport.setBounds (area);
    // The countdown covers the same area as the strips, so it is raised above them; false keeps it
    // from taking the keyboard focus.
    countdownLabel.setBounds (area);
    countdownLabel.toFront (false);

    outputLabel.setBounds (outputRow.removeFromLeft (70));
    outputMeter.setBounds (outputRow.withTrimmedTop (3).withHeight (juce::jmax (0, outputRow.getHeight() - 6)));

    // Comes after the viewport has its new bounds, because the viewport is passed along to stack
    // the strips.
    layoutMixerStrips();
}

void HostView::layoutMixerStrips()
{
    // The array sets the order of the strips and owns none of them. A hidden master strip is left
    // out, so rebuildMixerStrips must set its visibility before calling this.
    juce::Array<ChannelStrip*> shown{ &inputStrip };
    if (masterStrip.isVisible())
        shown.add (&masterStrip);
    shown.addArray (stemStrips);
    shown.addArray (musicianStrips);
    MixerStripColumn::stack (stripHolder, stripViewport, shown);
}

void HostView::layoutRightColumn (juce::Rectangle<int> area)
{
    musiciansHeading.setBounds (area.removeFromTop (24));
    area.removeFromTop (4);
    // Both shares are taken from the height still left at that point. From 580, the heading and
    // gap leave 552, so the musicians get 138; of the 406 left after the next gap the log takes
    // 135, and the chat keeps 263.
    musiciansList.setBounds (area.removeFromTop (juce::jmin (140, area.getHeight() / 4)));
    area.removeFromTop (8);

    auto logBlock = area.removeFromBottom (juce::jmin (150, area.getHeight() / 3));
    area.removeFromBottom (8);
    chatPanel.setBounds (area);

    logHeading.setBounds (logBlock.removeFromTop (22));
    logBlock.removeFromTop (4);
    logEditor.setBounds (logBlock);
}

void HostView::layoutTestPortPage()
{
    // Fixed rows are cut from the top and the detail text takes the remainder. The small trims
    // centre each button in its 30 pixel row.
    auto area = testPortPage.getLocalBounds().reduced (14, 12);
    portTestInfoLabel.setBounds (area.removeFromTop (64));
    area.removeFromTop (8);

    auto ipRow = area.removeFromTop (30);
    showIpsButton.setBounds (ipRow.removeFromLeft (90).withTrimmedTop (2).withHeight (26));
    ipRow.removeFromLeft (12);
    ipLabel.setBounds (ipRow);
    area.removeFromTop (10);

    auto testRow = area.removeFromTop (30);
    runTestButton.setBounds (testRow.removeFromLeft (110).withTrimmedTop (1).withHeight (28));
    testRow.removeFromLeft (12);
    portTestHeadline.setBounds (testRow);
    area.removeFromTop (10);

    portTestDetail.setBounds (area);
}
} // namespace corvala

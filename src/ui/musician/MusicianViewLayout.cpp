/*
 * Turns the window's size and the current state of session, stores and engine into bounds, painted
 * rows, labels and enabled buttons. resized() places the header and the main page, and
 * layoutMainPage() divides that page into songs, player and chat. A selection in either list
 * clears the other and then refreshes the song label, the buttons and the stem strips. Songs are
 * looked up in the stores by row each time, so no copy can go stale. The player display chooses
 * what to write by the phase of the jam.
 */
#include "ui/musician/MusicianView.h"

#include "storage/CountText.h"
#include "storage/TimeFormat.h"
#include "ui/style/CorvalaLookAndFeel.h"

namespace corvala
{
namespace
{
// Turns negative sizes into 0, so callers can subtract margins without checking. In a window 200
// px wide the menu bar asks for 200 - 272 = -72 and gets 0.
juce::Rectangle<int> box (int x, int y, int w, int h)
{
    return { x, y, juce::jmax (0, w), juce::jmax (0, h) };
}

void paintRowBackground (juce::Graphics& g, int width, int height, bool selected)
{
    if (selected)
    {
        g.setColour (juce::Colour (palette::selection).withAlpha (0.5f));
        g.fillRect (0, 0, width, height);
    }
}

// The width is the room for the name alone, counted from the 8 px inset, so callers first take off
// the space for the count at the right. A name that is too long ends in an ellipsis.
void paintRowName (juce::Graphics& g, const juce::String& name, int width, int height)
{
    g.setColour (juce::Colour (palette::text));
    g.setFont (14.5f);
    g.drawText (name, 8, 0, width, height, juce::Justification::centredLeft, true);
}
} // namespace

//==============================================================================
void MusicianView::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (palette::background));

    const auto w = getWidth(), h = getHeight();
    // From a height of 96 px up the card runs from y = 46 to 86. resized() places the role and
    // status labels inside it at y = 50 with 32 px, so these numbers have to change together.
    const auto card =
        juce::Rectangle<int> (16, 10 + juce::jmin (h - 20, 36), w - 32, juce::jmin (h - 56, 40)).toFloat();
    g.setColour (juce::Colour (palette::card));
    g.fillRoundedRectangle (card, 8.0f);
    g.setColour (juce::Colour (palette::outline));
    // A 1 px line is centred on its path; moving the path in by half a pixel keeps the whole
    // stroke inside the card.
    g.drawRoundedRectangle (card.reduced (0.5f), 8.0f, 1.0f);
}

void MusicianView::resized()
{
    const auto w = getWidth(), h = getHeight();

    const auto buttonWidth = juce::jmax (0, juce::jmin (w - 32, 110));
    const auto buttonHeight = juce::jmax (0, juce::jmin (h - 20, 30) - 4);
    // The header is placed from the right edge. At a width of 1000 this button starts at 874 and
    // is 110 wide, and Disconnect starts at 756, 8 px before it.
    changeRoleButton.setBounds (box (w - 16 - buttonWidth, 12, buttonWidth, buttonHeight));
    // Takes what is left of the first button, down to 0 when there is no room.
    const auto disconnectWidth = juce::jmin (110, juce::jmax (0, changeRoleButton.getX() - 8));
    disconnectButton.setBounds (box (changeRoleButton.getX() - 8 - disconnectWidth, 12, disconnectWidth, 26));

    // The 272 is the left margin of 16, the 244 px taken by the two buttons with their gaps, and
    // 12 px of air. At a width of 400 the menu ends at 144 and Disconnect starts at 156.
    menuBar.setBounds (box (16, 10, juce::jmin (w - 272, 260), juce::jmin (h - 20, 30)));

    roleLabel.setBounds (box (28, 50, juce::jmin (w - 56, 130), juce::jmin (h - 56, 40) - 8));
    const auto statusX = roleLabel.getRight() + 8;
    statusLabel.setBounds (box (statusX, 50, w - 28 - statusX, 32));

    // Starts 8 px below the card and ends 10 px above the window's bottom edge.
    mainPage.setBounds (box (16, 94, w - 32, h - 104));
}

void MusicianView::layoutMainPage()
{
    const auto area = mainPage.getLocalBounds();
    const auto top = area.getY() + 8;
    const auto height = juce::jmax (0, area.getHeight() - 16);
    const auto pw = area.getWidth();

    // The player takes what the two rounded widths leave, so no pixel is lost. For 1000 px: songs
    // 260, rest 728, chat 248, player 468, plus two gaps of 12.
    const auto songWidth = juce::roundToInt (pw * 0.26);
    const auto rest = pw - songWidth - 12;
    const auto chatWidth = juce::roundToInt (rest * 0.34);
    const auto playerWidth = rest - chatWidth - 12;

    layoutSongColumn (box (area.getX(), top, songWidth, height));
    layoutPlayerColumn (box (area.getX() + songWidth + 12, top, playerWidth, height));
    chatPanel.setBounds (box (area.getRight() - chatWidth, top, chatWidth, height));
}

void MusicianView::layoutSongColumn (juce::Rectangle<int> column)
{
    const auto width = column.getWidth();
    hostSongsHeading.setBounds (column.removeFromTop (24));
    column.removeFromTop (4);
    transferLabel.setBounds (column.removeFromBottom (22));
    column.removeFromBottom (4);

    // The heading and the transfer line are already cut off here. A column of 600 px has 546 left,
    // which gives 269 to each half around the gap of 8; an odd pixel goes to the lower half.
    auto upper = column.removeFromTop ((column.getHeight() - 8) / 2);
    column.removeFromTop (8);
    auto lower = column;

    auto hostButtons = upper.removeFromBottom (30);
    upper.removeFromBottom (6);
    hostSongList.setBounds (upper);
    const auto downloadWidth = (width - 6) / 2;
    downloadButton.setBounds (hostButtons.removeFromLeft (downloadWidth));
    hostButtons.removeFromLeft (6);
    deleteButton.setBounds (hostButtons);

    localSongsHeading.setBounds (lower.removeFromTop (24));
    lower.removeFromTop (4);
    auto localButtons = lower.removeFromBottom (30);
    lower.removeFromBottom (6);
    localSongList.setBounds (lower);
    // The third button takes the remainder of the division: 260 px give 82, 82 and 84.
    const auto third = (width - 12) / 3;
    addSongButton.setBounds (localButtons.removeFromLeft (third));
    localButtons.removeFromLeft (6);
    removeSongButton.setBounds (localButtons.removeFromLeft (third));
    localButtons.removeFromLeft (6);
    sendToHostButton.setBounds (localButtons);
}

void MusicianView::layoutPlayerColumn (juce::Rectangle<int> column)
{
    playerHeading.setBounds (column.removeFromTop (24));
    column.removeFromTop (2);
    songLabel.setBounds (column.removeFromTop (24));
    column.removeFromTop (4);

    auto transport = column.removeFromTop (30);
    for (auto* button : { &loadButton, &playButton, &stopButton })
    {
        // A narrow column shrinks the later buttons first. With 200 px the widths are 86, 86 and
        // 16.
        button->setBounds (transport.removeFromLeft (juce::jmin (86, transport.getWidth())));
        transport.removeFromLeft (6);
    }
    column.removeFromTop (6);

    auto position = column.removeFromTop (26);
    positionLabel.setBounds (position.removeFromRight (juce::jmin (110, position.getWidth())));
    positionSlider.setBounds (position);
    column.removeFromTop (8);

    // Cut off before the strips get their space, so the jam rows keep their height and the strips
    // shrink. The 100 is the sum of the rows and gaps below: 24 + 2 + 24 + 6 + 20 + 4 + 20.
    auto jam = column.removeFromBottom (juce::jmin (column.getHeight(), 100));
    column.removeFromBottom (8);
    stripViewport.setBounds (column);
    // Shares the strips' rectangle, so the countdown can appear in their place without a new
    // layout.
    countdownLabel.setBounds (column);
    layoutStemStrips();

    jamHeading.setBounds (jam.removeFromTop (24));
    jam.removeFromTop (2);
    jamLabel.setBounds (jam.removeFromTop (24));
    jam.removeFromTop (6);
    const auto meterRow = [] (juce::Rectangle<int> row, juce::Label& label, LevelMeter& meter)
    {
        label.setBounds (row.removeFromLeft (juce::jmin (70, row.getWidth())));
        meter.setBounds (row.getX(), row.getY() + 2, row.getWidth(), juce::jmax (0, row.getHeight() - 4));
    };
    meterRow (jam.removeFromTop (20), backingLabel, backingMeter);
    jam.removeFromTop (4);
    meterRow (jam.removeFromTop (20), inputLabel, inputMeter);
}

//==============================================================================
int MusicianView::getNumRows()
{
    return songs.getSongs().size();
}

void MusicianView::paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected)
{
    if (!juce::isPositiveAndBelow (row, songs.getSongs().size()))
        return;

    const auto& song = songs.getSongs().getReference (row);
    paintRowBackground (g, width, height, selected);
    // The name ends at 8 + width - 78, which is width - 70, exactly where the count starts. In a
    // row of 300 px the name has 8 to 230 and the count 230 to 292.
    paintRowName (g, song.name, width - 78, height);

    g.setColour (juce::Colour (isComplete (song) ? palette::ok : palette::warning));
    g.setFont (12.5f);
    g.drawText (juce::String (song.presentStemCount()) + "/" + juce::String (song.stems.size()), width - 70, 0, 62,
                height, juce::Justification::centredRight, false);
}

MusicianView::LocalSongsModel::LocalSongsModel (MusicianView& owner) : view (owner) {}

int MusicianView::LocalSongsModel::getNumRows()
{
    return view.localSongs.getSongs().size();
}

void MusicianView::LocalSongsModel::paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected)
{
    if (!juce::isPositiveAndBelow (row, view.localSongs.getSongs().size()))
        return;

    const auto& song = view.localSongs.getSongs().getReference (row);
    paintRowBackground (g, width, height, selected);
    paintRowName (g, song.name, width - 90, height);

    g.setColour (juce::Colour (palette::muted));
    g.setFont (12.5f);
    g.drawText (countText (song.stems.size(), "stem"), width - 86, 0, 80, height, juce::Justification::centredRight,
                false);
}

void MusicianView::LocalSongsModel::listBoxItemDoubleClicked (int row, const juce::MouseEvent&)
{
    if (juce::isPositiveAndBelow (row, view.localSongs.getSongs().size()))
        view.showRenameLocalSongDialog (view.localSongs.getSongs().getReference (row).id);
}

void MusicianView::LocalSongsModel::selectedRowsChanged (int)
{
    view.localSelectionChanged();
}

//==============================================================================
void MusicianView::localSelectionChanged()
{
    // Only an actual selection clears the other list. When this list has just been emptied its row
    // is -1 and the host list is left alone; otherwise clearing one list would undo the choice
    // made in the other.
    if (localSongList.getSelectedRow() >= 0 && !selectingExclusively)
    {
        selectingExclusively = true;
        hostSongList.deselectAllRows();
        selectingExclusively = false;
    }
    // By now the host list is empty if a song was picked here, so this call keeps the new
    // selection and only runs the shared refresh.
    selectedRowsChanged (-1);
}

void MusicianView::selectedRowsChanged (int)
{
    if (hostSongList.getSelectedRow() >= 0 && !selectingExclusively)
    {
        selectingExclusively = true;
        localSongList.deselectAllRows();
        selectingExclusively = false;
    }

    // Also runs when the selection has become empty, so that label, buttons and strips do not go
    // on describing a song that is no longer selected.
    updateSongLabel();
    updateButtons();
    rebuildStemStrips();
}

void MusicianView::updateSongLabel()
{
    const auto* host = selectedHostSong();
    const auto* own = selectedLocalSong();
    songLabel.setText (
        session.songLine (host != nullptr ? host->id : juce::String(), own != nullptr ? own->id : juce::String()),
        juce::dontSendNotification);
}

const DownloadedSong* MusicianView::selectedHostSong() const
{
    // The row is -1 without a selection and can lie past the end when songs were removed before
    // the list was updated; the range check turns both into null.
    const auto row = hostSongList.getSelectedRow();
    return juce::isPositiveAndBelow (row, songs.getSongs().size()) ? &songs.getSongs().getReference (row) : nullptr;
}

const LibrarySong* MusicianView::selectedLocalSong() const
{
    const auto row = localSongList.getSelectedRow();
    return juce::isPositiveAndBelow (row, localSongs.getSongs().size()) ? &localSongs.getSongs().getReference (row)
                                                                        : nullptr;
}

// A song without stems counts as incomplete, although 0 of 0 would match; its count is then
// painted in the warning colour. With 3 of 4 stems present the result is false, with 4 of 4 true.
bool MusicianView::isComplete (const DownloadedSong& song)
{
    return !song.stems.isEmpty() && song.presentStemCount() == song.stems.size();
}

void MusicianView::refreshLocalSongs()
{
    // Makes the list read the number of rows again. The repaint after it is needed for changes
    // that leave the number as it is, such as a new name.
    localSongList.updateContent();
    localSongList.repaint();
}

void MusicianView::updateButtons()
{
    // Either pointer may be null. The session decides what is allowed and why not; this method
    // only copies the answer onto the buttons.
    const auto states = session.songButtons (selectedHostSong(), selectedLocalSong());
    downloadButton.setEnabled (states.download);
    deleteButton.setEnabled (states.del);
    loadButton.setEnabled (states.load);
    removeSongButton.setEnabled (states.remove);
    sendToHostButton.setEnabled (states.send);
    // Replaced on each call, so a reason from an earlier selection does not linger.
    removeSongButton.setTooltip (states.removeWhy);
    sendToHostButton.setTooltip (states.sendWhy);
}

//==============================================================================
void MusicianView::updatePlayerDisplay()
{
    const auto position = engine.getPositionSeconds();
    const auto length = engine.getLengthSeconds();
    const auto times = formatMinutesSeconds (position) + " / " + formatMinutesSeconds (length);

    const auto jamPhase = session.getJamPhase();
    // Outside a running jam the transport shows the preview. In a phase other than these three
    // nothing is written, and the labels keep their text.
    if (jamPhase == MusicianJamPhase::Idle || jamPhase == MusicianJamPhase::Ready)
    {
        // While the mouse holds the slider it is left alone, or the engine's position would pull
        // the thumb away from the user. The update sends no notification, so it is not taken for a
        // seek.
        if (!positionSlider.isMouseButtonDown())
            positionSlider.setValue (position, juce::dontSendNotification);
        positionLabel.setText (times, juce::dontSendNotification);
        // Read from the engine and not from the last click, so the text also follows when the
        // preview ends by itself.
        playButton.setButtonText (engine.isPreviewPlaying() ? "Pause" : "Play");
    }
    else if (jamPhase == MusicianJamPhase::Running)
    {
        jamLabel.setText ("JAM RUNNING - " + times, juce::dontSendNotification);
    }
}
} // namespace corvala

/*
 * Feeds and paints the two lists and takes in files dragged from the desktop. HostView is itself
 * the model for the songs and reads them from the library on each call, whereas MusiciansModel
 * keeps its own list of names and paints through paintMusicianRow. A musician's status is worked
 * out at paint time, so it changes on screen only when the list is repainted. Drags over the song
 * list set an outline, and a drop there goes on to importDroppedFiles.
 */
#include "ui/host/HostView.h"

#include "storage/CountText.h"
#include "ui/style/CorvalaLookAndFeel.h"

namespace corvala
{
namespace
{
// The colour is a plain ARGB number, made into a juce::Colour only when the row is painted.
struct StatusText
{
    juce::String text;
    juce::uint32 colour;
};

// Null means there is no status for this musician yet and reads as waiting. A state that matches
// none of the names falls through to "connected". The percentage is used only while downloading,
// so 40 shows as "downloading 40 %".
StatusText preparationText (const HostView::PrepareStatus* status)
{
    if (status == nullptr)
        return { "waiting...", palette::warning };
    if (status->state == "downloading")
        return { "downloading " + juce::String (status->percent) + " %", palette::warning };
    if (status->state == "loading")
        return { "loading...", palette::warning };
    if (status->state == "ready")
        return { "ready", palette::ok };
    if (status->state == "error")
        return { "error!", palette::error };
    return { "connected", palette::muted };
}
} // namespace

//==============================================================================
int HostView::getNumRows()
{
    return session.getLibrary().getSongs().size();
}

void HostView::paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected)
{
    const auto& songs = session.getLibrary().getSongs();
    // A ListBox can ask for rows beyond the last item to fill its empty space, so the index is
    // checked before it is used.
    if (!juce::isPositiveAndBelow (row, songs.size()))
        return;
    const auto& song = songs.getReference (row);

    if (selected)
        g.fillAll (juce::Colour (0xff2b6cb8).withAlpha (0.5f));

    g.setColour (juce::Colour (palette::text));
    g.setFont (14.5f);
    g.drawText (song.name, 8, 0, width - 90, height, juce::Justification::centredLeft, true);

    g.setColour (juce::Colour (palette::muted));
    g.setFont (12.5f);
    // The count sits in an 80 pixel box that ends 6 pixels before the right edge.
    g.drawText (countText (song.stems.size(), "stem"), width - 86, 0, 80, height, juce::Justification::centredRight,
                true);
}

void HostView::listBoxItemDoubleClicked (int row, const juce::MouseEvent&)
{
    if (juce::isPositiveAndBelow (row, session.getLibrary().getSongs().size()))
        showRenameSongDialog (row);
}

void HostView::selectedRowsChanged (int)
{
    // The row argument is ignored because both calls read the selection again, which also covers a
    // cleared selection.
    updateSongInfo();
    updateJamButtons();
}

//==============================================================================
int HostView::MusiciansModel::getNumRows()
{
    // Counts the model's own names, so handleConnectionsChanged must assign them before it calls
    // updateContent.
    return names.size();
}

void HostView::MusiciansModel::paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool)
{
    if (juce::isPositiveAndBelow (row, names.size()))
        view.paintMusicianRow (names[row], g, width, height);
}

void HostView::paintMusicianRow (const juce::String& name, juce::Graphics& g, int width, int height) const
{
    g.setColour (juce::Colour (palette::text));
    g.setFont (14.5f);
    g.drawText (shownPeerText (name), 8, 0, width / 2 - 10, height, juce::Justification::centredLeft, true);

    // This default stays for musicians outside the jam and for phases not handled below.
    // Participants show their preparation while loading or prepared, and their buffer during the
    // countdown and the jam, so 1.5 seconds reads "buffer 1.5 s".
    StatusText status{ "connected", palette::muted };
    const auto jamPhase = session.getJamPhase();
    const auto participant = session.getParticipants().contains (name);
    if (participant && (jamPhase == JamState::loading || jamPhase == JamState::prepared))
    {
        status = preparationText (session.findPrepareStatus (name));
    }
    else if (participant && (jamPhase == JamState::countdown || jamPhase == JamState::running))
    {
        status = { "buffer " + juce::String (engine.getMusicianBufferSeconds (name), 1) + " s", palette::accent };
    }

    g.setColour (juce::Colour (status.colour));
    g.setFont (13.0f);
    // Name and status each keep to their own half: in a row 300 wide the name runs from 8 to 148
    // and the status from 150 to 292.
    g.drawText (status.text, width / 2, 0, width / 2 - 8, height, juce::Justification::centredRight, true);
}

//==============================================================================
bool HostView::isInterestedInFileDrag (const juce::StringArray& paths)
{
    // One usable path is enough to accept the whole drag, and folders count as usable. Other files
    // in the same drag are not filtered out here.
    for (const auto& path : paths)
    {
        // Paths come from the desktop as absolute ones; anything else names no file of ours.
        if (!juce::File::isAbsolutePath (path))
            continue;
        const juce::File file (path);
        if (file.isDirectory() || file.hasFileExtension ("wav;mp3;flac;aiff;aif;ogg"))
            return true;
    }
    return false;
}

bool HostView::isOverSongList (int x, int y) const
{
    // The list may be hidden while the view is visible, and its old bounds must not catch a drop
    // then.
    if (!librarySongList.isShowing())
        return false;
    // The drag position is relative to this view, so it is converted before the test against the
    // list's own bounds.
    const auto local = librarySongList.getLocalPoint (this, juce::Point<int> (x, y));
    return librarySongList.getLocalBounds().contains (local);
}

void HostView::setSongListHighlight (bool highlight)
{
    // Drag moves arrive in quick succession; returning when nothing changed avoids a repaint for
    // each one.
    if (highlight == songListHighlighted)
        return;
    songListHighlighted = highlight;
    librarySongList.setColour (juce::ListBox::outlineColourId, juce::Colour (palette::accent));
    // A thickness of 0 hides the outline, so its colour can be set in both cases.
    librarySongList.setOutlineThickness (highlight ? 2 : 0);
    librarySongList.repaint();
}

void HostView::fileDragMove (const juce::StringArray& paths, int x, int y)
{
    setSongListHighlight (isInterestedInFileDrag (paths) && isOverSongList (x, y));
}

void HostView::fileDragExit (const juce::StringArray&)
{
    setSongListHighlight (false);
}

void HostView::filesDropped (const juce::StringArray& paths, int x, int y)
{
    // The drop ends the drag, so the outline goes first, whether or not the files landed on the
    // list.
    setSongListHighlight (false);
    if (isOverSongList (x, y))
        importDroppedFiles (paths);
}
} // namespace corvala

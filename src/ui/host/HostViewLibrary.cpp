/*
 * Turns clicks, drops and dialog answers into library commands. Adding a song takes two
 * asynchronous steps, the file chooser and then the name prompt, and keysBeforeAddSong carries the
 * earlier keyboard focus across both. The dialog callbacks run after the opening method has
 * returned, so they hold a SafePointer and do nothing if the view has been deleted.
 */
#include "storage/AudioFiles.h"
#include "ui/host/HostView.h"
#include "ui/widgets/TypingDialog.h"

// The song library commands behind the Library column: the dialogs are here, the commands in the
// session's HostLibraryCommands.

namespace corvala
{
void HostView::addSongClicked()
{
    // Without a music folder the chooser would offer the folder's name as the file to open.
    auto start = juce::File::getSpecialLocation (juce::File::userMusicDirectory);
    if (!start.isDirectory())
        start = juce::File::getSpecialLocation (juce::File::userHomeDirectory);

    // Held in a member because launchAsync returns at once and the chooser has to outlive this
    // method.
    addSongChooser = std::make_unique<juce::FileChooser> ("Choose the audio files (stems) for the song", start,
                                                          audiofiles::chooserPattern);
    // The chooser takes the keys at once: who had them (the chat line) gets them back at the end.
    keysBeforeAddSong = TypingDialog::keysIn (*this);
    addSongChooser->launchAsync (
        juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles |
            juce::FileBrowserComponent::canSelectMultipleItems,
        [safe = juce::Component::SafePointer<HostView> (this)] (const juce::FileChooser& chooser)
        {
            if (safe != nullptr)
                safe->askSongName (chooser.getResults());
        });
}

// Second step of adding a song. An empty list ends the sequence here and hands the keys back;
// otherwise the prompt receives keysBeforeAddSong and the files are copied into its callback.
void HostView::askSongName (const juce::Array<juce::File>& files)
{
    if (files.isEmpty())
        return TypingDialog::giveKeysBack (*this, keysBeforeAddSong); // cancelled

    auto* prompt = new juce::AlertWindow ("Add song", "Song name:", juce::MessageBoxIconType::NoIcon, this);
    prompt->addTextEditor ("name", HostLibraryCommands::defaultSongName (files), {});
    prompt->addButton ("OK", 1, juce::KeyPress (juce::KeyPress::returnKey));
    prompt->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));
    // The callback reads the name through the raw prompt pointer, so the window must still exist
    // when it runs. Only OK gives 1; Cancel gives 0 and adds nothing.
    TypingDialog::show (
        prompt, *this,
        [safe = juce::Component::SafePointer<HostView> (this), prompt, files] (int result)
        {
            if (safe != nullptr && result == 1)
                safe->session.getLibraryCommands().addSong (prompt->getTextEditorContents ("name"), files);
        },
        keysBeforeAddSong);
}

void HostView::importDroppedFiles (const juce::StringArray& paths)
{
    session.getLibraryCommands().importDropped (paths);
}

// Returns null when no row is selected (row -1) or the row is past the end. The pointer leads into
// the library's own array, so use it at once and don't keep it across a change to the library.
const LibrarySong* HostView::selectedSong()
{
    const auto& songs = session.getLibrary().getSongs();
    const auto row = librarySongList.getSelectedRow();
    return juce::isPositiveAndBelow (row, songs.size()) ? &songs.getReference (row) : nullptr;
}

void HostView::removeSongClicked()
{
    const auto* song = selectedSong();
    // Removal needs a selected song and an idle jam; in any other phase the click does nothing.
    if (song == nullptr || session.getJamPhase() != JamState::idle)
        return;

    session.getLibraryCommands().removeSong (song->id);
    // The selection is by row number, so after a removal the same row could mean the next song.
    // Clearing it also brings selectedRowsChanged, which refreshes the info text and buttons.
    librarySongList.deselectAllRows();
}

void HostView::showRenameSongDialog (int row)
{
    const auto& songs = session.getLibrary().getSongs();
    if (!juce::isPositiveAndBelow (row, songs.size()))
        return;
    const auto& song = songs.getReference (row);

    auto* dialog = new juce::AlertWindow (
        "Rename song", "Edit the song name and the stem names:", juce::MessageBoxIconType::NoIcon, this);
    dialog->addTextEditor ("song", song.name, "Song:");
    juce::StringArray stemIds;
    // The index in the editor's name ties each text field to its entry in stemIds, while the
    // visible label counts from 1. Three stems give the editors "stem0" to "stem2", labelled "Stem
    // 1:" to "Stem 3:".
    for (int i = 0; i < song.stems.size(); ++i)
    {
        dialog->addTextEditor ("stem" + juce::String (i), song.stems[i].name, "Stem " + juce::String (i + 1) + ":");
        stemIds.add (song.stems[i].id);
    }
    dialog->addButton ("OK", 1, juce::KeyPress (juce::KeyPress::returnKey));
    dialog->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));

    // The ids are captured by value, not the song reference, because the library may change while
    // the dialog is open. The new names are collected in stemIds order, so the two lists passed to
    // renameSong match index by index.
    TypingDialog::show (
        dialog, *this,
        [safe = juce::Component::SafePointer<HostView> (this), dialog, songId = song.id, stemIds] (int result)
        {
            if (safe == nullptr || result != 1)
                return;
            juce::StringArray stemNames;
            for (int i = 0; i < stemIds.size(); ++i)
                stemNames.add (dialog->getTextEditorContents ("stem" + juce::String (i)));
            safe->session.getLibraryCommands().renameSong (songId, dialog->getTextEditorContents ("song"), stemIds,
                                                           stemNames);
        });
}

void HostView::updateSongInfo()
{
    // With nothing selected, songInfo is given null and supplies the text for that case too.
    songInfoLabel.setText (HostLibraryCommands::songInfo (selectedSong()), juce::dontSendNotification);
}

void HostView::askSongOffer (const SongOffer& offer)
{
    // The offer is copied into the callback because the box outlives this call. Both answers are
    // passed on: non-zero means OK, and 0 means it was declined.
    juce::NativeMessageBox::showOkCancelBox (
        juce::MessageBoxIconType::QuestionIcon, SongOffer::questionTitle, offer.questionText(), this,
        juce::ModalCallbackFunction::create (
            [safe = juce::Component::SafePointer<HostView> (this), offer] (int result)
            {
                if (safe != nullptr)
                    safe->session.getLibraryCommands().answerOffer (offer, result != 0);
            }));
}
} // namespace corvala

// The musician's own songs, the song upload and the host's recording offers: the dialogs, and what
// the view shows of the session's answers.

#include "ui/musician/MusicianView.h"

#include "storage/AudioFiles.h"
#include "ui/widgets/TypingDialog.h"

namespace corvala
{
namespace
{
// The dialog callbacks below compare against this value, so a result other than 1 counts as
// cancelled.
constexpr int okResult = 1;

// Both dialogs in this file get their buttons here, so Return confirms and Escape cancels in each.
// A new dialog that uses it must test for okResult in its callback.
void addOkCancel (juce::AlertWindow& window)
{
    window.addButton ("OK", okResult, juce::KeyPress (juce::KeyPress::returnKey));
    window.addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));
}
} // namespace

//==============================================================================
// Adding, removing and renaming

void MusicianView::addLocalSongClicked()
{
    // The chooser is a member because launchAsync returns at once and the chooser has to stay
    // alive until the user has answered. The final true asks for the system's own dialog.
    addSongChooser = std::make_unique<juce::FileChooser> (
        "Choose the audio files (stems) for the song", juce::File::getSpecialLocation (juce::File::userMusicDirectory),
        audiofiles::chooserPattern, true);

    addSongChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles |
                                     juce::FileBrowserComponent::canSelectMultipleItems,
                                 [safe = SafePointer<MusicianView> (this)] (const juce::FileChooser& chooser)
                                 {
                                     // The view can be deleted while the chooser is open; the
                                     // SafePointer is then null and the files are dropped. A
                                     // cancelled chooser gives an empty array, which
                                     // askLocalSongName ignores.
                                     if (safe != nullptr)
                                         safe->askLocalSongName (chooser.getResults());
                                 });
}

// Second step of adding a song: the files are known and the name is still open. The callback holds
// its own copy of the array, since this method has returned long before the user answers.
void MusicianView::askLocalSongName (const juce::Array<juce::File>& files)
{
    if (files.isEmpty())
        return;

    auto* window = new juce::AlertWindow ("Add song", "Song name:", juce::MessageBoxIconType::NoIcon);
    window->addTextEditor ("name", audiofiles::defaultSongName (files));
    addOkCancel (*window);
    TypingDialog::show (window, *this,
                        [safe = SafePointer<MusicianView> (this), window, files] (int result)
                        {
                            // The name is read from the window here, when the answer comes, so it
                            // is the text as finally edited. It is passed on as typed, even if
                            // empty.
                            if (result == okResult && safe != nullptr)
                                safe->importLocalSong (window->getTextEditorContents ("name"), files);
                        });
}

void MusicianView::importLocalSong (const juce::String& name, const juce::Array<juce::File>& files)
{
    session.getOwnSongs().addSong (name, files);
}

void MusicianView::importDroppedFiles (const juce::StringArray& paths)
{
    session.getOwnSongs().importDropped (paths);
}

void MusicianView::removeSelectedLocalSong()
{
    // A null song means that no own song is selected. The id is put into a new juce::String so
    // that removeSong is not handed a reference into the very song it removes.
    const auto* song = selectedLocalSong();
    if (song == nullptr || !session.getOwnSongs().removeSong (juce::String (song->id)))
        return;

    // Reached only after a successful removal. The selection handler is called by hand, with -1
    // for "no particular row", so that what depends on the selection is worked out again.
    selectedRowsChanged (-1);
    updateTransportButtons();
}

void MusicianView::showRenameLocalSongDialog (const juce::String& songId)
{
    // The dialog is asked for by id, so a song that has left the list in the meantime simply opens
    // nothing.
    const auto* song = localSongs.findSong (songId);
    if (song == nullptr)
        return;

    auto* window = new juce::AlertWindow ("Rename song",
                                          "Edit the song name and the stem names:", juce::MessageBoxIconType::NoIcon);
    // Entry 0 is the song's own name, under the field name "song"; the stems follow from entry 1.
    // The callback below relies on that order.
    const auto fields = MusicianOwnSongs::renameFields (*song);
    for (const auto& field : fields)
        window->addTextEditor (field.name, field.text, field.label);
    addOkCancel (*window);

    // The callback keeps the id and a copy of the fields but not the song pointer, because the
    // list may change while the dialog is open.
    TypingDialog::show (window, *this,
                        [safe = SafePointer<MusicianView> (this), window, songId, fields] (int result)
                        {
                            if (result != okResult || safe == nullptr)
                                return;
                            // The stems as they were when the dialog opened.
                            juce::StringArray stemIds, stemNames;
                            // Starts at 1 to skip the song name. With two stems there are three
                            // fields, and entries 1 and 2 give two ids and two names. Both arrays
                            // must grow together, since a name belongs to the id at the same
                            // index.
                            for (size_t i = 1; i < fields.size(); ++i)
                            {
                                stemIds.add (fields[i].stemId);
                                stemNames.add (window->getTextEditorContents (fields[i].name));
                            }
                            safe->session.getOwnSongs().renameSong (songId, window->getTextEditorContents ("song"),
                                                                    stemIds, stemNames);
                            safe->selectedRowsChanged (-1);
                        });
}

//==============================================================================
// Song upload

void MusicianView::sendSelectedSongToHost()
{
    // With no own song selected nothing is sent, but the buttons are still brought up to date.
    if (const auto* song = selectedLocalSong())
        session.getOwnSongs().sendToHost (juce::String (song->id));
    updateButtons();
}

//==============================================================================
// Recording offers

void MusicianView::recordingOfferToAnswer (const RecordingOffer& offer)
{
    // On Linux the "native" box is JUCE's own alert window.
    juce::NativeMessageBox::showOkCancelBox (juce::MessageBoxIconType::QuestionIcon, RecordingOffer::questionTitle,
                                             offer.questionText(), this,
                                             juce::ModalCallbackFunction::create (
                                                 [safe = SafePointer<MusicianView> (this), offer] (int result)
                                                 {
                                                     // Cancel gives 0 and is answered as a refusal, so
                                                     // the offer does not stay open. Only a view that has
                                                     // gone leaves it unanswered here. The offer is a
                                                     // copy, valid however long the box stays up.
                                                     if (safe != nullptr)
                                                         safe->session.getRecordingOffers().answer (offer, result != 0);
                                                 }));
}

void MusicianView::recordingStatus (const juce::String& text, bool isError)
{
    recordingsPanel->setStatus (text, isError);
}

void MusicianView::recordingFinished (bool ok, const juce::String& status, const juce::String& chatLine)
{
    // The list is refreshed before the status is set, so the outcome is the last thing written to
    // the panel. The flag is inverted because setStatus expects "is error"; the chat line is added
    // on failure too.
    recordingsPanel->refresh();
    recordingsPanel->setStatus (status, !ok);
    chatPanel.addSystemMessage (chatLine);
}
} // namespace corvala

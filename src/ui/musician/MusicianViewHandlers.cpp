#include "ui/musician/MusicianView.h"

#include "storage/Settings.h"
#include "storage/SettingsKeys.h"

// The behaviour behind the view's controls and its connection's messages. What is not yet
// filled in says in one line what it will do.

namespace corvala
{
//==============================================================================
// Host songs

const DownloadedStem* MusicianView::findDownloadedStem (const juce::String& songId, const juce::String& stemId) const
{
    if (auto* song = songs.findSong (songId))
        for (const auto& stem : song->stems)
            if (stem.id == stemId)
                return &stem;

    return nullptr;
}

//==============================================================================
// Own songs and song upload

// Lets the user pick audio files for a new own song.
void MusicianView::addLocalSongClicked() {}

// Asks for the new song's name before importing the files.
void MusicianView::askLocalSongName (const juce::Array<juce::File>&) {}

// Imports the files as a new own song.
void MusicianView::importLocalSong (const juce::String&, const juce::Array<juce::File>&) {}

// Imports files and folders dropped on the My songs list.
void MusicianView::importDroppedFiles (const juce::StringArray&) {}

// Removes the selected own song after asking.
void MusicianView::removeSelectedLocalSong() {}

// Lets the user rename an own song.
void MusicianView::showRenameLocalSongDialog (const juce::String&) {}

// Offers the selected own song to the host.
void MusicianView::sendSelectedSongToHost() {}

// Starts the upload or reports the host's refusal.
void MusicianView::handleUploadAnswer (bool) {}

// Shows the upload's progress in the transfer line.
void MusicianView::handleUploadProgress (juce::int64, juce::int64) {}

// Reports the end of the upload.
void MusicianView::handleUploadFinished (bool, const juce::String&) {}

//==============================================================================
// Recording offers and chat

// Asks whether to receive the host's recording, unless recordings are received automatically.
void MusicianView::handleRecordingOffer (const juce::var&) {}

// Shows the recording's progress in the transfer line.
void MusicianView::handleRecordingProgress (const juce::String&, juce::int64, juce::int64) {}

// Reports the received recording and refreshes the Recordings window.
void MusicianView::handleRecordingFinished (const juce::String&, bool, const juce::String&, const juce::File&) {}

// The host sends every line back, the musician's own included: nothing is echoed locally.
void MusicianView::handleChatMessage (const juce::String& name, const juce::String& text)
{
    chatPanel.addMessage (name, text);
}

void MusicianView::sendChat (const juce::String& text)
{
    if (!connection.sendChat (text))
        chatPanel.addSystemMessage ("Not connected - message not sent");
}

} // namespace corvala

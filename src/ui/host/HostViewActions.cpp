#include "ui/host/HostView.h"

// The commands behind the view's controls. Each one that is still empty says what it will do.

namespace corvala
{
//==============================================================================
// Song library commands

void HostView::addSongClicked() {}    // asks for stem files and a name, then imports them as a song
void HostView::removeSongClicked() {} // asks, then removes the selected song
void HostView::importDroppedFiles (const juce::StringArray&) {} // imports dropped files or folders as songs
void HostView::showRenameSongDialog (int) {}                    // renames the song or one of its stems
void HostView::updateSongInfo() {}                              // shows the selected song's details and stems

void HostView::handleSongOffer (const juce::String&, const juce::var&) {} // asks whether to accept a musician's song

// Reports the result of a musician's song upload and adds the song to the library.
void HostView::handleSongReceived (const juce::String&, const juce::String&, const juce::File&, bool,
                                   const juce::String&)
{
}

//==============================================================================
// Public address and port test

void HostView::updateIpLabel() {}   // shows the local and public address, or that they are hidden
void HostView::fetchPublicIp() {}   // looks up the public address in the background
void HostView::showIpsClicked() {}  // shows or hides the addresses and stores the choice
void HostView::testPortClicked() {} // has the port checked from the internet

//==============================================================================
// Audio page

void HostView::layoutAudioPage()
{
    audioHeading.setBounds (8, 8, juce::jmax (0, audioPage.getWidth() - 16), 24);
}
void HostView::talkToggled (bool) {}                    // switches transmitting of the talk microphone
void HostView::updateMidiStatus() {}                    // the MIDI input's status line
void HostView::updateAutoRecord() {}                    // starts or stops the automatic song recording
void HostView::updateTalkAutoMute() {}                  // mutes the talk mic while a song plays or a jam runs
void HostView::jamRecordingSaved (const juce::File&) {} // logs the recording, refreshes and offers it
void HostView::enableTalk() {} // makes the Talk toggle usable once the server runs, then updateServerControls

// Offers a recording to one musician or to all of them.
void HostView::showSendRecordingMenu (const juce::File&, const juce::String&, juce::Component&) {}

//==============================================================================
// Preview player and mixer strips

void HostView::previewLoadClicked() {}    // decodes the selected song into the preview player
void HostView::previewPlayClicked() {}    // plays or pauses the preview
void HostView::previewStopClicked() {}    // stops the preview and rewinds it
void HostView::previewSeekEnded() {}      // moves the preview to the slider's position
void HostView::playerChanged() {}         // rebuilds the strips after the recordings window used the player
void HostView::updateMusicianStrips() {}  // the musician strips' levels and info texts
void HostView::updatePreviewControls() {} // the position slider, time and Play/Pause caption
void HostView::rebuildMixerStrips() {}    // the strips of the prepared jam: backing stems and musicians
void HostView::removeJamStrips() {}       // the jam's strips go and the backing master strip hides
} // namespace corvala

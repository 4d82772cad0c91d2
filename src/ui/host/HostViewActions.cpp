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

} // namespace corvala

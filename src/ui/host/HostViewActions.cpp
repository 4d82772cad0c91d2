#include "ui/host/HostView.h"

// The commands behind the view's controls. Each one that is still empty says what it will do.

namespace corvala
{
//==============================================================================
// Hosting and the relay room

void HostView::showHostServerDialog() {}            // asks for the host name and port, then starts the server
void HostView::showRoomServerDialog() {}            // asks for the host name, then opens a relay room
void HostView::roomOpened (const juce::String&) {}  // shows the room code and "Copy code"
void HostView::relayFailed (const juce::String&) {} // reports the relay's error and stops hosting
void HostView::stopServer (bool) {}                 // stops the server or relay room and resets the header
void HostView::updateServerControls() {}            // header status, "Disconnect" and the chat's hint

//==============================================================================
// Jam control

void HostView::prepareJamClicked() {} // decodes the selected song and asks the musicians to load it

// Records a participant's preparation report and updates the readiness line.
void HostView::handlePrepareStatus (const juce::String&, const juce::String&, const juce::String&, int,
                                    const juce::String&)
{
}

void HostView::startJamClicked() {}                   // starts the countdown once everyone is ready
void HostView::launchJam() {}                         // starts the engine's jam when the countdown ends
void HostView::broadcastJamState() {}                 // sends the jam's state to the musicians once a second
void HostView::stopJam (const juce::String&, bool) {} // ends the jam, tells the musicians why, clears the strips
// Enables the jam buttons by phase, server and selection; the preview's buttons follow the same rules.
void HostView::updateJamButtons()
{
    updatePreviewButtons();
}

void HostView::updateReadinessLabel() {} // readiness of the participants, or the jam's progress

void HostView::handleConnectionsChanged()
{
    musiciansModel->names = session.getMusicians();
    musiciansList.updateContent();
    musiciansList.repaint();
    // Still to come: participants who left a preparation, and the jam buttons.
}
} // namespace corvala

// Connecting, the host's songs and downloads, loading into the player, and the jam: the dialogs and
// what the view shows of the session's state.

#include "ui/musician/MusicianView.h"

#include "net/RelayRoomCode.h"
#include "session/ShownPeerText.h"
#include "storage/Settings.h"
#include "storage/SettingsKeys.h"
#include "ui/style/CorvalaLookAndFeel.h"
#include "ui/widgets/TypingDialog.h"

namespace corvala
{
namespace
{
// Turns the session's abstract tone into an ARGB value, which keeps the palette out of the
// session. A tone without a case of its own falls back to the muted colour.
juce::uint32 colourOf (MusicianSession::Tone tone)
{
    switch (tone)
    {
        case MusicianSession::Tone::ok:
            return palette::ok;
        case MusicianSession::Tone::warning:
            return palette::warning;
        case MusicianSession::Tone::muted:
        default:
            return palette::muted;
    }
}

// Shared by the Connect button and its callback; Cancel and Escape give 0.
constexpr int connectResult = 1;

// Makes the part that both connect dialogs share, with the name filled in from the settings. The
// caller adds its own fields and then calls addButtonsAndShow, so the name field comes first.
juce::AlertWindow* makeConnectWindow (const juce::String& title, const juce::String& message)
{
    auto* window = new juce::AlertWindow (title, message, juce::MessageBoxIconType::NoIcon);
    window->addTextEditor ("name", readSetting (settingskeys::musicianName, juce::String()).toString(), "Your name:");
    window->getTextEditor ("name")->setInputRestrictions (24);
    return window;
}

// Shows the finished window and runs onConnect only for Connect. Nothing here watches over the
// view, so an onConnect that uses the view must hold a SafePointer and test it, as both callers
// do.
void addButtonsAndShow (juce::AlertWindow* window, juce::Component& origin,
                        std::function<void (juce::AlertWindow&)> onConnect)
{
    window->addButton ("Connect", connectResult, juce::KeyPress (juce::KeyPress::returnKey));
    window->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));
    TypingDialog::show (window, origin,
                        [window, onConnect = std::move (onConnect)] (int result)
                        {
                            if (result == connectResult)
                                onConnect (*window);
                        });
}
} // namespace

//==============================================================================
// Connecting

void MusicianView::showConnectDialog()
{
    // Checked before the window is made, so nothing has to be undone when the session cannot
    // connect now.
    if (!session.canConnect())
        return;

    auto* window = makeConnectWindow ("Connect to Host", "Connect directly to a host's IP address and port.");
    window->addTextEditor ("host", readSetting (settingskeys::lastHost, settingsdefaults::lastHost).toString(),
                           "Host IP / address:");
    // The setting is read as a number and turned back into text, because the field and
    // connectDirect both work with text.
    window->addTextEditor (
        "port", juce::String ((int) readSetting (settingskeys::lastPort, settingsdefaults::lastPort)), "TCP port:");
    // Five digits are enough for the highest port, 65535. The limit only steers typing: it does
    // not check the range, and the field can be left empty.
    window->getTextEditor ("port")->setInputRestrictions (5, "0123456789");

    addButtonsAndShow (window, *this,
                       [safe = SafePointer<MusicianView> (this)] (juce::AlertWindow& w)
                       {
                           // The dialog can outlive the view, in which case Connect does nothing.
                           if (safe != nullptr)
                               safe->session.connectDirect (w.getTextEditorContents ("name"),
                                                            w.getTextEditorContents ("host"),
                                                            w.getTextEditorContents ("port"));
                       });
}

void MusicianView::showRoomConnectDialog()
{
    if (!session.canConnect())
        return;

    auto* window = makeConnectWindow (
        "Connect via Tambrel Server",
        "Join with the room code you got from your host - no IP addresses or port forwarding needed.");
    window->addTextEditor ("room", readSetting (settingskeys::lastRoom, juce::String()).toString(), "Room code:");
    // Length and allowed characters come from RelayRoomCode, so the field follows the code format
    // if that changes.
    window->getTextEditor ("room")->setInputRestrictions (RelayRoomCode::length, RelayRoomCode::typedCharacters);

    addButtonsAndShow (window, *this,
                       [safe = SafePointer<MusicianView> (this)] (juce::AlertWindow& w)
                       {
                           if (safe != nullptr)
                               safe->session.connectToRoom (w.getTextEditorContents ("name"),
                                                            w.getTextEditorContents ("room"));
                       });
}

void MusicianView::statusChanged()
{
    // Text and tone are both read from the session on each call, so this can run after any change
    // without knowing what changed.
    statusLabel.setText (session.getStatusText(), juce::dontSendNotification);
    statusLabel.setColour (juce::Label::textColourId, juce::Colour (colourOf (session.getStatusTone())));

    // While connecting the button cancels the attempt.
    disconnectButton.setButtonText (session.isConnecting() ? "Cancel" : "Disconnect");
    // Visible during an attempt as well as afterwards, since the same button serves to cancel and
    // to disconnect.
    disconnectButton.setVisible (session.isConnecting() || session.isConnected());
    menuItemsChanged();
    updateButtons();
}

void MusicianView::connected (const juce::String& hostName)
{
    // The host's name goes through shownPeerText before it reaches the chat, as the reason does in
    // disconnected.
    chatPanel.addSystemMessage ("Connected to " + shownPeerText (hostName));
    openTalkDevice(); // Talk becomes usable once a talk mic opened
}

void MusicianView::disconnected (const juce::String& reason)
{
    showTalkState(); // the session switched Talk off and disabled it
    chatPanel.addSystemMessage (shownPeerText (reason));

    // The transport depends on the session's state, so it is asked again now that the connection
    // has ended.
    updateTransportButtons();
    selectedRowsChanged (-1);
}

//==============================================================================
// The host's songs and their downloads

void MusicianView::hostSongsChanged()
{
    // updateContent makes the list read its row count again. The repaint is needed as well,
    // because rows can have new text while their number stays the same.
    hostSongList.updateContent();
    hostSongList.repaint();
    selectedRowsChanged (-1);
}

void MusicianView::transferChanged()
{
    transferLabel.setText (session.getTransferText(), juce::dontSendNotification);
    hostSongList.repaint(); // present counts change as stems arrive
    updateButtons();
}

void MusicianView::downloadSelectedSong()
{
    // Without a selected host song there is nothing to download, and the call has no effect.
    if (const auto* song = selectedHostSong())
        session.downloadSong (song->id);
}

void MusicianView::deleteSelectedDownload()
{
    if (const auto* song = selectedHostSong())
    {
        session.deleteDownload (song->id);
        // Runs after the deletion, so that the buttons reflect what the session allows now.
        updateTransportButtons();
    }
}

void MusicianView::selectHostSong (const juce::String& songId)
{
    // Searches by id, since a row number may mean another song after the list has changed. If the
    // id is in row 2, selectRow (2) runs and the method returns there.
    const auto& list = songs.getSongs();
    for (int row = 0; row < list.size(); ++row)
        if (list.getReference (row).id == songId)
            return hostSongList.selectRow (row);

    // Reached only when no row has the id; an old selection would otherwise pass for the song
    // asked for.
    hostSongList.deselectAllRows();
}

//==============================================================================
// Loading into the player

void MusicianView::loadSelectedSong()
{
    // An own song takes precedence: the host's song is looked at only when no own song is
    // selected.
    if (const auto* own = selectedLocalSong())
        session.loadLocalSong (own->id);
    else if (const auto* host = selectedHostSong())
        session.loadHostSong (host->id);

    // Asks the session whether a load really began, so a refused request leaves the button as it
    // was. While a load runs, this prevents a second click; playerChanged later runs
    // updateButtons.
    if (session.isLoadingSong())
        loadButton.setEnabled (false);
}

void MusicianView::playerChanged()
{
    songLabel.setText (session.getPlayerText(), juce::dontSendNotification);
    // The slider needs an end above its start. With no song the length is 0 and the range becomes
    // 0 to 0.1; a song of 200 seconds gives 0 to 200, in steps of a hundredth.
    positionSlider.setRange (0.0, juce::jmax (engine.getLengthSeconds(), 0.1), 0.01);
    // The old strips belong to the previous player content, so they are replaced before the
    // buttons are updated.
    rebuildStemStrips();
    updateButtons();
    updateTransportButtons();
}

void MusicianView::updateTransportButtons()
{
    // The caption follows the engine's preview state, while the one answer from canUseTransport
    // governs all three controls, so they cannot disagree.
    playButton.setButtonText (engine.isPreviewPlaying() ? "Pause" : "Play");
    const auto enabled = session.canUseTransport();
    playButton.setEnabled (enabled);
    stopButton.setEnabled (enabled);
    positionSlider.setEnabled (enabled);
}

//==============================================================================
// The jam

void MusicianView::jamChanged()
{
    // Everything shown is read from the jam again, so this suits each phase change and may run
    // more than once.
    const auto& jam = session.getJam();
    jamLabel.setText (jam.getText(), juce::dontSendNotification);

    // The label's text is updated only while it is shown.
    countdownLabel.setVisible (jam.isCountdownShown());
    if (jam.isCountdownShown())
        updateCountdownLabel();

    // Back at idle both meters are set to zero, so that no last level from the jam stays on
    // display.
    if (jam.getPhase() == MusicianJamPhase::Idle)
    {
        backingMeter.setLevel (0.0f);
        inputMeter.setLevel (0.0f);
    }

    // The jam's phase can change what the user may do, so transport, buttons and device lock are
    // all worked out again.
    updateTransportButtons();
    updateButtons();
    updateDeviceLock();
}
} // namespace corvala

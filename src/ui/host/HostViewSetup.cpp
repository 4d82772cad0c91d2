/*
 * Builds the host view's widgets and connects them to the session, the audio engine and the click
 * handlers. The build methods set text, colours and starting state, place the widgets on their
 * page and store lambdas that capture the view. The listener methods then carry session events
 * back into those widgets. Two option factories give the stream and recordings panels their
 * sources and player functions as lambdas, so the panels work without knowing the view, but must
 * not outlive it.
 */
#include "storage/Settings.h"
#include "storage/SettingsKeys.h"
#include "ui/host/HostView.h"
#include "ui/style/CorvalaLookAndFeel.h"
#include "ui/style/WidgetStyle.h"

namespace corvala
{
namespace
{
// Sets a plain font and the muted colour, so a caller that wants something else has to override it
// after this call. Empty text suits labels that are filled later.
void styleLabel (juce::Label& label, const juce::String& text, float height, juce::Justification justification)
{
    label.setText (text, juce::dontSendNotification);
    label.setFont (juce::Font (height));
    label.setColour (juce::Label::textColourId, juce::Colour (palette::muted));
    label.setJustificationType (justification);
}
} // namespace

void HostView::buildHeader()
{
    addAndMakeVisible (menuBar);

    roleLabel.setText ("Host", juce::dontSendNotification);
    roleLabel.setFont (juce::Font (26.0f, juce::Font::bold));
    addAndMakeVisible (roleLabel);

    changeRoleButton.onClick = [this] { changeRoleClicked(); };
    addAndMakeVisible (changeRoleButton);

    disconnectButton.setColour (juce::TextButton::buttonColourId, juce::Colour (0xffe05f5f).withAlpha (0.55f));
    // The button passes true for resetStatus, which stopServer hands on to the session before the
    // header is redrawn.
    disconnectButton.onClick = [this] { stopServer (true); };
    // Added without being made visible: updateServerControls shows the button once
    // hosting.showsDisconnect() says so.
    addChildComponent (disconnectButton);

    statusLabel.setText ("Server is off - use the Connect menu to start hosting", juce::dontSendNotification);
    statusLabel.setColour (juce::Label::textColourId, juce::Colour (palette::muted));
    addAndMakeVisible (statusLabel);

    copyCodeButton.onClick = [this]
    {
        // The code is read at the moment of the click, so a room opened later is copied with its
        // own code.
        juce::SystemClipboard::copyTextToClipboard (session.getRelayLink().roomCode());
        // The hosting object must hear of the copy first, because the caption on the next line is
        // read back from it.
        session.getHosting().codeCopied();
        copyCodeButton.setButtonText (session.getHosting().copyCodeText());
    };
    // Hidden at first like the Disconnect button; hosting.showsCopyCode() decides when it appears.
    addChildComponent (copyCodeButton);
}

void HostView::buildTestPortPage()
{
    styleLabel (portTestInfoLabel,
                "Checks from the internet whether musicians can reach your server directly (only needed for \"Host "
                "Server\" - the Tambrel server works without an open port).\nStart your server first, then run the "
                "test.",
                13.5f, juce::Justification::topLeft);
    testPortPage.addAndMakeVisible (portTestInfoLabel);

    styleLabel (ipLabel, {}, 13.0f, juce::Justification::centredLeft);
    testPortPage.addAndMakeVisible (ipLabel);

    showIpsButton.setTooltip ("Shows or hides your local and public IP address. Keep them hidden while streaming or "
                              "sharing your screen.");
    testPortPage.addAndMakeVisible (showIpsButton);

    // There is nothing to test before a server listens. updatePortTestButton enables the button
    // later.
    runTestButton.setEnabled (false);
    testPortPage.addAndMakeVisible (runTestButton);

    styleLabel (portTestHeadline, {}, 14.5f, juce::Justification::centredLeft);
    // Has to follow styleLabel, which would put the plain font back.
    portTestHeadline.setFont (juce::Font (14.5f, juce::Font::bold));
    testPortPage.addAndMakeVisible (portTestHeadline);

    styleLabel (portTestDetail, {}, 13.5f, juce::Justification::topLeft);
    testPortPage.addAndMakeVisible (portTestDetail);

    // The addresses stay hidden unless the user chose otherwise before. This must be read ahead of
    // the caption and updateIpLabel, which both depend on it.
    showIps = (bool) readSetting (settingskeys::showIps, false);
    showIpsButton.setButtonText (showIps ? "Hide IPs" : "Show IPs");
    showIpsButton.onClick = [this] { showIpsClicked(); };
    runTestButton.onClick = [this] { testPortClicked(); };
    testPortPage.layout = [this] { layoutTestPortPage(); };

    // The line is drawn from what is known now. An address fetched afterwards appears with the
    // next updateIpLabel.
    updateIpLabel();
    fetchPublicIp();
}

void HostView::buildLibraryColumn()
{
    styleHeading (libraryHeading, "Library");
    mainPage.addAndMakeVisible (libraryHeading);

    librarySongList.setRowHeight (26);
    mainPage.addAndMakeVisible (librarySongList);

    // Clicked while typing in the chat line, the line keeps the keys: they go back to it after the
    // chooser and the name prompt.
    addSongButton.setMouseClickGrabsKeyboardFocus (false);
    addSongButton.onClick = [this] { addSongClicked(); };
    mainPage.addAndMakeVisible (addSongButton);
    removeSongButton.onClick = [this] { removeSongClicked(); };
    mainPage.addAndMakeVisible (removeSongButton);

    styleLabel (songInfoLabel, {}, 13.0f, juce::Justification::topLeft);
    mainPage.addAndMakeVisible (songInfoLabel);
}

void HostView::buildJamColumn()
{
    styleHeading (jamHeading, "Jam");
    mainPage.addAndMakeVisible (jamHeading);

    prepareJamButton.onClick = [this] { prepareJamClicked(); };
    mainPage.addAndMakeVisible (prepareJamButton);
    startJamButton.onClick = [this] { startJamClicked(); };
    mainPage.addAndMakeVisible (startJamButton);
    stopJamButton.onClick = [this] { stopJam ("Stopped by host", true); };
    mainPage.addAndMakeVisible (stopJamButton);
    // The click has already flipped the toggle when this runs, so the jam receives the new state.
    recordToggle.onClick = [this] { session.getJam().setRecord (recordToggle.getToggleState()); };
    mainPage.addAndMakeVisible (recordToggle);

    readinessLabel.setText ("Start a server (Connect menu), pick a song, let musicians connect - then \"Prepare Jam\".",
                            juce::dontSendNotification);
    readinessLabel.setColour (juce::Label::textColourId, juce::Colour (palette::muted));
    mainPage.addAndMakeVisible (readinessLabel);

    countdownLabel.setFont (juce::Font (64.0f, juce::Font::bold));
    countdownLabel.setColour (juce::Label::textColourId, juce::Colour (0xff4fa3ff));
    countdownLabel.setJustificationType (juce::Justification::centred);
    // The label ignores the mouse, so the large digits do not block clicks meant for the widgets
    // beneath them.
    countdownLabel.setInterceptsMouseClicks (false, false);
    // Stays hidden until a countdown needs it.
    mainPage.addChildComponent (countdownLabel);
}

void HostView::buildPreviewControls()
{
    loadButton.onClick = [this] { previewLoadClicked(); };
    mainPage.addAndMakeVisible (loadButton);

    // Play, Stop and the slider start disabled because no preview is loaded yet.
    playButton.setEnabled (false);
    playButton.onClick = [this] { previewPlayClicked(); };
    mainPage.addAndMakeVisible (playButton);

    stopButton.setEnabled (false);
    stopButton.onClick = [this] { previewStopClicked(); };
    mainPage.addAndMakeVisible (stopButton);

    // With no song there is no length to use, so the slider begins with 0 to 1 in steps of 0.01.
    positionSlider.setRange (0.0, 1.0, 0.01);
    positionSlider.setEnabled (false);
    // Seeking waits for the end of the drag: pulling the slider from 10 to 90 seconds causes one
    // seek and not a stream of them.
    positionSlider.onDragEnd = [this] { previewSeekEnded(); };
    mainPage.addAndMakeVisible (positionSlider);

    styleLabel (positionLabel, "0:00 / 0:00", 15.0f, juce::Justification::centredRight);
    mainPage.addAndMakeVisible (positionLabel);

    styleHeading (mixHeading, "Mix");
    mainPage.addAndMakeVisible (mixHeading);

    stripViewport.setScrollBarsShown (true, false);
    // The false keeps ownership with the view: the viewport must not delete stripHolder, which is
    // not its own.
    stripViewport.setViewedComponent (&stripHolder, false);
    mainPage.addAndMakeVisible (stripViewport);

    styleLabel (outputLabel, "Output:", 13.0f, juce::Justification::centredLeft);
    mainPage.addAndMakeVisible (outputLabel);
    mainPage.addAndMakeVisible (outputMeter);
}

void HostView::buildPanels()
{
    // The panel works on the engine's own streamOutput, so the engine has to outlive it.
    streamPanel = std::make_unique<AudioStreamPanel> (engine.streamOutput, makeStreamOptions());
    streamPage.addAndMakeVisible (*streamPanel);

    recordingsPanel = std::make_unique<RecordingsPanel> (makeRecordingsOptions());
    recordingsPage.addAndMakeVisible (*recordingsPanel);
    // Loading or unloading a recording changes the shared preview player, so the main page has to
    // follow.
    recordingsPanel->onPlayerChanged = [this] { playerChanged(); };
}

void HostView::buildRightColumn()
{
    styleHeading (musiciansHeading, "Musicians");
    mainPage.addAndMakeVisible (musiciansHeading);

    musiciansModel = std::make_unique<MusiciansModel> (*this);
    // The list keeps a bare pointer to the model, so the model must stay alive for as long as the
    // list may use it.
    musiciansList.setModel (musiciansModel.get());
    musiciansList.setRowHeight (26);
    mainPage.addAndMakeVisible (musiciansList);

    chatPanel.setHint ("Start a server (Connect menu) to chat with the band.");
    // Talk is for a running server; the hosting paths enable it and updateServerControls takes it
    // away again.
    chatPanel.talkButton.setEnabled (false);
    chatPanel.onSend = [this] (const juce::String& text) { sendChatLine (text); };
    chatPanel.onTalkToggled = [this] (bool on) { talkToggled (on); };
    // micLevel is atomic, so the panel can poll it without a lock.
    chatPanel.getTalkLevel = [this] { return session.getVoiceChat().micLevel.load(); };
    mainPage.addAndMakeVisible (chatPanel);

    styleHeading (logHeading, "Log");
    mainPage.addAndMakeVisible (logHeading);

    logEditor.setFont (juce::Font (12.5f));
    mainPage.addAndMakeVisible (logEditor);
}

// The pages are handed over by reference and still belong to the view, so a window must not
// outlive its page. The two numbers are the width and height.
void HostView::createChildWindows()
{
    audioWindow = ChildWindow::create ("Audio - Tambrel", audioPage, 980, 700);
    streamWindow = ChildWindow::create ("Audio Stream - Tambrel", streamPage, 1100, 760);
    recordingsWindow = ChildWindow::create ("Recordings - Tambrel", recordingsPage, 1100, 720);
    testPortWindow = ChildWindow::create ("Test Port - Tambrel", testPortPage, 620, 420);
}

//==============================================================================
void HostView::registerCallbacks()
{
    // From here session events reach this view, so the widgets they touch should exist by then.
    session.setListener (this);
}

void HostView::songsChanged()
{
    // updateContent picks up a changed number of rows. The repaint covers the case where the
    // number stays the same but a row's text differs.
    librarySongList.updateContent();
    librarySongList.repaint();
    updateSongInfo();
}

void HostView::chatReceived (const juce::String& name, const juce::String& text)
{
    chatPanel.addMessage (name, text);
}

void HostView::songRecordingSaved (const juce::File& folder)
{
    appendLog ("Song recording saved: " + folder.getFullPathName());
    // The log line is written in either case; the list is refreshed if the panel has been built.
    if (recordingsPanel != nullptr)
        recordingsPanel->refresh();
}

void HostView::sendChatLine (const juce::String& text)
{
    // A false result means the line was not sent. The chat then says so and does not show the line
    // as if the band had seen it.
    if (!session.sendChat (text))
    {
        chatPanel.addSystemMessage ("Server is off - message not sent");
        return;
    }
    // The host's own line is added here under the host's name, without waiting for chatReceived.
    chatPanel.addMessage (session.getServer().hostName(), text);
}

//==============================================================================
AudioStreamPanel::Options HostView::makeStreamOptions()
{
    // These keys are the host's own. MusicianView uses another set, so the two roles can remember
    // different devices and captured apps.
    AudioStreamPanel::Options options;
    options.outDeviceKey = settingskeys::hostStreamOutDevice;
    options.talkDeviceKey = settingskeys::hostStreamTalkDevice;
    options.capturedAppsKey = settingskeys::hostStreamCapturedApps;
    options.sources = makeStreamSources();
    return options;
}

RecordingsPanel::Options HostView::makeRecordingsOptions()
{
    // The functions below steer the same preview player as the main page's Load, Play and Stop,
    // which is why isPlayerFree is asked of the engine and not of the panel.
    RecordingsPanel::Options options;
    options.isPlayerFree = [this] { return engine.isPlayerFree(); };
    options.getSampleRate = [this] { return engine.getDeviceSampleRate(); };
    // The name, sample rate and length are left unnamed because the preview loader takes the id
    // and the tracks. A failure is explained through error.
    options.loadIntoPlayer = [this] (const juce::String& recordingId, const juce::String&, double, juce::int64,
                                     std::vector<songloader::DecodedStem> tracks, juce::String& error)
    { return audio.preview.loadRecording (recordingId, tracks, error); };
    // Asked by id, since the player may be holding a library song or a different recording.
    options.isLoaded = [this] (const juce::String& recordingId) { return engine.isPreviewLoaded (recordingId); };
    // Unloading and stopping are different engine calls: stopPreview here, stopPreviewPlayback for
    // stop below. Swapping them would change what the panel's Stop button does.
    options.unloadPlayer = [this] { engine.stopPreview(); };
    options.play = [this] { engine.playPreview(); };
    options.pause = [this] { engine.pausePreview(); };
    options.stop = [this] { engine.stopPreviewPlayback(); };
    options.isPlaying = [this] { return engine.isPreviewPlaying(); };
    options.seek = [this] (double seconds) { engine.setPreviewPosition (seconds); };
    options.getPosition = [this] { return engine.getPreviewPositionSeconds(); };
    options.getLength = [this] { return engine.getPreviewLengthSeconds(); };
    options.setTrackGainDb = [this] (int track, float dB) { engine.setPreviewStemGainDb (track, dB); };
    options.setTrackMute = [this] (int track, bool muted) { engine.setPreviewStemMute (track, muted); };
    options.setTrackFx = [this] (int track, const FxSettings& fx) { engine.setPreviewStemFx (track, fx); };
    options.getTrackLevel = [this] (int track) { return engine.getPreviewStemLevel (track); };
    options.sendRecording = [this] (const juce::File& folder, const juce::String& songName, juce::Component& anchor)
    { showSendRecordingMenu (folder, songName, anchor); };
    // Lets the panel recognise a folder whose recording is still being finished.
    options.isBeingWritten = [this] (const juce::File& folder) { return engine.isFinishingRecording (folder); };
    return options;
}
} // namespace corvala

/*
 * Builds the musician's view and keeps it in step with the session and the audio engine. The
 * constructor creates the pages and panels, then the windows around them, and registers as the
 * session's listener and starts the timer near the end; the destructor cuts timer and listener
 * first, before it takes widgets apart. Buttons, menu items and dropped files lead into the
 * session or the engine. In the other direction, session events and the timer bring levels,
 * position and countdown back to the screen.
 */
#include "ui/musician/MusicianView.h"

#include "storage/Settings.h"
#include "storage/SettingsKeys.h"
#include "ui/style/CorvalaLookAndFeel.h"

namespace corvala
{
namespace
{
void styleHeading (juce::Label& label, const juce::String& text)
{
    label.setText (text, juce::dontSendNotification);
    label.setFont (juce::Font (16.0f, juce::Font::bold));
    label.setColour (juce::Label::textColourId, juce::Colour (palette::text));
}

// Leaves the font alone, so callers set their own size before or after it.
void styleMuted (juce::Label& label, const juce::String& text)
{
    label.setText (text, juce::dontSendNotification);
    label.setColour (juce::Label::textColourId, juce::Colour (palette::muted));
}

bool readFlag (const char* key, bool fallback)
{
    return (bool) readSetting (key, fallback);
}
} // namespace

MusicianView::MusicianView (MusicianSession::Options options) : session (std::move (options))
{
    buildHeader();
    mainPage.layout = [this] { layoutMainPage(); };
    buildSongLists();
    buildPlayer();
    buildJam();
    buildChat();
    buildAudioPage();
    buildStreamPanel();
    buildRecordingsPanel();
    // The stream and recordings layouts dereference their panels, so they are set after the panels
    // are built and before the windows that show the pages are created.
    audioPage.layout = [this] { layoutAudioPage(); };
    streamPage.layout = [this] { streamPanel->setBounds (streamPage.getLocalBounds()); };
    recordingsPage.layout = [this] { recordingsPanel->setBounds (recordingsPage.getLocalBounds()); };
    // The main page alone becomes a child of the view; the other three pages go into windows of
    // their own.
    addAndMakeVisible (mainPage);

    buildChildWindows();
    loadInstrumentOnStartup();
    // Comes after the building steps, so a session event finds its widgets in place.
    registerCallbacks();
    updateButtons();

    updateLatencyInfo();
    // Started last, because a tick reads the labels, meters and pages set up above.
    startTimerHz (timerHz);
}

MusicianView::~MusicianView()
{
    // Stopped first, so no tick runs into a half-dismantled view.
    stopTimer();
    // The session outlives the view's components: nothing it reports may reach them.
    session.setListener (nullptr);
    session.invalidateLoads();
    disconnectAudio();

    // The lists hold bare pointers: the host list to this view, the local list to localSongsModel.
    // Detaching them keeps a list from asking a model that is already gone.
    hostSongList.setModel (nullptr);
    localSongList.setModel (nullptr);

    // The windows go while the pages they show still exist, since those are members and are
    // destroyed after this body.
    recordingsWindow.reset();
    streamWindow.reset();
    audioWindow.reset();
    addSongChooser.reset();
}

//==============================================================================
void MusicianView::buildHeader()
{
    menuBar.setModel (this);
    addAndMakeVisible (menuBar);

    roleLabel.setText ("Musician", juce::dontSendNotification);
    roleLabel.setFont (juce::Font (26.0f, juce::Font::bold));
    addAndMakeVisible (roleLabel);

    changeRoleButton.onClick = [this] { changeRoleClicked(); };
    addAndMakeVisible (changeRoleButton);

    disconnectButton.setColour (juce::TextButton::buttonColourId, juce::Colour (palette::error).withAlpha (0.55f));
    disconnectButton.onClick = [this] { disconnectClicked(); };
    // Hidden at first, since there is no connection to end.
    addChildComponent (disconnectButton);

    styleMuted (statusLabel, "Not connected - use the Connect menu to join a host");
    addAndMakeVisible (statusLabel);
}

void MusicianView::buildSongLists()
{
    styleHeading (hostSongsHeading, "Songs from host");
    mainPage.addAndMakeVisible (hostSongsHeading);

    // The view itself is the model of this list. One object can answer for one list in this way,
    // so the local songs below get a separate model.
    hostSongList.setModel (this);
    hostSongList.setRowHeight (30);
    mainPage.addAndMakeVisible (hostSongList);

    downloadButton.onClick = [this] { downloadSelectedSong(); };
    mainPage.addAndMakeVisible (downloadButton);
    deleteButton.onClick = [this] { deleteSelectedDownload(); };
    mainPage.addAndMakeVisible (deleteButton);

    styleMuted (transferLabel, {});
    transferLabel.setFont (juce::Font (12.5f));
    mainPage.addAndMakeVisible (transferLabel);

    styleHeading (localSongsHeading, "My songs (local)");
    mainPage.addAndMakeVisible (localSongsHeading);

    localSongsModel = std::make_unique<LocalSongsModel> (*this);
    // The list does not own the model; the view does, and the destructor detaches it.
    localSongList.setModel (localSongsModel.get());
    localSongList.setRowHeight (26);
    mainPage.addAndMakeVisible (localSongList);

    addSongButton.onClick = [this] { addLocalSongClicked(); };
    mainPage.addAndMakeVisible (addSongButton);
    removeSongButton.onClick = [this] { removeSelectedLocalSong(); };
    mainPage.addAndMakeVisible (removeSongButton);
    sendToHostButton.onClick = [this] { sendSelectedSongToHost(); };
    mainPage.addAndMakeVisible (sendToHostButton);
}

void MusicianView::buildPlayer()
{
    styleHeading (playerHeading, "Player & stem mix");
    mainPage.addAndMakeVisible (playerHeading);

    songLabel.setText (MusicianSession::noSongText, juce::dontSendNotification);
    songLabel.setFont (juce::Font (16.0f, juce::Font::bold));
    mainPage.addAndMakeVisible (songLabel);

    loadButton.onClick = [this] { loadSelectedSong(); };
    playButton.onClick = [this]
    {
        // The engine is asked, not the button, because the Recordings panel can start and pause
        // the same player behind this button's back.
        if (engine.isPreviewPlaying())
            engine.pausePreview();
        else
            engine.startPreview();
        // Refreshed straight away, as the click has just changed what the buttons should offer.
        updateTransportButtons();
    };
    stopButton.onClick = [this]
    {
        engine.stopPreview();
        updateTransportButtons();
    };
    // Nothing is loaded yet, so the three start disabled. The loop uses pointers because
    // components cannot be copied.
    for (auto* button : { &loadButton, &playButton, &stopButton })
    {
        button->setEnabled (false);
        mainPage.addAndMakeVisible (*button);
    }

    // No song means no length, so the range begins as 0 to 1.
    positionSlider.setRange (0.0, 1.0, 0.01);
    // The slider's own number box is left out because positionLabel shows the time.
    positionSlider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    // One seek when the drag ends, so playback does not jump about while the knob is moving.
    positionSlider.onDragEnd = [this] { engine.seekPreview (positionSlider.getValue()); };
    mainPage.addAndMakeVisible (positionSlider);

    styleMuted (positionLabel, "0:00 / 0:00");
    positionLabel.setJustificationType (juce::Justification::centredRight);
    mainPage.addAndMakeVisible (positionLabel);

    // The false means the viewport does not own stripContent and must not delete it.
    stripViewport.setViewedComponent (&stripContent, false);
    stripViewport.setScrollBarsShown (true, false);
    mainPage.addAndMakeVisible (stripViewport);

    // The master's hooks come with the strips' plan (MusicianViewPlayer.cpp).
    masterStrip.infoLabel.setText ("master", juce::dontSendNotification);
    masterStrip.muteButton.setTooltip ("Mute the whole backing track");
    // Stays hidden until there are strips for it to sit beside.
    stripContent.addChildComponent (masterStrip);
}

void MusicianView::buildJam()
{
    styleHeading (jamHeading, "Jam");
    mainPage.addAndMakeVisible (jamHeading);

    styleMuted (jamLabel, "No jam active.");
    mainPage.addAndMakeVisible (jamLabel);

    countdownLabel.setFont (juce::Font (64.0f, juce::Font::bold));
    countdownLabel.setColour (juce::Label::textColourId, juce::Colour (palette::accent));
    countdownLabel.setJustificationType (juce::Justification::centred);
    // The big label lies over the page without catching clicks meant for what is below.
    countdownLabel.setInterceptsMouseClicks (false, false);
    mainPage.addChildComponent (countdownLabel);

    backingLabel.setText ("Backing:", juce::dontSendNotification);
    mainPage.addAndMakeVisible (backingLabel);
    mainPage.addAndMakeVisible (backingMeter);
    inputLabel.setText ("Input:", juce::dontSendNotification);
    mainPage.addAndMakeVisible (inputLabel);
    mainPage.addAndMakeVisible (inputMeter);
}

void MusicianView::buildChat()
{
    chatPanel.setHint ("Connect to a host to chat.");
    // Off until a connection makes talking possible. The panel's callbacks are attached in
    // registerCallbacks.
    chatPanel.talkButton.setEnabled (false);
    mainPage.addAndMakeVisible (chatPanel);
}

void MusicianView::buildStreamPanel()
{
    AudioStreamPanel::Options options;
    // The musician's own keys, apart from the host's, so changing role does not overwrite the
    // other role's devices.
    options.outDeviceKey = settingskeys::streamOutDevice;
    options.talkDeviceKey = settingskeys::streamTalkDevice;
    options.capturedAppsKey = settingskeys::streamCapturedApps;
    options.sources = streamSources();
    // The options are moved because they carry the source list with its lambdas and are not needed
    // here again.
    streamPanel = std::make_unique<AudioStreamPanel> (engine.streamOutput, std::move (options));
    streamPage.addAndMakeVisible (*streamPanel);
}

std::vector<AudioStreamPanel::Source> MusicianView::streamSources()
{
    // The three sources follow one pattern: level and micGet read the engine's current value,
    // while micSet goes through audio and does not write the engine's flag directly. A new source
    // should keep to that split. The lambdas capture this, so the panel must not outlive the view.
    AudioStreamPanel::Source song;
    song.name = "Corvala - song playback";
    song.subtitle = "the backing track / local player";
    song.level = [this] { return engine.getSongLevel(); };
    song.micGet = [this] { return engine.streamIncludeSong.load(); };
    song.micSet = [this] (bool on) { audio.setStreamIncludesSong (on); };
    song.youFixedTooltip = "Always plays on your audio device";

    AudioStreamPanel::Source input;
    input.name = "Corvala - your instrument";
    input.subtitle = "mic/instrument input or VST3";
    // Worked out when asked, so the line follows the plugin: with one called "Piano" loaded it
    // reads "VST3: Piano", otherwise "your instrument input".
    input.subtitleNow = [this]
    {
        return engine.instrument.loaded.load() ? "VST3: " + engine.instrument.getPluginName()
                                               : juce::String ("your instrument input");
    };
    input.level = [this] { return engine.inputLevel.load(); };
    input.micGet = [this] { return engine.streamIncludeInput.load(); };
    input.micSet = [this] (bool on) { audio.setStreamIncludesInput (on); };
    input.youFixedTooltip = "You monitor it through your audio device";

    AudioStreamPanel::Source talk;
    talk.name = "Corvala - talk mic";
    talk.subtitle = "set the device in Settings > Audio";
    talk.subtitleNow = [this] { return talkDeviceDescription(); };
    talk.level = [this] { return engine.streamOutput.talkLevel.load(); };
    talk.micGet = [this] { return engine.streamOutput.talkEnabled.load(); };
    talk.micSet = [this] (bool on) { audio.setStreamIncludesTalk (on); };
    // Marks this source as the talk mic, where the other two carry a fixed tooltip.
    talk.youIsTalkMic = true;

    return { song, input, talk };
}

void MusicianView::buildRecordingsPanel()
{
    recordingsPanel = std::make_unique<RecordingsPanel> (recordingsOptions());
    // Recordings and songs share one player. A recording with 6 tracks replacing a song with 4
    // needs other strips on the main page, so the strips are rebuilt before the buttons are
    // brought up to date.
    recordingsPanel->onPlayerChanged = [this]
    {
        rebuildStemStrips();
        updateButtons();
        updateTransportButtons();
    };
    recordingsPage.addAndMakeVisible (*recordingsPanel);
}

RecordingsPanel::Options MusicianView::recordingsOptions()
{
    RecordingsPanel::Options o;
    // A recording may take the player while no jam is under way; countdown and the other phases
    // keep it for the jam.
    o.isPlayerFree = [this] { return session.getJamPhase() == MusicianJamPhase::Idle; };
    o.getSampleRate = [this] { return engine.getDeviceSampleRate(); };
    // Decoded tracks are large, so they are moved on and not copied. A failure is reported through
    // error.
    o.loadIntoPlayer = [this] (const juce::String& id, const juce::String& name, double rate, juce::int64 length,
                               std::vector<songloader::DecodedStem> tracks, juce::String& error)
    { return loadRecordingIntoPlayer (id, name, rate, length, std::move (tracks), error); };
    o.isLoaded = [this] (const juce::String& id) { return session.isRecordingLoaded (id); };
    // The label is updated as well, or the main page would still name a recording that is gone.
    o.unloadPlayer = [this]
    {
        engine.unloadSong();
        updateSongLabel();
    };
    o.play = [this] { engine.startPreview(); };
    o.pause = [this] { engine.pausePreview(); };
    // In this view stopPreview is the plain stop and unloadSong does the unloading, unlike the
    // host's options, where stopPreview unloads.
    o.stop = [this] { engine.stopPreview(); };
    o.isPlaying = [this] { return engine.isPreviewPlaying(); };
    o.seek = [this] (double seconds) { engine.seekPreview (seconds); };
    o.getPosition = [this] { return engine.getPositionSeconds(); };
    o.getLength = [this] { return engine.getLengthSeconds(); };
    o.setTrackGainDb = [this] (int track, float dB) { engine.setStemGainDb (track, dB); };
    o.setTrackMute = [this] (int track, bool muted) { engine.setStemMute (track, muted); };
    o.setTrackFx = [this] (int track, const FxSettings& fx) { engine.setStemFx (track, fx); };
    o.getTrackLevel = [this] (int track) { return engine.getStemLevel (track); };
    // The musician's panel receives recordings, while the host's options supply a send function in
    // its place.
    o.receiveMode = true;
    // Read from the settings at the time of asking, with off as the default, so there is no second
    // copy to keep in step.
    o.getAutoReceive = [] { return readFlag (settingskeys::autoReceiveRecordings, false); };
    o.setAutoReceive = [this] (bool on)
    {
        // Stored first, so the choice is kept even when offline. The host hears of a change at
        // once if there is a connection.
        writeSetting (settingskeys::autoReceiveRecordings, on);
        if (connection.isConnected())
            connection.setAutoReceive (on);
    };
    return o;
}

void MusicianView::buildChildWindows()
{
    audioWindow = ChildWindow::create ("Audio - Tambrel", audioPage, 1050, 760);
    streamWindow = ChildWindow::create ("Audio Stream - Tambrel", streamPage, 1100, 760);
    recordingsWindow = ChildWindow::create ("Recordings - Tambrel", recordingsPage, 1100, 720);
}

void MusicianView::registerCallbacks()
{
    // From this call on the session reports to the view; the destructor takes it back with a null
    // listener.
    session.setListener (this);

    chatPanel.onSend = [this] (const juce::String& text) { sendChat (text); };
    chatPanel.onTalkToggled = [this] (bool on) { setTalkEnabled (on); };
    chatPanel.getTalkLevel = [this] { return session.getVoiceChat().micLevel.load(); };
}

void MusicianView::localSongsChanged()
{
    refreshLocalSongs();
    updateButtons();
}

//==============================================================================
void MusicianView::changeRoleClicked()
{
    // Has to come before the callback, since the view may not be used after that.
    session.shutdown();

    // The callback deletes this view: call a copy, and touch nothing afterwards.
    if (auto callback = onChangeRole)
        callback();
}

void MusicianView::disconnectClicked()
{
    session.disconnect();
}

void MusicianView::showChildWindow (ChildWindow* window)
{
    // Menu items may be chosen when a window does not exist; the request is then ignored.
    if (window == nullptr)
        return;

    window->setVisible (true);
    // Also brings forward a window that was already open behind others; the true gives it the
    // keyboard focus.
    window->toFront (true);
}

//==============================================================================
juce::StringArray MusicianView::getMenuBarNames()
{
    // The order matters: getMenuForIndex takes 0 as Connect and 1 as Settings.
    return { "Connect", "Settings" };
}

juce::PopupMenu MusicianView::getMenuForIndex (int topLevelMenuIndex, const juce::String&)
{
    juce::PopupMenu menu;

    if (topLevelMenuIndex == 0)
    {
        // Asked when the menu is built, so both ways of connecting are greyed out together while
        // the session cannot connect.
        const auto offline = session.canConnect();
        menu.addItem (connectItem, "Connect to Host...", offline);
        menu.addItem (connectViaServerItem, "Connect via Tambrel Server...", offline);
    }
    else if (topLevelMenuIndex == 1)
    {
        menu.addItem (audioItem, "Audio");
        menu.addItem (audioStreamItem, "Audio Stream");
        menu.addItem (recordingsItem, "Recordings");
    }

    return menu;
}

void MusicianView::menuItemSelected (int menuItemId, int)
{
    // The ids are the ones given out in getMenuForIndex, so a new item needs an entry in both
    // places. Unknown ids do nothing.
    switch (menuItemId)
    {
        case connectItem:
            showConnectDialog();
            break;
        case connectViaServerItem:
            showRoomConnectDialog();
            break;
        case audioItem:
            showChildWindow (audioWindow.get());
            break;
        case audioStreamItem:
            showChildWindow (streamWindow.get());
            break;
        case recordingsItem:
            showChildWindow (recordingsWindow.get());
            break;
        default:
            break;
    }
}

//==============================================================================
bool MusicianView::isInterestedInFileDrag (const juce::StringArray& files)
{
    // One usable entry is enough: "notes.txt" together with "take.WAV" is accepted, as extensions
    // are compared without regard to case. A folder counts without a look inside.
    for (const auto& path : files)
    {
        const juce::File file (path);
        if (file.isDirectory() || file.hasFileExtension ("wav;mp3;flac;aiff;aif;ogg"))
            return true;
    }
    return false;
}

void MusicianView::fileDragMove (const juce::StringArray& files, int x, int y)
{
    const auto over = isInterestedInFileDrag (files) && isOverLocalSongList (x, y);
    // Move events arrive in quick succession, so the outline is redrawn when the answer changes
    // and not for each of them.
    if (over != fileDragOver)
    {
        fileDragOver = over;
        setDropOutline (over);
    }
}

void MusicianView::fileDragExit (const juce::StringArray&)
{
    if (!fileDragOver)
        return;

    fileDragOver = false;
    setDropOutline (false);
}

void MusicianView::filesDropped (const juce::StringArray& files, int x, int y)
{
    // A drop ends the drag without a separate exit event, so the outline is cleared here, even if
    // the drop missed the list.
    fileDragExit (files);

    if (isOverLocalSongList (x, y))
        importDroppedFiles (files);
}

bool MusicianView::isOverLocalSongList (int x, int y) const
{
    // A list that is not on screen still has bounds, but must not catch a drop.
    if (!localSongList.isShowing())
        return false;

    // x and y count from the view's corner, but the list sits inside mainPage. With the list at
    // (20, 300) in the view, a drop at (50, 340) becomes (30, 40), which is then compared with the
    // list's own size.
    return localSongList.getLocalBounds().contains (localSongList.getLocalPoint (this, juce::Point<int> (x, y)));
}

void MusicianView::setDropOutline (bool over)
{
    localSongList.setColour (juce::ListBox::outlineColourId, juce::Colour (palette::accent));
    // A thickness of 0 draws no outline, so the accent colour can stay set in both cases.
    localSongList.setOutlineThickness (over ? 2 : 0);
    localSongList.repaint();
}

//==============================================================================
void MusicianView::timerCallback()
{
    updateTalkAutoMute();

    // The text changes during the countdown alone, so the other phases skip it.
    if (session.getJamPhase() == MusicianJamPhase::Countdown)
        updateCountdownLabel();

    // The meter follows the input once an instrument plugin or a song is loaded; without either,
    // this tick leaves it as it is.
    if (engine.instrument.loaded.load() || engine.isSongLoaded())
        inputMeter.setLevel (engine.inputLevel.load());

    updateMidiStatus();

    // Position and length mean something with a song loaded, whereas the meters below are updated
    // on every tick.
    if (engine.isSongLoaded())
        updatePlayerDisplay();
    updatePlayerMeters();

    // The device measures its latency while it runs: the page shows the current figure.
    if (audioPage.isShowing())
        updateLatencyInfo();
}

void MusicianView::updateCountdownLabel()
{
    // The jam works out the text; the timer just fetches it. Showing and hiding the label is not
    // done here.
    countdownLabel.setText (session.getJam().countdownText(), juce::dontSendNotification);
}
} // namespace corvala

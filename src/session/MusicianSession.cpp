/*
 * Joins the host connection, the audio engine, the song stores, the downloads and the jam into one
 * session, which a view follows through Listener calls. The connection's reports arrive on the
 * message thread and are handed to the part they concern, while audio blocks pass directly between
 * engine, voice chat and connection. Jam and player share one decoder and one engine, so the
 * player starts a load only while the jam is Idle. playerSong records what the player loaded and
 * at which device rate; it is checked again when the device changes, a jam ends or the connection
 * is lost.
 */
#include "session/MusicianSession.h"

#include "net/RelayRoomCode.h"
#include "net/wire/MessageType.h"
#include "session/RelayAddress.h"
#include "session/ShownPeerText.h"
#include "session/SongLoadRequests.h"
#include "storage/RecordingFiles.h"
#include "storage/Settings.h"
#include "storage/SettingsKeys.h"

namespace corvala
{
MusicianSession::Options MusicianSession::Options::forUser()
{
    // The recordings folder is given as a function, so it is looked up when needed instead of
    // being fixed when the session is created.
    return { DownloadedSongStore::downloadsFolder(), SongLibrary::mySongsFolder(), [] { return getRecordingsFolder(); },
             systemClock() };
}

// The members are built from options, not from the parameter, which has been moved from. The
// lambdas given to them only capture this here and use the connection later, when they are called.
MusicianSession::MusicianSession (Options sessionOptions)
    : options (std::move (sessionOptions))
    , songs (options.downloadsFolder)
    , localSongs (options.mySongsFolder)
    , engine (options.engine)
    , decoder (options.decode)
    , downloads (
          songs,
          [this] (const juce::String& songId, const juce::String& stemId, const juce::File& target,
                  juce::int64 listedSize) { return connection.requestStem (songId, stemId, target, listedSize); },
          options.clock)
    , jam (engine, songs, downloads, decoder, options.clock,
           [this] (const juce::var& report)
           { return connection.sendMessage ((juce::uint16) MessageType::jamState, report); })
    , audio (engine, voiceChat, [this] { return jam.getPhase(); })
    , recordingOffers ([this] (const juce::String& recId, bool accept)
                       { return connection.answerRecordingOffer (recId, accept); },
                       [] { return (bool) readSetting (settingskeys::autoReceiveRecordings, false); })
{
    songs.rescan();
    registerCallbacks();
    registerAudioPaths();
    wireDownloadsAndJam();
    wireOwnSongsAndRecordings();
    // Started last, so that the first tick finds the download callbacks in place.
    ticker.startTimer (tickIntervalMs);
}

MusicianSession::~MusicianSession()
{
    ticker.stopTimer();
    // Decode callbacks capture this, so a decode under way is invalidated before the session goes.
    decoder.invalidate();
    voiceChat.stop();
    engine.stopJam();
    engine.stopMonitor();
    // Done only here and not in shutdown, after the jam and the monitor have stopped.
    engine.instrument.saveState();
    connection.disconnect();
}

// Stops sound, decoding and the connection but leaves the ticker and the callbacks in place, since
// the session itself lives on. Unlike disconnect, it sets no status text of its own.
void MusicianSession::shutdown()
{
    decoder.invalidate();
    voiceChat.stop();
    engine.stopJam();
    engine.stopMonitor();
    connection.disconnect();
    connecting = false;
}

void MusicianSession::registerCallbacks()
{
    connection.getRecordingsFolder = options.recordingsFolder;
    localSongs.onChange = forwardTo (&Listener::localSongsChanged);
    engine.onDeviceChanged = guardedCallback (*this, &MusicianSession::handleDeviceChanged);

    // Posted to the message thread by the connection; the session may be gone by then.
    connection.onConnected = guardedCallback (*this, &MusicianSession::handleConnected);
    connection.onDisconnected = guardedCallback (*this, &MusicianSession::handleDisconnected);
    connection.onSongList = guardedCallback (*this, &MusicianSession::handleSongList);
    // The song and stem ids are left out: the handlers apply each report to the download queue's
    // current transfer.
    connection.onStemProgress =
        guardedCallback (*this, [] (MusicianSession& s, const juce::String&, const juce::String&, juce::int64 received,
                                    juce::int64 total) { s.handleStemProgress (received, total); });
    connection.onStemFinished =
        guardedCallback (*this, [] (MusicianSession& s, const juce::String&, const juce::String&, bool ok,
                                    const juce::String& error) { s.handleStemFinished (ok, error); });
    // Data of a stem that was given up is not shown as progress, but it still counts as activity
    // in the queue.
    connection.onGivenUpStemData = guardedCallback (*this, [] (MusicianSession& s) { s.downloads.noteActivity(); });
    connection.onJamPrepare = guardedCallback (*this, [] (MusicianSession& s, const juce::var& message)
                                               { s.jamMessage (&MusicianJam::prepare, message); });
    connection.onJamStatus = guardedCallback (*this, [] (MusicianSession& s, const juce::var& message)
                                              { s.jamMessage (&MusicianJam::status, message); });
    connection.onJamGo = guardedCallback (*this, [] (MusicianSession& s, const juce::var& message)
                                          { s.jamMessage (&MusicianJam::go, message); });
    connection.onCountdown = guardedCallback (*this,
                                              [] (MusicianSession& s, int seconds)
                                              {
                                                  // The countdown carries a number and not a message,
                                                  // so it cannot go through jamMessage and makes the
                                                  // same connection check itself.
                                                  if (s.isConnected())
                                                      s.jam.countdown (seconds);
                                              });
    connection.onJamEnded = guardedCallback (*this,
                                             [] (MusicianSession& s, const juce::String& reason)
                                             {
                                                 if (!s.isConnected())
                                                     return;
                                                 // The jam has to end first, because
                                                 // reloadAtDeviceRate does nothing outside Idle. A
                                                 // device change during the jam that left the
                                                 // player's song at the old rate is made up for here.
                                                 s.jam.end (reason);
                                                 s.reloadAtDeviceRate();
                                             });
    connection.onChat = forwardTo (&Listener::chatReceived);
    connection.onRecordingOffer = guardedCallback (*this, [] (MusicianSession& s, const juce::var& offer)
                                                   { s.recordingOffers.offerArrived (offer); });
    connection.onRecordingProgress =
        guardedCallback (*this, [] (MusicianSession& s, const juce::String& recId, juce::int64 received,
                                    juce::int64 total) { s.recordingOffers.progress (recId, received, total); });
    connection.onRecordingReceived =
        guardedCallback (*this, [] (MusicianSession& s, const juce::String& recId, bool ok, const juce::String& error,
                                    const juce::File&) { s.recordingOffers.finished (recId, ok, error); });
    connection.onUploadAnswer =
        guardedCallback (*this, [] (MusicianSession& s, bool accepted) { s.ownSongs.uploadAnswered (accepted); });
    connection.onUploadProgress = guardedCallback (*this, [] (MusicianSession& s, juce::int64 sent, juce::int64 total)
                                                   { s.ownSongs.uploadProgress (sent, total); });
    connection.onUploadFinished = guardedCallback (*this, [] (MusicianSession& s, bool ok, const juce::String& error)
                                                   { s.ownSongs.uploadFinished (ok, error); });
}

// These callbacks are neither guarded nor posted, unlike those in registerCallbacks: they run on
// the calling thread, so samples do not wait for the message thread.
void MusicianSession::registerAudioPaths()
{
    // Audio threads: hand data on, touch nothing else. The destructor stops all three senders before
    // any member goes.
    auto* voice = &voiceChat;
    auto* link = &connection;
    connection.onVoice = [voice] (const juce::String& name, const juce::int16* samples, int count)
    { voice->receiveVoice (name, samples, count); };
    voiceChat.onSend = [link] (juce::int64 position, const float* samples, int count)
    { link->sendVoice (position, samples, count); };
    engine.onJamBlock = [link] (juce::int64 position, const float* samples, int count)
    { link->sendJamAudio (position, samples, count); };
    engine.onMonitorBlock = [link] (juce::int64 position, const float* samples, int count)
    { link->sendMonitorAudio (position, samples, count); };
}

void MusicianSession::wireDownloadsAndJam()
{
    downloads.onChanged = [this] { tell (&Listener::transferChanged); };
    downloads.onRequestAbandoned = [this] { connection.abandonStemRequest(); };
    // A stored stem changes how many of its song's stems are present, so the host song list has to
    // be shown anew.
    downloads.onStemStored = [this] { tell (&Listener::hostSongsChanged); };
    downloads.onEnded = [this] (bool ok, const juce::String& failure) { downloadsEnded (ok, failure); };

    jam.onChanged = [this]
    {
        ownSongs.jamPhaseChanged(); // before the view reads the transfer line and the buttons
        tell (&Listener::jamChanged);
    };
    jam.onSelectSong = [this] (const juce::String& songId) { tell (&Listener::selectHostSong, songId); };
    // Runs for failed decodes too; the files come along in request order so that the result can be
    // matched to them.
    jam.onDecoded = [this] (const juce::Array<juce::File>& files, const songloader::Result& result)
    { stripPlan.noteUnreadable (files, result); };
    jam.onSongLoaded = [this] (const DownloadedSong& song, double rate)
    {
        // Marked as not local because a jam's song comes from the host's downloads. After the jam,
        // reloadAtDeviceRate relies on this flag to pick the right store, and on the rate to see
        // whether a reload is needed.
        playerSong = { song.id, false, rate };
        playerText = shownPeerText (song.name);
        tell (&Listener::playerChanged);
    };
}

void MusicianSession::wireOwnSongsAndRecordings()
{
    // Own songs and downloads share one transfer line, so the latest message from either replaces
    // the one before.
    ownSongs.onText = [this] (const juce::String& text) { downloads.setText (text); };
    ownSongs.onRemoving = [this] (const juce::String& songId)
    {
        // The engine is asked for its song, since a jam may have loaded another one than the
        // player did last.
        if (engine.getLoadedSongId() != songId)
            return;
        engine.unloadSong();
        // Cleared so that a later device change does not try to reload a song that has been
        // removed.
        playerSong = {};
        playerText = noSongText;
        tell (&Listener::playerChanged);
    };

    recordingOffers.onAsk = [this] (const RecordingOffer& offer) { tell (&Listener::recordingOfferToAnswer, offer); };
    recordingOffers.onStatus = [this] (const juce::String& text, bool isError)
    { tell (&Listener::recordingStatus, text, isError); };
    recordingOffers.onFinished = [this] (bool ok, const juce::String& status, const juce::String& chatLine)
    { tell (&Listener::recordingFinished, ok, status, chatLine); };
}

void MusicianSession::tick()
{
    // A stalled download sends no report that could reveal it, so the timeout has to be checked at
    // regular intervals.
    downloads.checkTimeout();
}

//==============================================================================
// Connecting

int MusicianSession::portFromField (const juce::String& field)
{
    // Text without a number reads as 0 and becomes port 1; "70000" becomes 65535. Reading 64 bits
    // before limiting keeps a larger entry from wrapping: "4294967297" gives 65535 and not 1.
    return (int) juce::jlimit<juce::int64> (1, 65535, field.trim().getLargeIntValue());
}

RelayAddress MusicianSession::relayTarget()
{
    // The default in readSetting covers only a setting that was never stored; the parser gets the
    // default host and port as well, for use with a stored text.
    return parseRelayAddress (readSetting (settingskeys::relayAddress, settingsdefaults::relayAddress).toString(),
                              settingsdefaults::relayAddress, settingsdefaults::relayPort);
}

void MusicianSession::connectDirect (const juce::String& nameField, const juce::String& hostField,
                                     const juce::String& portField)
{
    // The empty room code at the end selects the direct connection in connectToHost.
    connectToHost (nameField.trim(), hostField.trim(), portFromField (portField), {});
}

void MusicianSession::connectToRoom (const juce::String& nameField, const juce::String& roomField)
{
    const auto room = RelayRoomCode::normalise (roomField);
    if (room.isEmpty())
    {
        // The warning appears only when a connection could be started; otherwise it would replace
        // the status of the one that exists or is being made.
        if (canConnect())
            setStatus ("Please enter a room code first.", Tone::warning);
        return;
    }
    // Host and port are placeholders here: with a room code, connectToHost takes both from
    // relayTarget.
    connectToHost (nameField.trim(), {}, 0, room);
}

void MusicianSession::connectToHost (const juce::String& name, const juce::String& host, int port,
                                     const juce::String& roomCode)
{
    if (!canConnect())
        return;

    // Checked before connecting is set, so a missing name leaves the state and the stored settings
    // as they were.
    if (name.trim().isEmpty())
        return setStatus ("Please enter a name first.", Tone::warning);

    // The entries are stored before the attempt, so they are remembered even if it fails.
    writeSetting (settingskeys::musicianName, name);
    connecting = true;
    setStatus (roomCode.isNotEmpty() ? "Connecting via room code..." : "Connecting...", Tone::muted);

    bool started;
    if (roomCode.isNotEmpty())
    {
        writeSetting (settingskeys::lastRoom, roomCode);
        const auto relay = relayTarget();
        started = connection.connectViaRelay (relay.host, relay.port, roomCode, name);
    }
    else
    {
        writeSetting (settingskeys::lastHost, host);
        writeSetting (settingskeys::lastPort, port);
        started = connection.connect (host, port, name);
    }

    // A start that fails takes the same way back as a lost connection, which also clears
    // connecting.
    if (!started)
        handleDisconnected ("Could not start the connection.");
}

// The reason is chosen before connection.disconnect, because that call changes the state it
// depends on. An attempt that has not signed in yet ends with "Connection cancelled."
void MusicianSession::disconnect()
{
    // Signed in counts as connected even before the report of it has arrived here.
    const auto reason = connecting && !isConnected() ? "Connection cancelled." : "Disconnected.";
    connection.disconnect();
    // Called directly, so the jam, the downloads and the status are brought up to date before this
    // method returns.
    handleDisconnected (reason);
}

void MusicianSession::setStatus (const juce::String& text, Tone tone)
{
    statusText = text;
    statusTone = tone;
    tell (&Listener::statusChanged);
}

void MusicianSession::handleConnected (const juce::String& hostName)
{
    connecting = false;
    setStatus ("Connected to " + shownPeerText (hostName), Tone::ok);
    // Passed on after each sign-in, so the connection works with the setting as it stands now.
    connection.setAutoReceive ((bool) readSetting (settingskeys::autoReceiveRecordings, false));
    // Listeners get the name as the host sent it, not the form that shownPeerText prepares for
    // display.
    tell (&Listener::connected, hostName);
}

// Brings all that depended on the connection to rest, in an order that matters: the jam ends
// before the downloads it may be waiting for are cleared, and the reload comes last because it
// needs the jam to be Idle.
void MusicianSession::handleDisconnected (const juce::String& reason)
{
    connecting = false;
    audio.talk.disable(); // audio page: Talk off and the voice chat stopped until the next connection
    jam.connectionEnded();
    downloads.clear();
    ownSongs.connectionEnded();
    setStatus (shownPeerText (reason), Tone::warning);
    tell (&Listener::disconnected, reason);
    reloadAtDeviceRate();
}

//==============================================================================
// The host's songs and their downloads

void MusicianSession::handleSongList (const juce::var& songList)
{
    // Kept so that deleteDownload can merge the host's offer again without asking for a new list.
    lastSongList = songList;
    songs.mergeCatalog (songList);
    tell (&Listener::hostSongsChanged);
}

void MusicianSession::downloadSong (const juce::String& songId)
{
    const auto* song = songs.findSong (songId);
    // fill has to stay last in this condition: it changes the queue, so it must not run while a
    // download is under way. A result of 0 means that nothing was queued and there is nothing to
    // start.
    if (song == nullptr || downloads.isDownloading() || downloads.fill (*song) == 0)
        return;
    downloads.start();
}

void MusicianSession::handleStemProgress (juce::int64 received, juce::int64 total)
{
    // Reports that come after the queue has ended are dropped, and without a positive total no
    // share could be worked out.
    if (!downloads.isDownloading() || total <= 0)
        return;

    downloads.noteActivity();
    // During Checking the queue works for the jam, whose own progress is shown and reported to the
    // host; in other phases the transfer line shows it.
    if (jam.getPhase() == MusicianJamPhase::Checking)
        jam.downloadProgress (received, total);
    else
        downloads.showProgress (received, total);
}

void MusicianSession::handleStemFinished (bool ok, const juce::String& error)
{
    downloads.stemFinished (ok, error);
}

void MusicianSession::downloadsEnded (bool ok, const juce::String& failure)
{
    // The session does not tell a queue filled by downloadSong from one run for a jam; that
    // distinction is left to the jam.
    jam.downloadsEnded (ok, failure);
}

void MusicianSession::deleteDownload (const juce::String& songId)
{
    const auto* song = songs.findSong (songId);
    // Refused during a download, which may be storing stems of this very song, and during a jam,
    // which may be using it.
    if (song == nullptr || downloads.isDownloading() || jam.getPhase() != MusicianJamPhase::Idle)
        return;

    // Copied because song points into the store and must not be used after removeSong.
    const auto name = song->name;
    if (engine.getLoadedSongId() == songId)
    {
        // The engine lets go of the song before its files are deleted.
        engine.unloadSong();
        playerSong = {};
        playerText = noSongText;
        tell (&Listener::playerChanged);
    }

    songs.removeSong (songId);
    // The last list stays after a disconnect, so the song can return to the list then as well.
    // Void means that no list has arrived yet.
    if (!lastSongList.isVoid())
        songs.mergeCatalog (lastSongList); // a song the host still offers comes back without stems

    downloads.setText ("\"" + shownPeerText (name) + "\" deleted locally.");
    tell (&Listener::hostSongsChanged);
}

//==============================================================================
// Jam messages

void MusicianSession::jamMessage (void (MusicianJam::*handler) (const juce::var&), const juce::var& message)
{
    // Posted before the connection ended: the jam they belong to is over.
    if (isConnected())
        (jam.*handler) (message);
}

//==============================================================================
// The player's loading

void MusicianSession::loadHostSong (const juce::String& songId)
{
    // An id that is no longer in the store is ignored, and the player keeps what it has.
    if (const auto* song = songs.findSong (songId))
        startPlayerLoad (asLibrarySong (*song), stemLoadRequests (*song), false);
}

void MusicianSession::loadLocalSong (const juce::String& songId)
{
    if (const auto* song = localSongs.findSong (songId))
        startPlayerLoad (*song, stemLoadRequests (*song), true);
}

void MusicianSession::startPlayerLoad (const LibrarySong& song, std::vector<songloader::StemRequest> requests,
                                       bool local)
{
    // The jam uses the same decoder and engine, so a player load now could replace the song it has
    // prepared.
    if (jam.getPhase() != MusicianJamPhase::Idle)
        return;

    const auto rate = engine.getDeviceSampleRate();
    // Without a device there is no rate to decode at.
    if (rate <= 0.0)
    {
        playerText = "No audio device active.";
        return tell (&Listener::playerChanged);
    }

    playerText = "Loading \"" + shownPeerText (song.name) + "\" ...";
    tell (&Listener::playerChanged);
    // Taken before requests is moved into the decoder; afterwards the list could no longer be
    // read.
    auto files = stemFiles (requests);
    // The callback holds its own copy of song, because the reference may be to a temporary, as in
    // loadHostSong, that is gone when decoding ends. The rate is the one decoded at, even if the
    // device has changed since.
    decoder.start (std::move (requests), rate,
                   [this, song, local, rate, files = std::move (files)] (songloader::Result& result)
                   {
                       stripPlan.noteUnreadable (files, result);
                       playerLoadFinished (song, local, rate, result);
                   });
}

void MusicianSession::playerLoadFinished (const LibrarySong& song, bool local, double rate, songloader::Result& result)
{
    auto error = result.ok ? juce::String() : result.error;
    // Loading is tried only after a good decode. loadStems can still fail and then fills error, so
    // the branch below shows whichever step went wrong.
    if (error.isEmpty() && engine.loadStems (song, result.stems, error))
    {
        playerSong = { song.id, local, rate };
        playerText = shownPeerText (song.name) + (local ? " (local)" : "");
    }
    else
    {
        // With no id recorded, reloadAtDeviceRate does not try the failed song again.
        playerSong = {};
        playerText = error;
    }
    tell (&Listener::playerChanged);
}

void MusicianSession::handleDeviceChanged()
{
    // The jam looks after its own song first; the call below acts only in Idle, so the two do not
    // both start a load.
    jam.deviceRateChanged (engine.getDeviceSampleRate());
    reloadAtDeviceRate();
    tell (&Listener::deviceChanged);
}

void MusicianSession::reloadAtDeviceRate()
{
    // Stems are decoded at the device's rate; at another rate the backing plays at the wrong speed.
    const auto rate = engine.getDeviceSampleRate();
    // Both the record and the engine must name the same song, which keeps a recording or another
    // song from being replaced. A song decoded at 44100 and played at 48000 would run about 1.09
    // times too fast, so it is loaded again; at an equal rate nothing happens. The exact
    // comparison works because the player stores the very value the engine reported.
    if (jam.getPhase() != MusicianJamPhase::Idle || rate <= 0.0 || playerSong.id.isEmpty() || !engine.isSongLoaded() ||
        engine.getLoadedSongId() != playerSong.id || playerSong.rate == rate)
        return;

    // The id alone does not say which store holds the song, hence the flag.
    if (playerSong.local)
        loadLocalSong (playerSong.id);
    else
        loadHostSong (playerSong.id);
}

bool MusicianSession::canUseTransport() const
{
    const auto phase = jam.getPhase();
    // During the countdown and the take the host directs playback. While a jam is being checked,
    // loaded or waiting in Ready, a loaded song can still be played.
    return engine.isSongLoaded() && phase != MusicianJamPhase::Countdown && phase != MusicianJamPhase::Running;
}

//==============================================================================
// The player's strips and the Recordings window's use of the player

bool MusicianSession::loadRecording (const juce::String& recordingId, const juce::String& name, double sampleRate,
                                     juce::int64 lengthSamples, std::vector<songloader::DecodedStem>& tracks,
                                     juce::String& error)
{
    // The window checked before its decode, but a jam may have been prepared while it ran.
    if (jam.getPhase() != MusicianJamPhase::Idle)
    {
        error = "A jam is running - stop it before loading a recording.";
        return false;
    }

    // A song still being decoded for the player must not replace the recording once it is done.
    decoder.invalidate();
    // Only the details are filled in, without a stem list: the decoded audio comes separately in
    // tracks.
    LibrarySong song;
    song.id = recordingId;
    song.name = name;
    song.sampleRate = sampleRate;
    song.lengthSamples = lengthSamples;

    const auto ok = engine.loadStems (song, tracks, error);
    playerSong = {}; // a recording is not decoded again at a new device rate
    // A failure is shown in the player's line and also reaches the caller through error; no
    // playerChanged is sent from here.
    playerText = ok ? shownPeerText (name) + " (recording)" : error;
    return ok;
}

juce::String MusicianSession::songLine (const juce::String& selectedHostSongId,
                                        const juce::String& selectedLocalSongId) const
{
    // The order decides what is shown: a load under way comes before the loaded song, and that
    // before the selection, where a host song wins over an own one.
    if (isLoadingSong())
        return playerText;

    if (engine.isSongLoaded())
    {
        const auto id = engine.getLoadedSongId();
        // The host's songs are searched first, so an id found in both stores is shown without
        // "(local)".
        if (const auto* song = songs.findSong (id))
            return shownPeerText (song->name);
        if (const auto* song = localSongs.findSong (id))
            return song->name + " (local)";
        return playerText; // a recording keeps its line whatever is selected
    }

    if (const auto* song = selectedHostSongId.isEmpty() ? nullptr : songs.findSong (selectedHostSongId))
        return shownPeerText (song->name);
    if (const auto* song = selectedLocalSongId.isEmpty() ? nullptr : localSongs.findSong (selectedLocalSongId))
        return song->name + " (local)";
    return noSongText;
}

bool MusicianSession::isRecordingLoaded (const juce::String& recordingId) const
{
    // Works because loadRecording gives the engine the recording's id as the song id.
    return engine.isSongLoaded() && engine.getLoadedSongId() == recordingId;
}

SongButtonStates MusicianSession::songButtons (const DownloadedSong* hostSong, const LibrarySong* ownSong) const
{
    // The state is gathered into one set of inputs first, so that all the buttons are decided from
    // the same moment. A null song counts as not selected, with 0 stems.
    SongButtonInputs in;
    in.hostSongSelected = hostSong != nullptr;
    in.hostStems = hostSong != nullptr ? hostSong->stems.size() : 0;
    in.hostPresentStems = hostSong != nullptr ? hostSong->presentStemCount() : 0; // reads the disk once
    in.ownSongSelected = ownSong != nullptr;
    in.connected = connection.isConnected();
    in.phase = jam.getPhase();
    in.downloading = downloads.isDownloading();
    in.uploading = ownSongs.isUploading();
    in.loading = isLoadingSong();
    return songButtonRules (in);
}
} // namespace corvala

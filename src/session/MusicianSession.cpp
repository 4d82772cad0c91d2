#include "session/MusicianSession.h"

#include "storage/RecordingFiles.h"

namespace corvala
{
MusicianSession::Options MusicianSession::Options::forUser()
{
    return { DownloadedSongStore::downloadsFolder(), SongLibrary::mySongsFolder(), [] { return getRecordingsFolder(); },
             systemClock() };
}

MusicianSession::MusicianSession (Options sessionOptions)
    : options (std::move (sessionOptions)), songs (options.downloadsFolder), localSongs (options.mySongsFolder)
{
    songs.rescan();
    registerCallbacks();
    registerAudioPaths();
}

MusicianSession::~MusicianSession()
{
    ++loadGeneration;
    voiceChat.stop();
    engine.stopJam();
    engine.stopMonitor();
    engine.instrument.saveState();
    connection.disconnect();
}

void MusicianSession::shutdown()
{
    voiceChat.stop();
    engine.stopJam();
    engine.stopMonitor();
    connection.disconnect();
}

void MusicianSession::registerCallbacks()
{
    connection.getRecordingsFolder = options.recordingsFolder;
    localSongs.onChange = forwardTo (&Listener::localSongsChanged);
    engine.onDeviceChanged = forwardTo (&Listener::deviceChanged);

    // Posted to the message thread by the connection; the session may be gone by then.
    connection.onConnected = forwardTo (&Listener::connected);
    connection.onDisconnected = forwardTo (&Listener::disconnected);
    connection.onSongList = forwardTo (&Listener::songListReceived);
    connection.onStemProgress = forwardTo (&Listener::stemProgress);
    connection.onStemFinished = forwardTo (&Listener::stemFinished);
    connection.onJamPrepare = forwardTo (&Listener::jamPrepareReceived);
    connection.onJamStatus = forwardTo (&Listener::jamStatusReceived);
    connection.onCountdown = forwardTo (&Listener::countdownReceived);
    connection.onJamGo = forwardTo (&Listener::jamGoReceived);
    connection.onJamEnded = forwardTo (&Listener::jamEndedReceived);
    connection.onChat = forwardTo (&Listener::chatReceived);
    connection.onRecordingOffer = forwardTo (&Listener::recordingOffered);
    connection.onRecordingProgress = forwardTo (&Listener::recordingProgress);
    connection.onRecordingReceived = forwardTo (&Listener::recordingReceived);
    connection.onUploadAnswer = forwardTo (&Listener::uploadAnswered);
    connection.onUploadProgress = forwardTo (&Listener::uploadProgress);
    connection.onUploadFinished = forwardTo (&Listener::uploadFinished);
}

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
} // namespace corvala

#include "session/HostSession.h"

#include "storage/Settings.h"
#include "storage/SettingsKeys.h"

namespace corvala
{
HostSession::Options HostSession::Options::forUser()
{
    return {
        SongLibrary::defaultFolder(), getDataFolder().getChildFile ("incoming"), systemClock(), httpGetWithUrlStream, {}
    };
}

HostSession::HostSession (Options sessionOptions)
    : options (std::move (sessionOptions)), library (options.libraryFolder)
{
    server.setIncomingFolder (options.incomingFolder);
    registerCallbacks();
}

HostSession::~HostSession()
{
    listener = nullptr; // a session going reports nothing: its listener may already be gone
    engine.onSongRecordingSaved = nullptr;
    engine.onRecordingFailed = nullptr;
    engine.stopSongRecording();
    engine.instrument.saveState();
    shutdown();
}

void HostSession::shutdown()
{
    // The musicians hear why the jam ended before their sockets close.
    if (jam.stop ("Host closed", true))
        server.flush (flushTimeoutMs);
    voiceChat.stop();
    hosting.stop (true);
}

bool HostSession::leaveWhenRecordingFinished (std::function<void()> leave)
{
    shutdown(); // a jam still running ends here, and its recording starts being finished
    return leaving.leaveWhenFinished (std::move (leave));
}

bool HostSession::sendChat (const juce::String& text)
{
    if (!server.isRunning())
        return false;
    server.sendChat (server.hostName(), text);
    return true;
}

//==============================================================================
// Hosting and the jam

bool HostSession::prepareJam (int songRow)
{
    const auto& songs = library.getSongs();
    if (!juce::isPositiveAndBelow (songRow, songs.size()))
        return false;
    const auto song = songs[songRow]; // the jam keeps its own copy
    return jam.prepare (song);
}

void HostSession::stopServer (bool resetStatus)
{
    if (jam.stop ("Server stopped", true))
        server.flush (flushTimeoutMs);
    voiceChat.transmitting = false;
    voiceChat.stop();
    hosting.stop (resetStatus);
}

void HostSession::relayFailed (const juce::String& message)
{
    // A late error after the server stopped changes nothing.
    if (!hosting.isRelayMode())
        return;
    stopServer (false);
    hosting.showRelayFailure (message);
    tell (&Listener::relayFailed, message);
}

void HostSession::registerHostingHooks()
{
    // Called synchronously on the message thread: the session owns both controls.
    hosting.hooks.changed = [this] { tell (&Listener::serverChanged); };
    hosting.hooks.log = [this] (const juce::String& text) { tell (&Listener::sessionLog, text); };

    jam.hooks.changed = [this] { tell (&Listener::jamChanged); };
    jam.hooks.log = [this] (const juce::String& text) { tell (&Listener::sessionLog, text); };
    jam.hooks.prepared = [this] { tell (&Listener::jamPrepared); };
    jam.hooks.ended = [this] { tell (&Listener::jamEnded); };
    // A preview decode still pending is dropped with the preview.
    jam.hooks.stopPreview = [this] { audio.preview.unload(); };
    jam.hooks.autoRecord = [] { return (bool) readSetting (settingskeys::autoRecordOnJam, false); };
}

//==============================================================================
void HostSession::registerCallbacks()
{
    library.onChange = guardedCallback (*this,
                                        [] (HostSession& session)
                                        {
                                            session.tell (&Listener::songsChanged);
                                            session.server.broadcastSongList();
                                        });
    voiceChat.onSend = [this] (juce::int64 position, const float* samples, int count)
    { server.sendVoice (server.hostName(), position, samples, count); };

    registerServerQueries();
    registerEvents();
    registerHostingHooks();
}

void HostSession::registerServerQueries()
{
    // Answered on connection threads, and straight to the engine and the voice chat: the server is
    // stopped before any of them goes.
    server.getSongList = [this]
    {
        const juce::ScopedLock lock (libraryLock);
        return library.toVar();
    };
    server.getStemFile = [this] (const juce::String& songId, const juce::String& stemId)
    {
        const juce::ScopedLock lock (libraryLock);
        return library.stemFile (songId, stemId);
    };
    server.onJamAudio = [this] (const juce::String& musician, juce::int64 position, const juce::int16* samples,
                                int count) { engine.pushMusicianAudio (musician, position, samples, count); };
    server.onMonitorAudio =
        [this] (const juce::String& musician, juce::int64 position, const juce::int16* samples, int count)
    { engine.pushMusicianSoundcheckAudio (musician, position, samples, count); };
    server.onVoice = [this] (const juce::String& musician, const juce::int16* samples, int count)
    { voiceChat.receiveVoice (musician, samples, count); };
}

void HostSession::registerEvents()
{
    // Posted to (or, for the song recording, called on) the message thread; the session may be gone.
    server.onLog = forwardTo (&Listener::sessionLog);
    server.onClientsChanged = guardedCallback (*this, &HostSession::connectionsChanged);
    server.onChat = forwardTo (&Listener::chatReceived);
    server.onJamState =
        guardedCallback (*this, [] (HostSession& session, const juce::String& musician, const juce::String& id,
                                    const juce::String& state, int percent, const juce::String& error)
                         { session.jam.prepareStatusReceived (musician, id, state, percent, error); });
    server.onMusicianLeft = guardedCallback (*this, [] (HostSession& session, const juce::String& musician)
                                             { session.jam.musicianLeft (musician); });
    server.onSongOffer =
        guardedCallback (*this, [] (HostSession& session, const juce::String& musician, const juce::var& offer)
                         { session.libraryCommands.offerReceived (musician, offer); });
    server.onUploadFinished = guardedCallback (*this, [] (HostSession& session, auto&&... upload)
                                               { session.libraryCommands.uploadFinished (upload...); });
    relayLink.onRoomOpened = guardedCallback (*this,
                                              [] (HostSession& session, const juce::String& code)
                                              {
                                                  session.hosting.roomOpened (code);
                                                  session.tell (&Listener::relayRoomOpened, code);
                                              });
    relayLink.onError = guardedCallback (*this, &HostSession::relayFailed);
    engine.onSongRecordingSaved = forwardTo (&Listener::songRecordingSaved);
    engine.onJamRecordingSaved = forwardTo (&Listener::jamRecordingSaved);
    // A recording that could not be saved is only logged: nothing offers it.
    engine.onRecordingFailed =
        guardedCallback (*this, [] (HostSession& session, const juce::File&, const juce::String& error)
                         { session.tell (&Listener::sessionLog, error); });
    engine.onLog = forwardTo (&Listener::sessionLog);
    registerLibraryAndPortTestEvents();
}

void HostSession::registerLibraryAndPortTestEvents()
{
    // Called on the message thread by members of the session: no guard needed.
    libraryCommands.onLog = [this] (const juce::String& text) { tell (&Listener::sessionLog, text); };
    libraryCommands.onOfferToAnswer = [this] (const SongOffer& offer) { tell (&Listener::songOffered, offer); };
    portTest.onPublicIpChanged = [this] { tell (&Listener::publicIpChanged); };
    portTest.onFinished = [this] (const juce::String& verdict, int port)
    { tell (&Listener::portTestFinished, verdict, port); };
}

void HostSession::connectionsChanged()
{
    musicians = server.connectedNames();
    jam.connectionsChanged (musicians);
    tell (&Listener::musiciansChanged);
}
} // namespace corvala

#include "session/HostSession.h"

#include "storage/Settings.h"

namespace corvala
{
HostSession::Options HostSession::Options::forUser()
{
    return { SongLibrary::defaultFolder(), getDataFolder().getChildFile ("incoming"), systemClock(),
             httpGetWithUrlStream };
}

HostSession::HostSession (Options sessionOptions)
    : options (std::move (sessionOptions)), library (options.libraryFolder)
{
    server.setIncomingFolder (options.incomingFolder);
    registerCallbacks();
}

HostSession::~HostSession()
{
    ++jamGeneration;
    engine.onSongRecordingSaved = nullptr;
    engine.stopSongRecording();
    engine.instrument.saveState();
    shutdown();
}

void HostSession::shutdown()
{
    stopJam ("Host closed", true);
    voiceChat.stop();
    server.stop();
}

bool HostSession::sendChat (const juce::String& text)
{
    if (!server.isRunning())
        return false;
    server.sendChat (server.hostName(), text);
    return true;
}

const HostSession::PrepareStatus* HostSession::findPrepareStatus (const juce::String& musician) const
{
    const auto entry = prepareStatus.find (musician);
    return entry != prepareStatus.end() ? &entry->second : nullptr;
}

void HostSession::stopJam (const juce::String&, bool) {} // ends the jam, tells the musicians why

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
    server.onJamState = forwardTo (&Listener::prepareStatusReceived);
    server.onSongOffer =
        guardedCallback (*this, [] (HostSession& session, const juce::String& musician, const juce::var& offer)
                         { session.libraryCommands.offerReceived (musician, offer); });
    server.onUploadFinished = guardedCallback (*this, [] (HostSession& session, auto&&... upload)
                                               { session.libraryCommands.uploadFinished (upload...); });
    relayLink.onRoomOpened = forwardTo (&Listener::relayRoomOpened);
    relayLink.onError = forwardTo (&Listener::relayFailed);
    engine.onSongRecordingSaved = forwardTo (&Listener::songRecordingSaved);
    engine.onJamRecordingSaved = forwardTo (&Listener::jamRecordingSaved);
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
    tell (&Listener::musiciansChanged);
}
} // namespace corvala

#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

namespace corvala
{
/** The host's server: listens on its own port or, in relay mode, adopts the connections RelayLink
    opens through a relay room. Keeps one JamServer::Connection per musician, broadcasts the host's
    messages to every signed-in musician and reports through callbacks the owner sets. */
class JamServer : public juce::Thread
{
public:
    class Connection;

    JamServer();
    ~JamServer() override;

    //==============================================================================
    // Set by the owner before starting; the "on..." ones without a thread note are posted to the
    // message thread.

    /** The song list to send (connection threads at sign-in, the caller's thread in broadcastSongList). */
    std::function<juce::var()> getSongList;
    /** The file of a requested stem (connection threads). */
    std::function<juce::File (const juce::String& songId, const juce::String& stemId)> getStemFile;
    std::function<void (const juce::String& text)> onLog;
    std::function<void()> onClientsChanged;
    std::function<void (const juce::String& musician, const juce::String& jamId, const juce::String& state, int percent,
                        const juce::String& error)>
        onJamState;
    std::function<void (const juce::String& musician, const juce::String& text)> onChat;
    std::function<void (const juce::String& musician, const juce::var& offer)> onSongOffer;
    /** A song upload ended; when ok, folder holds fileNames, in the order the musician sent them. */
    std::function<void (const juce::String& musician, const juce::String& songName, const juce::File& folder,
                        const juce::StringArray& fileNames, bool ok, const juce::String& error)>
        onUploadFinished;
    /** Jam audio, on the connection's thread; samples are valid only during the call and may be
        unaligned (read them with readChunkSample). */
    std::function<void (const juce::String& musician, juce::int64 position, const juce::int16* samples, int count)>
        onJamAudio;
    /** Soundcheck audio, as onJamAudio. */
    std::function<void (const juce::String& musician, juce::int64 position, const juce::int16* samples, int count)>
        onMonitorAudio;
    /** A musician's voice after it was forwarded, on the connection's thread; samples as onJamAudio. */
    std::function<void (const juce::String& musician, const juce::int16* samples, int count)> onVoice;
    /** A signed-in musician's connection ended (posted before the onClientsChanged of that end). */
    std::function<void (const juce::String& musician)> onMusicianLeft;

    /** Where musicians' song uploads are received, one part folder per upload; set before starting.
        Without one every upload fails. */
    void setIncomingFolder (const juce::File& folder) { incomingFolder = folder; }
    const juce::File& getIncomingFolder() const noexcept { return incomingFolder; }

    //==============================================================================
    /** Listens on port (all interfaces) and starts accepting; fills error on failure. */
    bool start (int port, juce::String& error);
    /** Stops, then adopts connections handed over by the relay link. */
    void startRelayMode();
    /** Ends listening and every connection. */
    void stop();
    bool isRunning() const noexcept { return running.load(); }
    /** Running on a port of its own (not as a relay room). Message thread. */
    bool isListening() const noexcept { return isRunning() && listener != nullptr; }
    /** The port the server listens on (the bound port when started on port 0). */
    int listeningPort() const noexcept { return port.load(); }

    /** Adopts a connection made through the relay for the musician the relay announced as peerId
        (called on a relay data-connection thread). */
    void addRelayConnection (std::unique_ptr<juce::StreamingSocket> socket, const juce::String& peerId);

    void broadcast (juce::uint16 type, const juce::var& value);
    /** Sends one JSON message to the active connections whose names are among names (ignoring case);
        returns how many it was queued for. */
    int sendTo (const juce::StringArray& names, juce::uint16 type, const juce::var& value);
    /** Waits until every active connection has written what was queued for it, at most timeoutMs in
        all; true when every one did. For last words before stop. */
    bool flush (int timeoutMs);
    void broadcastBinary (const juce::String& excludeName, juce::uint16 type, const void* data, int size);
    void sendChat (const juce::String& name, const juce::String& text);
    void sendVoice (const juce::String& name, juce::int64 position, const float* samples, int count);
    void broadcastSongList();

    /** Offers the recording in folder to the musician named (ignoring case), or to every musician when
        musician is empty; returns how many it was offered to. */
    int offerRecording (const juce::String& musician, const juce::File& folder);
    /** Offers the recording to every musician who asked to receive recordings automatically. */
    int autoSendRecording (const juce::File& folder);
    /** Accepts or declines a musician's song offer; false when the musician or the offer is gone. */
    bool answerSongOffer (const juce::String& musician, const juce::String& offerId, bool accept);

    juce::StringArray connectedNames() const;
    juce::String hostName() const;
    /** Keeps name as personName makes it, as every musician's name is kept. */
    void setHostName (const juce::String& name);
    /** True when name, made a personName, is the host's own (ignoring case): voices are keyed by name,
        so no musician may sign in with it. */
    bool isHostName (const juce::String& name) const;

    /** Posts onLog(text) when set. */
    void log (const juce::String& text);
    /** Posts onClientsChanged() when set. */
    void clientsChanged();
    /** Deletes every connection that has ended. */
    void removeClosedConnections();

    /** Connections that may wait for their sign-in at the same time; further ones are closed at once. */
    static constexpr int maxPendingSignIns = 16;
    /** Of those, how many may come from one address (through the relay: from one relay peer), so
        nobody can take every place. */
    static constexpr int maxPendingSignInsPerOrigin = 4;

private:
    juce::File incomingFolder;
    friend class Connection;

    void run() override;
    /** Adds a connection for socket unless the server stopped or too many sign-ins are pending, in
        all or from origin (the peer's address, or its relay peer id). */
    void adopt (std::unique_ptr<juce::StreamingSocket> socket, const juce::String& origin);
    /** Queues one message, payload shared, for every active connection except excludeName. */
    void enqueueForAll (const juce::String& excludeName, juce::uint16 type,
                        std::shared_ptr<const juce::MemoryBlock> payload);

    /** A JSON message's payload as sendJson writes it. */
    static std::shared_ptr<const juce::MemoryBlock> jsonPayload (const juce::var& value);

    template <typename Callback, typename... Args>
    static void post (const Callback& callback, Args... args)
    {
        if (callback)
            juce::MessageManager::callAsync ([callback, args...] { callback (args...); });
    }

    std::unique_ptr<juce::StreamingSocket> listener;
    juce::OwnedArray<Connection> connections;
    juce::CriticalSection connectionsLock;
    std::atomic<bool> running{ false };
    std::atomic<int> port{ 47800 };
    juce::CriticalSection hostNameLock;
    juce::String hostDisplayName;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (JamServer)
};
} // namespace corvala

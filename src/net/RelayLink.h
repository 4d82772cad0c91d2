#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

namespace corvala
{
class JamServer;

/** A name as both relay clients send it: trimmed, without CR or LF, at most 32 characters. */
juce::String cleanRelayName (const juce::String& name);

/** The host's side of a relay room: a control connection on which the relay announces musicians,
    and for each one a data connection that is handed to the JamServer. */
class RelayLink : public juce::Thread
{
public:
    explicit RelayLink (JamServer& server);
    ~RelayLink() override;

    /** Posted to the message thread with the room code once the relay has opened the room. */
    std::function<void (const juce::String& code)> onRoomOpened;
    /** Posted to the message thread with a complete sentence; never after close. */
    std::function<void (const juce::String& message)> onError;

    /** Closes any open room, then connects to the relay and opens a room; false when the thread did
        not start. */
    bool openRoom (const juce::String& relayHost, int port, const juce::String& hostName);
    /** Ends the control connection and every data connection still being set up; reports nothing. */
    void close();
    juce::String roomCode() const;
    bool isConnected() const noexcept { return connected.load(); }
    /** Data-connection threads held, finished ones included until the next announcement joins them. */
    size_t dataThreadCount() const;

    static constexpr int connectTimeoutMs = 5000;
    static constexpr int maxLineLength = 96;

private:
    void run() override;
    void reportError (const juce::String& text);
    void runDataConnection (JamServer& server, const juce::String& relayHost, int relayPort,
                            const juce::String& peerId);
    /** Starts the data connection for peerId, first joining the threads that have finished. */
    void startDataConnection (const juce::String& peerId);

    struct DataThread
    {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };

    JamServer& server;
    juce::StreamingSocket controlSocket;
    juce::String relayHost, roomHostName;
    int relayPort = 47900;
    std::atomic<bool> connected{ false }, stopping{ false };
    juce::CriticalSection roomCodeLock;
    juce::String currentRoomCode;
    mutable juce::CriticalSection threadsLock;
    std::vector<DataThread> dataThreads;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RelayLink)
};
} // namespace corvala

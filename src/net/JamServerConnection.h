#pragma once

#include <deque>
#include <map>
#include <memory>
#include <utility>

#include "net/JamServer.h"
#include "net/Message.h"
#include "net/SecureSession.h"

namespace corvala
{
/** One musician's connection on the host: its own thread runs the key exchange, the sign-in and the
    receive loop. What other threads send to the musician (broadcasts, chat, forwarded voice) goes
    through a queue that the connection's writer thread drains, so a musician whose network stalls
    holds up nobody but itself. */
class JamServer::Connection : public juce::Thread
{
public:
    Connection (JamServer& server, std::unique_ptr<juce::StreamingSocket> socket);
    ~Connection() override;

    /** Sends one JSON message now, under sendLock (the connection's own replies and transfers). */
    bool send (juce::uint16 type, const juce::var& value);
    /** Queues one message for the writer thread. Voice is dropped while the musician lags behind. */
    void enqueue (juce::uint16 type, std::shared_ptr<const juce::MemoryBlock> payload);

    juce::String name() const;
    bool isActive() const noexcept { return loggedIn.load() && !closed.load(); }
    bool isSigningIn() const noexcept { return !loggedIn.load() && !closed.load(); }
    bool isClosed() const noexcept { return closed.load(); }
    bool wantsAutoReceive() const noexcept { return autoReceive.load(); }

    /** How long key exchange and hello may take before the connection is ended. */
    static constexpr int signInTimeoutMs = 15000;
    /** Queued bytes beyond which forwarded voice is dropped instead of queued. */
    static constexpr size_t voiceBacklogLimit = 1 << 20;
    /** Queued bytes beyond which the musician counts as gone and the connection ends. */
    static constexpr size_t queueLimit = 32 << 20;

private:
    class Writer;

    void run() override;
    bool handleHello();
    bool rejectHello (const juce::String& reason);
    bool handleMessage (const Message& message);
    void handleVoice (const Message& message);
    void handleChat (const Message& message);
    /** Stems, recordings and song uploads: not handled by this version, read and dropped. */
    void handleTransferMessage (const Message& message);
    void markDisconnected();

    JamServer& server;
    std::unique_ptr<juce::StreamingSocket> socket;
    juce::CriticalSection stateLock;
    juce::String musicianName;
    juce::CriticalSection sendLock;
    SecureSession session;
    std::atomic<bool> loggedIn{ false }, closed{ false }, autoReceive{ false };
    Message received;
    std::unique_ptr<Writer> writer;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Connection)
};

/** Drains the connection's outgoing queue, and ends a connection that has not signed in in time. */
class JamServer::Connection::Writer : public juce::Thread
{
public:
    explicit Writer (Connection& owner);
    ~Writer() override;

    void push (juce::uint16 type, std::shared_ptr<const juce::MemoryBlock> payload, bool droppable);
    /** Wakes the thread so it notices a sign-in or the connection's end. */
    void wake() { notify(); }

private:
    struct Item
    {
        juce::uint16 type = 0;
        std::shared_ptr<const juce::MemoryBlock> payload;
    };

    void run() override;
    bool popNext (Item& item);

    Connection& owner;
    const juce::uint32 signInDeadline;
    juce::CriticalSection queueLock;
    std::deque<Item> queue;
    size_t queuedBytes = 0;
    bool failed = false;
};
} // namespace corvala

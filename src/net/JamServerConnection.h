#pragma once

#include <deque>
#include <map>
#include <memory>
#include <utility>

#include "net/JamServer.h"
#include "net/wire/Message.h"
#include "net/wire/MessageType.h"
#include "net/wire/SecureSession.h"

namespace corvala
{
/** One musician's connection on the host: its own thread runs the key exchange, the sign-in and the
    receive loop. What other threads send to the musician (broadcasts, chat, forwarded voice) goes
    through a queue that the connection's writer thread drains, so a musician whose network stalls
    holds up nobody but itself. When the loop ends, the thread stops the writer and the recording
    sender and closes the socket at once, so the musician sees the end without waiting for the
    connection to be deleted.

    Locks: socketLock is a leaf, taken to shut the socket down or close it (never both at once, so a
    descriptor number is never shut down after it was closed and reused); sendLock may be held
    while taking it. */
class JamServer::Connection : public juce::Thread
{
public:
    class RecordingSender;
    class StemSender;
    class UploadReceiver;

    /** origin: the peer's address, or its relay peer id; pending sign-ins are counted by it. */
    Connection (JamServer& server, std::unique_ptr<juce::StreamingSocket> socket, const juce::String& origin);
    ~Connection() override;

    /** Sends one JSON message now, under sendLock (a refused sign-in, before the queue serves). */
    bool send (juce::uint16 type, const juce::var& value);
    /** Queues one message for the writer thread; false when the connection can no longer send.
        Voice is dropped while the musician lags behind. */
    bool enqueue (juce::uint16 type, std::shared_ptr<const juce::MemoryBlock> payload);
    /** Waits until the queue is written out, the connection can no longer send, or the millisecond
        counter reaches deadline; true when everything queued was written. */
    bool waitUntilSent (juce::uint32 deadline);

    /** Offers the recording in folder to this musician; false when it has no files or was not sent. */
    bool offerRecording (const juce::File& folder);
    /** Accepts or declines this musician's song offer; false when there is no such offer. */
    bool answerSongOffer (const juce::String& offerId, bool accept);

    juce::String name() const;
    /** The name as the host's log shows it: quoted, set apart from the entry's own words. */
    juce::String logName() const;
    const juce::String& getOrigin() const noexcept { return origin; }
    bool isActive() const noexcept { return loggedIn.load() && !ended.load(); }
    bool isSigningIn() const noexcept { return !loggedIn.load() && !ended.load(); }
    /** The connection has ended and released its socket: it can be deleted without waiting. */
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

    /** A musician's song offer: what it announced bounds the upload once accepted. */
    struct SongOffer
    {
        juce::String name;
        int numFiles = 0;
        juce::int64 totalBytes = 0;
        bool accepted = false;
    };

    enum class FileSendResult
    {
        sent,
        cutOff,     // a failed send or a stop request: nothing more may follow
        readFailed, // the file could not be read
        changed     // the file is no longer as long as announced
    };

    void run() override;
    bool handleHello();
    /** Reads the next message within limit; false (logged when over a limit) ends the connection. */
    bool readWithinLimits();
    /** Stops the writer and the recording sender and closes the socket, once the loop has ended. */
    void releaseConnection();
    /** Shuts the socket down, so every blocked read and write on it returns. */
    void shutDown();
    bool rejectHello (const juce::String& reason);
    bool handleMessage (const Message& message);
    void handleVoice (const Message& message);
    void handleChat (const Message& message);
    void markDisconnected();

    // Transfers: stems and uploads on the connection's thread, recordings on the RecordingSender's.
    void handleTransferMessage (const Message& message);
    void requestStem (const juce::String& songId, const juce::String& stemId);
    void sendStem (const juce::Thread& sender, const juce::String& songId, const juce::String& stemId);
    void sendStemEnd (const juce::Thread& sender, const juce::String& songId, const juce::String& stemId, bool ok,
                      const juce::String& error);
    void handleRecordingAnswer (const juce::var& payload);
    void startRecordingSender();
    void sendRecording (const juce::Thread& sender, const juce::String& recId, const juce::File& folder);
    void sendRecordingDone (const juce::Thread& sender, const juce::String& recId, bool ok, const juce::String& error);
    void handleSongOffer (const juce::var& payload);
    void handleUploadFileBegin (const juce::var& payload);
    void handleUploadDone (const juce::var& payload);
    /** Copies the offer into offer when it exists and is accepted. */
    bool findAcceptedSongOffer (const juce::String& offerId, SongOffer& offer) const;
    /** Queues one transfer message behind at most one waiting chunk; false when it cannot be sent. */
    bool queueTransfer (MessageType type, std::shared_ptr<const juce::MemoryBlock> payload, const juce::Thread& waiter);
    bool queueTransferJson (MessageType type, const juce::var& value, const juce::Thread& waiter);
    /** Sends exactly size bytes of in as data messages. */
    FileSendResult sendFileData (juce::InputStream& in, juce::int64 size, MessageType type, const juce::Thread& waiter);

    JamServer& server;
    const juce::String origin;
    std::unique_ptr<juce::StreamingSocket> socket;
    juce::CriticalSection socketLock;
    juce::CriticalSection stateLock;
    juce::String musicianName;
    juce::CriticalSection sendLock;
    SecureSession session;
    std::atomic<bool> loggedIn{ false }, ended{ false }, closed{ false }, autoReceive{ false };
    Message received;
    std::unique_ptr<Writer> writer;

    // Under stateLock.
    std::map<juce::String, juce::File> offeredRecordings;
    std::deque<std::pair<juce::String, juce::File>> recordingQueue;
    bool recordingSenderBusy = false; // a sender runs that will still take queued entries
    std::map<juce::String, SongOffer> songOffers;

    // The connection's thread only (and the destructor once it has stopped).
    std::unique_ptr<RecordingSender> recordingSender;
    std::unique_ptr<StemSender> stemSender;
    std::unique_ptr<UploadReceiver> upload;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Connection)
};

/** Drains the connection's outgoing queue, and ends a connection that has not signed in in time. */
class JamServer::Connection::Writer : public juce::Thread
{
public:
    explicit Writer (Connection& owner);
    ~Writer() override;

    /** False when the queue no longer sends (the connection failed or ended). */
    bool push (juce::uint16 type, std::shared_ptr<const juce::MemoryBlock> payload, bool droppable);
    /** Queues a transfer message once less than one chunk's worth waits in the queue, so a file streams
        at the socket's pace while other messages never wait behind more than a chunk or so. False when
        the queue no longer sends or waiter is asked to exit first. */
    bool pushWhenRoom (juce::uint16 type, std::shared_ptr<const juce::MemoryBlock> payload, const juce::Thread& waiter);
    /** Wakes the thread so it notices a sign-in or the connection's end. */
    void wake() { notify(); }
    /** See Connection::waitUntilSent. */
    bool waitUntilSent (juce::uint32 deadline);

private:
    struct Item
    {
        juce::uint16 type = 0;
        std::shared_ptr<const juce::MemoryBlock> payload;
    };

    void run() override;
    void serve();
    bool popNext (Item& item);

    Connection& owner;
    const juce::uint32 signInDeadline;
    juce::CriticalSection queueLock;
    std::deque<Item> queue;
    size_t queuedBytes = 0;
    bool failed = false, stopped = false;
    bool writing = false; // an item has left the queue but is not written yet
    int droppedVoice = 0;
    juce::WaitableEvent roomEvent{ true }; // signalled whenever an item leaves the queue or is written
};
} // namespace corvala

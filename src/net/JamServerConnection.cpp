/*
 * Runs one musician's link with two threads: the connection's own thread reads and handles
 * messages, and the Writer sends what other threads queue. The reader does the key exchange and
 * the hello first; until loggedIn is set the Writer sends nothing and only watches the sign-in
 * deadline. Both threads use the same socket and session, so every message written after the key
 * exchange holds sendLock. When either side fails it shuts the socket down, which makes the other
 * return, and the reader then marks the end, stops the helper threads, closes the socket and sets
 * closed last.
 */
#include "net/JamServerConnection.h"

#include "net/JamServerRecordingSender.h"
#include "net/JamServerStemSender.h"
#include "net/JamServerUploadReceiver.h"
#include "net/SocketConnect.h"
#include "net/wire/AudioChunk.h"
#include "net/wire/KeyExchange.h"
#include "net/wire/MessageLimits.h"
#include "net/wire/Messages.h"
#include "net/wire/MessageType.h"
#include "net/wire/SocketByteStream.h"
#include "net/wire/Wire.h"
#include "peer/PeerText.h"
#include "peer/PersonName.h"

namespace corvala
{
namespace
{
juce::uint16 typeNumber (MessageType type) noexcept
{
    return static_cast<juce::uint16> (type);
}
} // namespace

//==============================================================================
JamServer::Connection::Connection (JamServer& owner, std::unique_ptr<juce::StreamingSocket> s, const juce::String& from)
    : juce::Thread ("corvala-connection"), server (owner), origin (from), socket (std::move (s))
{
    // The upload receiver and the writer must exist before startThread, because the connection's
    // thread uses both.
    upload = std::make_unique<UploadReceiver> (owner.getIncomingFolder());
    upload->onFailure = [this] (const juce::String& error)
    { server.log ("The song upload from " + logName() + " failed: " + error); };
    writer = std::make_unique<Writer> (*this);
    writer->startThread();
    startThread();
}

JamServer::Connection::~Connection()
{
    // Unblock every read and write first, so all threads end well inside their time-outs. The
    // connection's thread goes first: it is the one that starts the recording sender.
    signalThreadShouldExit();
    // The exit flags are set before the socket is shut down, so a thread whose read or write
    // returns finds its reason to leave. The wake is for a writer that is waiting on an empty
    // queue rather than on the socket.
    writer->signalThreadShouldExit();
    shutDown();
    writer->wake();
    stopThread (-1); // woken: its loop ends and releases the connection, senders included

    if (recordingSender != nullptr)
        recordingSender->stopThread (-1);
    if (stemSender != nullptr)
        stemSender->stop();

    writer->stopThread (-1);
    {
        const juce::ScopedLock sl (socketLock);
        socket->close();
    }
    upload.reset(); // an unfinished upload's part folder goes with it
}

void JamServer::Connection::shutDown()
{
    // Takes socketLock but not sendLock: a blocked write holds sendLock for as long as it lasts,
    // and this call is what has to break it off.
    const juce::ScopedLock sl (socketLock);
    shutdownSocket (*socket);
}

bool JamServer::Connection::send (juce::uint16 type, const juce::var& value)
{
    // Keeps a direct message and one from the writer from mixing their bytes on the socket or
    // using the session at the same time.
    const juce::ScopedLock sl (sendLock);
    return sendJson (*socket, type, value, &session);
}

bool JamServer::Connection::enqueue (juce::uint16 type, std::shared_ptr<const juce::MemoryBlock> payload)
{
    // Voice is the one type that may be discarded when the link is behind; any other message is
    // either queued or refused with false.
    const bool droppable = type == typeNumber (MessageType::voice);
    return writer->push (type, std::move (payload), droppable);
}

bool JamServer::Connection::waitUntilSent (juce::uint32 deadline)
{
    return writer->waitUntilSent (deadline);
}

juce::String JamServer::Connection::name() const
{
    const juce::ScopedLock sl (stateLock);
    return musicianName;
}

juce::String JamServer::Connection::logName() const
{
    return quotedPeerName (name());
}

void JamServer::Connection::run()
{
    // The order matters: the hello is read with the session the key exchange has set up, and no
    // other message is handled until handleHello has accepted the musician.
    if (performKeyExchange (*socket, true, session) && handleHello())
        while (!threadShouldExit() && readWithinLimits())
            handleMessage (received);

    // Comes before the release so that the writer sees ended and leaves its loop, and so that the
    // departure is reported without waiting for the helper threads to stop.
    markDisconnected();
    releaseConnection();
}

bool JamServer::Connection::readWithinLimits()
{
    bool oversized = false;
    // The type is not known before reading, so the read is capped at the largest payload the host
    // takes for any type. The limit of the actual type is checked afterwards.
    if (!readMessage (*socket, received, &session, largestPayloadLimit (Receiver::host), oversized))
    {
        if (oversized)
            server.log ("Ended the connection of " + logName() +
                        ": it sent a message larger than any the host accepts.");
        return false;
    }

    if (isWithinLimit (received, Receiver::host))
        return true;

    // Never handled, so never forwarded to anybody.
    server.log ("Ended the connection of " + logName() + ": a " + messageTypeName (received.type) + " message of " +
                juce::String ((juce::int64) received.payload.getSize()) + " bytes is over its limit.");
    return false;
}

void JamServer::Connection::releaseConnection()
{
    // The socket goes down before the writer is joined, otherwise a write to a musician who no
    // longer reads could hold up this thread.
    shutDown();
    writer->signalThreadShouldExit();
    writer->wake();
    writer->stopThread (-1); // a write in progress returns: the socket is shut down

    // The queue refuses new items now, so a sender waiting for room gives up at once.
    if (recordingSender != nullptr)
    {
        recordingSender->signalThreadShouldExit();
        recordingSender->stopThread (-1);
    }
    if (stemSender != nullptr)
        stemSender->stop();

    // Nothing can write on the socket any more: the writer has gone, and the queue refuses new items.
    {
        const juce::ScopedLock sending (sendLock);
        const juce::ScopedLock sl (socketLock);
        socket->close();
    }
    // Set last, because removeClosedConnections may delete the connection as soon as it reads as
    // closed. The destructor then joins this thread, which has nothing left to do.
    closed = true;
}

bool JamServer::Connection::handleHello()
{
    // Before sign-in a peer is held to the much narrower hello limit, and a first message of
    // another type ends the connection without a reply.
    bool oversized = false;
    if (!readMessage (*socket, received, &session, maxHelloPayload, oversized) ||
        !isType (received.type, MessageType::hello))
    {
        if (oversized)
            server.log ("Ended a connection from " + origin +
                        " before its sign-in: its first message is larger than a hello may be.");
        return false;
    }

    const auto hello = HelloMessage::fromVar (parseJsonPayload (received));
    // The cleaned name is the one compared, stored and announced; the raw one from the hello is
    // not used again.
    const auto name = personName (hello.name);
    const auto version = hello.version;

    if (version != protocolVersion)
        return rejectHello ("Incompatible program version (host: v" + juce::String (protocolVersion) + ").");
    if (name.isEmpty())
        return rejectHello ("Name must not be empty.");
    if (server.isHostName (name))
        return rejectHello ("The name \"" + name + "\" is the host's own name - please choose another.");

    {
        // The search for a duplicate and the claim of the name happen under one lock. If "Bass"
        // and "bass" sign in together, one takes the name first and the other then finds it taken.
        const juce::ScopedLock sl (server.connectionsLock);
        bool taken = false;
        for (auto* other : server.connections)
            taken = taken || (other != this && other->isActive() && other->name().equalsIgnoreCase (name));

        if (taken)
        {
            // The refusal is written with the lock released, like every other write.
            const juce::ScopedUnlock unlocked (server.connectionsLock);
            return rejectHello ("The name \"" + name + "\" is already taken.");
        }

        {
            // The name is stored before loggedIn is set, so whoever sees the connection as signed
            // in also finds its name.
            const juce::ScopedLock state (stateLock);
            musicianName = name;
        }
        loggedIn = true;
        // The writer sleeps until the sign-in deadline; without this the reply would wait in the
        // queue until then.
        writer->wake();

        // Queued while the lock is held, so no broadcast can reach the musician before this reply.
        auto* reply = new juce::DynamicObject();
        reply->setProperty ("accepted", true);
        reply->setProperty ("hostName", server.hostName());
        enqueue (typeNumber (MessageType::helloReply), jsonPayload (juce::var (reply)));
    }

    // Called with the lock released, since getSongList is the owner's code and may take its time.
    // A broadcast can therefore arrive before the list, but not before the reply.
    if (auto songList = server.getSongList)
        enqueue (typeNumber (MessageType::songList), jsonPayload (songList()));

    server.log (quotedPeerName (name) + " connected");
    server.clientsChanged();
    return true;
}

bool JamServer::Connection::rejectHello (const juce::String& reason)
{
    auto* reply = new juce::DynamicObject();
    reply->setProperty ("accepted", false);
    reply->setProperty ("message", reason);
    // Sent directly rather than queued, because the writer sends nothing for a connection that has
    // not signed in.
    send (typeNumber (MessageType::helloReply), juce::var (reply));
    return false;
}

bool JamServer::Connection::handleMessage (const Message& message)
{
    switch (static_cast<MessageType> (message.type))
    {
        case MessageType::jamState:
        {
            const auto state = JamStateMessage::fromVar (parseJsonPayload (message));
            post (server.onJamState, name(), state.jamId, state.state, state.percent, state.error);
            break;
        }

        case MessageType::jamAudio:
        case MessageType::monitorAudio:
        {
            juce::int64 position = 0;
            const juce::int16* samples = nullptr;
            int count = 0;
            const auto& callback =
                isType (message.type, MessageType::jamAudio) ? server.onJamAudio : server.onMonitorAudio;
            // Runs the callback on this thread instead of posting it: the samples are valid only
            // during the call. A chunk that does not parse is dropped and the connection goes on.
            if (parseAudioChunk (message, position, samples, count) && callback)
                callback (name(), position, samples, count);
            break;
        }

        case MessageType::voice:
            handleVoice (message);
            break;

        case MessageType::chat:
            handleChat (message);
            break;

        case MessageType::autoReceive:
            // A message without the property switches automatic receiving off.
            autoReceive = (bool) parseJsonPayload (message).getProperty ("autoReceive", false);
            break;

        case MessageType::requestStem:
        case MessageType::recordingAnswer:
        case MessageType::songOffer:
        case MessageType::uploadFileBegin:
        case MessageType::uploadFileData:
        case MessageType::uploadFileEnd:
        case MessageType::uploadDone:
            handleTransferMessage (message);
            break;

        case MessageType::hello:
        case MessageType::helloReply:
        case MessageType::songList:
        case MessageType::stemBegin:
        case MessageType::stemData:
        case MessageType::stemEnd:
        case MessageType::jamPrepare:
        case MessageType::jamStatus:
        case MessageType::jamCountdown:
        case MessageType::jamGo:
        case MessageType::jamEnded:
        case MessageType::recordingOffer:
        case MessageType::recordingFileBegin:
        case MessageType::recordingFileData:
        case MessageType::recordingFileEnd:
        case MessageType::recordingDone:
        case MessageType::songOfferAnswer:
        default:
            break; // not for the host, or unknown: read and dropped
    }
    return true;
}

void JamServer::Connection::handleVoice (const Message& message)
{
    juce::String ignoredName;
    juce::int64 position = 0;
    const juce::int16* samples = nullptr;
    int count = 0;
    if (!parseNamedAudioChunk (message, ignoredName, position, samples, count))
        return;

    // Re-named with the sender's signed-in name, whatever name the chunk carried.
    const auto sender = name();
    const auto chunk = makeNamedAudioChunkPcm (sender, position, samples, count);
    // The speaker is excluded by name, so musicians do not hear themselves back. This works
    // because no two signed-in musicians share a name.
    server.broadcastBinary (sender, typeNumber (MessageType::voice), chunk.getData(), (int) chunk.getSize());

    if (server.onVoice)
        server.onVoice (sender, samples, count);
}

void JamServer::Connection::handleChat (const Message& message)
{
    // Trimmed before clipping, so leading blanks do not use up the permitted length and a message
    // of blanks alone is ignored.
    const auto text = clipChatText (parseJsonPayload (message).getProperty ("text", {}).toString().trim());
    if (text.isEmpty())
        return;

    const auto sender = name();
    // Goes to every active musician, the sender included, so all of them get the text as the host
    // clipped it.
    server.sendChat (sender, text);
    post (server.onChat, sender, text);
}

void JamServer::Connection::markDisconnected()
{
    // The exchange makes the departure count once, and a connection that never signed in leaves
    // without a disconnect report.
    const bool wasSignedIn = loggedIn.exchange (false);
    ended = true;
    // A writer waiting on an empty queue would not notice ended by itself.
    writer->wake();

    if (wasSignedIn)
    {
        server.log (logName() + " disconnected");
        post (server.onMusicianLeft, name());
        server.clientsChanged();
    }
}

//==============================================================================
JamServer::Connection::Writer::Writer (Connection& c)
    : juce::Thread ("corvala-connection-send")
    , owner (c)
    , signInDeadline (juce::Time::getMillisecondCounter() + (juce::uint32) signInTimeoutMs)
{
}

JamServer::Connection::Writer::~Writer()
{
    // The owner has stopped the thread; this only guards a stray exit path.
    signalThreadShouldExit();
    notify();
    stopThread (-1);
}

// Queues without waiting for the socket. False means the queue has failed or stopped; a dropped
// voice message still returns true, as the link itself is alive.
bool JamServer::Connection::Writer::push (juce::uint16 type, std::shared_ptr<const juce::MemoryBlock> payload,
                                          bool droppable)
{
    bool firstDrop = false;
    {
        const juce::ScopedLock sl (queueLock);
        if (failed || stopped)
            return false;

        // Looks at the bytes already waiting, of whatever type, so a file transfer in the queue
        // can cause voice to be dropped too.
        if (droppable && queuedBytes > voiceBacklogLimit)
        {
            // The old count is zero only for the first drop, so later ones add no further log
            // line. The line is written after queueLock is released.
            firstDrop = droppedVoice++ == 0;
        }
        else
        {
            // The size is read before the payload is moved into the queue, after which the pointer
            // is empty.
            queuedBytes += payload->getSize();
            queue.push_back ({ type, std::move (payload) });

            // Tested after adding, so the message that takes the total past the limit is the one
            // that ends the link; a total exactly at the limit is still served.
            if (queuedBytes > queueLimit)
            {
                // So far behind that the musician cannot be served any more.
                failed = true;
                queue.clear();
                queuedBytes = 0;
                // Called with queueLock held, so the lock order is queueLock, then socketLock.
                // Taking queueLock while holding socketLock could deadlock.
                owner.shutDown();
                return false;
            }
        }
    }

    if (firstDrop)
        owner.server.log ("The link to " + owner.logName() +
                          " is backed up: voice to them is dropped until it clears.");
    else
        notify();
    return true;
}

// For bulk senders, which wait here instead of running into the queue limit. It gives up with
// false when the waiting thread is to exit or the queue has failed or stopped.
bool JamServer::Connection::Writer::pushWhenRoom (juce::uint16 type, std::shared_ptr<const juce::MemoryBlock> payload,
                                                  const juce::Thread& waiter)
{
    while (!waiter.threadShouldExit())
    {
        {
            const juce::ScopedLock sl (queueLock);
            if (failed || stopped)
                return false;

            // Room means that less than one chunk is waiting, so the payload may take the queue
            // past that mark once. Bulk data thus stays about a chunk deep, and a chat or voice
            // message queued behind it is not held up for long.
            if (queuedBytes < (size_t) transferChunkSize)
            {
                queuedBytes += payload->getSize();
                queue.push_back ({ type, std::move (payload) });
                notify();
                return true;
            }

            // Reset under the lock that popNext signals under, so no wake-up can slip between.
            roomEvent.reset();
        }
        roomEvent.wait (50); // the time-out only bounds how late a stop request is noticed
    }
    return false;
}

bool JamServer::Connection::Writer::popNext (Item& item)
{
    const juce::ScopedLock sl (queueLock);
    if (failed || queue.empty())
        return false;
    item = std::move (queue.front());
    queue.pop_front();
    // The bytes leave the count when the message is taken, not when it is written, so a bulk
    // sender can queue its next chunk while this one is on its way.
    queuedBytes -= item.payload->getSize();
    // Set under the same lock as the removal, so waitUntilSent cannot find the queue empty and
    // miss the message now in the writer's hands.
    writing = true;
    roomEvent.signal();
    return true;
}

bool JamServer::Connection::Writer::waitUntilSent (juce::uint32 deadline)
{
    for (;;)
    {
        {
            const juce::ScopedLock sl (queueLock);
            if (failed)
                return false;
            // Looked at before stopped and before the clock, so a queue that has already drained
            // counts as done even when the writer has gone or the deadline has passed.
            if (queue.empty() && !writing)
                return true;
            if (stopped)
                return false;
            // Reset under the lock that popNext and serve signal under, so no wake-up can slip between.
            roomEvent.reset();
        }
        // The unsigned difference read as signed survives the counter's wrap: with the deadline at
        // 100 and the clock at 4294967196 it gives 200 ms left.
        const auto left = (int) (deadline - juce::Time::getMillisecondCounter());
        if (left <= 0)
            return false;
        // Capped at 50 ms because failed can be set without a signal; the next round then sees it.
        roomEvent.wait (juce::jmin (left, 50));
    }
}

void JamServer::Connection::Writer::run()
{
    serve();

    // Whoever waits for room must not wait for a queue nobody drains any more.
    const juce::ScopedLock sl (queueLock);
    // Set on every way out of serve, so later pushes are refused instead of piling up in a queue
    // with no reader.
    stopped = true;
    roomEvent.signal();
}

void JamServer::Connection::Writer::serve()
{
    while (!threadShouldExit() && !owner.ended.load())
    {
        // Until sign-in this thread serves as the time limit for the reader, which may be blocked
        // in a read and unable to watch the clock itself.
        if (!owner.loggedIn.load())
        {
            const auto left = (int) (signInDeadline - juce::Time::getMillisecondCounter());
            if (left <= 0)
            {
                // Key exchange and hello took too long: a silent peer may not pin a thread for ever.
                owner.shutDown();
                return;
            }
            // A wake-up, whether from the sign-in, the end or a stop, only leads back to the
            // loop's tests, so an early one does no harm.
            wait (left);
            continue;
        }

        Item item;
        if (!popNext (item))
        {
            // Sleeps until notified. A notify that comes between the empty look and this wait is
            // remembered by the thread's event, so the new message is not left lying.
            wait (-1);
            continue;
        }

        bool sent, stalled;
        {
            // Held for the whole write, while queueLock is free, so other threads can go on
            // queueing however slowly this musician receives.
            const juce::ScopedLock sl (owner.sendLock);
            SocketByteStream stream (*owner.socket);
            sent =
                sendBinary (stream, item.type, item.payload->getData(), (int) item.payload->getSize(), &owner.session);
            // Read while the stream still exists; it separates a musician who stopped receiving,
            // which is logged, from a link that simply broke.
            stalled = stream.hasStalled();
        }
        {
            const juce::ScopedLock sl (queueLock);
            writing = false;
            roomEvent.signal();
        }

        if (!sent)
        {
            // The write failed or made no progress for the stall time-out: end this musician only.
            if (stalled)
                owner.server.log ("Ended the connection of " + owner.logName() + ": it stopped receiving.");
            {
                // What is still queued can no longer be delivered, so it is released at once, and
                // failed makes later pushes return false.
                const juce::ScopedLock sl (queueLock);
                failed = true;
                queue.clear();
                queuedBytes = 0;
            }
            // Also wakes the reader: its blocked read fails, its loop ends, and it reports the
            // departure and cleans up.
            owner.shutDown();
            return;
        }
    }
}
} // namespace corvala

/*
 * Runs the musician's link to the host on a thread of its own: connect, join a relay room if there
 * is a code, exchange keys, sign in, then read messages until a read fails or the thread must
 * exit. Incoming messages go by type to callbacks, posted to the message thread except for voice,
 * or to the transfer handlers. Outgoing ones pass through the sender's queue, which is used once
 * the sign-in is accepted. Both connect operations end the old attempt first, and a token that
 * moves on with every disconnect keeps late posts from reaching the owner.
 */
#include "net/HostConnection.h"

#include "net/HostConnectionSender.h"
#include "net/HostConnectionSongUploader.h"
#include "net/RelayLink.h"
#include "net/RelayRoomCode.h"
#include "net/SocketConnect.h"
#include "net/wire/AudioChunk.h"
#include "net/wire/KeyExchange.h"
#include "net/wire/MessageLimits.h"
#include "net/wire/Messages.h"
#include "net/wire/MessageType.h"
#include "net/wire/SocketByteStream.h"
#include "net/wire/Wire.h"
#include "peer/PeerJson.h"

namespace corvala
{
namespace
{
// Bounds the relay's answer, so a peer that never ends its line cannot make joinRoom read on for
// ever.
constexpr int relayLineLength = 96;

juce::uint16 typeNumber (MessageType type) noexcept
{
    return static_cast<juce::uint16> (type);
}

/** The bytes sendJson writes for value: one line, UTF-8 without terminator. */
juce::MemoryBlock jsonPayload (const juce::var& value)
{
    // Kept in a local because toRawUTF8 points into the string, which must live until the block
    // has copied it. The size is counted in bytes, not characters: "é" takes two.
    const auto text = toPeerJsonText (value, true);
    return { text.toRawUTF8(), text.getNumBytesAsUTF8() };
}
} // namespace

// The qualified name picks the namespace's default; unqualified, it would name the member being
// initialised.
HostConnection::HostConnection()
    : juce::Thread ("corvala-hostconnection")
    , writeStallTimeoutMs (corvala::writeStallTimeoutMs)
    , sender (std::make_unique<Sender> (*this))
{
}

// The thread must have stopped before the members it uses are destroyed.
HostConnection::~HostConnection()
{
    disconnect();
}

// The thread reads these fields without a lock, so they are written only after disconnect has
// waited for the old thread to end. The empty roomCode is what tells run to connect directly.
bool HostConnection::connect (const juce::String& hostAddress, int portNumber, const juce::String& name)
{
    disconnect();
    host = hostAddress.trim();
    userName = name.trim();
    port = portNumber;
    roomCode.clear();
    return start();
}

// Same order as connect, but host and port are the relay's here, and the room code makes run join
// a room before the key exchange.
bool HostConnection::connectViaRelay (const juce::String& relayHost, int relayPort, const juce::String& code,
                                      const juce::String& name)
{
    disconnect();
    host = relayHost.trim();
    port = relayPort;
    userName = name.trim();
    roomCode = RelayRoomCode::normalise (code);
    return start();
}

// Stamps the posts of this attempt with the current token. If disconnect moved it from 4 to 5,
// this attempt posts with 5, and callbacks still queued with 4 are dropped when their turn comes.
bool HostConnection::start()
{
    postAttempt = attemptToken->load();
    return startThread();
}

// The order matters: sends are refused and posts made void first, then the thread is told to exit
// before the socket wakes it, so it finds the flag set. The waits have no time limit and rely on
// those wake-ups.
void HostConnection::disconnect()
{
    connected = false;
    ++(*attemptToken);
    signalThreadShouldExit();
    shutDown();      // a blocked read, write or key exchange returns at once; a pending connect gives up
    stopThread (-1); // woken: it ends the sender on its way out
    closeSocket();

    // The connection has ended, so a running upload fails its next send and returns at once.
    if (uploader != nullptr)
    {
        uploader->signalThreadShouldExit();
        wakeUploader();        // a paused upload waits for this
        sender->wakeWaiters(); // and one waiting for room in the queue for this
        uploader->stopThread (-1);
    }
    clearUploadOffer();
}

// Takes only socketLock. A writer blocked on the socket holds sendLock, so waiting for that one
// here would wait for the very write this call has to interrupt.
void HostConnection::shutDown()
{
    const juce::ScopedLock sl (socketLock);
    shutdownSocket (socket);
}

// Waits for the current writer through sendLock, so call shutDown first if a write may be blocked.
// Locks are taken in the order sendLock, socketLock.
void HostConnection::closeSocket()
{
    const juce::ScopedLock sending (sendLock);
    const juce::ScopedLock sl (socketLock);
    socket.close();
}

//==============================================================================
void HostConnection::run()
{
    const bool viaRelay = roomCode.isNotEmpty();
    if (!connectSocket (socket, host, port, connectTimeoutMs, [this] { return threadShouldExit(); }))
    {
        // The relay's address comes from the settings only: name it, so a mistyped one shows.
        post (onDisconnected, viaRelay ? "Relay server not reachable (" + host + ":" + juce::String (port) + ")."
                                       : juce::String ("Connection failed (host not reachable)."));
        return;
    }
    if (threadShouldExit())
        return closeSocket(); // disconnected while the connection was made: its shut-down may have come first

    // Every wait before the sign-in completes is bounded, so a relay whose host never attaches (or a
    // host that never answers) ends the attempt instead of hanging it.
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) signInTimeoutMs;
    // Gives the next step what is left of the shared time: if joining the room took 4000 of the
    // 15000 ms, the key exchange starts with 11000. Once the deadline has passed the difference is
    // negative, and jmax turns it into 1 ms.
    const auto limitReads = [this, deadline]
    { setReceiveTimeout (socket, juce::jmax (1, (int) (deadline - juce::Time::getMillisecondCounter()))); };

    // Ends an attempt that never got signed in. The socket is closed before the reason is posted,
    // and the sender needs no ending because it has not begun.
    const auto fail = [this] (const juce::String& reason)
    {
        shutDown();
        closeSocket();
        post (onDisconnected, reason);
    };

    juce::String error;
    limitReads();
    if (viaRelay && !joinRoom (error))
        return fail (error);

    // The session object outlives a connection, so what an earlier attempt left in it is cleared
    // before new keys are agreed.
    session.reset();
    limitReads();
    if (!performKeyExchange (socket, false, session))
        return fail ("Secure handshake failed - is the host up to date?");

    limitReads();
    if (!performHandshake (error))
        return fail (error.isEmpty() ? juce::String ("Sign-in rejected.") : error);

    // Signed in: the deadline no longer applies, and reading goes on until the connection ends or
    // the thread must exit.
    setReceiveTimeout (socket, 0);
    while (!threadShouldExit() && readWithinLimits())
        handleMessage (received);

    // Clearing the flag stops new sends, and its old value tells whether there was a connection to
    // report as lost. The shut-down comes before finish so that a sender blocked in a write
    // returns, and the socket is closed only after the sender has ended.
    const bool wasConnected = connected.exchange (false);
    shutDown();
    sender->finish();
    closeSocket();
    endTransfers();
    bool stalled = false;
    sender->hasFailed (&stalled);
    if (wasConnected)
        post (onDisconnected, juce::String (stalled ? sendStalledText : "Connection lost."));
}

// Checks size twice: the largest limit of any type bounds the read itself, then the limit of the
// type that arrived is applied. A plain end of the connection also gives false, but is not logged.
bool HostConnection::readWithinLimits()
{
    bool oversized = false;
    if (!readMessage (socket, received, &session, largestPayloadLimit (Receiver::musician), oversized))
    {
        if (oversized)
            logRefusal ("Ended the connection: the host sent a message larger than any a musician accepts.");
        return false;
    }

    if (isWithinLimit (received, Receiver::musician))
        return true;

    logRefusal ("Ended the connection: the host sent a " + messageTypeName (received.type) + " message of " +
                juce::String ((juce::int64) received.payload.getSize()) + " bytes, over its limit.");
    return false;
}

// Runs before the key exchange, as one text line each way: "JOIN", the code and, if cleaning
// leaves anything of it, the name. No sender is running yet, so the socket is used directly.
bool HostConnection::joinRoom (juce::String& error)
{
    auto request = "JOIN " + roomCode;
    const auto name = cleanRelayName (userName);
    if (name.isNotEmpty())
        request << " " << name;
    request << "\n";

    juce::String answer;
    if (!writeAll (socket, request.toRawUTF8(), (int) request.getNumBytesAsUTF8()) ||
        !readLine (socket, answer, relayLineLength))
    {
        error = "Relay server did not answer.";
        return false;
    }

    // Answers are compared whole; one that is not known here ends up in the message as it came.
    if (answer == "OK")
        return true;

    if (answer == "ERR no-such-room")
        error = "Room \"" + roomCode + "\" not found - check the code with your host.";
    else if (answer == "ERR busy")
        error = "The room is full right now - try again in a moment.";
    else if (answer == "ERR too-many-tries")
        error = "Too many wrong room codes came from your network - wait a minute, then check the code with your host.";
    else if (answer == "ERR too-many-connections")
        error = "The relay server has too many connections from your network right now - try again later.";
    else
        error = "Relay refused the connection (" + answer + ").";
    return false;
}

// Sends hello and waits for the reply, both through the session. On failure error holds the
// reason; it can be empty if the host refused with an empty message, and run then puts in its own
// text.
bool HostConnection::performHandshake (juce::String& error)
{
    // The var made from it below takes over ownership by reference count.
    auto* hello = new juce::DynamicObject();
    hello->setProperty ("name", userName);
    hello->setProperty ("version", protocolVersion);

    bool sent;
    {
        const juce::ScopedLock sl (sendLock);
        sent = sendJson (socket, MessageType::hello, juce::var (hello), &session);
    }
    if (!sent)
    {
        error = "Send failed.";
        return false;
    }

    // Only helloReply is expected here, so its own limit bounds the read, and any other type
    // counts as no answer.
    bool oversized = false;
    if (!readMessage (socket, received, &session,
                      payloadLimit (typeNumber (MessageType::helloReply), Receiver::musician), oversized) ||
        !isType (received.type, MessageType::helloReply))
    {
        error = "No answer from the host.";
        return false;
    }

    // A reply without "accepted" counts as a refusal.
    const auto reply = parseJsonPayload (received);
    if ((bool) reply.getProperty ("accepted", false))
    {
        const auto hostName = reply.getProperty ("hostName", "Host").toString();
        // The queue must be ready before connected is set, because that flag is all sendPayload
        // checks before it pushes.
        sender->begin();
        connected = true; // before the post, so the owner's reaction can send at once
        post (onConnected, hostName);
        return true;
    }

    error = reply.getProperty ("message", "Sign-in rejected.").toString();
    return false;
}

// Called on the connection's thread, one message at a time, so a slow handler holds up the next
// read. post skips callbacks that are not set.
void HostConnection::handleMessage (const Message& message)
{
    switch (static_cast<MessageType> (message.type))
    {
        case MessageType::songList:
            post (onSongList, parseJsonPayload (message));
            break;
        case MessageType::jamPrepare:
            post (onJamPrepare, parseJsonPayload (message));
            break;
        case MessageType::jamStatus:
            post (onJamStatus, parseJsonPayload (message));
            break;
        case MessageType::jamCountdown:
            post (onCountdown, JamCountdownMessage::fromVar (parseJsonPayload (message)).seconds);
            break;
        case MessageType::jamGo:
            post (onJamGo, parseJsonPayload (message));
            break;
        case MessageType::jamEnded:
            post (onJamEnded, parseJsonPayload (message).getProperty ("reason", {}).toString());
            break;

        // Called directly rather than posted, since the samples are valid only during the call.
        // That is why onVoice is checked here; the position is parsed but not passed on.
        case MessageType::voice:
        {
            juce::String name;
            juce::int64 position = 0;
            const juce::int16* samples = nullptr;
            int count = 0;
            if (parseNamedAudioChunk (message, name, position, samples, count) && onVoice)
                onVoice (name, samples, count);
            break;
        }

        case MessageType::chat:
        {
            // Missing fields become empty strings, and the text is clipped on arrival as well as
            // on sending.
            const auto line = parseJsonPayload (message);
            post (onChat, line.getProperty ("name", {}).toString(),
                  clipChatText (line.getProperty ("text", {}).toString()));
            break;
        }

        case MessageType::stemBegin:
            handleStemBegin (message);
            break;
        case MessageType::stemData:
            handleStemData (message);
            break;
        case MessageType::stemEnd:
            handleStemEnd (message);
            break;
        case MessageType::recordingOffer:
            handleRecordingOffer (message);
            break;
        case MessageType::recordingFileBegin:
            handleRecordingFileBegin (message);
            break;
        case MessageType::recordingFileData:
            handleRecordingFileData (message);
            break;
        case MessageType::recordingFileEnd:
            handleRecordingFileEnd (message);
            break;
        case MessageType::recordingDone:
            handleRecordingDone (message);
            break;
        case MessageType::songOfferAnswer:
            handleSongOfferAnswer (message);
            break;

        case MessageType::hello:
        case MessageType::helloReply:
        case MessageType::requestStem:
        case MessageType::jamState:
        case MessageType::jamAudio:
        case MessageType::monitorAudio:
        case MessageType::autoReceive:
        case MessageType::recordingAnswer:
        case MessageType::songOffer:
        case MessageType::uploadFileBegin:
        case MessageType::uploadFileData:
        case MessageType::uploadFileEnd:
        case MessageType::uploadDone:
        default:
            break; // not for a musician, or unknown: read and dropped
    }
}

//==============================================================================
bool HostConnection::sendPayload (juce::uint16 type, juce::MemoryBlock payload, bool realtime)
{
    using Kind = Sender::Kind;
    return connected.load() && sender->push (type, std::move (payload), realtime ? Kind::realtime : Kind::message);
}

// Checks connected first to spare building the JSON; sendPayload checks again, as the connection
// may end in between.
bool HostConnection::sendMessage (juce::uint16 type, const juce::var& value)
{
    return connected.load() && sendPayload (type, jsonPayload (value));
}

int HostConnection::droppedAudioBlocks() const
{
    return sender->droppedBlocks();
}

bool HostConnection::sendChat (const juce::String& text)
{
    auto* line = new juce::DynamicObject();
    line->setProperty ("text", clipChatText (text)); // a longer line would not be forwarded
    return sendMessage (typeNumber (MessageType::chat), juce::var (line));
}

// Accepts 1 to maxAudioChunkSamples samples and refuses other counts instead of splitting them.
// Only monitorAudio is queued as realtime, the kind that may be dropped when the link is backed
// up; other types go as ordinary messages.
bool HostConnection::sendSamples (juce::uint16 type, juce::int64 position, const float* samples, int count)
{
    if (count <= 0 || count > maxAudioChunkSamples || !connected.load())
        return false;
    // The soundcheck's signal is live: late is useless. A jam's part keeps its place in the song.
    return sendPayload (type, makeAudioChunk (position, samples, count), isType (type, MessageType::monitorAudio));
}

bool HostConnection::sendJamAudio (juce::int64 position, const float* samples, int count)
{
    return sendSamples (typeNumber (MessageType::jamAudio), position, samples, count);
}

bool HostConnection::sendMonitorAudio (juce::int64 position, const float* samples, int count)
{
    return sendSamples (typeNumber (MessageType::monitorAudio), position, samples, count);
}

// Like sendSamples, but with the limit for voice, always realtime, and in the named format with
// the name left empty.
bool HostConnection::sendVoice (juce::int64 position, const float* samples, int count)
{
    if (count <= 0 || count > maxVoiceChunkSamples || !connected.load())
        return false;
    return sendPayload (typeNumber (MessageType::voice), makeNamedAudioChunk ({}, position, samples, count), true);
}

// The wish is not stored here: when this returns false, it has to be sent again once connected.
bool HostConnection::setAutoReceive (bool on)
{
    auto* wish = new juce::DynamicObject();
    wish->setProperty ("autoReceive", on);
    return sendMessage (typeNumber (MessageType::autoReceive), juce::var (wish));
}
} // namespace corvala

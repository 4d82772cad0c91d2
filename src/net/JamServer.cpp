/*
 * Accepts musicians' sockets, either from its own listener or handed over by the relay, and keeps
 * each admitted one as a Connection in a shared list. Both ways in meet in adopt, which admits or
 * refuses under connectionsLock. Sending walks the same list under that lock and only queues,
 * leaving the socket writes to each connection's own threads. Ended connections are taken out of
 * the list under the lock but deleted after its release, because deleting one waits for a thread
 * that may itself want the lock.
 */
#include "net/JamServer.h"

#include "net/JamServerConnection.h"
#include "net/SocketConnect.h"
#include "net/wire/AudioChunk.h"
#include "net/wire/MessageLimits.h"
#include "net/wire/MessageType.h"
#include "peer/PeerJson.h"
#include "peer/PersonName.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace corvala
{
namespace
{
/** The numeric address the accepted socket's peer connects from. */
juce::String peerAddress (const juce::StreamingSocket& socket)
{
    // Large enough for either address family; getpeername fills in ss_family, which then decides
    // how the bytes are read.
    sockaddr_storage address{};
    socklen_t length = sizeof (address);
    if (getpeername (socket.getRawSocketHandle(), reinterpret_cast<sockaddr*> (&address), &length) != 0)
        return "unknown";

    char text[INET6_ADDRSTRLEN] = {};
    // Stays null for a family that is neither IPv4 nor IPv6, which ends in "unknown" below.
    const void* raw = nullptr;
    if (address.ss_family == AF_INET)
        raw = &reinterpret_cast<const sockaddr_in&> (address).sin_addr;
    else if (address.ss_family == AF_INET6)
        raw = &reinterpret_cast<const sockaddr_in6&> (address).sin6_addr;
    if (raw == nullptr || inet_ntop (address.ss_family, raw, text, sizeof (text)) == nullptr)
        return "unknown";
    return text;
}
} // namespace

std::shared_ptr<const juce::MemoryBlock> JamServer::jsonPayload (const juce::var& value)
{
    // The same bytes sendJson writes: one line, UTF-8 without terminator.
    const auto text = toPeerJsonText (value, true);
    return std::make_shared<const juce::MemoryBlock> (text.toRawUTF8(), text.getNumBytesAsUTF8());
}

JamServer::JamServer() : juce::Thread ("corvala-server") {}

JamServer::~JamServer()
{
    // Connection threads call some of these callbacks directly, so those threads must have ended
    // before the first callback is cleared.
    stop();
    getSongList = nullptr;
    getStemFile = nullptr;
    onLog = nullptr;
    onClientsChanged = nullptr;
    onJamState = nullptr;
    onChat = nullptr;
    onSongOffer = nullptr;
    onUploadFinished = nullptr;
    onJamAudio = nullptr;
    onMonitorAudio = nullptr;
    onVoice = nullptr;
    onMusicianLeft = nullptr;
}

bool JamServer::start (int portNumber, juce::String& error)
{
    // A restart ends the old listener and its connections first, even when opening the new port
    // then fails.
    stop();

    auto newListener = std::make_unique<juce::StreamingSocket>();
    if (!newListener->createListener (portNumber))
    {
        error = "Could not open port " + juce::String (portNumber) + " (already in use or blocked by the firewall?).";
        return false;
    }

    listener = std::move (newListener);
    // Port 0 lets the system choose, so the real number has to be asked of the bound socket; any
    // other number is kept as given.
    port = portNumber != 0 ? portNumber : listener->getBoundPort();
    // Set before the thread starts, since adopt turns away every socket while running is false.
    running = true;
    startThread();
    log ("Server running on port " + juce::String (port.load()));
    return true;
}

void JamServer::startRelayMode()
{
    stop();
    // No listener and no accept thread here: sockets arrive through addRelayConnection alone, and
    // the null listener is what makes isListening false.
    running = true;
    log ("Ready for relay connections");
}

void JamServer::stop()
{
    // The exchange lets a repeated stop return without reporting again. In relay mode there is no
    // listener, so running alone tells that there is something to end.
    const bool wasRunning = running.exchange (false);
    if (!wasRunning && listener == nullptr)
        return;

    if (listener != nullptr)
    {
        // Shutting the listener down wakes a blocked accept; it is closed once the thread has gone.
        signalThreadShouldExit();
        shutdownSocket (*listener);
        stopThread (-1); // woken: the accept returns
        listener.reset();
    }

    juce::OwnedArray<Connection> ending;
    {
        const juce::ScopedLock sl (connectionsLock);
        while (!connections.isEmpty())
            ending.add (connections.removeAndReturn (0));
    }
    ending.clear(); // deleted with the lock released: a connection thread may be waiting for it

    clientsChanged();
    log ("Server stopped");
}

void JamServer::run()
{
    while (!threadShouldExit())
    {
        std::unique_ptr<juce::StreamingSocket> socket (listener->waitForNextConnection());
        if (socket == nullptr)
        {
            // A failed accept returns at once, so without this pause a lasting error would spin
            // the loop.
            wait (50);
            continue;
        }

        if (threadShouldExit())
            return;

        const auto origin = peerAddress (*socket);
        adopt (std::move (socket), origin);
    }
}

void JamServer::addRelayConnection (std::unique_ptr<juce::StreamingSocket> socket, const juce::String& peerId)
{
    // Every relayed musician arrives from the relay's address; the relay's peer id tells them apart.
    if (socket != nullptr)
        adopt (std::move (socket), "relay peer " + peerId);
}

void JamServer::adopt (std::unique_ptr<juce::StreamingSocket> socket, const juce::String& origin)
{
    // Done before taking the lock below, as it deletes connections and must not hold
    // connectionsLock while their threads end.
    removeClosedConnections();
    enableKeepAlive (*socket);

    const juce::ScopedLock sl (connectionsLock);
    // Checked under the lock that stop takes, so a connection can never slip in after stop.
    if (!running.load())
        return;

    // Only connections still signing in count against the limits, so signed-in musicians never use
    // up a place. With four pending from one origin a fifth from there is refused, while another
    // origin may still enter until sixteen are pending in all.
    int signingIn = 0, signingInFromOrigin = 0;
    for (auto* connection : connections)
    {
        if (!connection->isSigningIn())
            continue;
        ++signingIn;
        if (connection->getOrigin() == origin)
            ++signingInFromOrigin;
    }

    // The socket closes on leaving; a musician can try again once the crowd has cleared.
    if (signingIn >= maxPendingSignIns || signingInFromOrigin >= maxPendingSignInsPerOrigin)
        return;

    // Created with the lock held, so a stop that follows finds it in the list. Its thread starts
    // in the constructor and waits at this lock if it reaches the name check early.
    connections.add (new Connection (*this, std::move (socket), origin));
}

void JamServer::removeClosedConnections()
{
    juce::OwnedArray<Connection> ended;
    {
        const juce::ScopedLock sl (connectionsLock);
        // Walks backwards so that removing an entry does not shift the ones still to be looked at.
        for (int i = connections.size(); --i >= 0;)
            if (connections.getUnchecked (i)->isClosed())
                ended.add (connections.removeAndReturn (i));
    }
    ended.clear();
}

void JamServer::enqueueForAll (const juce::String& excludeName, juce::uint16 type,
                               std::shared_ptr<const juce::MemoryBlock> payload)
{
    // Queueing never touches a socket, so holding the lock here cannot be stalled by any musician.
    const juce::ScopedLock sl (connectionsLock);
    for (auto* connection : connections)
    {
        if (!connection->isActive())
            continue;
        // An empty excludeName leaves nobody out.
        if (excludeName.isNotEmpty() && connection->name().equalsIgnoreCase (excludeName))
            continue;
        // Each queue takes a reference to the same bytes, so a broadcast is serialised once
        // however many musicians there are.
        connection->enqueue (type, payload);
    }
}

void JamServer::broadcast (juce::uint16 type, const juce::var& value)
{
    enqueueForAll ({}, type, jsonPayload (value));
}

int JamServer::sendTo (const juce::StringArray& names, juce::uint16 type, const juce::var& value)
{
    const auto payload = jsonPayload (value);
    int sent = 0;
    const juce::ScopedLock sl (connectionsLock);
    // The tests run left to right, so only an active, named connection is queued for, and it
    // counts only if its queue accepted the message. A name listed twice still gets one copy.
    for (auto* connection : connections)
        if (connection->isActive() && names.contains (connection->name(), true) && connection->enqueue (type, payload))
            ++sent;
    return sent;
}

bool JamServer::flush (int timeoutMs)
{
    // One deadline is shared by the whole list rather than a fresh time-out per connection; a
    // negative timeoutMs counts as zero.
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (0, timeoutMs);
    // Writers never take this lock, so holding it only keeps the list from changing meanwhile.
    const juce::ScopedLock sl (connectionsLock);
    bool all = true;
    // The wait stands left of && so that it runs for every active connection, even after an
    // earlier one has failed.
    for (auto* connection : connections)
        if (connection->isActive())
            all = connection->waitUntilSent (deadline) && all;
    return all;
}

void JamServer::broadcastBinary (const juce::String& excludeName, juce::uint16 type, const void* data, int size)
{
    // The data is copied into the shared block, so the caller may reuse its buffer on return. A
    // negative size becomes an empty payload.
    enqueueForAll (excludeName, type, std::make_shared<const juce::MemoryBlock> (data, (size_t) juce::jmax (0, size)));
}

void JamServer::sendChat (const juce::String& name, const juce::String& text)
{
    // Reference-counted: the var made below takes ownership, so nothing is deleted by hand.
    auto* object = new juce::DynamicObject();
    object->setProperty ("name", name);
    object->setProperty ("text", clipChatText (text));
    broadcast ((juce::uint16) MessageType::chat, juce::var (object));
}

void JamServer::sendVoice (const juce::String& name, juce::int64 position, const float* samples, int count)
{
    const auto chunk = makeNamedAudioChunk (name, position, samples, count);
    // Nobody is excluded here, unlike a musician's forwarded voice, which skips the speaker.
    broadcastBinary ({}, (juce::uint16) MessageType::voice, chunk.getData(), (int) chunk.getSize());
}

void JamServer::broadcastSongList()
{
    if (auto songList = getSongList)
        broadcast ((juce::uint16) MessageType::songList, songList());
}

juce::StringArray JamServer::connectedNames() const
{
    juce::StringArray names;
    const juce::ScopedLock sl (connectionsLock);
    for (auto* connection : connections)
        if (connection->isActive())
            names.add (connection->name());
    return names;
}

juce::String JamServer::hostName() const
{
    const juce::ScopedLock sl (hostNameLock);
    return hostDisplayName.isEmpty() ? juce::String ("Host") : hostDisplayName;
}

void JamServer::setHostName (const juce::String& name)
{
    const juce::ScopedLock sl (hostNameLock);
    hostDisplayName = personName (name);
}

bool JamServer::isHostName (const juce::String& name) const
{
    // Both sides have been through personName or are the fallback "Host", so the comparison is
    // between like forms, and "host" is refused while no host name is set.
    return personName (name).equalsIgnoreCase (hostName());
}

void JamServer::log (const juce::String& text)
{
    post (onLog, text);
}

void JamServer::clientsChanged()
{
    post (onClientsChanged);
}
} // namespace corvala

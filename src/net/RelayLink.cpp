/*
 * Keeps a room open on a relay and passes musicians' connections to the JamServer. The control
 * thread connects, registers with a HOST line, reads the ROOM answer and then waits for PEER
 * lines. For each of those it tries to start a thread that makes its own connection, sends DATA
 * with the peer id and gives the socket away. The stopping flag silences error reports and ends
 * connections still being set up, while two locks guard the room code and the thread list.
 */
#include "net/RelayLink.h"

#include <system_error>

#include "net/JamServer.h"
#include "net/SocketConnect.h"
#include "net/wire/MessageType.h"
#include "net/wire/Wire.h"

namespace corvala
{
juce::String cleanRelayName (const juce::String& name)
{
    // The name becomes part of a line, so a CR or LF inside it would end that line early. The cut
    // to 32 comes last and counts characters, not UTF-8 bytes.
    return name.trim().removeCharacters ("\r\n").substring (0, 32);
}

namespace
{
bool writeLine (juce::StreamingSocket& socket, const juce::String& line)
{
    const auto text = line + "\n";
    // The byte count leaves out the terminating zero, so the newline is the last byte sent.
    return writeAll (socket, text.toRawUTF8(), (int) text.getNumBytesAsUTF8());
}
} // namespace

RelayLink::RelayLink (JamServer& s) : juce::Thread ("corvala-relay-link"), server (s) {}

RelayLink::~RelayLink()
{
    close();
}

bool RelayLink::openRoom (const juce::String& host, int port, const juce::String& hostName)
{
    // Once the old threads are gone nothing else reads the fields set below, so they need no lock.
    // Only then may stopping be cleared, or an old thread could take itself for a live one.
    close();
    relayHost = host.trim();
    relayPort = port;
    roomHostName = cleanRelayName (hostName);
    stopping = false;
    return startThread();
}

void RelayLink::close()
{
    // Set before the socket is shut down, so that the read this breaks off is not reported as a
    // lost connection.
    stopping = true;
    signalThreadShouldExit();
    shutdownSocket (controlSocket);
    stopThread (-1); // woken: a connect gives up, a blocked read or write returns
    controlSocket.close();
    connected = false;

    std::vector<DataThread> finishing;
    {
        const juce::ScopedLock sl (threadsLock);
        // The control thread has ended by now, so no entry can be added after the swap. The joins
        // happen outside the lock, which keeps dataThreadCount() from waiting on a slow connect.
        finishing.swap (dataThreads);
    }
    // Each one gives up within one connect slice now that stopping is set.
    for (auto& entry : finishing)
        entry.thread.join();

    const juce::ScopedLock sl (roomCodeLock);
    currentRoomCode.clear();
}

juce::String RelayLink::roomCode() const
{
    const juce::ScopedLock sl (roomCodeLock);
    return currentRoomCode;
}

void RelayLink::reportError (const juce::String& text)
{
    if (stopping.load())
        return;
    // The callback and the text are copied into the posted call, which therefore does not touch
    // this object when it runs later.
    if (auto callback = onError)
        juce::MessageManager::callAsync ([callback, text] { callback (text); });
}

void RelayLink::run()
{
    if (!connectSocket (controlSocket, relayHost, relayPort, connectTimeoutMs, [this] { return threadShouldExit(); }))
    {
        reportError ("Relay server not reachable (" + relayHost + ":" + juce::String (relayPort) + ").");
        return;
    }
    if (threadShouldExit())
        return; // closed while the connection was made: the shut-down may have come before it

    auto registration = "HOST " + juce::String (protocolVersion);
    // The name goes last and is left out when empty, so the line then ends with the version.
    if (roomHostName.isNotEmpty())
        registration << " " << roomHostName;

    if (!writeLine (controlSocket, registration))
    {
        reportError ("Could not talk to the relay server.");
        shutdownSocket (controlSocket);
        return;
    }

    juce::String line;
    if (!readLine (controlSocket, line, maxLineLength) || !line.startsWith ("ROOM "))
    {
        // "ERR room limit" is reported as "Relay refused: room limit": the first four characters
        // are dropped.
        if (line.startsWith ("ERR"))
            reportError ("Relay refused: " + line.substring (4));
        else
            reportError ("Unexpected answer from the relay server.");
        shutdownSocket (controlSocket);
        return;
    }

    // "ROOM AB12" gives "AB12". The code is stored before connected turns true, so isConnected()
    // does not run ahead of roomCode().
    const auto code = line.substring (5).trim();
    {
        const juce::ScopedLock sl (roomCodeLock);
        currentRoomCode = code;
    }
    connected = true;
    if (auto callback = onRoomOpened; callback && !stopping.load())
        juce::MessageManager::callAsync ([callback, code] { callback (code); });

    // Ends when the thread is told to exit or a line cannot be read. The room code is kept after a
    // lost connection, until close() clears it.
    while (!threadShouldExit() && readLine (controlSocket, line, maxLineLength))
    {
        if (!line.startsWith ("PEER "))
            continue; // keep-alives and anything else the relay may say

        startDataConnection (line.substring (5).trim());
    }

    connected = false;
    shutdownSocket (controlSocket);
    // Also reached after close(), but reportError() then drops the message because stopping is
    // set.
    reportError ("Connection to the relay server was lost.");
}

size_t RelayLink::dataThreadCount() const
{
    const juce::ScopedLock sl (threadsLock);
    return dataThreads.size();
}

void RelayLink::startDataConnection (const juce::String& peerId)
{
    // Musicians join and leave all evening: a thread kept per musician until the room closes would
    // pile up until no new thread can be made.
    std::vector<DataThread> done;
    {
        const juce::ScopedLock sl (threadsLock);
        for (auto it = dataThreads.begin(); it != dataThreads.end();)
        {
            if (it->finished->load())
            {
                // Finished threads are moved out under the lock and joined after it is released.
                // Dropping an entry without joining its thread would terminate the program.
                done.push_back (std::move (*it));
                it = dataThreads.erase (it);
            }
            else
            {
                ++it;
            }
        }
    }
    for (auto& entry : done)
        entry.thread.join(); // it has left its body: returns at once

    // Shared by the thread and its list entry, so the flag stays valid whichever of them goes
    // first.
    auto finished = std::make_shared<std::atomic<bool>> (false);
    try
    {
        std::thread thread (
            [this, peerId, host = relayHost, port = relayPort, finished]
            {
                runDataConnection (server, host, port, peerId);
                finished->store (true);
            });
        const juce::ScopedLock sl (threadsLock);
        // The thread may have finished before it is listed; its flag is then already true and the
        // next announcement joins it.
        dataThreads.push_back ({ std::move (thread), std::move (finished) });
    }
    catch (const std::system_error&)
    {
        // No thread to be had: this musician's connection is not opened; the relay closes it.
    }
}

// Runs on its own thread. An early return destroys the socket and so closes it; after the last
// line the server owns it. Only stopping ends the set-up early: if the control connection is
// merely lost, connections already under way carry on.
void RelayLink::runDataConnection (JamServer& jamServer, const juce::String& host, int port, const juce::String& peerId)
{
    auto socket = std::make_unique<juce::StreamingSocket>();
    if (!connectSocket (*socket, host, port, connectTimeoutMs, [this] { return stopping.load(); }))
        return;

    if (!writeLine (*socket, "DATA " + peerId) || stopping.load())
        return;

    jamServer.addRelayConnection (std::move (socket), peerId);
}
} // namespace corvala

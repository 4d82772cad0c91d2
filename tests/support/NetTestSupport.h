#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include <juce_core/juce_core.h>

#include "ChildProgram.h"
#include "net/HostConnection.h"
#include "net/JamServer.h"
#include "net/wire/Message.h"
#include "net/wire/SecureSession.h"

namespace tambrel::test
{
/** The relay server program, started on a free loopback port and killed when this goes. */
class RelayProcess
{
public:
    /** With keepLog, what the relay logs on standard error is kept for stopAndReadLog. A launcher
        (a command that runs the program it is given, "prlimit" for example) starts the relay. */
    explicit RelayProcess (const juce::StringArray& extraArgs = {}, bool keepLog = false,
                           const juce::StringArray& launcher = {});
    ~RelayProcess();
    int port() const { return boundPort; }
    pid_t processId() const { return process.processId(); }
    void kill();
    /** Stops the relay and returns its log lines (with keepLog). */
    juce::StringArray stopAndReadLog();

private:
    ChildProgram process;
    int boundPort = 0;
};

/** Records what a HostConnection reports; the connection itself is real. */
struct MusicianProbe
{
    MusicianProbe();
    ~MusicianProbe();

    bool connect (int port, const juce::String& name);
    /** Waits (pumping the message loop) until signed in; false on refusal or time-out. */
    bool waitSignedIn (int timeoutMs = 10000);

    corvala::HostConnection connection;

    // Message-thread callbacks.
    juce::String hostName;
    juce::StringArray disconnects;
    juce::StringArray chats;  // "name: text"
    juce::StringArray events; // jam control, "countdown 3" and the like
    int songLists = 0;
    juce::var lastSongList;

    // Voice arrives on the connection's thread.
    std::mutex voiceMutex;
    std::vector<std::pair<juce::String, int>> voices;
    size_t voiceCount();
};

/** A scripted stand-in for a relay or host: answers every connection's first line with a fixed
    reply (nothing when empty) and then closes it or keeps it open. */
class ScriptedPeer : public juce::Thread
{
public:
    ScriptedPeer (juce::String reply, bool closeAfterReply, bool readLineFirst = true);
    ~ScriptedPeer() override;
    int port() const { return listener.getBoundPort(); }
    juce::StringArray linesReceived();

private:
    void run() override;

    juce::StreamingSocket listener;
    const juce::String reply;
    const bool closeAfterReply, readLineFirst;
    std::mutex mutex;
    juce::StringArray lines;
    juce::OwnedArray<juce::StreamingSocket> open;
};

/** Connects socket to 127.0.0.1:port from the loopback address from (127.0.0.2 and so on), so the
    server sees another origin and a firewall rule can single the connection out. */
bool connectFrom (juce::StreamingSocket& socket, const juce::String& from, int port);

/** Waits up to timeoutMs for the socket's stream to end (bytes that arrive first are read and
    dropped); true when it ended, false when it is still open after the wait. */
bool streamEndsWithin (juce::StreamingSocket& socket, int timeoutMs);

/** A hand-driven musician on a raw socket, for what the real client never does. */
struct RawMusician
{
    /** Connects from 127.0.0.1, or from the loopback address from. */
    bool connect (int port, const juce::String& from = {});
    bool keyExchange();
    bool sendHello (const juce::String& name, int version);
    bool send (juce::uint16 type, const juce::var& value);
    bool sendRaw (juce::uint16 type, const void* data, int size);
    bool read (corvala::Message& message);
    /** Reads until a message of that type arrives; false when the stream ends first. */
    bool readUntil (juce::uint16 type, corvala::Message& message);
    /** Key exchange and hello; true when the host accepted. */
    bool signIn (int port, const juce::String& name, const juce::String& from = {});

    juce::StreamingSocket socket;
    corvala::SecureSession session;
};

/** The JSON text of a message's payload parsed. */
juce::var payloadJson (const corvala::Message& message);
/** A JSON object from name/value pairs. */
juce::var object (std::initializer_list<std::pair<const char*, juce::var>> properties);
} // namespace tambrel::test

/*
 * Gives network tests the ends of a connection: a relay run as a child program, a musician's
 * connection that records its callbacks, a scripted server that answers with fixed text, and a
 * client that sends single protocol messages over a bare socket. The relay and the scripted server
 * listen on a port picked by the system, which the connecting side is then given. The bare client
 * has to connect, exchange keys and send its hello in that order, as signIn does.
 */
#include "NetTestSupport.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "net/SocketConnect.h"
#include "net/wire/KeyExchange.h"
#include "net/wire/Messages.h"
#include "net/wire/MessageType.h"
#include "net/wire/Wire.h"
#include "storage/RecordingFiles.h"
#include "TestEnvironment.h"

namespace tambrel::test
{
RelayProcess::RelayProcess (const juce::StringArray& extraArgs, bool keepLog, const juce::StringArray& launcher)
{
    // A launcher comes first and so becomes the program that is started, with the relay and its
    // options as arguments; an empty one starts the relay itself.
    auto args = launcher;
    args.addArray ({ TAMBREL_BINARY_DIR "/tools/relay/tambrel-relay", "--port", "0", "--quiet" });
    args.addArray (extraArgs);
    // With keepLog, the error stream shares the pipe with the port line and is read later by
    // stopAndReadLog.
    const int streams = ChildProgram::standardOutput | (keepLog ? ChildProgram::standardError : 0);
    if (!process.start (args, streams))
        return;

    // The first line names the port: "tambrel-relay listening on 127.0.0.1 port N".
    juce::String line;
    // One byte at a time, so that nothing after the first newline is taken from the pipe and lost
    // to the log.
    char c = 0;
    while (process.read (&c, 1) == 1 && c != '\n')
        line += c;
    // A line ending in "port 40123" gives 40123. If the relay ends without printing anything, the
    // line is empty and the port 0.
    boundPort = line.fromLastOccurrenceOf (" ", false, false).getIntValue();
}

RelayProcess::~RelayProcess()
{
    kill();
}

void RelayProcess::kill()
{
    process.kill();
}

juce::StringArray RelayProcess::stopAndReadLog()
{
    // Killed first, because readAll returns only at the end of the stream, which a running relay
    // does not reach. What it has already written stays in the pipe.
    kill();
    return juce::StringArray::fromLines (process.readAll().trimEnd());
}

//==============================================================================
MusicianProbe::MusicianProbe()
{
    connection.getRecordingsFolder = [] { return corvala::getRecordingsFolder(); };
    // A host name that is not empty is what waitSignedIn takes as the sign of success.
    connection.onConnected = [this] (const juce::String& name) { hostName = name; };
    connection.onDisconnected = [this] (const juce::String& reason) { disconnects.add (reason); };
    connection.onSongList = [this] (const juce::var& list)
    {
        ++songLists;
        lastSongList = list;
    };
    connection.onChat = [this] (const juce::String& name, const juce::String& text) { chats.add (name + ": " + text); };
    // The jam callbacks add to one list, such as "countdown 3" or "go" with the jam's id, so a
    // test can check their order across kinds.
    connection.onJamPrepare = [this] (const juce::var& v) { events.add ("prepare " + v["songName"].toString()); };
    connection.onJamStatus = [this] (const juce::var& v) { events.add ("status " + v["phase"].toString()); };
    connection.onCountdown = [this] (int seconds) { events.add ("countdown " + juce::String (seconds)); };
    connection.onJamGo = [this] (const juce::var& v) { events.add ("go " + v["jamId"].toString()); };
    connection.onJamEnded = [this] (const juce::String& reason) { events.add ("ended " + reason); };
    connection.onVoice = [this] (const juce::String& name, const juce::int16*, int count)
    {
        // The same lock as in voiceCount, so voices can be counted while more arrive on another
        // thread. Only the sender and the number of samples are kept.
        const std::lock_guard<std::mutex> lock (voiceMutex);
        voices.emplace_back (name, count);
    };
}

MusicianProbe::~MusicianProbe()
{
    // The callbacks hold this, so the connection is ended before the members they write to are
    // destroyed.
    connection.disconnect();
}

bool MusicianProbe::connect (int port, const juce::String& name)
{
    return connection.connect ("127.0.0.1", port, name);
}

bool MusicianProbe::waitSignedIn (int timeoutMs)
{
    // Either outcome ends the wait, so a refusal does not use up the whole timeout; the name then
    // tells which of the two it was.
    return pumpUntil ([this] { return hostName.isNotEmpty() || !disconnects.isEmpty(); }, timeoutMs) &&
           hostName.isNotEmpty();
}

size_t MusicianProbe::voiceCount()
{
    const std::lock_guard<std::mutex> lock (voiceMutex);
    return voices.size();
}

//==============================================================================
ScriptedPeer::ScriptedPeer (juce::String r, bool closeAfter, bool readFirst)
    : juce::Thread ("scripted-peer"), reply (std::move (r)), closeAfterReply (closeAfter), readLineFirst (readFirst)
{
    // Listening begins before the thread starts, so a test can connect as soon as the constructor
    // returns.
    listener.createListener (0, "127.0.0.1");
    startThread();
}

ScriptedPeer::~ScriptedPeer()
{
    // The flag is set before the listener is shut down, so that run, once its wait ends, leaves
    // the loop and does not wait for another connection.
    signalThreadShouldExit();
    corvala::shutdownSocket (listener);
    {
        // run may be adding a socket at this moment.
        const std::lock_guard<std::mutex> lock (mutex);
        for (auto* socket : open)
            corvala::shutdownSocket (*socket);
    }
    // run uses the listener until it returns, so the thread is stopped before the listener is
    // closed.
    stopThread (4000);
    listener.close();
}

juce::StringArray ScriptedPeer::linesReceived()
{
    const std::lock_guard<std::mutex> lock (mutex);
    return lines;
}

void ScriptedPeer::run()
{
    while (!threadShouldExit())
    {
        std::unique_ptr<juce::StreamingSocket> socket (listener.waitForNextConnection());
        if (socket == nullptr)
        {
            // The pause keeps the loop from spinning when waiting for a connection fails at once.
            wait (20);
            continue;
        }

        juce::String line;
        // A peer that sends no line in time still gets the reply; the result only decides whether
        // a line is recorded.
        if (readLineFirst && corvala::readLine (*socket, line, 300))
        {
            const std::lock_guard<std::mutex> lock (mutex);
            lines.add (line);
        }

        if (reply.isNotEmpty())
        {
            const auto text = reply + "\n";
            // The length is in bytes, not characters, and leaves out the terminating zero, so just
            // the reply and its newline are sent.
            corvala::writeAll (*socket, text.toRawUTF8(), (int) text.getNumBytesAsUTF8());
        }

        // Kept in open, the connection stays up after the reply; otherwise the unique_ptr closes
        // it at the end of this round.
        if (!closeAfterReply)
        {
            const std::lock_guard<std::mutex> lock (mutex);
            open.add (socket.release());
        }
    }
}

//==============================================================================
bool connectFrom (juce::StreamingSocket& socket, const juce::String& from, int port)
{
    const int fd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;

    // Zeroed, so the local port is 0 and the system picks one. Only the address is fixed, and the
    // other side sees it as the peer's address.
    sockaddr_in local{}, remote{};
    local.sin_family = remote.sin_family = AF_INET;
    remote.sin_port = htons ((uint16_t) port);
    inet_pton (AF_INET, from.toRawUTF8(), &local.sin_addr);
    inet_pton (AF_INET, "127.0.0.1", &remote.sin_addr);
    bool ok = ::bind (fd, reinterpret_cast<sockaddr*> (&local), sizeof (local)) == 0 &&
              ::connect (fd, reinterpret_cast<sockaddr*> (&remote), sizeof (remote)) == 0;

    // A StreamingSocket becomes connected only through its own connect: connect it to a throw-away
    // listener, then put the real descriptor in its place.
    juce::StreamingSocket listener;
    ok = ok && listener.createListener (0, "127.0.0.1") && socket.connect ("127.0.0.1", listener.getBoundPort(), 1000);
    if (ok)
    {
        std::unique_ptr<juce::StreamingSocket> accepted (listener.waitForNextConnection());
        // dup2 closes the throw-away connection and puts the real one under the same descriptor
        // number, so the StreamingSocket uses it from here on. Closing fd afterwards removes only
        // the spare copy.
        ok = ::dup2 (fd, socket.getRawSocketHandle()) >= 0;
    }
    ::close (fd);
    return ok;
}

bool streamEndsWithin (juce::StreamingSocket& socket, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    for (;;)
    {
        // The unsigned difference stays right when the counter wraps: a deadline of 5 at time
        // 4294967291 leaves 10.
        const auto left = (int) (deadline - juce::Time::getMillisecondCounter());
        if (left <= 0)
            return false;
        pollfd entry{ socket.getRawSocketHandle(), POLLIN, 0 };
        if (::poll (&entry, 1, left) <= 0)
            continue;
        char buffer[4096];
        // Data that arrives is thrown away and the wait continues with the time left. MSG_DONTWAIT
        // keeps this call from blocking past the deadline.
        const auto got = ::recv (entry.fd, buffer, sizeof (buffer), MSG_DONTWAIT);
        // 0 is an orderly close. An error such as ECONNRESET ends the stream as well, while the
        // three excluded ones only mean to try again.
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            return true;
    }
}

//==============================================================================
bool RawMusician::connect (int port, const juce::String& from)
{
    if (from.isNotEmpty())
        return connectFrom (socket, from, port);
    return socket.connect ("127.0.0.1", port, 2000);
}

bool RawMusician::keyExchange()
{
    // Works on the session that send, sendRaw and read pass along, so it has to come before them.
    return corvala::performKeyExchange (socket, false, session);
}

bool RawMusician::send (juce::uint16 type, const juce::var& value)
{
    return corvala::sendJson (socket, type, value, &session);
}

bool RawMusician::sendRaw (juce::uint16 type, const void* data, int size)
{
    return corvala::sendBinary (socket, type, data, size, &session);
}

bool RawMusician::sendHello (const juce::String& name, int version)
{
    // The version is the caller's choice, so a test can claim one other than the protocolVersion
    // that signIn sends.
    return send ((juce::uint16) corvala::MessageType::hello, object ({ { "name", name }, { "version", version } }));
}

bool RawMusician::read (corvala::Message& message)
{
    return corvala::readMessage (socket, message, &session);
}

bool RawMusician::readUntil (juce::uint16 type, corvala::Message& message)
{
    // Messages of other types are dropped on the way, so a test that needs one has to read it
    // first. There is no time limit of its own: the loop ends on a match or when read fails.
    while (read (message))
        if (message.type == type)
            return true;
    return false;
}

bool RawMusician::signIn (int port, const juce::String& name, const juce::String& from)
{
    corvala::Message reply;
    // The first step that fails ends the chain. A reply without "accepted" reads as false, so it
    // counts as a refusal.
    return connect (port, from) && keyExchange() && sendHello (name, corvala::protocolVersion) &&
           readUntil ((juce::uint16) corvala::MessageType::helloReply, reply) && (bool) payloadJson (reply)["accepted"];
}

juce::var payloadJson (const corvala::Message& message)
{
    return corvala::parseJsonPayload (message);
}

juce::var object (std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    // The returned var holds a reference to the object, which is freed with the last var that
    // refers to it. A name given twice keeps the later value.
    auto* result = new juce::DynamicObject();
    for (auto& property : properties)
        result->setProperty (property.first, property.second);
    return juce::var (result);
}
} // namespace tambrel::test

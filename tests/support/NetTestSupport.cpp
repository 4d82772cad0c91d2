#include "NetTestSupport.h"

#include "net/SocketConnect.h"
#include "net/wire/KeyExchange.h"
#include "net/wire/Messages.h"
#include "net/wire/MessageType.h"
#include "net/wire/Wire.h"
#include "storage/RecordingFiles.h"
#include "TestEnvironment.h"

namespace tambrel::test
{
RelayProcess::RelayProcess (const juce::StringArray& extraArgs)
{
    juce::StringArray args{ TAMBREL_BINARY_DIR "/tools/relay/tambrel-relay", "--port", "0", "--quiet" };
    args.addArray (extraArgs);
    if (!process.start (args, juce::ChildProcess::wantStdOut))
        return;

    // The first line names the port: "tambrel-relay listening on 127.0.0.1 port N".
    juce::String line;
    char c = 0;
    while (process.readProcessOutput (&c, 1) == 1 && c != '\n')
        line += c;
    boundPort = line.fromLastOccurrenceOf (" ", false, false).getIntValue();
}

RelayProcess::~RelayProcess()
{
    kill();
}

void RelayProcess::kill()
{
    if (process.isRunning())
        process.kill();
    process.waitForProcessToFinish (5000);
}

//==============================================================================
MusicianProbe::MusicianProbe()
{
    connection.getRecordingsFolder = [] { return corvala::getRecordingsFolder(); };
    connection.onConnected = [this] (const juce::String& name) { hostName = name; };
    connection.onDisconnected = [this] (const juce::String& reason) { disconnects.add (reason); };
    connection.onSongList = [this] (const juce::var& list)
    {
        ++songLists;
        lastSongList = list;
    };
    connection.onChat = [this] (const juce::String& name, const juce::String& text) { chats.add (name + ": " + text); };
    connection.onJamPrepare = [this] (const juce::var& v) { events.add ("prepare " + v["songName"].toString()); };
    connection.onJamStatus = [this] (const juce::var& v) { events.add ("status " + v["phase"].toString()); };
    connection.onCountdown = [this] (int seconds) { events.add ("countdown " + juce::String (seconds)); };
    connection.onJamGo = [this] (const juce::var& v) { events.add ("go " + v["jamId"].toString()); };
    connection.onJamEnded = [this] (const juce::String& reason) { events.add ("ended " + reason); };
    connection.onVoice = [this] (const juce::String& name, const juce::int16*, int count)
    {
        const std::lock_guard<std::mutex> lock (voiceMutex);
        voices.emplace_back (name, count);
    };
}

MusicianProbe::~MusicianProbe()
{
    connection.disconnect();
}

bool MusicianProbe::connect (int port, const juce::String& name)
{
    return connection.connect ("127.0.0.1", port, name);
}

bool MusicianProbe::waitSignedIn (int timeoutMs)
{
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
    listener.createListener (0, "127.0.0.1");
    startThread();
}

ScriptedPeer::~ScriptedPeer()
{
    signalThreadShouldExit();
    corvala::shutdownSocket (listener);
    {
        const std::lock_guard<std::mutex> lock (mutex);
        for (auto* socket : open)
            corvala::shutdownSocket (*socket);
    }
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
            wait (20);
            continue;
        }

        juce::String line;
        if (readLineFirst && corvala::readLine (*socket, line, 300))
        {
            const std::lock_guard<std::mutex> lock (mutex);
            lines.add (line);
        }

        if (reply.isNotEmpty())
        {
            const auto text = reply + "\n";
            corvala::writeAll (*socket, text.toRawUTF8(), (int) text.getNumBytesAsUTF8());
        }

        if (!closeAfterReply)
        {
            const std::lock_guard<std::mutex> lock (mutex);
            open.add (socket.release());
        }
    }
}

//==============================================================================
bool RawMusician::connect (int port)
{
    return socket.connect ("127.0.0.1", port, 2000);
}

bool RawMusician::keyExchange()
{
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
    return send ((juce::uint16) corvala::MessageType::hello, object ({ { "name", name }, { "version", version } }));
}

bool RawMusician::read (corvala::Message& message)
{
    return corvala::readMessage (socket, message, &session);
}

bool RawMusician::readUntil (juce::uint16 type, corvala::Message& message)
{
    while (read (message))
        if (message.type == type)
            return true;
    return false;
}

bool RawMusician::signIn (int port, const juce::String& name)
{
    corvala::Message reply;
    return connect (port) && keyExchange() && sendHello (name, corvala::protocolVersion) &&
           readUntil ((juce::uint16) corvala::MessageType::helloReply, reply) && (bool) payloadJson (reply)["accepted"];
}

juce::var payloadJson (const corvala::Message& message)
{
    return corvala::parseJsonPayload (message);
}

juce::var object (std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    auto* result = new juce::DynamicObject();
    for (auto& property : properties)
        result->setProperty (property.first, property.second);
    return juce::var (result);
}
} // namespace tambrel::test

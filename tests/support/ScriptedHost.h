#pragma once

#include <memory>

#include <juce_core/juce_core.h>

#include "net/wire/Message.h"
#include "net/wire/MessageType.h"
#include "net/wire/SecureSession.h"

namespace tambrel::test
{
/** A hand-driven host on a raw socket: it accepts one musician at a time, runs the key exchange and
    accepts the sign-in, after which the test sends and reads the protocol's messages itself, in any
    order a hostile host might choose. Reads give up after readLimitMs, so a test never hangs. */
class ScriptedHost
{
public:
    ScriptedHost();
    ~ScriptedHost();

    int port() const { return listener.getBoundPort(); }

    /** Accepts the next connection: key exchange as host, hello read, helloReply accepting it. */
    bool acceptMusician();
    /** Closes the musician's connection, as a host that goes away. */
    void dropMusician();

    bool send (corvala::MessageType type, const juce::var& value);
    bool sendData (corvala::MessageType type, const void* data, size_t size);
    /** Sends bytes as data messages of at most chunkSize bytes each. */
    bool sendChunks (corvala::MessageType type, const juce::MemoryBlock& bytes,
                     int chunkSize = corvala::transferChunkSize);

    /** Keeps the musician's stream to about bytes in this host's receive buffer, so a host that stops
        reading stalls the musician's sends soon. Call before acceptMusician. */
    void limitReceiveBuffer (int bytes);
    /** Bytes that have arrived and not been read yet. */
    int bytesWaiting() const;

    bool read (corvala::Message& message);
    /** Reads until a message of that type arrives; false when the stream ends first. */
    bool readUntil (corvala::MessageType type, corvala::Message& message);

    static constexpr int readLimitMs = 15000;

private:
    juce::StreamingSocket listener;
    std::unique_ptr<juce::StreamingSocket> socket;
    corvala::SecureSession session;
};
} // namespace tambrel::test

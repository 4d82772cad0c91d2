/*
 * Plays the host's side of the protocol on a loopback port, for one client at a time.
 * acceptMusician() drops the previous connection, takes the next one, performs the key exchange
 * and answers the hello. The sending and reading methods then work on that socket, with the
 * session the exchange has set up.
 */
#include "ScriptedHost.h"

#include <sys/ioctl.h>
#include <sys/socket.h>

#include "net/SocketConnect.h"
#include "net/wire/KeyExchange.h"
#include "net/wire/Messages.h"
#include "net/wire/Wire.h"

namespace tambrel::test
{
using corvala::MessageType;

ScriptedHost::ScriptedHost()
{
    // Port 0 lets the system choose a free port.
    listener.createListener (0, "127.0.0.1");
}

ScriptedHost::~ScriptedHost()
{
    dropMusician();
    listener.close();
}

bool ScriptedHost::acceptMusician()
{
    dropMusician();
    socket.reset (listener.waitForNextConnection());
    if (socket == nullptr)
        return false;

    // Set before the key exchange, so that the reads of the handshake fall under the limit too.
    corvala::setReceiveTimeout (*socket, readLimitMs);
    session.reset();
    corvala::Message hello;
    if (!corvala::performKeyExchange (*socket, true, session) || !read (hello) ||
        !corvala::isType (hello.type, MessageType::hello))
        return false;

    return send (MessageType::helloReply, corvala::HelloReplyMessage{ true, "Scripted", {} }.toVar());
}

void ScriptedHost::dropMusician()
{
    if (socket != nullptr)
        socket->close();
    socket.reset();
}

bool ScriptedHost::send (MessageType type, const juce::var& value)
{
    return socket != nullptr && corvala::sendJson (*socket, type, value, &session);
}

bool ScriptedHost::sendData (MessageType type, const void* data, size_t size)
{
    return socket != nullptr && corvala::sendBinary (*socket, type, data, (int) size, &session);
}

bool ScriptedHost::sendChunks (MessageType type, const juce::MemoryBlock& bytes, int chunkSize)
{
    // With 10 bytes and a chunkSize of 4 the messages carry 4, 4 and 2 bytes; an empty block sends
    // none and returns true. chunkSize must be positive, or offset would never advance.
    for (size_t offset = 0; offset < bytes.getSize(); offset += (size_t) chunkSize)
    {
        const auto size = juce::jmin ((size_t) chunkSize, bytes.getSize() - offset);
        if (!sendData (type, static_cast<const char*> (bytes.getData()) + offset, size))
            return false;
    }
    return true;
}

void ScriptedHost::limitReceiveBuffer (int bytes)
{
    // Accepted sockets take the listener's buffer size, and with it a small window from the start.
    setsockopt (listener.getRawSocketHandle(), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof (bytes));
}

int ScriptedHost::bytesWaiting() const
{
    int waiting = 0;
    // FIONREAD gives the bytes that have arrived but are not yet read; -1 keeps "no connection"
    // apart from "nothing waiting".
    if (socket == nullptr || ioctl (socket->getRawSocketHandle(), FIONREAD, &waiting) != 0)
        return -1;
    return waiting;
}

bool ScriptedHost::read (corvala::Message& message)
{
    return socket != nullptr && corvala::readMessage (*socket, message, &session);
}

bool ScriptedHost::readUntil (MessageType type, corvala::Message& message)
{
    // Messages of other types are read and dropped on the way, so a later call cannot find them.
    while (read (message))
        if (corvala::isType (message.type, type))
            return true;
    return false;
}
} // namespace tambrel::test

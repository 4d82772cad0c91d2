#pragma once

#include <juce_core/juce_core.h>

#include "net/wire/ByteStream.h"

namespace corvala
{
/** How long a write may make no progress (the peer has stopped reading) before it fails. */
constexpr int writeStallTimeoutMs = 10000;

/** A ByteStream over a connected juce::StreamingSocket, which it does not own.

    Reads use the socket's own blocking read, resumed when a signal interrupts it. Writes bypass
    StreamingSocket::write: each piece goes out with a non-blocking send that cannot raise SIGPIPE, and
    the writer waits for writability with poll. So a write never hangs on a peer that has stopped
    reading, never kills the process when the peer has gone, and does not care that JUCE's read toggles
    O_NONBLOCK on the descriptor from another thread. */
class SocketByteStream final : public ByteStream
{
public:
    explicit SocketByteStream (juce::StreamingSocket& socketToUse, int stallTimeoutMs = writeStallTimeoutMs);

    bool readExactly (void* dest, size_t size) override;
    bool writeAll (const void* data, size_t size) override;

    /** True when a write failed because the peer took no byte for the stall time. */
    bool hasStalled() const noexcept { return stalled; }

private:
    juce::StreamingSocket& socket;
    const int stallTimeoutMs;
    bool stalled = false;
};
} // namespace corvala

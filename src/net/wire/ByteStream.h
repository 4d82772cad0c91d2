#pragma once

#include <cstddef>

namespace corvala
{
/** The two operations the wire format needs from a connection, so framing can run over a socket,
    a memory buffer (tests, fuzzing, benchmarks) or anything else that moves bytes. */
class ByteStream
{
public:
    virtual ~ByteStream() = default;

    /** Blocks until exactly size bytes have been read into dest; false on a short read. */
    virtual bool readExactly (void* dest, size_t size) = 0;

    /** Writes every byte; false when the connection fails or stops taking bytes. */
    virtual bool writeAll (const void* data, size_t size) = 0;
};
} // namespace corvala

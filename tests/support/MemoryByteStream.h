#pragma once

#include <algorithm>
#include <cstring>
#include <vector>

#include "net/wire/ByteStream.h"

namespace tambrel::test
{
/** An in-memory pipe: writes append, reads consume from the front. Records how much was read and the
    largest single read asked for, so tests can see what a reader did with a frame. */
class MemoryByteStream final : public corvala::ByteStream
{
public:
    MemoryByteStream() = default;
    MemoryByteStream (const void* data, size_t size) { append (data, size); }

    bool readExactly (void* dest, size_t size) override
    {
        largestReadRequest = std::max (largestReadRequest, size);
        if (bytes.size() - readPosition < size)
        {
            readPosition = bytes.size();
            return false;
        }

        if (size > 0)
            std::memcpy (dest, bytes.data() + readPosition, size);
        readPosition += size;
        return true;
    }

    bool writeAll (const void* data, size_t size) override
    {
        if (failWrites)
            return false;
        if (separateWrites)
        {
            const auto* p = static_cast<const unsigned char*> (data);
            written.insert (written.end(), p, p + size);
            return true;
        }
        append (data, size);
        return true;
    }

    void append (const void* data, size_t size)
    {
        const auto* p = static_cast<const unsigned char*> (data);
        bytes.insert (bytes.end(), p, p + size);
    }

    /** Forgets what has been read, so a long-running pipe does not grow. */
    void compact()
    {
        bytes.erase (bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t> (readPosition));
        readPosition = 0;
    }

    size_t unreadSize() const { return bytes.size() - readPosition; }

    std::vector<unsigned char> bytes;
    size_t readPosition = 0;
    size_t largestReadRequest = 0;
    bool failWrites = false;
    bool separateWrites = false; // writes go to written instead of looping back
    std::vector<unsigned char> written;
};
} // namespace tambrel::test

/*
 * Packs mono audio into chunk payloads and reads it back. The make functions size one block
 * exactly, write the little-endian position (in a named chunk after a length byte and the name),
 * then store each sample in two bytes. The parse functions check the payload size before they read
 * the fields, and hand out a pointer into the payload instead of copying samples. Both directions
 * rely on the same offsets, so a change of layout has to be made on both sides.
 */
#include "net/wire/AudioChunk.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "net/wire/MessageLimits.h"
#include "peer/TolerantUtf8.h"

namespace corvala
{
namespace
{
constexpr size_t positionSize = 8;
// The length travels in a single byte, so it can't tell more than this.
constexpr size_t maxNameBytes = 255;

void putInt64 (unsigned char* out, juce::int64 v) noexcept
{
    // The unsigned form keeps the bit pattern of a negative value, and writing by shifts gives the
    // same bytes on any processor: 258 becomes 2, 1 and six zeros.
    const auto u = static_cast<juce::uint64> (v);
    for (size_t i = 0; i < 8; ++i)
        out[i] = static_cast<unsigned char> (u >> (8 * i));
}

juce::int64 getInt64 (const unsigned char* in) noexcept
{
    juce::uint64 u = 0;
    for (size_t i = 0; i < 8; ++i)
        u |= static_cast<juce::uint64> (in[i]) << (8 * i);
    return static_cast<juce::int64> (u);
}

size_t sampleCount (int count) noexcept
{
    // A negative count would turn into a huge size_t, so it counts as no samples and yields a
    // chunk with only its header.
    return count > 0 ? static_cast<size_t> (count) : 0;
}

/** The header of a named chunk (name and position); returns where the samples start. */
unsigned char* writeNamedHeader (juce::MemoryBlock& block, const juce::String& name, juce::int64 position,
                                 size_t numSamples)
{
    const auto* utf8 = name.toRawUTF8();
    const auto nameLength = std::min (name.getNumBytesAsUTF8(), maxNameBytes);

    // For a 3-byte name and 480 samples this is 1 + 3 + 8 + 960 = 972 bytes, with the samples from
    // offset 12.
    block.setSize (1 + nameLength + positionSize + 2 * numSamples, false);
    auto* bytes = static_cast<unsigned char*> (block.getData());
    bytes[0] = static_cast<unsigned char> (nameLength);
    std::memcpy (bytes + 1, utf8, nameLength);
    putInt64 (bytes + 1 + nameLength, position);
    return bytes + 1 + nameLength + positionSize;
}

void writeFloatSamples (unsigned char* out, const float* samples, size_t numSamples) noexcept
{
    for (size_t i = 0; i < numSamples; ++i)
        writeChunkSample (out + 2 * i, floatToChunkSample (samples[i]));
}
} // namespace

juce::MemoryBlock makeAudioChunk (juce::int64 position, const float* samples, int count)
{
    const auto numSamples = sampleCount (count);
    juce::MemoryBlock block (positionSize + 2 * numSamples, false);
    auto* bytes = static_cast<unsigned char*> (block.getData());
    putInt64 (bytes, position);
    writeFloatSamples (bytes + positionSize, samples, numSamples);
    return block;
}

juce::MemoryBlock makeNamedAudioChunk (const juce::String& name, juce::int64 position, const float* samples, int count)
{
    const auto numSamples = sampleCount (count);
    juce::MemoryBlock block;
    writeFloatSamples (writeNamedHeader (block, name, position, numSamples), samples, numSamples);
    return block;
}

juce::MemoryBlock makeNamedAudioChunkPcm (const juce::String& name, juce::int64 position, const juce::int16* samples,
                                          int count)
{
    const auto numSamples = sampleCount (count);
    juce::MemoryBlock block;
    auto* out = writeNamedHeader (block, name, position, numSamples);
    for (size_t i = 0; i < numSamples; ++i)
        writeChunkSample (out + 2 * i, readChunkSample (samples, static_cast<int> (i)));
    return block;
}

bool parseAudioChunk (const Message& message, juce::int64& position, const juce::int16*& samples, int& count)
{
    const auto size = message.payload.getSize();
    // The first test keeps the subtraction from wrapping below 8 bytes. The position takes 8, so
    // an even total means whole samples: 968 bytes hold 480.
    if (size < positionSize || size % 2 != 0 || (size - positionSize) / 2 > (size_t) maxAudioChunkSamples)
        return false;

    const auto* bytes = static_cast<const unsigned char*> (message.payload.getData());
    position = getInt64 (bytes);
    samples = reinterpret_cast<const juce::int16*> (bytes + positionSize);
    count = static_cast<int> ((size - positionSize) / 2);
    return position >= 0;
}

bool parseNamedAudioChunk (const Message& message, juce::String& name, juce::int64& position,
                           const juce::int16*& samples, int& count)
{
    const auto size = message.payload.getSize();
    if (size == 0)
        return false;

    const auto* bytes = static_cast<const unsigned char*> (message.payload.getData());
    const size_t nameLength = bytes[0];
    const auto headerSize = 1 + nameLength + positionSize;
    // Evenness is judged after the header, since a name of even length makes the header odd: a
    // 2-byte name gives 11 bytes, and 971 in total hold 480 samples. The first test also stops a
    // length byte that promises more than arrived.
    if (size < headerSize || (size - headerSize) % 2 != 0 || (size - headerSize) / 2 > (size_t) maxVoiceChunkSamples)
        return false;

    name = decodeUtf8Tolerantly (bytes + 1, nameLength);
    position = getInt64 (bytes + 1 + nameLength);
    samples = reinterpret_cast<const juce::int16*> (bytes + headerSize);
    count = static_cast<int> ((size - headerSize) / 2);
    return position >= 0;
}
} // namespace corvala

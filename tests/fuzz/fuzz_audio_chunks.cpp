// Both audio chunk parsers over arbitrary payloads; a parsed named chunk rebuilt from its parts must
// give the same bytes back.
#include <cstdlib>
#include <cstring>

#include "net/wire/AudioChunk.h"

using namespace corvala;

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    Message message;
    message.payload.append (data, size);

    juce::int64 position = 0;
    const juce::int16* samples = nullptr;
    int count = 0;

    if (parseAudioChunk (message, position, samples, count))
    {
        // Builders saturate at -32767, so -32768 is the one value that cannot come back.
        std::vector<float> floats;
        bool representable = true;
        for (int i = 0; i < count; ++i)
        {
            const auto s = readChunkSample (samples, i);
            representable = representable && s != -32768;
            floats.push_back (s / 32767.0f);
        }
        const auto rebuilt = makeAudioChunk (position, floats.data(), count);
        if (representable && rebuilt != message.payload)
            std::abort();
    }

    juce::String name;
    if (parseNamedAudioChunk (message, name, position, samples, count))
    {
        const auto rebuilt = makeNamedAudioChunkPcm (name, position, samples, count);
        // A name that decoded to its own bytes survives unchanged, and so must the whole chunk.
        const auto nameBytes = static_cast<size_t> (data[0]);
        const bool nameKept =
            name.getNumBytesAsUTF8() == nameBytes && std::memcmp (name.toRawUTF8(), data + 1, nameBytes) == 0;
        if (nameKept && rebuilt != message.payload)
            std::abort();
    }

    return 0;
}

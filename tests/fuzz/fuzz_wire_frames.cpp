// readMessage over arbitrary bytes, plain and sealed, and every reader a received payload meets.
#include <cstring>

#include "net/wire/AudioChunk.h"
#include "net/wire/Messages.h"
#include "net/wire/Wire.h"
#include "peer/PeerNames.h"
#include "support/MemoryByteStream.h"

using namespace corvala;

namespace
{
// Gives both ends one fixed key without a key exchange, so a given input behaves the same on each
// run. Only the direction from sender to receiver is set up. The key bytes are 1, 8, 15 and so on,
// wrapping past 255: i = 37 gives 260, stored as 4.
void makeSessionPair (SecureSession& sender, SecureSession& receiver)
{
    for (size_t i = 0; i < frameKeySize; ++i)
        sender.sendKey[i] = receiver.receiveKey[i] = static_cast<unsigned char> (i * 7 + 1);
    sender.established = receiver.established = true;
}

// Hands the payload to each reader without looking at the message's type, so a reader also meets
// payloads meant for another. Results are dropped: an input fails only by crashing or tripping a
// sanitizer.
void readEverything (const Message& message)
{
    juce::int64 position = 0;
    const juce::int16* samples = nullptr;
    int count = 0;
    juce::String name;
    int sum = 0;

    if (parseAudioChunk (message, position, samples, count))
        for (int i = 0; i < count; ++i)
            sum += readChunkSample (samples, i);

    if (parseNamedAudioChunk (message, name, position, samples, count))
        for (int i = 0; i < count; ++i)
            sum += readChunkSample (samples, i);

    const auto payload = parseJsonPayload (message);
    const auto begin = FileBeginMessage::fromVar (payload, TransferKind::upload);
    isAcceptablePeerName (begin.fileName);
    isAcceptableOfferId (begin.transferId);
    HelloMessage::fromVar (payload);
    HelloReplyMessage::fromVar (payload);
    JamStatusMessage::fromVar (payload);
    StemBeginMessage::fromVar (payload);
    RecordingOfferMessage::fromVar (payload);
    TransferDoneMessage::fromVar (payload, TransferKind::recording);
    juce::JSON::toString (payload, true, 15);
    (void) sum;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;

    // The first byte picks the path and is then cut off: 7 % 3 = 1 reads the rest as sealed
    // frames.
    const auto mode = data[0] % 3;
    ++data;
    --size;
    Message message;

    if (mode == 0) // plain frames
    {
        tambrel::test::MemoryByteStream in (data, size);
        while (readMessage (in, message, nullptr))
            readEverything (message);
    }
    else if (mode == 1) // raw bytes as sealed frames: length checks and tag failures
    {
        SecureSession sender, receiver;
        makeSessionPair (sender, receiver);
        tambrel::test::MemoryByteStream in (data, size);
        // Arbitrary bytes practically never carry a valid tag, so the branch below seals its input
        // to get past that check.
        while (readMessage (in, message, &receiver))
            readEverything (message);
    }
    else // the bytes as a correctly sealed inner block: inner length, type and payload
    {
        SecureSession sender, receiver;
        makeSessionPair (sender, receiver);
        std::vector<unsigned char> frame (4 + size + tagSize);
        // The length counts the tag but not its own four bytes, written lowest first: 300 becomes
        // 44, 1, 0, 0.
        const auto length = static_cast<juce::uint32> (size + tagSize);
        for (int i = 0; i < 4; ++i)
            frame[static_cast<size_t> (i)] = static_cast<unsigned char> (length >> (8 * i));
        sender.seal (data, size, frame.data() + 4);

        tambrel::test::MemoryByteStream in (frame.data(), frame.size());
        // Read once, as the stream holds a single frame.
        if (readMessage (in, message, &receiver))
            readEverything (message);
    }

    return 0;
}

/*
 * Decides how many payload bytes a message may have from its type number and the end that reads
 * it. One constant table holds a type's name, direction and limit; the size checks and the log
 * names both draw on it, so a new message type needs a row here. A type without a row, or read by
 * the end it isn't meant for, falls back to controlLimit.
 */
#include "net/wire/MessageLimits.h"

#include <algorithm>
#include <iterator>

#include "net/wire/MessageType.h"

namespace corvala
{
namespace
{
constexpr size_t kib = 1024;
constexpr size_t mib = 1024 * kib;

/** Every JSON message but the song list and the jam status: ids, names, file names, error texts.
    A chat line of maxChatCharacters fits with room to spare even when every character is written
    as a \u escape pair. */
constexpr size_t controlLimit = 64 * kib;
constexpr size_t songListLimit = 8 * mib;
constexpr size_t jamStatusLimit = 1 * mib;
constexpr size_t dataChunkLimit = (size_t) transferChunkSize;
// 8 bytes of position, then 2 per sample.
constexpr size_t audioChunkLimit = 8 + 2 * (size_t) maxAudioChunkSamples;
// The longest header, with a 255-byte name, plus 24000 samples: 264 + 48000 = 48264 bytes.
constexpr size_t voiceChunkLimit = 1 + 255 + 8 + 2 * (size_t) maxVoiceChunkSamples;

// Bits rather than plain values, so that one row can serve both ends and a single & tests for a
// receiver.
enum Direction
{
    toHost = 1,
    toMusician = 2,
    both = toHost | toMusician
};

struct Limit
{
    MessageType type;
    const char* name;
    int direction;
    size_t maxPayload;
};

constexpr Limit limits[] = {
    { MessageType::hello, "hello", toHost, maxHelloPayload },
    { MessageType::helloReply, "helloReply", toMusician, controlLimit },
    { MessageType::songList, "songList", toMusician, songListLimit },
    { MessageType::requestStem, "requestStem", toHost, controlLimit },
    { MessageType::stemBegin, "stemBegin", toMusician, controlLimit },
    { MessageType::stemData, "stemData", toMusician, dataChunkLimit },
    { MessageType::stemEnd, "stemEnd", toMusician, controlLimit },
    { MessageType::jamPrepare, "jamPrepare", toMusician, controlLimit },
    { MessageType::jamState, "jamState", toHost, controlLimit },
    { MessageType::jamStatus, "jamStatus", toMusician, jamStatusLimit },
    { MessageType::jamCountdown, "jamCountdown", toMusician, controlLimit },
    { MessageType::jamGo, "jamGo", toMusician, controlLimit },
    { MessageType::jamEnded, "jamEnded", toMusician, controlLimit },
    { MessageType::jamAudio, "jamAudio", toHost, audioChunkLimit },
    { MessageType::monitorAudio, "monitorAudio", toHost, audioChunkLimit },
    { MessageType::voice, "voice", both, voiceChunkLimit },
    { MessageType::chat, "chat", both, controlLimit },
    { MessageType::autoReceive, "autoReceive", toHost, controlLimit },
    { MessageType::recordingOffer, "recordingOffer", toMusician, controlLimit },
    { MessageType::recordingAnswer, "recordingAnswer", toHost, controlLimit },
    { MessageType::recordingFileBegin, "recordingFileBegin", toMusician, controlLimit },
    { MessageType::recordingFileData, "recordingFileData", toMusician, dataChunkLimit },
    { MessageType::recordingFileEnd, "recordingFileEnd", toMusician, controlLimit },
    { MessageType::recordingDone, "recordingDone", toMusician, controlLimit },
    { MessageType::songOffer, "songOffer", toHost, controlLimit },
    { MessageType::songOfferAnswer, "songOfferAnswer", toMusician, controlLimit },
    { MessageType::uploadFileBegin, "uploadFileBegin", toHost, controlLimit },
    { MessageType::uploadFileData, "uploadFileData", toHost, dataChunkLimit },
    { MessageType::uploadFileEnd, "uploadFileEnd", toHost, controlLimit },
    { MessageType::uploadDone, "uploadDone", toHost, controlLimit },
};

// Gives null for a number that has no row, which both callers handle: payloadLimit with the
// control limit, messageTypeName with the bare number.
const Limit* find (juce::uint16 type) noexcept
{
    const auto* entry = std::find_if (std::begin (limits), std::end (limits),
                                      [type] (const Limit& l) { return isType (type, l.type); });
    return entry != std::end (limits) ? entry : nullptr;
}

int bitOf (Receiver receiver) noexcept
{
    return receiver == Receiver::host ? toHost : toMusician;
}
} // namespace

size_t payloadLimit (juce::uint16 type, Receiver receiver) noexcept
{
    const auto* entry = find (type);
    // A songList that reaches a host gets 64 KiB, not the 8 MiB a musician grants it.
    if (entry == nullptr || (entry->direction & bitOf (receiver)) == 0)
        return controlLimit;
    return entry->maxPayload;
}

size_t largestPayloadLimit (Receiver receiver) noexcept
{
    // Starts at controlLimit because payloadLimit returns that for unknown and misdirected types;
    // the result is thus never below what a single message is allowed. For a musician the song
    // list decides it, at 8 MiB.
    size_t largest = controlLimit;
    for (const auto& entry : limits)
        if ((entry.direction & bitOf (receiver)) != 0)
            largest = std::max (largest, entry.maxPayload);
    return largest;
}

bool isWithinLimit (const Message& message, Receiver receiver) noexcept
{
    // A payload exactly at the limit still passes.
    return message.payload.getSize() <= payloadLimit (message.type, receiver);
}

juce::String messageTypeName (juce::uint16 type)
{
    if (const auto* entry = find (type))
        return entry->name;
    return "type " + juce::String (type);
}

juce::String clipChatText (const juce::String& text)
{
    // Counts characters, not bytes: a text of 2001 loses the last one. At 12 bytes for an escape
    // pair, 2000 characters take 24000 bytes, well within the 65536 of a chat message.
    return text.length() > maxChatCharacters ? text.substring (0, maxChatCharacters) : text;
}
} // namespace corvala

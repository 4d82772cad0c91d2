#pragma once

#include <cstddef>

#include <juce_core/juce_core.h>

#include "dsp/SampleCodec.h"
#include "net/wire/Message.h"

namespace corvala
{
/*  How large each message may be after decryption. Every limit fits the largest payload a
    well-behaved peer sends; a receiver ends the connection of a peer whose message is larger, and
    never forwards it. Types meant for the other direction, and unknown ones, get the small limit of
    a control message: they are read and dropped anyway. */

/** Which end reads the message. */
enum class Receiver
{
    host,
    musician
};

/** The longest chat line, in characters, that is shown or forwarded. */
constexpr int maxChatCharacters = 2000;

/** Most samples in one jamAudio or monitorAudio chunk (one second at the highest song rate). */
constexpr int maxAudioChunkSamples = maxBlockSamples;

/** Most samples in one voice chunk: one second at the voice rate of 24 kHz. */
constexpr int maxVoiceChunkSamples = 24000;

/** The only message a connection accepts before its sign-in. */
constexpr size_t maxHelloPayload = 4096;

/** The largest payload a message of type may carry when receiver reads it. */
size_t payloadLimit (juce::uint16 type, Receiver receiver) noexcept;

/** The largest limit of any type for receiver: the frame size its reader accepts once signed in. */
size_t largestPayloadLimit (Receiver receiver) noexcept;

/** True when message is within its type's limit for receiver. */
bool isWithinLimit (const Message& message, Receiver receiver) noexcept;

/** A message type as a log line names it: its name, or its number when unknown. */
juce::String messageTypeName (juce::uint16 type);

/** Chat text cut to maxChatCharacters. */
juce::String clipChatText (const juce::String& text);
} // namespace corvala

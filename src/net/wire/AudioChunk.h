#pragma once

#include <juce_core/juce_core.h>

#include "dsp/SampleCodec.h"
#include "net/wire/Message.h"

namespace corvala
{
/*  Audio chunk (jamAudio, monitorAudio):  position (int64) | samples (int16 x count)
    Named audio chunk (voice):             nameLength (uint8) | name (UTF-8) | position (int64) | samples
    Integers little-endian, samples mono. A position is valid only when >= 0.

    Samples are in the 16-bit form of dsp/SampleCodec.h. */

juce::MemoryBlock makeAudioChunk (juce::int64 position, const float* samples, int count);

/** The name keeps at most its first 255 UTF-8 bytes (a cut may split a character). */
juce::MemoryBlock makeNamedAudioChunk (const juce::String& name, juce::int64 position, const float* samples, int count);

/** The same layout with the int16 samples copied unchanged (forwarding a musician's voice). The samples
    may come straight from a parsed chunk: they are read without alignment assumptions. */
juce::MemoryBlock makeNamedAudioChunkPcm (const juce::String& name, juce::int64 position, const juce::int16* samples,
                                          int count);

/** Reads an audio chunk. samples points into message's payload (valid until the message is read into
    again, and possibly unaligned: read it with readChunkSample). True only for a well-formed chunk with
    position >= 0 and at most maxAudioChunkSamples samples; a negative position still fills the outputs. */
bool parseAudioChunk (const Message& message, juce::int64& position, const juce::int16*& samples, int& count);

/** Reads a named chunk of at most maxVoiceChunkSamples samples; the name is decoded tolerantly. The
    samples may start at an odd address. */
bool parseNamedAudioChunk (const Message& message, juce::String& name, juce::int64& position,
                           const juce::int16*& samples, int& count);

} // namespace corvala

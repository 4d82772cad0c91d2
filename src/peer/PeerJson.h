#pragma once

#include <cstddef>

#include <juce_core/juce_core.h>

namespace corvala
{
/*  JSON whose bytes came from a peer: a message's payload, or a file a peer wrote (a received
    recording's meta.json, a song.json built from a host's song list). JUCE's parser recurses once per
    nesting level and gathers a number's integer digits in an int64 without a bound, so text nesting
    deep enough to exhaust the stack, or a number too long to hold, must never reach it. Every such
    text is read through here. Any thread. */

/** The deepest nesting a peer's JSON may have; our deepest (the song list) has four levels. */
constexpr int maxPeerJsonNesting = 32;

/** The most digits of a number's integer part: more can overflow an int64 while being read. */
constexpr int maxPeerJsonIntegerDigits = 18;

/** Why the text must not be parsed, as a phrase for a log line ("nests deeper than 32 levels"), or
    empty when JUCE's parser may read it. Strings are skipped. */
juce::String peerJsonHazard (const void* data, size_t size);

/** The bytes decoded as tolerant UTF-8 and parsed; void when they are empty, not JSON, or hazardous. */
juce::var parsePeerJson (const void* data, size_t size);

/** A file a peer wrote, parsed as a JSON object: the object, or void when the file is missing. A
    file that exists but is unreadable, hazardous, not JSON or not an object gives void too, and a log
    line naming its folder and why it was skipped. */
juce::var readPeerJsonObject (const juce::File& file);

/** As above; refusal tells why an existing file was skipped ("is not a JSON object"), and is empty
    when the object was read or the file is missing. */
juce::var readPeerJsonObject (const juce::File& file, juce::String& refusal);
} // namespace corvala

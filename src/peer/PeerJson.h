#pragma once

#include <cstddef>

#include <juce_core/juce_core.h>

namespace corvala
{
/*  JSON whose bytes came from a peer: every message's payload, a file a peer wrote (a received
    recording's meta.json, a song.json built from a host's song list) and the port-test service's
    answer. One strict reader (RFC 8259, peer/StrictJsonReader.h) parses all of it without recursing,
    so no text can exhaust the stack, and what it accepts is exactly what it parsed: no check runs
    ahead of another parser.

    Besides what RFC 8259 refuses, it refuses nesting deeper than maxPeerJsonNesting, a value that is
    neither an object nor an array at the top and a byte order mark (as juce::JSON::parse does), an
    integer beyond the int64 range (no var holds it), a string or key holding U+0000 (no
    juce::String can), an empty key (no juce::Identifier can be empty) and an escaped surrogate
    without its pair. The bytes are decoded as tolerant UTF-8 first
    (peer/TolerantUtf8.h), so a bad byte in a string reads as U+FFFD.

    The value is built as juce::JSON::parse builds it: objects as DynamicObjects with their keys in
    order (a repeated key keeps its first place and its last value), an integer as an int when its
    magnitude fits in 31 bits and as an int64 otherwise, any number with a fraction or exponent as a
    double (beyond a double's range: infinity, or zero, which the readers of PeerNumbers.h refuse or
    bound). Any thread. */

/** The deepest nesting a peer's JSON may have; our deepest (the song list) has four levels. */
constexpr int maxPeerJsonNesting = 32;

/** The bytes parsed; void when they are empty, not strict JSON or refused as above. */
juce::var parsePeerJson (const void* data, size_t size);

/** The same, and why the bytes were refused, as a phrase for a log line ("nests deeper than 32
    levels"); whyRefused is empty when the value was read. */
juce::var parsePeerJson (const void* data, size_t size, juce::String& whyRefused);

/** A file a peer wrote, parsed as a JSON object: the object, or void when the file is missing. A
    file that exists but is unreadable, refused, or not an object gives void too, and a log line
    naming its folder and why it was skipped. */
juce::var readPeerJsonObject (const juce::File& file);

/** The same, and why a file that exists was skipped ("nests deeper than 32 levels", "is not a JSON
    object", ...), so a window can show it; whySkipped is empty when the object was read or the file
    is missing. */
juce::var readPeerJsonObject (const juce::File& file, juce::String& whySkipped);

/** The value as juce::JSON::toString writes it, but for U+0007, which that writes as the escape
    "\a" that RFC 8259 has not: written as "\u0007" here, so a strict reader reads back what we
    wrote. Every JSON text we send or store is written through here. */
juce::String toPeerJsonText (const juce::var& value, bool allOnOneLine);
} // namespace corvala

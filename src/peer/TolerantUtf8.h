#pragma once

#include <string>

#include <juce_core/juce_core.h>

namespace corvala
{
/** Decodes bytes from a peer as UTF-8: each byte that does not start a well-formed sequence (bad lead
    byte, missing continuation, overlong form, surrogate, beyond U+10FFFF, cut off at the end) becomes
    U+FFFD. Never reads past size. */
juce::String decodeUtf8Tolerantly (const void* data, size_t size);

/** The same bytes with each of those replaced by U+FFFD's, as UTF-8; unlike a juce::String it keeps
    every NUL byte and what follows it. */
std::string wellFormedUtf8 (const void* data, size_t size);
} // namespace corvala

#pragma once

#include <juce_core/juce_core.h>

namespace corvala
{
/** Decodes bytes from a peer as UTF-8: each byte that does not start a well-formed sequence (bad lead
    byte, missing continuation, overlong form, surrogate, beyond U+10FFFF, cut off at the end) becomes
    U+FFFD. Never reads past size. */
juce::String decodeUtf8Tolerantly (const void* data, size_t size);
} // namespace corvala

#pragma once

#include <juce_core/juce_core.h>

namespace corvala
{
/*  The program's 16-bit sample form: little-endian signed samples, full scale 32767. A float is clamped
    to [-1, 1], scaled in single precision and rounded halves to the even neighbour; NaN becomes 0. */

/** The most samples one received audio block may carry: one second at 96 kHz. Receivers refuse
    larger blocks and size their conversion buffers by it. */
constexpr int maxBlockSamples = 96000;

/** Sample index of a block of 16-bit samples, read without assuming alignment or host byte order. */
inline juce::int16 readChunkSample (const juce::int16* samples, int index) noexcept
{
    const auto* bytes = reinterpret_cast<const unsigned char*> (samples) + 2 * static_cast<size_t> (index);
    return static_cast<juce::int16> (static_cast<juce::uint16> (bytes[0] | (bytes[1] << 8)));
}

/** Writes v at out as two little-endian bytes. */
inline void writeChunkSample (unsigned char* out, juce::int16 v) noexcept
{
    const auto u = static_cast<juce::uint16> (v);
    out[0] = static_cast<unsigned char> (u);
    out[1] = static_cast<unsigned char> (u >> 8);
}

/** The 16-bit value sent for x. */
juce::int16 floatToChunkSample (float x) noexcept;
} // namespace corvala

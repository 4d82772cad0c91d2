#pragma once

#include <optional>

#include <juce_core/juce_core.h>

namespace corvala
{
/*  Numbers a peer sent, bounded before they become integers. A parsed JSON value can be a double far
    outside any integer (1e300, 1e999 reads as infinity) or text that reads as NaN, and converting
    such a value to an integer is undefined, also inside juce::var's own operators: every number
    read from a peer's message or file passes through here instead.

    A value counts as a number when it is an int, int64 or double var, a bool (0 or 1), or text that
    is a plain decimal number ("12", "-3.5e2"); anything else (void, objects, arrays, "NaN", "inf",
    other text) is not a number. Any thread. */

/** The value as an integer in [min, max], its fraction dropped; nothing when it is not a finite
    number or lies outside the range. For fields where a wrong value must be refused. */
std::optional<juce::int64> peerInteger (const juce::var& value, juce::int64 min, juce::int64 max) noexcept;

/** The value as an integer clamped to [min, max], its fraction dropped; fallback when it is not a
    finite number (so NaN, infinities and text never reach a conversion). For fields where a wrong
    value may safely be bent into range. */
juce::int64 clampedPeerInteger (const juce::var& value, juce::int64 min, juce::int64 max,
                                juce::int64 fallback) noexcept;

/** The value clamped to [min, max] as a double; fallback when it is not a finite number. */
double clampedPeerDouble (const juce::var& value, double min, double max, double fallback) noexcept;
} // namespace corvala

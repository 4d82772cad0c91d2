#pragma once

#include <utility>
#include <vector>

#include <juce_core/juce_core.h>

namespace corvala
{
/** One effect of a chain: a catalogue type id and its parameter values in stored order. The
    list may be incomplete; missing values read as the catalogue default. */
struct FxEffect
{
    juce::String type;
    std::vector<std::pair<juce::String, float>> params;

    /** The first stored value of that parameter, else its catalogue default, else 0. */
    float getParam (const juce::String& id) const;

    /** Sets the first stored value of that parameter, or appends it. */
    void setParam (const juce::String& id, float value);

    bool operator== (const FxEffect& other) const { return type == other.type && params == other.params; }
    bool operator!= (const FxEffect& other) const { return !operator== (other); }
};

/** An effect chain in signal order; empty means no effects. */
using FxSettings = std::vector<FxEffect>;

/** The effect of that type with every catalogue parameter at its default; an unknown id gives
    an effect without parameters. */
FxEffect makeDefaultFxEffect (const juce::String& id);

/** dB to a linear factor; at or below -100 dB the factor is 0. */
float fxDecibelsToGain (float dB) noexcept;

/** The stored JSON form: an array of {"type": id, <param id>: value, ...} in chain order. */
juce::var fxSettingsToVar (const FxSettings& settings);

/** Reads the array form, or the older {"low", "mid", "high", "reverb"} object form. Unknown
    types are skipped, absent values take their default, values are limited to the catalogue's
    ranges (a value that is not a finite number takes the default). */
FxSettings fxSettingsFromVar (const juce::var& value);
} // namespace corvala

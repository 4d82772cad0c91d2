/*
 * Holds the fixed table of effect types with the range, default and unit of each parameter, and
 * the lookups into it. The table is built on the first call of fxTypeCatalog and then shared, so
 * the pointers that findFxType and findParam return stay valid while the program runs. Settings
 * code uses it to decide which types and keys exist, and passes stored numbers through sanitise to
 * bring them into range.
 */
#include "dsp/FxCatalog.h"

#include <cmath>

namespace corvala
{
namespace
{
// Leaving out the last argument gives a skew mid point of 0, hence a linear slider.
FxParamSpec param (const char* id, const char* label, float minValue, float maxValue, float defaultValue,
                   const char* unit, float skewMidPoint = 0.0f)
{
    return { id, label, minValue, maxValue, defaultValue, unit, skewMidPoint };
}

// The ids are also the keys of the stored settings, so renaming one makes saved values under the
// old name unreadable. No parameter may be called "type", because that key holds the effect's own
// id. Narrowing a range also changes loaded chains, since their values are limited to it.
std::vector<FxTypeSpec> buildCatalog()
{
    return {
        { "lowcut", "Low Cut", { param ("freq", "Frequency", 20.0f, 1000.0f, 80.0f, " Hz", 200.0f) } },
        { "highcut", "High Cut", { param ("freq", "Frequency", 1000.0f, 20000.0f, 12000.0f, " Hz", 6000.0f) } },
        { "eq",
          "Equalizer",
          { param ("low", "Low", -12.0f, 12.0f, 0.0f, " dB"), param ("mid", "Mid", -12.0f, 12.0f, 0.0f, " dB"),
            param ("high", "High", -12.0f, 12.0f, 0.0f, " dB") } },
        { "gate",
          "Noise Gate",
          { param ("threshold", "Threshold", -80.0f, 0.0f, -50.0f, " dB"),
            param ("ratio", "Ratio", 1.0f, 20.0f, 10.0f, ":1"),
            param ("attack", "Attack", 0.1f, 100.0f, 1.0f, " ms", 10.0f),
            param ("release", "Release", 10.0f, 1000.0f, 100.0f, " ms", 200.0f) } },
        { "comp",
          "Compressor",
          { param ("threshold", "Threshold", -60.0f, 0.0f, -18.0f, " dB"),
            param ("ratio", "Ratio", 1.0f, 20.0f, 3.0f, ":1"),
            param ("attack", "Attack", 0.1f, 200.0f, 10.0f, " ms", 20.0f),
            param ("release", "Release", 10.0f, 1000.0f, 150.0f, " ms", 200.0f),
            param ("makeup", "Makeup", 0.0f, 24.0f, 0.0f, " dB") } },
        { "dist",
          "Distortion",
          { param ("drive", "Drive", 0.0f, 40.0f, 12.0f, " dB"),
            param ("level", "Level", -24.0f, 6.0f, 0.0f, " dB") } },
        { "chorus",
          "Chorus",
          { param ("rate", "Rate", 0.05f, 5.0f, 1.0f, " Hz", 1.0f), param ("depth", "Depth", 0.0f, 1.0f, 0.25f, ""),
            param ("delay", "Delay", 1.0f, 60.0f, 7.0f, " ms", 15.0f),
            param ("feedback", "Feedback", -0.95f, 0.95f, 0.0f, ""), param ("mix", "Mix", 0.0f, 1.0f, 0.5f, "") } },
        { "phaser",
          "Phaser",
          { param ("rate", "Rate", 0.05f, 5.0f, 0.5f, " Hz", 1.0f), param ("depth", "Depth", 0.0f, 1.0f, 0.5f, ""),
            param ("freq", "Centre", 100.0f, 5000.0f, 1000.0f, " Hz", 800.0f),
            param ("feedback", "Feedback", -0.95f, 0.95f, 0.0f, ""), param ("mix", "Mix", 0.0f, 1.0f, 0.5f, "") } },
        { "delay",
          "Delay / Echo",
          { param ("time", "Time", 10.0f, 2000.0f, 350.0f, " ms", 400.0f),
            param ("feedback", "Feedback", 0.0f, 0.9f, 0.35f, ""), param ("mix", "Mix", 0.0f, 1.0f, 0.3f, "") } },
        { "reverb",
          "Reverb",
          { param ("room", "Room", 0.0f, 1.0f, 0.55f, ""), param ("damping", "Damping", 0.0f, 1.0f, 0.45f, ""),
            param ("width", "Width", 0.0f, 1.0f, 1.0f, ""), param ("mix", "Mix", 0.0f, 1.0f, 0.3f, "") } },
        { "limiter",
          "Limiter",
          { param ("ceiling", "Ceiling", -12.0f, 0.0f, -1.0f, " dB"),
            param ("release", "Release", 1.0f, 500.0f, 100.0f, " ms", 100.0f) } },
    };
}
} // namespace

float FxParamSpec::sanitise (double value) const noexcept
{
    // This test has to come first: NaN fails every comparison, so limiting could not bring it into
    // range. Infinity also gives the default, not the nearer limit.
    if (!std::isfinite (value))
        return defaultValue;

    // Limiting in double before the cast keeps a huge value from overflowing float: 1e300 for a
    // low cut frequency becomes 1000.
    return (float) juce::jlimit ((double) minValue, (double) maxValue, value);
}

const FxParamSpec* FxTypeSpec::findParam (const juce::String& paramId) const noexcept
{
    // The comparison is exact and case-sensitive. The result points into params, so it lasts only
    // as long as that vector is unchanged.
    for (const auto& p : params)
        if (p.id == paramId)
            return &p;

    return nullptr;
}

const std::vector<FxTypeSpec>& fxTypeCatalog()
{
    // A function-local static is initialised exactly once, even when several threads make the
    // first call together.
    static const std::vector<FxTypeSpec> catalog = buildCatalog();
    return catalog;
}

const FxTypeSpec* findFxType (const juce::String& id)
{
    for (const auto& type : fxTypeCatalog())
        if (type.id == id)
            return &type;

    return nullptr;
}
} // namespace corvala

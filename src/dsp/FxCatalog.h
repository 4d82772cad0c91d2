#pragma once

#include <vector>

#include <juce_core/juce_core.h>

namespace corvala
{
/** One parameter of an effect type, as the editor shows it. A skew mid point of 0 means a
    linear slider. */
struct FxParamSpec
{
    juce::String id;
    juce::String label;
    float minValue = 0.0f;
    float maxValue = 1.0f;
    float defaultValue = 0.0f;
    juce::String unit;
    float skewMidPoint = 0.0f;

    /** The value limited to the range; a value that is not finite gives the default. */
    float sanitise (double value) const noexcept;
};

/** One effect type: its id, its menu label and its parameters in display order. */
struct FxTypeSpec
{
    juce::String id;
    juce::String label;
    std::vector<FxParamSpec> params;

    const FxParamSpec* findParam (const juce::String& paramId) const noexcept;
};

/** The eleven effect types in add-menu order. Built once, never changed: safe on any thread. */
const std::vector<FxTypeSpec>& fxTypeCatalog();

/** The catalogue row with exactly this id, or null. */
const FxTypeSpec* findFxType (const juce::String& id);
} // namespace corvala

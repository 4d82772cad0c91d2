/*
 * Converts effect chains to and from their stored form and gives access to single parameter
 * values. Reading goes through the catalogue: fxSettingsFromVar picks the array or the older
 * object form, and both build effects whose values are limited by sanitise. Writing follows the
 * effect's own list instead, so it can hold fewer parameters than the catalogue does. getParam
 * closes that gap by falling back to the catalogue default.
 */
#include "dsp/FxSettings.h"

#include "dsp/FxCatalog.h"

#include <cmath>

namespace corvala
{
namespace
{
bool isNumber (const juce::var& v)
{
    // Booleans and numeric strings are refused, although juce::var would convert them: "3" counts
    // as absent.
    return v.isInt() || v.isInt64() || v.isDouble();
}

// A stored number, or NaN when the key is absent or holds something else.
double readNumber (const juce::var& object, const juce::Identifier& key)
{
    const auto& v = object.getProperty (key, {});
    return isNumber (v) ? (double) v : std::nan ("");
}

FxEffect readEffect (const FxTypeSpec& type, const juce::var& element)
{
    FxEffect effect;
    effect.type = type.id;

    // Walking the catalogue, not the stored keys, drops unknown keys and yields every parameter in
    // catalogue order. A missing one arrives as NaN, which sanitise turns into the default.
    for (const auto& p : type.params)
        effect.params.emplace_back (p.id, p.sanitise (readNumber (element, juce::Identifier (p.id))));

    return effect;
}

FxSettings readArrayForm (const juce::Array<juce::var>& elements)
{
    FxSettings settings;

    for (const auto& element : elements)
        if (auto* type = findFxType (element.getProperty ("type", {}).toString()))
            settings.push_back (readEffect (*type, element));

    return settings;
}

// The older per-channel form: three EQ bands and a reverb amount.
FxSettings readObjectForm (const juce::var& object)
{
    auto amount = [&object] (const char* key)
    {
        const auto v = readNumber (object, key);
        return std::isfinite (v) ? v : 0.0;
    };

    const double low = amount ("low"), mid = amount ("mid"), high = amount ("high"), reverb = amount ("reverb");
    FxSettings settings;

    // One audible band is enough to add the EQ, and then all three values are kept: low 0.04 with
    // mid 3 stores both. The EQ goes in before the reverb, which fixes the signal order.
    if (std::abs (low) > 0.05 || std::abs (mid) > 0.05 || std::abs (high) > 0.05)
    {
        auto eq = makeDefaultFxEffect ("eq");
        // The lookups here and for the reverb are dereferenced directly, so these type and
        // parameter ids must remain in the catalogue.
        const auto* type = findFxType ("eq");
        eq.setParam ("low", type->findParam ("low")->sanitise (low));
        eq.setParam ("mid", type->findParam ("mid")->sanitise (mid));
        eq.setParam ("high", type->findParam ("high")->sanitise (high));
        settings.push_back (std::move (eq));
    }

    // The old amount becomes the mix, limited to 1, while room, damping and width take their
    // defaults. A negative amount adds no reverb.
    if (reverb > 0.005)
    {
        auto effect = makeDefaultFxEffect ("reverb");
        effect.setParam ("mix", findFxType ("reverb")->findParam ("mix")->sanitise (reverb));
        settings.push_back (std::move (effect));
    }

    return settings;
}
} // namespace

float FxEffect::getParam (const juce::String& id) const
{
    for (const auto& [paramId, value] : params)
        if (paramId == id)
            return value;

    if (const auto* t = findFxType (type))
        if (const auto* p = t->findParam (id))
            return p->defaultValue;

    return 0.0f;
}

void FxEffect::setParam (const juce::String& id, float value)
{
    for (auto& [paramId, stored] : params)
    {
        if (paramId == id)
        {
            stored = value;
            return;
        }
    }

    params.emplace_back (id, value);
}

FxEffect makeDefaultFxEffect (const juce::String& id)
{
    FxEffect effect;
    effect.type = id;

    if (const auto* t = findFxType (id))
        for (const auto& p : t->params)
            effect.params.emplace_back (p.id, p.defaultValue);

    return effect;
}

float fxDecibelsToGain (float dB) noexcept
{
    // For example, -6 dB gives about 0.501.
    return dB > -100.0f ? std::pow (10.0f, dB / 20.0f) : 0.0f;
}

juce::var fxSettingsToVar (const FxSettings& settings)
{
    juce::Array<juce::var> elements;

    for (const auto& effect : settings)
    {
        auto* object = new juce::DynamicObject();
        object->setProperty ("type", effect.type);

        // An Identifier must not be empty, a parameter named "type" would overwrite the effect's
        // id, and JSON has no form for NaN or infinity. A skipped value reads as its default on
        // loading.
        for (const auto& [id, value] : effect.params)
            if (id.isNotEmpty() && id != "type" && std::isfinite (value))
                object->setProperty (juce::Identifier (id), (double) value);

        // The var takes shared ownership of the reference-counted object, so nothing here deletes
        // it.
        elements.add (juce::var (object));
    }

    return juce::var (elements);
}

FxSettings fxSettingsFromVar (const juce::var& value)
{
    if (const auto* elements = value.getArray())
        return readArrayForm (*elements);

    if (value.getDynamicObject() != nullptr)
        return readObjectForm (value);

    return {};
}
} // namespace corvala

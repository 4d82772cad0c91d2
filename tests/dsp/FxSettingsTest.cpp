/*
 * Checks how effect settings are looked up, defaulted, limited and turned into JSON and back.
 * Stored values come first, catalogue defaults fill what is missing, and the reader drops elements
 * it can't use instead of rejecting the whole chain. The reader takes an array of effects as well
 * as an older single object, and both give the same list of effects in processing order.
 */
#include <gtest/gtest.h>

#include "dsp/FxCatalog.h"
#include "dsp/FxSettings.h"

#include <cmath>

using namespace corvala;

TEST (FxSettings, CatalogueAndParameterLookup)
{
    const auto& catalog = fxTypeCatalog();
    ASSERT_EQ (catalog.size(), 11u);
    EXPECT_EQ (catalog.front().id, "lowcut");
    EXPECT_EQ (catalog.back().id, "limiter");
    EXPECT_EQ (findFxType ("Delay"), nullptr); // exact, case-sensitive
    ASSERT_NE (findFxType ("delay"), nullptr);
    EXPECT_EQ (findFxType ("delay")->label, "Delay / Echo");

    const auto delay = makeDefaultFxEffect ("delay");
    ASSERT_EQ (delay.params.size(), 3u);
    EXPECT_EQ (delay.params[0].first, "time");
    EXPECT_EQ (delay.params[1].second, 0.35f);

    // The lookup has three steps: the stored value (120), then the type's catalogue default (0.3
    // for mix), then 0 when the type or the parameter is unknown.
    FxEffect partial{ "delay", { { "time", 120.0f } } };
    EXPECT_EQ (partial.getParam ("time"), 120.0f);
    EXPECT_EQ (partial.getParam ("mix"), 0.3f);
    EXPECT_EQ (partial.getParam ("nonsense"), 0.0f);
    EXPECT_EQ ((FxEffect{ "unknown", {} }.getParam ("mix")), 0.0f);
    EXPECT_TRUE (makeDefaultFxEffect ("unknown").params.empty());

    // The gain is 10 ^ (dB / 20), so 12 dB gives 3.98107. At -100 dB the result must be exactly 0,
    // not the 0.00001 of the formula.
    EXPECT_NEAR (fxDecibelsToGain (12.0f), 3.98107f, 1e-4f);
    EXPECT_EQ (fxDecibelsToGain (-100.0f), 0.0f);
    EXPECT_EQ (fxDecibelsToGain (0.0f), 1.0f);
}

TEST (FxSettings, JsonRoundTripKeepsOrderAndFloatValues)
{
    FxSettings chain{ makeDefaultFxEffect ("delay"), makeDefaultFxEffect ("eq"), makeDefaultFxEffect ("limiter") };
    chain[1].setParam ("mid", -7.5f);

    const auto text = juce::JSON::toString (fxSettingsToVar (chain));
    const auto parsed = juce::JSON::parse (text);
    ASSERT_TRUE (parsed.isArray());
    EXPECT_EQ (parsed[0]["type"].toString(), "delay");
    EXPECT_EQ ((double) parsed[0]["feedback"], (double) 0.35f); // the float widened, not 0.35
    // Property 0 is the type, and the parameters follow in their stored order.
    EXPECT_EQ (parsed[0].getDynamicObject()->getProperties().getName (1).toString(), "time");

    // Exact equality holds because widening a float to double loses nothing and the JSON text
    // keeps enough digits to get the same float back.
    EXPECT_EQ (fxSettingsFromVar (parsed), chain);
}

TEST (FxSettings, ReaderSkipsUnknownTypesAndFillsDefaults)
{
    // Two of the five elements survive: the first has an unknown type, the third has none, and the
    // last is not an object. The extra property of the delay is left out, as the comparison with
    // exactly three parameters shows.
    const auto parsed = juce::JSON::parse (R"([{"type": "wah", "rate": 3},
                                              {"type": "delay", "mix": 0.5, "colour": 7},
                                              {"mix": 1},
                                              {"type": "reverb", "room": "large"},
                                              42])");
    const auto chain = fxSettingsFromVar (parsed);
    ASSERT_EQ (chain.size(), 2u);

    const FxEffect delay{ "delay", { { "time", 350.0f }, { "feedback", 0.35f }, { "mix", 0.5f } } };
    EXPECT_EQ (chain[0], delay);
    EXPECT_EQ (chain[1], makeDefaultFxEffect ("reverb")); // a non-number takes the default
    EXPECT_TRUE (fxSettingsFromVar ({}).empty());
    EXPECT_TRUE (fxSettingsFromVar ("text").empty());
}

TEST (FxSettings, OutOfRangeAndNonFiniteValuesAreLimited)
{
    // Built by hand because JSON text has no way to write NaN. The var below takes shared
    // ownership of the object, so nothing here deletes it.
    auto* object = new juce::DynamicObject();
    object->setProperty ("type", "delay");
    object->setProperty ("time", 1.0e9);
    object->setProperty ("feedback", std::nan (""));
    object->setProperty ("mix", -5.0);
    juce::Array<juce::var> elements{ juce::var (object) };

    const auto chain = fxSettingsFromVar (juce::var (elements));
    ASSERT_EQ (chain.size(), 1u);
    // Values out of range go to the nearest limit, but NaN has no nearest limit, so feedback takes
    // its default.
    EXPECT_EQ (chain[0].getParam ("time"), 2000.0f);
    EXPECT_EQ (chain[0].getParam ("feedback"), 0.35f);
    EXPECT_EQ (chain[0].getParam ("mix"), 0.0f);

    // The number is too large for a double, so what reaches the reader depends on the parser; the
    // test asks only for a finite result.
    const auto infinite = fxSettingsFromVar (juce::JSON::parse (R"([{"type": "highcut", "freq": 1e400}])"));
    ASSERT_EQ (infinite.size(), 1u);
    EXPECT_TRUE (std::isfinite (infinite[0].getParam ("freq")));
}

TEST (FxSettings, OlderObjectFormAtItsThresholds)
{
    struct Case
    {
        const char* json;
        bool hasEq;
        bool hasReverb;
    };

    // An EQ is created when a band is more than 0.05 away from 0 in either direction, and a reverb
    // when its amount is over 0.005. Values exactly on a threshold, as in the second row, create
    // nothing.
    const Case cases[] = {
        { R"({})", false, false },
        { R"({"low": 0.05, "mid": -0.05, "high": 0.05, "reverb": 0.005})", false, false },
        { R"({"low": 0.0501})", true, false },
        { R"({"high": -0.06, "reverb": 0.0051})", true, true },
        { R"({"reverb": 0.4})", false, true },
    };

    for (const auto& c : cases)
    {
        const auto chain = fxSettingsFromVar (juce::JSON::parse (c.json));
        const auto expected = (size_t) c.hasEq + (size_t) c.hasReverb;
        ASSERT_EQ (chain.size(), expected) << c.json;

        if (c.hasEq)
        {
            EXPECT_EQ (chain[0].type, "eq") << c.json;
        }

        // The reverb comes after the EQ, so it is the last element whether or not an EQ exists.
        if (c.hasReverb)
        {
            EXPECT_EQ (chain.back().type, "reverb") << c.json;
        }
    }

    const auto chain = fxSettingsFromVar (juce::JSON::parse (R"({"low": 3, "mid": 40, "high": -2, "reverb": 0.25})"));
    ASSERT_EQ (chain.size(), 2u);
    EXPECT_EQ (chain[0].getParam ("low"), 3.0f);
    EXPECT_EQ (chain[0].getParam ("mid"), 12.0f); // limited to the band's range
    EXPECT_EQ (chain[0].getParam ("high"), -2.0f);
    // The old amount becomes the reverb's mix; room has no counterpart in this form and takes its
    // default.
    EXPECT_EQ (chain[1].getParam ("mix"), 0.25f);
    EXPECT_EQ (chain[1].getParam ("room"), 0.55f);
}

#include "peer/PeerNumbers.h"

#include <cmath>
#include <limits>
#include <locale>
#include <sstream>

namespace corvala
{
namespace
{
// 2^63: the first double above every int64. Only a double below it (and not below -2^63) converts.
constexpr double int64Bound = 9223372036854775808.0;

// Longer text is no number of any message, and is not worth reading.
constexpr int maxNumberText = 64;

std::optional<double> numberFromText (const juce::String& text)
{
    const auto trimmed = text.trim();
    if (trimmed.isEmpty() || trimmed.length() > maxNumberText || !trimmed.containsOnly ("0123456789+-.eE"))
        return std::nullopt;

    // The stream reads no "nan" or "inf", refuses what overflows and ignores the program's locale.
    std::istringstream in (trimmed.toStdString());
    in.imbue (std::locale::classic());
    double result = 0.0;
    in >> result;
    if (in.fail() || !in.eof())
        return std::nullopt;
    return result;
}

/** The value as a finite double, or an exact integer when the var holds one. */
struct Number
{
    bool isInteger = false;
    juce::int64 integer = 0;
    double real = 0.0;
};

std::optional<Number> readNumber (const juce::var& value)
{
    if (value.isInt() || value.isInt64() || value.isBool())
        return Number{ true, static_cast<juce::int64> (value), 0.0 };

    std::optional<double> real;
    if (value.isDouble())
        real = static_cast<double> (value);
    else if (value.isString())
        real = numberFromText (value.toString());

    if (!real.has_value() || !std::isfinite (*real))
        return std::nullopt;
    return Number{ false, 0, *real };
}

/** A finite double as an integer; values beyond the int64 range land on its ends. */
juce::int64 toInt64Saturated (double real) noexcept
{
    if (real >= int64Bound)
        return std::numeric_limits<juce::int64>::max();
    if (real < -int64Bound)
        return std::numeric_limits<juce::int64>::min();
    return static_cast<juce::int64> (real);
}
} // namespace

std::optional<juce::int64> peerInteger (const juce::var& value, juce::int64 min, juce::int64 max) noexcept
{
    try
    {
        const auto number = readNumber (value);
        if (!number.has_value())
            return std::nullopt;
        if (!number->isInteger && !(number->real >= -int64Bound && number->real < int64Bound))
            return std::nullopt;

        const auto integer = number->isInteger ? number->integer : static_cast<juce::int64> (number->real);
        if (integer < min || integer > max)
            return std::nullopt;
        return integer;
    }
    catch (...) // the text stream may fail to allocate
    {
        return std::nullopt;
    }
}

juce::int64 clampedPeerInteger (const juce::var& value, juce::int64 min, juce::int64 max, juce::int64 fallback) noexcept
{
    try
    {
        const auto number = readNumber (value);
        if (!number.has_value())
            return fallback;
        return juce::jlimit (min, max, number->isInteger ? number->integer : toInt64Saturated (number->real));
    }
    catch (...)
    {
        return fallback;
    }
}

double clampedPeerDouble (const juce::var& value, double min, double max, double fallback) noexcept
{
    try
    {
        const auto number = readNumber (value);
        if (!number.has_value())
            return fallback;
        return juce::jlimit (min, max, number->isInteger ? static_cast<double> (number->integer) : number->real);
    }
    catch (...)
    {
        return fallback;
    }
}
} // namespace corvala

#pragma once

#include <functional>

#include <juce_core/juce_core.h>

namespace corvala
{
/** A millisecond counter that wraps at 2^32 (the system's millisecond tick). The sessions take one so
    that tests drive their state machines on a clock of their own. */
using Clock = std::function<juce::uint32()>;

/** The system's millisecond counter. */
inline Clock systemClock()
{
    return [] { return juce::Time::getMillisecondCounter(); };
}

/** to - from in milliseconds, right across the counter's wrap (for spans under 24 days). */
inline juce::int32 millisecondsBetween (juce::uint32 from, juce::uint32 to) noexcept
{
    return static_cast<juce::int32> (to - from);
}
} // namespace corvala

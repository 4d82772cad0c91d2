#pragma once

#include <juce_core/juce_core.h>

namespace corvala::platform
{
/**
    Playing a source through a sink ("listen to this device"): a loopback module of the sound
    server from the source to the sink, or to the default sink when none is named.
*/
class PulseLoopback
{
public:
    enum class Outcome
    {
        done,
        noServer,
        noSource,
        refused
    };

    /** Whether the source is played back, and where (empty: the default sink). False when the
        server cannot be reached or has no such source. */
    static bool read (const juce::String& sourceName, bool& enabled, juce::String& sinkName);

    /** Plays the source through sinkName (empty: the default sink) or stops playing it; a refusal
        fills errorCode with the server's error code. */
    static Outcome write (const juce::String& sourceName, bool enabled, const juce::String& sinkName, int& errorCode);
};
} // namespace corvala::platform

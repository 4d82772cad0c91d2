#pragma once

#include <map>

#include <juce_core/juce_core.h>

namespace corvala::platform
{
/**
    The sound server's memory of where each kind of playback stream plays (its stream-restore
    extension): a stream moved to a sink is remembered under the stream's restore key, and new
    streams of that key start on that sink.
*/
class PulseStreamRestore
{
public:
    /** The server answers the extension. */
    static bool isAvailable();

    /** Remembered sink names by restore key; entries without a sink are left out. */
    static bool readDevices (std::map<juce::String, juce::String>& devicesByKey);

    /** Forgets the sink remembered for key (its volume and mute stay remembered), so its streams
        follow the default sink again. False with the server's error code when refused. */
    static bool forgetDevice (const juce::String& key, int& errorCode);
};
} // namespace corvala::platform

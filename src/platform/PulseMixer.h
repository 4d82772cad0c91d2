#pragma once

#include <vector>

#include <juce_core/juce_core.h>

#include "platform/PulseContext.h"

namespace corvala::platform
{
/** One playback stream of a client on the sound server, with the sink it plays into. */
struct PulseSinkInput
{
    juce::uint32 index = 0;
    int processId = 0; // 0 when the stream names no process (the server's own streams)
    juce::String processBinary;
    juce::String restoreKey; // the key under which the server remembers the stream's device
    juce::uint32 sinkIndex = 0;
    juce::String sinkName, sinkDescription, sinkMonitorSource;
    bool corked = false;
    float volume = 1.0f; // the loudest channel, 1.0 = the server's normal volume
    bool mute = false;
    int numChannels = 2;
};

/**
    The playback streams of other applications on the sound server: listing them, their volume
    and mute, and moving them to another sink. Every call holds the shared mainloop lock for its
    own duration; none may be made from a libpulse callback.
*/
class PulseMixer
{
public:
    /** All playback streams that play into a sink, in the server's order; false when the server
        cannot be reached. A new stream the server is still setting up is waited for briefly. */
    static bool listSinkInputs (std::vector<PulseSinkInput>& result);

    /** Sets every channel of the stream to volume (1.0 = normal); false when the server refuses. */
    static bool setVolume (juce::uint32 sinkInputIndex, int numChannels, float volume);
    static bool setMute (juce::uint32 sinkInputIndex, bool mute);

    /** Moves the stream to the sink of that name; the server then remembers the sink for streams
        of the same kind. False with the server's error code when refused. */
    static bool moveToSink (juce::uint32 sinkInputIndex, const juce::String& sinkName, int& errorCode);

    /** The server's error codes that callers report themselves. */
    static constexpr int accessDeniedCode = 1, noSuchEntityCode = 5, connectionRefusedCode = 6;
};
} // namespace corvala::platform

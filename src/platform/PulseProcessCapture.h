#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/PulseMonitorStream.h"

namespace corvala::platform
{
/**
    Records what one process and its descendants play, without changing what they play: a monitor
    stream on each of their playback streams, mixed into interleaved stereo float frames at
    sampleRate. All calls come from one thread (the capture's own).
*/
class PulseProcessCapture
{
public:
    /** onDataReady runs on the mainloop thread whenever a stream received frames. */
    PulseProcessCapture (int rootProcessId, std::function<void()> onDataReady);
    ~PulseProcessCapture();

    /** Attaches to playback streams of the process tree that started since, lets go of those that
        ended. False when the server cannot be reached. */
    bool refresh();

    /** Mixes what every stream received since the last call into frames; returns the frame count.
        A hole in a stream (the server sent no data) is silence. */
    int read (std::vector<float>& frames);

    int getNumStreams() const;

    /** The server can record single playback streams. */
    static bool isSupported();

    static constexpr int sampleRate = 48000;
    static constexpr int numChannels = 2;

private:
    struct Monitor
    {
        std::unique_ptr<PulseMonitorStream> stream;
        std::vector<float> pending;
    };

    const int rootProcessId;
    std::function<void()> onDataReady;
    std::vector<Monitor> monitors;

    JUCE_DECLARE_NON_COPYABLE (PulseProcessCapture)
};
} // namespace corvala::platform

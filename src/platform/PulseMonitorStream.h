#pragma once

#include <functional>

#include <juce_core/juce_core.h>

struct pa_stream;

namespace corvala::platform
{
/**
    A record stream of float frames that hears one playback stream (sink input) alone, taken from
    its sink's monitor source. Owns its libpulse stream; construction and destruction take the
    shared mainloop lock themselves.
*/
class PulseMonitorStream
{
public:
    struct Format
    {
        int sampleRate = 48000;
        int numChannels = 2;
        int fragmentFrames = 480;
        bool peaksOnly = false; // the server sends one peak value per fragment instead of the audio
    };

    /** onReadable runs on the mainloop thread, with the lock held, whenever frames arrived; it may
        drain the stream it is given. */
    PulseMonitorStream (juce::uint32 sinkInputIndex, const juce::String& monitorSourceName, Format format,
                        std::function<void (PulseMonitorStream&)> onReadable);
    ~PulseMonitorStream();

    /** Connected or still connecting. Call with the lock held. */
    bool isAlive() const;

    /** Hands every fragment received so far to consume (nullptr for a hole: that many frames of
        silence), then lets it go. Call with the lock held (the onReadable callback may). */
    void drain (const std::function<void (const float* frames, int numFrames)>& consume);

    juce::uint32 getSinkInputIndex() const noexcept { return sinkInputIndex; }
    int getNumChannels() const noexcept { return format.numChannels; }

private:
    static void onRead (pa_stream*, size_t, void* userdata);

    const juce::uint32 sinkInputIndex;
    const Format format;
    std::function<void (PulseMonitorStream&)> onReadable;
    pa_stream* stream = nullptr;

    JUCE_DECLARE_NON_COPYABLE (PulseMonitorStream)
};
} // namespace corvala::platform

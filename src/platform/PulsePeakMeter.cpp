/*
 * Has the server send one peak value at a time for a stream, stores the newest with its arrival
 * time on the mainloop thread, and lets getPeak read both as atomics without the lock.
 */
#include "platform/PulsePeakMeter.h"

#include <cmath>

namespace corvala::platform
{
PulsePeakMeter::PulsePeakMeter (juce::uint32 sinkInputIndex, const juce::String& monitorSourceName)
{
    PulseMonitorStream::Format format;
    format.sampleRate = ratePerSecond;
    format.numChannels = 1;
    format.fragmentFrames = 1;
    format.peaksOnly = true;
    // The callback may run before this assignment is done, so takePeaks works on the stream it is
    // handed, not on the member.
    stream = std::make_unique<PulseMonitorStream> (sinkInputIndex, monitorSourceName, format,
                                                   [this] (PulseMonitorStream& source) { takePeaks (source); });
}

float PulsePeakMeter::getPeak() const noexcept
{
    const auto age = juce::Time::getMillisecondCounter() - updatedAt.load();
    return age <= staleAfterMs ? peak.load() : 0.0f;
}

void PulsePeakMeter::takePeaks (PulseMonitorStream& source)
{
    // Mainloop thread, lock held.
    auto latest = -1.0f;

    source.drain (
        [&latest] (const float* frames, int numFrames)
        {
            latest = 0.0f; // a hole is silence

            if (frames != nullptr)
                for (int i = 0; i < numFrames; ++i)
                    latest = std::abs (frames[i]);
        });

    if (latest >= 0.0f)
    {
        // Stored before the time, which getPeak reads first: a fresh time is not paired with an
        // older peak.
        peak = latest;
        updatedAt = juce::Time::getMillisecondCounter();
    }
}
} // namespace corvala::platform

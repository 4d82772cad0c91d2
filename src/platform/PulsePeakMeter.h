#pragma once

#include <atomic>
#include <memory>

#include "platform/PulseMonitorStream.h"

namespace corvala::platform
{
/** The current peak level of one playback stream, measured by the server about 25 times a second. */
class PulsePeakMeter
{
public:
    PulsePeakMeter (juce::uint32 sinkInputIndex, const juce::String& monitorSourceName);

    /** The latest peak (1.0 = full scale); 0 once the stream has been quiet for a while. Any thread. */
    float getPeak() const noexcept;

    static constexpr int ratePerSecond = 25;
    static constexpr juce::uint32 staleAfterMs = 250;

private:
    void takePeaks (PulseMonitorStream& source);

    std::atomic<float> peak{ 0.0f };
    std::atomic<juce::uint32> updatedAt{ 0 };
    std::unique_ptr<PulseMonitorStream> stream; // last: stopped before the fields above go

    JUCE_DECLARE_NON_COPYABLE (PulsePeakMeter)
};
} // namespace corvala::platform

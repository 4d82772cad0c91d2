#include "platform/PulseProcessCapture.h"

#include <algorithm>

#include <pulse/pulseaudio.h>

#include "platform/ProcessTable.h"
#include "platform/PulseContext.h"
#include "platform/PulseMixer.h"

namespace corvala::platform
{
namespace
{
/** Record streams that follow a single playback stream came with this protocol version. */
constexpr juce::uint32 monitorStreamProtocol = 13;
constexpr int fragmentFrames = 480; // 10 ms
} // namespace

PulseProcessCapture::PulseProcessCapture (int rootProcessIdToUse, std::function<void()> onDataReadyToUse)
    : rootProcessId (rootProcessIdToUse), onDataReady (std::move (onDataReadyToUse))
{
}

PulseProcessCapture::~PulseProcessCapture() = default;

bool PulseProcessCapture::refresh()
{
    std::vector<PulseSinkInput> inputs;

    if (!PulseMixer::listSinkInputs (inputs))
    {
        monitors.clear();
        return false;
    }

    const auto tree = ProcessTable::processTree (rootProcessId);
    const auto inTree = [&tree] (int pid) { return std::find (tree.begin(), tree.end(), pid) != tree.end(); };

    {
        PulseContext::ScopedLock lock (PulseContext::getInstance());
        monitors.erase (
            std::remove_if (monitors.begin(), monitors.end(), [] (const Monitor& m) { return !m.stream->isAlive(); }),
            monitors.end());
    }

    for (auto& input : inputs)
    {
        if (input.processId <= 0 || !inTree (input.processId))
            continue;

        const auto known =
            std::any_of (monitors.begin(), monitors.end(),
                         [&] (const Monitor& m) { return m.stream->getSinkInputIndex() == input.index; });

        if (known)
            continue;

        PulseMonitorStream::Format format;
        format.sampleRate = sampleRate;
        format.numChannels = numChannels;
        format.fragmentFrames = fragmentFrames;

        Monitor monitor;
        monitor.stream = std::make_unique<PulseMonitorStream> (input.index, input.sinkMonitorSource, format,
                                                               [this] (PulseMonitorStream&) { onDataReady(); });
        monitor.pending.reserve ((size_t) (sampleRate / 2 * numChannels));
        monitors.push_back (std::move (monitor));
    }

    return true;
}

int PulseProcessCapture::read (std::vector<float>& frames)
{
    frames.clear();
    size_t longest = 0;

    {
        PulseContext::ScopedLock lock (PulseContext::getInstance());

        for (auto& monitor : monitors)
        {
            monitor.stream->drain (
                [&monitor] (const float* data, int numFrames)
                {
                    const auto count = (size_t) numFrames * (size_t) numChannels;

                    if (data != nullptr)
                        monitor.pending.insert (monitor.pending.end(), data, data + count);
                    else
                        monitor.pending.insert (monitor.pending.end(), count, 0.0f);
                });

            longest = std::max (longest, monitor.pending.size());
        }
    }

    // The streams of one process share the sink's clock and arrive in fragments of the same
    // size, so they are summed as they come.
    frames.assign (longest, 0.0f);

    for (auto& monitor : monitors)
    {
        for (size_t i = 0; i < monitor.pending.size(); ++i)
            frames[i] += monitor.pending[i];

        monitor.pending.clear();
    }

    return (int) (longest / (size_t) numChannels);
}

int PulseProcessCapture::getNumStreams() const
{
    PulseContext::ScopedLock lock (PulseContext::getInstance());
    return (int) std::count_if (monitors.begin(), monitors.end(),
                                [] (const Monitor& m) { return m.stream->isAlive(); });
}

bool PulseProcessCapture::isSupported()
{
    auto& pulse = PulseContext::getInstance();
    PulseContext::ScopedLock lock (pulse);
    auto* context = pulse.getConnectedContext();
    return context != nullptr && pa_context_get_server_protocol_version (context) >= monitorStreamProtocol;
}
} // namespace corvala::platform

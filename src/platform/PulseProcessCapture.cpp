/*
 * Captures what a set of process trees plays and mixes it into one float signal. refresh() finds
 * their streams and has update() drop ended monitors and open one for each new stream; read() then
 * drains the monitors into a queue each and adds up the frames they have in common. onDataReady is
 * called on the mainloop thread with the lock held. The lock guards the libpulse streams but not
 * the whole use of the monitor list, so update() and read() must not overlap.
 */
#include "platform/PulseProcessCapture.h"

#include <algorithm>
#include <limits>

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

PulseProcessCapture::PulseProcessCapture (int rootProcessId, std::function<void()> onDataReadyToUse)
    : PulseProcessCapture (std::vector<int>{ rootProcessId }, std::move (onDataReadyToUse))
{
}

// Nothing is captured yet: monitors are opened by the first update().
PulseProcessCapture::PulseProcessCapture (std::vector<int> roots, std::function<void()> onDataReadyToUse)
    : rootProcessIds (std::move (roots)), onDataReady (std::move (onDataReadyToUse))
{
}

// Takes effect at the next refresh(), which adds the streams of the new roots. Monitors already
// open stay until their streams end or the server cannot be reached.
void PulseProcessCapture::setRootProcesses (std::vector<int> roots)
{
    rootProcessIds = std::move (roots);
}

PulseProcessCapture::~PulseProcessCapture() = default;

// Touches no monitor. It can block for a while: the listing pauses up to 19 times for 5 ms while
// streams are being set up.
PulseProcessCapture::Lookup PulseProcessCapture::lookUp (const std::vector<int>& roots)
{
    Lookup lookup;
    std::vector<PulseSinkInput> inputs;
    lookup.reachable = PulseMixer::listSinkInputs (inputs);

    if (!lookup.reachable)
        return lookup;

    const auto tree = ProcessTable::processTree (roots);

    for (auto& input : inputs)
        if (input.processId > 0 && std::find (tree.begin(), tree.end(), input.processId) != tree.end())
            lookup.streams.push_back (std::move (input));

    return lookup;
}

bool PulseProcessCapture::refresh()
{
    const auto lookup = lookUp (rootProcessIds);
    update (lookup);
    return lookup.reachable;
}

void PulseProcessCapture::update (const Lookup& lookup)
{
    if (!lookup.reachable)
    {
        monitors.clear();
        return;
    }

    {
        // Erasing a monitor runs its stream's destructor, which takes the lock again, so this
        // relies on a lock that one thread may hold twice.
        PulseContext::ScopedLock lock (PulseContext::getInstance());
        // An ended stream goes once its last frames have been mixed.
        monitors.erase (std::remove_if (monitors.begin(), monitors.end(),
                                        [] (const Monitor& m) { return !m.stream->isAlive() && m.pending.empty(); }),
                        monitors.end());
    }

    for (const auto& input : lookup.streams)
    {
        // A second monitor for the same sink input would mix its sound in twice.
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
        // Captures this and not the monitor, which is moved into the list afterwards. The frames
        // wait in libpulse until read() drains them.
        monitor.stream = std::make_unique<PulseMonitorStream> (input.index, input.sinkMonitorSource, format,
                                                               [this] (PulseMonitorStream&) { onDataReady(); });
        monitor.pending.reserve ((size_t) (sampleRate / 2 * numChannels));
        monitors.push_back (std::move (monitor));
    }
}

int PulseProcessCapture::read (std::vector<float>& frames)
{
    frames.clear();

    {
        PulseContext::ScopedLock lock (PulseContext::getInstance());

        for (auto& monitor : monitors)
        {
            // Noted under the lock, so the mixing below can go on without it.
            monitor.alive = monitor.stream->isAlive();
            monitor.stream->drain (
                [&monitor] (const float* data, int numFrames)
                {
                    const auto count = (size_t) numFrames * (size_t) numChannels;

                    if (data != nullptr)
                        monitor.pending.insert (monitor.pending.end(), data, data + count);
                    else
                        monitor.pending.insert (monitor.pending.end(), count, 0.0f);
                });
        }
    }

    // Streams of one process reach us one after another, a fragment at a time: mixing waits for
    // the live one that is behind, so that every stream's frames line up with the others' and
    // none is stretched with gaps. An ended stream delivers no more: it holds nobody back.
    size_t longest = 0, shortest = std::numeric_limits<size_t>::max();

    for (auto& monitor : monitors)
    {
        longest = std::max (longest, monitor.pending.size());

        if (monitor.alive)
            shortest = std::min (shortest, monitor.pending.size());
    }

    const auto maxLag = maxLagFrames * (size_t) numChannels;
    // With no live stream left, shortest was not set, and everything the ended ones still hold is
    // mixed out.
    const auto waitFor = shortest == std::numeric_limits<size_t>::max() ? longest : shortest;
    // Counts are in samples. With 1920 and 960 pending in two live streams, 960 are mixed and 960
    // stay queued. If one live stream delivers nothing, the result is 0 until the longest queue
    // exceeds maxLag; then just the excess is mixed, with silence for the stalled stream.
    const auto count = std::max (waitFor, longest > maxLag ? longest - maxLag : 0);
    frames.assign (count, 0.0f);

    for (auto& monitor : monitors)
    {
        const auto taken = std::min (count, monitor.pending.size());

        // A queue shorter than count leaves the zeros in place for its missing part. The sum is
        // not limited: 0.7 and 0.6 give 1.3.
        for (size_t i = 0; i < taken; ++i)
            frames[i] += monitor.pending[i];

        monitor.pending.erase (monitor.pending.begin(), monitor.pending.begin() + (std::ptrdiff_t) taken);
    }

    return (int) (count / (size_t) numChannels);
}

// Streams still connecting count too; an ended one does not, even while its last frames are
// pending.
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
    // False also when there is no connection, so the answer can change once the server is
    // reachable.
    return context != nullptr && pa_context_get_server_protocol_version (context) >= monitorStreamProtocol;
}
} // namespace corvala::platform

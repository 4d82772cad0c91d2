/*
 * Gathers the answers to three libpulse requests into one PulseDeviceSnapshot. The constructor
 * sends them and counts those accepted; the callbacks get the scan as userdata, copy what arrives
 * and report each request's end to answered(), which counts down to onFinished. One failed request
 * fails the whole scan, though entries already copied stay in the snapshot.
 */
#include "platform/PulseDeviceScan.h"

#include <pulse/pulseaudio.h>

namespace corvala::platform
{
namespace
{
template <typename Info>
PulseDeviceInfo makeDeviceInfo (const Info& info)
{
    PulseDeviceInfo result;
    result.name = juce::String::fromUTF8 (info.name);
    result.description = juce::String::fromUTF8 (info.description != nullptr ? info.description : info.name);
    result.numChannels = juce::jmax (1, (int) info.sample_spec.channels);
    result.sampleRate = (double) info.sample_spec.rate;
    // Microseconds to seconds: 20000 becomes 0.02.
    result.latencySeconds = (double) info.configured_latency / 1.0e6;

    for (int i = 0; i < result.numChannels; ++i)
    {
        // Channels beyond the map count as AUX0, so both lists always hold numChannels entries,
        // even when a channel count of 0 was raised to 1.
        const auto position = i < info.channel_map.channels ? info.channel_map.map[i] : PA_CHANNEL_POSITION_AUX0;
        result.channelPositions.push_back ((int) position);
        result.channelNames.add (juce::String::fromUTF8 (pa_channel_position_to_pretty_string (position)));
    }

    return result;
}

void addDevice (PulseDeviceSnapshot& snapshot, const pa_sink_info& info)
{
    snapshot.sinks.push_back (makeDeviceInfo (info));
}

void addDevice (PulseDeviceSnapshot& snapshot, const pa_source_info& info)
{
    auto device = makeDeviceInfo (info);
    device.isMonitor = info.monitor_of_sink != PA_INVALID_INDEX;
    snapshot.sources.push_back (std::move (device));
}
} // namespace

PulseDeviceScan::PulseDeviceScan (pa_context* context, std::function<void (PulseDeviceScan&)> finished)
    : onFinished (std::move (finished))
{
    // The held mainloop lock keeps callbacks out until all three are counted; otherwise an early
    // answer could bring outstanding to 0 too soon.
    track (pa_context_get_server_info (context, onServerInfo, this));
    track (pa_context_get_sink_info_list (context, onDeviceInfo<pa_sink_info>, this));
    track (pa_context_get_source_info_list (context, onDeviceInfo<pa_source_info>, this));
}

void PulseDeviceScan::track (pa_operation* operation)
{
    if (operation == nullptr)
    {
        failed = true;
        return;
    }

    ++outstanding;
    // Drops only our reference; the pending request lives on and its callback still comes.
    pa_operation_unref (operation);
}

void PulseDeviceScan::onServerInfo (pa_context*, const pa_server_info* info, void* userdata)
{
    auto* scan = static_cast<PulseDeviceScan*> (userdata);

    if (info != nullptr)
    {
        scan->snapshot.defaultSinkName = juce::String::fromUTF8 (info->default_sink_name);
        scan->snapshot.defaultSourceName = juce::String::fromUTF8 (info->default_source_name);
    }

    scan->answered (info != nullptr);
}

template <typename Info>
void PulseDeviceScan::onDeviceInfo (pa_context*, const Info* info, int eol, void* userdata)
{
    auto* scan = static_cast<PulseDeviceScan*> (userdata);

    // Two sinks make three calls: eol 0 twice, then a positive eol that ends the list. A negative
    // eol ends it as failed.
    if (eol == 0 && info != nullptr)
        addDevice (scan->snapshot, *info);
    else if (eol != 0)
        scan->answered (eol > 0);
}

void PulseDeviceScan::answered (bool ok)
{
    failed = failed || !ok;

    if (--outstanding == 0 && onFinished)
        onFinished (*this);
}
} // namespace corvala::platform

/*
 * Records one sink input through the monitor source of its sink and passes the fragments on. The
 * mainloop thread enters at onRead, which calls onReadable; whoever holds the lock then pulls the
 * waiting fragments with drain. If any step of the set-up fails, stream stays null, and the other
 * methods take that as an ended stream without data.
 */
#include "platform/PulseMonitorStream.h"

#include <pulse/pulseaudio.h>

#include "platform/PulseContext.h"

namespace corvala::platform
{
PulseMonitorStream::PulseMonitorStream (juce::uint32 sinkInputIndexToUse, const juce::String& monitorSourceName,
                                        Format formatToUse, std::function<void (PulseMonitorStream&)> onReadableToUse)
    : sinkInputIndex (sinkInputIndexToUse), format (formatToUse), onReadable (std::move (onReadableToUse))
{
    auto& pulse = PulseContext::getInstance();
    PulseContext::ScopedLock lock (pulse);
    auto* context = pulse.getConnectedContext();

    if (context == nullptr)
        return;

    pa_sample_spec spec;
    spec.format = PA_SAMPLE_FLOAT32NE;
    spec.rate = (uint32_t) format.sampleRate;
    spec.channels = (uint8_t) format.numChannels;

    stream = pa_stream_new (context, format.peaksOnly ? "Tambrel level" : "Tambrel capture", &spec, nullptr);

    if (stream == nullptr)
        return;

    // The sink input has to be chosen before the stream connects. As on the other failure path
    // below, the stream is released and set to null, so the destructor has nothing left to do.
    if (pa_stream_set_monitor_stream (stream, sinkInputIndex) < 0)
    {
        pa_stream_unref (stream);
        stream = nullptr;
        return;
    }

    pa_stream_set_read_callback (stream, onRead, this);

    pa_buffer_attr attr;
    attr.maxlength = (uint32_t) -1;
    attr.tlength = attr.prebuf = attr.minreq = (uint32_t) -1;
    // In bytes: 480 frames of two float channels make 480 * 8 = 3840. The fields left at -1 are
    // for the server to choose.
    attr.fragsize = (uint32_t) (pa_frame_size (&spec) * (size_t) format.fragmentFrames);

    // A monitor of one stream must not wander to another device when its sink goes away.
    auto flags = (pa_stream_flags_t) (PA_STREAM_DONT_MOVE | PA_STREAM_ADJUST_LATENCY);

    if (format.peaksOnly)
        flags = (pa_stream_flags_t) (flags | PA_STREAM_PEAK_DETECT);

    const auto source = monitorSourceName.isNotEmpty() ? monitorSourceName.toStdString() : std::string();

    if (pa_stream_connect_record (stream, source.empty() ? nullptr : source.c_str(), &attr, flags) < 0)
    {
        pa_stream_set_read_callback (stream, nullptr, nullptr);
        pa_stream_unref (stream);
        stream = nullptr;
    }
}

PulseMonitorStream::~PulseMonitorStream()
{
    if (stream == nullptr)
        return;

    // With the lock held onRead cannot be running, and once the callback is cleared libpulse no
    // longer uses the pointer to this object.
    PulseContext::ScopedLock lock (PulseContext::getInstance());
    pa_stream_set_read_callback (stream, nullptr, nullptr);

    if (PA_STREAM_IS_GOOD (pa_stream_get_state (stream)))
        pa_stream_disconnect (stream);

    pa_stream_unref (stream);
}

bool PulseMonitorStream::isAlive() const
{
    return stream != nullptr && PA_STREAM_IS_GOOD (pa_stream_get_state (stream));
}

void PulseMonitorStream::drain (const std::function<void (const float*, int)>& consume)
{
    // Until the stream is ready its readable size is reported as (size_t) -1, which the loop below
    // would take for waiting data.
    if (stream == nullptr || pa_stream_get_state (stream) != PA_STREAM_READY)
        return;

    const auto frameBytes = sizeof (float) * (size_t) format.numChannels;

    while (pa_stream_readable_size (stream) > 0)
    {
        const void* data = nullptr;
        size_t bytes = 0;

        if (pa_stream_peek (stream, &data, &bytes) < 0)
            break;

        if (bytes == 0)
            break; // nothing after all (peek gives no fragment to drop)

        if (const auto frames = (int) (bytes / frameBytes); frames > 0)
            consume (static_cast<const float*> (data), frames);

        // Dropping moves on to the next fragment and ends the life of data, so consume has to copy
        // what it wants to keep.
        pa_stream_drop (stream);
    }
}

void PulseMonitorStream::onRead (pa_stream*, size_t, void* userdata)
{
    auto* self = static_cast<PulseMonitorStream*> (userdata);

    if (self->onReadable)
        self->onReadable (*self);
}
} // namespace corvala::platform

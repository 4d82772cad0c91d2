#pragma once

#include <atomic>

#include "dsp/ChannelFx.h"
#include "dsp/MusicianRing.h"

namespace corvala
{
class RecordTrack;

/** One musician of a jam on the host: the received part, the strip settings and a mono chain. */
struct MusicianChannel
{
    MusicianChannel (const juce::String& musicianId, double songRate) : id (musicianId), ring (songRate) {}

    void write (juce::int64 index, const juce::int16* samples, int count, juce::int64 floor)
    {
        ring.write (index, samples, count, floor);
    }

    void readAndClear (juce::int64 index, float* out, int count) { ring.readAndClear (index, out, count); }

    const juce::String id;
    MusicianRing ring;
    std::atomic<float> gain{ 1.0f };
    std::atomic<bool> mute{ false };
    ChannelFx fx;
    std::atomic<juce::int64> readPos{ 0 }; // soundcheck read position
    // Soundcheck: has its prebuffer and plays. The audio thread keeps it; startJam clears it while
    // the soundcheck may still be rendering.
    std::atomic<bool> primed{ false };
    RecordTrack* take = nullptr; // the channel's take while recording

    JUCE_DECLARE_NON_COPYABLE (MusicianChannel)
};
} // namespace corvala

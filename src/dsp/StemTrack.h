#pragma once

#include <atomic>

#include <juce_audio_basics/juce_audio_basics.h>

#include "dsp/ChannelFx.h"

namespace corvala
{
/** One stem in memory with its strip settings and stereo effect chain. The audio thread reads the
    audio and the atomics; the message thread owns the rest. */
struct StemTrack
{
    juce::String name;
    juce::AudioBuffer<float> audio;  // 1 or 2 channels
    std::atomic<float> gain{ 1.0f }; // linear
    std::atomic<bool> mute{ false };
    std::atomic<float> level{ 0.0f };
    ChannelFx fx;

    int getNumSamples() const noexcept { return audio.getNumSamples(); }
    const float* leftChannel (int start) const noexcept { return audio.getReadPointer (0, start); }
    const float* rightChannel (int start) const noexcept
    {
        return audio.getReadPointer (audio.getNumChannels() > 1 ? 1 : 0, start);
    }
};

/** Deletes every stem of tracks, from the last to the first. */
void clearStemTracks (juce::OwnedArray<StemTrack>& tracks);

/** The engines' gain rule: 10^(dB / 20), and 0 at or below -100 dB. */
float gainFromDb (float dB) noexcept;
} // namespace corvala

#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace corvala
{
/** The longest stem the loader accepts, before and after resampling: 2 hours at 192 kHz. Longer
    announced lengths are not songs, and are refused before any memory is taken for them. */
constexpr juce::int64 maxStemSamples = (juce::int64) 2 * 60 * 60 * 192000;

/** The longest stem in time, so that it fits maxStemSamples at every device rate up to 192 kHz. */
constexpr double maxStemSeconds = 2.0 * 60.0 * 60.0;

/** The most file samples the loader reads per sample it plays; even 384 kHz against 8 kHz is 48. */
constexpr double maxStemRateRatio = 1024.0;

/** The highest file rate: within maxStemRateRatio of every device rate from 8 kHz on. */
constexpr double maxStemSampleRate = 8000.0 * maxStemRateRatio;

/** True when a stem's audio is one a song may hold: at least one channel, at least one sample and
    no more than maxStemSamples, a rate above 0 and at most maxStemSampleRate, and no longer than
    maxStemSeconds. Importing a song and loading it both apply this, so a song that was imported
    loads at every device rate from 8 kHz to 192 kHz. */
bool isAcceptableStemFormat (const juce::AudioFormatReader& reader);
} // namespace corvala

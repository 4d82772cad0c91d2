/*
 * Decodes an MP3 with the ffprobe and ffmpeg commands and measures how strongly one frequency is
 * present in a stretch of the result. The channel count is probed first, because the raw floats
 * that ffmpeg writes carry no header and could not be split without it. One channel's samples and
 * the probed rate are what toneAmplitude then works on.
 */
#pragma once

#include <cmath>
#include <vector>

#include <juce_core/juce_core.h>

#include "TestEnvironment.h"

namespace tambrel::test
{
/** An MP3 file decoded by ffmpeg, with the stream facts ffprobe reports. */
struct DecodedMp3
{
    // Set last, so it can be false while channels and sampleRate are already filled in.
    bool ok = false;
    int channels = 0;
    double sampleRate = 0.0;
    std::vector<std::vector<float>> samples; // per channel
    juce::int64 frames() const { return samples.empty() ? 0 : (juce::int64) samples[0].size(); }
};

inline DecodedMp3 decodeMp3 (const juce::File& mp3)
{
    DecodedMp3 result;
    juce::String probeText;
    if (runCommand ("ffprobe -v error -show_entries stream=sample_rate,channels -of json " +
                        mp3.getFullPathName().quoted() + " 2>/dev/null",
                    &probeText) != 0)
        return result;

    const auto stream = juce::JSON::parse (probeText)["streams"][0];
    result.channels = (int) stream["channels"];
    result.sampleRate = stream["sample_rate"].toString().getDoubleValue();
    if (result.channels < 1)
        return result;

    const auto raw = mp3.getSiblingFile (mp3.getFileNameWithoutExtension() + ".f32");
    if (runCommand ("ffmpeg -nostdin -v error -y -i " + mp3.getFullPathName().quoted() +
                    " -f f32le -acodec pcm_f32le " + raw.getFullPathName().quoted()) != 0)
        return result;

    juce::MemoryBlock data;
    raw.loadFileAsData (data);
    raw.deleteFile();
    const auto* floats = static_cast<const float*> (data.getData());
    const auto channels = (size_t) result.channels;
    // For stereo, 80 bytes are 20 floats and 10 frames; an incomplete last frame is dropped.
    const auto frames = data.getSize() / sizeof (float) / channels;
    result.samples.assign (channels, std::vector<float> (frames));
    // The floats are interleaved: frame 3 of channel 1 in stereo is floats[7].
    for (size_t f = 0; f < frames; ++f)
        for (size_t c = 0; c < channels; ++c)
            result.samples[c][f] = floats[f * channels + c];
    result.ok = true;
    return result;
}

/** The amplitude of one sine frequency in [start, end) of a signal (Goertzel over a Hann window). */
inline double toneAmplitude (const std::vector<float>& signal, double rate, double frequency, size_t start, size_t end)
{
    end = std::min (end, signal.size());
    // At least three samples: a Hann window over two is zero at both, and windowSum would be 0.
    if (end <= start + 2)
        return 0.0;

    const auto n = end - start;
    const auto w = 2.0 * juce::MathConstants<double>::pi * frequency / rate;
    const auto coeff = 2.0 * std::cos (w);
    double s1 = 0.0, s2 = 0.0, windowSum = 0.0;
    for (size_t i = 0; i < n; ++i)
    {
        const auto window =
            0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * (double) i / (double) (n - 1));
        windowSum += window;
        const auto s0 = (double) signal[start + i] * window + coeff * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const auto power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
    // A sine of amplitude A yields about A * windowSum / 2. With a windowSum of 1000, amplitude
    // 0.5 gives 250, and 2 * 250 / 1000 is 0.5 again. The max catches a power rounded to just
    // below zero.
    return 2.0 * std::sqrt (std::max (power, 0.0)) / windowSum;
}
} // namespace tambrel::test

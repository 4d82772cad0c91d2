#pragma once

#include <memory>

#include <juce_core/juce_core.h>

namespace corvala
{
/** Writes an MP3 file from interleaved float samples: constant bitrate at the input rate, with an
    info tag written at finish so that decoders know the exact length.

    Not thread-safe: one thread uses a writer from open to finish. */
class Mp3Writer
{
public:
    Mp3Writer();
    ~Mp3Writer();

    /** Opens file for sampleRate (32000, 44100 or 48000 Hz), numChannels (clamped to 1..2) and a
        bitrate in kbps. On failure fills error and leaves the writer closed. */
    bool open (const juce::File& file, double sampleRate, int numChannels, int bitrateKbps, juce::String& error);

    /** Encodes numFrames frames of numChannels interleaved samples each. */
    bool write (const float* interleaved, int numFrames);

    /** Flushes the encoder, writes the info tag and closes the file. */
    bool finish();

    /** Converts one sample to 16 bits: clamp to +-1, x 32767, round to nearest; NaN gives 0. */
    static juce::int16 toPcm16 (float sample) noexcept;

    /** The text form of a result code: lower-case hexadecimal of its 32-bit value. */
    static juce::String formatResultCode (int code);

    class Impl;

private:
    std::unique_ptr<Impl> impl;

    JUCE_DECLARE_NON_COPYABLE (Mp3Writer)
};
} // namespace corvala

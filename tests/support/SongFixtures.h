#pragma once

#include <juce_core/juce_core.h>

namespace tambrel::test
{
/** Audio files for the library and loader tests, made with sox at test time. */
struct SoxFile
{
    juce::String name; // file name, its extension picks the format
    double sampleRate = 44100.0;
    int channels = 2;
    juce::int64 samples = 4410; // exact length in samples
    juce::String synth = "sine 440";
    juce::String extraArgs; // output options, e.g. "-b 8"
    juce::String effects;   // sox effects after synth
};

/** Makes the file in folder with sox; fails the current test (and returns an empty File) on error. */
juce::File makeSoxFile (const juce::File& folder, const SoxFile& spec);

/** A copy of a WAV file whose header claims dataBytes of audio data. */
juce::File withAnnouncedDataSize (const juce::File& wav, juce::uint32 dataBytes, const juce::String& newName);

/** A copy of a WAV file whose header claims sampleRate. */
juce::File withAnnouncedSampleRate (const juce::File& wav, juce::uint32 sampleRate, const juce::String& newName);

/** A copy of file cut to its first numBytes bytes. */
juce::File truncatedCopy (const juce::File& file, juce::int64 numBytes, const juce::String& newName);

/** A text file named as given. */
juce::File makeTextFile (const juce::File& folder, const juce::String& name, const juce::String& text);

/** Snapshot of every file under folder with its size, to prove nothing else was touched. */
juce::StringPairArray listTree (const juce::File& folder);
} // namespace tambrel::test

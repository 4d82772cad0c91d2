#pragma once

#include <functional>
#include <vector>

#include <juce_audio_basics/juce_audio_basics.h>

namespace corvala
{
/** One jam stem handed to the finishing job. */
struct StemSnapshot
{
    juce::String name;
    juce::AudioBuffer<float> audio;
    float gainDb = 0.0f;
    bool mute = false;
    juce::var fx;
};

/** What finishes a jam recording after the jam stopped: the stems cut to the played length and
    meta.json. It holds copies only and touches no engine member. */
struct JamRecordingJob
{
    juce::File folder;
    double sampleRate = 44100.0;
    juce::int64 lengthSamples = 0;
    juce::String songName;
    juce::Array<juce::var> takeTracks;
    std::vector<StemSnapshot> stems;

    /** Each posted to the message thread by run(). onSaved: every file the recording lists was
        written, meta.json last. While it runs, meta.json lists the takes and the stems written so
        far and carries recordingfiles::incompleteKey, which the last one drops. onFailed: the folder and a sentence
       saying what failed; no meta.json is left, so nothing lists the recording. onLog: a line for the log (a stem that
       could not be written and is left out of the recording). */
    std::function<void (juce::File)> onSaved;
    std::function<void (juce::File, juce::String)> onFailed;
    std::function<void (juce::String)> onLog;
    /** Runs on the job's thread before each stem (numbered from 1) is written; may be empty. Lets a
        caller hold the job where a slow disk would. */
    std::function<void (int stemNumber)> beforeStem;

    /** Writes the files and posts the outcome; any thread. progress (may be empty) hears the share
        written so far, 0 to 1, on the calling thread. Returns the error, empty on success. */
    juce::String run (const std::function<void (double fraction)>& progress = {});

private:
    /** meta.json listing stemTracks, then the takes; false when it did not reach the disk whole. */
    bool writeMetaFor (const juce::Array<juce::var>& stemTracks, bool incomplete) const;
};
} // namespace corvala

#pragma once

#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>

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

/** Everything the finishing job needs; it touches no engine member. */
struct JamRecordingJob
{
    juce::File folder;
    double sampleRate = 44100.0;
    juce::int64 lengthSamples = 0;
    juce::String songName;
    juce::Array<juce::var> takeTracks;
    std::vector<StemSnapshot> stems;
    std::function<void (juce::File)> onSaved;
};

namespace recordingfiles
{
/** A track object of meta.json in its key order; gainDb, mute and fx are left out when not given. */
juce::var makeTrack (const juce::String& file, const juce::String& name, const juce::String& kind);
juce::var makeTrack (const juce::String& file, const juce::String& name, const juce::String& kind, double gainDb,
                     bool mute);
juce::var makeTrack (const juce::String& file, const juce::String& name, const juce::String& kind, double gainDb,
                     bool mute, const juce::var& fx);

/** Writes folder/"meta.json": song, date (now), sampleRate, lengthSamples and tracks. */
bool writeMeta (const juce::File& folder, const juce::String& song, double sampleRate, juce::int64 lengthSamples,
                const juce::Array<juce::var>& tracks);

/** A 24-bit WAV writer on file behind a FIFO of 131072 samples drained by thread; none when the file
    cannot be opened. */
std::unique_ptr<juce::AudioFormatWriter::ThreadedWriter> createWavWriter (const juce::File& file, double rate,
                                                                          int channels, juce::TimeSliceThread& thread);

/** Writes the stems cut to the played length and meta.json, then posts onSaved to the message thread. */
void runJamRecordingJob (JamRecordingJob& job);
} // namespace recordingfiles

/** Runs the jobs that finish jam recordings, each on its own thread, and waits for them on
    destruction so that quitting right after a jam never loses its recording. */
class RecordingFinisher
{
public:
    RecordingFinisher() = default;
    ~RecordingFinisher();

    void start (JamRecordingJob job);

    /** Waits until every job has finished or timeoutMs passed; true when none is left running. */
    bool waitForAll (int timeoutMs);

    static constexpr int shutdownTimeoutMs = 60000;

private:
    struct Running
    {
        std::thread thread;
        bool done = false;
    };

    void joinFinishedLocked();

    std::mutex mutex;
    std::condition_variable finished;
    std::list<Running> running;

    JUCE_DECLARE_NON_COPYABLE (RecordingFinisher)
};
} // namespace corvala

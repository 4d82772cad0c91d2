#include "audio/RecordingFinisher.h"

#include <juce_events/juce_events.h>

#include "storage/RecordingFiles.h"
#include "storage/Settings.h"

namespace corvala
{
namespace recordingfiles
{
juce::var makeTrack (const juce::String& file, const juce::String& name, const juce::String& kind)
{
    auto* track = new juce::DynamicObject();
    track->setProperty ("file", file);
    track->setProperty ("name", name);
    track->setProperty ("kind", kind);
    return juce::var (track);
}

juce::var makeTrack (const juce::String& file, const juce::String& name, const juce::String& kind, double gainDb,
                     bool mute)
{
    auto track = makeTrack (file, name, kind);
    track.getDynamicObject()->setProperty ("gainDb", gainDb);
    track.getDynamicObject()->setProperty ("mute", mute);
    return track;
}

juce::var makeTrack (const juce::String& file, const juce::String& name, const juce::String& kind, double gainDb,
                     bool mute, const juce::var& fx)
{
    auto track = makeTrack (file, name, kind, gainDb, mute);
    track.getDynamicObject()->setProperty ("fx", fx.isArray() ? fx : juce::var (juce::Array<juce::var>()));
    return track;
}

bool writeMeta (const juce::File& folder, const juce::String& song, double sampleRate, juce::int64 lengthSamples,
                const juce::Array<juce::var>& tracks)
{
    auto* meta = new juce::DynamicObject();
    juce::var holder (meta);
    meta->setProperty ("song", song);
    meta->setProperty ("date", juce::Time::getCurrentTime().formatted ("%Y-%m-%d %H:%M"));
    meta->setProperty ("sampleRate", sampleRate);
    meta->setProperty ("lengthSamples", lengthSamples);
    meta->setProperty ("tracks", tracks);
    return writeJsonFile (folder.getChildFile ("meta.json"), holder);
}

std::unique_ptr<juce::AudioFormatWriter::ThreadedWriter> createWavWriter (const juce::File& file, double rate,
                                                                          int channels, juce::TimeSliceThread& thread)
{
    auto stream = std::make_unique<juce::FileOutputStream> (file, 16384);
    if (stream->failedToOpen())
        return {};

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), rate, (unsigned int) channels, 24, {}, 0));
    if (writer == nullptr)
        return {};

    stream.release(); // the writer owns it now
    return std::make_unique<juce::AudioFormatWriter::ThreadedWriter> (writer.release(), thread, 131072);
}

namespace
{
bool writeStemFile (const juce::File& file, const StemSnapshot& stem, double rate, juce::int64 lengthSamples)
{
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file, 16384);
    if (stream->failedToOpen())
        return false;

    const auto channels = stem.audio.getNumChannels() >= 2 ? 2 : 1;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), rate, (unsigned int) channels, 24, {}, 0));
    if (writer == nullptr)
        return false;
    stream.release();

    const auto count = (int) juce::jlimit ((juce::int64) 0, (juce::int64) stem.audio.getNumSamples(), lengthSamples);
    if (count > 0 && stem.audio.getNumChannels() > 0)
        writer->writeFromAudioSampleBuffer (stem.audio, 0, count);
    return true;
}
} // namespace

void runJamRecordingJob (JamRecordingJob& job)
{
    juce::Array<juce::var> tracks;
    int number = 0;
    for (const auto& stem : job.stems)
    {
        const auto fileName = stemFileName (++number, stem.name);
        if (writeStemFile (job.folder.getChildFile (fileName), stem, job.sampleRate, job.lengthSamples))
            tracks.add (makeTrack (fileName, stem.name, "stem", stem.gainDb, stem.mute, stem.fx));
    }
    tracks.addArray (job.takeTracks);
    writeMeta (job.folder, job.songName, job.sampleRate, job.lengthSamples, tracks);

    if (job.onSaved)
        juce::MessageManager::callAsync ([callback = job.onSaved, folder = job.folder] { callback (folder); });
}
} // namespace recordingfiles

RecordingFinisher::~RecordingFinisher()
{
    waitForAll (shutdownTimeoutMs);

    // A job still running after the time-out is left to finish on its own: it owns all its data.
    std::lock_guard<std::mutex> lock (mutex);
    for (auto& r : running)
        if (r.thread.joinable())
            r.thread.detach();
}

void RecordingFinisher::start (JamRecordingJob job)
{
    std::lock_guard<std::mutex> lock (mutex);
    joinFinishedLocked();
    auto& entry = running.emplace_back();
    auto shared = std::make_shared<JamRecordingJob> (std::move (job));
    entry.thread = std::thread (
        [this, shared, &entry]
        {
            recordingfiles::runJamRecordingJob (*shared);
            std::lock_guard<std::mutex> l (mutex);
            entry.done = true;
            finished.notify_all();
        });
}

bool RecordingFinisher::waitForAll (int timeoutMs)
{
    std::unique_lock<std::mutex> lock (mutex);
    const auto allDone = finished.wait_for (lock, std::chrono::milliseconds (timeoutMs),
                                            [this]
                                            {
                                                for (const auto& r : running)
                                                    if (!r.done)
                                                        return false;
                                                return true;
                                            });
    joinFinishedLocked();
    return allDone;
}

void RecordingFinisher::joinFinishedLocked()
{
    for (auto it = running.begin(); it != running.end();)
    {
        if (it->done)
        {
            it->thread.join();
            it = running.erase (it);
        }
        else
        {
            ++it;
        }
    }
}
} // namespace corvala

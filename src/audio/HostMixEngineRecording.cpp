#include "audio/HostMixEngine.h"

#include "storage/RecordingFiles.h"

namespace corvala
{
juce::String HostMixEngine::makeRecordingName (const juce::String& name) const
{
    return recordingfiles::makeRecordingName (name, juce::Time::getCurrentTime());
}

std::unique_ptr<juce::AudioFormatWriter::ThreadedWriter> HostMixEngine::createWavWriter (const juce::File& file,
                                                                                         double rate, int channels)
{
    return recordingfiles::createWavWriter (file, rate, channels, recordThread);
}

void HostMixEngine::createTakes()
{
    recordingFolder = recordingfiles::createRecordingFolder (getRecordingsFolder(), makeRecordingName (songName));
    if (!recordingFolder.isDirectory())
    {
        recordingFolder = juce::File();
        return;
    }

    if (!recordThread.isThreadRunning())
    {
        recordThread.waitForThreadToExit (-1);
        recordThread.startThread();
    }

    recordingfiles::TakeNames names;
    {
        const juce::ScopedLock lock (musiciansLock);
        for (auto* channel : musicians)
        {
            auto track = std::make_unique<RecordTrack>();
            track->musicianId = channel->id;
            track->name = channel->id;
            track->fileName = names.forMusician (channel->id);
            track->writer = createWavWriter (recordingFolder.getChildFile (track->fileName), songRate, 1);
            if (track->writer != nullptr)
                channel->take = takes.add (track.release());
        }
    }

    auto host = std::make_unique<RecordTrack>();
    host->name = recordingfiles::hostDisplayName();
    host->fileName = names.forHost (host->name);
    host->writer = createWavWriter (recordingFolder.getChildFile (host->fileName), songRate, 2);
    if (host->writer != nullptr)
        hostTake = takes.add (host.release());

    recording.store (!takes.isEmpty());
    if (takes.isEmpty())
        recordingFolder = juce::File();
}

void HostMixEngine::finishJamRecording (juce::int64 endPosition)
{
    // The callback is removed and the phase idle: nothing writes the takes any
    // more.
    const auto finish = recording.exchange (false) && recordingFolder.isDirectory();

    juce::Array<juce::var> takeTracks;
    for (auto* take : takes)
    {
        if (take->musicianId.isNotEmpty())
        {
            auto* channel = findMusician (take->musicianId);
            const auto gain = channel != nullptr ? (double) channel->gain.load() : 1.0;
            const auto mute = channel != nullptr && channel->mute.load();
            const auto fx = channel != nullptr ? fxSettingsToVar (channel->fx.getSettings()) : juce::var();
            takeTracks.add (recordingfiles::makeTrack (take->fileName, take->musicianId, "musician",
                                                       recordingfiles::gainToDb (gain), mute, fx));
        }
        else
        {
            // Only the capture mute keeps the host out of recordings; the monitor
            // mute is what the host hears.
            takeTracks.add (recordingfiles::makeTrack (take->fileName, take->name, "host",
                                                       recordingfiles::gainToDb (hostGain.load()), captureMute.load()));
        }
    }

    hostTake = nullptr;
    for (auto* channel : musicians)
        channel->take = nullptr;
    takes.clear(); // flushes every FIFO to its file and closes it
    if (!songRecording.load())
        recordThread.stopThread (4000);

    if (!finish)
    {
        recordingFolder = juce::File();
        return;
    }

    JamRecordingJob job;
    job.folder = recordingFolder;
    job.sampleRate = songRate;
    job.lengthSamples = endPosition;
    job.songName = songName;
    job.takeTracks = std::move (takeTracks);
    job.onSaved = onJamRecordingSaved;
    for (auto* stem : jamStems)
    {
        StemSnapshot snapshot;
        snapshot.name = stem->name;
        snapshot.audio = std::move (stem->audio);
        snapshot.gainDb = (float) recordingfiles::gainToDb ((double) stem->gain.load() * backingGain.load());
        snapshot.mute = stem->mute.load();
        snapshot.fx = fxSettingsToVar (stem->fx.getSettings());
        job.stems.push_back (std::move (snapshot));
    }
    recordingFolder = juce::File();
    finisher.start (std::move (job));
}

//==============================================================================
bool HostMixEngine::startSongRecording (juce::String& error)
{
    if (songRecording.load())
        return true;
    if (!previewLoaded.load())
    {
        error = "No song loaded.";
        return false;
    }

    const auto parent = getRecordingsFolder();
    const auto folder = recordingfiles::createRecordingFolder (parent, makeRecordingName (previewSongName));
    if (!folder.isDirectory())
    {
        error = "Could not create the recording folder: " +
                parent.getChildFile (makeRecordingName (previewSongName)).getFullPathName();
        return false;
    }

    if (!recordThread.isThreadRunning())
    {
        recordThread.waitForThreadToExit (-1);
        recordThread.startThread();
    }

    const auto rate = deviceRate.load();
    auto writer = createWavWriter (folder.getChildFile ("mix.wav"), rate, 2);
    if (writer == nullptr)
    {
        error = "Could not create the WAV file in " + folder.getFullPathName();
        folder.deleteRecursively();
        return false;
    }

    const ScopedDetach detach (*this);
    songRecordingFolder = folder;
    songWriter = std::move (writer);
    songRecordingRate = rate;
    songRecordedSamples.store (0);
    songRecordingHalted.store (false);
    songRecording.store (true);
    return true;
}

void HostMixEngine::stopSongRecording()
{
    if (!songRecording.exchange (false))
        return;

    {
        const ScopedDetach detach (*this);
        songWriter.reset();
    }

    const auto folder = songRecordingFolder;
    songRecordingFolder = juce::File();
    const auto n = songRecordedSamples.load();

    juce::Array<juce::var> tracks;
    tracks.add (recordingfiles::makeTrack ("mix.wav", "Mix", "stem"));
    recordingfiles::writeMeta (folder, previewSongName.isEmpty() ? juce::String ("Recording") : previewSongName,
                               songRecordingRate, n, tracks);

    if (onSongRecordingSaved)
        onSongRecordingSaved (folder);
}
} // namespace corvala

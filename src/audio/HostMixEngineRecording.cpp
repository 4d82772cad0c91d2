/*
 * Records jams and songs to disk. For a jam, createTakes opens a WAV file per musician and one for
 * the host, the render fills them, and finishJamRecording closes them and hands takes, stems and
 * mix settings to the finisher as one job. A song recording has a single mix.wav, which
 * startSongRecording opens and stopSongRecording closes and describes in the metadata. Both kinds
 * write through recordThread, so ending a jam must not stop it under a running song recording.
 * Writers are closed only after the audio callback has lost access to them.
 */
#include "audio/HostMixEngine.h"

#include "peer/PeerNames.h"
#include "storage/RecordingFiles.h"

namespace corvala
{
namespace
{
juce::String writeFailure (const juce::File& folder, const juce::String& fileName)
{
    return "Could not save the recording in " + folder.getFullPathName().quoted() + ": writing " + fileName +
           " failed (is the disk full?).";
}
} // namespace

juce::String HostMixEngine::makeRecordingName (const juce::String& name) const
{
    return recordingfiles::makeRecordingName (name, juce::Time::getCurrentTime());
}

std::unique_ptr<TakeWriter> HostMixEngine::createWavWriter (const juce::File& file, double rate, int channels)
{
    return TakeWriter::createWav (file, rate, channels, recordThread);
}

// Trouble here does not keep the jam from starting. Without a folder nothing is recorded, and a
// musician whose file cannot be opened is left out while the others go on.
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
            track->writer = createWavWriter (peerNamedChild (recordingFolder, track->fileName), songRate, 1);
            // The takes list owns the track and the channel only borrows it, which is why
            // closeTakes resets these pointers before it frees the tracks.
            if (track->writer != nullptr)
                channel->take = takes.add (track.release());
        }
    }

    auto host = std::make_unique<RecordTrack>();
    host->name = recordingfiles::hostDisplayName();
    host->fileName = names.forHost (host->name);
    host->writer = createWavWriter (peerNamedChild (recordingFolder, host->fileName), songRate, 2);
    if (host->writer != nullptr)
        hostTake = takes.add (host.release());

    // Raised after the take pointers are set, because the render looks for them once it sees the
    // flag. A single open take is enough.
    recording.store (!takes.isEmpty());
    if (takes.isEmpty())
        recordingFolder = juce::File();
}

// Runs at each stop, recording or not, and returns early when nothing was recorded. The settings
// are collected before closeTakes, which frees the tracks they are listed by.
void HostMixEngine::finishJamRecording (juce::int64 endPosition)
{
    // The callback is removed and the phase idle: nothing writes the takes any
    // more.
    const auto wasRecording = recording.exchange (false);
    const auto folder = recordingFolder;
    recordingFolder = juce::File();

    juce::Array<juce::var> takeTracks;
    for (auto* take : takes)
    {
        // An empty musicianId marks the host's take. The musicians' takes are dry, so gain, mute
        // and effects as they stand at the stop are stored beside the files. If the channel is not
        // found, the take gets gain 1.0, no mute and no effects.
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

    const auto takeError = closeTakes();
    // The thread also serves the song recording and has to outlive the jam while that one runs.
    if (!songRecording.load())
        recordThread.stopThread (-1); // woken by the stop; its writers only write files

    if (!wasRecording)
        return;
    if (!folder.isDirectory())
    {
        postFailure (folder,
                     "Could not save the recording: its folder " + folder.getFullPathName().quoted() + " is gone.");
        return;
    }
    // A take that could not be written ends the work here: the failure is reported and no job is
    // started.
    if (takeError.isNotEmpty())
    {
        postFailure (folder, takeError);
        return;
    }

    JamRecordingJob job;
    job.folder = folder;
    job.sampleRate = songRate;
    // The recording is as long as the jam was played, not as long as the song: stopped at 480000
    // samples, it lasts 10 s at 48000 Hz.
    job.lengthSamples = endPosition;
    job.songName = songName;
    job.takeTracks = std::move (takeTracks);
    job.onSaved = onJamRecordingSaved;
    job.onFailed = onRecordingFailed;
    job.onLog = onLog;
    for (auto* stem : jamStems)
    {
        StemSnapshot snapshot;
        snapshot.name = stem->name;
        // The job takes the audio over without a copy. stopAndClose clears the stem tracks right
        // afterwards, so they no longer need it.
        snapshot.audio = std::move (stem->audio);
        // The backing's master gain is folded into each stem: a stem at 0.5 under a master of 0.8
        // is stored as the decibels of 0.4.
        snapshot.gainDb = (float) recordingfiles::gainToDb ((double) stem->gain.load() * backingGain.load());
        snapshot.mute = stem->mute.load();
        snapshot.fx = fxSettingsToVar (stem->fx.getSettings());
        job.stems.push_back (std::move (snapshot));
    }
    postLog ("Finishing the recording " + folder.getFileName().quoted() + "...");
    finisher.start (std::move (job));
}

// The borrowed pointers are dropped first, as takes.clear() frees what they point to. After a
// failure the remaining takes are still closed, and the first error is the one returned.
juce::String HostMixEngine::closeTakes()
{
    hostTake = nullptr;
    for (auto* channel : musicians)
        channel->take = nullptr;

    juce::String error;
    for (auto* take : takes)
    {
        // Drains the FIFO into the file and closes it.
        if (!take->writer->close() && error.isEmpty())
            error = writeFailure (take->writer->getFile().getParentDirectory(), take->fileName);
        reportSilence (*take->writer, songRate);
    }
    takes.clear();
    return error;
}

// Says nothing when no sample was replaced. Otherwise 24000 silenced samples at 48000 Hz are
// logged as 0.5 s; the lower bound of 1.0 keeps a rate of zero out of the division.
void HostMixEngine::reportSilence (const TakeWriter& writer, double rate)
{
    const auto silenced = writer.getSilencedSamples();
    if (silenced <= 0)
        return;
    postLog ("The disk fell behind the recording: " + writer.getFile().getFileName() + " has " +
             juce::String ((double) silenced / juce::jmax (rate, 1.0), 1) +
             " s of silence where the audio could not be written in time.");
}

// The callback is copied into the message, so it can run later on the message thread without
// reaching back into the engine.
void HostMixEngine::postLog (const juce::String& text)
{
    if (onLog)
        juce::MessageManager::callAsync ([callback = onLog, text] { callback (text); });
}

void HostMixEngine::postFailure (const juce::File& folder, const juce::String& error)
{
    if (onRecordingFailed)
        juce::MessageManager::callAsync ([callback = onRecordingFailed, folder, error] { callback (folder, error); });
}

//==============================================================================
bool HostMixEngine::startSongRecording (juce::String& error)
{
    // Starting again during a recording counts as success and leaves the running one alone.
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

    // The file is opened at the device's rate. It is kept in songRecordingRate for the metadata,
    // because prepareJam can store another deviceRate before the stop.
    const auto rate = deviceRate.load();
    auto writer = createWavWriter (folder.getChildFile ("mix.wav"), rate, 2);
    if (writer == nullptr)
    {
        error = "Could not create the WAV file in " + folder.getFullPathName();
        folder.deleteRecursively();
        return false;
    }

    // The writer, the counters and the flag change together while no audio block can run, with the
    // flag raised last.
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
    // The exchange lets only one call through, so a repeated stop does nothing.
    if (!songRecording.exchange (false))
        return;

    // The writer is taken away within a short detach and closed after it. Closing writes the
    // remaining audio to disk, and doing that while detached would interrupt the output.
    std::unique_ptr<TakeWriter> writer;
    {
        const ScopedDetach detach (*this);
        writer = std::move (songWriter);
    }
    const auto written = writer == nullptr || writer->close();
    if (writer != nullptr)
        reportSilence (*writer, songRecordingRate);

    const auto folder = songRecordingFolder;
    songRecordingFolder = juce::File();
    const auto n = songRecordedSamples.load();

    juce::Array<juce::var> tracks;
    tracks.add (recordingfiles::makeTrack ("mix.wav", "Mix", "stem"));
    const auto song = previewSongName.isEmpty() ? juce::String ("Recording") : previewSongName;
    // The metadata is written only if the WAV file was closed without an error, so the first step
    // that failed is the one named.
    const auto error = !written ? writeFailure (folder, "mix.wav")
                       : !recordingfiles::writeMeta (folder, song, songRecordingRate, n, tracks)
                           ? writeFailure (folder, "meta.json")
                           : juce::String();

    if (error.isNotEmpty())
    {
        if (onRecordingFailed)
            onRecordingFailed (folder, error);
    }
    else if (onSongRecordingSaved)
    {
        onSongRecordingSaved (folder);
    }
}
} // namespace corvala

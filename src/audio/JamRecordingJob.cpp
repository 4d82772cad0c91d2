#include "audio/JamRecordingJob.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include "peer/PeerNames.h"
#include "storage/CheckedFileStream.h"
#include "storage/RecordingFiles.h"

namespace corvala
{
namespace
{
// Written in slices so that whoever waits for the recording can be told how far it is.
constexpr int sliceSamples = 1 << 16;

/** The samples of the stem that go into the recording. */
int writtenLength (const StemSnapshot& stem, juce::int64 lengthSamples)
{
    return (int) juce::jlimit ((juce::int64) 0, (juce::int64) stem.audio.getNumSamples(), lengthSamples);
}

/** The stem's first min (lengthSamples, its length) samples as a 24-bit WAV; false when any of it
    failed. written hears each slice's sample count. */
bool writeStemFile (const juce::File& file, const StemSnapshot& stem, double rate, juce::int64 lengthSamples,
                    const std::function<void (int samples)>& written)
{
    auto stream = std::make_unique<CheckedFileStream> (file, 16384);
    if (!stream->openedOk())
        return false;
    const auto outcome = stream->getOutcome();

    const auto channels = stem.audio.getNumChannels() >= 2 ? 2 : 1;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), rate, (unsigned int) channels, 24, {}, 0));
    if (writer == nullptr)
        return false;
    stream.release(); // the writer owns it now

    bool ok = true;
    const auto count = writtenLength (stem, lengthSamples);
    if (stem.audio.getNumChannels() > 0)
    {
        for (int start = 0; ok && start < count; start += sliceSamples)
        {
            const auto slice = juce::jmin (sliceSamples, count - start);
            ok = writer->writeFromAudioSampleBuffer (stem.audio, start, slice);
            written (slice);
        }
    }
    writer.reset(); // the header, then the stream's check of the file
    return ok && !outcome->failed.load();
}

template <typename... Args>
void post (const std::function<void (Args...)>& callback, Args... args)
{
    if (callback)
        juce::MessageManager::callAsync ([callback, args...] { callback (args...); });
}
} // namespace

bool JamRecordingJob::writeMetaFor (const juce::Array<juce::var>& stemTracks, bool incomplete) const
{
    auto tracks = stemTracks;
    tracks.addArray (takeTracks);
    return recordingfiles::writeMeta (folder, songName, sampleRate, lengthSamples, tracks, incomplete);
}

juce::String JamRecordingJob::run (const std::function<void (double fraction)>& progress)
{
    juce::String error;
    if (!folder.isDirectory())
    {
        error = "Could not save the recording: its folder " + folder.getFullPathName().quoted() + " is gone.";
        post (onFailed, folder, error);
        return error;
    }

    juce::int64 total = 0, done = 0;
    for (const auto& stem : stems)
        total += writtenLength (stem, lengthSamples);
    const auto written = [&] (int samples)
    {
        done += samples;
        if (progress && total > 0)
            progress ((double) done / (double) total);
    };

    // Whatever is whole is listed as soon as it is: a job stuck on the disk, or the program ended
    // without it, still leaves a readable recording. Each meta.json replaces the one before whole;
    // all but the last say the recording is not whole yet, so nothing sends or deletes it meanwhile.
    juce::Array<juce::var> tracks;
    bool listed = false; // a meta.json is on the disk
    if (!takeTracks.isEmpty())
        listed = writeMetaFor (tracks, true);

    int number = 0;
    for (const auto& stem : stems)
    {
        const auto fileName = recordingfiles::stemFileName (++number, stem.name);
        const auto file = peerNamedChild (folder, fileName);
        if (beforeStem)
            beforeStem (number);
        if (writeStemFile (file, stem, sampleRate, lengthSamples, written))
        {
            tracks.add (recordingfiles::makeTrack (fileName, stem.name, "stem", stem.gainDb, stem.mute, stem.fx));
            listed = writeMetaFor (tracks, true) || listed;
            continue;
        }
        // Left out, as meta.json lists only what is there whole.
        if (file.existsAsFile())
            file.deleteFile();
        post (onLog, juce::String ("The recording " + folder.getFileName().quoted() + " has no stem " +
                                   stem.name.quoted() + ": " + fileName + " could not be written."));
    }

    if (!writeMetaFor (tracks, false))
    {
        // Failing means nothing is saved, as callers are told: no earlier list stays behind.
        if (listed)
            folder.getChildFile ("meta.json").deleteFile();
        error = "Could not save the recording in " + folder.getFullPathName().quoted() +
                ": writing meta.json failed (is the disk full?).";
        post (onFailed, folder, error);
        return error;
    }

    post (onSaved, folder);
    return {};
}
} // namespace corvala

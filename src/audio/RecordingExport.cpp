/*
 * Renders a job's decoded stems to an MP3, block by block: the unmuted tracks are summed after
 * their effects and gains, and each block goes to the encoder. run writes into a temporary sibling
 * file and gives it the target's name only after the encoder has finished, so a cancelled or
 * failed encoding leaves nothing under that name. The temporary file is deleted on the way out
 * once the writer has opened it. Cancellation is polled once per block and again before the
 * encoder finishes.
 */
#include "audio/RecordingExport.h"

#include <cerrno>
#include <functional>

#include <unistd.h>

#include "audio/Mp3Writer.h"
#include "dsp/ChannelFx.h"
#include "peer/PeerNames.h"
#include "storage/NumberedName.h"

namespace corvala
{
namespace
{
using Stems = std::vector<songloader::DecodedStem>;

/** The worker's buffers, allocated once per export. */
struct MixBuffers
{
    alignas (32) float mix[2 * RecordingExport::blockFrames]; // interleaved left, right
    float left[RecordingExport::blockFrames];
    float right[RecordingExport::blockFrames];
};

float trackGain (const RecordingExport::Job& job, size_t track)
{
    // The list may be shorter than the stems: a track without an entry plays at unity gain.
    if (track >= job.gainsDb.size())
        return 1.0f;
    return fxDecibelsToGain (job.gainsDb[track]);
}

bool trackMuted (const RecordingExport::Job& job, size_t track)
{
    return track < job.mutes.size() && job.mutes[track] != 0;
}

std::vector<std::unique_ptr<ChannelFx>> makeChains (const RecordingExport::Job& job, size_t numTracks)
{
    // An entry stays null for a track without effects, which addTrack mixes directly from the
    // decoded audio.
    std::vector<std::unique_ptr<ChannelFx>> chains (numTracks);
    const auto rate = job.sampleRate > 0.0 ? job.sampleRate : 44100.0;

    for (size_t i = 0; i < numTracks && i < job.chains.size(); ++i)
    {
        if (job.chains[i].empty())
            continue;

        chains[i] = std::make_unique<ChannelFx>();
        chains[i]->prepare (rate, RecordingExport::blockFrames, 2);
        chains[i]->setSettings (job.chains[i]);
    }
    return chains;
}

/** Adds frames [offset, offset + n) of one track, through its chain, into the mix block. */
void addTrack (const songloader::DecodedStem& stem, float gain, ChannelFx* fx, juce::int64 offset, int n,
               MixBuffers& buffers)
{
    const auto& audio = stem.audio;
    // A stem may end inside the block: with 10000 samples, offset 8192 and n 4096, only 1808
    // frames are added and the rest of the mix stays as it was. The caller skips stems that end at
    // or before offset, so m is at least 1.
    const auto m = (int) juce::jmin ((juce::int64) audio.getNumSamples() - offset, (juce::int64) n);
    const auto* left = audio.getReadPointer (0, (int) offset);
    // A mono stem feeds both sides from its single channel.
    const auto* right = audio.getReadPointer (audio.getNumChannels() > 1 ? 1 : 0, (int) offset);

    if (fx != nullptr)
    {
        // The chain works in place, so it gets copies and the decoded stems stay unchanged.
        std::copy (left, left + m, buffers.left);
        std::copy (right, right + m, buffers.right);
        fx->processStereo (buffers.left, buffers.right, m); // a busy chain leaves the block dry
        left = buffers.left;
        right = buffers.right;
    }

    for (int j = 0; j < m; ++j)
    {
        buffers.mix[2 * j] += gain * left[j];
        buffers.mix[2 * j + 1] += gain * right[j];
    }
}

/** Mixes and writes every block; false when a write failed, there was nothing to write or the
    export was cancelled. */
bool mixAndWrite (const RecordingExport::Job& job, Mp3Writer& writer, const std::atomic<bool>& cancelled)
{
    const auto& stems = job.decoded->stems;

    // Muted stems count towards the length too, so muting the longest one leaves silence at the
    // end instead of a shorter file.
    juce::int64 total = 0;
    for (const auto& stem : stems)
        total = juce::jmax (total, (juce::int64) stem.audio.getNumSamples());

    if (total == 0)
        return false;

    // One set of chains serves the whole song, so state an effect holds carries over from block to
    // block; the blocks must therefore run in order.
    auto chains = makeChains (job, stems.size());
    auto buffers = std::make_unique<MixBuffers>();

    for (juce::int64 offset = 0; offset < total; offset += RecordingExport::blockFrames)
    {
        if (cancelled.load())
            return false;

        const auto n = (int) juce::jmin (total - offset, (juce::int64) RecordingExport::blockFrames);
        std::fill (buffers->mix, buffers->mix + 2 * n, 0.0f);

        for (size_t i = 0; i < stems.size(); ++i)
        {
            const auto& audio = stems[i].audio;
            if (trackMuted (job, i) || audio.getNumChannels() < 1 || audio.getNumSamples() <= offset)
                continue;

            addTrack (stems[i], trackGain (job, i), chains[i].get(), offset, n, *buffers);
        }

        if (!writer.write (buffers->mix, n))
            return false;
    }
    return true;
}

/** Gives the finished file the target's name, never replacing a file that took that name
    meanwhile. */
bool moveIntoPlace (const juce::File& temporary, const juce::File& target)
{
    const auto from = temporary.getFullPathName().toStdString(), to = target.getFullPathName().toStdString();

    // link fails with EEXIST if the target exists, so checking and naming are a single step. Once
    // it succeeds both names share the data, and the temporary one can go.
    if (::link (from.c_str(), to.c_str()) == 0)
    {
        temporary.deleteFile();
        return true;
    }

    // File systems without hard links: a plain rename, after the same check.
    return errno != EEXIST && !target.exists() && temporary.moveFileTo (target);
}
} // namespace

double RecordingExport::exportRate (double recordingRate)
{
    // Only an exact match is kept; 96000 or 22050, for example, becomes 44100.
    for (const auto rate : { 32000.0, 44100.0, 48000.0 })
        if (std::equal_to<double>() (recordingRate, rate))
            return rate;
    return 44100.0;
}

juce::File RecordingExport::chooseTarget (const juce::File& folder, const juce::var& songName)
{
    auto base = songName.isVoid() ? juce::String ("mix") : legalChildName (songName.toString());
    if (base.isEmpty())
        base = "unnamed";

    return firstFreeChild (folder, base + " mix", ".mp3");
}

juce::File RecordingExport::temporaryFileFor (const juce::File& target)
{
    // Staying in the target's folder keeps both names on one file system, which a hard link needs.
    // "Song mix.mp3" becomes ".Song mix.mp3.part".
    return target.getSiblingFile ("." + target.getFileName() + ".part");
}

RecordingExport::Verdict RecordingExport::run (const Job& job, const std::atomic<bool>& cancelled)
{
    const auto temporary = temporaryFileFor (job.target);
    temporary.deleteFile(); // left by an export that was killed: the writer would append to it

    Verdict verdict;
    {
        Mp3Writer writer;
        juce::String error;
        if (!writer.open (temporary, job.sampleRate, 2, job.bitrateKbps, error))
            return { false, "Export failed: " + error };

        const auto written = job.decoded != nullptr && mixAndWrite (job, writer, cancelled);

        // Tested first because mixAndWrite also returns false when cancelled, which would
        // otherwise be reported as an encoding failure.
        if (cancelled.load())
            verdict = { false, cancelledText };
        else if (!written || !writer.finish())
            verdict = { false, "Export failed while encoding." };
        else if (!moveIntoPlace (temporary, job.target))
            verdict = { false, "Export failed: " + job.target.getFileName() + " could not be written." };
        else
            verdict = { true, "Exported: " + job.target.getFullPathName() };
    } // the writer's file is closed here

    // Removes the partial file after a cancel or failure; after a successful move the name is
    // already gone.
    temporary.deleteFile();
    return verdict;
}
} // namespace corvala

#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include <juce_core/juce_core.h>

#include "dsp/FxSettings.h"
#include "storage/SongLoader.h"

namespace corvala
{
/** Renders a loaded recording's remix (each track's gain, mute and effect chain) into one stereo
    MP3 file. The job owns everything it touches, so it runs on a worker thread of its own while
    the window that started it stays usable or goes away. */
class RecordingExport
{
public:
    /** What one export needs; handed to the worker and owned by it. */
    struct Job
    {
        std::shared_ptr<songloader::Result> decoded; // the tracks in track order, at sampleRate
        std::vector<float> gainsDb;                  // per track; a track beyond them has gain 1
        std::vector<juce::uint8> mutes;              // per track; a track beyond them is not muted
        std::vector<FxSettings> chains;              // per track; missing or empty means dry
        double sampleRate = 44100.0;
        int bitrateKbps = 192;
        juce::File target;
    };

    /** The outcome as the status line shows it. */
    struct Verdict
    {
        bool success = false;
        juce::String text;
    };

    /** Frames mixed and encoded per block. */
    static constexpr int blockFrames = 4096;

    /** The rate a recording is exported at: its own when the encoder takes it, else 44100. */
    static double exportRate (double recordingRate);

    /** The first free file among folder / (base + " mix.mp3") and its numbered siblings, where base
        is the song name made a legal file name ("mix" when there is no song name at all, "unnamed"
        when it is empty). */
    static juce::File chooseTarget (const juce::File& folder, const juce::var& songName);

    /** Mixes and encodes the whole job; the worker thread's body. The file is written under a
        hidden temporary name beside the target and takes the target's name only once it is
        complete, so a failed or cancelled export (cancelled checked between blocks) leaves no
        file, and an interrupted one nothing that passes for an export. */
    static Verdict run (const Job& job, const std::atomic<bool>& cancelled);

    /** The temporary file an export to target writes first. */
    static juce::File temporaryFileFor (const juce::File& target);

    static constexpr const char* cancelledText = "Export cancelled.";
};
} // namespace corvala

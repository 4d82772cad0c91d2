#pragma once

#include <atomic>
#include <memory>

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include "storage/CheckedFileStream.h"

namespace corvala
{
/**
    Writes one recording file from the audio thread without ever losing its timing. Blocks go
    through a FIFO to a writer thread; a block that finds the FIFO full (the disk stalled) is not
    dropped from the timeline but counted, and the writer puts that much silence in its place once
    it has caught up, so the file keeps the length that was played and every later sample its
    place against the other files of the recording.

    Threads: write() on the audio thread only (no lock, no allocation); the FIFO is drained on the
    given TimeSliceThread; close() and the destructor on the owner's thread, after the audio
    thread has stopped calling write().
*/
class TakeWriter : private juce::TimeSliceClient
{
public:
    static constexpr int defaultFifoSize = 131072;

    /** A 24-bit WAV file, drained by thread (which must be running); nullptr when the file cannot
        be opened. */
    static std::unique_ptr<TakeWriter> createWav (const juce::File& file, double rate, int channels,
                                                  juce::TimeSliceThread& thread, int fifoSize = defaultFifoSize);

    /** Closes the file as close() does. */
    ~TakeWriter() override;

    /** Audio thread: numSamples frames of every channel. */
    void write (const float* const* data, int numSamples) noexcept;

    /** Writes what is left, the header and closes the file; true when every sample reached it. */
    bool close();

    /** True when everything handed to write() so far, and the silence owed, has gone to the file. */
    bool hasCaughtUp() const noexcept { return owedSilence.load() == 0 && fifo.getNumReady() == 0; }

    /** Frames written as silence in place of blocks the full FIFO could not take. */
    juce::int64 getSilencedSamples() const noexcept { return silenced.load(); }
    const juce::File& getFile() const noexcept { return file; }
    int getNumChannels() const noexcept { return buffer.getNumChannels(); }

private:
    TakeWriter (const juce::File& file, std::unique_ptr<juce::AudioFormatWriter> writer,
                std::shared_ptr<CheckedFileStream::Outcome> outcome, juce::TimeSliceThread& thread, int channels,
                int fifoSize);

    int useTimeSlice() override;
    /** Writes every block in the FIFO, then the silence owed for blocks dropped after them. */
    void drain();
    void writeReady();
    void writeSilence (juce::int64 count);

    const juce::File file;
    std::unique_ptr<juce::AudioFormatWriter> writer;
    std::shared_ptr<CheckedFileStream::Outcome> outcome;
    juce::TimeSliceThread& thread;
    juce::AbstractFifo fifo;
    juce::AudioBuffer<float> buffer, silence;
    std::atomic<juce::int64> owedSilence{ 0 }, silenced{ 0 };
    bool writeFailed = false;
    bool closed = false;

    JUCE_DECLARE_NON_COPYABLE (TakeWriter)
};
} // namespace corvala

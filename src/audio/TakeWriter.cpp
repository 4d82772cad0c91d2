/*
 * Carries audio from a real-time caller through a ring buffer to a 24-bit WAV writer on a
 * time-slice thread. write stores a block whole or adds its length to a silence debt, and each
 * drain empties the ring before paying that debt, which keeps the file in played order. close
 * detaches from the thread, drains once more on the caller's thread and then reports whether any
 * write failed.
 */
#include "audio/TakeWriter.h"

namespace corvala
{
namespace
{
constexpr int silenceBlock = 4096;
}

std::unique_ptr<TakeWriter> TakeWriter::createWav (const juce::File& file, double rate, int channels,
                                                   juce::TimeSliceThread& thread, int fifoSize)
{
    auto stream = std::make_unique<CheckedFileStream> (file, 16384);
    if (!stream->openedOk())
        return {};

    // Fetched while the stream is still at hand; the shared outcome can be read after the writer
    // has deleted the stream.
    const auto outcome = stream->getOutcome();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), rate, (unsigned int) channels, 24, {}, 0));
    if (writer == nullptr)
        return {};
    // Released only on success: when createWriterFor returns null, the stream still belongs to the
    // caller.
    stream.release(); // the writer owns it now

    return std::unique_ptr<TakeWriter> (new TakeWriter (file, std::move (writer), outcome, thread, channels, fifoSize));
}

TakeWriter::TakeWriter (const juce::File& f, std::unique_ptr<juce::AudioFormatWriter> w,
                        std::shared_ptr<CheckedFileStream::Outcome> o, juce::TimeSliceThread& t, int channels,
                        int fifoSize)
    : file (f)
    , writer (std::move (w))
    , outcome (std::move (o))
    , thread (t)
    , fifo (fifoSize)
    , buffer (channels, fifoSize)
    , silence (channels, silenceBlock)
{
    silence.clear();
    // Comes last because the thread may call useTimeSlice at once, which needs every member ready.
    thread.addTimeSliceClient (this);
}

TakeWriter::~TakeWriter()
{
    close();
}

void TakeWriter::write (const float* const* data, int numSamples) noexcept
{
    if (numSamples <= 0)
        return;

    // Once a block was dropped, later ones wait behind its silence.
    if (owedSilence.load() == 0)
    {
        int start1, size1, start2, size2;
        fifo.prepareToWrite (numSamples, start1, size1, start2, size2);
        // All or nothing: if 512 frames arrive and 300 fit, nothing is committed and all 512
        // become silence.
        if (size1 + size2 == numSamples)
        {
            for (int c = 0; c < buffer.getNumChannels(); ++c)
            {
                buffer.copyFrom (c, start1, data[c], size1);
                if (size2 > 0)
                    buffer.copyFrom (c, start2, data[c] + size1, size2);
            }
            fifo.finishedWrite (numSamples);
            return;
        }
    }

    owedSilence.fetch_add (numSamples);
    silenced.fetch_add (numSamples);
}

bool TakeWriter::close()
{
    if (!closed)
    {
        closed = true;
        thread.removeTimeSliceClient (this); // waits for a drain in progress
        // Runs after the removal, so the FIFO never has two readers; one pass is enough because
        // write is no longer called.
        drain();
        writer.reset(); // the header, then the stream's own check of the file
    }
    return !writeFailed && !outcome->failed.load();
}

int TakeWriter::useTimeSlice()
{
    drain();
    return 10;
}

void TakeWriter::drain()
{
    // Read before the FIFO is emptied: while silence is owed the audio thread adds nothing to
    // the FIFO, so all it holds was played before the dropped blocks.
    const auto owesSilence = owedSilence.load() > 0;
    writeReady();
    // The exchange also collects blocks dropped since the read above. It reopens the FIFO before
    // the silence is written, but new blocks wait for the next drain and so land after it.
    if (owesSilence)
        writeSilence (owedSilence.exchange (0));
}

void TakeWriter::writeReady()
{
    const auto ready = fifo.getNumReady();
    if (ready <= 0)
        return;

    int start1, size1, start2, size2;
    fifo.prepareToRead (ready, start1, size1, start2, size2);
    if (size1 > 0 && !writer->writeFromAudioSampleBuffer (buffer, start1, size1))
        writeFailed = true;
    if (size2 > 0 && !writer->writeFromAudioSampleBuffer (buffer, start2, size2))
        writeFailed = true;
    // Frees the space even after a failed write, so the audio thread can go on; the failure shows
    // in close.
    fifo.finishedRead (size1 + size2);
}

void TakeWriter::writeSilence (juce::int64 count)
{
    while (count > 0)
    {
        // A debt of 10000 frames goes out as 4096, 4096 and 1808.
        const auto n = (int) juce::jmin (count, (juce::int64) silenceBlock);
        if (!writer->writeFromAudioSampleBuffer (silence, 0, n))
            writeFailed = true;
        count -= n;
    }
}
} // namespace corvala

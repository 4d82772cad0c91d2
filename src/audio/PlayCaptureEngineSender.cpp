/*
 * Moves the captured part from the capture FIFO to the owner's sink on a separate thread. The
 * prepended silence and then the FIFO's chunks pass through one shared resampler, and drain hands
 * on what it yields, stamped with totalSent. deviceSamplesIn counts the input side, so that a gap
 * can be turned into a song-rate position.
 */
#include "audio/PlayCaptureEngine.h"

#include <cmath>

namespace corvala
{
PlayCaptureEngine::SenderThread::SenderThread (PlayCaptureEngine& e)
    : juce::Thread ("corvala-capture-sender")
    , owner (e)
    , input ((size_t) silenceBlock, 0.0f)
    , output ((size_t) silenceBlock, 0.0f)
{
}

PlayCaptureEngine::SenderThread::~SenderThread()
{
    // The owner has stopped the thread; this only guards against a stray exit path.
    signalThreadShouldExit();
    notify();
    waitForThreadToExit (-1);
}

void PlayCaptureEngine::SenderThread::run()
{
    sendSilence();
    sendCaptured();
}

void PlayCaptureEngine::SenderThread::sendSilence()
{
    auto remaining = owner.silenceRemaining.load();
    std::fill (input.begin(), input.end(), 0.0f);

    while (remaining > 0 && !threadShouldExit())
    {
        const auto count = (int) juce::jmin (remaining, (juce::int64) silenceBlock);
        owner.senderResampler.push (input.data(), count);
        deviceSamplesIn += count;
        drain (silenceBlock);
        remaining -= count;
    }
    owner.silenceRemaining.store (0);
}

void PlayCaptureEngine::SenderThread::sendCaptured()
{
    while (!threadShouldExit())
    {
        // Wakes on pushCaptured's notify, or after 5 ms so that an exit request is seen even when
        // no audio arrives.
        wait (5);

        auto* fifo = owner.captureFifo.get();
        if (fifo == nullptr)
            continue;

        while (!threadShouldExit())
        {
            const auto chunk = fifo->read (input.data(), senderBlock);
            if (chunk.skipped > 0)
            {
                skipGap (chunk.skipped);
                continue;
            }
            if (chunk.count <= 0)
                break;

            owner.senderResampler.push (input.data(), chunk.count);
            deviceSamplesIn += chunk.count;
            drain (senderBlock);
        }
    }
}

void PlayCaptureEngine::SenderThread::skipGap (juce::int64 deviceSamples)
{
    // Samples lost while the sender was stalled: the converter starts afresh at the position the
    // first sample after the gap really has, so later blocks keep their place in the song.
    owner.senderResampler.reset();
    deviceSamplesIn += deviceSamples;
    // Computed from the whole input count, so rounding does not add up over several gaps. From
    // 48000 to 44100 Hz, 48000 samples in and a gap of 4800 give 52800 * 44100 / 48000 = 48510.
    const auto position =
        (juce::int64) std::llround ((double) deviceSamplesIn * owner.senderOutputRate / owner.senderInputRate);
    // The stamp may stand still but never goes back over positions already sent.
    owner.totalSent = juce::jmax (owner.totalSent, position);
}

void PlayCaptureEngine::SenderThread::drain (int maxBlock)
{
    auto& resampler = owner.senderResampler;

    while (!threadShouldExit())
    {
        const auto ready = resampler.available();
        if (ready <= 0)
            return;

        const auto count = resampler.pull (output.data(), juce::jmin (ready, maxBlock));
        if (count <= 0)
            return;

        owner.senderSink (owner.totalSent, output.data(), count);
        owner.totalSent += count;
    }
}
} // namespace corvala

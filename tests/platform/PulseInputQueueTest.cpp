#include <vector>

#include <gtest/gtest.h>

#include "platform/PulseInputQueue.h"

using corvala::platform::PulseInputQueue;

namespace
{
constexpr int block = 256;
constexpr double rate = 48000.0;
constexpr int blocksPerSecond = (int) (rate / block) + 1;

/** Frames counted from 1, so that a block shows which frames it got. */
struct CountingInput
{
    void store (PulseInputQueue& queue, int numFrames)
    {
        std::vector<float> frames ((size_t) numFrames);
        for (auto& f : frames)
            f = (float) ++next;
        queue.store (frames.data(), numFrames);
    }

    int next = 0;
};

/** Takes one block; returns its first frame's number (0 for silence). */
float takeBlock (PulseInputQueue& queue)
{
    juce::AudioBuffer<float> buffer (1, block);
    juce::BigInteger active;
    active.setBit (0);
    queue.take (buffer, active);
    return buffer.getSample (0, 0);
}
} // namespace

// Every frame the queue inserts or drops is counted, so a callback stamping its input keeps each
// frame at its place; a stall's backlog is handed over whole, only lasting excess (drift) is cut.
TEST (PulseInputQueue, CountsWhatItInsertsAndDropsAndKeepsAStallsBacklog)
{
    PulseInputQueue queue;
    queue.prepare (1, block, rate);
    CountingInput input;

    // Before any input, silence is no move.
    EXPECT_EQ (takeBlock (queue), 0.0f);
    EXPECT_EQ (queue.takeShift(), 0);

    // Input short: a block of silence, and every later frame a block later.
    input.store (queue, block / 2);
    EXPECT_EQ (takeBlock (queue), 0.0f);
    EXPECT_EQ (queue.takeShift(), block);
    input.store (queue, block / 2);
    EXPECT_EQ (takeBlock (queue), 1.0f);

    // A stall of 100 ms: its backlog comes out whole in the catch-up blocks.
    const auto backlog = 19 * block;
    input.store (queue, backlog);
    for (int b = 0; b < 19; ++b)
        EXPECT_EQ (takeBlock (queue), (float) (block + 1 + b * block));
    EXPECT_EQ (queue.takeShift(), 0);

    // More than half a second piled up: the oldest frames go, counted.
    const auto before = input.next;
    input.store (queue, 200 * block);
    const auto kept = queue.getNumQueued();
    EXPECT_EQ (queue.takeShift(), -(200 * block - kept));
    EXPECT_EQ (takeBlock (queue), (float) (before + 200 * block - kept + 1));

    // Clock drift: more than four blocks queued throughout a window are cut to two.
    while (queue.getNumQueued() > 6 * block)
        takeBlock (queue);
    queue.takeShift();
    auto dropped = 0;
    for (int b = 0; b < 2 * blocksPerSecond; ++b)
    {
        input.store (queue, block);
        const auto queued = queue.getNumQueued();
        const auto expectedFirst = (float) (input.next - queued + 1);
        const auto first = takeBlock (queue);
        const auto shift = queue.takeShift();
        dropped -= shift;
        EXPECT_EQ (first, expectedFirst - (float) shift) << "block " << b;
    }
    EXPECT_GT (dropped, 0);
    EXPECT_LE (queue.getNumQueued(), 2 * block);
}

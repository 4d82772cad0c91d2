#include <vector>

#include <gtest/gtest.h>

#include "dsp/CaptureFifo.h"

using corvala::CaptureFifo;

namespace
{
/** Writes the values first .. last. */
void writeRange (CaptureFifo& fifo, int first, int last)
{
    std::vector<float> values;
    for (int v = first; v <= last; ++v)
        values.push_back ((float) v);
    fifo.write (values.data(), (int) values.size());
}

/** Reads up to maxCount at a time until nothing is left: samples as their values, a gap as -length. */
std::vector<float> drain (CaptureFifo& fifo, int maxCount = 64)
{
    std::vector<float> events, block ((size_t) maxCount);
    for (;;)
    {
        const auto r = fifo.read (block.data(), maxCount);
        if (r.skipped > 0)
            events.push_back (-(float) r.skipped);
        else if (r.count > 0)
            events.insert (events.end(), block.begin(), block.begin() + r.count);
        else
            return events;
    }
}

std::vector<float> range (int first, int last)
{
    std::vector<float> v;
    for (int i = first; i <= last; ++i)
        v.push_back ((float) i);
    return v;
}

std::vector<float> join (std::initializer_list<std::vector<float>> parts)
{
    std::vector<float> all;
    for (const auto& p : parts)
        all.insert (all.end(), p.begin(), p.end());
    return all;
}
} // namespace

TEST (CaptureFifoTest, LostSamplesAreReportedWhereTheyWereLostEvenWhenTheReaderIsBehindSeveralGaps)
{
    CaptureFifo fifo (16); // holds 15

    writeRange (fifo, 1, 15);
    writeRange (fifo, 16, 20); // full: 16..20 lost
    std::vector<float> first (8);
    ASSERT_EQ (fifo.read (first.data(), 8).count, 8);
    EXPECT_EQ (first, range (1, 8));

    writeRange (fifo, 21, 25); // fits; the first gap lies before it
    writeRange (fifo, 26, 30); // 26..28 fit, 29..30 lost
    writeRange (fifo, 31, 31); // still full: the second gap grows
    EXPECT_EQ (fifo.getNumDropped(), 5 + 3);

    // The reader reaches the first gap only now; the second one is not followed by a sample yet.
    EXPECT_EQ (drain (fifo, 4), join ({ range (9, 15), { -5.0f }, range (21, 28) }));
    writeRange (fifo, 32, 33);
    EXPECT_EQ (drain (fifo), join ({ { -3.0f }, range (32, 33) }));
    EXPECT_TRUE (drain (fifo).empty());
}

TEST (CaptureFifoTest, NullInputWritesSilenceAndWrapsAroundTheBuffer)
{
    CaptureFifo fifo (8);
    for (int round = 0; round < 5; ++round)
    {
        writeRange (fifo, 1, 3);
        fifo.write (nullptr, 2);
        EXPECT_EQ (drain (fifo, 3), join ({ range (1, 3), { 0.0f, 0.0f } }));
    }
    EXPECT_EQ (fifo.getNumDropped(), 0);
}

/*
 * Checks a ring buffer that places 16-bit sample blocks by their absolute index and hands them out
 * as floats. Writers pass a floor below which samples are too late, and reading clears the slots
 * and raises the effective floor. Indexes that are one ring size apart share a slot, which is why
 * stale samples must never stay behind. The helpers stamp each sample with a value derived from
 * its index, so a read shows whether a slot holds the right sample or silence.
 */
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "dsp/MusicianRing.h"
#include "dsp/SampleCodec.h"

using corvala::MusicianRing;

namespace
{
constexpr double rate = 44100.0;

/** A block whose sample k holds (start + k) % 1000 + 1, so every written slot is recognisable. */
std::vector<juce::int16> stampedBlock (juce::int64 start, int count)
{
    std::vector<juce::int16> block ((size_t) count);
    // The start is reduced before k is added because start + k would overflow for the block near
    // the int64 maximum. Stamps run from 1 to 1000, so 0 always means an unwritten slot.
    for (int k = 0; k < count; ++k)
        block[(size_t) k] = (juce::int16) ((start % 1000 + k) % 1000 + 1);
    return block;
}

// Gives the stamp of an index after the ring's scaling to float; index 512 reads as 513 / 32768.
float expectedAt (juce::int64 index)
{
    return (float) (index % 1000 + 1) / 32768.0f;
}

// Reading changes the ring: the slots are cleared and later writes to these indexes are dropped,
// so the order of reads and writes in a test matters.
std::vector<float> read (MusicianRing& ring, juce::int64 index, int count)
{
    std::vector<float> out ((size_t) count);
    ring.readAndClear (index, out.data(), count);
    return out;
}
} // namespace

TEST (MusicianRingTest, IsSizedForThirtySecondsAsAPowerOfTwo)
{
    // Thirty seconds at 44100 Hz are 1323000 samples, and the next power of two is 2097152. At
    // 32000 Hz 960000 samples fit into 1048576.
    EXPECT_EQ (MusicianRing::sizeForRate (44100.0), 2097152);
    EXPECT_EQ (MusicianRing::sizeForRate (48000.0), 2097152);
    EXPECT_EQ (MusicianRing::sizeForRate (32000.0), 1048576);
}

TEST (MusicianRingTest, WritePlacesKeepsOrDropsBlocksByFloorAndReach)
{
    const int size = MusicianRing::sizeForRate (rate);
    // A block may end at most this many samples after the floor.
    const juce::int64 limit = size - MusicianRing::headroom;

    // The two ends are treated differently. A late block loses only its head: 100 to 611 with
    // floor 300 keeps 300 to 611, and the received end is the exclusive 612. A block that passes
    // the reach by even one sample is dropped whole.
    const struct
    {
        const char* what;
        juce::int64 index;
        int count;
        juce::int64 floor;
        juce::int64 keptFrom; // first index written, or -1 when the block is dropped
        juce::int64 receivedEnd;
    } cases[] = {
        { "on time", 0, 512, 0, 0, 512 },
        { "partly late keeps its tail", 100, 512, 300, 300, 612 },
        { "wholly late", 0, 100, 100, -1, 0 },
        { "ends exactly at the reach", limit - 512, 512, 0, limit - 512, limit },
        { "reaches one sample too far", limit - 511, 512, 0, -1, 0 },
        { "far ahead of a late floor is fine", 1000000 + limit - 512, 512, 1000000, 1000000 + limit - 512,
          1000000 + limit },
        { "count 0", 10, 0, 0, -1, 0 },
        { "index + count overflows", std::numeric_limits<juce::int64>::max() - 10, 512, 0, -1, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        MusicianRing ring (rate);
        // At least one sample keeps the pointer usable in the count 0 case, so the count alone has
        // to cause the drop.
        const auto block = stampedBlock (c.index, juce::jmax (c.count, 1));
        ring.write (c.index, block.data(), c.count, c.floor);
        EXPECT_EQ (ring.getReceivedEnd(), c.receivedEnd);

        if (c.keptFrom < 0)
        {
            EXPECT_EQ (ring.getLevel(), 0.0f);
            continue;
        }

        // The window starts up to 16 samples before the block and ends after it, so a write that
        // spills over either edge is seen as well.
        const auto from = juce::jmax ((juce::int64) 0, c.index - 16);
        const auto got = read (ring, from, c.count + 32);
        for (size_t k = 0; k < got.size(); ++k)
        {
            const auto index = from + (juce::int64) k;
            const auto written = index >= c.keptFrom && index < c.index + c.count;
            ASSERT_EQ (got[k], written ? expectedAt (index) : 0.0f) << "index " << index;
        }
    }
}

TEST (MusicianRingTest, NullSamplesAreIgnored)
{
    MusicianRing ring (rate);
    ring.write (0, nullptr, 512, 0);
    EXPECT_EQ (ring.getReceivedEnd(), 0);
}

TEST (MusicianRingTest, SamplesAreReadAsLittleEndianBytesAtAnyAddressAndBlocksOverOneSecondAreDropped)
{
    // As a received chunk holds them: little-endian, and after a name of odd length at an odd address.
    MusicianRing ring (rate);
    const auto block = stampedBlock (0, 512);
    // The extra byte in front shifts the samples to an odd offset.
    std::vector<unsigned char> bytes (1 + 2 * block.size());
    for (size_t k = 0; k < block.size(); ++k)
        corvala::writeChunkSample (bytes.data() + 1 + 2 * k, block[k]);
    // The cast changes only the pointer's type; the bytes behind it are unaligned, so the ring has
    // to put each sample together from single bytes.
    ring.write (0, reinterpret_cast<const juce::int16*> (bytes.data() + 1), 512, 0);
    const auto got = read (ring, 0, 512);
    for (juce::int64 k = 0; k < 512; ++k)
        ASSERT_EQ (got[(size_t) k], expectedAt (k)) << k;

    // The largest block a musician may send lands; a longer one is dropped whole.
    const std::vector<juce::int16> second ((size_t) corvala::maxBlockSamples, 100);
    ring.write (512, second.data(), corvala::maxBlockSamples, 512);
    EXPECT_EQ (ring.getReceivedEnd(), 512 + corvala::maxBlockSamples);
    const std::vector<juce::int16> tooLong ((size_t) corvala::maxBlockSamples + 1, 100);
    // Had this block been accepted, the received end would have moved past 200000, so the
    // unchanged end proves that no part of it landed.
    ring.write (200000, tooLong.data(), corvala::maxBlockSamples + 1, 512);
    EXPECT_EQ (ring.getReceivedEnd(), 512 + corvala::maxBlockSamples);
}

TEST (MusicianRingTest, OutOfOrderBlocksPlayInOrderAndGapsStaySilent)
{
    MusicianRing ring (rate);
    const auto second = stampedBlock (512, 512);
    const auto first = stampedBlock (0, 256);
    ring.write (512, second.data(), 512, 0);
    ring.write (0, first.data(), 256, 0);
    // The later write ended at 256, so the received end is the furthest end seen and not that of
    // the last write.
    EXPECT_EQ (ring.getReceivedEnd(), 1024);

    const auto got = read (ring, 0, 1024);
    for (juce::int64 k = 0; k < 1024; ++k)
        ASSERT_EQ (got[(size_t) k], (k < 256 || k >= 512) ? expectedAt (k) : 0.0f) << k;
}

TEST (MusicianRingTest, ReadingClearsSoAnUnwrittenSlotIsSilentOneRingLater)
{
    MusicianRing ring (rate);
    const auto block = stampedBlock (0, 512);
    ring.write (0, block.data(), 512, 0);
    read (ring, 0, 512);
    // The index one ring size on uses the same slots as index 0, so samples left behind by the
    // first read would sound again here.
    const auto later = read (ring, ring.getSize(), 512);
    for (auto v : later)
        ASSERT_EQ (v, 0.0f);
}

TEST (MusicianRingTest, ABlockArrivingAfterItsSlotWasReadIsDroppedNotReplayedOneRingLater)
{
    MusicianRing ring (rate);
    // The reader has taken [0, 512) but the jam position (the writers' floor) still says 0.
    read (ring, 0, 512);
    const auto late = stampedBlock (0, 512);
    // Floor 0 alone would let this block in. Its samples would then wait in slots the reader has
    // passed and play one ring later, so the ring also has to go by what was already read.
    ring.write (0, late.data(), 512, 0);
    EXPECT_EQ (ring.getReceivedEnd(), 0);

    // Partly late: only the part after what was read lands.
    const auto straddling = stampedBlock (256, 512);
    // The block covers 256 to 767; its first half was already read, and 512 to 767 remain.
    ring.write (256, straddling.data(), 512, 0);
    EXPECT_EQ (ring.getReceivedEnd(), 768);
    const auto next = read (ring, 512, 256);
    EXPECT_EQ (next[0], expectedAt (512));

    const auto oneRingLater = read (ring, ring.getSize(), 512);
    for (auto v : oneRingLater)
        ASSERT_EQ (v, 0.0f);
}

TEST (MusicianRingTest, ResetStartsAFreshTake)
{
    MusicianRing ring (rate);
    const auto block = stampedBlock (0, 512);
    ring.write (0, block.data(), 512, 0);
    // Without a full reset this read would hold the floor at 256, and the second write would lose
    // its first 256 samples.
    read (ring, 0, 256);
    ring.reset();
    EXPECT_EQ (ring.getReceivedEnd(), 0);
    EXPECT_EQ (ring.getLevel(), 0.0f);

    // What was read before the reset no longer holds writes back.
    ring.write (0, block.data(), 512, 0);
    EXPECT_EQ (ring.getReceivedEnd(), 512);
    EXPECT_EQ (read (ring, 0, 1)[0], expectedAt (0));
}

TEST (MusicianRingTest, LevelIsThePeakOfTheLastBlock)
{
    MusicianRing ring (rate);
    const std::vector<juce::int16> loud{ 100, -16384, 200 };
    const std::vector<juce::int16> quiet{ 3276, 0 };
    ring.write (0, loud.data(), 3, 0);
    // The peak goes by magnitude: -16384 / 32768 gives 0.5. The quieter block that follows must
    // lower the level again, so it is not a running maximum.
    EXPECT_FLOAT_EQ (ring.getLevel(), 0.5f);
    ring.write (3, quiet.data(), 2, 0);
    EXPECT_FLOAT_EQ (ring.getLevel(), 3276.0f / 32768.0f);
}

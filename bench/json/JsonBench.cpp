// Time to read a song list of 1 MiB through the reader of a peer's JSON, against the path it
// replaced: a scan for nesting and long numbers, then juce::JSON::parse. Prints figures only.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "peer/PeerJson.h"
#include "peer/TolerantUtf8.h"

using namespace corvala;
using Clock = std::chrono::steady_clock;

namespace
{
/** The scan that ran before juce::JSON::parse, kept here only to time the old path. */
bool oldScanFindsHazard (const unsigned char* bytes, size_t size)
{
    // Counts the brackets open at this point. Those inside strings are skipped, because the string
    // branch comes first.
    int depth = 0;
    bool inString = false;
    for (size_t i = 0; i < size; ++i)
    {
        const auto c = bytes[i];
        if (inString)
        {
            // Steps over the escaped character, so the quote in \" does not end the string.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        }
        else if (c == '"')
            inString = true;
        else if (c == '[' || c == '{')
        {
            if (++depth > maxPeerJsonNesting)
                return true;
        }
        else if (c == ']' || c == '}')
            --depth;
        else if (c >= '0' && c <= '9')
        {
            // Takes the whole run of digits at once. Up to 18 digits fit a signed 64-bit integer,
            // while 19 may not; digits straight after a decimal point are let through at any
            // length. Setting i to the last digit lets the loop's own increment land on the
            // character after the run.
            auto end = i;
            while (end < size && bytes[end] >= '0' && bytes[end] <= '9')
                ++end;
            if (end - i > 18 && bytes[i - 1] != '.')
                return true;
            i = end - 1;
        }
    }
    return false;
}

// A hazard gives a void var, which timeMs treats as a failed read and ends the program on, so a
// rejected list cannot pass for a fast one.
juce::var oldPath (const juce::MemoryBlock& bytes)
{
    if (oldScanFindsHazard (static_cast<const unsigned char*> (bytes.getData()), bytes.getSize()))
        return {};
    return juce::JSON::parse (decodeUtf8Tolerantly (bytes.getData(), bytes.getSize()));
}

/** A song list as a host's library sends it, grown to at least size bytes. */
juce::MemoryBlock songList (size_t size)
{
    juce::Array<juce::var> songs;
    juce::String text;
    // The whole list is written out again after each batch of 64 songs, and its real UTF-8 size
    // decides whether another batch follows. The result can therefore run past size by up to one
    // batch. The counter n carries on across batches, which keeps the song ids distinct.
    for (int n = 0; text.getNumBytesAsUTF8() < size;)
    {
        for (int batch = 0; batch < 64; ++batch, ++n)
        {
            auto* song = new juce::DynamicObject();
            song->setProperty ("id", juce::String::toHexString (n).paddedLeft ('0', 32));
            song->setProperty ("name",
                               juce::String (juce::CharPointer_UTF8 ("Caf\xc3\xa9 Blue Night ")) + juce::String (n));
            song->setProperty ("sampleRate", 48000.0);
            song->setProperty ("lengthSamples", (juce::int64) 12345678 + n);
            juce::Array<juce::var> stems;
            for (int s = 0; s < 4; ++s)
            {
                auto* stem = new juce::DynamicObject();
                // With four stems per song, n * 4 + s gives no two stems the same number: song 2,
                // stem 3 becomes 11, written as b after 31 zeros.
                stem->setProperty ("id", juce::String::toHexString (n * 4 + s).paddedLeft ('0', 32));
                stem->setProperty ("name", "Stem " + juce::String (s));
                stem->setProperty ("fileName", "stem_" + juce::String (s) + ".wav");
                stem->setProperty ("fileSize", (juce::int64) 52428800 + s);
                stems.add (juce::var (stem));
            }
            song->setProperty ("stems", stems);
            songs.add (juce::var (song));
        }
        text = toPeerJsonText (songs, true);
    }
    // The block copies the text's bytes, so it stays valid once the text is gone.
    return { text.toRawUTF8(), text.getNumBytesAsUTF8() };
}

// Times one read, including whatever read builds and frees on the way. The returned value lives
// until the function ends, so freeing it is not timed. Checking that it is an array comes after
// the clock has stopped.
template <typename Read>
double timeMs (const juce::MemoryBlock& bytes, Read read)
{
    const auto start = Clock::now();
    const auto value = read (bytes);
    const auto ms = std::chrono::duration<double, std::milli> (Clock::now() - start).count();
    if (value.getArray() == nullptr)
    {
        std::fprintf (stderr, "the song list was not read\n");
        std::exit (1);
    }
    return ms;
}

// Works on its own copy, so the caller's order is kept. The list must not be empty; with 21 times
// the element at index 10 is the exact middle.
double median (std::vector<double> times)
{
    std::sort (times.begin(), times.end());
    return times[times.size() / 2];
}
} // namespace

int main()
{
    const auto bytes = songList (1 << 20);
    const int rounds = 21;
    // Taken in turns, so a load on the machine weighs on both alike.
    std::vector<double> strict, old;
    for (int i = 0; i < rounds; ++i)
    {
        strict.push_back (
            timeMs (bytes, [] (const juce::MemoryBlock& b) { return parsePeerJson (b.getData(), b.getSize()); }));
        old.push_back (timeMs (bytes, oldPath));
    }
    std::printf ("song list of %zu bytes, median of %d reads\n", bytes.getSize(), rounds);
    std::printf ("  strict reader:                %8.2f ms\n", median (strict));
    std::printf ("  old scan + juce::JSON::parse: %8.2f ms\n", median (old));
    // Below 1 the strict reader is the faster one: 4 ms against 8 ms prints 0.50.
    std::printf ("  strict / old:                 %8.2f\n", median (strict) / median (old));
    return 0;
}

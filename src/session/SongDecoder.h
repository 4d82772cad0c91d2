#pragma once

#include <functional>
#include <vector>

#include <juce_core/juce_core.h>

#include "storage/SongLoader.h"

namespace corvala
{
/**
    Decodes songs for the player and the jam, newest request wins: every start and every invalidate
    moves the generation on, and a result of an older generation (or one arriving after the decoder is
    gone) is dropped unseen. Message thread only.
*/
class SongDecoder
{
public:
    /** How stems are decoded: songloader::decodeAsync, or a test's stand-in. */
    using Decode = std::function<void (std::vector<songloader::StemRequest>, double sampleRate, songloader::Callback)>;
    using Done = std::function<void (songloader::Result& result)>;

    explicit SongDecoder (Decode decodeFunction = {});

    /** Decodes the requests at sampleRate; onDone runs later on the message thread unless a newer start
        or an invalidate came in between. */
    void start (std::vector<songloader::StemRequest> requests, double sampleRate, Done onDone);

    /** Drops the result of the decode under way. */
    void invalidate() noexcept
    {
        ++generation;
        busy = false;
    }

    /** A decode whose result is still wanted is under way. */
    bool isBusy() const noexcept { return busy; }

private:
    Decode decode;
    int generation = 0;
    bool busy = false;

    JUCE_DECLARE_WEAK_REFERENCEABLE (SongDecoder)
    JUCE_DECLARE_NON_COPYABLE (SongDecoder)
};
} // namespace corvala

/*
 * Hands stems to the decode function and passes on the result of the newest request, recognised by
 * the ticket its callback carries.
 */
#include "session/SongDecoder.h"

namespace corvala
{
SongDecoder::SongDecoder (Decode decodeFunction) : decode (std::move (decodeFunction))
{
    if (!decode)
        decode = songloader::decodeAsync;
}

void SongDecoder::start (std::vector<songloader::StemRequest> requests, double sampleRate, Done onDone)
{
    // After a second start the generation is 2, so the callback holding ticket 1 returns without
    // clearing busy, which then belongs to the newer decode.
    const auto ticket = ++generation;
    busy = true;
    decode (std::move (requests), sampleRate,
            [weak = juce::WeakReference<SongDecoder> (this), ticket,
             onDone = std::move (onDone)] (std::shared_ptr<songloader::Result> result)
            {
                auto* alive = weak.get();
                if (alive == nullptr || alive->generation != ticket || result == nullptr)
                    return;
                alive->busy = false;
                onDone (*result);
            });
}
} // namespace corvala

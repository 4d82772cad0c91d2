#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <juce_audio_basics/juce_audio_basics.h>

#include "storage/StemFormat.h"

namespace corvala::songloader
{
/** One stem to decode. */
struct StemRequest
{
    juce::File file;
    juce::String name; // shown to users and named in the error text
    float gainDb = 0.0f;
    bool mute = false;
};

/** One decoded stem: one channel for a mono file, two for any file with two or more channels. */
struct DecodedStem
{
    juce::String name;
    float gainDb = 0.0f;
    bool mute = false;
    juce::AudioBuffer<float> audio; // at the target rate
};

/** The outcome of one decodeAsync call. */
struct Result
{
    bool ok = false;
    juce::String error;              // empty when ok, else the first error that occurred
    std::vector<DecodedStem> stems;  // one per request in request order when ok, empty otherwise
    juce::int64 lengthInSamples = 0; // the longest decoded stem
    double sampleRate = 0.0;         // the target rate that was asked for
    std::vector<size_t> unreadable;  // the requests whose files could not be decoded, ascending
};

using Callback = std::function<void (std::shared_ptr<Result>)>;

/** Decodes every stem into memory at sampleRate on the shared decoding pool and returns at once.
    onDone (never empty) runs exactly once, later, on the message thread - never synchronously.
    Call from the message thread. Nothing can be cancelled: a caller that no longer wants the result
    drops it when it arrives. After shutdown() requests are dropped without a callback. */
void decodeAsync (std::vector<StemRequest> requests, double sampleRate, Callback onDone);

/** Stops the decoding pool: running decodes are interrupted and their results dropped, and no
    callback is posted afterwards. The application calls this while shutting down, before static
    destruction; calling it again does nothing. */
void shutdown();
} // namespace corvala::songloader

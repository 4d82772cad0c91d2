#include "storage/StemFormat.h"

namespace corvala
{
bool isAcceptableStemFormat (const juce::AudioFormatReader& reader)
{
    // The header's figures are whatever the file claims: each is bounded before any is combined.
    const auto rate = reader.sampleRate;
    const auto length = reader.lengthInSamples;
    return reader.numChannels >= 1 && length >= 1 && length <= maxStemSamples && rate > 0.0 &&
           rate <= maxStemSampleRate && (double) length / rate <= maxStemSeconds;
}
} // namespace corvala

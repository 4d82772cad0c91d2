/*
 * Reads a channel's mix settings and level; where the lookup finds no stem or musician, the caller
 * gets a neutral answer, which is gain 1.0, level 0.0 and not muted.
 */
#include "audio/HostMixEngine.h"

namespace corvala
{
float HostMixEngine::getPreviewStemGain (int index) const
{
    auto* stem = previewStems[index];
    return stem != nullptr ? stem->gain.load() : 1.0f;
}

bool HostMixEngine::isPreviewStemMuted (int index) const
{
    auto* stem = previewStems[index];
    return stem != nullptr && stem->mute.load();
}

float HostMixEngine::getJamStemGain (int index) const
{
    auto* stem = jamStems[index];
    return stem != nullptr ? stem->gain.load() : 1.0f;
}

// The track keeps the last level renderJamBlock stored, so without the rendering test a meter
// would stay up after the sound ends.
float HostMixEngine::getJamStemLevel (int index) const
{
    auto* stem = jamStems[index];
    return stem != nullptr && isRendering() ? stem->level.load() : 0.0f;
}

bool HostMixEngine::isJamStemMuted (int index) const
{
    auto* stem = jamStems[index];
    return stem != nullptr && stem->mute.load();
}

float HostMixEngine::getMusicianGain (const juce::String& id) const
{
    auto* channel = findMusician (id);
    return channel != nullptr ? channel->gain.load() : 1.0f;
}

bool HostMixEngine::isMusicianMuted (const juce::String& id) const
{
    auto* channel = findMusician (id);
    return channel != nullptr && channel->mute.load();
}
} // namespace corvala

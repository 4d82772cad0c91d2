/*
 * Keeps the settings of one effect chain and the node list built from them in step, and runs audio
 * through that list. Settings whose types and order are unchanged are pushed into the live nodes
 * under the lock; otherwise a complete new list is prepared first and then swapped in. The
 * processing side takes the same lock by trying it, and holds it for the whole block, so the list
 * stays put while it is walked. Nodes run in settings order, each working in place on the previous
 * one's output.
 */
#include "dsp/ChannelFx.h"

#include "dsp/ChannelFxNodes.h"
#include "dsp/FxCatalog.h"

#include <cmath>

namespace corvala
{
namespace
{
// Compares position by position, so reordering two effects counts as a different sequence although
// the set of types is the same.
bool sameTypeSequence (const FxSettings& a, const FxSettings& b)
{
    if (a.size() != b.size())
        return false;

    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].type != b[i].type)
            return false;

    return true;
}
} // namespace

ChannelFx::ChannelFx() = default;
ChannelFx::~ChannelFx() = default;

void ChannelFx::prepare (double newSampleRate, int newMaxBlockSize, int newNumChannels)
{
    sampleRate = newSampleRate > 0.0 && std::isfinite (newSampleRate) ? newSampleRate : 44100.0;
    maxBlockSize = juce::jmax (newMaxBlockSize, 256);
    // Folds other counts into mono or stereo: 0 becomes 1, and 6 becomes 2.
    numChannels = newNumChannels <= 0 ? 1 : (newNumChannels >= 3 ? 2 : newNumChannels);

    auto newNodes = buildNodes (getSpec(), settings);
    swapNodes (newNodes);
}

void ChannelFx::setSettings (const FxSettings& newSettings)
{
    if (sameTypeSequence (newSettings, settings))
    {
        const juce::SpinLock::ScopedLockType sl (lock);
        // Held over the whole loop, so a block hears either all of the old values or all of the
        // new ones.
        size_t k = 0;

        for (const auto& effect : newSettings)
        {
            // An unknown type has no node, so k must not advance for it: with gate, an unknown id
            // and delay, the delay is node 1, not 2.
            if (findFxType (effect.type) == nullptr)
                continue;

            if (k < nodes.size())
                nodes[k]->update (effect);

            ++k;
        }
    }
    else
    {
        auto newNodes = buildNodes (getSpec(), newSettings);
        swapNodes (newNodes);
    }

    // Stored last, because the comparison above needs the list the current nodes were built from.
    settings = newSettings;
    enabled = !newSettings.empty();
}

void ChannelFx::swapNodes (NodeList& newNodes)
{
    {
        const juce::SpinLock::ScopedLockType sl (lock);
        nodes.swap (newNodes);
    }

    newNodes.clear(); // the old list, destroyed outside the lock
}

void ChannelFx::processMono (float* data, int numSamples) noexcept
{
    float* channels[] = { data };
    processChannels (channels, 1, numSamples);
}

void ChannelFx::processStereo (float* left, float* right, int numSamples) noexcept
{
    float* channels[] = { left, right };
    processChannels (channels, 2, numSamples);
}

void ChannelFx::processChannels (float* const* channels, int numChannelsToProcess, int numSamples) noexcept
{
    if (!enabled.load() || numSamples < 1)
        return;

    if (!lock.tryEnter())
        return; // the message thread is changing the nodes: this block passes dry

    processNodes (nodes, maxBlockSize, channels, numChannelsToProcess, numSamples);
    lock.exit();
}

void ChannelFx::processNodes (NodeList& nodeList, int maxBlock, float* const* channels, int numChannelsToProcess,
                              int numSamples) noexcept
{
    // JUCE's chorus and phaser keep per-block buffers of the prepared size.
    const auto sliceLength = juce::jmax (1, maxBlock);

    // With a limit of 512, 1100 samples run as 512, 512 and 76; each slice passes through the
    // whole chain before the next starts.
    for (int start = 0; start < numSamples; start += sliceLength)
    {
        const auto n = juce::jmin (sliceLength, numSamples - start);

        for (auto& node : nodeList)
            node->process (channels, numChannelsToProcess, start, n);
    }
}

ChannelFx::NodeList ChannelFx::buildNodes (const Spec& spec, const FxSettings& newSettings)
{
    NodeList list;

    for (const auto& effect : newSettings)
    {
        if (auto node = createNode (effect.type))
        {
            node->prepare (spec.sampleRate, spec.maxBlockSize, spec.numChannels);
            // Must follow prepare: the filter and delay need a rate to work out their values, and
            // the reverb applies its first update after prepare without a glide.
            node->update (effect);
            list.push_back (std::move (node));
        }
    }

    return list;
}

std::unique_ptr<ChannelFx::Node> ChannelFx::createNode (const juce::String& typeId)
{
    if (typeId == "lowcut" || typeId == "highcut" || typeId == "eq")
        return std::make_unique<FilterNode> (typeId);
    if (typeId == "gate")
        return std::make_unique<GateNode>();
    if (typeId == "comp")
        return std::make_unique<CompNode>();
    if (typeId == "dist")
        return std::make_unique<DistNode>();
    if (typeId == "chorus")
        return std::make_unique<ChorusNode>();
    if (typeId == "phaser")
        return std::make_unique<PhaserNode>();
    if (typeId == "delay")
        return std::make_unique<DelayNode>();
    if (typeId == "reverb")
        return std::make_unique<ReverbNode>();
    if (typeId == "limiter")
        return std::make_unique<LimiterNode>();

    return nullptr;
}
} // namespace corvala

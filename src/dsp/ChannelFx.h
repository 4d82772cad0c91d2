#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include <juce_core/juce_core.h>

#include "dsp/FxSettings.h"

namespace corvala
{
/** The insert-effect chain of one channel. The message thread edits it (prepare, setSettings);
    the audio thread runs it (processMono, processStereo) and never waits: while the message
    thread holds the lock for a swap or an in-place update, that block passes dry.
*/
class ChannelFx
{
public:
    /** What nodes are prepared for. */
    struct Spec
    {
        double sampleRate = 44100.0;
        int maxBlockSize = 512;
        int numChannels = 2;
    };

    /** One processing node; keeps the last effect it was given so prepare can apply it again. */
    class Node
    {
    public:
        virtual ~Node() = default;
        virtual void prepare (double sampleRate, int maxBlockSize, int numChannels) = 0;
        virtual void update (const FxEffect& effect) = 0;
        /** Processes channels [0, numChannels) from startSample, in place. A block must not be
            longer than the prepared maximum. */
        virtual void process (float* const* channels, int numChannels, int startSample, int numSamples) noexcept = 0;
    };

    class FilterNode;
    class GateNode;
    class CompNode;
    class DistNode;
    class ChorusNode;
    class PhaserNode;
    class DelayNode;
    class ReverbNode;
    class LimiterNode;

    using NodeList = std::vector<std::unique_ptr<Node>>;

    ChannelFx();
    ~ChannelFx();

    ChannelFx (const ChannelFx&) = delete;
    ChannelFx& operator= (const ChannelFx&) = delete;

    /** Message thread: prepares for a rate, a largest block (at least 256) and 1 or 2 channels,
        and rebuilds the nodes of the current settings. */
    void prepare (double newSampleRate, int newMaxBlockSize, int newNumChannels);

    /** Message thread: a chain with the same type sequence updates the nodes in place (delay
        lines and reverb tails keep sounding); any other change rebuilds them. */
    void setSettings (const FxSettings& newSettings);

    /** Message thread. */
    FxSettings getSettings() const { return settings; }

    bool isEnabled() const noexcept { return enabled.load(); }
    Spec getSpec() const noexcept { return { sampleRate, maxBlockSize, numChannels }; }

    /** Audio thread: in place; a block longer than the prepared maximum runs in slices. */
    void processMono (float* data, int numSamples) noexcept;
    void processStereo (float* left, float* right, int numSamples) noexcept;

    /** The lock the audio thread only tries; for callers that must keep the nodes still. */
    juce::SpinLock& getLock() noexcept { return lock; }

    /** Nodes for every effect of a known type, each prepared for spec and given its effect. */
    static NodeList buildNodes (const Spec& spec, const FxSettings& settings);

    /** A fresh node for a catalogue type id at its defaults, or null for an unknown id. */
    static std::unique_ptr<Node> createNode (const juce::String& typeId);

    /** Runs nodes over a block in slices of at most maxBlockSize samples. */
    static void processNodes (NodeList& nodes, int maxBlockSize, float* const* channels, int numChannels,
                              int numSamples) noexcept;

private:
    void processChannels (float* const* channels, int numChannelsToProcess, int numSamples) noexcept;
    void swapNodes (NodeList& newNodes);

    double sampleRate = 44100.0;
    int maxBlockSize = 512;
    int numChannels = 2;
    FxSettings settings;
    std::atomic<bool> enabled{ false };
    juce::SpinLock lock;
    NodeList nodes;
};
} // namespace corvala

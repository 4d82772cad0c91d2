/*
 * Declares the audio processors of an effect chain: nine classes for the catalogue's eleven effect
 * types, since low cut, high cut and EQ share one filter class. Each derives from ChannelFx::Node
 * and overrides the same three calls: prepare takes the rate, the block size and the channel
 * count, update takes the settings as an FxEffect, and process works on a range of samples. Each
 * also keeps an FxEffect beside its DSP state. Gains and mix amounts that are held outside a JUCE
 * processor are atomics, so one thread can set them while another reads them.
 */
#pragma once

#include <atomic>

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include "dsp/ChannelFx.h"

namespace corvala
{
/** Low cut, high cut or three-band EQ: up to three IIR filters per channel, for two channels.
    Every corner frequency stays below 0.45 x the rate, where JUCE's designs remain stable. */
class ChannelFx::FilterNode final : public ChannelFx::Node
{
public:
    explicit FilterNode (const juce::String& typeId);

    // Rate, block size and channel count arrive together because filter designs and per-channel
    // state depend on them.
    void prepare (double sampleRate, int maxBlockSize, int numChannels) override;
    // Takes the whole effect, not one changed value; a parameter missing from it still reads as
    // its catalogue default through getParam.
    void update (const FxEffect& effect) override;
    // The channels are writable and there is no separate output, so results replace the input from
    // startSample on. An exception leaving a noexcept function ends the program, so nothing that
    // may throw belongs in here.
    void process (float* const* channels, int numChannels, int startSample, int numSamples) noexcept override;

    /** Sets filter k of both channels. */
    void setFilterCoefficients (int k, const juce::IIRCoefficients& coefficients);

    int getNumActiveFilters() const noexcept { return numActive; }

private:
    // Three is what the EQ needs, one filter per band. It also bounds k in setFilterCoefficients,
    // which must stay within 0 to 2.
    static constexpr int maxFilters = 3;

    juce::String type;
    FxEffect stored;
    double rate = 0.0;
    int numActive = 0;
    // Indexed by channel, then by filter. Each juce::IIRFilter remembers its own past samples, so
    // the two channels cannot share one even when their coefficients are equal.
    juce::IIRFilter filters[2][maxFilters];
};

class ChannelFx::GateNode final : public ChannelFx::Node
{
public:
    GateNode();
    void prepare (double sampleRate, int maxBlockSize, int numChannels) override;
    void update (const FxEffect& effect) override;
    void process (float* const* channels, int numChannels, int startSample, int numSamples) noexcept override;

private:
    FxEffect stored;
    // JUCE's dsp processors size their per-channel state for the channel count they are prepared
    // with; 0 here stands for no prepared channels yet.
    int preparedChannels = 0;
    juce::dsp::NoiseGate<float> gate;
};

class ChannelFx::CompNode final : public ChannelFx::Node
{
public:
    CompNode();
    void prepare (double sampleRate, int maxBlockSize, int numChannels) override;
    void update (const FxEffect& effect) override;
    void process (float* const* channels, int numChannels, int startSample, int numSamples) noexcept override;

private:
    FxEffect stored;
    int preparedChannels = 0;
    juce::dsp::Compressor<float> compressor;
    // Makeup is held here because juce::dsp::Compressor has only threshold, ratio, attack and
    // release. It is a linear factor: 0 dB is 1 and the catalogue's maximum of 24 dB is about
    // 15.8.
    std::atomic<float> makeupGain{ 1.0f };
};

/** y = tanh (drive x x) x level. */
class ChannelFx::DistNode final : public ChannelFx::Node
{
public:
    DistNode();
    void prepare (double sampleRate, int maxBlockSize, int numChannels) override;
    void update (const FxEffect& effect) override;
    void process (float* const* channels, int numChannels, int startSample, int numSamples) noexcept override;

private:
    FxEffect stored;
    // Linear factors: the catalogue's default drive of 12 dB is about 3.98. The two atomics are
    // separate, so a reader may briefly see a new drive together with the old level.
    std::atomic<float> driveGain{ 1.0f }, levelGain{ 1.0f };
};

class ChannelFx::ChorusNode final : public ChannelFx::Node
{
public:
    ChorusNode();
    void prepare (double sampleRate, int maxBlockSize, int numChannels) override;
    void update (const FxEffect& effect) override;
    void process (float* const* channels, int numChannels, int startSample, int numSamples) noexcept override;

private:
    FxEffect stored;
    int preparedChannels = 0;
    // JUCE's chorus has five controls, rate, depth, centre delay, feedback and mix, which match
    // the catalogue's five chorus parameters.
    juce::dsp::Chorus<float> chorus;
};

class ChannelFx::PhaserNode final : public ChannelFx::Node
{
public:
    PhaserNode();
    void prepare (double sampleRate, int maxBlockSize, int numChannels) override;
    void update (const FxEffect& effect) override;
    void process (float* const* channels, int numChannels, int startSample, int numSamples) noexcept override;

private:
    FxEffect stored;
    // Not zero even before the first prepare, so arithmetic that divides by the rate stays
    // defined.
    double rate = 44100.0;
    int preparedChannels = 0;
    juce::dsp::Phaser<float> phaser;
};

/** Feedback echo; the dry signal always stays at full level. */
class ChannelFx::DelayNode final : public ChannelFx::Node
{
public:
    DelayNode();
    void prepare (double sampleRate, int maxBlockSize, int numChannels) override;
    void update (const FxEffect& effect) override;
    void process (float* const* channels, int numChannels, int startSample, int numSamples) noexcept override;

    float getDelayInSamples() const noexcept { return line.getDelay(); }
    int getMaximumDelayInSamples() const noexcept { return line.getMaximumDelayInSamples(); }

private:
    FxEffect stored;
    double rate = 0.0;
    int preparedChannels = 0;
    // 144000 samples are 3 s at 48 kHz. The catalogue's longest time, 2000 ms, fits this initial
    // length up to a rate of 72 kHz; a higher rate needs a longer line.
    juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Linear> line{ 144000 };
    // The starting values equal the catalogue defaults for the delay's feedback and mix, so a
    // change there should be repeated here.
    std::atomic<float> feedback{ 0.35f }, mix{ 0.3f };
};

class ChannelFx::ReverbNode final : public ChannelFx::Node
{
public:
    ReverbNode();
    void prepare (double sampleRate, int maxBlockSize, int numChannels) override;
    void update (const FxEffect& effect) override;
    void process (float* const* channels, int numChannels, int startSample, int numSamples) noexcept override;

    /** The parameters handed to JUCE's reverb for an effect. */
    static juce::Reverb::Parameters makeParameters (const FxEffect& effect);

private:
    // juce::Reverb glides to newly set parameters instead of jumping, so setting them does not by
    // itself put them into full effect.
    void startAtTargets();

    FxEffect stored;
    double rate = 44100.0;
    bool freshlyPrepared = false;
    juce::Reverb reverb;
};

/** JUCE's limiter drives its output to full scale; the result is scaled to the ceiling. */
class ChannelFx::LimiterNode final : public ChannelFx::Node
{
public:
    LimiterNode();
    void prepare (double sampleRate, int maxBlockSize, int numChannels) override;
    void update (const FxEffect& effect) override;
    void process (float* const* channels, int numChannels, int startSample, int numSamples) noexcept override;

private:
    FxEffect stored;
    int preparedChannels = 0;
    juce::dsp::Limiter<float> limiter;
    // Linear form of the ceiling: 1 is 0 dB, the top of the catalogue's range, and its default of
    // -1 dB is about 0.891.
    std::atomic<float> ceilingGain{ 1.0f };
};
} // namespace corvala

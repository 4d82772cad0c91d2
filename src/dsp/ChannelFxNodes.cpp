/*
 * Implements the effect nodes as thin layers over JUCE's filters and DSP classes, plus a
 * hand-written tanh distortion and feedback delay. Nodes start from their type's default effect
 * and remember the last one given; prepare sets up state for a rate and channel count, then
 * applies that effect again, since many derived values depend on the rate. Update turns named
 * parameters into limited processor settings, and process works in place. Gains that process reads
 * itself are atomics, loaded once per call so that one block uses one value throughout.
 */
#include "dsp/ChannelFxNodes.h"

#include <cmath>
#include <utility>

namespace corvala
{
namespace
{
// Raises the block size and channel count to at least 1, so a zero or negative value cannot wrap
// to a huge unsigned number.
juce::dsp::ProcessSpec makeSpec (double newRate, int blockSize, int channelCount)
{
    return { newRate, (juce::uint32) juce::jmax (1, blockSize), (juce::uint32) juce::jmax (1, channelCount) };
}

// Above half the rate JUCE's filter designs turn unstable; keep every corner below 0.45 x rate.
double capFrequency (double frequency, double newRate)
{
    // At 44100 Hz the cap is 19845 Hz, so a 20000 Hz corner is lowered to that; at 48000 Hz the
    // cap is 21600 Hz and it passes unchanged.
    return juce::jmin (frequency, 0.45 * newRate);
}

// Runs a JUCE block processor over the channels it was prepared for.
template <typename Processor>
void processBlock (Processor& processor, float* const* channels, int channelCount, int preparedChannels,
                   int startSample, int numSamples) noexcept
{
    // The processor has state only for the prepared channels; further ones are left untouched.
    const auto count = juce::jmin (channelCount, preparedChannels);

    if (count < 1 || numSamples < 1)
        return;

    juce::dsp::AudioBlock<float> block (channels, (size_t) count, (size_t) startSample, (size_t) numSamples);
    processor.process (juce::dsp::ProcessContextReplacing<float> (block));
}
} // namespace

//==============================================================================
ChannelFx::FilterNode::FilterNode (const juce::String& typeId) : type (typeId), stored (makeDefaultFxEffect (typeId)) {}

void ChannelFx::FilterNode::prepare (double newRate, int, int)
{
    rate = newRate;

    // Clears each filter's history, so samples filtered before this call do not ring on into the
    // new signal.
    for (auto& channel : filters)
        for (auto& filter : channel)
            filter.reset();

    update (stored);
}

void ChannelFx::FilterNode::update (const FxEffect& effect)
{
    stored = effect;

    // Coefficients cannot be designed without a rate, so the effect is only remembered here;
    // prepare sets the rate and then applies it.
    if (rate <= 0.0)
        return;

    if (type == "lowcut")
    {
        const auto f = juce::jlimit (10.0, 2000.0, (double) effect.getParam ("freq"));
        setFilterCoefficients (0, juce::IIRCoefficients::makeHighPass (rate, capFrequency (f, rate)));
        numActive = 1;
    }
    else if (type == "highcut")
    {
        const auto f = juce::jlimit (200.0, 20000.0, (double) effect.getParam ("freq"));
        setFilterCoefficients (0, juce::IIRCoefficients::makeLowPass (rate, capFrequency (f, rate)));
        numActive = 1;
    }
    else
    {
        // Reads one band's gain in decibels, held within 24 either way. All three bands are
        // designed even at 0 dB, so numActive stays 3 and no filter drops in or out as a gain
        // crosses zero.
        auto band = [&effect] (const char* id)
        { return fxDecibelsToGain (juce::jlimit (-24.0f, 24.0f, effect.getParam (id))); };

        setFilterCoefficients (
            0, juce::IIRCoefficients::makeLowShelf (rate, capFrequency (200.0, rate), 0.707, band ("low")));
        setFilterCoefficients (
            1, juce::IIRCoefficients::makePeakFilter (rate, capFrequency (1000.0, rate), 0.707, band ("mid")));
        setFilterCoefficients (
            2, juce::IIRCoefficients::makeHighShelf (rate, capFrequency (4000.0, rate), 0.707, band ("high")));
        numActive = 3;
    }
}

// Gives filter k of each channel the same coefficients. JUCE's setCoefficients leaves the filter's
// history alone, so an edit during playback carries on from the current state rather than
// restarting from silence.
void ChannelFx::FilterNode::setFilterCoefficients (int k, const juce::IIRCoefficients& coefficients)
{
    if (k < 0 || k >= maxFilters)
        return;

    for (auto& channel : filters)
        channel[k].setCoefficients (coefficients);
}

void ChannelFx::FilterNode::process (float* const* channels, int channelCount, int startSample, int numSamples) noexcept
{
    // The filters run in series, each over the full block before the next. Channels need their own
    // filter objects because each one carries its signal's history between calls.
    for (int ch = 0; ch < juce::jmin (channelCount, 2); ++ch)
        for (int k = 0; k < numActive; ++k)
            filters[ch][k].processSamples (channels[ch] + startSample, numSamples);
}

//==============================================================================
ChannelFx::GateNode::GateNode() : stored (makeDefaultFxEffect ("gate")) {}

void ChannelFx::GateNode::prepare (double newRate, int blockSize, int channelCount)
{
    // Remembered because process uses the channel index to reach per-channel state inside the
    // gate, which exists only for this many channels.
    preparedChannels = channelCount;
    gate.prepare (makeSpec (newRate, blockSize, channelCount));
    update (stored);
}

void ChannelFx::GateNode::update (const FxEffect& effect)
{
    stored = effect;
    gate.setThreshold (effect.getParam ("threshold"));
    // JUCE expects a ratio of at least 1, and 1 itself means no gain change.
    gate.setRatio (juce::jmax (effect.getParam ("ratio"), 1.0f));
    gate.setAttack (effect.getParam ("attack"));
    gate.setRelease (effect.getParam ("release"));
}

void ChannelFx::GateNode::process (float* const* channels, int channelCount, int startSample, int numSamples) noexcept
{
    for (int ch = 0; ch < juce::jmin (channelCount, preparedChannels); ++ch)
    {
        auto* data = channels[ch] + startSample;

        // Each channel follows its own envelope, so a loud left channel does not open the gate for
        // a quiet right one.
        for (int i = 0; i < numSamples; ++i)
            data[i] = gate.processSample (ch, data[i]);
    }
}

//==============================================================================
ChannelFx::CompNode::CompNode() : stored (makeDefaultFxEffect ("comp")) {}

void ChannelFx::CompNode::prepare (double newRate, int blockSize, int channelCount)
{
    preparedChannels = channelCount;
    compressor.prepare (makeSpec (newRate, blockSize, channelCount));
    update (stored);
}

void ChannelFx::CompNode::update (const FxEffect& effect)
{
    stored = effect;
    compressor.setThreshold (effect.getParam ("threshold"));
    // Below 1 the ratio would expand rather than compress, so 1, meaning no compression, is the
    // floor.
    compressor.setRatio (juce::jmax (effect.getParam ("ratio"), 1.0f));
    compressor.setAttack (effect.getParam ("attack"));
    compressor.setRelease (effect.getParam ("release"));
    makeupGain = fxDecibelsToGain (effect.getParam ("makeup"));
}

void ChannelFx::CompNode::process (float* const* channels, int channelCount, int startSample, int numSamples) noexcept
{
    const auto makeup = makeupGain.load (std::memory_order_relaxed);

    for (int ch = 0; ch < juce::jmin (channelCount, preparedChannels); ++ch)
    {
        auto* data = channels[ch] + startSample;

        for (int i = 0; i < numSamples; ++i)
            data[i] = compressor.processSample (ch, data[i]);

        // Applied after compression, so the makeup gain does not feed the level detector or shift
        // the point where compression starts.
        juce::FloatVectorOperations::multiply (data, makeup, numSamples);
    }
}

//==============================================================================
ChannelFx::DistNode::DistNode() : stored (makeDefaultFxEffect ("dist")) {}

void ChannelFx::DistNode::prepare (double, int, int)
{
    update (stored);
}

void ChannelFx::DistNode::update (const FxEffect& effect)
{
    stored = effect;
    driveGain = fxDecibelsToGain (effect.getParam ("drive"));
    levelGain = fxDecibelsToGain (effect.getParam ("level"));
}

// Keeps no state between samples, so it needs no prepared channel count and handles as many
// channels as it is passed.
void ChannelFx::DistNode::process (float* const* channels, int channelCount, int startSample, int numSamples) noexcept
{
    const auto drive = driveGain.load (std::memory_order_relaxed);
    const auto level = levelGain.load (std::memory_order_relaxed);

    for (int ch = 0; ch < channelCount; ++ch)
    {
        auto* data = channels[ch] + startSample;

        // Since tanh stays within -1 and 1, the level gain bounds the output. With a drive gain of
        // 10 and a level gain of 0.5, an input of 0.1 gives tanh(1) x 0.5, about 0.38.
        for (int i = 0; i < numSamples; ++i)
            data[i] = std::tanh (drive * data[i]) * level;
    }
}

//==============================================================================
ChannelFx::ChorusNode::ChorusNode() : stored (makeDefaultFxEffect ("chorus")) {}

void ChannelFx::ChorusNode::prepare (double newRate, int blockSize, int channelCount)
{
    preparedChannels = channelCount;
    chorus.prepare (makeSpec (newRate, blockSize, channelCount));
    update (stored);
}

void ChannelFx::ChorusNode::update (const FxEffect& effect)
{
    stored = effect;
    chorus.setRate (effect.getParam ("rate"));
    chorus.setDepth (effect.getParam ("depth"));
    // In milliseconds; JUCE accepts centre delays from 1 to below 100.
    chorus.setCentreDelay (juce::jlimit (1.0f, 99.0f, effect.getParam ("delay")));
    // Kept short of 1 in size so that the recirculated signal dies away instead of building up.
    chorus.setFeedback (juce::jlimit (-0.95f, 0.95f, effect.getParam ("feedback")));
    chorus.setMix (effect.getParam ("mix"));
}

void ChannelFx::ChorusNode::process (float* const* channels, int channelCount, int startSample, int numSamples) noexcept
{
    processBlock (chorus, channels, channelCount, preparedChannels, startSample, numSamples);
}

//==============================================================================
ChannelFx::PhaserNode::PhaserNode() : stored (makeDefaultFxEffect ("phaser")) {}

void ChannelFx::PhaserNode::prepare (double newRate, int blockSize, int channelCount)
{
    // Set before update, which derives the highest allowed centre frequency from it.
    rate = newRate;
    preparedChannels = channelCount;
    phaser.prepare (makeSpec (newRate, blockSize, channelCount));
    update (stored);
}

void ChannelFx::PhaserNode::update (const FxEffect& effect)
{
    stored = effect;
    phaser.setRate (effect.getParam ("rate"));
    phaser.setDepth (effect.getParam ("depth"));
    // The upper limit is 0.45 x rate, 21600 Hz at 48000 Hz. The floor of 100 keeps it above the
    // lower limit of 50 even when the rate is zero or very small, as jlimit needs an ordered
    // range.
    phaser.setCentreFrequency (juce::jlimit (50.0f, (float) juce::jmax (100.0, 0.45 * rate), effect.getParam ("freq")));
    phaser.setFeedback (juce::jlimit (-0.95f, 0.95f, effect.getParam ("feedback")));
    phaser.setMix (effect.getParam ("mix"));
}

void ChannelFx::PhaserNode::process (float* const* channels, int channelCount, int startSample, int numSamples) noexcept
{
    processBlock (phaser, channels, channelCount, preparedChannels, startSample, numSamples);
}

//==============================================================================
ChannelFx::DelayNode::DelayNode() : stored (makeDefaultFxEffect ("delay")) {}

void ChannelFx::DelayNode::prepare (double newRate, int blockSize, int channelCount)
{
    rate = newRate;
    preparedChannels = channelCount;
    // Room for 2.2 seconds, 105604 samples at 48000 Hz, which leaves a margin over the 2 seconds
    // that update allows. Raising that limit means raising this size too.
    line.setMaximumDelayInSamples (4 + (int) (2.2 * newRate));
    line.prepare (makeSpec (newRate, blockSize, channelCount));
    update (stored);
}

void ChannelFx::DelayNode::update (const FxEffect& effect)
{
    stored = effect;

    if (rate <= 0.0)
        return;

    // Milliseconds to samples: 250 ms at 48000 Hz is 12000. The minimum is one sample because
    // process reads the line before writing to it, so the newest sample it can read is the
    // previous one.
    const auto delaySamples = juce::jlimit (1.0, 2.0 * rate, (double) effect.getParam ("time") * 0.001 * rate);
    line.setDelay ((float) delaySamples);
    feedback = juce::jlimit (0.0f, 0.95f, effect.getParam ("feedback"));
    mix = juce::jlimit (0.0f, 1.0f, effect.getParam ("mix"));
}

void ChannelFx::DelayNode::process (float* const* channels, int channelCount, int startSample, int numSamples) noexcept
{
    const auto fb = feedback.load (std::memory_order_relaxed);
    const auto wet = mix.load (std::memory_order_relaxed);

    for (int ch = 0; ch < juce::jmin (channelCount, preparedChannels); ++ch)
    {
        auto* data = channels[ch] + startSample;

        for (int i = 0; i < numSamples; ++i)
        {
            const auto x = data[i];
            // Each read is paired with one write on the same channel, which keeps the line's read
            // and write positions in step.
            const auto d = line.popSample (ch);
            line.pushSample (ch, x + d * fb);
            // The dry signal stays at full level and the echo is added. With feedback and mix both
            // 0.5, a single sample of 1.0 returns as 0.5 after one delay time and 0.25 after two.
            data[i] = x + d * wet;
        }
    }
}

//==============================================================================
ChannelFx::ReverbNode::ReverbNode() : stored (makeDefaultFxEffect ("reverb")) {}

juce::Reverb::Parameters ChannelFx::ReverbNode::makeParameters (const FxEffect& effect)
{
    juce::Reverb::Parameters p;
    p.roomSize = juce::jlimit (0.0f, 1.0f, effect.getParam ("room"));
    p.damping = juce::jlimit (0.0f, 1.0f, effect.getParam ("damping"));
    p.width = juce::jlimit (0.0f, 1.0f, effect.getParam ("width"));
    p.wetLevel = juce::jlimit (0.0f, 1.0f, effect.getParam ("mix"));
    // JUCE doubles the dry level internally; halve it so the dry path's gain is 1 - 0.4 x wet.
    p.dryLevel = (1.0f - 0.4f * p.wetLevel) * 0.5f;
    p.freezeMode = 0.0f;
    return p;
}

// Sets the parameters first, because restarting the ramps jumps to whatever targets are set at
// that moment. It does not go through update, which would use up freshlyPrepared before the
// caller's own first settings arrive.
void ChannelFx::ReverbNode::prepare (double newRate, int, int)
{
    rate = newRate > 0.0 ? newRate : 44100.0;
    reverb.setParameters (makeParameters (stored));
    startAtTargets();
    freshlyPrepared = true;
}

void ChannelFx::ReverbNode::update (const FxEffect& effect)
{
    // Kept so that a later prepare can restore these values at a new rate.
    stored = effect;
    reverb.setParameters (makeParameters (effect));

    // The first settings after prepare apply at once; later edits glide.
    if (std::exchange (freshlyPrepared, false))
        startAtTargets();
}

void ChannelFx::ReverbNode::startAtTargets()
{
    // setSampleRate restarts JUCE's gain ramps at their targets; reset empties the tank.
    reverb.setSampleRate (rate);
    reverb.reset();
}

void ChannelFx::ReverbNode::process (float* const* channels, int channelCount, int startSample, int numSamples) noexcept
{
    // One channel uses the mono path; with more, only the first two are processed, and with none
    // nothing happens.
    if (channelCount == 1)
        reverb.processMono (channels[0] + startSample, numSamples);
    else if (channelCount >= 2)
        reverb.processStereo (channels[0] + startSample, channels[1] + startSample, numSamples);
}

//==============================================================================
ChannelFx::LimiterNode::LimiterNode() : stored (makeDefaultFxEffect ("limiter")) {}

void ChannelFx::LimiterNode::prepare (double newRate, int blockSize, int channelCount)
{
    preparedChannels = channelCount;
    limiter.prepare (makeSpec (newRate, blockSize, channelCount));
    update (stored);
}

void ChannelFx::LimiterNode::update (const FxEffect& effect)
{
    stored = effect;
    limiter.setThreshold (effect.getParam ("ceiling"));
    limiter.setRelease (effect.getParam ("release"));
    // Capped at a gain of 1, so a ceiling above 0 dB does not amplify the limited signal.
    ceilingGain = fxDecibelsToGain (juce::jmin (effect.getParam ("ceiling"), 0.0f));
}

void ChannelFx::LimiterNode::process (float* const* channels, int channelCount, int startSample,
                                      int numSamples) noexcept
{
    processBlock (limiter, channels, channelCount, preparedChannels, startSample, numSamples);

    const auto gain = ceilingGain.load (std::memory_order_relaxed);

    // JUCE's limiter makes up for its threshold and clips at full scale, so its peaks sit near 1.0
    // whatever the ceiling. This brings them down to it: a gain of 0.5 holds the output within
    // 0.5. The channel limit matches processBlock's, so only limited channels are scaled.
    for (int ch = 0; ch < juce::jmin (channelCount, preparedChannels); ++ch)
        juce::FloatVectorOperations::multiply (channels[ch] + startSample, gain, numSamples);
}
} // namespace corvala

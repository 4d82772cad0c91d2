/*
 * Runs a jam with remote musicians by mixing their incoming audio with the song's stems. The phase
 * follows the calls: prepareJam ends in soundcheck, startJam moves on to buffering, checkBuffering
 * to running and stopAndClose to idle. Pushed audio goes into each channel's ring, and
 * renderJamBlock reads it back at jamPosition, the shared song clock that also places the stems.
 * The mix is made at the song's rate and converted when the device runs at another. Tracks are
 * swapped or cleared with the audio callback detached, while gains, mutes and positions are loaded
 * and stored atomically.
 */
#include "audio/HostMixEngine.h"

#include "dsp/PeakLevel.h"

namespace corvala
{
namespace
{
/** The rate comparison of the stream resampler's pass-through test. */
bool ratesAreEqual (double a, double b)
{
    // Infinity minus infinity is NaN, which fails the comparisons below, so rates that are not
    // finite are compared directly.
    if (!std::isfinite (a) || !std::isfinite (b))
        return a == b;
    const auto diff = std::abs (a - b);
    // The tolerance grows with the rate. At 48000 it is about 1e-11, which forgives rounding but
    // keeps 44100 and 44100.1 apart.
    return diff <= std::numeric_limits<double>::min() ||
           diff <= juce::jmax (std::abs (a), std::abs (b)) * std::numeric_limits<double>::epsilon();
}
} // namespace

//==============================================================================
bool HostMixEngine::prepareJam (const LibrarySong& song, std::vector<songloader::DecodedStem>& stems,
                                const juce::StringArray& musicianIds, double lead, juce::String& error)
{
    // The previous jam is closed before anything is checked, so a failure further down leaves the
    // engine idle with no jam loaded.
    stopPreview();
    stopAndClose();

    if (stems.empty())
    {
        error = "The song has no stems.";
        return false;
    }

    // Built aside: the callback stays attached (it feeds the input meter) and walks the jam's
    // arrays in every block, so they are swapped in whole below.
    const auto rate = song.sampleRate > 0.0 ? song.sampleRate : 44100.0;
    juce::OwnedArray<StemTrack> freshStems;
    juce::int64 length = 0;
    for (auto& decoded : stems)
    {
        auto* stem = freshStems.add (new StemTrack());
        stem->name = decoded.name;
        // Moved, not copied: the caller gives up the decoded audio even if opening the device
        // fails later on.
        stem->audio = std::move (decoded.audio);
        stem->fx.prepare (rate, jamBlock, 2);
        // The jam is as long as its longest stem; renderJamBlock lets the shorter ones fall
        // silent.
        length = juce::jmax (length, (juce::int64) stem->getNumSamples());
    }

    juce::OwnedArray<MusicianChannel> freshMusicians;
    for (const auto& id : musicianIds)
        freshMusicians.add (new MusicianChannel (id, rate))->fx.prepare (rate, jamBlock, 1);

    if (!isDeviceOpen())
        openAudioDevice();
    if (!isDeviceOpen())
    {
        error = "No audio device is open - check the 'Host audio' settings.";
        return false;
    }

    auto setup = deviceManager.getAudioDeviceSetup();
    // Asks the device for the song's rate, because equal rates let renderJamOutput do without
    // conversion. The device may keep another rate, so deviceRate is read back below rather than
    // assumed.
    if (!ratesAreEqual (setup.sampleRate, rate))
    {
        setup.sampleRate = rate;
        deviceManager.setAudioDeviceSetup (setup, false);
    }

    // Covers the swaps and the new rate, length and converters together, so no block is rendered
    // from new stems with old settings.
    const ScopedDetach detach (*this);
    jamStems.swapWith (freshStems);
    {
        // The two push methods look channels up under this lock; detaching the callback would not
        // hold them off.
        const juce::ScopedLock lock (musiciansLock);
        musicians.swapWith (freshMusicians);
    }
    songName = song.name;
    songRate = rate;
    leadSeconds = juce::jlimit (0.5, 15.0, lead);
    // A lead of 2 s at 48000 Hz gives 96000 samples, the position a musician's received audio must
    // reach to count as buffered.
    leadSamples = (juce::int64) std::llrint (leadSeconds * songRate);
    jamLength = length;
    deviceRate.store (getDeviceSampleRate() > 0.0 ? getDeviceSampleRate() : songRate);
    prepareJamResamplers();

    jamPosition.store (0);
    mixLevel.store (0.0f);
    recordingFolder = juce::File();
    // Set last, when the tracks, rates and converters that a soundcheck block uses are in place.
    phase.store ((int) JamPhase::soundcheck);
    return true;
}

// The output pair converts the mix from the song's rate to the device's, and the host take pair
// converts the host's input the other way. Both rates are read from members, so songRate and
// deviceRate must be set before the call.
void HostMixEngine::prepareJamResamplers()
{
    const auto rate = deviceRate.load();
    outResamplerLeft.prepare (songRate, rate, 8192);
    outResamplerRight.prepare (songRate, rate, 8192);
    hostTakeResamplerLeft.prepare (rate, songRate, 8192);
    hostTakeResamplerRight.prepare (rate, songRate, 8192);
    jamRatesEqual = ratesAreEqual (songRate, rate);
}

// Acts only in the soundcheck phase, so a second call does nothing. The takes are created before
// the detach, because making a folder and files can take a while and the output would be silent
// meanwhile.
void HostMixEngine::startJam (bool record)
{
    if (phase.load() != (int) JamPhase::soundcheck)
        return;

    if (record)
        createTakes();

    // Detached: a soundcheck read under way would otherwise land after the reset below and mark the
    // soundcheck's position as read, so the jam's first seconds would be dropped as played.
    const ScopedDetach detach (*this);
    const juce::ScopedLock lock (musiciansLock);
    for (auto* channel : musicians)
    {
        // What came in during the soundcheck is dropped and the positions start again from zero,
        // in step with jamPosition.
        channel->ring.reset();
        channel->readPos.store (0);
        channel->primed = false;
    }
    jamPosition.store (0);
    bufferStartMs.store (options.clock());
    // Published last: the audio thread never measures buffering against
    // soundcheck positions.
    phase.store ((int) JamPhase::buffering);
}

// The order matters. The end position is read before it is zeroed, and the recording is finished
// while the channels and stems still exist, because finishJamRecording reads their gains and
// effects and takes over the stems' audio.
void HostMixEngine::stopAndClose()
{
    const ScopedDetach detach (*this);
    const auto endPosition = jamPosition.load();
    phase.store ((int) JamPhase::idle);
    jamPosition.store (0);
    mixLevel.store (0.0f);

    finishJamRecording (endPosition);

    clearMusicianChannels();
    clearStemTracks (jamStems);
}

void HostMixEngine::clearMusicianChannels()
{
    const juce::ScopedLock lock (musiciansLock);
    for (int i = musicians.size(); --i >= 0;)
        musicians.remove (i);
}

// Ids match without regard to case, so "BASS" finds "bass", and the first match wins. The channel
// still belongs to musicians, so the pointer is valid only until the list is cleared or swapped.
MusicianChannel* HostMixEngine::findMusician (const juce::String& id) const
{
    for (auto* channel : musicians)
        if (channel->id.equalsIgnoreCase (id))
            return channel;
    return nullptr;
}

//==============================================================================
juce::StringArray HostMixEngine::getMusicianIds() const
{
    juce::StringArray ids;
    for (auto* channel : musicians)
        ids.add (channel->id);
    return ids;
}

// Uses the same test as checkBuffering: with a lead of 96000 samples, a musician whose audio ends
// at 95999 is still listed. In other phases the list is empty.
juce::StringArray HostMixEngine::getBufferingMusicians() const
{
    juce::StringArray ids;
    if (phase.load() == (int) JamPhase::buffering)
        for (auto* channel : musicians)
            if (channel->ring.getReceivedEnd() < leadSamples)
                ids.add (channel->id);
    return ids;
}

// Gives the received audio that is still to be played. In the soundcheck each channel has its own
// read position, otherwise jamPosition counts: audio up to 96000 with the jam at 48000 gives 1.0 s
// at 48000 Hz. A musician who has fallen behind the position gets 0, not a negative time.
double HostMixEngine::getMusicianBufferSeconds (const juce::String& id) const
{
    auto* channel = findMusician (id);
    if (channel == nullptr || !(songRate > 0.0))
        return 0.0;
    const auto r = phase.load() == (int) JamPhase::soundcheck ? channel->readPos.load() : jamPosition.load();
    return juce::jmax (0.0, (double) (channel->ring.getReceivedEnd() - r) / songRate);
}

float HostMixEngine::getMusicianLevel (const juce::String& id) const
{
    auto* channel = findMusician (id);
    return channel != nullptr ? channel->ring.getLevel() : 0.0f;
}

FxSettings HostMixEngine::getMusicianFx (const juce::String& id) const
{
    auto* channel = findMusician (id);
    return channel != nullptr ? channel->fx.getSettings() : FxSettings();
}

void HostMixEngine::setMusicianFx (const juce::String& id, const FxSettings& settings)
{
    if (auto* channel = findMusician (id))
        channel->fx.setSettings (settings);
}

// The decibels are converted here, so that the render only has to multiply by a linear gain.
void HostMixEngine::setMusicianGainDb (const juce::String& id, float dB)
{
    if (auto* channel = findMusician (id))
        channel->gain.store (gainFromDb (dB));
}

void HostMixEngine::setMusicianMute (const juce::String& id, bool mute)
{
    if (auto* channel = findMusician (id))
        channel->mute.store (mute);
}

double HostMixEngine::getJamPositionSeconds() const
{
    return songRate > 0.0 ? (double) jamPosition.load() / songRate : 0.0;
}

double HostMixEngine::getJamLengthSeconds() const
{
    return songRate > 0.0 ? (double) jamLength / songRate : 0.0;
}

juce::String HostMixEngine::getJamStemName (int index) const
{
    auto* stem = jamStems[index];
    return stem != nullptr ? stem->name : juce::String();
}

FxSettings HostMixEngine::getJamStemFx (int index) const
{
    auto* stem = jamStems[index];
    return stem != nullptr ? stem->fx.getSettings() : FxSettings();
}

void HostMixEngine::setJamStemFx (int index, const FxSettings& settings)
{
    if (auto* stem = jamStems[index])
        stem->fx.setSettings (settings);
}

void HostMixEngine::setJamStemGainDb (int index, float dB)
{
    if (auto* stem = jamStems[index])
        stem->gain.store (gainFromDb (dB));
}

void HostMixEngine::setJamStemMute (int index, bool mute)
{
    if (auto* stem = jamStems[index])
        stem->mute.store (mute);
}

//==============================================================================
void HostMixEngine::pushMusicianAudio (const juce::String& id, juce::int64 position, const juce::int16* samples,
                                       int count)
{
    const juce::ScopedLock lock (musiciansLock);
    const auto p = phase.load();
    if (p != (int) JamPhase::buffering && p != (int) JamPhase::running)
        return;
    // The jam position goes along so that the channel can tell audio whose time has passed.
    if (auto* channel = findMusician (id))
        channel->write (position, samples, count, jamPosition.load());
}

void HostMixEngine::pushMusicianSoundcheckAudio (const juce::String& id, juce::int64 position,
                                                 const juce::int16* samples, int count)
{
    // The phase is tested inside the lock that startJam holds while it resets the rings and
    // changes the phase. A soundcheck packet therefore lands before the reset, which discards it,
    // or is turned away here.
    const juce::ScopedLock lock (musiciansLock);
    if (phase.load() != (int) JamPhase::soundcheck)
        return;
    if (auto* channel = findMusician (id))
        channel->write (position, samples, count, channel->readPos.load());
}

//==============================================================================
bool HostMixEngine::checkBuffering()
{
    // Ends the buffering when each musician has filled the lead, or when the lead plus 8 s has
    // passed. With a 2 s lead that is 10000 ms, so one musician who sends nothing cannot hold up
    // the jam for good. Without musicians allBuffered starts as false and only the timeout starts
    // the jam. The phase is not tested here, so call it only while buffering.
    bool allBuffered = !musicians.isEmpty();
    for (auto* channel : musicians)
        allBuffered = allBuffered && channel->ring.getReceivedEnd() >= leadSamples;

    const auto elapsed = options.clock() - bufferStartMs.load();
    const auto timeout = (juce::uint32) ((leadSeconds + 8.0) * 1000.0);
    if (allBuffered || elapsed > timeout)
    {
        phase.store ((int) JamPhase::running);
        return true;
    }
    return false;
}

// Feeds the host's input to the converters that writeHostTakeBlock empties. Here n counts samples
// at the device's rate, there at the song's.
void HostMixEngine::captureHostTake (const HostInput& input, int n)
{
    if (!recording.load() || !input.exists())
        return;

    if (!captureMute.load())
    {
        hostTakeResamplerLeft.push (input.left, n);
        hostTakeResamplerRight.push (input.right, n);
        return;
    }

    // Silence of the same length keeps the take's timing.
    for (int done = 0; done < n;)
    {
        const auto m = juce::jmin (jamBlock, n - done);
        hostTakeResamplerLeft.push (hostTakeSilenceLeft.data(), m);
        hostTakeResamplerRight.push (hostTakeSilenceRight.data(), m);
        done += m;
    }
}

void HostMixEngine::renderBlock (JamPhase p, int count)
{
    if (p == JamPhase::soundcheck)
        renderSoundcheckBlock (renderLeft.data(), renderRight.data(), count);
    else
        renderJamBlock (renderLeft.data(), renderRight.data(), count);
}

// With equal rates the rendered blocks are copied straight out. The render buffers are filled with
// at most jamBlock samples at a time, so a device block one and a half times that size takes one
// full and one half pass. A mono output passes a null outR and gets the left side only.
void HostMixEngine::renderJamOutput (JamPhase p, float* outL, float* outR, int n)
{
    if (!jamRatesEqual)
    {
        renderJamResampled (p, outL, outR, n);
        return;
    }

    for (int offset = 0; offset < n;)
    {
        const auto count = juce::jmin (jamBlock, n - offset);
        renderBlock (p, count);
        juce::FloatVectorOperations::copy (outL + offset, renderLeft.data(), count);
        if (outR != nullptr)
            juce::FloatVectorOperations::copy (outR + offset, renderRight.data(), count);
        offset += count;
    }
}

void HostMixEngine::renderJamResampled (JamPhase p, float* outL, float* outR, int n)
{
    // In pieces the work buffers hold, so a mono output's right converter has
    // somewhere to go.
    for (int offset = 0; offset < n;)
    {
        const auto m = juce::jmin (n - offset, juce::jmax (scratchCapacity, 1));
        // Renders whole song blocks until the converter can give m device samples. What is left
        // over waits in the converters for the next call, so jamPosition moves in steps of
        // jamBlock and can be ahead of what has been heard. Asking the left converter is enough,
        // as both are fed the same amounts.
        while (outResamplerLeft.available() < m)
        {
            const auto before = outResamplerLeft.available();
            renderBlock (p, jamBlock);
            outResamplerLeft.push (renderLeft.data(), jamBlock);
            outResamplerRight.push (renderRight.data(), jamBlock);
            if (outResamplerLeft.available() <= before)
                break; // the converter takes no more input
        }

        auto* right = outR != nullptr ? outR + offset : monoRightScratch.data();
        const auto pulled = outResamplerLeft.pull (outL + offset, m);
        outResamplerRight.pull (right, m);
        if (pulled < m)
            return; // the rest of the block stays silent
        offset += m;
    }
}

// Plays each musician as the audio arrives, at the channel's own readPos instead of a common song
// position. The primed flag keeps a thin stream from stuttering: at 44100 Hz a channel starts once
// 6615 samples are waiting, plays until it runs dry and then has to gather 6615 again.
void HostMixEngine::renderSoundcheckBlock (float* left, float* right, int count)
{
    juce::FloatVectorOperations::clear (left, count);
    juce::FloatVectorOperations::clear (right, count);
    backingLevel.store (0.0f); // the soundcheck plays no backing
    const auto prebuffer = (juce::int64) (0.15 * songRate);

    for (auto* channel : musicians)
    {
        const auto r = channel->readPos.load();
        const auto received = channel->ring.getReceivedEnd();
        if (!channel->primed)
        {
            if (received - r < prebuffer)
                continue;
            channel->primed = true;
        }

        channel->readAndClear (r, musicianBuffer.data(), count);
        channel->readPos.store (r + count);
        // With 7000 samples received and r at 6800, a block of 512 reads up to 7312. The channel
        // is no longer primed and, at 44100 Hz, waits until 7312 + 6615 = 13927 samples have been
        // received.
        if (received - (r + count) <= 0)
            channel->primed = false;

        // A muted channel has already been read and moved on, so unmuting joins the current audio
        // and not a backlog.
        if (channel->mute.load())
            continue;
        channel->fx.processMono (musicianBuffer.data(), count);
        const auto g = channel->gain.load();
        juce::FloatVectorOperations::addWithMultiply (left, musicianBuffer.data(), g, count);
        juce::FloatVectorOperations::addWithMultiply (right, musicianBuffer.data(), g, count);
    }

    mixLevel.store (peakLevel (left, count));
}

// Mixes n samples from position a: the stems first, then the musicians. The position moves on only
// at the end, so the whole block uses the same a. Callers keep n within jamBlock, the size the
// effects were prepared for.
void HostMixEngine::renderJamBlock (float* left, float* right, int n)
{
    const auto a = jamPosition.load();
    juce::FloatVectorOperations::clear (left, n);
    juce::FloatVectorOperations::clear (right, n);

    const auto backingMuted = backingMute.load();
    const auto master = backingGain.load();
    for (auto* stem : jamStems)
    {
        const auto length = (juce::int64) stem->getNumSamples();
        // The length test also keeps the cast of a to int within the stem and makes c below at
        // least 1.
        if (backingMuted || stem->mute.load() || length <= a)
        {
            stem->level.store (0.0f);
            continue;
        }
        const auto g = stem->gain.load() * master;
        // A stem of 100000 samples at a = 99800 adds only its last 200 to a block of 512.
        const auto c = (int) juce::jmin (length - a, (juce::int64) n);
        const auto* srcL = stem->leftChannel ((int) a);
        const auto* srcR = stem->rightChannel ((int) a);
        stem->level.store (peakLevel (srcL, c) * g);
        // The effects work in place, so they get a copy. The stem's own audio has to stay dry,
        // because finishJamRecording passes it on with the effect settings beside it.
        if (stem->fx.isEnabled())
        {
            juce::FloatVectorOperations::copy (stemFxLeft.data(), srcL, c);
            juce::FloatVectorOperations::copy (stemFxRight.data(), srcR, c);
            stem->fx.processStereo (stemFxLeft.data(), stemFxRight.data(), c);
            srcL = stemFxLeft.data();
            srcR = stemFxRight.data();
        }
        juce::FloatVectorOperations::addWithMultiply (left, srcL, g, c);
        juce::FloatVectorOperations::addWithMultiply (right, srcR, g, c);
    }
    // Measured before the musicians are added, so it shows the backing alone.
    backingLevel.store (peakLevel (left, n));

    const auto isRecording = recording.load();
    for (auto* channel : musicians)
    {
        // The take is written before mute, effects and gain, so a muted musician is still
        // recorded, and dry. finishJamRecording stores those settings next to the take.
        channel->readAndClear (a, musicianBuffer.data(), n);
        if (isRecording && channel->take != nullptr)
        {
            const float* mono[] = { musicianBuffer.data() };
            channel->take->writer->write (mono, n);
        }
        if (channel->mute.load())
            continue;
        channel->fx.processMono (musicianBuffer.data(), n);
        const auto g = channel->gain.load();
        juce::FloatVectorOperations::addWithMultiply (left, musicianBuffer.data(), g, n);
        juce::FloatVectorOperations::addWithMultiply (right, musicianBuffer.data(), g, n);
    }

    mixLevel.store (peakLevel (left, n));

    if (isRecording && hostTake != nullptr)
        writeHostTakeBlock (n);

    jamPosition.store (a + n);
}

// Writes exactly n samples for a block of n, which keeps the host take in step with the musicians'
// takes. If the converters hold 300 of 512 samples, 212 samples of silence go in first and the 300
// follow. The smaller of the two pulls counts, so left and right stay equally long.
void HostMixEngine::writeHostTakeBlock (int n)
{
    const auto l = juce::jmin (hostTakeResamplerLeft.pull (hostTakePullLeft.data(), n),
                               hostTakeResamplerRight.pull (hostTakePullRight.data(), n));
    if (l < n)
    {
        const float* silence[] = { hostTakeSilenceLeft.data(), hostTakeSilenceRight.data() };
        hostTake->writer->write (silence, n - l);
    }
    if (l > 0)
    {
        const float* pulled[] = { hostTakePullLeft.data(), hostTakePullRight.data() };
        hostTake->writer->write (pulled, l);
    }
}
} // namespace corvala

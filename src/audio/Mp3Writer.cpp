/*
 * Encodes interleaved float frames into a constant-bitrate MP3 file through LAME. open creates the
 * encoder and the file stream in impl, write turns each block into 16-bit samples and appends
 * whatever LAME hands back, and finish drains the encoder and overwrites the start of the file
 * with the info tag. A null impl is the closed state, in which write and finish return false. A
 * failed write leaves the writer open, so finish or destruction still has to close it.
 */
#include "audio/Mp3Writer.h"

#include <cerrno>
#include <cmath>
#include <vector>

#include <lame/lame.h>

namespace corvala
{
namespace
{
// The MPEG-1 Layer III bitrates: the only ones a constant-bitrate stream at 32, 44.1 or 48 kHz can carry.
constexpr int validBitrates[] = { 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320 };

bool isValidBitrate (int kbps)
{
    for (auto b : validBitrates)
        if (b == kbps)
            return true;
    return false;
}

// Stands for a LAME failure that has no code of its own.
constexpr int genericFailure = -1;
} // namespace

class Mp3Writer::Impl
{
public:
    ~Impl()
    {
        if (lame != nullptr)
            lame_close (lame);
    }

    lame_global_flags* lame = nullptr;
    std::unique_ptr<juce::FileOutputStream> stream;
    double sampleRate = 44100.0;
    int numChannels = 2;
    juce::int64 framesWritten = 0;
    std::vector<juce::int16> pcmBuffer;
    std::vector<unsigned char> mp3Buffer;

    // Takes a LAME encode or flush result: negative is an error code, zero is normal because the
    // encoder holds samples back until a frame is full.
    bool writeEncoded (int bytes)
    {
        if (bytes < 0)
            return false;
        return bytes == 0 || stream->write (mp3Buffer.data(), (size_t) bytes);
    }

    // Only grows the buffer, so later blocks of the same size allocate nothing. 1000 frames need
    // 1000 + 250 + 7200 = 8450 bytes.
    void reserveMp3Buffer (int frames)
    {
        // LAME's own worst case: 1.25 x samples + 7200 bytes.
        const auto needed = (size_t) (frames + frames / 4 + 7200);
        if (mp3Buffer.size() < needed)
            mp3Buffer.resize (needed);
    }
};

Mp3Writer::Mp3Writer() = default;
Mp3Writer::~Mp3Writer() = default;

juce::int16 Mp3Writer::toPcm16 (float sample) noexcept
{
    // NaN fails every comparison, so it would slip through the clamp and give lround no defined
    // result.
    if (std::isnan (sample))
        return 0;
    const auto clamped = juce::jlimit (-1.0f, 1.0f, sample);
    // Halves round away from zero: 0.5 becomes 16383.5, then 16384. Full scale is symmetric, so
    // -1.0 gives -32767.
    const auto rounded = std::lround ((double) clamped * 32767.0);
    return (juce::int16) juce::jlimit (-32768L, 32767L, rounded);
}

juce::String Mp3Writer::formatResultCode (int code)
{
    // Going through 32 unsigned bits stops sign extension: -1 prints as ffffffff, not as sixteen
    // digits.
    return juce::String::toHexString ((juce::int64) (juce::uint32) code);
}

bool Mp3Writer::open (const juce::File& file, double sampleRate, int numChannels, int bitrateKbps, juce::String& error)
{
    if (sampleRate != 32000.0 && sampleRate != 44100.0 && sampleRate != 48000.0)
    {
        error = "MP3 encoding needs 32/44.1/48 kHz audio";
        return false;
    }

    impl = std::make_unique<Impl>();
    impl->sampleRate = sampleRate;
    // write steps through its input with this clamped count, so a caller that asked for more than
    // two channels must still pass stereo frames.
    impl->numChannels = numChannels <= 0 ? 1 : (numChannels >= 3 ? 2 : numChannels);

    // Builds the message, then drops impl, which closes the encoder and any open stream.
    auto fail = [this, &error] (const juce::String& step, int code)
    {
        error = step + " failed (0x" + formatResultCode (code) + ")";
        impl.reset();
        return false;
    };

    impl->lame = lame_init();
    if (impl->lame == nullptr)
    {
        error = "MP3 encoder unavailable (0x" + formatResultCode (genericFailure) + ")";
        impl.reset();
        return false;
    }

    // FileOutputStream appends to an existing file, which would put the audio behind old data and
    // the tag over it.
    if (file.exists() && !file.deleteFile())
        return fail ("Creating the MP3 file", EACCES);

    // Cleared so that a leftover value from an earlier call is not reported as the reason.
    errno = 0;
    impl->stream = std::make_unique<juce::FileOutputStream> (file, 16384);
    if (impl->stream->failedToOpen())
        return fail ("Creating the MP3 file", errno != 0 ? errno : genericFailure);

    auto* lame = impl->lame;
    const auto rate = (int) sampleRate;
    // The output rate is pinned to the input rate so that LAME never resamples.
    const auto setupResult = lame_set_in_samplerate (lame, rate) | lame_set_out_samplerate (lame, rate) |
                             lame_set_num_channels (lame, impl->numChannels) |
                             lame_set_mode (lame, impl->numChannels == 1 ? MONO : JOINT_STEREO) |
                             lame_set_VBR (lame, vbr_off) | lame_set_brate (lame, bitrateKbps) |
                             lame_set_bWriteVbrTag (lame, 1);
    const auto encoderSetup = "MP3 encoder setup (bitrate " + juce::String (bitrateKbps) + " kbps)";
    // The setter results are OR-ed, so a single failure makes the sum nonzero. A bitrate outside
    // the table, such as 100, is refused even if the setters took it.
    if (setupResult != 0 || !isValidBitrate (bitrateKbps))
        return fail (encoderSetup, setupResult != 0 ? setupResult : genericFailure);

    if (const auto result = lame_init_params (lame); result < 0)
        return fail (encoderSetup, result);

    // A stream LAME would encode at another rate or bitrate than asked is refused rather than written.
    if (lame_get_out_samplerate (lame) != rate || lame_get_brate (lame) != bitrateKbps)
        return fail (encoderSetup, genericFailure);

    return true;
}

bool Mp3Writer::write (const float* interleaved, int numFrames)
{
    if (impl == nullptr || interleaved == nullptr || numFrames < 1)
        return false;

    const auto channels = impl->numChannels;
    const auto n = (size_t) numFrames * (size_t) channels;
    impl->pcmBuffer.resize (n);
    for (size_t i = 0; i < n; ++i)
        impl->pcmBuffer[i] = toPcm16 (interleaved[i]);

    impl->reserveMp3Buffer (numFrames);
    const auto capacity = (int) impl->mp3Buffer.size();
    // The interleaved call expects left and right pairs, so mono goes through the separate-channel
    // call with no right channel. Both count samples per channel.
    const auto bytes = channels == 1 ? lame_encode_buffer (impl->lame, impl->pcmBuffer.data(), nullptr, numFrames,
                                                           impl->mp3Buffer.data(), capacity)
                                     : lame_encode_buffer_interleaved (impl->lame, impl->pcmBuffer.data(), numFrames,
                                                                       impl->mp3Buffer.data(), capacity);
    if (!impl->writeEncoded (bytes))
        return false;

    impl->framesWritten += numFrames;
    return true;
}

bool Mp3Writer::finish()
{
    if (impl == nullptr)
        return false;

    // A flush brings no new samples but can still emit held frames, hence the fixed 7200 bytes.
    impl->reserveMp3Buffer (0);
    auto ok = impl->writeEncoded (lame_encode_flush (impl->lame, impl->mp3Buffer.data(), (int) impl->mp3Buffer.size()));

    // LAME left an empty frame at the start of the file for the info tag; it is filled in now.
    if (ok)
    {
        unsigned char tag[4096];
        const auto tagSize = lame_get_lametag_frame (impl->lame, tag, sizeof (tag));
        // When the buffer is too small LAME returns the size it needs without filling it, so a
        // larger result is skipped. Having no tag does not fail the file.
        if (tagSize > 0 && tagSize <= sizeof (tag))
        {
            impl->stream->flush();
            ok = impl->stream->setPosition (0) && impl->stream->write (tag, tagSize);
        }
    }

    if (ok)
    {
        // Writes are buffered, so a full disk may only show once the rest is flushed; the status
        // is read after that.
        impl->stream->flush();
        ok = impl->stream->getStatus().wasOk();
    }

    impl.reset();
    return ok;
}
} // namespace corvala

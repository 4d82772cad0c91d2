/*
 * Backs tests that move files between a musician and a scripted host. The probe turns each
 * transfer callback into an appended record, so a test starts a transfer, pumps until the expected
 * record appears and then compares the lists. Signing in comes first, since syncing sends its chat
 * line over that connection. The free functions make payloads and check what arrived.
 */
#include "MusicianTransferSupport.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include "net/wire/Messages.h"
#include "support/TestEnvironment.h"

namespace tambrel::test
{
//==============================================================================
TransferProbe::TransferProbe()
{
    // The handlers capture this, so the probe must stay at the same address while its connection
    // can still call them.
    connection.onStemProgress = [this] (const juce::String& songId, const juce::String& stemId, juce::int64 received,
                                        juce::int64 total) {
        stemProgress.push_back ({ songId, stemId, received, total });
    };
    connection.onStemFinished = [this] (const juce::String& songId, const juce::String& stemId, bool ok,
                                        const juce::String& error) {
        // The last field, folder, stays empty here; only recordings fill it.
        stems.push_back ({ songId, stemId, ok, error, {} });
    };
    connection.onRecordingOffer = [this] (const juce::var& offer) { recordingOffers.add (offer); };
    connection.onRecordingProgress = [this] (const juce::String& recId, juce::int64 received, juce::int64 total) {
        recordingProgress.push_back ({ recId, {}, received, total });
    };
    connection.onRecordingReceived = [this] (const juce::String& recId, bool ok, const juce::String& error,
                                             const juce::File& folder) {
        recordings.push_back ({ recId, {}, ok, error, folder });
    };
    connection.onUploadAnswer = [this] (bool accepted) { uploadAnswers.push_back (accepted); };
    connection.onUploadProgress = [this] (juce::int64 sent, juce::int64 total)
    { uploadProgress.emplace_back (sent, total); };
    connection.onUploadFinished = [this] (bool ok, const juce::String& error) { uploads.emplace_back (ok, error); };
}

//==============================================================================
bool MusicianTransferTest::signIn()
{
    // Emptied so that a repeated sign-in isn't judged by the previous session's values. The
    // transfer records are kept, so counts such as uploadAnswers run on across sign-ins unless a
    // test clears them.
    musician.hostName.clear();
    musician.disconnects.clear();
    return musician.connect (host.port(), "Ben") && host.acceptMusician() && musician.waitSignedIn();
}

bool MusicianTransferTest::sync()
{
    // The counter makes each text new ("sync 1", then "sync 2"), so a line left from an earlier
    // call can't end the wait.
    const auto text = "sync " + juce::String (++syncs);
    return host.send (corvala::MessageType::chat, corvala::ChatMessage::fromHost ("host", text)) &&
           pumpUntil ([&] { return musician.chats.contains ("host: " + text); });
}

//==============================================================================
juce::MemoryBlock makeWav (int frames, int channels, double frequency)
{
    juce::AudioBuffer<float> audio (channels, frames);
    for (int channel = 0; channel < channels; ++channel)
        for (int i = 0; i < frames; ++i)
            audio.setSample (channel, i,
                             0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * frequency * i / 44100.0));

    juce::MemoryBlock bytes;
    {
        // The writer must be destroyed before bytes is returned: that completes the WAV header and
        // trims the block to the written size.
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (
            new juce::MemoryOutputStream (bytes, false), 44100.0, (unsigned int) channels, 16, {}, 0));
        writer->writeFromAudioSampleBuffer (audio, 0, frames);
    }
    return bytes;
}

juce::MemoryBlock makeBytes (size_t size, int seed)
{
    juce::MemoryBlock bytes (size);
    juce::Random random (seed);
    auto* data = static_cast<juce::uint8*> (bytes.getData());
    // nextInt (256) gives 0 to 255, the full range of a byte.
    for (size_t i = 0; i < size; ++i)
        data[i] = (juce::uint8) random.nextInt (256);
    return bytes;
}

juce::MemoryBlock readFile (const juce::File& file)
{
    juce::MemoryBlock bytes;
    // A failed read may leave part of the file in the block, hence the reset. An empty file gives
    // the same result as a failure.
    if (!file.loadFileAsData (bytes))
        bytes.reset();
    return bytes;
}

bool soxReads (const juce::File& file)
{
    // With -n sox writes no output file, but stat makes it decode the input.
    return runCommand ("sox " + file.getFullPathName().quoted() + " -n stat") == 0;
}
} // namespace tambrel::test

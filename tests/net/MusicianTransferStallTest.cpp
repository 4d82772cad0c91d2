// A host that stops reading: the link fills and stays full. The musician's other senders must not
// wait behind it, real-time audio is dropped rather than queued, a send that gives up ends the
// connection, and leaving ends every thread without killing any.

#include <atomic>
#include <cstdio>
#include <filesystem>

#include <gtest/gtest.h>

#include "audio/VoiceChat.h"
#include "MusicianTransferSupport.h"
#include "net/wire/MessageLimits.h"
#include "net/wire/Messages.h"
#include "support/TestEnvironment.h"
#include "support/VirtualAudioDevice.h"

using namespace corvala;
using namespace tambrel::test;

namespace
{
constexpr int smallReceiveBuffer = 16 * 1024;
constexpr juce::int64 bigUploadSize = 24 << 20;

/** A host that reads nothing once the musician's upload has begun. */
class StalledHost : public MusicianTransferTest
{
protected:
    void SetUp() override
    {
        host.limitReceiveBuffer (smallReceiveBuffer);
        ASSERT_TRUE (signIn());
    }

    /** Offers a big song, has the host accept it, and waits until the link has filled. */
    void startStalledUpload()
    {
        big = folder.getChildFile ("big.bin");
        ASSERT_TRUE (big.create().wasOk());
        std::filesystem::resize_file (big.getFullPathName().toStdString(), (std::uintmax_t) bigUploadSize);

        ASSERT_TRUE (musician.connection.offerSongUpload ("Big", { big }));
        Message message;
        ASSERT_TRUE (host.readUntil (MessageType::songOffer, message));
        const auto offerId = SongOfferMessage::fromVar (payloadJson (message)).offerId;
        ASSERT_TRUE (host.send (MessageType::songOfferAnswer, SongOfferAnswerMessage{ offerId, true }.toVar()));
        ASSERT_TRUE (linkIsFull());
    }

    /** Waits until the bytes waiting at the host stop growing: the musician cannot send more. */
    bool linkIsFull()
    {
        int last = -1, steady = 0;
        return pumpUntil (
            [&]
            {
                const auto waiting = host.bytesWaiting();
                steady = waiting > 0 && waiting == last ? steady + 1 : 0;
                last = waiting;
                pumpFor (50);
                return steady >= 4;
            },
            8000);
    }

    /** Reads everything up to uploadDone; returns the message kinds in order. */
    juce::StringArray readRest()
    {
        juce::StringArray kinds;
        Message message;
        while (host.read (message))
        {
            const auto type = static_cast<MessageType> (message.type);
            if (type == MessageType::uploadFileData)
                continue;
            kinds.add (messageTypeName (message.type));
            if (type == MessageType::uploadDone)
                break;
        }
        return kinds;
    }

    const juce::File folder = makeTempFolder ("stall");
    juce::File big;
};

std::vector<float> voiceBlock()
{
    return std::vector<float> ((size_t) VoiceChat::blockSamples, 0.25f);
}
} // namespace

TEST_F (StalledHost, ChatGoesOutWhileAnUploadIsStalledAndVoiceIsDroppedNotQueued)
{
    startStalledUpload();

    // The message thread hands the line on at once, although the upload holds the link.
    EXPECT_TRUE (musician.connection.sendChat ("still here"));
    const auto block = voiceBlock();
    for (int i = 0; i < 12; ++i)
        EXPECT_TRUE (musician.connection.sendVoice (i * VoiceChat::blockSamples, block.data(), (int) block.size()));

    pumpFor (100);
    EXPECT_TRUE (musician.uploads.empty()) << "the upload should still be waiting for the host";
    EXPECT_TRUE (musician.disconnects.isEmpty());
    EXPECT_GT (musician.connection.droppedAudioBlocks(), 0);
    EXPECT_EQ (log.countStartingWith ("The link to the host is backed up"), 1);

    // The host reads again: the chat line comes before the rest of the upload, which completes.
    const auto kinds = readRest();
    ASSERT_GE (kinds.size(), 3);
    EXPECT_LT (kinds.indexOf ("chat"), kinds.indexOf ("uploadFileEnd")) << kinds.joinIntoString (" ");
    EXPECT_EQ (kinds[kinds.size() - 1], "uploadDone");
    ASSERT_TRUE (pumpUntil ([&] { return musician.uploads.size() == 1; }));
    EXPECT_EQ (musician.uploads[0], std::make_pair (true, juce::String()));
    EXPECT_TRUE (sync());
}

TEST_F (StalledHost, ASendThatGivesUpEndsTheConnectionOnBothSides)
{
    musician.connection.setWriteStallTimeout (500);
    startStalledUpload();

    // Nothing is read: the write under way gives up part-way through its frame.
    ASSERT_TRUE (pumpUntil ([&] { return !musician.disconnects.isEmpty() && !musician.uploads.empty(); }));
    EXPECT_EQ (musician.disconnects, juce::StringArray ({ juce::String (HostConnection::sendStalledText) }));
    EXPECT_FALSE (musician.uploads[0].first);
    EXPECT_FALSE (musician.connection.isConnected());
    EXPECT_FALSE (musician.connection.sendChat ("too late"));

    // The host reads whole frames until the stream ends where the truncated one began: nothing
    // was written after it (a frame after it would fail its tag check and leave the stream open).
    Message message;
    while (host.read (message))
        EXPECT_TRUE (isType (message.type, MessageType::uploadFileBegin) ||
                     isType (message.type, MessageType::uploadFileData))
            << messageTypeName (message.type);
    EXPECT_EQ (host.bytesWaiting(), 0);
}

TEST_F (StalledHost, LeavingWhileVoiceIsStalledEndsEveryThread)
{
    VirtualDeviceSettings settings;
    settings.sampleRate = 48000.0;
    settings.blockSize = 480;
    settings.inputSignal = [] (int, juce::int64) { return 0.25f; };
    VoiceChat voice (std::make_unique<VirtualAudioDeviceType> (std::vector<VirtualDeviceSettings>{ settings }));
    juce::String error;
    ASSERT_TRUE (voice.start ("Virtual Device", error)) << error;
    auto* device = getVirtualDevice (voice.getDeviceManager());
    ASSERT_NE (device, nullptr);

    std::atomic<int> sent{ 0 };
    voice.onSend = [&] (juce::int64 position, const float* samples, int count)
    {
        musician.connection.sendVoice (position, samples, count);
        ++sent;
    };
    voice.transmitting = true;

    // The host reads nothing: voice fills the link and the voice sender keeps going regardless.
    startStalledUpload();
    for (int round = 0; round < 40 && musician.connection.droppedAudioBlocks() == 0; ++round)
    {
        device->process (50); // half a second of microphone
        pumpFor (20);
    }
    EXPECT_GT (musician.connection.droppedAudioBlocks(), 0);

    // Leaving as the session does: the voice chat first, then the connection. Neither waits for
    // the network, and no thread is killed (that would abort the process).
    const auto leaving = juce::Time::getMillisecondCounter();
    voice.stop();
    EXPECT_FALSE (voice.running.load());
    musician.connection.disconnect();
    EXPECT_FALSE (musician.connection.isConnected());
    EXPECT_GT (sent.load(), 0);
    std::printf ("[   NOTE   ] voice chat stopped and connection ended %u ms after leaving began\n",
                 juce::Time::getMillisecondCounter() - leaving);
}

TEST_F (MusicianTransferTest, ARecordingOfferWithAnUnusableIdIsDeclined)
{
    ASSERT_TRUE (signIn());
    for (const juce::String recId : { "../escape", "a/b" })
    {
        ASSERT_TRUE (host.send (MessageType::recordingOffer,
                                RecordingOfferMessage{ recId, "Song", "2026-01-01", 1, 10 }.toVar()));
        Message answer;
        ASSERT_TRUE (host.readUntil (MessageType::recordingAnswer, answer)) << recId;
        const auto parsed = RecordingAnswerMessage::fromVar (payloadJson (answer));
        EXPECT_EQ (parsed.recId, recId);
        EXPECT_FALSE (parsed.accept);
    }
    EXPECT_TRUE (sync());
    EXPECT_TRUE (musician.recordingOffers.isEmpty());
}

// Stems sent by the host's server to a scripted musician: the messages and chunk sizes of each
// transfer, requests answered in order, files that change while sent, and a musician who drops out.

#include <atomic>
#include <filesystem>
#include <memory>

#include "net/JamServerStemSender.h"
#include "net/wire/AudioChunk.h"
#include "net/wire/Messages.h"
#include "ServerTransferFixture.h"
#include "support/TestEnvironment.h"

using namespace corvala;
using namespace tambrel::test;

namespace
{
/** What one stem request brought: the begin message, the data sizes, the bytes and the end. */
struct StemReply
{
    bool began = false;
    StemBeginMessage begin;
    std::vector<size_t> chunkSizes;
    Sha256 bytes;
    juce::var end;
};

bool readStemReply (ScriptedMusician& musician, StemReply& reply)
{
    Message message;
    while (musician.next (message))
    {
        if (message.type == number (MessageType::stemBegin))
        {
            reply.began = true;
            reply.begin = StemBeginMessage::fromVar (payloadJson (message));
        }
        else if (message.type == number (MessageType::stemData))
        {
            reply.chunkSizes.push_back (message.payload.getSize());
            reply.bytes.add (message.payload.getData(), message.payload.getSize());
        }
        else if (message.type == number (MessageType::stemEnd))
        {
            reply.end = payloadJson (message);
            return true;
        }
    }
    return false;
}

bool requestStem (ScriptedMusician& musician, const juce::String& songId, const juce::String& stemId)
{
    return musician.send (number (MessageType::requestStem), object ({ { "songId", songId }, { "stemId", stemId } }));
}

constexpr size_t chunk = (size_t) transferChunkSize;
} // namespace

TEST_F (TransferFixture, StemRequestsAreAnsweredInOrderWithWholeChunks)
{
    const auto folder = makeTempFolder ("stems");
    ASSERT_TRUE (writeTestBytes (folder.getChildFile ("bass.wav"), 600000, 1));
    ASSERT_TRUE (writeTestBytes (folder.getChildFile ("empty.wav"), 0, 2));
    ASSERT_TRUE (writeTestBytes (folder.getChildFile ("one.wav"), (juce::int64) chunk, 3));
    addStem ("song", "bass", folder.getChildFile ("bass.wav"));
    addStem ("song", "empty", folder.getChildFile ("empty.wav"));
    addStem ("song", "one", folder.getChildFile ("one.wav"));
    addStem ("song", "folder", folder);

    struct Case
    {
        const char* stemId;
        const char* fileName; // nullptr: no stemBegin
        std::vector<size_t> chunkSizes;
        const char* error; // nullptr: ok
    };
    const Case cases[] = {
        { "bass", "bass.wav", { chunk, chunk, 75712 }, nullptr },
        { "empty", "empty.wav", {}, nullptr },
        { "one", "one.wav", { chunk }, nullptr },
        { "missing", nullptr, {}, "File not found." },
        { "folder", nullptr, {}, "File not found." },
    };

    // All requests go out at once: the host answers them one after the other, in order.
    ScriptedMusician anna;
    ASSERT_TRUE (anna.join (port, "Anna"));
    for (const auto& c : cases)
        ASSERT_TRUE (requestStem (anna, "song", c.stemId));

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.stemId);
        StemReply reply;
        ASSERT_TRUE (readStemReply (anna, reply));
        EXPECT_EQ (reply.end["songId"].toString(), "song");
        EXPECT_EQ (reply.end["stemId"].toString(), c.stemId);
        EXPECT_EQ (reply.chunkSizes, c.chunkSizes);

        if (c.error != nullptr)
        {
            EXPECT_FALSE (reply.began);
            EXPECT_FALSE ((bool) reply.end["ok"]);
            EXPECT_EQ (reply.end["error"].toString(), c.error);
            continue;
        }

        ASSERT_TRUE (reply.began);
        const auto file = folder.getChildFile (c.fileName);
        EXPECT_EQ (reply.begin.songId, "song");
        EXPECT_EQ (reply.begin.stemId, c.stemId);
        EXPECT_EQ (reply.begin.fileName, c.fileName);
        EXPECT_EQ (reply.begin.fileSize, file.getSize());
        EXPECT_TRUE ((bool) reply.end["ok"]);
        EXPECT_FALSE (reply.end.hasProperty ("error"));
        EXPECT_EQ (reply.bytes.hex(), sha256Of (file));
        EXPECT_TRUE (logged ("\"Anna\" downloaded a stem (" + juce::String (c.fileName) + ")"));
    }
}

TEST_F (TransferFixture, AStemThatChangesWhileSentEndsWithFailure)
{
    constexpr juce::int64 size = 64 << 20;
    const auto file = makeTempFolder ("stems").getChildFile ("long.wav");
    addStem ("song", "long", file);

    struct Case
    {
        const char* name;
        std::function<void()> change;
        juce::int64 expectedBytes;
    };
    const Case cases[] = {
        { "grows", [&] { file.appendText ("more"); }, size },
        { "shrinks", [&] { std::filesystem::resize_file (file.getFullPathName().toStdString(), 32 << 20); }, 32 << 20 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (writeTestBytes (file, size, 4));

        // With a small receive window the host is still far from the end when the file changes.
        ScriptedMusician anna;
        ASSERT_TRUE (anna.join (port, juce::String ("Anna-") + c.name));
        anna.shrinkReceiveBuffer();
        ASSERT_TRUE (requestStem (anna, "song", "long"));

        Message message;
        ASSERT_TRUE (anna.next (message));
        ASSERT_EQ (message.type, number (MessageType::stemBegin));
        EXPECT_EQ (StemBeginMessage::fromVar (payloadJson (message)).fileSize, size);
        c.change();

        StemReply reply;
        ASSERT_TRUE (readStemReply (anna, reply));
        EXPECT_EQ (reply.bytes.size(), c.expectedBytes);
        EXPECT_FALSE ((bool) reply.end["ok"]);
        EXPECT_EQ (reply.end["error"].toString(), "The file changed while it was sent.");
    }
}

TEST_F (TransferFixture, ChatReachesAMusicianInTheMiddleOfABigStem)
{
    // The stem streams through the same queue as everything else, a chunk at a time, so a chat line
    // sent while it runs arrives long before its end.
    const auto file = makeTempFolder ("stems").getChildFile ("long.wav");
    ASSERT_TRUE (writeTestBytes (file, 64 << 20, 5));
    addStem ("song", "long", file);

    ScriptedMusician anna;
    ASSERT_TRUE (anna.join (port, "Anna"));
    anna.shrinkReceiveBuffer();
    ASSERT_TRUE (requestStem (anna, "song", "long"));

    Message message;
    ASSERT_TRUE (anna.next (message));
    ASSERT_EQ (message.type, number (MessageType::stemBegin));
    server.sendChat ("Band", "still with us?");

    bool chatSeen = false;
    juce::int64 bytesBeforeChat = 0;
    while (anna.read (message) && message.type != number (MessageType::stemEnd))
    {
        if (message.type == number (MessageType::chat))
            chatSeen = true;
        else if (message.type == number (MessageType::stemData) && !chatSeen)
            bytesBeforeChat += (juce::int64) message.payload.getSize();
    }

    EXPECT_TRUE (chatSeen);
    EXPECT_LT (bytesBeforeChat, file.getSize());
    EXPECT_TRUE ((bool) payloadJson (message)["ok"]);
}

TEST_F (TransferFixture, AMusicianWhoDropsMidStemCanFetchItAgain)
{
    const auto file = makeTempFolder ("stems").getChildFile ("long.wav");
    ASSERT_TRUE (writeTestBytes (file, 16 << 20, 6));
    addStem ("song", "long", file);

    {
        ScriptedMusician anna;
        ASSERT_TRUE (anna.join (port, "Anna"));
        anna.shrinkReceiveBuffer();
        ASSERT_TRUE (requestStem (anna, "song", "long"));
        Message message;
        ASSERT_TRUE (anna.next (message) && anna.next (message));
        ASSERT_EQ (message.type, number (MessageType::stemData));
    } // the socket closes mid-stem

    ASSERT_TRUE (logged ("\"Anna\" disconnected"));
    EXPECT_FALSE (log.joinIntoString ("\n").contains ("downloaded a stem"));

    ScriptedMusician again;
    ASSERT_TRUE (again.join (port, "Anna"));
    ASSERT_TRUE (requestStem (again, "song", "long"));
    StemReply reply;
    ASSERT_TRUE (readStemReply (again, reply));
    EXPECT_TRUE ((bool) reply.end["ok"]);
    EXPECT_EQ (reply.bytes.hex(), sha256Of (file));
}

TEST_F (TransferFixture, AMusicianWhoseStemIsStalledIsStillHeardAndGetsTheStemWhole)
{
    const auto folder = makeTempFolder ("stalled");
    const auto file = folder.getChildFile ("big.wav");
    ASSERT_TRUE (writeTestBytes (file, 16 << 20, 7));
    addStem ("song", "big", file);

    juce::StringArray chats;
    std::atomic<int> voiceBlocks{ 0 };
    server.onChat = [&] (const juce::String& musician, const juce::String& text)
    { chats.add (musician + ": " + text); };
    server.onVoice = [&] (const juce::String&, const juce::int16*, int) { ++voiceBlocks; };

    ScriptedMusician anna, ben;
    ASSERT_TRUE (anna.join (port, "Anna"));
    anna.shrinkReceiveBuffer();
    ASSERT_TRUE (ben.join (port, "Ben"));

    // Anna asks for a big stem and reads nothing for now: the host cannot send it all. She talks
    // and chats meanwhile, and the host goes on reading her.
    ASSERT_TRUE (requestStem (anna, "song", "big"));
    const std::vector<float> samples (1200, 0.25f);
    const auto voice = makeNamedAudioChunk ({}, 0, samples.data(), (int) samples.size());
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE (anna.sendRaw (number (MessageType::voice), voice.getData(), (int) voice.getSize()));
    ASSERT_TRUE (anna.send (number (MessageType::chat), object ({ { "text", "still downloading" } })));

    EXPECT_TRUE (pumpUntil ([&] { return chats.contains ("Anna: still downloading"); }, 5000));
    EXPECT_EQ (voiceBlocks.load(), 5);
    Message heard;
    ASSERT_TRUE (ben.readUntil (number (MessageType::voice), heard));
    juce::String talker;
    juce::int64 position = -1;
    const juce::int16* pcm = nullptr;
    int count = 0;
    ASSERT_TRUE (parseNamedAudioChunk (heard, talker, position, pcm, count));
    EXPECT_EQ (talker, "Anna");

    // She reads again: the stem arrives whole.
    StemReply reply;
    ASSERT_TRUE (readStemReply (anna, reply));
    EXPECT_TRUE ((bool) reply.end["ok"]) << juce::JSON::toString (reply.end);
    EXPECT_EQ (reply.bytes.size(), file.getSize());
    EXPECT_EQ (reply.bytes.hex(), sha256Of (file));
    EXPECT_TRUE (anna.sync());
}

namespace
{
/** The host's one stem, whose first lookup is held until released (at the latest when this goes
    out of scope), so the requests after it wait in the host's queue. */
class HeldFirstStem
{
public:
    HeldFirstStem (JamServer& server, const juce::String& stemId, const juce::File& file)
    {
        // Values only: the host's sender may still ask after this and the fixture have gone.
        server.getStemFile = [gate = gate, stemId, file] (const juce::String&, const juce::String& asked)
        {
            if (!gate->lookedUp.exchange (true))
                gate->release.wait (-1);
            return asked == stemId ? file : juce::File();
        };
    }
    ~HeldFirstStem() { release(); }

    /** True once the host's sender has taken the first request and waits in its lookup. */
    bool waitUntilHeld()
    {
        return pumpUntil ([this] { return gate->lookedUp.load(); });
    }
    void release() { gate->release.signal(); }

private:
    struct Gate
    {
        std::atomic<bool> lookedUp{ false };
        juce::WaitableEvent release{ true };
    };
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
};
} // namespace

TEST_F (TransferFixture, EveryStemRequestEndsOnceInOrderAlsoWhenTooManyWait)
{
    const auto file = makeTempFolder ("stems").getChildFile ("short.wav");
    ASSERT_TRUE (writeTestBytes (file, 1000, 8));
    HeldFirstStem held (server, "short", file);

    // One in transfer, sixteen waiting, and seven more than the host keeps waiting.
    constexpr int asked = 24, answered = 1 + (int) JamServer::Connection::StemSender::maxWaitingRequests;
    ScriptedMusician anna;
    ASSERT_TRUE (anna.join (port, "Anna"));
    ASSERT_TRUE (requestStem (anna, "song", "short"));
    ASSERT_TRUE (held.waitUntilHeld());
    for (int i = 1; i < asked; ++i)
        ASSERT_TRUE (requestStem (anna, "song", i < answered ? juce::String ("short") : "later-" + juce::String (i)));
    ASSERT_TRUE (anna.sync());
    held.release();

    for (int i = 0; i < asked; ++i)
    {
        SCOPED_TRACE (i);
        StemReply reply;
        ASSERT_TRUE (readStemReply (anna, reply));
        const bool refused = i >= answered;
        EXPECT_EQ (reply.began, !refused);
        EXPECT_EQ (reply.end["stemId"].toString(), refused ? "later-" + juce::String (i) : "short");
        EXPECT_EQ ((bool) reply.end["ok"], !refused);
        EXPECT_EQ (reply.end["error"].toString(), refused ? "Too many stem requests are waiting." : "");
    }
    EXPECT_TRUE (logged ("Refused a stem request from \"Anna\": too many are waiting already."));

    // Once the queue has drained, a request is served again.
    ASSERT_TRUE (requestStem (anna, "song", "short"));
    StemReply reply;
    ASSERT_TRUE (readStemReply (anna, reply));
    EXPECT_TRUE ((bool) reply.end["ok"]);
    EXPECT_EQ (reply.bytes.hex(), sha256Of (file));
}

TEST_F (TransferFixture, AMusicianWhoAsksOnWithoutWaitingIsDisconnected)
{
    const auto file = makeTempFolder ("stems").getChildFile ("short.wav");
    ASSERT_TRUE (writeTestBytes (file, 1000, 9));
    HeldFirstStem held (server, "short", file);

    using Sender = JamServer::Connection::StemSender;
    constexpr int kept = 1 + (int) (Sender::maxWaitingRequests + Sender::maxWaitingRefusals);
    ScriptedMusician anna;
    ASSERT_TRUE (anna.join (port, "Anna"));
    ASSERT_TRUE (requestStem (anna, "song", "short"));
    ASSERT_TRUE (held.waitUntilHeld());
    for (int i = 1; i < kept; ++i)
        ASSERT_TRUE (requestStem (anna, "song", "short"));
    ASSERT_TRUE (anna.sync()); // so many are still kept, and the connection stands

    requestStem (anna, "song", "short");
    Message message;
    while (anna.read (message))
        EXPECT_NE (message.type, number (MessageType::stemBegin));
    EXPECT_TRUE (logged ("Ended the connection of \"Anna\": it keeps asking for stems without waiting."));
    EXPECT_TRUE (logged ("\"Anna\" disconnected"));
}

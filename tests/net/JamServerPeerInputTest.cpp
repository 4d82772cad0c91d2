// What a musician sends in a number or a name reaches the host bounded: hostile numbers are refused
// or bent into range and the host serves on; a name is cut and cleaned at sign-in, so no window or
// log line shows it raw.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "net/JamServer.h"
#include "net/wire/Messages.h"
#include "net/wire/MessageType.h"
#include "peer/PeerText.h"
#include "support/NetTestSupport.h"
#include "support/TestEnvironment.h"

using namespace corvala;
using namespace tambrel::test;

namespace
{
juce::uint16 number (MessageType type)
{
    return static_cast<juce::uint16> (type);
}

bool sendText (RawMusician& musician, MessageType type, const juce::String& json)
{
    return musician.sendRaw (number (type), json.toRawUTF8(), (int) json.getNumBytesAsUTF8());
}

struct PeerInputFixture : ::testing::Test
{
    void SetUp() override
    {
        server.onLog = [this] (const juce::String& line) { log.add (line); };
        server.onJamState = [this] (const juce::String&, const juce::String&, const juce::String&, int percent,
                                    const juce::String&) { percents.push_back (percent); };
        juce::String error;
        ASSERT_TRUE (server.start (0, error)) << error;
        port = server.listeningPort();
    }

    void TearDown() override
    {
        server.stop();
        server.onLog = nullptr;
        server.onJamState = nullptr;
        pumpFor (100);
    }

    JamServer server;
    int port = 0;
    juce::StringArray log;
    std::vector<int> percents;
};

// The numbers of each row: huge, negative, past int64, 2^63, infinite and NaN-like text.
const char* const hostileNumbers[] = { "1e300", "-1e300", "1e19", "9.223372036854775808e18", "1e999", "\"NaN\"" };
} // namespace

TEST_F (PeerInputFixture, HostileNumbersAreRefusedOrBoundedAndTheHostServesOn)
{
    for (const auto* n : hostileNumbers)
    {
        RawMusician mallory;
        ASSERT_TRUE (mallory.connect (port) && mallory.keyExchange()) << n;
        ASSERT_TRUE (
            sendText (mallory, MessageType::hello, "{\"name\":\"Mallory\",\"version\":" + juce::String (n) + "}"))
            << n;
        Message reply;
        ASSERT_TRUE (mallory.readUntil (number (MessageType::helloReply), reply)) << n;
        EXPECT_FALSE ((bool) payloadJson (reply)["accepted"]) << n;
        EXPECT_TRUE (payloadJson (reply)["message"].toString().startsWith ("Incompatible program version")) << n;
    }

    RawMusician anna;
    ASSERT_TRUE (anna.signIn (port, "Anna"));
    for (const auto* n : hostileNumbers)
        ASSERT_TRUE (sendText (anna, MessageType::jamState,
                               "{\"jamId\":\"j\",\"state\":\"downloading\",\"percent\":" + juce::String (n) + "}"));
    ASSERT_TRUE (pumpUntil ([&] { return percents.size() == std::size (hostileNumbers); }));
    EXPECT_EQ (percents, std::vector<int> ({ 100, 0, 100, 100, 0, 0 }));

    // A song offer of 1e300 bytes is over the upload limit, not a negative size that passes it.
    const juce::String offerId = "0123456789abcdef0123456789abcdef";
    ASSERT_TRUE (
        sendText (anna, MessageType::songOffer,
                  "{\"offerId\":\"" + offerId + "\",\"name\":\"Song\",\"numFiles\":1e300,\"totalBytes\":1e300}"));
    Message answer;
    ASSERT_TRUE (anna.readUntil (number (MessageType::songOfferAnswer), answer));
    EXPECT_EQ (payloadJson (answer)["offerId"].toString(), offerId);
    EXPECT_FALSE ((bool) payloadJson (answer)["accept"]);

    // Still served.
    RawMusician ben;
    EXPECT_TRUE (ben.signIn (port, "Ben"));
    EXPECT_EQ (server.connectedNames(), juce::StringArray ({ "Anna", "Ben" }));
}

TEST_F (PeerInputFixture, ANameIsCutAndCleanedAtSignIn)
{
    const auto rlo = juce::String::charToString ((juce::juce_wchar) 0x202e);
    const auto lineSeparator = juce::String::charToString ((juce::juce_wchar) 0x2028);
    struct Case
    {
        const char* label;
        juce::String sent, kept;
    };
    const Case cases[] = {
        { "4 KB", juce::String::repeatedString ("A", 4000),
          juce::String::repeatedString ("A", maxShownPeerTextLength) },
        { "a newline that would forge a log line", "Eve\nServer stopped", "Eve Server stopped" },
        { "a bidirectional override", "Kim" + rlo + "gnp.exe", "Kim gnp.exe" },
        { "control characters", "Bo\x01\x07\tb", "Bo b" },
        { "a line separator and a leading override", rlo + "Lea" + lineSeparator + "x", "Lea x" },
    };

    std::vector<std::unique_ptr<RawMusician>> musicians;
    for (const auto& c : cases)
    {
        musicians.push_back (std::make_unique<RawMusician>());
        ASSERT_TRUE (musicians.back()->signIn (port, c.sent)) << c.label;
        ASSERT_TRUE (pumpUntil ([&] { return log.contains ("\"" + c.kept + "\" connected"); })) << c.label;
        EXPECT_TRUE (server.connectedNames().contains (c.kept)) << c.label;

        // The chat line the host forwards carries the name it kept.
        ASSERT_TRUE (musicians.back()->send (number (MessageType::chat), object ({ { "text", "hi" } }))) << c.label;
        Message echo;
        ASSERT_TRUE (musicians.back()->readUntil (number (MessageType::chat), echo)) << c.label;
        EXPECT_EQ (payloadJson (echo)["name"].toString(), c.kept) << c.label;
    }

    for (const auto& line : log)
        EXPECT_EQ (cleanPeerText (line, line.length()), line) << "every log line stays one clean line";

    // A name that only differs in what the cleaning removed is the same name.
    RawMusician twin;
    ASSERT_TRUE (twin.connect (port) && twin.keyExchange());
    ASSERT_TRUE (twin.sendHello ("Eve\rServer stopped", protocolVersion));
    Message reply;
    ASSERT_TRUE (twin.readUntil (number (MessageType::helloReply), reply));
    EXPECT_FALSE ((bool) payloadJson (reply)["accepted"]);
}

namespace
{
/** The host's answer to a hello with this name: empty when accepted, else its refusal. */
juce::String signInAnswer (int port, const juce::String& name, std::vector<std::unique_ptr<RawMusician>>& kept)
{
    kept.push_back (std::make_unique<RawMusician>());
    auto& musician = *kept.back();
    Message reply;
    if (!musician.connect (port) || !musician.keyExchange() || !musician.sendHello (name, protocolVersion) ||
        !musician.readUntil (number (MessageType::helloReply), reply))
        return "no reply";
    const auto answer = payloadJson (reply);
    return (bool) answer["accepted"] ? juce::String() : answer["message"].toString();
}
} // namespace

TEST_F (PeerInputFixture, NamesDrawnAlikeAreOneName)
{
    server.setHostName ("Ho" + juce::String::charToString ((juce::juce_wchar) 0xad) + "sty");
    EXPECT_EQ (server.hostName(), "Hosty");

    std::vector<std::unique_ptr<RawMusician>> musicians;
    ASSERT_EQ (signInAnswer (port, "Bob", musicians), "");

    const juce::juce_wchar invisible[] = { 0x200b, 0xfeff, 0x034f, 0x00ad,  0x2060,  0x180e, 0x115f,
                                           0x3164, 0xffa0, 0xfe0f, 0xe0041, 0xe0100, 0x1d173 };
    for (const auto c : invisible)
    {
        const auto mark = juce::String::charToString (c);
        SCOPED_TRACE (juce::String::toHexString ((int) c));
        EXPECT_EQ (signInAnswer (port, "Bob" + mark, musicians), "The name \"Bob\" is already taken.");
        EXPECT_EQ (signInAnswer (port, "B" + mark + "ob", musicians), "The name \"Bob\" is already taken.");
        EXPECT_EQ (signInAnswer (port, "Ho" + mark + "sty", musicians),
                   "The name \"Hosty\" is the host's own name - please choose another.");
        EXPECT_EQ (signInAnswer (port, "hosty" + mark, musicians),
                   "The name \"hosty\" is the host's own name - please choose another.");
    }

    // A letter with a mark is another letter.
    const juce::String bob = juce::CharPointer_UTF8 ("B\xc3\xb3"
                                                     "b");
    EXPECT_EQ (signInAnswer (port, bob, musicians), "");

    // A voice chunk carries 255 bytes of a name: names alike in those are one talker, so one name.
    const auto start = juce::String::repeatedString (juce::CharPointer_UTF8 ("\xc3\xb3"), 127) + "x";
    EXPECT_EQ (signInAnswer (port, start + "A", musicians), "");
    EXPECT_EQ (signInAnswer (port, start + "B", musicians), "The name \"" + start + "\" is already taken.");

    ASSERT_TRUE (pumpUntil ([&] { return server.connectedNames().size() == 3; }));
    juce::StringArray expected;
    expected.add ("Bob");
    expected.add (bob);
    expected.add (start);
    EXPECT_EQ (server.connectedNames(), expected);
}

TEST_F (PeerInputFixture, AChatLineOfHostileJsonIsDroppedAndTheHostServesOn)
{
    // Once it overflowed the server thread's stack: a single-quoted string, then nesting to its end.
    std::string hostile = R"({"text":'"',"x":)";
    hostile.resize (65000, '[');

    RawMusician anna, ben;
    ASSERT_TRUE (anna.signIn (port, "Anna"));
    ASSERT_TRUE (ben.signIn (port, "Ben"));
    ASSERT_TRUE (anna.sendRaw (number (MessageType::chat), hostile.data(), (int) hostile.size()));
    ASSERT_TRUE (anna.send (number (MessageType::chat), object ({ { "text", "after" } })));

    // The hostile line is dropped like any chat line without text; the next one is forwarded.
    Message line;
    ASSERT_TRUE (ben.readUntil (number (MessageType::chat), line));
    EXPECT_EQ (payloadJson (line)["name"].toString(), "Anna");
    EXPECT_EQ (payloadJson (line)["text"].toString(), "after");
    EXPECT_EQ (server.connectedNames(), juce::StringArray ({ "Anna", "Ben" }));
}

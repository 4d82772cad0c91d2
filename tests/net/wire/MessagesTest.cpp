/*
 * Checks the JSON messages that the two ends exchange and the rules for names and ids received
 * from a peer. Text goes through the payload parser into a juce::var, and each message type's
 * fromVar turns that into fields, falling back to defaults when something is missing. In the other
 * direction toVar builds a var whose text is compared key by key and in order. Malformed, deeply
 * nested or oversized input must end as a void var, which the readers treat like an empty object.
 */
#include <limits>

#include <gtest/gtest.h>

#include "net/wire/Messages.h"
#include "peer/PeerNames.h"

using namespace corvala;

namespace
{
// Takes the same route as a received payload, pointer and length. Input that the parser refuses
// comes back as a void var, not as an error.
juce::var parseText (const std::string& text)
{
    return parseJsonPayload (text.data(), text.size());
}

// Prints on one line with at most 15 decimal places, so the result can be compared with a literal
// or parsed again.
juce::String oneLine (const juce::var& v)
{
    return juce::JSON::toString (v, true, 15);
}

// Each reader's fields as one line, so a table can compare them.
using Reader = std::function<juce::String (const juce::var&)>;

// Empty parts keep their separator, so a missing field stays visible: three empty strings and a
// zero give "|||0".
juce::String join (std::initializer_list<juce::String> parts)
{
    juce::StringArray a;
    for (const auto& p : parts)
        a.add (p);
    return a.joinIntoString ("|");
}

juce::String b (bool v)
{
    return v ? "true" : "false";
}
} // namespace

TEST (MessageCatalogue, ReadersApplyTheirDefaults)
{
    struct Case
    {
        const char* message;
        Reader read;
        juce::String defaults;
    };

    // Each row turns every field it checks into text. Apart from empty, zero and false, the
    // defaults are the host name "Host", the text "Sign-in rejected." and a countdown of 3. A
    // reply that cannot be read therefore counts as a refusal with a message to show. The file row
    // reads the same payload as both transfer kinds, because the kind decides which key holds the
    // id.
    const Case cases[] = {
        { "hello",
          [] (auto& p)
          {
              auto m = HelloMessage::fromVar (p);
              return join ({ m.name, juce::String (m.version) });
          },
          "|0" },
        { "helloReply",
          [] (auto& p)
          {
              auto m = HelloReplyMessage::fromVar (p);
              return join ({ b (m.accepted), m.hostName, m.message });
          },
          "false|Host|Sign-in rejected." },
        { "requestStem",
          [] (auto& p)
          {
              auto m = RequestStemMessage::fromVar (p);
              return join ({ m.songId, m.stemId });
          },
          "|" },
        { "stemBegin",
          [] (auto& p)
          {
              auto m = StemBeginMessage::fromVar (p);
              return join ({ m.songId, m.stemId, m.fileName, juce::String (m.fileSize) });
          },
          "|||0" },
        { "stemEnd",
          [] (auto& p)
          {
              auto m = StemEndMessage::fromVar (p);
              return join ({ m.songId, m.stemId, b (m.ok), m.error });
          },
          "||false|" },
        { "jamPrepare",
          [] (auto& p)
          {
              auto m = JamPrepareMessage::fromVar (p);
              return join ({ m.jamId, m.songId, m.songName, juce::String (m.leadSeconds, 1) });
          },
          "|||0.0" },
        { "jamState",
          [] (auto& p)
          {
              auto m = JamStateMessage::fromVar (p);
              return join ({ m.jamId, m.state, juce::String (m.percent), m.error });
          },
          "||0|" },
        { "jamStatus",
          [] (auto& p)
          {
              auto m = JamStatusMessage::fromVar (p);
              return join ({ m.phase, m.songName, juce::String (m.participants.size()) });
          },
          "||0" },
        { "jamCountdown", [] (auto& p) { return juce::String (JamCountdownMessage::fromVar (p).seconds); }, "3" },
        { "jamGo", [] (auto& p) { return JamGoMessage::fromVar (p).jamId; }, "" },
        { "jamEnded", [] (auto& p) { return JamEndedMessage::fromVar (p).reason; }, "" },
        { "chat",
          [] (auto& p)
          {
              auto m = ChatMessage::fromVar (p);
              return join ({ m.name, m.text });
          },
          "|" },
        { "autoReceive", [] (auto& p) { return b (AutoReceiveMessage::fromVar (p).autoReceive); }, "false" },
        { "recordingOffer",
          [] (auto& p)
          {
              auto m = RecordingOfferMessage::fromVar (p);
              return join ({ m.recId, m.song, m.date, juce::String (m.numFiles), juce::String (m.totalBytes) });
          },
          "|||0|0" },
        { "recordingAnswer",
          [] (auto& p)
          {
              auto m = RecordingAnswerMessage::fromVar (p);
              return join ({ m.recId, b (m.accept) });
          },
          "|false" },
        { "songOffer",
          [] (auto& p)
          {
              auto m = SongOfferMessage::fromVar (p);
              return join ({ m.offerId, m.name, juce::String (m.numFiles), juce::String (m.totalBytes) });
          },
          "||0|0" },
        { "songOfferAnswer",
          [] (auto& p)
          {
              auto m = SongOfferAnswerMessage::fromVar (p);
              return join ({ m.offerId, b (m.accept) });
          },
          "|false" },
        { "recordingFileBegin / uploadFileBegin",
          [] (auto& p)
          {
              auto r = FileBeginMessage::fromVar (p, TransferKind::recording);
              auto u = FileBeginMessage::fromVar (p, TransferKind::upload);
              return join ({ r.transferId, r.fileName, juce::String (r.fileSize), juce::String (r.fileIndex),
                             juce::String (r.numFiles), u.transferId });
          },
          "||0|0|0|" },
        { "recordingFileEnd / uploadFileEnd",
          [] (auto& p)
          {
              auto m = FileEndMessage::fromVar (p, TransferKind::upload);
              return join ({ m.transferId, m.fileName, b (m.ok) });
          },
          "||false" },
        { "recordingDone / uploadDone",
          [] (auto& p)
          {
              auto m = TransferDoneMessage::fromVar (p, TransferKind::recording);
              return join ({ m.transferId, b (m.ok), m.error });
          },
          "|false|" },
    };

    // An empty object, text that does not parse, valid JSON that is not an object, an object
    // without any known key, and one cut off after a key. The cut one names a key that some
    // readers use, so a half-parsed object would show up as a difference.
    const std::string payloads[] = {
        "{}", "not json", "", "[1, 2, 3]", "\"text\"", "{\"unrelated\": 1}", "{\"name\": "
    };

    // Every reader meets every payload, 20 times 7 combinations, and the trace names the pair that
    // failed.
    for (const auto& c : cases)
        for (const auto& payload : payloads)
        {
            SCOPED_TRACE (std::string (c.message) + " with payload '" + payload + "'");
            EXPECT_EQ (c.read (parseText (payload)), c.defaults);
        }
}

TEST (MessageCatalogue, BuildersWriteTheListedKeysInOrder)
{
    struct Case
    {
        juce::var built;
        const char* text;
    };

    // Kept outside the table because it is also read back at the end.
    JamStatusMessage status{ "running", "Song", {} };
    status.participants.add ({ "Anna", true, 1.5 });

    // The texts fix what goes on the wire, including which keys are left out. An accepted reply
    // carries hostName but no message, a refused one the reverse, which is why the other field
    // holds "unused". A stem or jam state without an error writes no error key. A musician's chat
    // line has no name, while the host's version adds one. Transfers write their id as offerId for
    // an upload and as recId for a recording. The size 5000000000 does not fit in 32 bits.
    const Case cases[] = {
        { HelloMessage{ "Anna", protocolVersion }.toVar(), "{\"name\": \"Anna\", \"version\": 2}" },
        { HelloReplyMessage{ true, "Studio", "unused" }.toVar(), "{\"accepted\": true, \"hostName\": \"Studio\"}" },
        { HelloReplyMessage{ false, "unused", "Name taken." }.toVar(),
          "{\"accepted\": false, \"message\": \"Name taken.\"}" },
        { StemEndMessage{ "s", "t", true, {} }.toVar(), "{\"songId\": \"s\", \"stemId\": \"t\", \"ok\": true}" },
        { StemEndMessage{ "s", "t", false, "gone" }.toVar(),
          "{\"songId\": \"s\", \"stemId\": \"t\", \"ok\": false, \"error\": \"gone\"}" },
        { JamStateMessage{ "j", "ready", 100, {} }.toVar(),
          "{\"jamId\": \"j\", \"state\": \"ready\", \"percent\": 100}" },
        { status.toVar(),
          "{\"phase\": \"running\", \"songName\": \"Song\", \"participants\": [{\"name\": \"Anna\", \"ready\": true, "
          "\"buffered\": 1.5}]}" },
        { ChatMessage::fromMusician ("hi"), "{\"text\": \"hi\"}" },
        { ChatMessage::fromHost ("Host", "hi"), "{\"name\": \"Host\", \"text\": \"hi\"}" },
        { FileBeginMessage{ TransferKind::upload, "0123456789abcdef0123456789abcdef", "a.wav", 5000000000, 1, 3 }
              .toVar(),
          "{\"offerId\": \"0123456789abcdef0123456789abcdef\", \"fileName\": \"a.wav\", \"fileSize\": 5000000000, "
          "\"fileIndex\": 1, \"numFiles\": 3}" },
        { FileEndMessage{ TransferKind::recording, "rec", "a.wav", true }.toVar(),
          "{\"recId\": \"rec\", \"fileName\": \"a.wav\", \"ok\": true}" },
        { TransferDoneMessage{ TransferKind::upload, "id", false, "disk full" }.toVar(),
          "{\"offerId\": \"id\", \"ok\": false, \"error\": \"disk full\"}" },
        { RecordingOfferMessage{ "rec", "Song", "2026-01-01", 2, 1234 }.toVar(),
          "{\"recId\": \"rec\", \"song\": \"Song\", \"date\": \"2026-01-01\", \"numFiles\": 2, \"totalBytes\": 1234}" },
    };

    // Comparing whole texts also catches a renamed, added or reordered key, which a comparison of
    // single fields would miss.
    for (const auto& c : cases)
        EXPECT_EQ (oneLine (c.built).toStdString(), c.text);

    // And they read back.
    const auto back = JamStatusMessage::fromVar (parseText (oneLine (status.toVar()).toStdString()));
    // Stops here if the list came back empty, since the lines below look at its first entry.
    ASSERT_EQ (back.participants.size(), 1);
    EXPECT_EQ (back.participants[0].name, "Anna");
    EXPECT_TRUE (back.participants[0].ready);
    EXPECT_DOUBLE_EQ (back.participants[0].buffered, 1.5);
    // The size must survive reading as well as writing: a 32-bit field would turn 5000000000 into
    // 705032704. The other keys are missing and do not disturb it.
    EXPECT_EQ (
        FileBeginMessage::fromVar (parseText ("{\"offerId\": \"x\", \"fileSize\": 5000000000}"), TransferKind::upload)
            .fileSize,
        5000000000);
}

TEST (MessageCatalogue, HostilePayloadsReadAsDefaults)
{
    // Each bracket opens another level, so a parser that calls itself once per level could exhaust
    // the stack here. The payload has to be refused before it comes to that.
    const std::string deep (200000, '[');
    EXPECT_TRUE (parseText (deep).isVoid());
    // The same with objects, so counting only square brackets would not be enough.
    EXPECT_TRUE (parseText (std::string (100000, '{') + "\"a\":1").isVoid());

    // An integer past int64 is refused; long fractions, long exponents and digits inside strings
    // are fine (an exponent past a double's range reads as zero or infinity).
    const std::string digits19 (19, '9'), digits60 (60, '7');
    // Nineteen nines are above the int64 maximum of 9223372036854775807. Being refused means that
    // the whole payload is void, not just this one value.
    EXPECT_TRUE (parseText ("{\"position\": " + digits19 + "}").isVoid());
    // A point with no digits after it does not turn the long integer into an acceptable fraction.
    EXPECT_TRUE (parseText ("[[[" + digits60 + ".]]]").isVoid());
    EXPECT_TRUE (parseText ("{\"a\": -" + digits19 + "}").isVoid());
    // Eighteen nines still fit and must come back exactly; a double would round them to
    // 1000000000000000000.
    EXPECT_EQ ((juce::int64) parseText ("{\"position\": 999999999999999999}")["position"], 999999999999999999LL);
    EXPECT_DOUBLE_EQ ((double) parseText ("{\"g\": 0." + digits60 + "}")["g"], 0.7777777777777778);
    // Leading zeros make the exponent long but not large: it is still -3, so the value is 0.002.
    EXPECT_DOUBLE_EQ ((double) parseText ("{\"g\": 2e-" + std::string (20, '0') + "3}")["g"], 0.002);
    // A zero mantissa stays zero however large the exponent is.
    EXPECT_EQ ((double) parseText ("[0E0" + std::string (10, '6') + "]")[0], 0.0);
    EXPECT_EQ ((double) parseText ("[1.5e+" + std::string (12, '1') + "]")[0], std::numeric_limits<double>::infinity());
    EXPECT_DOUBLE_EQ ((double) parseText ("[1e2]")[0], 100.0);
    EXPECT_EQ (ChatMessage::fromVar (parseText ("{\"text\": \"" + digits60 + "\"}")).text.length(), 60);

    // Nesting inside strings does not count.
    const auto text = "{\"text\": \"" + std::string (1000, '[') + "\"}";
    // An opening bracket is ordinary text between quotes, so the depth check has to follow where
    // strings begin and end.
    EXPECT_EQ (ChatMessage::fromVar (parseText (text)).text.length(), 1000);

    // Invalid UTF-8 inside a string decodes tolerantly.
    const std::string bad = "{\"name\": \"A\xff\xfe\"}";
    // Each of the two bad bytes becomes one replacement character, U+FFFD, and the "A" before them
    // is kept.
    EXPECT_EQ (HelloMessage::fromVar (parseText (bad)).name,
               juce::String (juce::CharPointer_UTF8 ("A\xef\xbf\xbd\xef\xbf\xbd")));
}

// Both checks decide whether text chosen by the peer is accepted as a name or an id, so these rows
// describe the allowed set mainly through what falls outside it.
TEST (PeerNames, OnlyPlainFileNamesAndLowercaseOfferIds)
{
    struct NameCase
    {
        const char* name;
        bool ok;
    };
    // Dots, spaces and dashes are fine inside a name, but "." and ".." are directory references
    // and either slash would make the name a path. The characters '?', ':' and '#' are refused
    // too, wherever they stand.
    const NameCase names[] = {
        { "ok.wav", true },     { "2026-01-01 Jam", true }, { "", false },     { ".", false },
        { "..", false },        { "a/b", false },           { "a\\b", false }, { "../x", false },
        { "what?.wav", false }, { "c:drive", false },       { "x#1", false },
    };
    for (const auto& c : names)
        EXPECT_EQ (isAcceptablePeerName (c.name), c.ok) << "'" << c.name << "'";

    // The length limit is inclusive: 128 characters pass, 129 do not.
    EXPECT_TRUE (isAcceptablePeerName (juce::String::repeatedString ("a", 128)));
    EXPECT_FALSE (isAcceptablePeerName (juce::String::repeatedString ("a", 129)));

    const juce::String hex32 = "0123456789abcdef0123456789abcdef";
    struct IdCase
    {
        juce::String id;
        bool ok;
    };
    // An id is exactly 32 lowercase hex digits. The rows with 31 and 33 characters test the length
    // alone; the uppercase, 'g' and dash rows keep 32 characters, so only the alphabet can refuse
    // them.
    const IdCase ids[] = {
        { hex32, true },
        { hex32.dropLastCharacters (1), false },
        { hex32 + "0", false },
        { hex32.toUpperCase(), false },
        { hex32.replaceCharacter ('a', 'g'), false },
        { "0123456789abcdef-123456789abcdef", false },
        { {}, false },
    };
    for (const auto& c : ids)
        EXPECT_EQ (isAcceptableOfferId (c.id), c.ok) << c.id;
}

// A musician's name is shown cleaned and cut wherever the host shows it: the sign-in log line, the
// song-offer question and log lines, the send menu and the Recordings status. The host's own log
// lines are shown whole.

#include <gtest/gtest.h>

#include "HostLibraryTestSupport.h"
#include "net/wire/MessageType.h"
#include "peer/PeerText.h"
#include "session/ShownPeerText.h"
#include "SessionTestSupport.h"
#include "support/NetTestSupport.h"

namespace
{
using namespace tambrel::test;
using corvala::MessageType;

juce::uint16 number (MessageType type)
{
    return static_cast<juce::uint16> (type);
}

// The text's own length as the limit leaves nothing to cut, so the result differs from the input
// only when cleaning itself would change something.
bool isOneCleanLine (const juce::String& text)
{
    return corvala::cleanPeerText (text, text.length()) == text;
}

// The label goes into failure messages; sent is what the musician signs in with, shown is the
// exact text expected on the host's side.
struct HostileName
{
    const char* label;
    juce::String sent, shown;
};

// A run of unwanted characters becomes a single space: the three control characters in the last
// name give "Bo b", not three blanks. The 4000 letters are cut to maxShownPeerTextLength, with no
// ellipsis added.
std::vector<HostileName> hostileNames()
{
    // U+202E makes the text after it draw from right to left, so "gnp.exe" would read as
    // "exe.png".
    const auto rlo = juce::String::charToString ((juce::juce_wchar) 0x202e);
    return {
        { "4 KB", juce::String::repeatedString ("A", 4000),
          juce::String::repeatedString ("A", corvala::maxShownPeerTextLength) },
        { "a newline that forges a log line", "Eve\nServer stopped", "Eve Server stopped" },
        { "a bidirectional override", "Kim" + rlo + "gnp.exe", "Kim gnp.exe" },
        { "control characters", "Bo\x01\x07\tb", "Bo b" },
    };
}
} // namespace

TEST (HostPeerNames, EveryPlaceShowsTheNameCleanedAndCut)
{
    // Declared before the host, so it is destroyed after it: the session is given a pointer to
    // this listener.
    HostLibraryReports reports;
    auto host = makeEmptyHostSession();
    host->setListener (&reports);
    const auto port = startHostServer (*host);
    ASSERT_NE (port, 0);

    const auto names = hostileNames();
    // Keeps the earlier musicians signed in while the loop goes on, since the send menu further
    // down has to list all of them.
    std::vector<std::unique_ptr<RawMusician>> musicians;
    juce::StringArray shownNames;
    int n = 0;
    for (const auto& c : names)
    {
        musicians.push_back (std::make_unique<RawMusician>());
        auto& musician = *musicians.back();
        ASSERT_TRUE (musician.signIn (port, c.sent)) << c.label;
        EXPECT_TRUE (pumpUntil ([&] { return reports.log.contains ("\"" + c.shown + "\" connected"); })) << c.label;
        shownNames.add (c.shown);

        // The song-offer question and its log lines.
        const auto offerId = juce::String::toHexString (++n).paddedLeft ('0', 32);
        // The offer id is n in hex, 31 zeros and a 1 for the first musician. The same n is the
        // total number of offers the wait below expects.
        ASSERT_TRUE (musician.send (
            number (MessageType::songOffer),
            object ({ { "offerId", offerId }, { "name", "Song" }, { "numFiles", 1 }, { "totalBytes", 1000 } })))
            << c.label;
        ASSERT_TRUE (pumpUntil ([&] { return reports.offers.size() == (size_t) n; })) << c.label;
        const auto offer = reports.offers.back();
        EXPECT_TRUE (offer.questionText().startsWith (c.shown + " wants to send you the song\n\"Song\"\n")) << c.label;
        EXPECT_TRUE (reports.log.contains ("\"" + c.shown + "\" wants to send the song \"Song\" (0.0 MB)")) << c.label;
        // Passing false declines. The log line is checked without pumping in between, so it has to
        // be written before answerOffer returns.
        host->getLibraryCommands().answerOffer (offer, false);
        EXPECT_TRUE (reports.log.contains ("Song \"Song\" from \"" + c.shown + "\" declined")) << c.label;
    }

    // The send menu, and what offering a recording to one of them logs and tells.
    auto& offers = host->getAudio().offers;
    const auto menu = offers.makeMenu ("Blue Night");
    EXPECT_EQ (menu.labels, shownNames);
    const auto recording = makeTempFolder ("recordings").getChildFile ("Blue Night_2026-12-14_20-05-09");
    ASSERT_TRUE (recording.createDirectory());
    ASSERT_TRUE (recording.getChildFile ("stem_01_bass.wav").replaceWithText ("b"));
    // Menu items count from 1, so item 1 belongs to shownNames[0].
    for (int item = 1; item <= menu.names.size(); ++item)
    {
        const auto& shown = shownNames[item - 1];
        const auto report = offers.send (item, menu, recording, "Blue Night");
        EXPECT_EQ (report.logLines, juce::StringArray ("Recording \"Blue Night\" offered to \"" + shown + "\"."));
        EXPECT_TRUE (report.status.startsWith ("Offered \"Blue Night\" to " + shown + " - ")) << shown;
    }

    for (const auto& line : reports.log)
        EXPECT_TRUE (isOneCleanLine (line)) << line;

    host->stopServer (true);
    pumpFor (100);
}

// Builds the offer straight from the raw name, without a server, so questionText and arrivalLine
// have to do the cleaning themselves.
TEST (HostPeerNames, AnOffersTextsCleanANameThatDidNotPassASignIn)
{
    for (const auto& c : hostileNames())
    {
        const auto offer = corvala::SongOffer::fromVar (
            c.sent, object ({ { "offerId", "abc" }, { "name", "Song" }, { "numFiles", 1 }, { "totalBytes", 0 } }));
        EXPECT_EQ (offer.musician, c.sent) << c.label; // the answer goes to the connection of that name
        EXPECT_EQ (offer.arrivalLine(), "\"" + c.shown + "\" wants to send the song \"Song\" (0.0 MB)") << c.label;
        EXPECT_TRUE (offer.questionText().startsWith (c.shown + " wants to send you the song\n")) << c.label;
    }
}

TEST (HostLog, TheProgramsOwnLinesAreShownWhole)
{
    // The folder has 11 + 12 * 29 + 3 characters; with the 22 in front of it the line comes to
    // 384, beyond the 300 asserted below.
    const auto folder = "/home/band/" + juce::String::repeatedString ("recordings of a long evening/", 12) + "jam";
    const auto line = "Recording stems into: " + folder;
    ASSERT_GT (line.length(), 300);
    EXPECT_EQ (corvala::shownLogLine (line), line);
    // Whole does not mean untouched: a newline still becomes a space, so one entry stays one line.
    EXPECT_EQ (corvala::shownLogLine ("Bob connected\nServer stopped"), "Bob connected Server stopped");
}

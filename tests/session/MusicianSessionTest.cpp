/*
 * Runs a musician's session against a real host session over loopback, and on its own for songs
 * kept locally. Each test builds the session on a fresh temporary folder, attaches a small
 * listener and pumps the message loop until the expected report arrives. The listener is set
 * before anything is triggered, since a report sent earlier would be lost to the test.
 */
#include <gtest/gtest.h>

#include "SessionTestSupport.h"

namespace
{
using namespace tambrel::test;

struct MusicianReports : corvala::MusicianSession::Listener
{
    juce::String hostName;
    juce::StringArray disconnects;
    int songLists = 0;

    void connected (const juce::String& name) override { hostName = name; }
    void disconnected (const juce::String& reason) override { disconnects.add (reason); }
    void hostSongsChanged() override { ++songLists; }
};

corvala::MusicianSession::Options musicianOptions (const juce::File& root)
{
    // The values follow the order of the fields in Options. The lambda copies root, so it does not
    // depend on the caller's variable.
    return { root.getChildFile ("downloads"), root.getChildFile ("mysongs"),
             [root] { return root.getChildFile ("recordings"); }, corvala::systemClock() };
}

TEST (MusicianSession, ConnectsReceivesTheHostsSongsAndLeaves)
{
    auto host = makeHostSessionWithOneSong ("Night Drive");
    const auto port = startHostServer (*host);
    ASSERT_NE (port, 0);

    const auto root = makeTempFolder ("musician");
    corvala::MusicianSession musician (musicianOptions (root));
    MusicianReports reports;
    musician.setListener (&reports);
    // The folder is expected before any connection is made.
    EXPECT_TRUE (root.getChildFile ("downloads").isDirectory());

    ASSERT_TRUE (musician.getConnection().connect ("127.0.0.1", port, "Dana"));
    ASSERT_TRUE (pumpUntil ([&] { return reports.songLists > 0; }));
    // Only the song list was awaited, so this also requires the host's name to be reported no
    // later than its songs.
    EXPECT_EQ (reports.hostName, "Stage");
    ASSERT_EQ (musician.getDownloads().getSongs().size(), 1);
    EXPECT_EQ (musician.getDownloads().getSongs().getReference (0).name, "Night Drive");
    ASSERT_TRUE (pumpUntil ([&] { return host->getMusicians() == juce::StringArray{ "Dana" }; }));

    musician.getConnection().disconnect();
    ASSERT_TRUE (pumpUntil ([&] { return host->getMusicians().isEmpty(); }));
}

TEST (MusicianSession, KeepsItsSongsInTheFoldersItWasGiven)
{
    const auto root = makeTempFolder ("musician");
    corvala::MusicianSession musician (musicianOptions (root));
    int changes = 0;
    struct : corvala::MusicianSession::Listener
    {
        int* count = nullptr;
        void localSongsChanged() override { ++*count; }
    } reports;
    reports.count = &changes;
    musician.setListener (&reports);

    const auto stems = makeTempFolder ("stems");
    const auto take = makeSoxFile (stems, { "take.wav", 44100.0, 1, 4410 });
    juce::String error;
    ASSERT_TRUE (musician.getLocalSongs().addSong ("Mine", { take }, error).isNotEmpty()) << error;
    ASSERT_TRUE (pumpUntil ([&] { return changes > 0; }));
    // One added song makes exactly one folder under "mysongs".
    EXPECT_EQ (root.getChildFile ("mysongs").getNumberOfChildFiles (juce::File::findDirectories), 1);
}
} // namespace

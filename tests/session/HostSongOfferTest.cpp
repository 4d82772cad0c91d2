// Songs that musicians offer to the host, over the wire: accepted and imported in the upload's own
// order, declined, left unanswered by a musician who went, and a flood of offers.

#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "HostLibraryTestSupport.h"
#include "net/wire/MessageType.h"
#include "SessionTestSupport.h"
#include "support/NetTestSupport.h"
#include "support/SongFixtures.h"

namespace
{
using namespace tambrel::test;
using corvala::MessageType;

// The raw connection's send and readUntil are given the message type as a plain 16-bit number, so
// the enum is cast in one place.
juce::uint16 number (MessageType type)
{
    return static_cast<juce::uint16> (type);
}

// The id is n in hex, padded with zeros to 32 characters, so n = 7 gives 31 zeros and a 7. The id
// depends on n alone, which lets the flood test rebuild it later to tell which offer an answer
// belongs to.
juce::var offerObject (int n, const juce::String& name)
{
    return object ({ { "offerId", juce::String::toHexString (n).paddedLeft ('0', 32) },
                     { "name", name },
                     { "numFiles", 1 },
                     { "totalBytes", 1000 } });
}

TEST (HostSongOffers, OfferTexts)
{
    struct Case
    {
        int numFiles;
        juce::int64 totalBytes;
        juce::String sizeText, filesText;
    };
    // A megabyte here is 1024 * 1024 bytes: 1572864 / 1048576 = 1.5 and 10485760 / 1048576 = 10.0.
    // One decimal is kept even for zero, and a count of 0 takes the plural "files" just as 3 does.
    const Case cases[] = { { 1, 1572864, "1.5 MB", "(1 file, 1.5 MB)" },
                           { 3, 0, "0.0 MB", "(3 files, 0.0 MB)" },
                           { 0, 10485760, "10.0 MB", "(0 files, 10.0 MB)" } };
    for (const auto& c : cases)
    {
        // The name carries outer spaces as well as a line break: the spaces are trimmed and the
        // break becomes a single space.
        const auto offer = corvala::SongOffer::fromVar ("Ben", object ({ { "offerId", "abc" },
                                                                         { "name", " Blue\nNight " },
                                                                         { "numFiles", c.numFiles },
                                                                         { "totalBytes", c.totalBytes } }));
        EXPECT_EQ (offer.name, "Blue Night"); // a line break from a peer never splits a line
        EXPECT_EQ (offer.arrivalLine(), "\"Ben\" wants to send the song \"Blue Night\" (" + c.sizeText + ")");
        EXPECT_EQ (offer.questionText(), "Ben wants to send you the song\n\"Blue Night\"\n" + c.filesText +
                                             ".\n\nAccept it and add it to your library?");
    }
    // An offer needs both an id and a name. Without the id there is nothing to address the answer
    // to, and without the name nothing to ask the host about.
    EXPECT_FALSE (corvala::SongOffer::fromVar ("Ben", object ({ { "offerId", "abc" } })).isValid());
    EXPECT_FALSE (corvala::SongOffer::fromVar ("Ben", object ({ { "name", "Song" } })).isValid());
}

// Each test gets a host with an empty library and a running server. What the host reports lands in
// reports, as log lines and as offers, and the tests answer through the library commands in place
// of a user.
class HostSongOfferFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        host = makeEmptyHostSession();
        host->setListener (&reports);
        port = startHostServer (*host);
        // A port of 0 means the server did not start. A fatal failure in SetUp keeps the test body
        // from running against a host that cannot be reached.
        ASSERT_NE (port, 0);
    }

    // Matches a whole log line, not a part of one, and pumps messages until it appears. It is
    // meant for lines that depend on network traffic; lines written during a direct call are
    // checked without waiting.
    bool logged (const juce::String& line)
    {
        return pumpUntil ([&] { return reports.log.contains (line); });
    }

    // Lists the folders directly inside the server's incoming folder, without descending. An empty
    // result shows that no upload folder was left behind.
    juce::StringArray partFolders() const
    {
        juce::StringArray names;
        for (const auto& folder :
             host->getServer().getIncomingFolder().findChildFiles (juce::File::findDirectories, false))
            names.add (folder.getFileName());
        return names;
    }

    std::unique_ptr<corvala::HostSession> host;
    HostLibraryReports reports;
    int port = 0;
};

TEST_F (HostSongOfferFixture, AcceptedDeclinedAndUnanswerableOffers)
{
    MusicianProbe ben;
    // Both lists are filled by the musician's own callbacks, so they show what reached the far end
    // of the wire and not what the host believes it sent.
    std::vector<bool> answers;
    std::vector<std::pair<bool, juce::String>> uploads;
    ben.connection.onUploadAnswer = [&] (bool accepted) { answers.push_back (accepted); };
    ben.connection.onUploadFinished = [&] (bool ok, const juce::String& error) { uploads.emplace_back (ok, error); };
    ASSERT_TRUE (ben.connect (port, "Ben"));
    ASSERT_TRUE (ben.waitSignedIn());

    // Sent drums first: the library keeps the musician's order, not the names' order.
    const auto mine = makeTempFolder ("mine");
    const juce::Array<juce::File> files{ makeSoxFile (mine, { "drums.wav", 44100.0, 2, 44100 }),
                                         makeSoxFile (mine, { "bass.wav", 44100.0, 2, 22050 }) };
    ASSERT_TRUE (ben.connection.offerSongUpload ("Blue Night", files));
    ASSERT_TRUE (pumpUntil ([&] { return reports.offers.size() == 1; }));
    // The offer is copied, so the checks and the answer below keep using this one while further
    // offers are added to the reports.
    const auto offer = reports.offers[0];
    EXPECT_EQ (offer.musician, "Ben");
    EXPECT_EQ (offer.name, "Blue Night");
    EXPECT_EQ (offer.numFiles, 2);
    EXPECT_EQ (offer.totalBytes, files[0].getSize() + files[1].getSize());
    EXPECT_TRUE (reports.log.contains (offer.arrivalLine()));

    // answerOffer logs the "Receiving" line before it returns, so that line is checked at once.
    // The "received" line comes after the files have crossed the wire and has to be waited for.
    host->getLibraryCommands().answerOffer (offer, true);
    EXPECT_TRUE (reports.log.contains ("Receiving \"Blue Night\" from \"Ben\"..."));
    ASSERT_TRUE (logged ("Song \"Blue Night\" received from \"Ben\" and added to the library."));
    // The stems are checked after the import has finished; being logged as added does not yet mean
    // that the song's files have been imported.
    ASSERT_TRUE (waitForImports (*host));
    ASSERT_EQ (host->getLibrary().getSongs().size(), 1);
    const auto song = host->getLibrary().getSongs()[0];
    EXPECT_EQ (song.name, "Blue Night");
    ASSERT_EQ (song.stems.size(), 2);
    // Stem names are the file names without ".wav". Sorted by name, bass would come first, so
    // drums at index 0 proves that the upload's order was kept.
    EXPECT_EQ (song.stems[0].name, "drums");
    EXPECT_EQ (song.stems[1].name, "bass");
    EXPECT_TRUE (partFolders().isEmpty()) << partFolders().joinIntoString (", ");
    // The musician learns of the result through a message of its own, which may arrive later than
    // the host's log line.
    ASSERT_TRUE (pumpUntil ([&] { return uploads.size() == 1; }));
    EXPECT_TRUE (uploads[0].first) << uploads[0].second;

    // Declined: the musician hears it and sends nothing.
    ASSERT_TRUE (ben.connection.offerSongUpload ("Other", { files[1] }));
    ASSERT_TRUE (pumpUntil ([&] { return reports.offers.size() == 2; }));
    host->getLibraryCommands().answerOffer (reports.offers[1], false);
    EXPECT_TRUE (reports.log.contains ("Song \"Other\" from \"Ben\" declined"));
    // The list still holds the yes to the first offer, so the refusal is the second entry.
    ASSERT_TRUE (pumpUntil ([&] { return answers.size() == 2; }));
    EXPECT_EQ (answers, std::vector<bool> ({ true, false }));
    // That nothing is sent can be shown only by giving a wrong upload time to turn up. The counts
    // must still be those of the first song.
    pumpFor (300);
    EXPECT_EQ (uploads.size(), 1u);
    EXPECT_EQ (host->getLibrary().getSongs().size(), 1);

    // Gone before the answer.
    ASSERT_TRUE (ben.connection.offerSongUpload ("Late", { files[1] }));
    ASSERT_TRUE (pumpUntil ([&] { return reports.offers.size() == 3; }));
    ben.connection.disconnect();
    // The host has to notice the departure first. Answered earlier, the offer would still have a
    // connection to go to and the failure line would not appear.
    ASSERT_TRUE (pumpUntil ([&] { return host->getMusicians().isEmpty(); }));
    host->getLibraryCommands().answerOffer (reports.offers[2], true);
    EXPECT_TRUE (reports.log.contains ("Could not answer the song offer (musician disconnected?)"));
    EXPECT_TRUE (partFolders().isEmpty());
}

// Six offers are sent in a row. The first stays open as the host's question, and offers 2 to 6 are
// declined without asking, which makes five answers.
TEST_F (HostSongOfferFixture, AFloodOfOffersAsksOnceAndDeclinesTheRest)
{
    RawMusician flo;
    ASSERT_TRUE (flo.signIn (port, "Flo"));

    std::mutex mutex;
    std::vector<juce::var> answers;
    // Answers are read on a thread of their own because readUntil blocks, while this thread must
    // keep pumping messages for the host to work. The loop ends when readUntil returns false, as
    // it does once the connection is closed.
    std::thread reader (
        [&]
        {
            corvala::Message message;
            while (flo.readUntil (number (MessageType::songOfferAnswer), message))
            {
                const std::lock_guard<std::mutex> lock (mutex);
                answers.push_back (payloadJson (message));
            }
        });
    // The reader may be adding an answer at the same moment, so even the size is read under the
    // lock.
    const auto answerCount = [&]
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return answers.size();
    };

    for (int n = 1; n <= 6; ++n)
        ASSERT_TRUE (flo.send (number (MessageType::songOffer), offerObject (n, "Spam " + juce::String (n))));
    ASSERT_TRUE (pumpUntil ([&] { return answerCount() == 5; }));
    EXPECT_EQ (reports.offers.size(), 1u);
    EXPECT_EQ (reports.offers[0].name, "Spam 1");
    {
        const std::lock_guard<std::mutex> lock (mutex);
        // Answers come back in the order of the offers, starting with the second: answers[0]
        // belongs to offer 2 and answers[4] to offer 6. The lock is held throughout, so the list
        // cannot grow during the loop.
        for (size_t i = 0; i < answers.size(); ++i)
        {
            EXPECT_EQ (answers[i]["offerId"].toString(), offerObject ((int) i + 2, {})["offerId"].toString());
            EXPECT_FALSE ((bool) answers[i]["accept"]);
        }
    }
    int arrivals = 0;
    for (const auto& line : reports.log)
        arrivals += line.contains ("wants to send") ? 1 : 0;
    EXPECT_EQ (arrivals, 1); // one arrival line, not six

    // Once answered, the next offer asks again; a name differing in case is the same musician.
    host->getLibraryCommands().answerOffer (reports.offers[0], false);
    // The sixth answer is the host's own no to offer 1, which had been open until now.
    ASSERT_TRUE (pumpUntil ([&] { return answerCount() == 6; }));
    ASSERT_TRUE (flo.send (number (MessageType::songOffer), offerObject (7, "Again")));
    ASSERT_TRUE (pumpUntil ([&] { return reports.offers.size() == 2; }));
    // Handed straight to the commands while offer 7 from "Flo" is still open. Were "fLo" taken for
    // someone else, a third offer would be reported.
    host->getLibraryCommands().offerReceived ("fLo", offerObject (8, "Same musician"));
    pumpFor (100);
    EXPECT_EQ (reports.offers.size(), 2u);

    // The host ends the connection, which ends the reader's wait.
    host->getServer().stop();
    // Joining has to come after the stop; before it, the reader would still be blocked in
    // readUntil and the join would not return.
    reader.join();
}

TEST_F (HostSongOfferFixture, AFailedUploadIsReported)
{
    auto& commands = host->getLibraryCommands();
    // The result is passed in directly, so no connection is needed. An empty error text is
    // replaced by "unknown error", while a given one is logged as it stands.
    commands.uploadFinished ("Ben", "Song", {}, {}, false, {});
    commands.uploadFinished ("Ben", "Take", {}, {}, false, "Connection lost.");
    EXPECT_EQ (reports.log, juce::StringArray ({ "Receiving \"Song\" from \"Ben\" failed: unknown error",
                                                 "Receiving \"Take\" from \"Ben\" failed: Connection lost." }));
}
} // namespace

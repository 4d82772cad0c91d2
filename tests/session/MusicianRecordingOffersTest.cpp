// The host's recording offers on the musician's side: the question and its texts, the answer with and
// without auto-receive, and a recording sent by the real server that arrives whole and plays.

#include "MusicianSongsRig.h"
#include "SessionTestSupport.h"
#include "storage/RecordingFiles.h"
#include "storage/Settings.h"
#include "storage/SettingsKeys.h"

using namespace tambrel::test;
using corvala::MessageType;
using corvala::MusicianRecordingOffers;
using corvala::RecordingOffer;

namespace
{
// Tests call this before the offer it should govern. The second test also flips it on a live
// connection and expects the next offer to obey, so the session may not keep the value it saw when
// it connected.
void setAutoReceive (bool on)
{
    corvala::writeSetting (corvala::settingskeys::autoReceiveRecordings, on);
}

// Takes the next recordingAnswer the host receives. The message loop has to run while the host
// reads, because the session sends its answer from there; a plain blocking read would wait for an
// answer that cannot be sent.
corvala::RecordingAnswerMessage readAnswer (ScriptedHost& host)
{
    corvala::Message message;
    if (!readPumping (host, MessageType::recordingAnswer, message))
        return { "<none>", false };
    return corvala::RecordingAnswerMessage::fromVar (payloadJson (message));
}

/** A recording folder as the host's jam recorder leaves it: a take, a stem and meta.json. */
juce::File makeRecording (const juce::String& song)
{
    // The folder's name matters beyond this helper: the end-to-end test expects it as the
    // recording's id and as the name of the received folder.
    const auto folder = corvala::recordingfiles::createRecordingFolder (makeTempFolder ("host-recordings"),
                                                                        song + "_2026-12-17_20-05-09");
    corvala::recordingfiles::TakeNames names;
    const auto take = names.forMusician ("Dana");
    const auto stem = corvala::recordingfiles::stemFileName (1, "bass");
    // 96000 samples at 48000 Hz make two seconds. The two files carry different tones, so their
    // hashes differ and a mix-up of take and stem would show.
    makeSoxFile (folder, { take, 48000.0, 2, 96000, "sine 220" });
    makeSoxFile (folder, { stem, 48000.0, 2, 96000, "sine 55" });
    // A failed expectation here marks the test as failed but still returns the folder, since the
    // helper has a return value and cannot use ASSERT.
    EXPECT_TRUE (corvala::recordingfiles::writeMeta (
        folder, song, 48000.0, 96000,
        { corvala::recordingfiles::makeTrack (take, "Dana", "take", 0.0, false),
          corvala::recordingfiles::makeTrack (stem, "bass", "stem", -6.0, false) }));
    return folder;
}
} // namespace

TEST (MusicianRecordingOffers, TheQuestionNamesSongAndSize)
{
    // The cases cover a complete offer, one without a song, where the id stands in as the title,
    // and one whose line break becomes a space and whose missing size reads as 0.0 MB. Sizes count
    // 1048576 bytes to the MB and are rounded: 13002342 bytes are just under 12.4, so cutting off
    // decimals would give 12.3.
    const struct
    {
        juce::var offer;
        const char* song;
        const char* size;
    } cases[] = {
        { object ({ { "recId", "r1" }, { "song", "Blue Night" }, { "totalBytes", 13002342 } }), "Blue Night",
          "12.4 MB" },
        { object ({ { "recId", "Jam_2026-12-17" }, { "totalBytes", 1048576 } }), "Jam_2026-12-17", "1.0 MB" },
        { object ({ { "recId", "r3" }, { "song", "Two\nLines" } }), "Two Lines", "0.0 MB" },
    };
    for (const auto& c : cases)
    {
        const auto offer = RecordingOffer::fromVar (c.offer);
        EXPECT_EQ (offer.sizeText(), c.size) << c.song;
        EXPECT_EQ (offer.questionText(), juce::String ("The host wants to send you the jam recording\n\"") + c.song +
                                             "\" (" + c.size + ", all stems).\n\nReceive it now?");
        EXPECT_EQ (offer.receivingText(), juce::String ("Receiving \"") + c.song + "\"...");
    }
    EXPECT_FALSE (RecordingOffer::fromVar (object ({ { "song", "No id" } })).isValid());

    // With a known total the text shows received and total; a total of 0 means unknown and leaves
    // only the received part, here 524288 / 1048576 = 0.5 MB.
    EXPECT_EQ (MusicianRecordingOffers::progressText ("r1", 0, 13002342), "Receiving \"r1\"... 0.0 / 12.4 MB");
    EXPECT_EQ (MusicianRecordingOffers::progressText ("r1", 524288, 0), "Receiving \"r1\"... 0.5 MB");
    EXPECT_EQ (MusicianRecordingOffers::finishedText ("r1", true, {}),
               "Recording \"r1\" received - load it to listen, remix and export.");
    EXPECT_EQ (MusicianRecordingOffers::finishedText ("r1", false, "Disk full."),
               "Receiving \"r1\" failed: Disk full.");
    EXPECT_EQ (MusicianRecordingOffers::chatLine ("r1", true, {}), "Recording received: r1");
    EXPECT_EQ (MusicianRecordingOffers::chatLine ("r1", false, "Disk full."), "Recording transfer failed: Disk full.");
}

TEST (MusicianRecordingOffers, AutoReceiveAcceptsAtOnceElseTheUserIsAsked)
{
    // The host is declared before the rig, so it is destroyed after it and outlives the session
    // connected to it.
    ScriptedHost host;
    MusicianSongsRig rig;
    setAutoReceive (true);
    ASSERT_TRUE (rig.connectTo (host));

    ASSERT_TRUE (host.send (MessageType::recordingOffer,
                            corvala::RecordingOfferMessage{ "r1", "Blue Night", "", 2, 13002342 }.toVar()));
    const auto accepted = readAnswer (host);
    EXPECT_EQ (accepted.recId, "r1");
    EXPECT_TRUE (accepted.accept);
    EXPECT_TRUE (rig.asked.empty());
    // The status is awaited separately, as the answer reaching the host does not by itself show
    // that the listener has been told.
    ASSERT_TRUE (pumpUntil ([&] { return !rig.recordingStatuses.isEmpty(); }));
    EXPECT_EQ (rig.recordingStatuses, juce::StringArray ("Receiving \"Blue Night\"..."));

    // Without auto-receive the offer is put to the user; Cancel declines that recording.
    setAutoReceive (false);
    // This offer has no song, so the question is expected to carry the id "r2" as its title.
    ASSERT_TRUE (host.send (MessageType::recordingOffer, object ({ { "recId", "r2" }, { "totalBytes", 500 } })));
    // The chat marker is sent after the offer, so once it arrives the offer has been handled and
    // the list of questions can be read at once.
    ASSERT_TRUE (rig.sync (host));
    ASSERT_EQ (rig.asked.size(), 1u);
    EXPECT_EQ (rig.asked[0].song, "r2");
    // The rig only records questions, so the test gives the user's answer itself.
    rig.session->getRecordingOffers().answer (rig.asked[0], false);
    const auto declined = readAnswer (host);
    EXPECT_EQ (declined.recId, "r2");
    EXPECT_FALSE (declined.accept);
    // The one entry is still that of r1: declining must not report a recording as being received.
    EXPECT_EQ (rig.recordingStatuses.size(), 1);

    // An offer without an id asks nothing and answers nothing.
    ASSERT_TRUE (host.send (MessageType::recordingOffer, object ({ { "song", "Nameless" } })));
    ASSERT_TRUE (rig.sync (host));
    EXPECT_EQ (rig.asked.size(), 1u);
}

TEST (MusicianRecordingOffers, ARecordingFromARealHostArrivesWholeAndPlays)
{
    auto host = makeHostSessionWithOneSong ("Night Drive");
    const auto port = startHostServer (*host);
    ASSERT_NE (port, 0);
    const auto recording = makeRecording ("Blue Night");

    MusicianSongsRig rig;
    setAutoReceive (true);
    // This connects over loopback to the real server, so offer, answer and file data all pass
    // through the actual protocol.
    rig.session->connectDirect ("Dana", "127.0.0.1", juce::String (port));
    ASSERT_TRUE (pumpUntil ([&] { return rig.session->isConnected() && !rig.session->isConnecting(); }));

    // The host sends new recordings by itself to a musician who receives them automatically.
    ASSERT_TRUE (pumpUntil ([&] { return host->getServer().autoSendRecording (recording) == 1; }));
    ASSERT_TRUE (pumpUntil ([&] { return !rig.finished.isEmpty(); }, 60000));
    const auto recId = recording.getFileName();
    EXPECT_EQ (rig.recordingStatuses[0], "Receiving \"Blue Night\"...");
    // The rig joins outcome, status and chat line into one string. The closing texts name the
    // recording by its id, while the status at the start used the song's title.
    EXPECT_EQ (rig.finished[0],
               "ok: Recording \"" + recId +
                   "\" received - load it to listen, remix and export. | Recording received: " + recId);

    const auto received = rig.root.getChildFile ("recordings").getChildFile (recId);
    ASSERT_TRUE (received.isDirectory());
    const auto meta = juce::JSON::parse (received.getChildFile ("meta.json"));
    ASSERT_TRUE (meta.isObject());
    EXPECT_EQ (meta["song"].toString(), "Blue Night");
    ASSERT_NE (meta["tracks"].getArray(), nullptr);
    EXPECT_EQ (meta["tracks"].getArray()->size(), 2);
    for (const auto& track : *meta["tracks"].getArray())
    {
        const auto file = received.getChildFile (track["file"].toString());
        // Each file is compared with the sent one of the same name, so damaged, shortened or
        // swapped content gives a different hash.
        EXPECT_EQ (sha256Of (file), sha256Of (recording.getChildFile (file.getFileName()))) << file.getFileName();
        EXPECT_EQ (soxiSamples (file), "96000") << file.getFileName();
    }
    // Once a recording is complete, no file or folder with the ".part" ending may remain beside
    // it.
    EXPECT_FALSE (received.getSiblingFile (recId + ".part").exists());
}

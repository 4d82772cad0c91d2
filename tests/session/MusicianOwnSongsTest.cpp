// The musician's own songs: what dropped and chosen files become, removing and renaming, and the
// upload to the host, against the real server and against a scripted host that prepares a jam
// meanwhile.

#include "HostLibraryTestSupport.h"
#include "MusicianSongsRig.h"
#include "session/TransferText.h"
#include "SessionTestSupport.h"

using namespace tambrel::test;
using corvala::MessageType;
using corvala::MusicianJamPhase;
using corvala::MusicianOwnSongs;

namespace
{
/** Each song of the library as "name: stem, stem". */
juce::StringArray describeSongs (const corvala::SongLibrary& library)
{
    // Songs come in library order and stems in stored order, so a comparison with this text also
    // checks both orders.
    juce::StringArray out;
    for (const auto& song : library.getSongs())
    {
        juce::StringArray stems;
        for (const auto& stem : song.stems)
            stems.add (stem.name);
        out.add (song.name + ": " + stems.joinIntoString (", "));
    }
    return out;
}

// Mono at 44.1 kHz; the default 4410 samples last a tenth of a second, which keeps imports quick
// where the length doesn't matter.
juce::File shortWav (const juce::File& folder, const juce::String& name, juce::int64 samples = 4410)
{
    return makeSoxFile (folder, { name, 44100.0, 1, samples });
}

/** The scripted host offers song "s1" without any of its stems on the musician's disk. */
juce::var songWithoutStems()
{
    const auto folder = makeTempFolder ("offered");
    return juce::Array<juce::var>{ songEntry ("s1", "Blue Hour", 44100.0,
                                              { { "st1", shortWav (folder, "bass.wav") } }) };
}
} // namespace

TEST (MusicianOwnSongs, DroppedFoldersAndFilesBecomeSongs)
{
    // The paths are a function rather than a list because the files must be created in a drop
    // folder that the loop makes anew for each case.
    struct Case
    {
        const char* label;
        std::function<juce::StringArray (const juce::File& dropFolder)> paths;
        juce::StringArray songs; // added, in order
        juce::String text;       // the transfer line afterwards ("" when untouched)
    };
    const Case cases[] = {
        { "a folder: its audio files in natural order, other files left out",
          [] (const juce::File& d)
          {
              const auto set = d.getChildFile ("Night Set");
              set.createDirectory();
              // Written with 10 before 2, which is also how plain text sorting would place them.
              // The expected "2 bass, 10 drums" therefore comes from comparing the numbers.
              shortWav (set, "10 drums.wav");
              shortWav (set, "2 bass.wav");
              makeTextFile (set, "notes.txt", "tuning: drop D");
              return juce::StringArray (set.getFullPathName());
          },
          { "Night Set: 2 bass, 10 drums" },
          "\"Night Set\" added to My songs." },
        { "two audio files: two songs of one stem",
          [] (const juce::File& d) {
              return juce::StringArray (shortWav (d, "Keys.wav").getFullPathName(),
                                        shortWav (d, "Pads.flac").getFullPathName());
          },
          { "Keys: Keys", "Pads: Pads" },
          "2 songs added to My songs." },
        { "a text file alone changes nothing",
          [] (const juce::File& d) { return juce::StringArray (makeTextFile (d, "notes.txt", "x").getFullPathName()); },
          {},
          "" },
        { "a folder without audio files says so",
          [] (const juce::File& d)
          {
              const auto empty = d.getChildFile ("Lyrics");
              empty.createDirectory();
              makeTextFile (empty, "verse.txt", "x");
              return juce::StringArray (empty.getFullPathName());
          },
          {},
          "\"Lyrics\" contains no audio files." },
        { "a file that is not audio inside says why the import failed",
          [] (const juce::File& d) { return juce::StringArray (makeTextFile (d, "fake.wav", "no").getFullPathName()); },
          {},
          "Import failed: Not a readable audio file: fake.wav" },
    };

    for (const auto& c : cases)
    {
        // A new rig for each case: the expected songs are compared with the whole library, so
        // songs left from an earlier case would make the next one fail.
        MusicianSongsRig rig;
        const auto before = listTree (rig.library().getRootFolder());
        const auto added = importDropped (rig.ownSongs(), c.paths (makeTempFolder ("drop")));

        EXPECT_EQ (added, c.songs.size()) << c.label;
        EXPECT_EQ (describeSongs (rig.library()), c.songs) << c.label;
        EXPECT_EQ (rig.transferText(), c.text) << c.label;
        // When no song was added, the library folder must list exactly as before. The failed
        // import of fake.wav, for example, may not leave a half-made song folder behind.
        if (c.songs.isEmpty())
            EXPECT_EQ (listTree (rig.library().getRootFolder()), before) << c.label;
    }
}

// The steps build on each other: two songs are added from the same files, one is renamed and
// loaded, and both are then removed, the unloaded one first. Moving a step changes the names and
// the player state that later checks expect.
TEST (MusicianOwnSongs, ChosenFilesTakeTheStoredNameAndRemoveWaitsForTheJam)
{
    MusicianSongsRig rig;
    const auto folder = makeTempFolder ("chosen");
    const juce::Array<juce::File> files{ shortWav (folder, "bass.wav"), shortWav (folder, "drums.wav") };

    // The label names the song as stored: trimmed, or after its first file when no name was typed.
    const auto typed = addOwnSong (rig.ownSongs(), "  Night Set ", files);
    EXPECT_EQ (rig.transferText(), "\"Night Set\" added to My songs.");
    // The same two files again: they may belong to more than one song, and with no typed name
    // "bass.wav" gives the title "bass".
    const auto untitled = addOwnSong (rig.ownSongs(), "", files);
    EXPECT_EQ (rig.transferText(), "\"bass\" added to My songs.");
    // A failed import reports an empty id. The list checked below still holds just the two songs
    // added before it.
    EXPECT_TRUE (addOwnSong (rig.ownSongs(), "Broken", { makeTextFile (folder, "x.wav", "no") }).isEmpty());
    EXPECT_EQ (rig.transferText(), "Import failed: Not a readable audio file: x.wav");
    EXPECT_EQ (describeSongs (rig.library()), juce::StringArray ("Night Set: bass, drums", "bass: bass, drums"));

    // Stem ids and new names are matched by position. Just the second stem is listed, so "bass"
    // keeps its name while "drums" becomes "Drums"; the title is trimmed here as it is when
    // adding.
    rig.ownSongs().renameSong (typed, " Late Set ", { rig.library().findSong (typed)->stems[1].id }, { "Drums" });
    EXPECT_EQ (describeSongs (rig.library())[0], "Late Set: bass, Drums");

    // The player holds the song: removing it lets go of it; removing another leaves the player alone.
    rig.session->loadLocalSong (typed);
    // Loading finishes later, on the message loop, so the test pumps until the engine reports the
    // song. The removals below need a song that is really held.
    ASSERT_TRUE (pumpUntil ([&] { return rig.session->getEngine().getLoadedSongId() == typed; }));

    // The phase is set directly, without a host. The song tried next is not the one in the player,
    // so the refusal depends on the jam phase and not on which song is loaded.
    corvala::MusicianSessionTestAccess::setPhase (*rig.session, MusicianJamPhase::Ready);
    EXPECT_FALSE (rig.ownSongs().removeSong (untitled));
    EXPECT_EQ (rig.library().getSongs().size(), 2);
    // The button state has to agree with what removeSong does, and it carries the reason to show.
    const auto buttons = rig.session->songButtons (nullptr, rig.library().findSong (untitled));
    EXPECT_FALSE (buttons.remove);
    EXPECT_EQ (buttons.removeWhy, "Not while a jam is prepared or running.");
    // Back to idle, or the two removals below would be refused as well.
    corvala::MusicianSessionTestAccess::setPhase (*rig.session, MusicianJamPhase::Idle);

    // The folder is copied out first, because after the removal the library no longer has a song
    // to ask for it.
    const auto folderOfUntitled = rig.library().findSong (untitled)->folder;
    EXPECT_TRUE (rig.ownSongs().removeSong (untitled));
    EXPECT_EQ (rig.transferText(), "\"bass\" removed.");
    EXPECT_FALSE (folderOfUntitled.exists());
    EXPECT_EQ (rig.session->getEngine().getLoadedSongId(), typed);

    EXPECT_TRUE (rig.ownSongs().removeSong (typed));
    EXPECT_EQ (rig.transferText(), "\"Late Set\" removed.");
    EXPECT_FALSE (rig.session->getEngine().isSongLoaded());
    EXPECT_EQ (rig.players[rig.players.size() - 1], "No song selected");
}

TEST (MusicianOwnSongs, TransferTexts)
{
    // A megabyte is 1048576 bytes here: 3670016 bytes are 3.5 and 1572864 are 1.5. A total of 0
    // drops the "/ total" part. 13002342 bytes are just under 12.4, so the text must round;
    // cutting off digits would show 12.3.
    const struct
    {
        juce::int64 sent, total;
        const char* text;
    } cases[] = { { 0, 3670016, "Uploading... 0.0 / 3.5 MB" },
                  { 1572864, 3670016, "Uploading... 1.5 / 3.5 MB" },
                  { 1572864, 0, "Uploading... 1.5 MB" },
                  { 13002342, 13002342, "Uploading... 12.4 / 12.4 MB" } };
    for (const auto& c : cases)
        EXPECT_EQ (MusicianOwnSongs::uploadProgressText (c.sent, c.total), c.text) << c.sent << " of " << c.total;
}

TEST (MusicianOwnSongs, ASongSentToARealHostArrivesWholeAndPlays)
{
    auto host = makeEmptyHostSession();
    HostLibraryReports reports;
    host->setListener (&reports);
    const auto port = startHostServer (*host);
    ASSERT_NE (port, 0);

    MusicianSongsRig rig;
    const auto folder = makeTempFolder ("mine");
    // The stems differ in rate, channels and length, so a swapped or converted file shows up in
    // the checks at the end.
    const auto songId = addOwnSong (rig.ownSongs(), "Night Set",
                                    { makeSoxFile (folder, { "drums.wav", 48000.0, 2, 48000 * 10, "pinknoise" }),
                                      makeSoxFile (folder, { "bass.wav", 44100.0, 1, 44100 * 3, "sine 55" }) });
    ASSERT_FALSE (songId.isEmpty());

    // Without a connection the call returns false and the transfer line gives the reason; the same
    // song can be sent once connected.
    EXPECT_FALSE (rig.ownSongs().sendToHost (songId));
    EXPECT_EQ (rig.transferText(), "Connect to a host first.");

    rig.session->connectDirect ("Dana", "127.0.0.1", juce::String (port));
    ASSERT_TRUE (pumpUntil ([&] { return rig.session->isConnected() && !rig.session->isConnecting(); }));
    ASSERT_TRUE (rig.ownSongs().sendToHost (songId));
    // The upload counts as under way from the offer on, before the host has answered. That is why
    // a second send is refused while the first still waits.
    EXPECT_TRUE (rig.session->isUploading());
    EXPECT_EQ (rig.transferText(), "Waiting for the host to accept \"Night Set\"...");
    EXPECT_FALSE (rig.ownSongs().sendToHost (songId)); // one at a time

    ASSERT_TRUE (pumpUntil ([&] { return reports.offers.size() == 1; }));
    host->getLibraryCommands().answerOffer (reports.offers[0], true);
    ASSERT_TRUE (pumpUntil ([&] { return !rig.session->isUploading(); }, 60000));
    // The rig keeps the earlier transfer lines too, so a line that has since been replaced can
    // still be checked.
    EXPECT_TRUE (rig.transfers.contains ("Host accepted - uploading..."));
    EXPECT_EQ (rig.transferText(), "Song sent - it is now in the host's library.");
    // The end of the upload on the musician's side doesn't mean that the host has listed the song,
    // so the test waits for the entry and then for the host's imports.
    ASSERT_TRUE (pumpUntil ([&] { return host->getLibrary().getSongs().size() == 1; }, 60000));
    ASSERT_TRUE (waitForImports (*host));

    // The copy below is a reference into the host's list, so the lock is held while it is read. It
    // is taken after the last wait, so no pumping happens under it.
    const juce::ScopedLock lock (host->getLibraryLock());
    const auto& copy = host->getLibrary().getSongs().getReference (0);
    const auto* mine = rig.library().findSong (songId);
    EXPECT_EQ (copy.name, "Night Set");
    ASSERT_EQ (copy.stems.size(), 2);
    for (int i = 0; i < 2; ++i)
    {
        // Each side's file is looked up by the name that side stored, so the contents are compared
        // without requiring equal file names.
        const auto hostFile = copy.folder.getChildFile (copy.stems[i].fileName);
        const auto ownFile = mine->folder.getChildFile (mine->stems[i].fileName);
        EXPECT_EQ (copy.stems[i].name, mine->stems[i].name);
        EXPECT_EQ (sha256Of (hostFile), sha256Of (ownFile)) << hostFile.getFileName();
        // The hash ties the host's file to the musician's library copy; the sample count ties it
        // to the source. Ten seconds at 48000 give 480000 and three at 44100 give 132300, so
        // neither the import nor the upload changed the rate.
        EXPECT_EQ (soxiSamples (hostFile), i == 0 ? "480000" : "132300") << hostFile.getFileName();
    }
    // The reports are declared after the host and so destroyed before it; the host must let go of
    // the listener first.
    host->setListener (nullptr);
}

TEST (MusicianOwnSongs, NoSongIsOfferedDuringAJam)
{
    ScriptedHost host;
    MusicianSongsRig rig;
    ASSERT_TRUE (rig.connectTo (host));
    ASSERT_TRUE (rig.offerSongs (host, songWithoutStems()));
    const auto songId = addOwnSong (rig.ownSongs(), "Mine", { shortWav (makeTempFolder ("mine"), "keys.wav") });

    ASSERT_TRUE (
        host.send (MessageType::jamPrepare, corvala::JamPrepareMessage{ "j1", "s1", "Blue Hour", 3.0 }.toVar()));
    ASSERT_TRUE (pumpUntil ([&] { return rig.phase() == MusicianJamPhase::Checking; }));
    const auto buttons = rig.session->songButtons (nullptr, rig.library().findSong (songId));
    EXPECT_FALSE (buttons.send);
    EXPECT_EQ (buttons.sendWhy, "Not while a jam is prepared or running: the upload would hold up the jam's audio.");

    // The call must refuse by itself too, not just the button.
    EXPECT_FALSE (rig.ownSongs().sendToHost (songId));
    EXPECT_FALSE (rig.session->isUploading());
    // The chat is a marker: messages on one connection arrive in order, so an offer sent by the
    // click would be read before it. This shows that nothing was sent without waiting for a
    // timeout.
    ASSERT_TRUE (rig.session->getConnection().sendChat ("after the click"));
    const auto sent = readNamesUntil (host, MessageType::chat);
    EXPECT_FALSE (sent.contains ("songOffer")) << sent.joinIntoString (", ");
    EXPECT_EQ (sent[sent.size() - 1], "chat after the click");
}

TEST (MusicianOwnSongs, AnUploadWaitsForAPreparedJamToEndAndThenCompletes)
{
    ScriptedHost host;
    MusicianSongsRig rig;
    ASSERT_TRUE (rig.connectTo (host));
    ASSERT_TRUE (rig.offerSongs (host, songWithoutStems()));
    const auto songId = addOwnSong (rig.ownSongs(), "Mine",
                                    { makeSoxFile (makeTempFolder ("mine"), { "keys.wav", 44100.0, 2, 44100 * 8 }) });
    const auto* song = rig.library().findSong (songId);
    // Taken from the library's stored file; with a single stem, its size is the whole total that
    // the offer must announce.
    const auto size = song->folder.getChildFile (song->stems[0].fileName).getSize();

    ASSERT_TRUE (rig.ownSongs().sendToHost (songId));
    corvala::Message message;
    ASSERT_TRUE (readPumping (host, MessageType::songOffer, message));
    // The answer must carry the offer's own id, so the offer is parsed before replying.
    const auto offer = corvala::SongOfferMessage::fromVar (payloadJson (message));
    EXPECT_EQ (offer.totalBytes, size);

    // The host prepares a jam before it answers: the accepted upload waits.
    ASSERT_TRUE (
        host.send (MessageType::jamPrepare, corvala::JamPrepareMessage{ "j1", "s1", "Blue Hour", 3.0 }.toVar()));
    // The musician must know of the jam before the acceptance goes out, or the upload could start
    // at once and the pause would not be tested.
    ASSERT_TRUE (pumpUntil ([&] { return rig.phase() == MusicianJamPhase::Checking; }));
    ASSERT_TRUE (
        host.send (MessageType::songOfferAnswer, corvala::SongOfferAnswerMessage{ offer.offerId, true }.toVar()));
    ASSERT_TRUE (pumpUntil ([&] { return rig.transferText() == MusicianOwnSongs::pausedText; })) << rig.transferText();
    EXPECT_TRUE (rig.session->isUploading());
    juce::Thread::sleep (300); // time for an upload that ignores the jam to begin
    // Marks the end of the jam in the message stream: whatever was sent while it was prepared
    // comes before this chat.
    ASSERT_TRUE (rig.session->getConnection().sendChat ("jam over"));

    ASSERT_TRUE (host.send (MessageType::jamEnded, object ({ { "reason", "Host stopped" } })));
    ASSERT_TRUE (pumpUntil ([&] { return rig.phase() == MusicianJamPhase::Idle; }));
    const auto sent = readNamesUntil (host, MessageType::uploadDone);
    const auto marker = sent.indexOf ("chat jam over");
    ASSERT_GE (marker, 0) << sent.joinIntoString (", ");
    // The index is that of the first file start, so directly after the marker means both that none
    // was sent during the jam and that the upload began without another message in between.
    EXPECT_EQ (sent.indexOf ("uploadFileBegin"), marker + 1) << sent.joinIntoString (", ");
    EXPECT_EQ (sent.getReference (sent.size() - 3), "data");
    EXPECT_EQ (sent.getReference (sent.size() - 1), "uploadDone");

    ASSERT_TRUE (pumpUntil ([&] { return !rig.session->isUploading(); }));
    EXPECT_EQ (rig.transferText(), "Song sent - it is now in the host's library.");
}

TEST (MusicianOwnSongs, FilesAreCopiedInTheBackgroundAndTheLineCountsThePercent)
{
    MusicianSongsRig rig;
    // Twenty seconds of stereo, about 3.5 MB: many chunks of the copy.
    const auto big = makeSoxFile (makeTempFolder ("chosen"), { "take.wav", 44100.0, 2, 44100 * 20 });

    // The callback fills these by reference and sets the flag last, so the id is in place once the
    // flag is seen.
    juce::String songId;
    bool done = false;
    rig.ownSongs().addSong ("Big", { big },
                            [&] (const juce::String& id)
                            {
                                songId = id;
                                done = true;
                            });
    // Back at once: the copy runs elsewhere and the song joins the list when it is whole.
    EXPECT_TRUE (rig.ownSongs().isImporting());
    EXPECT_TRUE (rig.library().getSongs().isEmpty());
    ASSERT_TRUE (pumpUntil ([&] { return done; }, 60000));
    ASSERT_TRUE (songId.isNotEmpty());
    EXPECT_FALSE (rig.ownSongs().isImporting());
    EXPECT_EQ (describeSongs (rig.library()), juce::StringArray ("Big: take"));

    // The line: the start, the percent rising to 100, then the song.
    ASSERT_GE (rig.transfers.size(), 4) << rig.transfers.joinIntoString (" | ");
    EXPECT_EQ (rig.transfers[0], "Importing \"Big\" (1 file)...");
    EXPECT_EQ (rig.transfers[rig.transfers.size() - 1], "\"Big\" added to My songs.");
    // Starting below zero lets the first line show 0 %. Each later value must be strictly higher,
    // so a line repeating the same percent fails.
    int last = -1;
    // Leaves out the opening line and the closing "added" line; at least four lines in total mean
    // at least two percent lines here.
    for (int i = 1; i < rig.transfers.size() - 1; ++i)
    {
        const auto& line = rig.transfers[i];
        ASSERT_TRUE (line.startsWith ("Importing \"Big\"... ") && line.endsWith (" %")) << line;
        // From a line such as "Importing "Big"... 42 %" this takes "42 %", and the integer
        // conversion stops after the digits, giving 42.
        const auto percent = line.fromLastOccurrenceOf ("... ", false, false).getIntValue();
        EXPECT_GT (percent, last) << line;
        last = percent;
    }
    // The last percent line must be 100, reported before the song is announced as added.
    EXPECT_EQ (last, 100);
}

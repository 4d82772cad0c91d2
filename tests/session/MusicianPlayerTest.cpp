// The musician's player without a window: which song the strips show, what their hooks store and
// change, the master strip's rule, the Recordings window's loads, and the decodes behind "Load".

#include "dsp/StemTrack.h"
#include "MusicianSessionRig.h"

using namespace tambrel::test;
using corvala::MusicianStripPlan;

namespace
{
struct PlayerFixture : ::testing::Test
{
    void SetUp() override
    {
        const auto folder = makeTempFolder ("offered");
        trio = { { "st1", makeSoxFile (folder, { "bass.wav", 44100.0, 1, 4410, "sine 110" }) },
                 { "st2", makeSoxFile (folder, { "keys.wav", 44100.0, 1, 4410, "sine 330" }) },
                 { "st3", makeSoxFile (folder, { "drums.wav", 44100.0, 1, 4410, "sine 660" }) } };
        solo = { { "so1", makeSoxFile (folder, { "voice.wav", 44100.0, 1, 4410, "sine 220" }) } };
    }

    /** Puts the songs in the download store, their stems on disk, as finished downloads leave them. */
    void offerAndPlace (std::initializer_list<std::tuple<const char*, const char*, std::vector<OfferedStem>*>> list)
    {
        juce::Array<juce::var> catalog;
        for (const auto& [id, name, stems] : list)
            catalog.add (songEntry (id, name, 44100.0, *stems));
        rig.session->getDownloads().mergeCatalog (catalog);
        for (const auto& [id, name, stems] : list)
            for (const auto& stem : *stems)
                rig.placeStem (id, stem);
    }

    /** A second rig whose decodes wait for releaseDecodes, with "Blue Hour" (s1) downloaded. */
    std::unique_ptr<MusicianRig> rigWithHeldDecodesAndBlueHour() const
    {
        MusicianRig::Setup setup;
        setup.holdDecodes = true;
        auto held = std::make_unique<MusicianRig> (setup);
        held->session->getDownloads().mergeCatalog (
            juce::Array<juce::var>{ songEntry ("s1", "Blue Hour", 44100.0, trio) });
        for (const auto& stem : trio)
            held->placeStem ("s1", stem);
        return held;
    }

    /** Loads a downloaded song ("Load") and waits for its result. */
    bool loadHostSong (const juce::String& id)
    {
        rig.session->loadHostSong (id);
        return pumpUntil ([&] { return !rig.session->isLoadingSong(); }) && engine().getLoadedSongId() == id;
    }

    MusicianStripPlan::Plan plan (const juce::String& hostSong, const juce::String& ownSong = {})
    {
        return rig.session->getStripPlan().make (hostSong, ownSong);
    }

    /** One stem's stored mix as python reads the song's song.json: "gainDb mute". */
    juce::String storedMix (const juce::String& songId, int stem)
    {
        const auto json = rig.session->getDownloads().findSong (songId)->folder.getChildFile ("song.json");
        juce::String out;
        EXPECT_EQ (runCommand ("python3 -c \"import json,sys; s=json.load(open(sys.argv[1]))['stems'][" +
                                   juce::String (stem) + "]; print(s['gainDb'], s['mute'])\" '" +
                                   json.getFullPathName() + "'",
                               &out),
                   0)
            << out;
        return out.trim();
    }

    corvala::PlayCaptureEngine& engine() { return rig.session->getEngine(); }

    MusicianRig rig;
    std::vector<OfferedStem> trio, solo;
};

juce::StringArray namesOf (const MusicianStripPlan::Plan& plan)
{
    juce::StringArray names;
    for (const auto& stem : plan.stems)
        names.add (stem.name + " " + stem.info);
    return names;
}
} // namespace

TEST_F (PlayerFixture, AStoredMixIsEditedBeforeLoadingKeptAcrossChangesAndAppliedAtLoad)
{
    offerAndPlace ({ { "s1", "Blue Hour", &trio } });
    auto selected = plan ("s1");
    ASSERT_EQ (selected.songId, "s1");
    ASSERT_EQ (namesOf (selected), (juce::StringArray{ "bass ok", "keys ok", "drums ok" }));
    for (const auto& stem : selected.stems)
        EXPECT_EQ (stem.fxUnavailable, MusicianStripPlan::fxNeedsLoadText) << "no chain can go anywhere yet";

    // Not loaded: the mix goes to song.json only. The hooks were made before the mute, yet a later
    // gain move keeps it.
    selected.stems[0].setGainDb (-6.0f);
    selected.stems[1].setMute (true);
    selected.stems[1].setGainDb (-3.0f);
    EXPECT_EQ (storedMix ("s1", 0), "-6.0 False");
    EXPECT_EQ (storedMix ("s1", 1), "-3.0 True");
    EXPECT_FALSE (engine().isSongLoaded());

    // Loading starts from the stored mix.
    ASSERT_TRUE (loadHostSong ("s1"));
    EXPECT_FLOAT_EQ (engine().getStemGain (0), corvala::gainFromDb (-6.0f));
    EXPECT_FALSE (engine().isStemMuted (0));
    EXPECT_FLOAT_EQ (engine().getStemGain (1), corvala::gainFromDb (-3.0f));
    EXPECT_TRUE (engine().isStemMuted (1));

    // Loaded: the strips start at the stored mix and change the engine and the store together.
    auto loaded = plan ("s1");
    EXPECT_FLOAT_EQ (loaded.stems[1].gainDb, -3.0f);
    EXPECT_TRUE (loaded.stems[1].muted);
    EXPECT_TRUE (loaded.stems[1].fxUnavailable.isEmpty());
    loaded.stems[2].setMute (true);
    loaded.stems[2].setGainDb (-1.5f);
    EXPECT_TRUE (engine().isStemMuted (2));
    EXPECT_FLOAT_EQ (engine().getStemGain (2), corvala::gainFromDb (-1.5f));
    EXPECT_EQ (storedMix ("s1", 2), "-1.5 True");

    const corvala::FxSettings chain{ corvala::makeDefaultFxEffect ("eq") };
    loaded.stems[0].setFx (chain);
    EXPECT_EQ (loaded.stems[0].getFx(), chain);
    EXPECT_EQ (engine().getStemFx (0), chain);
}

TEST_F (PlayerFixture, StripsShowTheLoadedSongWhateverIsSelectedAndFollowTheSelectionOtherwise)
{
    offerAndPlace ({ { "s1", "Blue Hour", &trio }, { "s2", "Solo", &solo } });
    juce::String error;
    const auto ownId = rig.session->getLocalSongs().addSong ("Mine", { solo[0].file, trio[0].file }, error);
    ASSERT_TRUE (ownId.isNotEmpty()) << error;

    // Nothing loaded: the host selection first, then the own one.
    EXPECT_EQ (plan ({}, {}).songId, "");
    EXPECT_EQ (plan ("s2", {}).songId, "s2");
    EXPECT_EQ (plan ({}, ownId).songId, ownId);
    EXPECT_EQ (namesOf (plan ({}, ownId)), (juce::StringArray{ "voice local", "bass local" }));

    // A stem file replaced by one of another size is missing.
    const auto keys = rig.session->getDownloads().stemFile ("s1", "st2");
    ASSERT_TRUE (keys.replaceWithText ("not the stem the host listed"));
    EXPECT_EQ (namesOf (plan ("s1")), (juce::StringArray{ "bass ok", "keys missing", "drums ok" }));
    rig.placeStem ("s1", trio[1]);

    // Loaded: the loaded song, whichever song is selected.
    ASSERT_TRUE (loadHostSong ("s1"));
    for (const auto& [host, own] : { std::pair<const char*, juce::String> ("s2", {}), { "", ownId }, { "", "" } })
        EXPECT_EQ (plan (host, own).songId, "s1") << host << own;

    // An own song loaded: its strips, showing what the engine plays; nothing of it is stored.
    rig.session->loadLocalSong (ownId);
    ASSERT_TRUE (pumpUntil ([&] { return engine().getLoadedSongId() == ownId; }));
    auto own = plan ("s2");
    ASSERT_EQ (own.songId, ownId);
    own.stems[1].setGainDb (-12.0f);
    own.stems[1].setMute (true);
    const auto again = plan ("s2");
    EXPECT_FLOAT_EQ (again.stems[1].gainDb, -12.0f);
    EXPECT_TRUE (again.stems[1].muted);
    EXPECT_FLOAT_EQ (again.stems[0].gainDb, 0.0f);
}

TEST_F (PlayerFixture, TheMasterShowsOverMoreThanOneStemAndIsResetWhenItHides)
{
    offerAndPlace ({ { "s1", "Blue Hour", &trio }, { "s2", "Solo", &solo } });
    ASSERT_TRUE (loadHostSong ("s1"));
    auto three = plan ({});
    ASSERT_TRUE (three.showMaster);
    EXPECT_EQ (three.master.name, "All stems");
    three.master.setMute (true);
    three.master.setGainDb (-20.0f);
    EXPECT_TRUE (engine().masterMute.load());
    EXPECT_FLOAT_EQ (engine().masterGain.load(), corvala::gainFromDb (-20.0f));
    EXPECT_TRUE (plan ({}).master.muted) << "shown again as it is";

    // A one-stem song has no master strip: nothing may stay silenced by it.
    ASSERT_TRUE (loadHostSong ("s2"));
    const auto one = plan ({});
    EXPECT_FALSE (one.showMaster);
    EXPECT_FALSE (engine().masterMute.load());
    EXPECT_FLOAT_EQ (engine().masterGain.load(), 1.0f);
    EXPECT_FALSE (one.master.muted);
    EXPECT_FLOAT_EQ (one.master.gainDb, 0.0f);
}

TEST_F (PlayerFixture, OfTwoLoadsOnlyTheLaterOneCountsWhicheverDecodeEndsFirst)
{
    MusicianRig::Setup setup;
    setup.holdDecodes = true;
    MusicianRig held (setup);
    juce::Array<juce::var> catalog{ songEntry ("s1", "Blue Hour", 44100.0, trio),
                                    songEntry ("s2", "Solo", 44100.0, solo) };
    held.session->getDownloads().mergeCatalog (catalog);
    for (const auto& stem : trio)
        held.placeStem ("s1", stem);
    held.placeStem ("s2", solo[0]);

    held.session->loadHostSong ("s1");
    held.session->loadHostSong ("s2");
    ASSERT_EQ (held.held.size(), 2u);
    EXPECT_TRUE (held.session->isLoadingSong());

    // The second decode ends first, the slow first one after it.
    auto first = std::move (held.held[0]);
    auto second = std::move (held.held[1]);
    held.held.clear();
    corvala::songloader::decodeAsync (std::move (second.requests), second.rate, std::move (second.done));
    ASSERT_TRUE (pumpUntil ([&] { return held.session->getEngine().getLoadedSongId() == "s2"; }));
    bool firstDone = false;
    corvala::songloader::decodeAsync (std::move (first.requests), first.rate,
                                      [&firstDone, done = std::move (first.done)] (auto result)
                                      {
                                          done (result);
                                          firstDone = true;
                                      });
    ASSERT_TRUE (pumpUntil ([&] { return firstDone; }));
    pumpFor (50);
    EXPECT_EQ (held.session->getEngine().getLoadedSongId(), "s2");
    EXPECT_EQ (held.session->getPlayerText(), "Solo");
    EXPECT_FALSE (held.session->isLoadingSong());
}

TEST_F (PlayerFixture, ASongMadeAt44100PlaysAtItsLengthOnA48000Device)
{
    // 441,000 samples at 44.1 kHz are ten seconds: 480,000 frames of a 48 kHz device.
    const auto file = makeSoxFile (makeTempFolder ("long"), { "ten.wav", 44100.0, 1, 441000, "sine 440" });
    juce::String error;
    const auto id = rig.session->getLocalSongs().addSong ("Ten", { file }, error);
    ASSERT_TRUE (id.isNotEmpty()) << error;
    rig.session->loadLocalSong (id);
    ASSERT_TRUE (pumpUntil ([&] { return engine().getLoadedSongId() == id; }));
    EXPECT_EQ (juce::roundToInt (engine().getLengthSeconds() * 48000.0), 480000);

    // Played through: the engine stops by itself after exactly that many frames of the device.
    ASSERT_NE (rig.device, nullptr);
    engine().startPreview();
    juce::int64 frames = 0;
    while (engine().isPreviewPlaying() && frames < 600000)
    {
        rig.device->process (1);
        frames += 480;
    }
    EXPECT_FALSE (engine().isPreviewPlaying());
    EXPECT_EQ (frames, 480000);
    EXPECT_EQ (juce::roundToInt (engine().getPositionSeconds() * 48000.0), 480000);
}

TEST_F (PlayerFixture, ARecordingLoadsUnderItsIdReplacesADecodeUnderWayAndWaitsForNoJam)
{
    offerAndPlace ({ { "s1", "Blue Hour", &trio } });
    std::vector<corvala::songloader::DecodedStem> tracks (2);
    for (auto& track : tracks)
        track.audio.setSize (2, 4800);

    // A song decode still running when the recording arrives is dropped.
    const auto heldRig = rigWithHeldDecodesAndBlueHour();
    auto& held = *heldRig;
    held.session->loadHostSong ("s1");
    juce::String error;
    auto copy = tracks;
    ASSERT_TRUE (held.session->loadRecording ("Recording: Jam (1)", "Jam", 44100.0, 4410, copy, error)) << error;
    EXPECT_EQ (held.session->getPlayerText(), "Jam (recording)");
    EXPECT_EQ (held.session->songLine ("s1", {}), "Jam (recording)") << "whatever is selected";
    EXPECT_TRUE (held.session->isRecordingLoaded ("Recording: Jam (1)"));
    EXPECT_FALSE (held.session->isRecordingLoaded ("Recording: Jam (2)"));
    EXPECT_FALSE (held.session->isLoadingSong());
    held.releaseDecodes();
    pumpFor (300);
    EXPECT_TRUE (held.session->isRecordingLoaded ("Recording: Jam (1)"));

    // While a jam is prepared its song stays in the player.
    ASSERT_TRUE (loadHostSong ("s1"));
    corvala::MusicianSessionTestAccess::setPhase (*rig.session, corvala::MusicianJamPhase::Ready);
    copy = tracks;
    EXPECT_FALSE (rig.session->loadRecording ("Recording: Jam (1)", "Jam", 44100.0, 4410, copy, error));
    EXPECT_EQ (error, "A jam is running - stop it before loading a recording.");
    EXPECT_EQ (engine().getLoadedSongId(), "s1");
    corvala::MusicianSessionTestAccess::setPhase (*rig.session, corvala::MusicianJamPhase::Idle);
}

TEST_F (PlayerFixture, LoadStaysOffWhileASongDecodesForEitherKindOfSong)
{
    const auto heldRig = rigWithHeldDecodesAndBlueHour();
    auto& held = *heldRig;
    juce::String error;
    const auto ownId = held.session->getLocalSongs().addSong ("Mine", { solo[0].file }, error);
    ASSERT_TRUE (ownId.isNotEmpty()) << error;
    const auto* hostSong = held.session->getDownloads().findSong ("s1");
    const auto* ownSong = held.session->getLocalSongs().findSong (ownId);

    for (const auto local : { false, true })
    {
        SCOPED_TRACE (local ? "own song" : "host song");
        ASSERT_TRUE (held.session->songButtons (hostSong, ownSong).load);
        if (local)
            held.session->loadLocalSong (ownId);
        else
            held.session->loadHostSong ("s1");
        ASSERT_TRUE (held.session->isLoadingSong());

        // Whatever asks for the buttons again meanwhile (a selection, a transfer line) finds "Load" off.
        for (const auto* song : { hostSong, static_cast<const corvala::DownloadedSong*> (nullptr) })
            EXPECT_FALSE (held.session->songButtons (song, local ? ownSong : nullptr).load);

        held.releaseDecodes();
        ASSERT_TRUE (pumpUntil ([&] { return !held.session->isLoadingSong(); }));
        EXPECT_TRUE (held.session->songButtons (hostSong, ownSong).load);
    }
    EXPECT_EQ (held.decodesStarted, 2);
}

TEST_F (PlayerFixture, StripsChangeTheirOwnStemAfterANewListReordersTheStems)
{
    offerAndPlace ({ { "s1", "Blue Hour", &trio } });
    ASSERT_TRUE (loadHostSong ("s1")); // the engine holds bass, keys, drums in this order

    // The host sends its list again with the stems in another order (and one stem fewer).
    rig.session->getDownloads().mergeCatalog (
        juce::Array<juce::var>{ songEntry ("s1", "Blue Hour", 44100.0, { trio[2], trio[0] }) });
    auto strips = plan ("s1");
    ASSERT_EQ (namesOf (strips), (juce::StringArray{ "drums ok", "bass ok" }));

    const corvala::FxSettings chain{ corvala::makeDefaultFxEffect ("eq") };
    strips.stems[0].setGainDb (-12.0f);
    strips.stems[0].setFx (chain);
    strips.stems[1].setMute (true);

    // Loaded order: bass 0, keys 1, drums 2.
    EXPECT_FLOAT_EQ (engine().getStemGain (2), corvala::gainFromDb (-12.0f)) << "drums";
    EXPECT_EQ (engine().getStemFx (2), chain) << "drums";
    EXPECT_EQ (strips.stems[0].getFx(), chain);
    EXPECT_TRUE (engine().isStemMuted (0)) << "bass";
    EXPECT_FLOAT_EQ (engine().getStemGain (0), 1.0f) << "bass";
    EXPECT_FALSE (engine().isStemMuted (1)) << "keys";
    EXPECT_FLOAT_EQ (engine().getStemGain (1), 1.0f) << "keys";
    EXPECT_TRUE (engine().getStemFx (0).empty()) << "bass";
    EXPECT_EQ (storedMix ("s1", 0), "-12.0 False");
    EXPECT_EQ (storedMix ("s1", 1), "0.0 True");
}

TEST_F (PlayerFixture, AStemThatCannotBeDecodedShowsAsUnreadableUntilItsFileChanges)
{
    offerAndPlace ({ { "s1", "Blue Hour", &trio } });
    // The keys' file keeps its size, so it counts as there, but is no audio any more.
    const auto keys = rig.session->getDownloads().stemFile ("s1", "st2");
    const auto size = keys.getSize();
    ASSERT_TRUE (keys.replaceWithText (juce::String::repeatedString ("x", (int) size)));
    ASSERT_EQ (keys.getSize(), size);
    EXPECT_EQ (namesOf (plan ("s1")), (juce::StringArray{ "bass ok", "keys ok", "drums ok" })) << "not decoded yet";

    rig.session->loadHostSong ("s1");
    ASSERT_TRUE (pumpUntil ([&] { return !rig.session->isLoadingSong(); }));
    EXPECT_EQ (rig.session->getPlayerText(), "Can't read stem: keys");
    EXPECT_EQ (namesOf (plan ("s1")), (juce::StringArray{ "bass ok", "keys unreadable", "drums ok" }));

    // Downloaded again, whole: judged by its next decode, and that one reads it.
    ASSERT_TRUE (trio[1].file.copyFileTo (keys));
    ASSERT_TRUE (keys.setLastModificationTime (keys.getLastModificationTime() + juce::RelativeTime::seconds (2)));
    EXPECT_EQ (namesOf (plan ("s1")), (juce::StringArray{ "bass ok", "keys ok", "drums ok" }));
    ASSERT_TRUE (loadHostSong ("s1"));
    EXPECT_EQ (namesOf (plan ("s1")), (juce::StringArray{ "bass ok", "keys ok", "drums ok" }));
}

/*
 * Tests the store that keeps the records of downloaded songs and is fed from two sides:
 * mergeCatalog takes a host's parsed list, and rescan reads the song.json files below the
 * downloads folder. A merge by itself leaves a missing song folder missing, so the tests play the
 * part of the download, creating the folder and writing the stems before they set a mix, merge
 * again or save. A second store that rescans the same folder then stands for a restart of the
 * program. Tests that use the default downloads folder expect exact song counts after a rescan, so
 * that folder has to start empty for each of them.
 */
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "storage/DownloadedSongStore.h"
#include "storage/Settings.h"
#include "support/LogCapture.h"
#include "support/SongFixtures.h"
#include "support/TestEnvironment.h"

using namespace corvala;
using namespace tambrel::test;

namespace
{
// Text that does not parse comes back as a void value, so a slip in a test's own JSON is reported
// here with the text instead of showing up later as an empty list. It uses EXPECT because the
// ASSERT macros return without a value and do not compile in a function that returns one.
juce::var parse (const juce::String& json)
{
    auto v = juce::JSON::parse (json);
    EXPECT_FALSE (v.isVoid()) << json;
    return v;
}

// Songs are matched by id, so a rescan may list the folders in another order than the merges did.
// Stems are compared by position, which makes their order part of what has to survive. A failed
// ASSERT leaves only this function, not the test that called it.
void expectSameSongs (const juce::Array<DownloadedSong>& a, const juce::Array<DownloadedSong>& b)
{
    ASSERT_EQ (a.size(), b.size());
    for (const auto& x : a)
    {
        const auto it = std::find_if (b.begin(), b.end(), [&] (const auto& y) { return y.id == x.id; });
        ASSERT_NE (it, b.end()) << x.id;
        const auto& y = *it;
        EXPECT_EQ (x.name, y.name);
        EXPECT_EQ (x.sampleRate, y.sampleRate);
        EXPECT_EQ (x.lengthSamples, y.lengthSamples);
        EXPECT_EQ (x.folder, y.folder);
        ASSERT_EQ (x.stems.size(), y.stems.size());
        for (int s = 0; s < x.stems.size(); ++s)
        {
            EXPECT_EQ (x.stems[s].id, y.stems[s].id);
            EXPECT_EQ (x.stems[s].name, y.stems[s].name);
            EXPECT_EQ (x.stems[s].fileName, y.stems[s].fileName);
            EXPECT_EQ (x.stems[s].fileSize, y.stems[s].fileSize);
            // Compared without a tolerance: gains such as -6.5 and 0 have an exact binary form, so
            // nothing may be lost on the way through JSON.
            EXPECT_EQ (x.stems[s].gainDb, y.stems[s].gainDb);
            EXPECT_EQ (x.stems[s].mute, y.stems[s].mute);
        }
    }
}

// The bytes are all zero, since the tests that call this depend on a stem's size and not on its
// content.
void writeBytes (const juce::File& file, int count)
{
    juce::MemoryBlock data ((size_t) count, true);
    ASSERT_TRUE (file.replaceWithData (data.getData(), data.getSize()));
}
} // namespace

// One list carries many kinds of bad entry, to show that each is dropped by itself: three of four
// songs and three of the last song's thirteen stems remain.
TEST (DownloadedSongStoreTest, HostListsAreMergedAndHostileStemNamesAreDropped)
{
    const auto root = DownloadedSongStore::downloadsFolder();
    EXPECT_EQ (root, getDataFolder().getChildFile ("downloads"));
    // Taken after downloadsFolder() was called, so that whatever that call does on disk is not
    // counted against the merge.
    const auto treeBefore = listTree (homeFolder());

    DownloadedSongStore store;
    store.mergeCatalog (parse ("{\"id\": \"abc\"}")); // not an array: nothing happens
    // Stems h1 to h8 carry file names that are empty, made of dots or contain a separator or
    // colon. h9 has no file name, and its display name would climb out of the folder if it were
    // used as one.
    store.mergeCatalog (parse (R"([
        {"name": "No id"},
        {"id": "zz-qq", "name": "No hex", "stems": [{"id": "s", "fileName": "a.wav", "fileSize": 3}]},
        {"id": "AB-xy", "name": " Short : hex ", "sampleRate": 48000, "lengthSamples": 96000},
        {"id": "0123456789abcdef0123456789abcdef", "stems": [
            {"id": "s1", "name": "Bass"},
            {"id": "s2", "name": "Keys", "fileName": "  keys.flac ", "fileSize": 1234},
            {"id": "", "name": "No id", "fileName": "x.wav"},
            {"id": "h1", "fileName": "../../../escape.wav"},
            {"id": "h2", "fileName": ".."},
            {"id": "h3", "fileName": "."},
            {"id": "h4", "fileName": ""},
            {"id": "h5", "fileName": "sub/x.wav"},
            {"id": "h6", "fileName": "..\\x.wav"},
            {"id": "h7", "fileName": "a:b.wav"},
            {"id": "h8", "fileName": "/etc/passwd"},
            {"id": "h9", "name": "../../up"},
            {"id": "s3", "name": "Drums", "fileName": "drums.wav", "fileSize": 99}
        ]}
    ])"));

    ASSERT_EQ (store.getSongs().size(), 3);
    // A folder is named after the song, an underscore and at most eight hex digits from the id.
    // "zz-qq" has no hex digit, so nothing follows the underscore.
    EXPECT_EQ (store.findSong ("zz-qq")->folder, root.getChildFile ("No hex_"));
    const auto* shortHex = store.findSong ("AB-xy");
    // "AB-xy" gives only the digits AB. Taking the colon out of " Short : hex " leaves the two
    // spaces that stood around it, and the ends are trimmed. Only the folder name is cleaned in
    // this way; the record keeps the name as the host sent it.
    EXPECT_EQ (shortHex->folder, root.getChildFile ("Short  hex_AB"));
    EXPECT_EQ (shortHex->name, " Short : hex ");
    EXPECT_EQ (shortHex->sampleRate, 48000.0);
    EXPECT_EQ (shortHex->lengthSamples, 96000);
    EXPECT_TRUE (shortHex->stems.isEmpty());
    // Ids are compared with their letter case, so "ab-xy" does not find "AB-xy".
    EXPECT_EQ (store.findSong ("ab-xy"), nullptr);

    const auto* song = store.findSong ("0123456789abcdef0123456789abcdef");
    ASSERT_NE (song, nullptr);
    // This entry has neither a name nor a sample rate, so the defaults apply, and the folder name
    // is built from the default name as well.
    EXPECT_EQ (song->name, "Song");
    EXPECT_EQ (song->sampleRate, 44100.0);
    EXPECT_EQ (song->folder, root.getChildFile ("Song_01234567"));
    ASSERT_EQ (song->stems.size(), 3);
    // A stem without a file name gets one from its display name, "Bass" becoming "Bass.wav", and a
    // missing size is stored as 0.
    EXPECT_EQ (song->stems[0].fileName, "Bass.wav");
    EXPECT_EQ (song->stems[0].fileSize, 0);
    // Spaces around a file name are trimmed before it is used, here from "  keys.flac ".
    EXPECT_EQ (song->stems[1].fileName, "keys.flac");
    EXPECT_EQ (song->stems[1].fileSize, 1234);
    // s3 stands last in the list, behind all the dropped stems, so a bad stem must not end the
    // reading of those after it.
    EXPECT_EQ (song->stems[2].id, "s3");
    EXPECT_EQ (store.stemFile (song->id, "s2"), song->folder.getChildFile ("keys.flac"));
    // An empty File is the answer both for a stem that was dropped and for an unknown song, so a
    // caller has to test for it before it writes.
    EXPECT_EQ (store.stemFile (song->id, "h1"), juce::File());
    EXPECT_EQ (store.stemFile ("unknown", "s2"), juce::File());

    // Nothing is created on disk by a merge: the download creates a song's folder.
    EXPECT_EQ (listTree (homeFolder()), treeBefore);
    EXPECT_EQ (song->presentStemCount(), 0);
}

// Follows one song through two lists and a restart. A mix is tied to the stem's id and not to its
// name or file, so "a" keeps -6.5 dB and its mute, while Drums loses both when its id changes from
// "b" to "b2".
TEST (DownloadedSongStoreTest, MixSurvivesNewListsWhileTheStemKeepsItsIdAndRescanGivesTheSameState)
{
    const auto list = parse (R"([{"id": "feed01", "name": "Tune", "sampleRate": 48000, "lengthSamples": 480000,
        "stems": [{"id": "a", "name": "Bass", "fileName": "bass.wav", "fileSize": 10},
                  {"id": "b", "name": "Drums", "fileName": "drums.wav", "fileSize": 20}]}])");
    DownloadedSongStore store;
    store.mergeCatalog (list);
    // A copy of the path, so it can still be compared after later merges have changed the record.
    const auto folder = store.findSong ("feed01")->folder;
    EXPECT_FALSE (folder.exists());

    // The first downloaded stem creates the folder; the next merge writes song.json into it.
    ASSERT_TRUE (folder.createDirectory());
    writeBytes (folder.getChildFile ("bass.wav"), 10);
    writeBytes (folder.getChildFile ("drums.wav"), 19); // one byte short: not present
    // No merge has run since the folder was created, so the song.json expected below has to come
    // from setting the mix.
    store.setStemMix ("feed01", "a", -6.5f, true);
    store.setStemMix ("feed01", "b", 3.0f, true);
    // An unknown stem and an unknown song have to be passed over, as neither has a record that
    // could hold a mix.
    store.setStemMix ("feed01", "unknown", 1.0f, false);
    store.setStemMix ("unknown", "a", 1.0f, false);
    EXPECT_TRUE (folder.getChildFile ("song.json").existsAsFile());
    EXPECT_EQ (store.findSong ("feed01")->presentStemCount(), 1);
    // A stem is present when its file has the announced size: bass.wav has 10 of 10 bytes,
    // drums.wav 19 of 20.
    EXPECT_TRUE (store.findSong ("feed01")->stems[0].isPresent (folder));
    EXPECT_FALSE (store.findSong ("feed01")->stems[1].isPresent (folder));

    // Drums now has a new id on the host and a new stem appears: those start at 0 dB, not muted.
    store.mergeCatalog (parse (R"j([{"id": "feed01", "name": "Tune (new)", "sampleRate": 48000, "lengthSamples": 480000,
        "stems": [{"id": "a", "name": "Bass", "fileName": "bass.wav", "fileSize": 10},
                  {"id": "b2", "name": "Drums", "fileName": "drums.wav", "fileSize": 19},
                  {"id": "c", "name": "Keys", "fileName": "keys.wav", "fileSize": 5}]}])j"));
    // Looked up again because the merge may have replaced the record that an earlier pointer
    // referred to.
    const auto* song = store.findSong ("feed01");
    EXPECT_EQ (song->name, "Tune (new)");
    EXPECT_EQ (song->folder, folder); // the folder keeps the name it got first
    ASSERT_EQ (song->stems.size(), 3);
    EXPECT_EQ (song->stems[0].gainDb, -6.5f);
    EXPECT_TRUE (song->stems[0].mute);
    EXPECT_EQ (song->stems[1].gainDb, 0.0f);
    EXPECT_FALSE (song->stems[1].mute);
    // The 19 bytes of drums.wav were one too few for the first list but match the size announced
    // now, so the file counts without being written again. keys.wav was never written, which
    // leaves two of three.
    EXPECT_EQ (song->presentStemCount(), 2);

    const auto json = juce::JSON::parse (folder.getChildFile ("song.json"));
    juce::StringArray keys;
    // A JUCE object keeps its properties in the order they were added, so this fixes the order of
    // the keys in the file as well as their names.
    for (const auto& p : json["stems"][0].getDynamicObject()->getProperties())
        keys.add (p.name.toString());
    EXPECT_EQ (keys, juce::StringArray ({ "id", "name", "fileName", "fileSize", "gainDb", "mute" }));
    // Checked in the raw text, because parsing drops the line ends.
    EXPECT_TRUE (folder.getChildFile ("song.json").loadFileAsString().contains ("\r\n"));

    DownloadedSongStore reopened;
    // The new store has no records of its own, so whatever it holds after this call was read from
    // disk, the mix included.
    reopened.rescan();
    expectSameSongs (store.getSongs(), reopened.getSongs());
}

// Separates three ways a song can lose something: missing from a list, listed without stems, and
// removed outright. Only the last one deletes files.
TEST (DownloadedSongStoreTest, RemovedSongsComeBackEmptyAndUnofferedSongsStay)
{
    DownloadedSongStore store;
    const auto both =
        parse (R"([{"id": "aaaa1111", "name": "One", "stems": [{"id": "s", "fileName": "s.wav", "fileSize": 4}]},
                                 {"id": "bbbb2222", "name": "Two", "stems": [{"id": "s", "fileName": "s.wav", "fileSize": 4}]}])");
    store.mergeCatalog (both);
    for (const auto& song : store.getSongs())
    {
        ASSERT_TRUE (song.folder.createDirectory());
        writeBytes (song.folder.getChildFile ("s.wav"), 4);
    }
    // The same list again, now that the folders exist, so that each gets its song.json.
    store.mergeCatalog (both);
    // Both paths are copied before the removal, since findSong returns null for a song that is
    // gone.
    const auto oneFolder = store.findSong ("aaaa1111")->folder;
    const auto twoFolder = store.findSong ("bbbb2222")->folder;

    // A list without "Two": it stays with its files; "One" loses its stems from the record only.
    store.mergeCatalog (parse (R"([{"id": "aaaa1111", "name": "One", "stems": []}])"));
    EXPECT_EQ (store.findSong ("bbbb2222")->presentStemCount(), 1);
    EXPECT_TRUE (store.findSong ("aaaa1111")->stems.isEmpty());
    EXPECT_TRUE (oneFolder.getChildFile ("s.wav").existsAsFile());

    // Removal takes the whole folder, including s.wav, which the record no longer listed after the
    // merge above.
    store.removeSong ("aaaa1111");
    store.removeSong ("unknown");
    EXPECT_FALSE (oneFolder.exists());
    EXPECT_EQ (store.findSong ("aaaa1111"), nullptr);
    EXPECT_TRUE (twoFolder.isDirectory());

    // Removing a song does not bar it from later lists. The same name and id lead to the same
    // folder path, which is free again, but the folder itself is not created and no stem is
    // present.
    store.mergeCatalog (both);
    ASSERT_NE (store.findSong ("aaaa1111"), nullptr);
    EXPECT_EQ (store.findSong ("aaaa1111")->presentStemCount(), 0);
    EXPECT_EQ (store.findSong ("aaaa1111")->stems.size(), 1);
    EXPECT_EQ (store.findSong ("aaaa1111")->folder, oneFolder);
    EXPECT_FALSE (oneFolder.exists());
}

// Lays out five folders by hand and expects two songs. A missing id, broken JSON or a missing
// song.json each rule out their own folder without stopping the scan.
TEST (DownloadedSongStoreTest, RescanKeepsSongsWithAnIdAndDropsHostileStems)
{
    const auto root = DownloadedSongStore::downloadsFolder();
    // The lambda returns nothing because ASSERT needs a void function, and a failure in it ends
    // only this one call.
    const auto make = [&] (const juce::String& folderName, const juce::String& json)
    {
        const auto folder = root.getChildFile (folderName);
        ASSERT_TRUE (folder.createDirectory());
        ASSERT_TRUE (folder.getChildFile ("song.json").replaceWithText (json));
    };
    // Of the four stems only s1 survives: s2 points into a neighbouring folder, s3 names the
    // parent, and the last has no id.
    make ("kept", R"({"id": "k", "stems": [{"id": "s1", "fileName": "gone.wav", "fileSize": 7},
        {"id": "s2", "fileName": "../kept2/x.wav"}, {"id": "s3", "fileName": ".."}, {"fileName": "noid.wav"}]})");
    make ("empty-song", R"({"id": "e"})");
    make ("no-id", R"({"name": "x", "stems": []})");
    make ("broken", R"({"id": )");
    ASSERT_TRUE (root.getChildFile ("no-json").createDirectory());

    DownloadedSongStore store;
    store.rescan();
    ASSERT_EQ (store.getSongs().size(), 2);
    const auto* kept = store.findSong ("k");
    ASSERT_NE (kept, nullptr);
    // Without a name in song.json the song is called after its folder, whereas a merged song
    // without a name is called "Song".
    EXPECT_EQ (kept->name, "kept");
    EXPECT_EQ (kept->sampleRate, 44100.0);
    EXPECT_EQ (kept->folder, root.getChildFile ("kept"));
    ASSERT_EQ (kept->stems.size(), 1); // kept although its file is missing
    EXPECT_EQ (kept->stems[0].name, "Stem");
    EXPECT_FALSE (kept->stems[0].isPresent (kept->folder));
    // A song.json with nothing but an id is enough; the missing stems key does not rule it out.
    EXPECT_NE (store.findSong ("e"), nullptr);
}

TEST (DownloadedSongStoreTest, RescanSkipsASongJsonUnsafeToParseWithALogLine)
{
    // A song.json holds what a host announced; a file that would overflow the parser is skipped.
    const auto root = DownloadedSongStore::downloadsFolder();
    // The brackets are balanced, so the depth is the only thing wrong with this text. A parser
    // that calls itself for each bracket would run out of stack, so the depth has to be judged
    // before the text is parsed.
    const auto deep = std::string (200000, '[') + std::string (200000, ']');
    const struct
    {
        const char* folder;
        juce::String json;
        // Null marks the one file that has to load, placed last to show that the scan goes on
        // after the skipped ones.
        const char* why;
    } cases[] = {
        { "deep", "{\"id\": \"d\", \"stems\": " + juce::String (deep) + "}", "nests deeper than 32 levels" },
        { "huge", R"({"id": "h", "lengthSamples": 1844674407370955261600000})", "holds a number too long to read" },
        { "array", R"([{"id": "a"}])", "is not a JSON object" },
        { "kept", R"({"id": "k"})", nullptr },
    };
    for (const auto& c : cases)
    {
        const auto folder = root.getChildFile (c.folder);
        ASSERT_TRUE (folder.createDirectory());
        ASSERT_TRUE (folder.getChildFile ("song.json").replaceWithText (c.json));
    }

    // Created before the rescan, so that the lines the rescan logs are captured.
    LogCapture log;
    DownloadedSongStore store;
    store.rescan();

    ASSERT_EQ (store.getSongs().size(), 1);
    EXPECT_NE (store.findSong ("k"), nullptr);
    for (const auto& c : cases)
    {
        if (c.why == nullptr)
            continue;
        const auto line =
            "Skipped " + root.getChildFile (c.folder).getFullPathName() + ": its song.json " + c.why + ".";
        EXPECT_TRUE (log.lines().contains (line)) << line;
    }
}

// Puts the same out-of-range numbers through both ways in, a host's list and a song.json, and
// expects the same bounded results.
TEST (DownloadedSongStoreTest, AHostsNumbersAreBoundedInTheListAndInItsSongJson)
{
    // Written as text, as a host's list arrives: 1e999 reads as infinity, "NaN" as text.
    struct Case
    {
        const char* id;
        const char* number;
        double sampleRate;
        juce::int64 count; // lengthSamples and fileSize
    };
    // Finite numbers are moved to the nearest bound, so 1e300 gives a rate of 1.0e6 and -1e300
    // gives 0. 9.223372036854775808e18 is 2 to the power 63, one more than the largest int64; as a
    // double it equals that maximum after rounding, so a plain "greater than" test would let it
    // through to an overflowing cast. Infinity and text are not bounded but treated as missing,
    // which gives 44100 and 0.
    const Case cases[] = {
        { "aa01", "1e300", 1.0e6, std::numeric_limits<juce::int64>::max() },
        { "aa02", "-1e300", 0.0, 0 },
        { "aa03", "1e19", 1.0e6, std::numeric_limits<juce::int64>::max() },
        { "aa04", "9.223372036854775808e18", 1.0e6, std::numeric_limits<juce::int64>::max() },
        { "aa05", "1e999", 44100.0, 0 },
        { "aa06", "\"NaN\"", 44100.0, 0 },
    };

    DownloadedSongStore store;
    juce::StringArray songs;
    for (const auto& c : cases)
    {
        const juce::String n (c.number);
        songs.add ("{\"id\": \"" + juce::String (c.id) + "\", \"name\": \"" + c.id + "\", \"sampleRate\": " + n +
                   ", \"lengthSamples\": " + n + ", \"stems\": [{\"id\": \"s\", \"fileName\": \"a.wav\", " +
                   "\"fileSize\": " + n + ", \"gainDb\": " + n + "}]}");
    }
    // All the songs go into one list, so a bad number in one must not disturb the others.
    store.mergeCatalog (parse ("[" + songs.joinIntoString (",") + "]"));

    for (const auto& c : cases)
    {
        const auto* song = store.findSong (c.id);
        ASSERT_NE (song, nullptr) << c.number;
        EXPECT_EQ (song->sampleRate, c.sampleRate) << c.number;
        EXPECT_EQ (song->lengthSamples, c.count) << c.number;
        ASSERT_EQ (song->stems.size(), 1) << c.number;
        EXPECT_EQ (song->stems[0].fileSize, c.count) << c.number;

        // The same numbers in a song.json on disk (the stored mix gain too) are bounded when read.
        const auto folder = DownloadedSongStore::downloadsFolder().getChildFile (c.id);
        // By the naming rule the merged song's own folder would be "aa01_aa01", which the merge
        // did not create, so the rescan below finds only these hand-written files.
        ASSERT_TRUE (folder.createDirectory().wasOk());
        const juce::String n (c.number);
        ASSERT_TRUE (folder.getChildFile ("song.json")
                         .replaceWithText ("{\"id\": \"" + juce::String (c.id) + "\", \"sampleRate\": " + n +
                                           ", \"lengthSamples\": " + n + ", \"stems\": [{\"id\": \"s\", " +
                                           "\"fileName\": \"a.wav\", \"fileSize\": " + n + ", \"gainDb\": " + n +
                                           "}]}"));
    }

    DownloadedSongStore rescanned;
    rescanned.rescan();
    for (const auto& c : cases)
    {
        const auto* song = rescanned.findSong (c.id);
        ASSERT_NE (song, nullptr) << c.number;
        EXPECT_EQ (song->sampleRate, c.sampleRate) << c.number;
        EXPECT_EQ (song->lengthSamples, c.count) << c.number;
        ASSERT_EQ (song->stems.size(), 1) << c.number;
        EXPECT_EQ (song->stems[0].fileSize, c.count) << c.number;
        // The gain only has to be finite and within 1000 dB either way; no exact value is asked
        // for.
        EXPECT_TRUE (std::isfinite (song->stems[0].gainDb)) << c.number;
        EXPECT_LE (std::abs (song->stems[0].gainDb), 1000.0f) << c.number;
    }
}

namespace
{
/** A song list of one song with one stem "bass.wav" of 8 bytes. */
juce::var oneSongList (const juce::String& id, const juce::String& name)
{
    // The raw pointers are handed to juce::var, which counts references and deletes the objects,
    // so nothing is freed here.
    auto* stem = new juce::DynamicObject();
    stem->setProperty ("id", "s1");
    stem->setProperty ("fileName", "bass.wav");
    stem->setProperty ("fileSize", 8);
    auto* song = new juce::DynamicObject();
    song->setProperty ("id", id);
    song->setProperty ("name", name);
    song->setProperty ("stems", juce::Array<juce::var>{ juce::var (stem) });
    // Wrapped in an array even for one song, because mergeCatalog ignores anything else.
    return juce::Array<juce::var>{ juce::var (song) };
}

/** What the stem download does: the song's stem written where the store names it, then song.json. */
void download (DownloadedSongStore& store, const juce::String& songId, const char* content)
{
    // Checked before any write, since an id the store does not know gives an empty File. The
    // folder has to exist before the stem is written, and the save comes last so that song.json
    // has a folder to go into. The content must be 8 characters long to match the size in
    // oneSongList, or the stem would not count as present.
    const auto file = store.stemFile (songId, "s1");
    ASSERT_NE (file, juce::File()) << songId;
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    ASSERT_TRUE (file.replaceWithText (content));
    store.saveSong (songId);
}

// Reads through the path the store gives, so if two songs shared a folder, the first would return
// the second one's "BBBBBBBB".
juce::String stemText (const DownloadedSongStore& store, const juce::String& songId)
{
    return store.stemFile (songId, "s1").loadFileAsString();
}
} // namespace

// Each case but the last is a pair of songs whose folders would be the same under the plain
// name-and-id rule, at least on a disk that ignores letter case. The last pair is the control.
TEST (DownloadedSongStoreTest, TwoSongsNeverShareAFolderAndEachKeepsItsOwnStems)
{
    const juce::String alike = "abcdef01";
    struct Case
    {
        const char* label;
        juce::String firstId, firstName, secondId, secondName;
        bool oneList; // both in one host's list, else two lists (as from two hosts)
    };
    // With the ids abcdef010000 and abcdef011111, both songs named Blue would go to
    // "Blue_abcdef01". "Blue?" and "Blue:" both lose their last character, and the 129-character
    // names lose the A or B that tells them apart when they are cut to 128.
    const Case cases[] = {
        { "ids alike in their first 8 hex digits", alike + "0000", "Blue", alike + "1111", "Blue", true },
        { "the same from a second host", alike + "0000", "Blue", alike + "1111", "Blue", false },
        { "ids without hex digits", "zz-qq", "Blue", "yy-rr", "Blue", false },
        { "names alike after the legal-name step", alike + "0000", "Blue?", alike + "1111", "Blue:", true },
        { "names alike after the legal-name cut", alike + "0000", juce::String::repeatedString ("x", 128) + "A",
          alike + "1111", juce::String::repeatedString ("x", 128) + "B", false },
        { "names alike but for letter case", "ABCDEF01", "BLUE", alike, "Blue", true },
        { "distinct songs", "12345678", "Blue", "87654321", "Green", true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        // A fresh root for each case, so that folders left by an earlier case cannot cause or hide
        // a clash.
        const auto root = makeTempFolder ("downloads");
        const auto first = oneSongList (c.firstId, c.firstName);
        const auto second = oneSongList (c.secondId, c.secondName);
        {
            DownloadedSongStore store (root);
            store.mergeCatalog (first);
            // With oneList both songs are known before either has a folder, so a clash can be seen
            // only among the records. Otherwise the first song's folder is already on disk when
            // the second song arrives.
            if (c.oneList)
                store.mergeCatalog (second);
            download (store, c.firstId, "AAAAAAAA");
            store.mergeCatalog (second);
            download (store, c.secondId, "BBBBBBBB");

            const auto firstFolder = store.findSong (c.firstId)->folder.getFullPathName();
            // Letter case is ignored because "BLUE_ABCDEF01" and "Blue_abcdef01" are one folder on
            // a file system that does not tell case apart.
            EXPECT_FALSE (firstFolder.equalsIgnoreCase (store.findSong (c.secondId)->folder.getFullPathName()));
            EXPECT_EQ (stemText (store, c.firstId), "AAAAAAAA");
            EXPECT_EQ (stemText (store, c.secondId), "BBBBBBBB");
        }

        // After a restart each song is found in its own folder, and the hosts' lists leave them there.
        DownloadedSongStore reopened (root);
        reopened.rescan();
        ASSERT_EQ (reopened.getSongs().size(), 2);
        const auto firstFolder = reopened.findSong (c.firstId)->folder;
        const auto secondFolder = reopened.findSong (c.secondId)->folder;
        // The lists alone would lead both songs to the same folder name again, so the folders
        // found by the rescan have to take precedence.
        reopened.mergeCatalog (first);
        reopened.mergeCatalog (second);
        EXPECT_EQ (reopened.findSong (c.firstId)->folder, firstFolder);
        EXPECT_EQ (reopened.findSong (c.secondId)->folder, secondFolder);
        for (const auto& song : reopened.getSongs())
            EXPECT_EQ (song.presentStemCount(), 1) << song.id;
        EXPECT_EQ (stemText (reopened, c.firstId), "AAAAAAAA");
        EXPECT_EQ (stemText (reopened, c.secondId), "BBBBBBBB");
    }
}

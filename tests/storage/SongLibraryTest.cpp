/*
 * Tests the song library on folders and audio files on disk: importing, reopening, renaming,
 * removing, and loading from damaged folders. The fixture gives each test a source folder and a
 * library root of its own. Where the stored state matters, a second SongLibrary is opened on the
 * same root, because the first one's memory proves nothing about song.json. A counter attached to
 * onChange shows which calls count as a change. Pointers from findSong and references into
 * getSongs are used just until the next call that changes the library.
 */
#include <gtest/gtest.h>

#include "storage/SongLibrary.h"
#include "support/SongFixtures.h"
#include "support/TestEnvironment.h"

using namespace corvala;
using namespace tambrel::test;

namespace
{
bool isLowerHexId (const juce::String& id)
{
    // containsOnly is also true for an empty text, so it is the length check that rejects the
    // empty id of a failed import.
    return id.length() == 32 && id.containsOnly ("0123456789abcdef");
}

// Gives the property names in their stored order, so comparing the result with a list checks the
// order as well. A value that is not an object gives an empty list.
juce::StringArray keysOf (const juce::var& object)
{
    juce::StringArray keys;
    if (auto* o = object.getDynamicObject())
        for (const auto& property : o->getProperties())
            keys.add (property.name.toString());
    return keys;
}

void expectSameSongs (const juce::Array<LibrarySong>& a, const juce::Array<LibrarySong>& b)
{
    // Fatal, because the loop below indexes both arrays by the size of the first. Songs are
    // compared position by position, so their order has to match too.
    ASSERT_EQ (a.size(), b.size());
    for (int i = 0; i < a.size(); ++i)
    {
        const auto& x = a.getReference (i);
        const auto& y = b.getReference (i);
        EXPECT_EQ (x.id, y.id);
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
            EXPECT_EQ (x.stems[s].sampleRate, y.stems[s].sampleRate);
            EXPECT_EQ (x.stems[s].lengthSamples, y.stems[s].lengthSamples);
        }
    }
}

class SongLibraryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        sources = makeTempFolder ("sources");
        // The library folder itself is not created here, which lets a test see the constructor
        // make it. Its parent is a separate temporary folder that can hold files outside the
        // library.
        root = makeTempFolder ("root").getChildFile ("library");
    }

    juce::File sources, root;
};
} // namespace

TEST_F (SongLibraryTest, DefaultRootsAreInTheDataFolder)
{
    SongLibrary library;
    EXPECT_EQ (library.getRootFolder(), SongLibrary::defaultFolder());
    EXPECT_EQ (SongLibrary::defaultFolder().getFileName(), "library");
    EXPECT_EQ (SongLibrary::mySongsFolder().getFileName(), "mysongs");
    EXPECT_EQ (SongLibrary::defaultFolder().getParentDirectory().getFileName(), "Corvala");
    EXPECT_TRUE (SongLibrary::mySongsFolder().isDirectory());
    // Holds as long as nothing is imported into the default folder; the other tests here pass a
    // root of their own.
    EXPECT_TRUE (library.getSongs().isEmpty());
}

TEST_F (SongLibraryTest, ImportedSongIsStoredAndReadBackByANewLibrary)
{
    // Four formats, two sample rates and differing lengths, so a value taken from the wrong stem
    // or from the song shows up below.
    const juce::Array<juce::File> files{
        makeSoxFile (sources, { "Drums.wav", 44100.0, 2, 44100 }),
        makeSoxFile (sources, { "Bass.wav", 48000.0, 1, 480000 }),
        makeSoxFile (sources, { "Keys.flac", 44100.0, 2, 22050 }),
        makeSoxFile (sources, { "Pad.ogg", 44100.0, 2, 22050 }),
        makeSoxFile (sources, { "Lead.mp3", 44100.0, 2, 22050 }),
    };

    SongLibrary library (root);
    EXPECT_TRUE (root.isDirectory());
    int changes = 0;
    // Attached after construction, so opening the library is not counted.
    library.onChange = [&] { ++changes; };

    juce::String error;
    const auto id = library.addSong ("  Blue Train  ", files, error);
    ASSERT_TRUE (isLowerHexId (id)) << error;
    EXPECT_TRUE (error.isEmpty());
    // One import is one change, however many stems it brings.
    EXPECT_EQ (changes, 1);

    const auto* song = library.findSong (id);
    ASSERT_NE (song, nullptr);
    EXPECT_EQ (song->name, "Blue Train");
    // The folder name is the trimmed song name, an underscore and the first 8 of the id's 32
    // digits. The id part keeps two songs of the same name in separate folders.
    EXPECT_EQ (song->folder, root.getChildFile ("Blue Train_" + id.substring (0, 8)));
    // This is the rate of the first stem, Drums.wav, and not the highest one, which is the 48000
    // of Bass.wav.
    EXPECT_EQ (song->sampleRate, 44100.0);
    // The 48 kHz stem of 480000 samples is the longest: 441000 samples at the song's rate.
    EXPECT_EQ (song->lengthSamples, 441000);

    ASSERT_EQ (song->stems.size(), 5);
    // Collects distinct ids only, so a size of 5 after the loop shows that no two stems share one.
    juce::StringArray stemIds;
    for (int i = 0; i < files.size(); ++i)
    {
        const auto& stem = song->stems.getReference (i);
        SCOPED_TRACE (stem.fileName.toStdString());
        EXPECT_TRUE (isLowerHexId (stem.id));
        stemIds.addIfNotAlreadyThere (stem.id);
        EXPECT_EQ (stem.name, files[i].getFileNameWithoutExtension());
        EXPECT_EQ (stem.fileName, files[i].getFileName());
        EXPECT_EQ (stem.fileSize, files[i].getSize());
        EXPECT_EQ (library.stemFile (id, stem.id), song->folder.getChildFile (stem.fileName));
        EXPECT_TRUE (library.stemFile (id, stem.id).existsAsFile());
    }
    EXPECT_EQ (stemIds.size(), 5);
    // Stems keep the length and rate of their own file; the conversion to the song's rate concerns
    // the song's length alone.
    EXPECT_EQ (song->stems[0].lengthSamples, 44100);
    EXPECT_EQ (song->stems[1].sampleRate, 48000.0);
    EXPECT_EQ (song->stems[1].lengthSamples, 480000);
    EXPECT_EQ (song->stems[2].lengthSamples, 22050);

    // song.json: 8-bit text without byte-order mark, CR LF line ends, keys in the documented order.
    const auto jsonFile = song->folder.getChildFile ("song.json");
    juce::MemoryBlock raw;
    ASSERT_TRUE (jsonFile.loadFileAsData (raw));
    // 0xef is the first byte of a UTF-8 byte-order mark and cannot begin plain JSON text, so this
    // one byte settles it.
    EXPECT_NE (static_cast<const juce::uint8*> (raw.getData())[0], 0xef);
    const auto text = raw.toString();
    EXPECT_TRUE (text.contains ("\r\n"));
    EXPECT_FALSE (text.replace ("\r\n", "").containsChar ('\n'));
    const auto json = juce::JSON::parse (text);
    EXPECT_EQ (keysOf (json), juce::StringArray ({ "id", "name", "sampleRate", "lengthSamples", "stems" }));
    EXPECT_EQ (keysOf (json["stems"][0]),
               juce::StringArray ({ "id", "name", "fileName", "fileSize", "sampleRate", "lengthSamples" }));

    // The first library is still open, so this also shows that song.json was complete on disk when
    // addSong returned, and was not left for the destructor to write.
    SongLibrary reopened (root);
    expectSameSongs (library.getSongs(), reopened.getSongs());
}

TEST_F (SongLibraryTest, FailedImportsLeaveNothingBehind)
{
    const auto good = makeSoxFile (sources, { "a.wav", 44100.0, 1, 1000 });
    const auto otherFolder = makeTempFolder ("other");
    // Same file name from a different folder: both files would land on one path inside the song
    // folder.
    const auto sameName = makeSoxFile (otherFolder, { "a.wav", 44100.0, 1, 1000 });
    const auto text = makeTextFile (sources, "notes.wav", "this is not audio");
    // A WAV file whose header announces no data, so it has a format but no samples.
    const auto wav = withAnnouncedDataSize (makeSoxFile (sources, { "one.wav", 44100.0, 1, 1 }), 0, "empty.wav");

    struct Case
    {
        const char* label;
        juce::Array<juce::File> files;
        juce::String expectedError;
    };
    // In two cases a good file comes before the one that fails. The import must still be refused
    // whole, with the error naming the file at fault.
    const Case cases[] = {
        { "no files", {}, "No files selected." },
        { "text named .wav", { good, text }, "Not a readable audio file: notes.wav" },
        { "zero-length audio", { wav }, "Not a readable audio file: empty.wav" },
        { "missing file", { sources.getChildFile ("gone.wav") }, "Not a readable audio file: gone.wav" },
        { "two files with one name", { good, sameName }, "Could not copy the file: a.wav" },
    };

    SongLibrary library (root);
    int changes = 0;
    library.onChange = [&] { ++changes; };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        juce::String error;
        // An empty id is the sign of failure; the reason comes back through error.
        EXPECT_TRUE (library.addSong ("Song", c.files, error).isEmpty());
        EXPECT_EQ (error, c.expectedError);
        EXPECT_TRUE (library.getSongs().isEmpty());
        // Not even an empty song folder may stay. The cases share one library, so a leftover would
        // also disturb those that follow.
        EXPECT_EQ (listTree (root).size(), 0);
    }
    EXPECT_EQ (changes, 0);
}

TEST_F (SongLibraryTest, FolderNamesUseTheLegalNameOrUnnamed)
{
    const auto file = makeSoxFile (sources, { "take one.wav", 44100.0, 1, 100 });
    SongLibrary library (root);

    struct Case
    {
        const char* name;
        juce::String expectedSong, expectedFolderPrefix;
    };
    // An empty name falls back to the file's name without its extension. The song keeps its name
    // as typed, while the folder loses the characters that file names may not hold: "AC/DC: Live?"
    // gives "ACDC Live_". With nothing left, as for "///", the folder starts with "unnamed_". The
    // name ".." stays, but the id behind it makes it an ordinary folder name.
    const Case cases[] = {
        { "", "take one", "take one_" },
        { "AC/DC: Live?", "AC/DC: Live?", "ACDC Live_" },
        { "..", "..", ".._" },
        { "///", "///", "unnamed_" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::String error;
        const auto id = library.addSong (c.name, { file }, error);
        // Fatal, because the result of findSong is dereferenced right after.
        ASSERT_FALSE (id.isEmpty()) << error;
        const auto* song = library.findSong (id);
        EXPECT_EQ (song->name, c.expectedSong);
        EXPECT_EQ (song->folder, root.getChildFile (c.expectedFolderPrefix + id.substring (0, 8)));
        EXPECT_TRUE (song->folder.isDirectory());
    }
}

TEST_F (SongLibraryTest, DamagedSongFoldersAreSkippedAndNothingOutsideTheRootIsTouched)
{
    const auto outside = root.getParentDirectory();
    // From a song folder such as library/parent-path, "../../outside.wav" leads exactly to this
    // file. That case is therefore refused for its path and not because the file is missing.
    const auto outsideWav = makeSoxFile (outside, { "outside.wav", 44100.0, 1, 100 });
    const auto stemWav = makeSoxFile (sources, { "stem.wav", 44100.0, 1, 100 });
    // The song folders are planted before a library is opened on the root, so nothing has created
    // it yet.
    root.createDirectory();

    const auto stemJson = [] (const juce::String& fileName)
    {
        // JSON::toString adds the quotes and escapes the name, so the backslash case reaches the
        // parser as one backslash and not as a broken escape.
        return "{\"id\": \"s1\", \"name\": \"Stem\", \"fileName\": " + juce::JSON::toString (fileName) +
               ", \"fileSize\": 244}";
    };
    struct Case
    {
        const char* folder;
        juce::String json; // empty: no song.json at all
        bool kept;
    };
    const Case cases[] = {
        { "good", "{\"id\": \"g\", \"name\": \"Good\", \"stems\": [" + stemJson ("stem.wav") + "]}", true },
        { "no-song-json", {}, false },
        { "no-id", "{\"name\": \"No id\", \"stems\": [" + stemJson ("stem.wav") + "]}", false },
        { "bad-json", "{\"id\": \"x\", \"stems\": [", false },
        { "stems-not-array", "{\"id\": \"x\", \"stems\": {}}", false },
        { "missing-stem-file", "{\"id\": \"x\", \"stems\": [" + stemJson ("gone.wav") + "]}", false },
        { "stem-without-id", "{\"id\": \"x\", \"stems\": [{\"fileName\": \"stem.wav\"}]}", false },
        { "parent-path", "{\"id\": \"x\", \"stems\": [" + stemJson ("../../outside.wav") + "]}", false },
        { "dot-dot", "{\"id\": \"x\", \"stems\": [" + stemJson ("..") + "]}", false },
        { "dot", "{\"id\": \"x\", \"stems\": [" + stemJson (".") + "]}", false },
        { "empty-name", "{\"id\": \"x\", \"stems\": [" + stemJson ("") + "]}", false },
        { "absolute", "{\"id\": \"x\", \"stems\": [" + stemJson (outsideWav.getFullPathName()) + "]}", false },
        { "sub-folder", "{\"id\": \"x\", \"stems\": [" + stemJson ("sub/stem.wav") + "]}", false },
        { "backslash", "{\"id\": \"x\", \"stems\": [" + stemJson ("..\\stem.wav") + "]}", false },
        { "not-legal", "{\"id\": \"x\", \"stems\": [" + stemJson ("a:stem.wav") + "]}", false },
        // A single-quoted string, then nesting to the end: JUCE's parser recursed until the stack ended.
        { "deep-nesting", "{\"id\": \"x\", \"name\": '\"', \"stems\": " + juce::String::repeatedString ("[", 200000),
          false },
        { "hostile-after-good",
          "{\"id\": \"x\", \"stems\": [" + stemJson ("stem.wav") + ", " + stemJson ("../../outside.wav") + "]}",
          false },
    };
    for (const auto& c : cases)
    {
        // Each folder gets the same files, so "sub/stem.wav" and "a:stem.wav" name something that
        // exists and can be refused only for the form of the name.
        const auto folder = root.getChildFile (c.folder);
        ASSERT_TRUE (folder.createDirectory());
        ASSERT_TRUE (stemWav.copyFileTo (folder.getChildFile ("stem.wav")));
        ASSERT_TRUE (folder.getChildFile ("sub").createDirectory());
        ASSERT_TRUE (stemWav.copyFileTo (folder.getChildFile ("sub/stem.wav")));
        ASSERT_TRUE (stemWav.copyFileTo (folder.getChildFile ("a:stem.wav")));
        if (c.json.isNotEmpty())
            ASSERT_TRUE (folder.getChildFile ("song.json").replaceWithText (c.json));
    }
    // Taken after the planting and before the library opens, so a difference found later comes
    // from the library's work. It starts one level above the folder with outside.wav, to cover
    // that file's surroundings too.
    const auto outsideBefore = listTree (outside.getParentDirectory());

    SongLibrary library (root);
    // Only "good" loads. In "hostile-after-good" the first stem is usable, yet the path of the
    // second one costs the whole song its place; a stem whose file is merely missing is dropped
    // alone when others remain.
    ASSERT_EQ (library.getSongs().size(), 1);
    const auto& good = library.getSongs().getReference (0);
    EXPECT_EQ (good.id, "g");
    EXPECT_EQ (good.folder, root.getChildFile ("good"));
    // Missing values take their defaults: the song's rate for the stem, 0 for the lengths.
    EXPECT_EQ (good.sampleRate, 44100.0);
    EXPECT_EQ (good.lengthSamples, 0);
    EXPECT_EQ (good.stems[0].sampleRate, 44100.0);
    EXPECT_EQ (good.stems[0].fileSize, 244);
    // The refused songs share the id "x" and the stem id "s1". Asking for them gives an empty
    // File, so they cannot be reached by id either.
    EXPECT_TRUE (library.stemFile ("x", "s1") == juce::File());

    // The folder also holds files that song.json does not mention, and sub with its content;
    // removal takes the folder whole.
    EXPECT_TRUE (library.removeSong ("g"));
    EXPECT_FALSE (root.getChildFile ("good").exists());
    // Skipped folders stay on disk, and nothing outside the library changed.
    const auto after = listTree (outside.getParentDirectory());
    juce::StringArray changed;
    // Finds entries that vanished or changed, since a key missing from the second listing reads as
    // an empty text. The removed song's folder is left out; no other planted folder name starts
    // with "good".
    for (const auto& key : juce::StringArray (outsideBefore.getAllKeys()))
        if (!key.contains ("/library/good") && after[key] != outsideBefore[key])
            changed.add (key);
    // The first loop walks the old keys and cannot see new entries, so this one looks for those.
    for (const auto& key : juce::StringArray (after.getAllKeys()))
        if (!outsideBefore.containsKey (key))
            changed.add (key);
    EXPECT_TRUE (changed.isEmpty()) << changed.joinIntoString (", ");
    EXPECT_TRUE (outsideWav.existsAsFile());
}

TEST_F (SongLibraryTest, StemsWithMissingFilesAreDroppedAndASongWithoutStemsDisappears)
{
    const auto a = makeSoxFile (sources, { "a.wav", 44100.0, 1, 100 });
    const auto b = makeSoxFile (sources, { "b.wav", 48000.0, 1, 100 });
    juce::String error, firstId, secondId;
    {
        SongLibrary library (root);
        // This song will lose one of its two stems, the next one its only stem.
        firstId = library.addSong ("Two stems", { a, b }, error);
        secondId = library.addSong ("One stem", { a }, error);
        ASSERT_FALSE (secondId.isEmpty());
        // Deleted without the library's knowledge. Its list in memory still has both songs
        // complete, which is why a new library is opened below to read the folders.
        ASSERT_TRUE (library.findSong (firstId)->folder.getChildFile ("a.wav").deleteFile());
        ASSERT_TRUE (library.findSong (secondId)->folder.getChildFile ("a.wav").deleteFile());
    }
    SongLibrary library (root);
    ASSERT_EQ (library.getSongs().size(), 1);
    const auto* song = library.findSong (firstId);
    ASSERT_NE (song, nullptr);
    ASSERT_EQ (song->stems.size(), 1);
    EXPECT_EQ (song->stems[0].fileName, "b.wav");
    EXPECT_EQ (library.findSong (secondId), nullptr);
    EXPECT_EQ (listTree (root).size(), 5); // both folders stay on disk: 2 folders, 2 song.json, b.wav
}

TEST_F (SongLibraryTest, RenameAndRemove)
{
    const auto a = makeSoxFile (sources, { "a.wav", 44100.0, 1, 100 });
    SongLibrary library (root);
    int changes = 0;
    juce::String error;
    const auto id = library.addSong ("Old", { a }, error);
    const auto keepId = library.addSong ("Keep", { a }, error);
    // Copied out, because the pointer from findSong should not be relied on after the renames and
    // the removal below.
    const auto stemId = library.findSong (id)->stems[0].id;
    const auto folder = library.findSong (id)->folder;
    const auto json = folder.getChildFile ("song.json");
    // Attached after the two imports, so the counts below start at 0.
    library.onChange = [&] { ++changes; };

    // Backdated so that a rewrite would show: it would move the time to now, even with identical
    // content.
    ASSERT_TRUE (json.setLastModificationTime (juce::Time (2020, 0, 1, 0, 0)));
    // Trimmed, " Old " is the name the song already has: that counts as success, but nothing is
    // written and no change is reported.
    EXPECT_TRUE (library.renameSong (id, " Old "));
    EXPECT_EQ (changes, 0);
    EXPECT_EQ (json.getLastModificationTime(), juce::Time (2020, 0, 1, 0, 0));

    EXPECT_FALSE (library.renameSong (id, "   "));
    EXPECT_FALSE (library.renameSong ("unknown", "New"));
    EXPECT_FALSE (library.renameStem (id, "unknown", "Bass"));
    // The stem id exists, but in the other song: stems are looked up within the given song only.
    EXPECT_FALSE (library.renameStem (keepId, stemId, "Bass"));
    EXPECT_FALSE (library.renameStem (id, stemId, " "));
    EXPECT_EQ (changes, 0);

    EXPECT_TRUE (library.renameSong (id, "  New name "));
    EXPECT_TRUE (library.renameStem (id, stemId, " Bass "));
    EXPECT_TRUE (library.renameStem (id, stemId, "Bass"));
    // Two changes from three calls: the second renameStem asks for the name "Bass" that the first
    // one stored after trimming.
    EXPECT_EQ (changes, 2);
    EXPECT_EQ (library.findSong (id)->folder, folder); // renaming does not move the folder
    {
        // Read from disk by a second library, to show that both renames reached song.json.
        SongLibrary reopened (root);
        EXPECT_EQ (reopened.findSong (id)->name, "New name");
        EXPECT_EQ (reopened.findSong (id)->stems[0].name, "Bass");
    }

    EXPECT_FALSE (library.removeSong ("unknown"));
    EXPECT_TRUE (library.removeSong (id));
    // The two renames and one removal make 3; the attempt with the unknown id is not counted.
    EXPECT_EQ (changes, 3);
    EXPECT_FALSE (folder.exists());
    EXPECT_EQ (library.findSong (id), nullptr);
    EXPECT_EQ (library.stemFile (id, stemId), juce::File());
    ASSERT_EQ (library.getSongs().size(), 1);
    EXPECT_EQ (library.getSongs()[0].id, keepId);
    EXPECT_EQ (SongLibrary (root).getSongs().size(), 1);
}

TEST_F (SongLibraryTest, SongListFormHoldsExactlyTheDocumentedKeys)
{
    // The longest stem comes first and has the higher rate, so the song takes 48000 Hz and 4800
    // samples. The 100 samples of b.wav come to about 109 at that rate.
    const auto a = makeSoxFile (sources, { "a.wav", 48000.0, 2, 4800 });
    const auto b = makeSoxFile (sources, { "b.wav", 44100.0, 1, 100 });
    SongLibrary library (root);
    juce::String error;
    const auto first = library.addSong ("First", { a, b }, error);
    const auto second = library.addSong ("Second", { b }, error);

    const auto list = library.toVar();
    ASSERT_TRUE (list.isArray());
    ASSERT_EQ (list.size(), 2);
    // The list keeps the order of the imports.
    EXPECT_EQ (list[0]["id"].toString(), first);
    EXPECT_EQ (list[1]["id"].toString(), second);
    for (int i = 0; i < list.size(); ++i)
    {
        // The song's keys are those of song.json, but a stem here has no sampleRate or
        // lengthSamples.
        EXPECT_EQ (keysOf (list[i]), juce::StringArray ({ "id", "name", "sampleRate", "lengthSamples", "stems" }));
        for (int s = 0; s < list[i]["stems"].size(); ++s)
            EXPECT_EQ (keysOf (list[i]["stems"][s]), juce::StringArray ({ "id", "name", "fileName", "fileSize" }));
    }
    EXPECT_EQ (list[0]["name"].toString(), "First");
    EXPECT_EQ ((double) list[0]["sampleRate"], 48000.0);
    EXPECT_EQ ((juce::int64) list[0]["lengthSamples"], 4800);
    EXPECT_EQ (list[0]["stems"][1]["fileName"].toString(), "b.wav");
    EXPECT_EQ ((juce::int64) list[0]["stems"][1]["fileSize"], b.getSize());

    // The one-line wire form parses back to the same values.
    const auto reparsed = juce::JSON::parse (juce::JSON::toString (list, true));
    // The parser chooses the number type by the text it reads; the cast to int64 makes the
    // comparison independent of that choice.
    EXPECT_EQ ((juce::int64) reparsed[0]["stems"][0]["fileSize"], a.getSize());
}

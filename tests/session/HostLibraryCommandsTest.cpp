// The host's library commands without a display: dropped files and folders, adding, renaming and
// removing songs, and the song information text.

#include <gtest/gtest.h>

#include "HostLibraryTestSupport.h"
#include "support/SongFixtures.h"

namespace
{
using namespace tambrel::test;
using corvala::HostLibraryCommands;

// Feeds generated audio files to the library commands of an otherwise empty host session and
// compares the library, the log and the song.json on disk. Adding and dropping only start an
// import, so the results may be read after waitForImports has returned; renaming and removing have
// taken effect when the call returns. A listener gathers the log lines and counts the changes to
// the song list. The files on disk are read by python, so that the check does not rely on the code
// that wrote them.
juce::File wavIn (const juce::File& folder, const juce::String& name)
{
    return makeSoxFile (folder, { name, 44100.0, 1, 2205 });
}

/** The song's name and its stems' names as "name: stem|stem", read from its song.json by python. */
juce::String songJsonByPython (const juce::File& songFolder)
{
    juce::String output;
    // Only single quotes inside the script, since the command line wraps it in double quotes.
    const auto script = "import json,sys; d=json.load(open(sys.argv[1],encoding='utf-8')); "
                        "print(d['name']+': '+'|'.join(s['name'] for s in d['stems']))";
    runCommand ("python3 -c \"" + juce::String (script) + "\" " +
                    songFolder.getChildFile ("song.json").getFullPathName().quoted(),
                &output);
    // print ends with a line break, which would spoil the comparison. If python fails, the text
    // does not match and the test fails.
    return output.trim();
}

// The opening quote in the search text keeps "Import skipped", "Import failed" and "Import of" in
// the list. The progress line itself is checked in the test for adding.
juce::StringArray withoutProgress (const juce::StringArray& lines)
{
    juce::StringArray kept;
    for (const auto& line : lines)
        if (!line.startsWith ("Importing \""))
            kept.add (line);
    return kept;
}

struct DropCase
{
    const char* label;
    // A function, because the files have to be created in a new folder when the case runs, not
    // when the table is built.
    std::function<juce::StringArray (const juce::File& work)> paths;
    juce::StringArray songs; // "name: stem|stem" in library order
    juce::StringArray log;   // without the progress lines
};

// The outcome depends on what was dropped: a folder becomes one song with its audio files as
// stems, a loose audio file becomes a song of its own.
TEST (HostLibraryCommands, DroppedFilesAndFoldersBecomeSongs)
{
    const DropCase cases[] = {
        { "a folder's audio files in natural order",
          [] (const juce::File& work)
          {
              const auto set = work.getChildFile ("Set");
              set.createDirectory();
              // Created out of order on purpose. Numbers count as numbers and case is ignored,
              // giving 1, 2, 10; plain character order would put "Track 10" before "track 2".
              for (const auto* name : { "Track 10.wav", "track 2.wav", "Track 1.wav" })
                  wavIn (set, name);
              makeTextFile (set, "notes.txt", "not audio");
              // Subfolders are not searched, so "deeper" must not turn up among the stems.
              const auto nested = set.getChildFile ("more");
              nested.createDirectory();
              wavIn (nested, "deeper.wav");
              return juce::StringArray{ set.getFullPathName() };
          },
          { "Set: Track 1|track 2|Track 10" },
          { "1 song added by drag & drop." } },
        { "a folder without audio files",
          [] (const juce::File& work)
          {
              const auto empty = work.getChildFile ("Empty");
              empty.createDirectory();
              makeTextFile (empty, "readme.txt", "nothing");
              return juce::StringArray{ empty.getFullPathName() };
          },
          {},
          { "Import skipped: \"Empty\" contains no audio files." } },
        { "one file",
          [] (const juce::File& work) { return juce::StringArray{ wavIn (work, "Solo Take.wav").getFullPathName() }; },
          { "Solo Take: Solo Take" },
          { "1 song added by drag & drop." } },
        { "a folder and two files",
          [] (const juce::File& work)
          {
              const auto band = work.getChildFile ("Band");
              band.createDirectory();
              // "b" is written before "a", so the expected a|b cannot come from the order of
              // creation.
              wavIn (band, "b.wav");
              wavIn (band, "a.wav");
              // The capital ending of "x.WAV" must be accepted as well.
              return juce::StringArray{ band.getFullPathName(), wavIn (work, "x.WAV").getFullPathName(),
                                        wavIn (work, "y.wav").getFullPathName() };
          },
          { "Band: a|b", "x: x", "y: y" },
          { "3 songs added by drag & drop." } },
        { "a text file",
          [] (const juce::File& work)
          { return juce::StringArray{ makeTextFile (work, "notes.txt", "hello").getFullPathName() }; },
          {},
          {} },
        { "failures and skips keep their order and count no song",
          [] (const juce::File& work)
          {
              const auto empty = work.getChildFile ("Nothing");
              empty.createDirectory();
              // Four fates in one drop: an audio ending with unreadable content, a folder without
              // audio, a path that is not absolute and a good file. The relative path leaves
              // neither a song nor a log line.
              return juce::StringArray{ makeTextFile (work, "broken.wav", "not a wave").getFullPathName(),
                                        empty.getFullPathName(), "relative.wav",
                                        wavIn (work, "good.wav").getFullPathName() };
          },
          { "good: good" },
          { "Import of \"broken.wav\" failed: Not a readable audio file: broken.wav",
            "Import skipped: \"Nothing\" contains no audio files.", "1 song added by drag & drop." } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        // A new session for each case, so songs and reports of the case before cannot be counted.
        auto host = makeEmptyHostSession();
        HostLibraryReports reports;
        host->setListener (&reports);

        host->getLibraryCommands().importDropped (c.paths (makeTempFolder ("drop")));
        ASSERT_TRUE (waitForImports (*host));

        EXPECT_EQ (withoutProgress (reports.log), c.log);
        juce::StringArray songs;
        for (const auto& song : host->getLibrary().getSongs())
        {
            juce::StringArray stems;
            for (const auto& stem : song.stems)
                stems.add (stem.name);
            songs.add (song.name + ": " + stems.joinIntoString ("|"));
            // Compares the song in memory, the entry just added to the list, with its file on
            // disk.
            EXPECT_EQ (songJsonByPython (song.folder), songs[songs.size() - 1]);
        }
        EXPECT_EQ (songs, c.songs);
        // One report for each imported song and none for failures or skips; the drop of three
        // songs reports three times.
        EXPECT_EQ (reports.songChanges, c.songs.size());
    }
}

TEST (HostLibraryCommands, AddRenameAndRemove)
{
    auto host = makeEmptyHostSession();
    HostLibraryReports reports;
    host->setListener (&reports);
    auto& commands = host->getLibraryCommands();
    const auto stems = makeTempFolder ("Night Set");
    // Drums before bass, which fixes the stem order that the renaming below relies on.
    const juce::Array<juce::File> files{ wavIn (stems, "drums.wav"), wavIn (stems, "bass.wav") };

    // The suggested name is that of the folder holding the files.
    EXPECT_EQ (HostLibraryCommands::defaultSongName (files), "Night Set");
    // The blanks around the name test three places: the library and the progress line trim it, the
    // line after the import shows it as typed.
    commands.addSong ("  Blue Train ", files);
    // Queued behind a good import, it shows that a failure is logged after it and adds no song.
    commands.addSong ("Bad", { makeTextFile (stems, "fake.wav", "text") });
    ASSERT_TRUE (waitForImports (*host));
    EXPECT_EQ (
        withoutProgress (reports.log),
        juce::StringArray ({ "Song imported:   Blue Train ", "Import failed: Not a readable audio file: fake.wav" }));
    EXPECT_EQ (reports.log[0], "Importing \"Blue Train\" (2 files)...");

    auto& library = host->getLibrary();
    ASSERT_EQ (library.getSongs().size(), 1);
    // A copy, because its ids are still needed after the song has been renamed and removed.
    const auto song = library.getSongs()[0];
    EXPECT_EQ (song.name, "Blue Train");
    ASSERT_EQ (song.stems.size(), 2);

    // A blank stem name leaves that stem alone; the line names the song as typed, trimmed.
    reports.log.clear();
    // The two lists belong together by position: the first id gets " Kit ", stored as "Kit", and
    // the second gets blanks and stays "bass".
    commands.renameSong (song.id, " Green Train ", { song.stems[0].id, song.stems[1].id }, { " Kit ", "  " });
    // Looked up again, since the copy above still has the old names.
    const auto* renamed = library.findSong (song.id);
    ASSERT_NE (renamed, nullptr);
    EXPECT_EQ (renamed->name, "Green Train");
    EXPECT_EQ (renamed->stems[0].name, "Kit");
    EXPECT_EQ (renamed->stems[1].name, "bass");
    EXPECT_EQ (songJsonByPython (renamed->folder), "Green Train: Kit|bass");
    EXPECT_EQ (reports.log, juce::StringArray ({ "Song renamed: Green Train" }));

    reports.log.clear();
    // Taken before the removal, after which the pointer into the library must not be used.
    const auto folder = renamed->folder;
    commands.removeSong (song.id);
    EXPECT_EQ (reports.log, juce::StringArray ({ "Song removed: Green Train" }));
    EXPECT_FALSE (folder.exists());
    EXPECT_TRUE (library.getSongs().isEmpty());

    // A song that is no longer there is not reported as removed.
    commands.removeSong (song.id);
    // Still the one line from the first removal.
    EXPECT_EQ (reports.log.size(), 1);
}

// Separates the two halves of an import: copying needs neither the library lock nor the message
// thread, and only entering the song into the list needs them.
TEST (HostLibraryCommands, ImportsCopyWhileTheLibraryLockIsHeldElsewhere)
{
    auto host = makeEmptyHostSession();
    HostLibraryReports reports;
    host->setListener (&reports);
    const auto root = host->getLibrary().getRootFolder();
    // One minute of stereo, so there is real copying to do while the lock is held.
    const auto big = makeSoxFile (makeTempFolder ("big"), { "long take.wav", 48000.0, 2, 48000 * 60 });

    // A connection thread answering a query holds the lock for as long as the test wants.
    juce::WaitableEvent holding, release;
    std::thread query (
        [&]
        {
            const juce::ScopedLock lock (host->getLibraryLock());
            holding.signal();
            // The limit lets the thread end by itself if nobody signals.
            release.wait (60000);
        });
    // Without this wait the import could begin before the other thread owns the lock, and the test
    // would prove nothing.
    holding.wait();

    host->getLibraryCommands().addSong ("Long", { big });
    // The copy finishes with the lock taken and without the message thread, which is not pumped here...
    bool copied = false;
    // Up to 3000 rounds of 20 ms, one minute in all. pumpUntil would deliver messages and hide an
    // import that depends on them.
    for (int waited = 0; waited < 60000 && !copied; waited += 20)
    {
        // A song.json in a song folder is taken as the sign of a finished copy.
        for (const auto& folder : root.findChildFiles (juce::File::findDirectories, false))
            copied = copied || folder.getChildFile ("song.json").existsAsFile();
        juce::Thread::sleep (20);
    }
    // Released and joined before the result is checked, so the thread has ended whatever the
    // outcome.
    release.signal();
    query.join();
    EXPECT_TRUE (copied);

    // ...and only the list waits for it.
    ASSERT_TRUE (waitForImports (*host));
    ASSERT_EQ (host->getLibrary().getSongs().size(), 1);
    // Equal sizes show that the whole file was taken over.
    EXPECT_EQ (host->getLibrary().getSongs()[0].stems[0].fileSize, big.getSize());
    EXPECT_TRUE (reports.log.contains ("Song imported: Long"));
}

TEST (HostLibraryCommands, LeavingDuringAnImportLeavesNoHalfSong)
{
    // Two minutes of stereo make it likely that the import is still running when the host goes.
    const auto big = makeSoxFile (makeTempFolder ("big"), { "long take.wav", 48000.0, 2, 48000 * 120 });
    auto host = makeEmptyHostSession();
    // Kept because the library goes with the host, while its folder is examined afterwards.
    const auto root = host->getLibrary().getRootFolder();
    host->getLibraryCommands().addSong ("Long", { big });
    // Waits for the first trace of the import on disk. The result is not checked, because the
    // condition at the end must hold whether the import was still waiting, running or done.
    pumpUntil ([&] { return root.getNumberOfChildFiles (juce::File::findDirectories) > 0; }, 10000);
    // The import must have finished or cleaned up by the time this returns, as the folders are
    // examined right after it.
    host.reset();

    // Either the import had finished (a whole song) or it stopped and took its folder with it.
    for (const auto& folder : root.findChildFiles (juce::File::findDirectories, false))
        EXPECT_TRUE (folder.getChildFile ("song.json").existsAsFile()) << folder.getFullPathName();
}

TEST (HostLibraryCommands, SongInformation)
{
    corvala::LibrarySong song;
    song.sampleRate = 48000.0;
    // 90 seconds at 48000 samples per second, shown as 1.5 minutes.
    song.lengthSamples = 48000 * 90;
    song.stems.add ({ "1", "Bass", "bass.wav", 10, 48000.0, 10 });
    song.stems.add ({ "2", "Drums", "drums.wav", 10, 48000.0, 10 });
    EXPECT_EQ (HostLibraryCommands::songInfo (&song), "48.0 kHz, 1.5 min\n- Bass\n- Drums");

    song.sampleRate = 44100.0;
    // 6 seconds divided by 60 give the 0.1.
    song.lengthSamples = 44100 * 6; // 0.1 min
    song.stems.removeLast();
    EXPECT_EQ (HostLibraryCommands::songInfo (&song), "44.1 kHz, 0.1 min\n- Bass");

    song.sampleRate = 0.0; // a damaged song.json must not divide by zero
    EXPECT_EQ (HostLibraryCommands::songInfo (&song), "0.0 kHz, 0.0 min\n- Bass");
    // No song selected gives an empty text.
    EXPECT_EQ (HostLibraryCommands::songInfo (nullptr), "");
}
} // namespace

/*
 * Exercises the settings store through readSetting, writeSetting, reloadSettings and settingsFile.
 * The store keeps its values in memory between calls, so the fixture deletes the file and reloads
 * around each test; otherwise one test's values would reach the next. Test content is planted in
 * the file either with a reload, or without one so that memory and disk disagree. The checks then
 * read through the store, or parse the file on their own to see what was stored.
 */
#include <atomic>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "storage/Settings.h"
#include "support/TestEnvironment.h"

using namespace corvala;

namespace
{
class SettingsTest : public ::testing::Test
{
protected:
    void SetUp() override { removeFile(); }
    void TearDown() override { removeFile(); }

    static void removeFile()
    {
        // Delete first, then reload: the other way round, the store would take the old values into
        // memory again.
        settingsFile().deleteFile();
        reloadSettings();
    }

    /** The file as another program would write it: the store learns of it only through reloadSettings. */
    static void writeBehindTheStoresBack (const juce::String& text)
    {
        // ASSERT_TRUE needs a function returning void, and it ends this helper alone: the calling
        // test goes on, with the failure recorded.
        ASSERT_TRUE (settingsFile().replaceWithText (text));
    }

    static void writeRaw (const juce::String& text)
    {
        writeBehindTheStoresBack (text);
        reloadSettings();
    }
};
} // namespace

TEST_F (SettingsTest, DataFolderIsCorvalaUnderTheUsersConfigFolder)
{
    const auto file = settingsFile();
    EXPECT_EQ (file.getFileName(), "settings.json");
    EXPECT_EQ (file.getParentDirectory().getFileName(), "Corvala");
    // The folder exists before a setting is written, but the file does not: neither settingsFile()
    // nor the reload in SetUp creates it.
    EXPECT_TRUE (file.getParentDirectory().isDirectory());
    EXPECT_FALSE (file.existsAsFile());
}

TEST_F (SettingsTest, UnusableFilesReadAsDefaultsAndTheFirstWriteReplacesThem)
{
    struct Case
    {
        const char* label;
        const char* content; // nullptr: no file at all
    };
    const Case cases[] = {
        { "no file", nullptr },
        { "empty file", "" },
        { "a JSON array", "[1, 2, 3]" },
        { "plain text", "hello there" },
        { "truncated object", "{\"hostPort\": 12" },
        { "a JSON number", "42" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        // The write at the end of the previous case left a usable file behind. The "no file" case
        // plants nothing itself and depends on this.
        removeFile();
        if (c.content != nullptr)
            writeRaw (c.content);

        // The truncated object mentions hostPort 12, so getting 47800 shows that a half-read
        // object is dropped whole.
        EXPECT_EQ ((int) readSetting ("hostPort", 47800), 47800);
        EXPECT_EQ (readSetting ("hostName", "x").toString(), "x");

        writeSetting ("hostPort", 5000);
        const auto parsed = juce::JSON::parse (settingsFile());
        auto* object = parsed.getDynamicObject();
        ASSERT_NE (object, nullptr);
        // One property means that neither the old content nor the defaults passed to readSetting
        // above got into the file.
        EXPECT_EQ (object->getProperties().size(), 1);
        EXPECT_EQ ((int) object->getProperty ("hostPort"), 5000);
    }
}

TEST_F (SettingsTest, ForeignKeysAreKeptInTheirOrderAndRewritesKeepOneProperty)
{
    writeRaw ("{\"zeta\": 1, \"alpha\": {\"nested\": [1, 2]}, \"hostPort\": 1}");

    // The repeated write of hostPort surrounds a new key: hostPort must keep index 2 and newKey go
    // to the end, giving 4 properties and not 5.
    writeSetting ("hostPort", 2);
    writeSetting ("newKey", "v");
    writeSetting ("hostPort", 3);

    const auto parsed = juce::JSON::parse (settingsFile());
    const auto& props = parsed.getDynamicObject()->getProperties();
    ASSERT_EQ (props.size(), 4);
    EXPECT_EQ (props.getName (0).toString(), "zeta");
    EXPECT_EQ (props.getName (1).toString(), "alpha");
    EXPECT_EQ (props.getName (2).toString(), "hostPort");
    EXPECT_EQ (props.getName (3).toString(), "newKey");
    EXPECT_EQ ((int) props.getValueAt (2), 3);
    EXPECT_EQ ((int) parsed["alpha"]["nested"][1], 2);
}

TEST_F (SettingsTest, ValuesOfAnotherTypeConvertThroughVar)
{
    writeRaw ("{\"showIps\": \"true\", \"hostPort\": \"1234\", \"manualOffsetMs\": 7, \"hostName\": 12.5}");

    EXPECT_TRUE ((bool) readSetting ("showIps", false));
    EXPECT_EQ ((int) readSetting ("hostPort", 47800), 1234);
    EXPECT_DOUBLE_EQ ((double) readSetting ("manualOffsetMs", 0.0), 7.0);
    EXPECT_EQ (readSetting ("hostName", "").toString(), "12.5");
}

TEST_F (SettingsTest, WrittenFileUsesCrLfAndNoByteOrderMarkAndKeepsTypes)
{
    writeSetting ("hostName", juce::String::fromUTF8 ("Zo\xc3\xab"));
    writeSetting ("manualOffsetMs", 12.25);
    writeSetting ("showIps", true);

    juce::MemoryBlock bytes;
    ASSERT_TRUE (settingsFile().loadFileAsData (bytes));
    const auto* data = static_cast<const unsigned char*> (bytes.getData());
    // Guards the three byte accesses below.
    ASSERT_GT (bytes.getSize(), 3u);
    EXPECT_FALSE (data[0] == 0xef && data[1] == 0xbb && data[2] == 0xbf);

    const auto text = bytes.toString();
    EXPECT_TRUE (text.contains ("\r\n"));
    // With the CR LF pairs taken out, a line feed that is left would be a bare one, so the two
    // checks together rule out mixed line ends.
    EXPECT_FALSE (text.replace ("\r\n", "").containsChar ('\n'));

    EXPECT_EQ (readSetting ("hostName", "").toString(), juce::String::fromUTF8 ("Zo\xc3\xab"));
    EXPECT_DOUBLE_EQ ((double) readSetting ("manualOffsetMs", 0.0), 12.25);
    // A cast to bool would also accept 1 or "true"; isBool checks the stored type itself.
    EXPECT_TRUE (readSetting ("showIps", false).isBool());
}

TEST_F (SettingsTest, AReaderRacingWritesNeverSeesAPartialFile)
{
    // Both keys must exist before the reader starts, or it would count their absence as a partial
    // read.
    writeSetting ("counter", 0);
    writeSetting ("padding", juce::String::repeatedString ("x", 4000));

    std::atomic<bool> done{ false };
    std::atomic<int> partialReads{ 0 };
    std::thread reader (
        [&]
        {
            // -1 is not among the written counters (0 to 1000), so it can only be the default for
            // a missing key. The padding stays at 4000 characters throughout.
            while (!done.load())
                if (readSetting ("counter", -1).equals (-1) || readSetting ("padding", "").toString().length() != 4000)
                    ++partialReads;
        });

    for (int i = 1; i <= 1000; ++i)
        writeSetting ("counter", i);

    // Set before the join, or the reader would loop on and join would not return.
    done = true;
    reader.join();
    EXPECT_EQ (partialReads.load(), 0);
    EXPECT_EQ ((int) readSetting ("counter", 0), 1000);
}

TEST_F (SettingsTest, ReadsComeFromMemoryAndWritesKeepWhatAnotherInstanceWrote)
{
    writeSetting ("hostName", "Ada");
    EXPECT_EQ (readSetting ("hostName", "").toString(), "Ada");

    // Another instance of the program rewrites the file: reads keep the value held in memory...
    writeBehindTheStoresBack ("{\"hostName\": \"Bob\", \"hostPort\": 5000}");
    EXPECT_EQ (readSetting ("hostName", "").toString(), "Ada");
    EXPECT_EQ ((int) readSetting ("hostPort", 47800), 47800);

    // ...and a write starts from the file, so the other instance's keys survive it.
    writeSetting ("showIps", true);
    const auto parsed = juce::JSON::parse (settingsFile());
    EXPECT_EQ (parsed["hostName"].toString(), "Bob");
    EXPECT_EQ ((int) parsed["hostPort"], 5000);
    EXPECT_TRUE ((bool) parsed["showIps"]);
    // No reload came before this: the write also took the file's keys into memory.
    EXPECT_EQ (readSetting ("hostName", "").toString(), "Bob");
    EXPECT_EQ ((int) readSetting ("hostPort", 47800), 5000);

    writeBehindTheStoresBack ("{\"hostName\": \"Cy\"}");
    reloadSettings();
    EXPECT_EQ (readSetting ("hostName", "").toString(), "Cy");
}

TEST_F (SettingsTest, AWriteThatFailsKeepsTheChosenValueInMemory)
{
    writeSetting ("hostPort", 1000);
    // A folder with something in it in the file's place: replacing it fails.
    ASSERT_TRUE (settingsFile().deleteFile());
    // create() makes missing parent folders too, so settings.json itself becomes a folder holding
    // "keep".
    ASSERT_TRUE (settingsFile().getChildFile ("keep").create());

    writeSetting ("hostPort", 2000);
    EXPECT_TRUE (settingsFile().isDirectory());
    // 1000 would mean the failed write was rolled back, 47800 that the value was lost.
    EXPECT_EQ ((int) readSetting ("hostPort", 47800), 2000);

    // TearDown's deleteFile cannot remove a folder that has content, so later tests would find it
    // in the file's place.
    ASSERT_TRUE (settingsFile().deleteRecursively());
    reloadSettings();
}

TEST_F (SettingsTest, AnotherHomeReadsTheSettingsOfItsOwnDataFolder)
{
    /** HOME set for the scope, as a test process that isolates its own does. */
    struct ScopedHome
    {
        explicit ScopedHome (const juce::File& home) { ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1); }
        ~ScopedHome() { ::setenv ("HOME", previous.toRawUTF8(), 1); }
        // Member initialisers run before the constructor's body, so this copies the old HOME
        // before setenv replaces it.
        const juce::String previous{ std::getenv ("HOME") };
    };

    writeSetting ("musicianName", "first");
    const auto otherHome = tambrel::test::makeTempFolder ("home");
    {
        const ScopedHome home (otherHome);
        EXPECT_TRUE (settingsFile().isAChildOf (otherHome));
        // There is no reloadSettings here: the store has to notice the changed folder itself and
        // not answer "first" from memory.
        EXPECT_EQ (readSetting ("musicianName", "none").toString(), "none");
        writeSetting ("musicianName", "second");
    }
    EXPECT_EQ (readSetting ("musicianName", "").toString(), "first");

    const ScopedHome home (otherHome);
    EXPECT_EQ (readSetting ("musicianName", "").toString(), "second");
}

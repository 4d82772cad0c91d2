#include <gtest/gtest.h>

#include "audio/RecordingExportRunner.h"
#include "RecordingsPanelFixture.h"
#include "support/Mp3Analysis.h"
#include "support/WidgetTestHelpers.h"

using namespace corvala;
using namespace tambrel::test;

namespace
{
constexpr double rate = 48000.0;
constexpr juce::int64 length = 48000; // one second

/** A recording of two tracks: a 440 Hz backing stem and a 1000 Hz mono take, each at half scale. */
juce::File makeJam (const juce::String& folderName, const juce::String& song)
{
    return makeRecording (folderName, song, "2024-07-01", rate, length,
                          { { "stem_01_Keys.wav", "Keys", "stem", 2, "sine 440", "vol 0.5" },
                            { "take_bob.wav", "bob", "musician", 1, "sine 1000", "vol 0.5" } });
}

bool exportDone (RecordingsPanel& p)
{
    return pumpUntil ([&] { return !p.exporting; }, 30000);
}
} // namespace

TEST_F (RecordingsPanelTest, ExportWritesTheRemixAsShownWhileOnlyItsControlsWait)
{
    if (!hasProgram ("ffmpeg") || !hasProgram ("ffprobe"))
        GTEST_SKIP() << "ffmpeg is not installed";

    const auto folder = makeJam ("Night_2024-07-01", "Night Jam");
    player.deviceRate = 44100.0; // the export follows the recording's rate, not the device's
    auto& p = makePanel (player.makeOptions());
    ASSERT_TRUE (loadRecording (p, player, folder));

    p.strips[0]->gainSlider.setValue (-6.0206, juce::sendNotificationSync);
    clickAndWait (p.strips[1]->muteButton);
    p.bitrateBox.setSelectedId (320);

    clickAndWait (p.exportButton);
    EXPECT_TRUE (p.exporting);
    EXPECT_EQ (p.statusLabel.getText(), "Exporting MP3...");
    EXPECT_EQ (statusColour (p), juce::Colour (palette::muted));
    EXPECT_FALSE (p.exportButton.isEnabled());
    EXPECT_FALSE (p.bitrateBox.isEnabled());
    EXPECT_TRUE (p.loadButton.isEnabled());
    EXPECT_TRUE (p.playButton.isEnabled());
    p.exportClicked(); // a second click while it runs does nothing
    const auto generation = p.requestGeneration;

    ASSERT_TRUE (exportDone (p));
    EXPECT_EQ (p.requestGeneration, generation);
    const auto mp3File = folder.getChildFile ("Night Jam mix.mp3");
    EXPECT_EQ (p.statusLabel.getText(), "Exported: " + mp3File.getFullPathName());
    EXPECT_EQ (statusColour (p), juce::Colour (palette::ok));
    EXPECT_TRUE (p.exportButton.isEnabled());
    EXPECT_TRUE (p.bitrateBox.isEnabled());

    const auto mp3 = decodeMp3 (mp3File);
    ASSERT_TRUE (mp3.ok);
    EXPECT_EQ (mp3.channels, 2);
    EXPECT_EQ (mp3.sampleRate, rate);
    EXPECT_NEAR ((double) mp3.frames(), (double) length, 1152.0);
    for (size_t c = 0; c < 2; ++c)
    {
        EXPECT_NEAR (toneAmplitude (mp3.samples[c], rate, 440.0, 4800, 43200), 0.25, 0.025) << "channel " << c;
        EXPECT_LT (toneAmplitude (mp3.samples[c], rate, 1000.0, 4800, 43200), 0.01) << "channel " << c;
    }

    // A second export of the same recording gets a file of its own.
    clickAndWait (p.exportButton);
    ASSERT_TRUE (exportDone (p));
    EXPECT_TRUE (folder.getChildFile ("Night Jam mix (2).mp3").existsAsFile());
    EXPECT_TRUE (mp3File.existsAsFile());
}

TEST_F (RecordingsPanelTest, AnExportThatCannotDecodeSaysSoAndWritesNothing)
{
    const auto folder = makeJam ("Lost", "Lost");
    auto& p = makePanel (player.makeOptions());
    ASSERT_TRUE (loadRecording (p, player, folder));
    ASSERT_TRUE (folder.getChildFile ("take_bob.wav").deleteFile());

    clickAndWait (p.exportButton);
    ASSERT_TRUE (exportDone (p));
    EXPECT_TRUE (p.statusLabel.getText().startsWith ("Export failed: ")) << p.statusLabel.getText();
    EXPECT_EQ (statusColour (p), juce::Colour (palette::error));
    EXPECT_TRUE (p.exportButton.isEnabled());
    EXPECT_TRUE (folder.findChildFiles (juce::File::findFiles, false, "*.mp3").isEmpty());
}

TEST_F (RecordingsPanelTest, OnlyTheNewestLoadOrExportSpeaks)
{
    const auto first = makeJam ("a first", "First");
    const auto second = makeJam ("b second", "Second");
    auto& p = makePanel (player.makeOptions());
    ASSERT_TRUE (loadRecording (p, player, first));

    // An export started after a load drops the load's result; the export is reported.
    ASSERT_TRUE (selectRecording (p, second));
    p.loadClicked();
    p.exportClicked();
    ASSERT_TRUE (exportDone (p));
    pumpFor (300); // the load's decode has long finished too
    EXPECT_EQ (player.loads.size(), 1u);
    EXPECT_EQ (p.loadedFolder, first);
    EXPECT_TRUE (p.statusLabel.getText().startsWith ("Exported: ")) << p.statusLabel.getText();
    EXPECT_TRUE (first.getChildFile ("First mix.mp3").existsAsFile());

    // A load started while an export runs is shown; the export still writes its file.
    p.exportClicked();
    ASSERT_TRUE (selectRecording (p, second));
    p.loadClicked();
    ASSERT_TRUE (exportDone (p));
    ASSERT_TRUE (pumpUntil ([&] { return player.loads.size() == 2; }, 20000));
    pumpFor (100);
    EXPECT_EQ (p.statusLabel.getText(), "Loaded - press Play, adjust the stems, then export.");
    EXPECT_EQ (p.loadedFolder, second);
    EXPECT_TRUE (first.getChildFile ("First mix (2).mp3").existsAsFile());
}

TEST_F (RecordingsPanelTest, AnExportOutlivesItsPanel)
{
    const auto folder = makeJam ("gone", "Gone");
    auto& p = makePanel (player.makeOptions());
    ASSERT_TRUE (loadRecording (p, player, folder));
    p.exportClicked();
    panel.reset();
    // Done once the whole mix decodes from the file; the verdict then arrives and finds no panel.
    EXPECT_TRUE (pumpUntil (
        [&]
        {
            const auto mp3 = decodeMp3 (folder.getChildFile ("Gone mix.mp3"));
            return mp3.ok && mp3.frames() >= length - 1152;
        },
        30000));
    pumpFor (300);
}

TEST_F (RecordingsPanelTest, QuittingDuringAnExportLeavesNoFileUnderTheFinalName)
{
    // Two minutes of audio: the export is far from done when the program quits.
    const auto folder = makeRecording ("long", "Long", "2024-07-02", 32000.0, 120 * 32000,
                                       { { "stem_01_Keys.wav", "Keys", "stem", 1 } });
    auto& p = makePanel (player.makeOptions());
    ASSERT_TRUE (loadRecording (p, player, folder));
    p.exportClicked();

    const auto target = folder.getChildFile ("Long mix.mp3");
    const auto temporary = RecordingExport::temporaryFileFor (target);
    ASSERT_TRUE (pumpUntil ([&] { return temporary.getSize() > 0; }, 30000));

    // What JUCE does at shutdown, before static destruction: it returns once the export stopped.
    RecordingExportRunner::deleteInstance();
    EXPECT_FALSE (target.exists());
    EXPECT_FALSE (temporary.exists());
    EXPECT_TRUE (folder.findChildFiles (juce::File::findFiles, false, "*.mp3*").isEmpty());

    ASSERT_TRUE (exportDone (p));
    EXPECT_EQ (p.statusLabel.getText(), RecordingExport::cancelledText);
}

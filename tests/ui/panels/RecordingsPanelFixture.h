#pragma once

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "storage/RecordingFiles.h"
#include "storage/Settings.h"
#include "support/SongFixtures.h"
#include "support/TestEnvironment.h"
#include "ui/panels/RecordingsPanel.h"
#include "ui/style/CorvalaLookAndFeel.h"

namespace tambrel::test
{
/** The owner's player as the panel sees it through its hooks: it records every call. */
struct FakePlayer
{
    struct Load
    {
        juce::String id, song;
        double sampleRate = 0.0;
        juce::int64 lengthSamples = 0;
        std::vector<corvala::songloader::DecodedStem> stems;
    };

    bool free = true;
    double deviceRate = 44100.0;
    juce::String refuseWith;     // a non-empty text makes loadIntoPlayer fail with it
    bool refuseSilently = false; // loadIntoPlayer fails without an error text
    juce::String loadedId;
    bool playing = false;
    double position = 0.0, length = 0.0;
    float level = 0.0f;

    std::vector<Load> loads;
    std::vector<std::pair<int, float>> gains;
    std::vector<std::pair<int, bool>> mutes;
    std::vector<std::pair<int, corvala::FxSettings>> chains;
    std::vector<double> seeks;
    int unloads = 0, plays = 0, pauses = 0, stops = 0;

    corvala::RecordingsPanel::Options makeOptions()
    {
        corvala::RecordingsPanel::Options o;
        o.isPlayerFree = [this] { return free; };
        o.getSampleRate = [this] { return deviceRate; };
        o.loadIntoPlayer = [this] (const juce::String& id, const juce::String& song, double rate, juce::int64 samples,
                                   std::vector<corvala::songloader::DecodedStem> stems, juce::String& error)
        {
            if (refuseWith.isNotEmpty())
            {
                error = refuseWith;
                return false;
            }
            if (refuseSilently)
                return false;
            loads.push_back ({ id, song, rate, samples, std::move (stems) });
            loadedId = id;
            return true;
        };
        o.isLoaded = [this] (const juce::String& id) { return id == loadedId; };
        o.unloadPlayer = [this]
        {
            ++unloads;
            loadedId.clear();
        };
        o.play = [this]
        {
            ++plays;
            playing = true;
        };
        o.pause = [this]
        {
            ++pauses;
            playing = false;
        };
        o.stop = [this]
        {
            ++stops;
            playing = false;
        };
        o.isPlaying = [this] { return playing; };
        o.seek = [this] (double seconds) { seeks.push_back (seconds); };
        o.getPosition = [this] { return position; };
        o.getLength = [this] { return length; };
        o.setTrackGainDb = [this] (int track, float dB) { gains.emplace_back (track, dB); };
        o.setTrackMute = [this] (int track, bool muted) { mutes.emplace_back (track, muted); };
        o.setTrackFx = [this] (int track, const corvala::FxSettings& fx) { chains.emplace_back (track, fx); };
        o.getTrackLevel = [this] (int) { return level; };
        return o;
    }
};

/** The panel with the file manager replaced by a record of what it was asked to show. */
struct TestRecordingsPanel : corvala::RecordingsPanel
{
    using RecordingsPanel::RecordingsPanel;
    void revealFolder (const juce::File& folder) override { revealed.add (folder); }
    juce::Array<juce::File> revealed;
};

/** One track of a recording made for a test: its WAV (made with sox) and its meta.json object. */
struct TrackSpec
{
    juce::String file, name, kind;
    int channels = 2;
    juce::String synth = "sine 440";
    juce::String effects = "vol 0.5";
    float gainDb = 0.0f;
    bool mute = false;
    juce::var fx;
};

/** A recording of one stem, the smallest that lists and loads. */
inline const std::vector<TrackSpec> oneTrack{ { "stem_01_Drums.wav", "Drums", "stem" } };

/** Writes a recording folder as the host engine does: the WAVs and a meta.json. */
inline juce::File makeRecording (const juce::String& folderName, const juce::String& song, const juce::String& date,
                                 double rate, juce::int64 samples, const std::vector<TrackSpec>& trackSpecs)
{
    const auto folder = corvala::getRecordingsFolder().getChildFile (folderName);
    EXPECT_TRUE (folder.createDirectory().wasOk());

    juce::Array<juce::var> trackList;
    for (const auto& t : trackSpecs)
    {
        makeSoxFile (folder, { t.file, rate, t.channels, samples, t.synth, "-b 24", t.effects });
        auto* track = new juce::DynamicObject();
        track->setProperty ("file", t.file);
        track->setProperty ("name", t.name);
        track->setProperty ("kind", t.kind);
        track->setProperty ("gainDb", t.gainDb);
        track->setProperty ("mute", t.mute);
        track->setProperty ("fx", t.fx.isVoid() ? juce::var (juce::Array<juce::var>()) : t.fx);
        trackList.add (juce::var (track));
    }

    auto* meta = new juce::DynamicObject();
    meta->setProperty ("song", song);
    meta->setProperty ("date", date);
    meta->setProperty ("sampleRate", rate);
    meta->setProperty ("lengthSamples", samples);
    meta->setProperty ("tracks", trackList);
    EXPECT_TRUE (corvala::writeJsonFile (folder.getChildFile ("meta.json"), juce::var (meta)));
    return folder;
}

/** Writes a meta.json of any text into a new recording folder. */
inline juce::File makeRecordingWithMeta (const juce::String& folderName, const juce::String& metaText)
{
    const auto folder = corvala::getRecordingsFolder().getChildFile (folderName);
    EXPECT_TRUE (folder.createDirectory().wasOk());
    if (metaText.isNotEmpty())
        EXPECT_TRUE (folder.getChildFile ("meta.json").replaceWithText (metaText));
    return folder;
}

inline juce::Colour statusColour (corvala::RecordingsPanel& panel)
{
    return panel.statusLabel.findColour (juce::Label::textColourId);
}

/** Selects the row of the recording in that folder; false when it is not listed. */
inline bool selectRecording (corvala::RecordingsPanel& panel, const juce::File& folder)
{
    for (size_t i = 0; i < panel.entries.size(); ++i)
    {
        if (panel.entries[i].folder == folder)
        {
            panel.list.selectRow ((int) i);
            return true;
        }
    }
    return false;
}

/** Selects the recording, clicks "Load" and waits until the load has been handled. */
inline bool loadRecording (corvala::RecordingsPanel& panel, FakePlayer& player, const juce::File& folder)
{
    if (!selectRecording (panel, folder))
        return false;
    const auto loadsBefore = player.loads.size();
    panel.loadButton.triggerClick();
    return pumpUntil ([&] { return player.loads.size() > loadsBefore; }, 20000);
}

/** A fixture that sizes the panel, so its layout runs. */
class RecordingsPanelTest : public ::testing::Test
{
protected:
    void SetUp() override { juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel); }
    void TearDown() override
    {
        panel.reset();
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    }

    TestRecordingsPanel& makePanel (corvala::RecordingsPanel::Options options)
    {
        panel = std::make_unique<TestRecordingsPanel> (std::move (options));
        panel->setSize (1100, 720);
        return *panel;
    }

    corvala::CorvalaLookAndFeel lookAndFeel;
    FakePlayer player;
    std::unique_ptr<TestRecordingsPanel> panel;
};
} // namespace tambrel::test

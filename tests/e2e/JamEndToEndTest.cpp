// A whole jam without windows: a host and two musicians on virtual devices over loopback, directly
// and through the relay. Each musician plays a click with what it hears; both land on the same
// song sample of the host's takes.

#include <gtest/gtest.h>

#include "JamRig.h"
#include "support/NetTestSupport.h"
#include "support/TestEnvironment.h"

using namespace tambrel::test;

namespace
{
constexpr juce::int64 clickAt = 2 * 48000; // song sample of both clicks

JamRig::Setup twoMusicians (int relayPort)
{
    JamRig::Setup setup;
    setup.songRate = 48000.0;
    setup.relayPort = relayPort;
    // Different latencies, and one device at 44.1 kHz against the 48 kHz song.
    setup.musicians = { { "Anna", 48000.0, 240, 480, clickAt }, { "Ben", 44100.0, 441, 1323, clickAt } };
    return setup;
}

juce::var findClicks (const juce::File& folder)
{
    const auto script = juce::File (TAMBREL_SOURCE_DIR).getChildFile ("tests/e2e/find_clicks.py");
    juce::String output;
    if (runCommand ("/usr/bin/python3 " + script.getFullPathName().quoted() + " " + folder.getFullPathName().quoted() +
                        " 2>&1",
                    &output) != 0)
    {
        ADD_FAILURE() << output;
        return {};
    }
    return juce::JSON::parse (output);
}

void playJamAndCheckClicks (int relayPort)
{
    JamRig rig (twoMusicians (relayPort));
    juce::String error;
    ASSERT_TRUE (rig.connect (error)) << error;
    ASSERT_TRUE (rig.runSoundcheck (error)) << error;
    ASSERT_TRUE (rig.runJam (0.5, error)) << error;
    const auto folder = rig.finish();
    ASSERT_TRUE (folder.isDirectory());

    const auto clicks = findClicks (folder);
    const auto anna = clicks["take_Anna.wav"], ben = clicks["take_Ben.wav"];
    ASSERT_TRUE (anna.isObject() && ben.isObject()) << juce::JSON::toString (clicks);
    EXPECT_EQ ((int) anna["rate"], 48000);
    EXPECT_GT ((double) anna["level"], 0.5);
    EXPECT_GT ((double) ben["level"], 0.5);
    const auto annaAt = (juce::int64) anna["peak"], benAt = (juce::int64) ben["peak"];
    const auto found = juce::JSON::toString (clicks, true);
    EXPECT_NEAR ((double) annaAt, (double) clickAt, 2.0) << found;
    EXPECT_NEAR ((double) benAt, (double) clickAt, 2.0) << found;
    EXPECT_LE (std::abs (annaAt - benAt), 2) << found;
}
} // namespace

TEST (JamEndToEnd, ClicksOfTwoMusiciansLandOnTheSameSongSampleDirectly)
{
    playJamAndCheckClicks (0);
}

TEST (JamEndToEnd, ClicksOfTwoMusiciansLandOnTheSameSongSampleThroughTheRelay)
{
    RelayProcess relay;
    ASSERT_GT (relay.port(), 0);
    playJamAndCheckClicks (relay.port());
}

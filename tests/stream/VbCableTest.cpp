/*
 * Runs the virtual cable installer against private PulseAudio daemons and checks both what it
 * reports and which devices exist afterwards. A test starts its own server first and is skipped
 * when that daemon does not come up. A recorder starts an installation and pumps messages until
 * the finishing status arrives. The helpers then compare the statuses, count the cable's two sides
 * by device name and play noise through them. Some tests load devices by hand before asking, to
 * see how existing or half-present cables are treated.
 */
#include <atomic>
#include <vector>

#include <gtest/gtest.h>

#include "stream/AudioDeviceNames.h"
#include "stream/VbCable.h"
#include "support/PulseModuleScope.h"
#include "support/PulseTestServer.h"
#include "support/TestEnvironment.h"

using namespace corvala;
using namespace tambrel::test;

namespace
{
// One callback of installAsync, kept as received. A starting status carries ok as true too, so
// success is known only from ok and finished together.
struct Status
{
    juce::String message;
    bool finished = false, ok = false;
};

/** Every status of the installations started by run. */
struct InstallRecorder
{
    // In order of arrival: the checks read index 0 as the starting status and index 1 as the final
    // one.
    std::vector<Status> statuses;
    int finishedCount = 0;

    // The callback holds this, so the recorder has to outlive the installation it started.
    void start()
    {
        vbcable::installAsync (
            [this] (const juce::String& message, bool finished, bool ok)
            {
                statuses.push_back ({ message, finished, ok });
                // Starting statuses add 0, so waitForFinished is not satisfied by the first
                // message.
                finishedCount += finished ? 1 : 0;
            });
    }

    // count is the total since the recorder was made: after a second start on the same recorder,
    // the wait would be for 2. False when the time runs out first.
    bool waitForFinished (int count)
    {
        return pumpUntil ([this, count] { return finishedCount >= count; }, 20000);
    }
};

// Matches part of a name and ignores case, so "CABLE Input" and "my cable input" would count as 2.
int countContaining (const juce::StringArray& names, const juce::String& text)
{
    int count = 0;

    for (auto& name : names)
        count += name.containsIgnoreCase (text) ? 1 : 0;

    return count;
}

// Exactly one of each side: 0 means that a side is missing, 2 that an installation made a
// duplicate. A failure prints the whole device list.
void expectOneCable()
{
    EXPECT_EQ (countContaining (listOutputDeviceNames(), "CABLE Input"), 1)
        << listOutputDeviceNames().joinIntoString (", ");
    EXPECT_EQ (countContaining (listInputDeviceNames(), "CABLE Output"), 1)
        << listInputDeviceNames().joinIntoString (", ");
}

void expectSucceeded (const InstallRecorder& recorder)
{
    // Asserted before index 0 and 1 are read. A failed ASSERT leaves this helper only; the calling
    // test goes on.
    ASSERT_EQ (recorder.statuses.size(), 2u);
    EXPECT_EQ (recorder.statuses[0].message, vbcable::startedText);
    EXPECT_FALSE (recorder.statuses[0].finished);
    EXPECT_TRUE (recorder.statuses[0].ok);
    EXPECT_EQ (recorder.statuses[1].message, vbcable::installedText);
    EXPECT_TRUE (recorder.statuses[1].finished);
    EXPECT_TRUE (recorder.statuses[1].ok);
}

/** Sends a burst of noise into the cable's playback side and tells whether its recording side
    carried anything but silence. */
bool cableCarriesSound (const juce::File& folder)
{
    const auto noise = folder.getChildFile ("noise.wav");
    const auto heard = folder.getChildFile ("heard.wav");
    // Half volume puts the peaks of the noise near 0.5, well clear of the 0.1 that counts as sound
    // below.
    if (runCommand ("sox -n -r 48000 -c 2 " + noise.getFullPathName().quoted() + " synth 1.5 whitenoise vol 0.5") != 0)
        return false;

    // Relies on pactl printing a device's Name line before its Description line: after "Name:
    // mycable", the line "Description: CABLE Input" returns mycable. Unlike countContaining, the
    // description must match whole and in case. Empty when no device has it.
    const auto device = [] (const char* description, bool output)
    {
        // The server's own name of the device with that description.
        juce::String listing;
        runPactl (output ? "list sinks" : "list sources", &listing);
        juce::String name;

        for (auto& line : juce::StringArray::fromLines (listing))
        {
            const auto trimmed = line.trim();
            if (trimmed.startsWith ("Name: "))
                name = trimmed.fromFirstOccurrenceOf ("Name: ", false, false);
            else if (trimmed == juce::String ("Description: ") + description)
                return name;
        }
        return juce::String();
    };

    const auto sink = device ("CABLE Input", true), source = device ("CABLE Output", false);
    // With an empty name, the -d option would take the next word of the command as its device.
    if (sink.isEmpty() || source.isEmpty())
        return false;

    // The recorder runs in the background and gets 0.3 s to start before the noise plays. It is
    // killed and then waited for, so that the file is complete when sox opens it. sox prints its
    // statistics on the error stream, hence the 2>&1 in front of grep.
    const auto command = "(parecord -d " + source + " --file-format=wav " + heard.getFullPathName().quoted() +
                         " & rec=$!; sleep 0.3; paplay -d " + sink + " " + noise.getFullPathName().quoted() +
                         "; sleep 0.3; kill $rec; wait $rec) >/dev/null 2>&1; sox " + heard.getFullPathName().quoted() +
                         " -n stat 2>&1 | grep 'Maximum amplitude'";
    // A new null sink's monitor can take seconds to deliver on a slow machine: try again a few
    // times before calling the cable silent.
    for (int attempt = 0; attempt < 10; ++attempt)
    {
        juce::String stat;
        runCommand (command, &stat);
        // A line "Maximum amplitude: 0.499" yields 0.499 and passes. Without such a line the text
        // is empty, which reads as 0 and leads to the next attempt.
        if (stat.fromFirstOccurrenceOf (":", false, false).trim().getDoubleValue() > 0.1)
            return true;
    }
    return false;
}
} // namespace

TEST (VbCable, InstallCreatesAWorkingCableOnAServerWithout)
{
    PrivatePulseServer server (false);
    if (!server.isRunning())
        GTEST_SKIP() << "The private PulseAudio daemon did not start.";

    // Without this check, a cable that was there from the start would let the rest of the test
    // pass.
    EXPECT_FALSE (vbcable::isInstalled());

    InstallRecorder recorder;
    recorder.start();
    ASSERT_TRUE (recorder.waitForFinished (1));
    expectSucceeded (recorder);

    EXPECT_TRUE (vbcable::isInstalled());
    expectOneCable();
    EXPECT_TRUE (cableCarriesSound (makeTempFolder ("cable")));
}

TEST (VbCable, InstallingAgainOrTwiceAtOnceKeepsOneCable)
{
    PrivatePulseServer server (false);
    if (!server.isRunning())
        GTEST_SKIP() << "The private PulseAudio daemon did not start.";

    // Two at once: the second must find the first one's cable rather than make another.
    InstallRecorder first, second;
    // The second installation is started without waiting for the first. Each has its own recorder,
    // so either may finish first.
    first.start();
    second.start();
    ASSERT_TRUE (first.waitForFinished (1));
    ASSERT_TRUE (second.waitForFinished (1));
    expectSucceeded (first);
    expectSucceeded (second);
    expectOneCable();

    // Begun when the cable is complete, this one must still report the same two statuses as a
    // fresh installation, and add no device.
    InstallRecorder again;
    again.start();
    ASSERT_TRUE (again.waitForFinished (1));
    expectSucceeded (again);
    expectOneCable();
}

TEST (VbCable, InstallCompletesHalfACableAndKeepsAnExistingOne)
{
    PrivatePulseServer server (false);
    if (!server.isRunning())
        GTEST_SKIP() << "The private PulseAudio daemon did not start.";

    struct Case
    {
        const char* label;
        bool withRecordingSide;
    };
    const Case cases[] = {
        { "whole cable present", true },
        { "only the playback side", false },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        // Both cases load a sink called mycable on the same server, and expectOneCable counts all
        // devices there, so nothing loaded in one case may reach the next.
        const PulseModuleScope scope;

        loadPulseDevice ("sink_name=mycable", true, "CABLE Input");
        if (c.withRecordingSide)
            loadPulseDevice ("source_name=mycable_out master=mycable.monitor", false, "CABLE Output");

        // A playback side alone does not count as installed, so the expected answer equals
        // withRecordingSide.
        EXPECT_EQ (vbcable::isInstalled(), c.withRecordingSide);

        InstallRecorder recorder;
        recorder.start();
        ASSERT_TRUE (recorder.waitForFinished (1));
        expectSucceeded (recorder);
        expectOneCable();

        // The recording side remaps the existing playback side; no second sink appears.
        EXPECT_TRUE (pactlOrFail ("list short modules").contains ("master=mycable.monitor"));
        // expectOneCable goes by the descriptions; this looks at the sink's own name.
        EXPECT_FALSE (pactlOrFail ("list short sinks").contains ("corvala_cable"));
        EXPECT_TRUE (cableCarriesSound (makeTempFolder ("cable")));
    }
}

TEST (VbCable, IsInstalledMatchesTheNamesLooselyButNeedsBothSides)
{
    PrivatePulseServer server (false);
    if (!server.isRunning())
        GTEST_SKIP() << "The private PulseAudio daemon did not start.";

    struct Case
    {
        const char* sinkDescription;
        const char* sourceDescription; // nullptr: no recording side
        bool installed;
    };
    // Case and surrounding words do not matter, but the space does: "my cable input" matches,
    // while "CABLE-Input" does not, even beside a good recording side.
    const Case cases[] = {
        { "CABLE Input (VB-Audio Virtual Cable)", "CABLE Output (VB-Audio Virtual Cable)", true },
        { "my cable input", "Cable output 16ch", true },
        { "CABLE Input", nullptr, false },
        { "CABLE-Input", "CABLE Output", false },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.sinkDescription);
        const PulseModuleScope scope;

        loadPulseDevice ("sink_name=s", true, c.sinkDescription);
        if (c.sourceDescription != nullptr)
            loadPulseDevice ("source_name=o master=s.monitor", false, c.sourceDescription);

        EXPECT_EQ (vbcable::isInstalled(), c.installed);
    }
}

TEST (VbCable, FailureWithoutASoundServerSaysWhyAndWhatToCheck)
{
    PrivatePulseServer server (false);
    if (!server.isRunning())
        GTEST_SKIP() << "The private PulseAudio daemon did not start.";
    // Killed only after it was seen running, so the installation meets a server that has gone
    // away.
    server.kill();

    InstallRecorder recorder;
    recorder.start();
    ASSERT_TRUE (recorder.waitForFinished (1));

    // The start is reported even here, so the failure is the second status and not the first.
    ASSERT_EQ (recorder.statuses.size(), 2u);
    EXPECT_EQ (recorder.statuses[0].message, vbcable::startedText);
    const auto& last = recorder.statuses[1];
    EXPECT_TRUE (last.finished);
    EXPECT_FALSE (last.ok);
    // Checked in pieces, the beginning, the cause and the closing advice, so the wording between
    // them may change without breaking the test.
    EXPECT_TRUE (last.message.startsWith (vbcable::notStartedText)) << last.message;
    EXPECT_TRUE (last.message.contains ("PulseAudio server")) << last.message;
    EXPECT_TRUE (last.message.endsWith (vbcable::fallbackSentence)) << last.message;
    EXPECT_FALSE (last.message.containsIgnoreCase ("download")) << "nothing to download on this system";
    EXPECT_FALSE (vbcable::isInstalled());
}

/*
 * Drives an AudioRouter against a private PulseAudio daemon and checks what it reports and
 * changes: endpoints, volume, mute and routes of applications, and listening to an input. Separate
 * player processes supply the streams. A test typically starts one, waits until the server lists
 * its stream, has the router refresh its sessions and then looks the application up by pid.
 * Effects are cross-checked through PulseMixer or pactl, which ask the server and not the router.
 */
#include <gtest/gtest.h>

#include "platform/ProcessTable.h"
#include "platform/PulseMixer.h"
#include "stream/AudioRouter.h"
#include "stream/StreamOutput.h"
#include "support/PulseTestServer.h"
#include "support/TestEnvironment.h"
#include "support/TonePlayer.h"

using namespace corvala;
using namespace tambrel::test;

namespace
{
// Id and name must match on the same entry, so two endpoints with swapped names do not pass.
bool hasEndpoint (const juce::Array<AudioEndpointInfo>& endpoints, const juce::String& id, const juce::String& name)
{
    for (auto& endpoint : endpoints)
        if (endpoint.id == id && endpoint.name == name)
            return true;

    return false;
}

// The result points into the router's own list: look the application up again after a refresh
// instead of keeping the pointer. An application has one pid here, so a process grouped under
// another one's pid gives null.
const AudioAppInfo* findApp (const AudioRouter& router, int pid)
{
    for (auto& app : router.getApps())
        if (app.pid == pid)
            return &app;

    return nullptr;
}

// Asks the server through pactl, which prints one line per loaded module, so a loopback that was
// replaced but not unloaded shows up as a second one. An empty reply counts as 0.
int countLoopbacks()
{
    juce::String modules;
    runPactl ("list short modules", &modules);
    juce::StringArray lines;
    lines.addLines (modules);
    int count = 0;

    for (auto& line : lines)
        if (line.contains ("module-loopback"))
            ++count;

    return count;
}

/** Every test runs on a sound server of its own: routes and loopbacks stay its own. */
class AudioRouterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Skipping in SetUp also keeps the test body from running, so a machine without a usable
        // daemon reports skips and not failures.
        if (!server.isRunning())
            GTEST_SKIP() << "The private PulseAudio daemon did not start.";

        // Twenty seconds outlast a single 10-second wait, so the stream is still there when a test
        // goes on to examine it.
        tone = TonePlayer::writeTone (makeTempFolder ("tone").getChildFile ("tone.wav"), 20.0, 1000.0, 0.5);
    }

    /** Starts a player and refreshes until the router lists its process. */
    const AudioAppInfo* startPlayer (TonePlayer& player, const juce::String& sink = {})
    {
        if (!player.start (tone, sink))
            return nullptr;

        // The refresh belongs inside the condition: the player's stream appears some time after
        // its process starts, and the router's list has to be renewed to show it.
        pumpUntil (
            [&]
            {
                router.refreshSessions();
                return findApp (router, player.getPid()) != nullptr;
            },
            10000);
        // The result of the wait is not needed: after a time-out this lookup gives null, the same
        // as a failed start, and the tests assert on that.
        return findApp (router, player.getPid());
    }

    /** The server lists a stream of that process (under whichever app it was grouped). */
    static bool hasSession (int pid)
    {
        std::vector<platform::PulseSinkInput> inputs;
        platform::PulseMixer::listSinkInputs (inputs);

        for (auto& input : inputs)
            if (input.processId == pid)
                return true;

        return false;
    }

    // Asks the server directly, so no router refresh is needed first. The result is empty until
    // the process has a stream, which is why tests wait for one before they take front().
    static std::vector<platform::PulseSinkInput> streamsOf (int pid)
    {
        std::vector<platform::PulseSinkInput> inputs, result;
        platform::PulseMixer::listSinkInputs (inputs);

        for (auto& input : inputs)
            if (input.processId == pid)
                result.push_back (input);

        return result;
    }

    // Declared before the router on purpose: members are built in this order and destroyed in
    // reverse, so the daemon is up before the router exists and outlives it.
    PrivatePulseServer server;
    juce::File tone;
    AudioRouter router;
};
} // namespace

TEST_F (AudioRouterTest, ListsEndpointsAndTheDefaultOutput)
{
    const auto outputs = router.listOutputDevices();
    EXPECT_TRUE (hasEndpoint (outputs, "speakers", "Speakers"));
    EXPECT_TRUE (hasEndpoint (outputs, "cable", "CABLE Input"));
    // The exact count catches additional entries, which the two lookups above would let through.
    EXPECT_EQ (outputs.size(), 2);

    // Inputs are real sources; a sink's monitor is none.
    const auto inputs = router.listInputDevices();
    EXPECT_TRUE (hasEndpoint (inputs, "cable_out", "CABLE Output"));
    EXPECT_TRUE (hasEndpoint (inputs, "talkmic", "TalkMic"));
    EXPECT_EQ (inputs.size(), 2);

    auto current = router.defaultOutputDevice();
    EXPECT_EQ (current.id, "speakers");
    EXPECT_EQ (current.name, "Speakers");

    // The default is changed behind the router's back and read again without a refresh, so an
    // answer remembered from the first call would fail here.
    ASSERT_EQ (runPactl ("set-default-sink cable"), 0);
    current = router.defaultOutputDevice();
    EXPECT_EQ (current.id, "cable");
    EXPECT_EQ (current.name, "CABLE Input");
}

TEST_F (AudioRouterTest, ShowsAnotherProcessAsAnApplicationButNeverItself)
{
    // Our own playback stream is no application of the list.
    StreamOutput output;
    juce::String error;
    ASSERT_TRUE (output.open ("CABLE Input", {}, error)) << error;
    // Without this wait the check that our own process is not listed could pass merely because its
    // stream had not reached the server yet.
    ASSERT_TRUE (pumpUntil ([] { return hasSession (platform::ProcessTable::currentProcessId()); }, 10000));

    TonePlayer player;
    const auto* app = startPlayer (player);
    ASSERT_NE (app, nullptr);

    EXPECT_EQ (app->name, platform::ProcessTable::executableName (player.getPid()));
    // Two empty names would also compare equal above, so this is checked separately.
    EXPECT_FALSE (app->name.isEmpty());
    EXPECT_EQ (app->devices, "Speakers");
    EXPECT_EQ (app->activeDevices, "Speakers");
    // An empty id means that no route is set: the application plays in the default output.
    EXPECT_EQ (app->routedId, "");
    EXPECT_FLOAT_EQ (app->volume, 1.0f);
    EXPECT_FALSE (app->mute);

    EXPECT_EQ (findApp (router, platform::ProcessTable::currentProcessId()), nullptr);
    // Two processes play at this point, the test and the player, but only the player counts.
    EXPECT_EQ (router.getApps().size(), 1);

    // The tone (amplitude 0.5) shows on the application's meter; an unknown process has none.
    EXPECT_TRUE (pumpUntil ([&] { return router.appPeakLevel (player.getPid()) > 0.4f; }, 5000));
    // Together with the wait above this brackets the peak between 0.4 and 0.6 around the tone's
    // 0.5, so the meter must be linear and unscaled.
    EXPECT_LT (router.appPeakLevel (player.getPid()), 0.6f);
    EXPECT_EQ (router.appPeakLevel (player.getPid() + 100000), 0.0f);

    output.close();
}

TEST_F (AudioRouterTest, SetsVolumeAndMuteAndReadsThemBack)
{
    TonePlayer player;
    ASSERT_NE (startPlayer (player), nullptr);
    const auto pid = player.getPid();

    // Values outside 0 to 1 are clamped: 1.7 reads back as 1.0 and -0.2 as 0.0. The last case
    // shows that the volume comes back up from zero, and it leaves the 0.25 that the end of the
    // test relies on.
    struct Case
    {
        float set, expected;
    };

    for (const auto& c : { Case{ 0.5f, 0.5f }, Case{ 1.7f, 1.0f }, Case{ -0.2f, 0.0f }, Case{ 0.25f, 0.25f } })
    {
        router.setAppVolume (pid, c.set);
        router.refreshSessions();
        const auto* app = findApp (router, pid);
        ASSERT_NE (app, nullptr);
        // The server keeps volumes as integer steps, so what is read back is close to the value
        // set but need not equal it.
        EXPECT_NEAR (app->volume, c.expected, 1.0e-3) << "set " << c.set;
    }

    // On first, then off: the second pass starts from a muted stream, so it proves that unmuting
    // works.
    for (const auto mute : { true, false })
    {
        router.setAppMute (pid, mute);
        router.refreshSessions();
        const auto* app = findApp (router, pid);
        ASSERT_NE (app, nullptr);
        EXPECT_EQ (app->mute, mute);
    }

    // A pid the last refresh did not find changes nothing.
    router.setAppVolume (pid + 100000, 0.1f);
    router.refreshSessions();
    // Still the 0.25 of the last volume case, not the 0.1 sent to the unknown pid.
    EXPECT_NEAR (findApp (router, pid)->volume, 0.25f, 1.0e-3);
}

TEST_F (AudioRouterTest, GroupsProcessesOfOneExecutableAndActsOnAllOfThem)
{
    TonePlayer first, second;
    ASSERT_NE (startPlayer (first), nullptr);
    ASSERT_TRUE (second.start (tone, "cable"));
    // startPlayer would not do for the second player: it waits for an application with that pid,
    // but this process is grouped under the first one's. The server's own list shows it
    // regardless.
    ASSERT_TRUE (pumpUntil ([&] { return hasSession (second.getPid()); }, 10000));

    router.refreshSessions();
    ASSERT_EQ (router.getApps().size(), 1);
    const auto& app = router.getApps().getReference (0);
    // The group goes by the first player's pid, and its devices join those of both processes, one
    // playing into each sink.
    EXPECT_EQ (app.pid, first.getPid());
    EXPECT_EQ (app.devices, "Speakers, CABLE Input");

    // Only the group's pid is passed. The loop below reads each process's stream from the server
    // to see that both were changed.
    router.setAppVolume (first.getPid(), 0.5f);
    router.setAppMute (first.getPid(), true);

    for (auto* player : { &first, &second })
    {
        const auto streams = streamsOf (player->getPid());
        ASSERT_EQ (streams.size(), 1u);
        EXPECT_NEAR (streams.front().volume, 0.5f, 1.0e-3);
        EXPECT_TRUE (streams.front().mute);
    }
}

TEST_F (AudioRouterTest, RoutesAnApplicationToTheCableAndBack)
{
    ASSERT_TRUE (router.isRoutingAvailable());

    TonePlayer player;
    ASSERT_NE (startPlayer (player), nullptr);
    const auto pid = player.getPid();
    juce::String error;

    // Routing also moves the stream that is already playing, as the device list shows after the
    // refresh.
    ASSERT_TRUE (router.routeApp (pid, "cable", error)) << error;
    router.refreshSessions();
    ASSERT_NE (findApp (router, pid), nullptr);
    // WirePlumber keeps the route in its own state and does not report it through PipeWire's
    // PulseAudio service: there the route shows by where the application plays.
    EXPECT_EQ (findApp (router, pid)->routedId, isPipeWireServer() ? "" : "cable");
    EXPECT_EQ (findApp (router, pid)->devices, "CABLE Input");

    // The route is kept: the application's next stream starts in the cable.
    TonePlayer again;
    ASSERT_TRUE (again.start (tone));
    ASSERT_TRUE (pumpUntil ([&] { return !streamsOf (again.getPid()).empty(); }, 10000));
    // No refresh runs between the start and this check, so the server itself placed the new stream
    // by the stored route.
    EXPECT_EQ (streamsOf (again.getPid()).front().sinkName, "cable");
    again.stop();

    // An empty endpoint id removes the route and brings the playing stream back to the default
    // output.
    ASSERT_TRUE (router.routeApp (pid, {}, error)) << error;
    router.refreshSessions();
    ASSERT_NE (findApp (router, pid), nullptr);
    EXPECT_EQ (findApp (router, pid)->routedId, "");
    EXPECT_EQ (findApp (router, pid)->devices, "Speakers");

    // A new stream shows that the stored route is gone too, and not just that the old stream was
    // moved back.
    ASSERT_TRUE (again.start (tone));
    ASSERT_TRUE (pumpUntil ([&] { return !streamsOf (again.getPid()).empty(); }, 10000));
    EXPECT_EQ (streamsOf (again.getPid()).front().sinkName, "speakers");
}

TEST_F (AudioRouterTest, RoutesEveryProcessOfTheApplication)
{
    // One program, two processes: a shell that runs two players.
    TonePlayer program;
    const auto file = tone.getFullPathName().quoted();
    // The shell runs both players in the background and waits for them. The streams belong to its
    // children, so the test takes the pid from the router's list and not from program.
    ASSERT_TRUE (program.startCommand ({ "sh", "-c", "paplay " + file + " & paplay " + file + " & wait" }));

    // Every stream on the server is taken: it is private to this test, so the two players are the
    // only ones.
    const auto players = []
    {
        std::vector<platform::PulseSinkInput> inputs;
        platform::PulseMixer::listSinkInputs (inputs);
        return inputs;
    };
    const auto sinks = [&]
    {
        juce::StringArray result;
        for (auto& input : players())
            result.add (input.sinkName);
        return result;
    };

    ASSERT_TRUE (pumpUntil ([&] { return players().size() == 2; }, 10000));
    router.refreshSessions();
    ASSERT_EQ (router.getApps().size(), 1);
    // A copy, so it does not depend on the router's list later on.
    const auto app = router.getApps().getFirst();
    // Makes sure that there really are two processes. Two streams of a single one would not show
    // that the route reaches the whole application.
    ASSERT_NE (players()[0].processId, players()[1].processId);

    juce::String error;
    ASSERT_TRUE (router.routeApp (app.pid, "cable", error)) << error;
    // Read straight from the server with no wait or refresh, so both streams must have moved by
    // the time routeApp returns.
    EXPECT_EQ (sinks(), juce::StringArray ({ "cable", "cable" }));

    ASSERT_TRUE (router.routeApp (app.pid, {}, error)) << error;
    EXPECT_EQ (sinks(), juce::StringArray ({ "speakers", "speakers" }));
}

TEST_F (AudioRouterTest, ApplicationsOfOneMediaRoleKeepRoutesOfTheirOwn)
{
    // The server remembers outputs by media role before the application: two programs playing
    // "music" must not share a route.
    const auto folder = makeTempFolder ("players");
    const auto other = folder.getChildFile ("otherplayer");
    const auto paplay = juce::File ("/usr/bin/paplay");
    ASSERT_TRUE (paplay.copyFileTo (other)); // its name still says "play": it plays the file
    ASSERT_TRUE (other.setExecutePermission (true));

    // Gives the stream its role and returns true once the server lists it, so callers can take
    // front() of streamsOf afterwards.
    const auto play = [&] (TonePlayer& player, const juce::File& program)
    {
        return player.startCommand (
                   { program.getFullPathName(), "--property=media.role=music", tone.getFullPathName() }) &&
               pumpUntil ([&] { return !streamsOf (player.getPid()).empty(); }, 10000);
    };

    TonePlayer routed, bystander;
    ASSERT_TRUE (play (routed, paplay));
    ASSERT_TRUE (play (bystander, other));
    // The premise of the test: the server files both streams under the same key, so a route stored
    // under that key would move the bystander as well.
    ASSERT_EQ (streamsOf (routed.getPid()).front().restoreKey, streamsOf (bystander.getPid()).front().restoreKey);

    router.refreshSessions();
    ASSERT_EQ (router.getApps().size(), 2);
    juce::String error;
    ASSERT_TRUE (router.routeApp (routed.getPid(), "cable", error)) << error;
    router.refreshSessions();
    EXPECT_EQ (findApp (router, routed.getPid())->routedId, "cable");
    EXPECT_EQ (findApp (router, bystander.getPid())->routedId, "");
    EXPECT_EQ (streamsOf (bystander.getPid()).front().sinkName, "speakers");

    // Each program's next stream: the bystander's stays where it was, the routed one's follows
    // its route at the next refresh.
    for (auto* player : { &routed, &bystander })
    {
        // The restarted program is a new process, so its pid is asked for again in each check
        // below.
        player->stop();
        ASSERT_TRUE (play (*player, player == &routed ? paplay : other));
    }

    // Only the bystander is checked before the refresh: the routed program's new stream is sent to
    // the cable by the refresh that follows.
    EXPECT_EQ (streamsOf (bystander.getPid()).front().sinkName, "speakers");
    router.refreshSessions();
    EXPECT_EQ (streamsOf (routed.getPid()).front().sinkName, "cable");
    EXPECT_EQ (streamsOf (bystander.getPid()).front().sinkName, "speakers");
    EXPECT_EQ (findApp (router, routed.getPid())->routedId, "cable");
    EXPECT_EQ (findApp (router, bystander.getPid())->routedId, "");

    // Back to the default: the routed program's streams stay there too.
    ASSERT_TRUE (router.routeApp (routed.getPid(), {}, error)) << error;
    routed.stop();
    ASSERT_TRUE (play (routed, paplay));
    router.refreshSessions();
    EXPECT_EQ (streamsOf (routed.getPid()).front().sinkName, "speakers");
    EXPECT_EQ (findApp (router, routed.getPid())->routedId, "");
}

TEST_F (AudioRouterTest, ReportsRoutesTheServerRefuses)
{
    TonePlayer player;
    ASSERT_NE (startPlayer (player), nullptr);

    struct Case
    {
        int pid;
        const char* endpoint;
    };

    // One case has a real process and an unknown sink, the other an unknown process and a real
    // sink, so each is refused for a single reason.
    for (const auto& c : { Case{ player.getPid(), "nosuchsink" }, Case{ player.getPid() + 100000, "cable" } })
    {
        juce::String error;
        EXPECT_FALSE (router.routeApp (c.pid, c.endpoint, error));
        // The start and end of the message are compared separately, which leaves the error code
        // between them open.
        EXPECT_TRUE (error.startsWith ("The sound server refused the routing change (0x")) << error;
        EXPECT_TRUE (error.endsWith (").")) << error;
    }

    router.refreshSessions();
    // A refused route leaves the player where it was.
    EXPECT_EQ (findApp (router, player.getPid())->devices, "Speakers");
}

TEST_F (AudioRouterTest, SwitchesListeningToAnInputOnAndOff)
{
    ListenSettings settings;
    ASSERT_TRUE (router.getListenSettings ("talkmic", settings));
    EXPECT_FALSE (settings.enabled);
    EXPECT_EQ (settings.targetId, "");

    // One loopback is expected after the first two steps: had the change to the cable added a
    // loopback and kept the old one, the count would be 2.
    struct Step
    {
        bool enabled;
        const char* target;
        int loopbacks;
    };

    // Changing the target replaces the loopback; switching off removes it.
    for (const auto& step : { Step{ true, "", 1 }, Step{ true, "cable", 1 }, Step{ false, "cable", 0 } })
    {
        juce::String error;
        ASSERT_TRUE (router.setListenSettings ("talkmic", { step.enabled, step.target }, error)) << error;
        ASSERT_TRUE (router.getListenSettings ("talkmic", settings));
        EXPECT_EQ (settings.enabled, step.enabled);
        // A target is reported only while listening is on: the last step passes "cable" with false
        // and reads back an empty id.
        EXPECT_EQ (settings.targetId, step.enabled ? juce::String (step.target) : juce::String());
        EXPECT_EQ (countLoopbacks(), step.loopbacks);
    }
}

TEST_F (AudioRouterTest, RefusesListenSettingsForUnknownDevices)
{
    // Two cases use plain unknown names. The other two append a further module argument to a valid
    // name, which must be treated as one unknown name and not be split at the space.
    struct Case
    {
        const char* input;
        const char* target;
        const char* error;
    };

    // Names never reach the server's module arguments unchecked.
    for (const auto& c : { Case{ "nosuchmic", "", "Input device not found." },
                           Case{ "talkmic sink=cable", "", "Input device not found." },
                           Case{ "talkmic", "nosuchsink", "The sound server refused the change (0x5)." },
                           Case{ "talkmic", "cable latency_msec=1", "The sound server refused the change (0x5)." } })
    {
        juce::String error;
        EXPECT_FALSE (router.setListenSettings (c.input, { true, c.target }, error));
        EXPECT_EQ (error, c.error);
    }

    ListenSettings settings;
    EXPECT_FALSE (router.getListenSettings ("nosuchmic", settings));
    // None of the four refused calls may leave a loopback behind.
    EXPECT_EQ (countLoopbacks(), 0);
}

TEST_F (AudioRouterTest, WithoutTheServerEverythingFailsQuietly)
{
    // The router was built while the server was running, so this covers a connection lost later
    // on, not a failed start.
    server.kill();

    EXPECT_TRUE (router.listOutputDevices().isEmpty());
    EXPECT_TRUE (router.listInputDevices().isEmpty());
    EXPECT_EQ (router.defaultOutputDevice().id, "");
    // A refresh that cannot reach the server must leave an empty list and not crash.
    router.refreshSessions();
    EXPECT_TRUE (router.getApps().isEmpty());
    EXPECT_EQ (router.appPeakLevel (1), 0.0f);

    juce::String error;
    EXPECT_FALSE (router.setListenSettings ("talkmic", { true, {} }, error));
    EXPECT_EQ (error, "The sound server cannot be reached.");

    EXPECT_FALSE (router.isRoutingAvailable());
    EXPECT_FALSE (router.routeApp (1, "cable", error));
    // Differs from the refusal message of a running server: here routing is reported as
    // unavailable as a whole. The text also replaces the one the listen call left in error.
    EXPECT_EQ (error, "Per-app routing is not available on this sound server.");
}

/*
 * Groups the sound server's playback streams into one row per application name and steers volume,
 * mute, level and output through those rows. refreshSessions must run first: it rebuilds the rows
 * and the stream lists that the volume, mute and peak calls look up by a row's leading pid.
 * Routing instead lists the streams afresh. A route lives in one of two places, in the server's
 * own memory when a stream's key belongs to its application, or in ownRoutes, which each refresh
 * applies again. Device queries take a new snapshot per call and keep nothing.
 */
#include "stream/AudioRouter.h"

#include <algorithm>
#include <map>
#include <vector>

#include "platform/ProcessTable.h"
#include "platform/PulseContext.h"
#include "platform/PulseLoopback.h"
#include "platform/PulseMixer.h"
#include "platform/PulsePeakMeter.h"
#include "platform/PulseStreamRestore.h"

namespace corvala
{
namespace
{
// Gives the digits without a prefix, so 31 becomes "1f"; the callers put "0x" in front.
juce::String hexCode (int code)
{
    return juce::String::toHexString (code);
}

// Devices without a description are dropped, because that text is the name shown to users. With
// skipMonitors false, monitor entries pass like any other device.
juce::Array<AudioEndpointInfo> endpointsOf (const std::vector<platform::PulseDeviceInfo>& devices, bool skipMonitors)
{
    juce::Array<AudioEndpointInfo> result;

    for (auto& device : devices)
        if (!(skipMonitors && device.isMonitor) && device.description.isNotEmpty())
            result.add ({ device.name, device.description });

    return result;
}

// The result is the identity by which streams are grouped and ownRoutes is keyed, so refresh and
// routing must both obtain names here. The fallback strips folder and extension:
// "/opt/x/player.bin" gives "player". It can be empty, and refreshSessions skips such a stream.
juce::String applicationName (const platform::PulseSinkInput& input)
{
    const auto name = platform::ProcessTable::executableName (input.processId);

    if (name.isNotEmpty())
        return name;

    // A process the system does not show us (another user's, another namespace's): the name
    // its client gave the server.
    return juce::File::createFileWithoutCheckingPath (input.processBinary).getFileNameWithoutExtension();
}

/** The server remembers a stream's output under a key it builds from the stream's properties:
    from the media role before the application, so applications playing in the same role (say
    "music") share one entry. Only a key of the application's own can hold its route. */
bool isApplicationKey (const juce::String& restoreKey)
{
    // A key with any other prefix counts as shared, an empty one included.
    return restoreKey.startsWith ("sink-input-by-application-id:") ||
           restoreKey.startsWith ("sink-input-by-application-name:");
}

void appendUnlessContained (juce::String& list, const juce::String& name)
{
    if (list.contains (name))
        return;

    if (list.isNotEmpty())
        list << ", ";

    list << name;
}
} // namespace

class AudioRouter::Impl
{
public:
    /** One playback stream of an application, kept from the last refresh. */
    struct Session
    {
        juce::uint32 sinkInputIndex = 0;
        int numChannels = 2;
        std::shared_ptr<platform::PulsePeakMeter> meter;
    };

    // Keyed by the pid that leads an application's row, not by each stream's own process. A second
    // process of the same application therefore has no entry here.
    std::map<int, std::vector<Session>> sessions;
    // Keyed by sink input index, so a stream keeps its running meter when the rows are rebuilt.
    std::map<juce::uint32, std::shared_ptr<platform::PulsePeakMeter>> meters; // kept across refreshes
    bool policyTried = false, routingAvailable = false;

    /** Routes of applications whose streams have no key of their own on the server, by
        application name: kept here and applied to their streams at each refresh. */
    std::map<juce::String, juce::String> ownRoutes;

    std::shared_ptr<platform::PulsePeakMeter>
    meterFor (const platform::PulseSinkInput& input,
              std::map<juce::uint32, std::shared_ptr<platform::PulsePeakMeter>>& kept)
    {
        // Reuses the stream's meter from the previous refresh or creates one, and records it in
        // kept. Whatever is not recorded there is let go when refreshSessions replaces meters with
        // that map.
        auto existing = meters.find (input.index);
        auto meter = existing != meters.end()
                         ? existing->second
                         : std::make_shared<platform::PulsePeakMeter> (input.index, input.sinkMonitorSource);
        kept[input.index] = meter;
        return meter;
    }
};

AudioRouter::AudioRouter() : impl (std::make_unique<Impl>()) {}

AudioRouter::~AudioRouter()
{
    apps.clear();
    impl.reset();
}

juce::Array<AudioEndpointInfo> AudioRouter::listOutputDevices()
{
    platform::PulseDeviceSnapshot snapshot;

    // A failed query and a system without outputs both come back as an empty list.
    if (!platform::PulseContext::getInstance().querySnapshot (snapshot))
        return {};

    return endpointsOf (snapshot.sinks, false);
}

juce::Array<AudioEndpointInfo> AudioRouter::listInputDevices()
{
    platform::PulseDeviceSnapshot snapshot;

    if (!platform::PulseContext::getInstance().querySnapshot (snapshot))
        return {};

    // A sink's monitor is not an input of its own.
    return endpointsOf (snapshot.sources, true);
}

AudioEndpointInfo AudioRouter::defaultOutputDevice()
{
    platform::PulseDeviceSnapshot snapshot;

    if (!platform::PulseContext::getInstance().querySnapshot (snapshot))
        return {};

    // The snapshot names the default sink only by its id, so the description has to be found in
    // the list. A default that is not listed gives the empty result.
    for (auto& sink : snapshot.sinks)
        if (sink.name == snapshot.defaultSinkName)
            return { sink.name, sink.description };

    return {};
}

bool AudioRouter::getListenSettings (const juce::String& inputId, ListenSettings& settings)
{
    // Reset first, so values the caller still holds from another input cannot pass for this one's.
    settings = {};
    return platform::PulseLoopback::read (inputId, settings.enabled, settings.targetId);
}

bool AudioRouter::setListenSettings (const juce::String& inputId, const ListenSettings& settings, juce::String& error)
{
    int code = 0;

    // A refusal leaves the switch and is worded below from code; the other outcomes return
    // directly. On success error is left untouched.
    switch (platform::PulseLoopback::write (inputId, settings.enabled, settings.targetId, code))
    {
        case platform::PulseLoopback::Outcome::done:
            return true;
        case platform::PulseLoopback::Outcome::noServer:
            error = "The sound server cannot be reached.";
            return false;
        case platform::PulseLoopback::Outcome::noSource:
            error = "Input device not found.";
            return false;
        case platform::PulseLoopback::Outcome::refused:
            break;
    }

    error = code == platform::PulseMixer::accessDeniedCode
                ? juce::String ("The sound server denied access to the device settings.")
                : "The sound server refused the change (0x" + hexCode (code) + ").";
    return false;
}

void AudioRouter::refreshSessions()
{
    // Rows and sessions are emptied together because each session list belongs to a row's pid. If
    // listing then fails, both stay empty and pid-based calls find nothing.
    apps.clear();
    impl->sessions.clear();

    std::vector<platform::PulseSinkInput> inputs;

    if (!platform::PulseMixer::listSinkInputs (inputs))
    {
        impl->meters.clear();
        return;
    }

    // A routed application's streams that started since play where the server put them: move
    // them to the application's output.
    if (applyOwnRoutes (inputs) && !platform::PulseMixer::listSinkInputs (inputs))
    {
        // The second listing happens only after a move, since the first one still describes the
        // old outputs. Its failure ends the refresh just as a failure of the first does.
        impl->meters.clear();
        return;
    }

    // Stays empty when routing is unavailable, so no row then takes a route from the server.
    std::map<juce::String, juce::String> routes;

    if (isRoutingAvailable())
        platform::PulseStreamRestore::readDevices (routes);

    const auto ownProcess = platform::ProcessTable::currentProcessId();
    std::map<juce::uint32, std::shared_ptr<platform::PulsePeakMeter>> keptMeters;

    for (auto& input : inputs)
    {
        // The server's own streams (loopbacks) name no process; ours are not another application.
        if (input.processId <= 0 || input.processId == ownProcess)
            continue;

        const auto name = applicationName (input);

        if (name.isEmpty())
            continue;

        Impl::Session session{ input.index, input.numChannels, impl->meterFor (input, keptMeters) };
        // Streams are matched by name. If processes 120 and 135 are both "player" and 120 is met
        // first, there is one row with pid 120 and pids {120, 135}, and sessions[120] holds the
        // streams of both.
        auto* app = std::find_if (apps.begin(), apps.end(), [&] (const AudioAppInfo& a) { return a.name == name; });

        if (app == apps.end())
        {
            AudioAppInfo info;
            info.pid = input.processId;
            info.pids = { input.processId };
            info.name = name;
            info.devices = input.sinkDescription;
            info.activeDevices = input.corked ? juce::String() : input.sinkDescription;
            // Volume, mute and routedId come from the first stream met; later streams of the row
            // do not alter them. A stream amplified to 1.5 is reported as 1.0.
            info.volume = juce::jlimit (0.0f, 1.0f, input.volume);
            info.mute = input.mute;

            // A route held here wins over the server's. The server's entry counts only under an
            // application key, because a shared one may have been set by another application.
            if (const auto own = impl->ownRoutes.find (name); own != impl->ownRoutes.end())
                info.routedId = own->second;
            else if (const auto route = routes.find (input.restoreKey);
                     route != routes.end() && isApplicationKey (input.restoreKey))
                info.routedId = route->second;

            apps.add (info);
            impl->sessions[info.pid].push_back (session);
            continue;
        }

        appendUnlessContained (app->devices, input.sinkDescription);

        if (std::find (app->pids.begin(), app->pids.end(), input.processId) == app->pids.end())
            app->pids.push_back (input.processId);

        // A corked stream is paused: its output is listed in devices but not in activeDevices.
        if (!input.corked)
            appendUnlessContained (app->activeDevices, input.sinkDescription);

        impl->sessions[app->pid].push_back (session);
    }

    // Swapped in only after the loop, because meterFor looks up the previous meters while it runs.
    // Meters of streams that have ended are released here.
    impl->meters = std::move (keptMeters);
}

void AudioRouter::setAppVolume (int pid, float volume)
{
    const auto found = impl->sessions.find (pid);

    if (found == impl->sessions.end())
        return;

    // Every stream gets the same limited volume, along with its channel count from the last
    // refresh. The row in apps keeps its old value until the next refresh.
    for (auto& session : found->second)
        platform::PulseMixer::setVolume (session.sinkInputIndex, session.numChannels,
                                         juce::jlimit (0.0f, 1.0f, volume));
}

void AudioRouter::setAppMute (int pid, bool mute)
{
    const auto found = impl->sessions.find (pid);

    if (found == impl->sessions.end())
        return;

    for (auto& session : found->second)
        platform::PulseMixer::setMute (session.sinkInputIndex, mute);
}

float AudioRouter::appPeakLevel (int pid)
{
    const auto found = impl->sessions.find (pid);
    // The loudest stream decides: peaks of 0.2 and 0.6 give 0.6. An unknown pid reads as silence.
    auto peak = 0.0f;

    if (found != impl->sessions.end())
        for (auto& session : found->second)
            peak = juce::jmax (peak, session.meter->getPeak());

    return peak;
}

bool AudioRouter::isRoutingAvailable()
{
    if (!impl->policyTried)
    {
        impl->policyTried = true;
        impl->routingAvailable = platform::PulseStreamRestore::isAvailable();
    }

    return impl->routingAvailable;
}

bool AudioRouter::routeApp (int pid, const juce::String& endpointId, juce::String& error)
{
    if (!isRoutingAvailable())
    {
        error = "Per-app routing is not available on this sound server.";
        return false;
    }

    // Sets the message and returns false, so each failing step can report and leave in one
    // statement.
    const auto refused = [&error] (int code)
    {
        error = "The sound server refused the routing change (0x" + hexCode (code) + ").";
        return false;
    };

    std::vector<platform::PulseSinkInput> inputs;
    platform::PulseDeviceSnapshot snapshot;

    if (!platform::PulseMixer::listSinkInputs (inputs) ||
        !platform::PulseContext::getInstance().querySnapshot (snapshot))
        return refused (platform::PulseMixer::connectionRefusedCode);

    // A row stands for every process of its application: all of their streams move.
    const auto name = applicationNameOf (pid, inputs);
    // A move needs an actual sink, so an empty id is replaced by the name of the current default.
    // The tests on endpointId further down still see the empty id and treat the call as clearing
    // the route.
    const auto target = endpointId.isNotEmpty() ? endpointId : snapshot.defaultSinkName;
    const auto ownProcess = platform::ProcessTable::currentProcessId();
    auto moved = false, sharedKey = false;

    for (auto& input : inputs)
    {
        // Takes the streams of pid itself and those sharing its application name. Without a name
        // only pid's own streams match, otherwise all nameless processes would move together.
        if (input.processId <= 0 || input.processId == ownProcess ||
            (input.processId != pid && (name.isEmpty() || applicationName (input) != name)))
            continue;

        int code = 0;

        // Moving comes before forgetting, since it is the move that makes the server remember. A
        // refusal part way returns at once: streams already moved stay on the new output and
        // ownRoutes is unchanged.
        if (!platform::PulseMixer::moveToSink (input.index, target, code))
        {
            // A stream that ended since it was listed (PipeWire lists one a while after its
            // client left) has nothing left to move.
            if (code == platform::PulseMixer::noSuchEntityCode)
                continue;

            return refused (code);
        }

        // The server now remembers the output under the stream's key: an empty id forgets it;
        // a key other applications share must not take them along.
        if ((endpointId.isEmpty() || !isApplicationKey (input.restoreKey)) &&
            !platform::PulseStreamRestore::forgetDevice (input.restoreKey, code))
            return refused (code);

        sharedKey = sharedKey || !isApplicationKey (input.restoreKey);
        moved = true;
    }

    // Without a stream the server has nothing to remember the output for.
    if (!moved)
        return refused (platform::PulseMixer::noSuchEntityCode);

    // One moved stream without an application key is enough for the route to be held here. In the
    // other cases an earlier entry must go, or the next refresh would pull streams back to the old
    // output.
    if (sharedKey && endpointId.isNotEmpty())
        impl->ownRoutes[name] = endpointId;
    else
        impl->ownRoutes.erase (name);

    return true;
}

bool AudioRouter::isRouteKeptByServer (int pid) const
{
    // No streams are passed, so only a pid leading a row is recognised; others give false. An
    // application without any route gives true, because the test is merely that ownRoutes has no
    // entry for it.
    const auto name = applicationNameOf (pid, {});
    return name.isNotEmpty() && impl->ownRoutes.find (name) == impl->ownRoutes.end();
}

juce::String AudioRouter::applicationNameOf (int pid, const std::vector<platform::PulseSinkInput>& inputs) const
{
    // Rows know just their leading pid. Another process, such as 135 in a row led by 120, is named
    // from the stream list instead.
    for (auto& app : apps)
        if (app.pid == pid)
            return app.name;

    for (auto& input : inputs)
        if (input.processId == pid)
            return applicationName (input);

    return {};
}

bool AudioRouter::applyOwnRoutes (const std::vector<platform::PulseSinkInput>& inputs)
{
    const auto ownProcess = platform::ProcessTable::currentProcessId();
    auto moved = false;

    for (auto& input : inputs)
    {
        // Streams with an application key are left out because the server itself restores their
        // output.
        if (input.processId <= 0 || input.processId == ownProcess || isApplicationKey (input.restoreKey))
            continue;

        const auto route = impl->ownRoutes.find (applicationName (input));

        // A stream already on its output is left alone; otherwise each refresh would move it again
        // and have to list the streams twice.
        if (route == impl->ownRoutes.end() || route->second == input.sinkName)
            continue;

        int code = 0;

        // A failed move is passed over, and the entry stays in ownRoutes, so the next refresh
        // tries again. After a successful one the shared key is forgotten, to keep other
        // applications with that key where they are.
        if (platform::PulseMixer::moveToSink (input.index, route->second, code))
        {
            platform::PulseStreamRestore::forgetDevice (input.restoreKey, code);
            moved = true;
        }
    }

    return moved;
}
} // namespace corvala

#include "platform/PulseMixer.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>

#include <pulse/pulseaudio.h>

namespace corvala::platform
{
static_assert (PulseMixer::accessDeniedCode == PA_ERR_ACCESS && PulseMixer::noSuchEntityCode == PA_ERR_NOENTITY &&
               PulseMixer::connectionRefusedCode == PA_ERR_CONNECTIONREFUSED);

namespace
{
struct SinkNames
{
    juce::String name, description, monitorSource;
};

struct ListState
{
    std::map<juce::uint32, SinkNames> sinks;
    std::vector<PulseSinkInput>* inputs = nullptr;
};

juce::String property (const pa_proplist* list, const char* key)
{
    const auto* value = list != nullptr ? pa_proplist_gets (list, key) : nullptr;
    return value != nullptr ? juce::String::fromUTF8 (value) : juce::String();
}

void onSink (pa_context*, const pa_sink_info* info, int eol, void* userdata)
{
    if (eol != 0 || info == nullptr)
        return;

    auto& names = static_cast<ListState*> (userdata)->sinks[info->index];
    names.name = juce::String::fromUTF8 (info->name);
    names.description = juce::String::fromUTF8 (info->description != nullptr ? info->description : info->name);
    names.monitorSource =
        juce::String::fromUTF8 (info->monitor_source_name != nullptr ? info->monitor_source_name : "");
}

void onSinkInput (pa_context*, const pa_sink_input_info* info, int eol, void* userdata)
{
    if (eol != 0 || info == nullptr)
        return;

    auto* state = static_cast<ListState*> (userdata);
    PulseSinkInput input;
    input.index = info->index;
    input.processId = property (info->proplist, PA_PROP_APPLICATION_PROCESS_ID).getIntValue();
    input.processBinary = property (info->proplist, PA_PROP_APPLICATION_PROCESS_BINARY);
    input.restoreKey = property (info->proplist, "module-stream-restore.id");
    input.sinkIndex = info->sink;
    input.corked = info->corked != 0;
    input.volume = (float) pa_cvolume_max (&info->volume) / (float) PA_VOLUME_NORM;
    input.mute = info->mute != 0;
    input.numChannels = juce::jmax (1, (int) info->volume.channels);
    state->inputs->push_back (std::move (input));
}

void onSuccess (pa_context*, int, void*) {}

bool isLinked (const PulseSinkInput& input)
{
    return input.sinkIndex != PA_INVALID_INDEX;
}

/** The streams of the last listing: only a stream new since then may still be being set up. */
struct SeenStreams
{
    std::mutex lock;
    std::set<juce::uint32> indices;
};

SeenStreams& seenStreams()
{
    static SeenStreams seen;
    return seen;
}

/** PipeWire lists a new stream before it is ready: first linked to no sink, then corked and at
    volume 0 for a few milliseconds more, until its session manager has linked it and the service
    has its settings. */
bool isBeingSetUp (const PulseSinkInput& input, const std::set<juce::uint32>& seen)
{
    return !isLinked (input) || (input.volume <= 0.0f && !input.mute && seen.count (input.index) == 0);
}

/** One listing. The streams are asked for before the sinks, so that every sink a stream plays
    into is in the list of sinks, even one that was added a moment before. */
bool listOnce (std::vector<PulseSinkInput>& result)
{
    result.clear();
    auto& pulse = PulseContext::getInstance();
    PulseContext::ScopedLock lock (pulse);
    auto* context = pulse.getConnectedContext();

    if (context == nullptr)
        return false;

    ListState state;
    state.inputs = &result;

    if (!pulse.waitForOperation (pa_context_get_sink_input_info_list (context, onSinkInput, &state)) ||
        !pulse.waitForOperation (pa_context_get_sink_info_list (context, onSink, &state)))
        return false;

    for (auto& input : result)
    {
        if (const auto sink = state.sinks.find (input.sinkIndex); sink != state.sinks.end())
        {
            input.sinkName = sink->second.name;
            input.sinkDescription = sink->second.description;
            input.sinkMonitorSource = sink->second.monitorSource;
        }
    }

    return true;
}
} // namespace

bool PulseMixer::listSinkInputs (std::vector<PulseSinkInput>& result)
{
    // A stream still being set up would show no output, no sound and no volume, and a route or a
    // look-up made now would be wrong: it is asked for again briefly (the lock is not held
    // meanwhile). One still not linked then is left out, as not playing yet; a stream at volume 0
    // that was seen before is one the user turned down.
    constexpr int setUpChecks = 20, setUpCheckIntervalMs = 5;
    auto& seen = seenStreams();
    std::set<juce::uint32> seenBefore;

    {
        const std::scoped_lock lock (seen.lock);
        seenBefore = seen.indices;
    }

    for (int check = 1;; ++check)
    {
        if (!listOnce (result))
            return false;

        if (check == setUpChecks ||
            std::none_of (result.begin(), result.end(), [&] (auto& input) { return isBeingSetUp (input, seenBefore); }))
            break;

        juce::Thread::sleep (setUpCheckIntervalMs);
    }

    result.erase (std::remove_if (result.begin(), result.end(), [] (auto& input) { return !isLinked (input); }),
                  result.end());

    const std::scoped_lock lock (seen.lock);
    seen.indices.clear();

    for (auto& input : result)
        seen.indices.insert (input.index);

    return true;
}

bool PulseMixer::setVolume (juce::uint32 sinkInputIndex, int numChannels, float volume)
{
    auto& pulse = PulseContext::getInstance();
    PulseContext::ScopedLock lock (pulse);
    auto* context = pulse.getConnectedContext();

    if (context == nullptr)
        return false;

    pa_cvolume levels;
    const auto value = (pa_volume_t) juce::roundToInt (juce::jlimit (0.0f, 1.0f, volume) * (float) PA_VOLUME_NORM);
    pa_cvolume_set (&levels, (unsigned) juce::jlimit (1, (int) PA_CHANNELS_MAX, numChannels), value);
    return pulse.waitForOperation (
        pa_context_set_sink_input_volume (context, sinkInputIndex, &levels, onSuccess, nullptr));
}

bool PulseMixer::setMute (juce::uint32 sinkInputIndex, bool mute)
{
    auto& pulse = PulseContext::getInstance();
    PulseContext::ScopedLock lock (pulse);
    auto* context = pulse.getConnectedContext();

    return context != nullptr && pulse.waitForOperation (pa_context_set_sink_input_mute (
                                     context, sinkInputIndex, mute ? 1 : 0, onSuccess, nullptr));
}

bool PulseMixer::moveToSink (juce::uint32 sinkInputIndex, const juce::String& sinkName, int& errorCode)
{
    auto& pulse = PulseContext::getInstance();
    PulseContext::ScopedLock lock (pulse);
    auto* context = pulse.getConnectedContext();

    if (context == nullptr)
    {
        errorCode = PA_ERR_CONNECTIONREFUSED;
        return false;
    }

    struct Outcome
    {
        int success = 0;
    } outcome;

    const auto done = pulse.waitForOperation (pa_context_move_sink_input_by_name (
        context, sinkInputIndex, sinkName.toRawUTF8(),
        [] (pa_context*, int success, void* userdata) { static_cast<Outcome*> (userdata)->success = success; },
        &outcome));

    if (done && outcome.success != 0)
        return true;

    errorCode = pa_context_errno (context);

    if (errorCode == 0)
        errorCode = PA_ERR_UNKNOWN;

    return false;
}
} // namespace corvala::platform

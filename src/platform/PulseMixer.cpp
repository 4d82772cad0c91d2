#include "platform/PulseMixer.h"

#include <map>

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

    const auto sink = state->sinks.find (info->sink);

    if (sink != state->sinks.end())
    {
        input.sinkName = sink->second.name;
        input.sinkDescription = sink->second.description;
        input.sinkMonitorSource = sink->second.monitorSource;
    }

    input.corked = info->corked != 0;
    input.volume = (float) pa_cvolume_max (&info->volume) / (float) PA_VOLUME_NORM;
    input.mute = info->mute != 0;
    input.numChannels = juce::jmax (1, (int) info->volume.channels);
    state->inputs->push_back (std::move (input));
}

void onSuccess (pa_context*, int, void*) {}
} // namespace

bool PulseMixer::listSinkInputs (std::vector<PulseSinkInput>& result)
{
    result.clear();
    auto& pulse = PulseContext::getInstance();
    PulseContext::ScopedLock lock (pulse);
    auto* context = pulse.getConnectedContext();

    if (context == nullptr)
        return false;

    ListState state;
    state.inputs = &result;
    return pulse.waitForOperation (pa_context_get_sink_info_list (context, onSink, &state)) &&
           pulse.waitForOperation (pa_context_get_sink_input_info_list (context, onSinkInput, &state));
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

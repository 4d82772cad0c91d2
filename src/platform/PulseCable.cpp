#include "platform/PulseCable.h"

#include <pulse/pulseaudio.h>

#include "platform/PulseContext.h"

namespace corvala::platform
{
namespace
{
// Our own server names, so a user's "cable" devices keep theirs.
constexpr const char* cableSinkName = "corvala_cable";
constexpr const char* cableSourceName = "corvala_cable_out";

const PulseDeviceInfo* findByDescription (const std::vector<PulseDeviceInfo>& devices, const juce::String& text,
                                          bool skipMonitors)
{
    for (auto& device : devices)
        if (!(skipMonitors && device.isMonitor) && device.description.containsIgnoreCase (text))
            return &device;

    return nullptr;
}

struct LoadResult
{
    pa_threaded_mainloop* mainloop = nullptr;
    uint32_t index = PA_INVALID_INDEX;
};

void onModuleLoaded (pa_context*, uint32_t index, void* userdata)
{
    auto* result = static_cast<LoadResult*> (userdata);
    result->index = index;
    pa_threaded_mainloop_signal (result->mainloop, 0);
}

/** Loads one module (mainloop lock held); false with the server's reason on failure. */
bool loadModule (PulseContext& pulse, pa_context* context, const juce::String& module, const juce::String& arguments,
                 juce::String& error)
{
    LoadResult result{ pulse.getMainloop(), PA_INVALID_INDEX };
    auto* operation =
        pa_context_load_module (context, module.toRawUTF8(), arguments.toRawUTF8(), onModuleLoaded, &result);

    if (pulse.waitForOperation (operation) && result.index != PA_INVALID_INDEX)
        return true;

    const auto code = pa_context_errno (context);
    error = "The sound server did not load " + module +
            (code != 0 ? ": " + juce::String::fromUTF8 (pa_strerror (code)) + "." : juce::String ("."));
    return false;
}

juce::String describedAs (const char* description)
{
    // The property list is one module argument, quoted as a whole; the description inside it too.
    // PipeWire's PulseAudio service cuts a description in single quotes that ends the list at its
    // first space ("CABLE"); both servers read it in double quotes inside single ones.
    return juce::String ("'device.description=\"") + description + "\"'";
}

/** Loads what is missing of the cable pair. */
bool loadCable (juce::String& error)
{
    auto& pulse = PulseContext::getInstance();
    PulseDeviceSnapshot snapshot;

    if (!pulse.querySnapshot (snapshot))
    {
        error = pulse.getLastError().isNotEmpty() ? pulse.getLastError()
                                                  : juce::String ("The sound server did not answer.");
        return false;
    }

    const PulseContext::ScopedLock lock (pulse);
    auto* context = pulse.getConnectedContext();

    if (context == nullptr)
    {
        error = pulse.getLastError();
        return false;
    }

    juce::String sinkName;

    if (const auto* sink = findByDescription (snapshot.sinks, cableInputDescription, false))
        sinkName = sink->name;
    else if (loadModule (pulse, context, "module-null-sink",
                         juce::String ("sink_name=") + cableSinkName +
                             " sink_properties=" + describedAs (cableInputDescription),
                         error))
        sinkName = cableSinkName;
    else
        return false;

    if (findByDescription (snapshot.sources, cableOutputDescription, true) != nullptr)
        return true;

    return loadModule (pulse, context, "module-remap-source",
                       juce::String ("source_name=") + cableSourceName + " master=" + sinkName +
                           ".monitor source_properties=" + describedAs (cableOutputDescription),
                       error);
}

bool isListed (const PulseDeviceSnapshot& snapshot)
{
    return findByDescription (snapshot.sinks, cableInputDescription, false) != nullptr &&
           findByDescription (snapshot.sources, cableOutputDescription, true) != nullptr;
}
} // namespace

bool createPulseCable (juce::String& error)
{
    if (!loadCable (error))
        return false;

    // PipeWire lists a device a moment after its module has loaded: the cable is installed once it
    // is listed, so that the next installation finds it instead of making another.
    auto& pulse = PulseContext::getInstance();
    PulseDeviceSnapshot snapshot;

    for (int i = 0; i < 100 && !(pulse.querySnapshot (snapshot) && isListed (snapshot)); ++i)
        juce::Thread::sleep (20);

    return true;
}
} // namespace corvala::platform

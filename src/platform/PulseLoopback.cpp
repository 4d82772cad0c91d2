/*
 * Turns the playing of a source through a sink on and off by loading and unloading the server's
 * loopback modules, and tells the present state by parsing the argument text of the modules found
 * there. Nothing is remembered between calls: the server's module list is the only state. Both
 * entry points check names against a device snapshot, then take the mainloop lock and send their
 * requests under it. The callbacks write into locals of the method that waits for the operation.
 */
#include "platform/PulseLoopback.h"

#include <vector>

#include <pulse/pulseaudio.h>

#include "platform/PulseContext.h"

namespace corvala::platform
{
namespace
{
const char* const moduleName = "module-loopback";

// The index is what unloading needs; source and sink are as the argument text names them, empty
// where it names none.
struct LoopbackModule
{
    juce::uint32 index = PA_INVALID_INDEX;
    juce::String source, sink;
};

/** The value of key in a module argument text of the form key=value key="quoted value". */
juce::String argumentValue (const juce::String& arguments, const juce::String& key)
{
    // For source=mic sink="a b" the first round takes name source and value mic, the second name
    // sink and value a b. Text without "=" becomes a name with an empty rest, which ends the loop.
    auto rest = arguments.trimStart();

    while (rest.isNotEmpty())
    {
        const auto name = rest.upToFirstOccurrenceOf ("=", false, false).trim();
        rest = rest.fromFirstOccurrenceOf ("=", false, false);
        juce::String value;

        if (rest.startsWithChar ('"') || rest.startsWithChar ('\''))
        {
            const auto quote = rest[0];
            value = rest.substring (1).upToFirstOccurrenceOf (juce::String::charToString (quote), false, false);
            rest = rest.substring (1).fromFirstOccurrenceOf (juce::String::charToString (quote), false, false);
        }
        else
        {
            value = rest.upToFirstOccurrenceOf (" ", false, false);
            rest = rest.fromFirstOccurrenceOf (" ", false, false);
        }

        // The first match wins. A key that is absent and one with an empty value both give an
        // empty text, so a loopback without sink= reads as playing to the default sink.
        if (name == key)
            return value;

        rest = rest.trimStart();
    }

    return {};
}

void onModule (pa_context*, const pa_module_info* info, int eol, void* userdata)
{
    if (eol != 0 || info == nullptr || juce::String::fromUTF8 (info->name) != moduleName)
        return;

    // A module loaded without arguments has no text at all; it is read as empty, so source and
    // sink come out empty too.
    const auto arguments = juce::String::fromUTF8 (info->argument != nullptr ? info->argument : "");
    static_cast<std::vector<LoopbackModule>*> (userdata)->push_back (
        { info->index, argumentValue (arguments, "source"), argumentValue (arguments, "sink") });
}

bool listLoopbacks (PulseContext& pulse, pa_context* context, std::vector<LoopbackModule>& result)
{
    return pulse.waitForOperation (pa_context_get_module_info_list (context, onModule, &result));
}

/** Names go into a module's argument text: only plain server names are passed on. */
bool isPlainName (const juce::String& name)
{
    // The arguments are joined unquoted in write(), where a space ends a value: a name like "a
    // sink=b" would bring in an argument of its own.
    return name.isNotEmpty() && !name.containsAnyOf (" \t\r\n\"'\\=");
}

bool hasDevice (const std::vector<PulseDeviceInfo>& devices, const juce::String& name)
{
    for (auto& device : devices)
        if (device.name == name)
            return true;

    return false;
}

// The context may hold no error although a request failed; PA_ERR_UNKNOWN then keeps a refusal
// from carrying 0, which means success.
int errorOf (pa_context* context)
{
    const auto code = pa_context_errno (context);
    return code != 0 ? code : PA_ERR_UNKNOWN;
}
} // namespace

bool PulseLoopback::read (const juce::String& sourceName, bool& enabled, juce::String& sinkName)
{
    // Cleared before anything can fail, so a false return leaves the answer at off, with no sink.
    enabled = false;
    sinkName = {};
    auto& pulse = PulseContext::getInstance();
    PulseDeviceSnapshot snapshot;

    if (!pulse.querySnapshot (snapshot) || !hasDevice (snapshot.sources, sourceName))
        return false;

    PulseContext::ScopedLock lock (pulse);
    auto* context = pulse.getConnectedContext();
    std::vector<LoopbackModule> loopbacks;

    if (context == nullptr || !listLoopbacks (pulse, context, loopbacks))
        return false;

    for (auto& loopback : loopbacks)
    {
        if (loopback.source == sourceName)
        {
            enabled = true;
            sinkName = loopback.sink;
            break;
        }
    }

    return true;
}

PulseLoopback::Outcome PulseLoopback::write (const juce::String& sourceName, bool enabled, const juce::String& sinkName,
                                             int& errorCode)
{
    auto& pulse = PulseContext::getInstance();
    PulseDeviceSnapshot snapshot;

    if (!pulse.querySnapshot (snapshot))
        return Outcome::noServer;

    if (!isPlainName (sourceName) || !hasDevice (snapshot.sources, sourceName))
        return Outcome::noSource;

    // Checked before any module is unloaded, so an unknown sink name leaves a loopback that is
    // already playing untouched.
    if (sinkName.isNotEmpty() && (!isPlainName (sinkName) || !hasDevice (snapshot.sinks, sinkName)))
    {
        errorCode = PA_ERR_NOENTITY;
        return Outcome::refused;
    }

    PulseContext::ScopedLock lock (pulse);
    auto* context = pulse.getConnectedContext();
    std::vector<LoopbackModule> loopbacks;

    if (context == nullptr)
        return Outcome::noServer;

    if (!listLoopbacks (pulse, context, loopbacks))
    {
        errorCode = errorOf (context);
        return Outcome::refused;
    }

    // One loopback per source at most: an existing one goes first, also when only its sink changes.
    for (auto& loopback : loopbacks)
    {
        if (loopback.source != sourceName)
            continue;

        // Stays 0 unless the server confirms, so a failed wait and a refused unload are treated
        // alike.
        int success = 0;
        const auto done = pulse.waitForOperation (pa_context_unload_module (
            context, loopback.index, [] (pa_context*, int ok, void* userdata) { *static_cast<int*> (userdata) = ok; },
            &success));

        if (!done || success == 0)
        {
            errorCode = errorOf (context);
            return Outcome::refused;
        }
    }

    // Turning off is done here, also when no loopback was found to unload.
    if (!enabled)
        return Outcome::done;

    // If the source goes away, the loopback ends with it instead of moving to another source.
    auto arguments = "source=" + sourceName + " source_dont_move=true";

    if (sinkName.isNotEmpty())
        arguments << " sink=" << sinkName;

    // The index keeps its invalid value unless the callback brings a real one. By now the old
    // loopback is unloaded, so after a refusal here the source is not played at all.
    juce::uint32 index = PA_INVALID_INDEX;
    const auto done = pulse.waitForOperation (pa_context_load_module (
        context, moduleName, arguments.toRawUTF8(),
        [] (pa_context*, juce::uint32 loaded, void* userdata) { *static_cast<juce::uint32*> (userdata) = loaded; },
        &index));

    if (!done || index == PA_INVALID_INDEX)
    {
        errorCode = errorOf (context);
        return Outcome::refused;
    }

    return Outcome::done;
}
} // namespace corvala::platform

/*
 * Reads and edits the sound server's stream-restore entries through the shared PulseContext. Each
 * call locks it, asks for a connected context and waits for the server's answer, which lets the
 * callbacks write into locals of the waiting function. Forgetting a device starts by reading the
 * entries, because the write has to hand back the volume, channel map and mute it wants kept.
 */
#include "platform/PulseStreamRestore.h"

#include <optional>
#include <vector>

#include <pulse/ext-stream-restore.h>
#include <pulse/pulseaudio.h>

#include "platform/PulseContext.h"

namespace corvala::platform
{
namespace
{
struct Entry
{
    juce::String name, device;
    pa_channel_map channelMap{};
    pa_cvolume volume{};
    bool mute = false;
};

// The library calls this once per entry and a last time with eol set. The info structure is valid
// only during the call, so its strings are copied.
void onEntry (pa_context*, const pa_ext_stream_restore_info* info, int eol, void* userdata)
{
    if (eol != 0 || info == nullptr)
        return;

    Entry entry;
    entry.name = juce::String::fromUTF8 (info->name);
    // A null device becomes an empty string, the form in which readDevices and forgetDevice
    // recognise an entry without a sink.
    entry.device = juce::String::fromUTF8 (info->device != nullptr ? info->device : "");
    entry.channelMap = info->channel_map;
    entry.volume = info->volume;
    entry.mute = info->mute != 0;
    static_cast<std::vector<Entry>*> (userdata)->push_back (std::move (entry));
}

bool readEntries (PulseContext& pulse, pa_context* context, std::vector<Entry>& entries)
{
    return pulse.waitForOperation (pa_ext_stream_restore_read (context, onEntry, &entries));
}

int errorOf (pa_context* context)
{
    // pa_context_errno can return 0 (no error) after a failed call; PA_ERR_UNKNOWN then keeps the
    // caller from reading a failure as success.
    const auto code = context != nullptr ? pa_context_errno (context) : PA_ERR_CONNECTIONREFUSED;
    return code != 0 ? code : PA_ERR_UNKNOWN;
}
} // namespace

bool PulseStreamRestore::isAvailable()
{
    auto& pulse = PulseContext::getInstance();
    PulseContext::ScopedLock lock (pulse);
    auto* context = pulse.getConnectedContext();

    if (context == nullptr)
        return false;

    std::optional<juce::uint32> version;
    const auto done = pulse.waitForOperation (pa_ext_stream_restore_test (
        context,
        [] (pa_context*, juce::uint32 answer, void* userdata)
        { *static_cast<std::optional<juce::uint32>*> (userdata) = answer; },
        &version));

    // A server without the extension answers too, with an invalid version.
    return done && version.has_value() && *version != PA_INVALID_INDEX;
}

bool PulseStreamRestore::readDevices (std::map<juce::String, juce::String>& devicesByKey)
{
    devicesByKey.clear();
    auto& pulse = PulseContext::getInstance();
    PulseContext::ScopedLock lock (pulse);
    auto* context = pulse.getConnectedContext();
    std::vector<Entry> entries;

    if (context == nullptr || !readEntries (pulse, context, entries))
        return false;

    for (auto& entry : entries)
        if (entry.device.isNotEmpty())
            devicesByKey[entry.name] = entry.device;

    return true;
}

bool PulseStreamRestore::forgetDevice (const juce::String& key, int& errorCode)
{
    auto& pulse = PulseContext::getInstance();
    PulseContext::ScopedLock lock (pulse);
    auto* context = pulse.getConnectedContext();
    std::vector<Entry> entries;

    if (context == nullptr || !readEntries (pulse, context, entries))
    {
        errorCode = errorOf (context);
        return false;
    }

    for (auto& entry : entries)
    {
        // Entries without a device need no write. When nothing matches key the function still
        // returns true, so forgetting twice succeeds.
        if (entry.name != key || entry.device.isEmpty())
            continue;

        // info.name points into this string, so it has to live until the write call has read it.
        const auto name = entry.name.toStdString();
        pa_ext_stream_restore_info info{};
        info.name = name.c_str();
        info.channel_map = entry.channelMap;
        info.volume = entry.volume;
        info.device = nullptr;
        info.mute = entry.mute ? 1 : 0;

        // Stays 0 if the callback never runs, which then counts as a refusal.
        int success = 0;
        const auto done = pulse.waitForOperation (pa_ext_stream_restore_write (
            context, PA_UPDATE_REPLACE, &info, 1, 0,
            [] (pa_context*, int ok, void* userdata) { *static_cast<int*> (userdata) = ok; }, &success));

        if (!done || success == 0)
        {
            errorCode = errorOf (context);
            return false;
        }
    }

    return true;
}
} // namespace corvala::platform

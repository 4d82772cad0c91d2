/*
 * Lists the sinks and sources of the PulseAudio server as a JUCE device type and makes the devices
 * opened from them. A scan fills two lists of entries, each pairing a unique display name with the
 * server's device info. Name lists, indices and device creation then read those lists without
 * asking the server again, so a scan has to come first. The display name is the only key between
 * JUCE and an entry.
 */
#include "platform/PulseAudioIODeviceType.h"

#include "platform/PulseAudioIODevice.h"
#include "platform/SharedAudioDeviceType.h"

namespace corvala::platform
{
juce::String sharedDeviceTypeName()
{
    return "PulseAudio";
}

std::unique_ptr<juce::AudioIODeviceType> createSharedDeviceType()
{
    return std::make_unique<PulseAudioIODeviceType>();
}

juce::AudioIODeviceType* addSharedDeviceType (juce::AudioDeviceManager& manager)
{
    // Asking for the types first makes the manager create its own ones; adding ours to an empty
    // manager would keep them out.
    for (auto* type : manager.getAvailableDeviceTypes())
        if (type->getTypeName() == sharedDeviceTypeName())
            return type;

    // The manager takes ownership and appends the type, which is why the last one in its list is
    // the one just added.
    manager.addAudioDeviceType (createSharedDeviceType());
    auto* added = manager.getAvailableDeviceTypes().getLast();
    // The manager's own scan ran during the lookup above, so the new type has to be scanned here
    // before its names are asked for.
    added->scanForDevices();
    return added;
}

PulseAudioIODeviceType::PulseAudioIODeviceType() : juce::AudioIODeviceType (sharedDeviceTypeName()) {}

void PulseAudioIODeviceType::scanForDevices()
{
    // Set before the query, so an unreachable server counts as scanned with no devices.
    hasScanned = true;
    outputs.clear();
    inputs.clear();

    PulseDeviceSnapshot snapshot;

    // A server that is only slow keeps the devices it last listed: a busy moment must not make
    // every device vanish from the lists.
    if (PulseContext::getInstance().queryDevices (snapshot) == PulseContext::Answer::unreachable)
        return;

    std::vector<PulseDeviceInfo> sources;

    for (auto& source : snapshot.sources)
        if (!source.isMonitor)
            sources.push_back (source);

    outputs = makeEntries (snapshot.sinks, snapshot.defaultSinkName);
    inputs = makeEntries (sources, snapshot.defaultSourceName);
}

std::vector<PulseAudioIODeviceType::Entry>
PulseAudioIODeviceType::makeEntries (const std::vector<PulseDeviceInfo>& devices, const juce::String& defaultName)
{
    // Two passes put the default first and leave the rest in the server's order; if no device has
    // the default name, the first pass adds nothing.
    std::vector<const PulseDeviceInfo*> ordered;

    for (auto& device : devices)
        if (device.name == defaultName)
            ordered.push_back (&device);

    for (auto& device : devices)
        if (device.name != defaultName)
            ordered.push_back (&device);

    std::vector<Entry> entries;
    juce::StringArray taken;

    for (auto* device : ordered)
    {
        auto listedName = device->description;

        // Three devices described "Headset" become "Headset", "Headset (2)" and "Headset (3)".
        // Checking the names already taken also steps past a device whose own description is
        // "Headset (2)".
        for (int n = 2; taken.contains (listedName); ++n)
            listedName = device->description + " (" + juce::String (n) + ")";

        taken.add (listedName);
        entries.push_back ({ listedName, *device });
    }

    return entries;
}

// The result points into the given list, so it holds only until the next scan refills it.
const PulseAudioIODeviceType::Entry* PulseAudioIODeviceType::find (const std::vector<Entry>& entries,
                                                                   const juce::String& listedName)
{
    for (auto& entry : entries)
        if (entry.listedName == listedName)
            return &entry;

    return nullptr;
}

juce::StringArray PulseAudioIODeviceType::getDeviceNames (bool wantInputNames) const
{
    jassert (hasScanned); // scanForDevices() must come first
    juce::StringArray names;

    for (auto& entry : wantInputNames ? inputs : outputs)
        names.add (entry.listedName);

    return names;
}

int PulseAudioIODeviceType::getDefaultDeviceIndex (bool forInput) const
{
    jassert (hasScanned);
    // Index 0 is the server's default when that was listed, because makeEntries puts it first.
    return (forInput ? inputs : outputs).empty() ? -1 : 0;
}

int PulseAudioIODeviceType::getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const
{
    if (auto* pulseDevice = dynamic_cast<PulseAudioIODevice*> (device))
        return getDeviceNames (asInput).indexOf (pulseDevice->getPartName (asInput));

    return -1;
}

juce::AudioIODevice* PulseAudioIODeviceType::createDevice (const juce::String& outputDeviceName,
                                                           const juce::String& inputDeviceName)
{
    jassert (hasScanned);
    const auto* output = find (outputs, outputDeviceName);
    const auto* input = find (inputs, inputDeviceName);

    // A name that is asked for but not present fails the whole device rather than opening half of it.
    if ((outputDeviceName.isNotEmpty() && output == nullptr) || (inputDeviceName.isNotEmpty() && input == nullptr) ||
        (output == nullptr && input == nullptr))
        return nullptr;

    // The infos are copied into the device, so a later scan can't change or invalidate them.
    return new PulseAudioIODevice (
        outputDeviceName, output != nullptr ? std::optional<PulseDeviceInfo> (output->info) : std::nullopt,
        inputDeviceName, input != nullptr ? std::optional<PulseDeviceInfo> (input->info) : std::nullopt);
}
} // namespace corvala::platform

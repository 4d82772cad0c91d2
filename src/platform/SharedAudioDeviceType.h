#pragma once

#include <memory>

#include <juce_audio_devices/juce_audio_devices.h>

namespace corvala::platform
{
/** The name of the shared-mode device type that the stream output, the voice chat and the device
    lists use ("PulseAudio": PulseAudio, or PipeWire's PulseAudio service). */
juce::String sharedDeviceTypeName();

/** A new shared-mode device type object; it has not scanned yet. */
std::unique_ptr<juce::AudioIODeviceType> createSharedDeviceType();

/** Offers the shared-mode type in a device manager beside the platform's own types (created
    first when the manager has none yet); adds it only once. Returns the type in the manager. */
juce::AudioIODeviceType* addSharedDeviceType (juce::AudioDeviceManager& manager);
} // namespace corvala::platform

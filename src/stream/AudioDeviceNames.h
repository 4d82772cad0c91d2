#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

namespace corvala
{
/** The device names of the shared-mode device type, inputs or outputs, the server's default first;
    empty when the type cannot reach its sound server. Message thread. */
juce::StringArray listAudioDeviceNames (bool inputs);

/** Names for the talk-microphone selectors. */
juce::StringArray listInputDeviceNames();

/** Names for the cable selector and the cable check. */
juce::StringArray listOutputDeviceNames();
} // namespace corvala

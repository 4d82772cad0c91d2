/*
 * Lists audio device names through a device type obtained, scanned and queried on each call.
 */
#include "stream/AudioDeviceNames.h"

#include "platform/SharedAudioDeviceType.h"

namespace corvala
{
juce::StringArray listAudioDeviceNames (bool inputs)
{
    auto type = platform::createSharedDeviceType();

    if (type == nullptr)
        return {};

    // JUCE requires this scan before the names may be queried.
    type->scanForDevices();
    return type->getDeviceNames (inputs);
}

juce::StringArray listInputDeviceNames()
{
    return listAudioDeviceNames (true);
}

juce::StringArray listOutputDeviceNames()
{
    return listAudioDeviceNames (false);
}
} // namespace corvala

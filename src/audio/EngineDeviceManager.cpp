#include "audio/EngineDeviceManager.h"

#include "platform/JackServerProbe.h"
#include "platform/SharedAudioDeviceType.h"

namespace corvala
{
void EngineDeviceManager::createDefaultTypes (juce::OwnedArray<juce::AudioIODeviceType>& types)
{
    // The shared-mode type first: the manager opens the first type that lists devices, and a desktop
    // user expects the sound server's devices. JACK only with a server: probing it without one
    // prints to standard error at every start.
    types.add (platform::createSharedDeviceType().release());
    if (auto* alsa = juce::AudioIODeviceType::createAudioIODeviceType_ALSA())
        types.add (alsa);
    if (platform::isJackServerRunning())
        if (auto* jack = juce::AudioIODeviceType::createAudioIODeviceType_JACK())
            types.add (jack);
}

void EngineDeviceManager::createAudioDeviceTypes (juce::OwnedArray<juce::AudioIODeviceType>& types)
{
    if (typeFactory)
        typeFactory (types);
    else
        createDefaultTypes (types);
}
} // namespace corvala

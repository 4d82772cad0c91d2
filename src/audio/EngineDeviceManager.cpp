#include "audio/EngineDeviceManager.h"

#include "platform/SharedAudioDeviceType.h"

namespace corvala
{
void EngineDeviceManager::createDefaultTypes (juce::OwnedArray<juce::AudioIODeviceType>& types)
{
    if (auto* alsa = juce::AudioIODeviceType::createAudioIODeviceType_ALSA())
        types.add (alsa);
    if (auto* jack = juce::AudioIODeviceType::createAudioIODeviceType_JACK())
        types.add (jack);
    types.add (platform::createSharedDeviceType().release());
}

void EngineDeviceManager::createAudioDeviceTypes (juce::OwnedArray<juce::AudioIODeviceType>& types)
{
    if (typeFactory)
        typeFactory (types);
    else
        createDefaultTypes (types);
}
} // namespace corvala

#include "audio/EngineDeviceManager.h"

namespace corvala
{
void EngineDeviceManager::createDefaultTypes (juce::OwnedArray<juce::AudioIODeviceType>& types)
{
    if (auto* alsa = juce::AudioIODeviceType::createAudioIODeviceType_ALSA())
        types.add (alsa);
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

#pragma once

#include <functional>

#include <juce_audio_devices/juce_audio_devices.h>

namespace corvala
{
/** An engine's own device manager. It offers the program's PulseAudio type, then JUCE's ALSA type,
    then JACK while a JACK server runs, unless a factory replaces them (tests use a virtual device type). */
class EngineDeviceManager : public juce::AudioDeviceManager
{
public:
    using TypeFactory = std::function<void (juce::OwnedArray<juce::AudioIODeviceType>&)>;

    explicit EngineDeviceManager (TypeFactory factory = {}) : typeFactory (std::move (factory)) {}

    static void createDefaultTypes (juce::OwnedArray<juce::AudioIODeviceType>& types);

protected:
    void createAudioDeviceTypes (juce::OwnedArray<juce::AudioIODeviceType>& types) override;

private:
    TypeFactory typeFactory;
};
} // namespace corvala

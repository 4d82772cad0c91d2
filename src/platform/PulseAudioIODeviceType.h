#pragma once

#include <vector>

#include <juce_audio_devices/juce_audio_devices.h>

#include "platform/PulseContext.h"

namespace corvala::platform
{
/**
    The shared-mode device type on the PulseAudio server: sinks are the outputs, sources other
    than sink monitors are the inputs, both named by their descriptions with the server's default
    first. A name shared by several devices gets " (2)", " (3)" ... after the first.
*/
class PulseAudioIODeviceType final : public juce::AudioIODeviceType
{
public:
    PulseAudioIODeviceType();

    void scanForDevices() override;
    juce::StringArray getDeviceNames (bool wantInputNames = false) const override;
    int getDefaultDeviceIndex (bool forInput) const override;
    int getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const override;
    bool hasSeparateInputsAndOutputs() const override { return true; }
    juce::AudioIODevice* createDevice (const juce::String& outputDeviceName,
                                       const juce::String& inputDeviceName) override;

private:
    struct Entry
    {
        juce::String listedName;
        PulseDeviceInfo info;
    };

    static std::vector<Entry> makeEntries (const std::vector<PulseDeviceInfo>& devices,
                                           const juce::String& defaultName);
    static const Entry* find (const std::vector<Entry>& entries, const juce::String& listedName);

    std::vector<Entry> outputs, inputs;
    bool hasScanned = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PulseAudioIODeviceType)
};
} // namespace corvala::platform

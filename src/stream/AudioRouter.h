#pragma once

#include <memory>
#include <vector>

#include <juce_core/juce_core.h>

namespace corvala::platform
{
struct PulseSinkInput;
}

namespace corvala
{
/** An output or input device of the system: its id and the name users see. */
struct AudioEndpointInfo
{
    juce::String id;
    juce::String name;
};

/** Whether an input is played back ("listen to this device"), and where (empty id: the default
    output). */
struct ListenSettings
{
    bool enabled = false;
    juce::String targetId;
};

/** One application with audio sessions; all processes of the same executable name together. */
struct AudioAppInfo
{
    int pid = 0;           // the first process of that name met
    std::vector<int> pids; // every process of that name, pid first
    juce::String name;
    juce::String devices;       // outputs it has sessions on, joined by ", "
    juce::String activeDevices; // outputs it is playing on right now
    juce::String routedId;      // the output it is kept on; empty when it follows the default
    float volume = 1.0f;
    bool mute = false;
};

/**
    The system's audio devices and the other applications' audio as the audio stream window needs
    them: the device lists and the default output, an input's listen-to-this-device setting, the
    applications with their volume, mute and level, and the output each application is kept on.

    Message thread only. Sessions reflect the last refreshSessions.
*/
class AudioRouter
{
public:
    AudioRouter();
    ~AudioRouter();

    juce::Array<AudioEndpointInfo> listOutputDevices();
    juce::Array<AudioEndpointInfo> listInputDevices();

    /** Empty id and name when it cannot be read. */
    AudioEndpointInfo defaultOutputDevice();

    /** False when the input cannot be found or its settings cannot be read. */
    bool getListenSettings (const juce::String& inputId, ListenSettings& settings);
    bool setListenSettings (const juce::String& inputId, const ListenSettings& settings, juce::String& error);

    /** Rebuilds the application list from the sessions playing now. */
    void refreshSessions();
    const juce::Array<AudioAppInfo>& getApps() const noexcept { return apps; }

    /** Act on every session found under pid by the last refresh; an unknown pid changes nothing. */
    void setAppVolume (int pid, float volume);
    void setAppMute (int pid, bool mute);
    float appPeakLevel (int pid);

    /** Applications can be kept on an output of their own. Decided on first use, never retried. */
    bool isRoutingAvailable();

    /** Keeps the application of pid (all its processes) on the output endpointId, or lets it
        follow the default output again when endpointId is empty. */
    bool routeApp (int pid, const juce::String& endpointId, juce::String& error);

    /** Whether the sound server itself keeps the application's route (it remembers outputs by
        application): then it outlives this program and new instances of the application start on
        that output too. Otherwise this router applies it while it lives, and streams moved stay
        where they are until they end. */
    bool isRouteKeptByServer (int pid) const;

private:
    juce::String applicationNameOf (int pid, const std::vector<platform::PulseSinkInput>& inputs) const;
    bool applyOwnRoutes (const std::vector<platform::PulseSinkInput>& inputs);

    class Impl;
    std::unique_ptr<Impl> impl;
    juce::Array<AudioAppInfo> apps;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioRouter)
};
} // namespace corvala

#pragma once

#include <functional>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

#include "stream/AppCapture.h"
#include "stream/AudioRouter.h"
#include "ui/widgets/DestButton.h"
#include "ui/widgets/LevelMeter.h"
#include "ui/widgets/MuteButton.h"

namespace corvala
{
class StreamOutput;

/**
    The content of the "Audio Stream" window: picks the cable device the stream output plays into,
    and for the program's own sources and every other application with audio whether the user
    hears it ("You") and whether it goes into the stream ("VRChat mic"). It owns the router and the
    captures of the captured applications, which keep running while the window is hidden.

    Message thread only.
*/
class AudioStreamPanel : public juce::Component, private juce::Timer
{
public:
    /** One of the program's own sound sources. micGet and micSet are required; the rest optional. */
    struct Source
    {
        juce::String name;
        juce::String subtitle;
        std::function<juce::String()> subtitleNow;
        std::function<float()> level;
        std::function<bool()> micGet;
        std::function<void (bool)> micSet;
        std::function<bool()> youGet;
        std::function<void (bool)> youSet;
        bool youFixedOn = true;
        juce::String youFixedTooltip;
        /** "You" is the talk microphone's listen-to-this-device, handled by the panel. */
        bool youIsTalkMic = false;
    };

    /** What the owning view hands in: its settings keys and its own sources, in display order. */
    struct Options
    {
        juce::String outDeviceKey;
        juce::String talkDeviceKey;
        juce::String capturedAppsKey;
        std::vector<Source> sources;
    };

    /** A millisecond counter for the installer's wait; the default is JUCE's monotonic counter. */
    using Clock = std::function<juce::uint32()>;

    AudioStreamPanel (StreamOutput& stream, Options options, Clock clock = {});
    ~AudioStreamPanel() override;

    /** Re-applies the cable choice and rereads the talk microphone, devices and applications
        (after the talk microphone setting changed). */
    void refreshAll();

    void paint (juce::Graphics& g) override;
    void resized() override;

    class SourceRow;

    static constexpr int rowHeight = 36;
    static constexpr int rowPitch = 42;
    static constexpr juce::uint32 installWaitMs = 300000;

private:
    friend class SourceRow;

    void timerCallback() override;

    // construction and layout
    void buildCardControls();
    void buildSourceControls();
    void switchOffCableListening();
    void layoutCards (juce::Rectangle<int> area);
    void layoutCableCard();
    void layoutSources (juce::Rectangle<int> area);
    void setStatus (const juce::String& text, juce::uint32 colour);

    // cable and talk microphone
    void refreshDevices (bool preferCable);
    void cableDeviceChanged();
    juce::String selectedCableName() const;
    juce::String selectedCableId() const;
    juce::String talkMicDeviceId() const;
    void refreshTalkMicState();
    void talkMicSwitchClicked (SourceRow& row);
    void installCableClicked();
    void pollInstall();
    void openSoundSettings();

    // rows
    void relistAndRebuild();
    void rebuildRows();
    void addInternalRow (int sourceIndex);
    void addAppRow (const AudioAppInfo& app, const juce::String& cable, const juce::String& cableId,
                    const juce::StringArray& captured, bool canRoute);
    void updateRowsFromSources();
    void deferredRefresh();
    juce::String routingSignature() const;

    // application rows
    void appYouClicked (int pid, const juce::String& name, bool you, bool mic);
    void appMicClicked (int pid, const juce::String& name, bool you, bool mic);
    bool routeAppToCable (int pid, bool toCable);
    /** What a route into the cable means for the application, and how long it lasts. */
    juce::String routeNote (int pid, const juce::String& name) const;

    // captured applications
    juce::StringArray capturedApps() const;
    void writeCapturedApps (const juce::StringArray& list);
    std::vector<int> processesOf (int pid) const;
    void startAppCapture (const juce::String& name, int pid);
    void stopAppCapture (const juce::String& name);
    void syncAppCaptures();
    void destroyCapture (int index);

    StreamOutput& stream;
    Options options;
    Clock clock;
    AudioRouter router;

    juce::Rectangle<int> mixCard, cableCard;
    juce::Label mixHeading, defaultOutputLabel, mixHint;
    juce::Label cableHeading, cableCaption, statusLabel, talkMicLabel;
    juce::ComboBox cableBox;
    juce::TextButton installButton{ "Install VB-CABLE" };
    LevelMeter cableMeter;
    juce::StringArray cableNames;
    juce::Array<AudioEndpointInfo> outputEndpoints, inputEndpoints;
    bool talkListenOn = false;
    bool installPolling = false;
    juce::uint32 installDeadline = 0;
    int tickCount = 0;

    juce::Label sourcesHeading, sourceColumn, levelColumn, volumeColumn, youColumn, micColumn;
    juce::Label routingUnavailableLabel;
    juce::TextButton refreshButton{ "Refresh" }, soundSettingsButton{ "Sound settings" };
    juce::Viewport viewport;
    juce::Component rowsHolder;
    juce::OwnedArray<SourceRow> rows;
    juce::String routingSig;
    juce::OwnedArray<AppCapture> captures;
    juce::StringArray captureNames;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioStreamPanel)
};

/** One line of the source list: one of the program's own sources (sourceIndex >= 0) or another
    application (sourceIndex -1, with its pid and name). */
class AudioStreamPanel::SourceRow : public juce::Component
{
public:
    SourceRow (AudioStreamPanel& owner, int sourceIndex);

    void resized() override;

    /** Lays out the five column slots of a row (also used for the column headers). */
    struct Slots
    {
        juce::Rectangle<int> text, meter, volume, mute, you, mic;
    };
    static Slots layoutSlots (juce::Rectangle<int> area);

    AudioStreamPanel& panel;
    const int sourceIndex;
    int pid = 0;
    juce::String appName;
    juce::Label nameLabel, detailLabel;
    LevelMeter meter;
    juce::Slider volume{ juce::Slider::LinearHorizontal, juce::Slider::NoTextBox };
    MuteButton mute;
    DestButton youButton{ "You", juce::Colour (0xff4fa3ff) };
    DestButton micButton{ "VRChat mic", juce::Colour (0xff5fd068) };

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SourceRow)
};
} // namespace corvala

#pragma once

#include <functional>

#include <juce_gui_basics/juce_gui_basics.h>

#include "dsp/FxSettings.h"
#include "ui/widgets/LevelMeter.h"
#include "ui/widgets/MuteButton.h"

namespace corvala
{
/** One mixer row for one audio channel: name, gain, level, mute, and optionally an effects button
    and a capture-mute ("MIC") button. It holds no audio state: it reports the user's changes
    through its callbacks and its owner updates it. */
class ChannelStrip : public juce::Component
{
public:
    explicit ChannelStrip (const juce::String& name);
    ~ChannelStrip() override;

    /** Shows the text as the channel's name; the component's own name stays as it is. */
    void setName (const juce::String& newName) override;

    /** Colours the FX button by whether the channel's chain has effects. */
    void updateFxButton();

    /** Colours the MIC button by its toggle state. */
    void updateCaptureButton();

    /** Opens the channel's effect chain in an editor in a call-out box beside the FX button. */
    void showFxEditor();

    void resized() override;

    /** Gain in dB changed by the user. */
    std::function<void (float)> onGain;
    /** Mute toggled (true = muted). */
    std::function<void (bool)> onMute;
    /** The channel's current effect chain. */
    std::function<FxSettings()> getFx;
    /** Stores an edited effect chain. */
    std::function<void (const FxSettings&)> setFx;
    /** "MIC" toggled (true = keep the input out of recordings and the stream). */
    std::function<void (bool)> onCaptureMute;
    /** The channel's current level, for updateMeter; without it the meter shows silence. */
    std::function<float()> getLevel;

    /** Gives the meter the channel's current level; from the owner's timer. */
    void updateMeter() { meter.setLevel (getLevel != nullptr ? getLevel() : 0.0f); }

    juce::Label nameLabel;
    juce::Label infoLabel;
    juce::Slider gainSlider;
    LevelMeter meter;
    MuteButton muteButton;
    juce::TextButton fxButton{ "FX" };
    juce::TextButton micButton{ "MIC" };

    static constexpr double minGainDb = -40.0;
    static constexpr double maxGainDb = 12.0;

private:
    juce::Rectangle<int> fxEditorTarget() const;

    /** The open effect editor's box, closed when the strip goes so no edit reaches a deleted strip. */
    juce::Component::SafePointer<juce::CallOutBox> fxEditorBox;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ChannelStrip)
};
} // namespace corvala

/*
 * Lays out one channel's controls in a row and passes the user's changes to callbacks set by the
 * owner. The gain, mute and capture callbacks may stay unset; the effects editor opens when both
 * getFx and setFx exist. The strip stores no effect settings itself: it asks getFx each time it
 * needs them. The effects and microphone buttons start hidden, and the layout gives them space
 * once the owner has made them visible.
 */
#include "ui/widgets/ChannelStrip.h"

#include "ui/style/CorvalaLookAndFeel.h"
#include "ui/widgets/FxEditorPanel.h"

namespace corvala
{
ChannelStrip::ChannelStrip (const juce::String& name)
{
    nameLabel.setText (name, juce::dontSendNotification);
    nameLabel.setFont (juce::Font (14.5f));
    nameLabel.setColour (juce::Label::textColourId, juce::Colour (palette::text));
    // A long name is squeezed to as little as 70 % of its width before it is cut short.
    nameLabel.setMinimumHorizontalScale (0.7f);
    addAndMakeVisible (nameLabel);

    gainSlider.setSliderStyle (juce::Slider::LinearHorizontal);
    gainSlider.setRange (minGainDb, maxGainDb, 0.1);
    // Set before onValueChange is assigned and without notification, so construction reports no
    // gain change.
    gainSlider.setValue (0.0, juce::dontSendNotification);
    gainSlider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 58, 20);
    gainSlider.setTextValueSuffix (" dB");
    gainSlider.onValueChange = [this]
    {
        if (onGain)
            onGain ((float) gainSlider.getValue());
    };
    addAndMakeVisible (gainSlider);

    addAndMakeVisible (meter);

    muteButton.setButtonText ("Mute");
    muteButton.setClickingTogglesState (true);
    muteButton.setTooltip ("Mute");
    muteButton.onClick = [this]
    {
        if (onMute)
            onMute (muteButton.getToggleState());
    };
    addAndMakeVisible (muteButton);

    fxButton.setTooltip ("Equalizer + effects (applied live - recordings stay raw)");
    fxButton.onClick = [this] { showFxEditor(); };
    // Added without being shown; an owner that supplies the effect callbacks makes it visible.
    addChildComponent (fxButton);

    micButton.setClickingTogglesState (true);
    micButton.setTooltip ("Keep this input out of recordings and the VRChat stream");
    micButton.onClick = [this]
    {
        // The toggle state has already flipped when onClick runs, so the colour and the reported
        // value both reflect the new state.
        updateCaptureButton();
        if (onCaptureMute)
            onCaptureMute (micButton.getToggleState());
    };
    addChildComponent (micButton);

    infoLabel.setFont (juce::Font (12.5f));
    infoLabel.setColour (juce::Label::textColourId, juce::Colour (palette::muted));
    infoLabel.setJustificationType (juce::Justification::centredRight);
    addAndMakeVisible (infoLabel);
}

ChannelStrip::~ChannelStrip()
{
    // A box launched asynchronously deletes itself after closing, so the strip asks it to close
    // and does not delete it.
    if (fxEditorBox != nullptr)
        fxEditorBox->dismiss();
}

void ChannelStrip::setName (const juce::String& newName)
{
    nameLabel.setText (newName, juce::dontSendNotification);
}

// Owners call this after assigning getFx or changing the effects, as nothing here watches them.
// Without getFx the button looks inactive.
void ChannelStrip::updateFxButton()
{
    const auto active = getFx && !getFx().empty();
    fxButton.setColour (juce::TextButton::buttonColourId, juce::Colour (active ? palette::accent : palette::field));
    fxButton.setColour (juce::TextButton::textColourOffId, juce::Colour (active ? palette::background : palette::text));
    fxButton.repaint();
}

// The off colour follows the toggle state and the on colour is fixed at red, so the button is red
// exactly while the input is kept out.
void ChannelStrip::updateCaptureButton()
{
    const auto red = juce::Colour (palette::error);
    micButton.setColour (juce::TextButton::buttonColourId,
                         micButton.getToggleState() ? red : juce::Colour (palette::field));
    micButton.setColour (juce::TextButton::buttonOnColourId, red);
    micButton.repaint();
}

void ChannelStrip::showFxEditor()
{
    if (!getFx || !setFx)
        return;

    // The box is closed when the strip goes, and until it has closed the callback checks that the
    // strip is still there (also after setFx, whose owner may rebuild its strips).
    auto editor = std::make_unique<FxEditorPanel> (nameLabel.getText(), getFx(),
                                                   [strip = SafePointer<ChannelStrip> (this)] (FxSettings chain)
                                                   {
                                                       if (strip != nullptr && strip->setFx)
                                                           strip->setFx (chain);
                                                       if (strip != nullptr)
                                                           strip->updateFxButton();
                                                   });
    // The box takes ownership of the editor. With no parent given it opens on the desktop, so its
    // target must be in screen coordinates.
    fxEditorBox = &juce::CallOutBox::launchAsynchronously (std::move (editor), fxEditorTarget(), nullptr);
}

// Spans from the effects button to the strip's right edge at full strip height. With the button at
// 480 and the strip ending at 700, the target is 220 wide.
juce::Rectangle<int> ChannelStrip::fxEditorTarget() const
{
    const auto strip = getScreenBounds();
    const auto left = fxButton.getScreenX();
    return { left, strip.getY(), juce::jmax (0, strip.getRight() - left), strip.getHeight() };
}

// Space is taken from the right in turn and the slider gets what remains. At a width of 600 with
// just the effects button shown, the name takes 140, and mute, effects, meter and info with their
// gaps take 34, 38, 74 and 68, leaving 246 for the slider. Hidden buttons leave no gap, so showing
// one later needs a new layout.
void ChannelStrip::resized()
{
    auto area = getLocalBounds();
    nameLabel.setBounds (area.removeFromLeft (juce::jmin (getWidth() / 3, 140)));

    muteButton.setBounds (area.removeFromRight (30).reduced (0, 3));
    area.removeFromRight (4);

    if (micButton.isVisible())
    {
        micButton.setBounds (area.removeFromRight (40).reduced (0, 4));
        area.removeFromRight (4);
    }
    if (fxButton.isVisible())
    {
        fxButton.setBounds (area.removeFromRight (34).reduced (0, 4));
        area.removeFromRight (4);
    }

    meter.setBounds (area.removeFromRight (70).reduced (0, 7));
    area.removeFromRight (4);
    infoLabel.setBounds (area.removeFromRight (64));
    area.removeFromRight (4);

    gainSlider.setBounds (area.reduced (0, 1));
}
} // namespace corvala

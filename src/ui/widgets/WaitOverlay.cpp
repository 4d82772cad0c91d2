#include "ui/widgets/WaitOverlay.h"

#include "ui/style/CorvalaLookAndFeel.h"

namespace corvala
{
WaitOverlay::WaitOverlay (const juce::String& text)
{
    label.setText (text, juce::dontSendNotification);
    label.setFont (juce::Font (18.0f, juce::Font::bold));
    label.setJustificationType (juce::Justification::centred);
    label.setColour (juce::Label::textColourId, juce::Colour (palette::text));
    addAndMakeVisible (label);
    addAndMakeVisible (bar);
    setInterceptsMouseClicks (true, true);
}

void WaitOverlay::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (palette::background).withAlpha (0.88f));
}

void WaitOverlay::resized()
{
    auto area = getLocalBounds().withSizeKeepingCentre (juce::jmin (420, getWidth() - 40), 80);
    label.setBounds (area.removeFromTop (36));
    area.removeFromTop (12);
    bar.setBounds (area.removeFromTop (24));
}
} // namespace corvala

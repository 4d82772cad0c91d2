/*
 * Dims what lies beneath it and shows a message with a progress bar, and on request an offer of a
 * text and a button. offer and withdrawOffer only change contents and visibility; resized reserves
 * the offer's space from the start, so neither needs a new layout.
 */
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
    offerText.setFont (juce::Font (14.0f));
    offerText.setJustificationType (juce::Justification::centredTop);
    offerText.setColour (juce::Label::textColourId, juce::Colour (palette::text));
    addChildComponent (offerText);
    addChildComponent (offerButton);
    // The overlay catches clicks itself as well as passing them to its children, so they do not
    // reach components beneath it.
    setInterceptsMouseClicks (true, true);
}

void WaitOverlay::offer (const juce::String& text, const juce::String& buttonText, std::function<void()> accept)
{
    // A second offer replaces the first one's text, button and callback.
    offerText.setText (text, juce::dontSendNotification);
    offerButton.setButtonText (buttonText);
    offerButton.onClick = std::move (accept);
    offerText.setVisible (true);
    offerButton.setVisible (true);
}

void WaitOverlay::withdrawOffer()
{
    offerText.setVisible (false);
    offerButton.setVisible (false);
    // Also frees whatever the callback had captured.
    offerButton.onClick = nullptr;
}

void WaitOverlay::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (palette::background).withAlpha (0.88f));
}

void WaitOverlay::resized()
{
    // The offer sits below the bar, so the bar stays where it was.
    auto area = getLocalBounds().withSizeKeepingCentre (juce::jmin (480, getWidth() - 40), 80).withHeight (200);
    // Label, gap and bar take 36 + 12 + 24 = 72 px of the 80 that were centred; the offer runs on
    // below, down to 188 of the 200.
    label.setBounds (area.removeFromTop (36));
    area.removeFromTop (12);
    bar.setBounds (area.removeFromTop (24));
    area.removeFromTop (16);
    offerText.setBounds (area.removeFromTop (72));
    offerButton.setBounds (area.removeFromTop (28).withSizeKeepingCentre (140, 28));
}
} // namespace corvala

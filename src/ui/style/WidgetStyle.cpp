/*
 * Paints the card background and styles headings, both straight from the palette.
 */
#include "ui/style/WidgetStyle.h"

#include "ui/style/CorvalaLookAndFeel.h"

namespace corvala
{
void drawCard (juce::Graphics& g, juce::Rectangle<float> area, float cornerSize)
{
    g.setColour (juce::Colour (palette::card));
    g.fillRoundedRectangle (area, cornerSize);

    // A stroke is centred on its path, so the half-pixel inset keeps it inside the area: for a
    // width of 100 the path runs from 0.5 to 99.5. Sizes below 1 px become 0, not negative.
    const auto outline =
        juce::Rectangle<float> (area.getX() + 0.5f, area.getY() + 0.5f, juce::jmax (area.getWidth() - 1.0f, 0.0f),
                                juce::jmax (area.getHeight() - 1.0f, 0.0f));
    g.setColour (juce::Colour (palette::outline));
    g.drawRoundedRectangle (outline, cornerSize, 1.0f);
}

void styleHeading (juce::Label& label, const juce::String& text)
{
    label.setText (text, juce::dontSendNotification);
    label.setFont (juce::Font (16.0f, juce::Font::bold));
    label.setColour (juce::Label::textColourId, juce::Colour (palette::text));
}
} // namespace corvala

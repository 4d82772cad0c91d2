#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace corvala
{
/** Draws a rounded card: the card colour with a 1 px outline. Callers use corner size 8. */
void drawCard (juce::Graphics& g, juce::Rectangle<float> area, float cornerSize);

/** Gives a label the heading style (bold 16, text colour) and sets its text without notification. */
void styleHeading (juce::Label& label, const juce::String& text);
} // namespace corvala

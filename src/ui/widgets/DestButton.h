#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace corvala
{
/** A pill-shaped on/off switch with a caption, drawn in its accent colour when on. Clicking does
    not toggle it: its owner decides the state in its click handler. */
class DestButton : public juce::Button
{
public:
    DestButton (const juce::String& caption, juce::Colour accentColour);

    void paintButton (juce::Graphics& g, bool highlighted, bool down) override;

    juce::Colour accent;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DestButton)
};
} // namespace corvala

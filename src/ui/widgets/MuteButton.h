#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace corvala
{
/** A small square toggle drawn as a loudspeaker: with sound waves when open, crossed out in red
    when muted (toggle state on = muted). */
class MuteButton : public juce::Button
{
public:
    MuteButton();

    void paintButton (juce::Graphics& g, bool highlighted, bool down) override;

private:
    void paintSpeaker (juce::Graphics& g, juce::Rectangle<float> glyph, bool muted) const;
    static void paintWaves (juce::Graphics& g, juce::Rectangle<float> glyph);
    static void paintCross (juce::Graphics& g, juce::Rectangle<float> glyph);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MuteButton)
};
} // namespace corvala

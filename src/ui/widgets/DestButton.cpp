/*
 * Paints a pill whose fill, outline and caption follow the toggle state, with hover and enabled
 * state as lesser influences.
 */
#include "ui/widgets/DestButton.h"

#include "ui/style/CorvalaLookAndFeel.h"

namespace corvala
{
DestButton::DestButton (const juce::String& caption, juce::Colour accentColour)
    : juce::Button (caption), accent (accentColour)
{
    setClickingTogglesState (false);
}

void DestButton::paintButton (juce::Graphics& g, bool highlighted, bool /*down*/)
{
    const auto on = getToggleState();
    const auto enabled = isEnabled();
    const auto bounds = getLocalBounds().toFloat();
    // The one pixel margin leaves room for the thicker outline of the on state, and the limits at
    // zero keep a tiny button from getting a negative size.
    const auto r =
        juce::Rectangle<float> (bounds.getX() + 1.0f, bounds.getY() + 1.0f, juce::jmax (bounds.getWidth() - 2.0f, 0.0f),
                                juce::jmax (bounds.getHeight() - 2.0f, 0.0f));
    const auto corner = r.getHeight() / 2.0f;

    const auto offFill = juce::Colour (palette::field);
    // On wins over hover: only an enabled button that is off brightens under the mouse.
    g.setColour (on ? accent.withAlpha (0.28f) : highlighted && enabled ? offFill.brighter (0.1f) : offFill);
    g.fillRoundedRectangle (r, corner);

    g.setColour (on ? accent : juce::Colour (palette::outline));
    g.drawRoundedRectangle (r.reduced (0.5f), corner, on ? 1.6f : 1.0f);

    const auto muted = juce::Colour (palette::muted);
    // Disabled wins over on for the caption's colour, though the fill and bold type still show the
    // state.
    g.setColour (!enabled ? muted.withAlpha (0.55f) : on ? juce::Colour (palette::text) : muted);
    g.setFont (juce::Font (12.5f, on ? juce::Font::bold : juce::Font::plain));
    g.drawText (getButtonText(), r, juce::Justification::centred, true);
}
} // namespace corvala

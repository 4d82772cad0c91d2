/*
 * Draws the button entirely from shapes scaled to its bounds. paintButton paints the background
 * and outline, works out the rectangle left for the glyph and hands it to the helpers: the speaker
 * first, then either the cross or the waves over it. The toggle state alone decides between the
 * two looks, so changing it is enough to change the picture.
 */
#include "ui/widgets/MuteButton.h"

#include "ui/style/CorvalaLookAndFeel.h"

namespace corvala
{
namespace
{
constexpr float cornerSize = 4.0f;
} // namespace

MuteButton::MuteButton() : juce::Button ("Mute")
{
    setTooltip ("Mute");
    // JUCE flips the state before it reports the click, so a click handler already reads the new
    // one.
    setClickingTogglesState (true);
}

void MuteButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const auto muted = getToggleState();
    const auto bounds = getLocalBounds().toFloat();
    const auto red = juce::Colour (palette::error);

    const auto openFill = juce::Colour (palette::field);
    // Hovering brightens the fill only while open; the muted tint stays the same.
    g.setColour (muted ? red.withAlpha (0.18f) : highlighted ? openFill.brighter (0.15f) : openFill);
    g.fillRoundedRectangle (bounds, cornerSize);

    g.setColour (muted ? red : juce::Colour (palette::outline));
    // Moved in by half a pixel so that the 1 px outline lies inside the bounds instead of being
    // half cut off.
    g.drawRoundedRectangle (bounds.reduced (0.5f), cornerSize, muted ? 1.5f : 1.0f);

    const auto w = bounds.getWidth();
    const auto h = bounds.getHeight();
    // The margin is 22 % of the side but at least 3 px: a width of 30 leaves 30 - 2 * 6.6 = 16.8
    // px for the glyph, a width of 10 leaves 4. Below 6 px the glyph becomes empty, not negative.
    const auto insetX = juce::jmax (0.22f * w, 3.0f);
    const auto insetY = juce::jmax (0.22f * h, 3.0f);
    auto glyph = juce::Rectangle<float> (insetX, insetY, juce::jmax (w - 2.0f * insetX, 0.0f),
                                         juce::jmax (h - 2.0f * insetY, 0.0f));
    // Pressing shrinks the glyph by half a pixel on each side, about the same centre.
    if (down)
        glyph = { glyph.getX() + 0.5f, glyph.getY() + 0.5f, juce::jmax (glyph.getWidth() - 1.0f, 0.0f),
                  juce::jmax (glyph.getHeight() - 1.0f, 0.0f) };

    paintSpeaker (g, glyph, muted);
    if (muted)
        paintCross (g, glyph);
    else
        paintWaves (g, glyph);
}

void MuteButton::paintSpeaker (juce::Graphics& g, juce::Rectangle<float> glyph, bool muted) const
{
    const auto x0 = glyph.getX();
    const auto iw = glyph.getWidth();
    const auto ih = glyph.getHeight();
    const auto cy = glyph.getCentreY();

    juce::Path speaker;
    // Runs clockwise from the upper left: a box 36 % of the glyph's height, then a cone that opens
    // to 90 % and ends at 55 % of the width, which leaves the right side to the waves.
    speaker.startNewSubPath (x0, cy - 0.18f * ih);
    speaker.lineTo (x0 + 0.28f * iw, cy - 0.18f * ih);
    speaker.lineTo (x0 + 0.55f * iw, cy - 0.45f * ih);
    speaker.lineTo (x0 + 0.55f * iw, cy + 0.45f * ih);
    speaker.lineTo (x0 + 0.28f * iw, cy + 0.18f * ih);
    speaker.lineTo (x0, cy + 0.18f * ih);
    speaker.closeSubPath();

    g.setColour (muted ? juce::Colour (palette::error) : juce::Colour (palette::text).withAlpha (0.85f));
    g.fillPath (speaker);
}

void MuteButton::paintWaves (juce::Graphics& g, juce::Rectangle<float> glyph)
{
    const auto centreX = glyph.getX() + 0.62f * glyph.getWidth();
    const auto centreY = glyph.getCentreY();

    g.setColour (juce::Colour (palette::text).withAlpha (0.8f));
    for (int i = 0; i < 2; ++i)
    {
        // The two radii are 0.22 and 0.38 of the height, so 4.4 and 7.6 px for a glyph 20 px high.
        const auto r = (0.22f + 0.16f * (float) i) * glyph.getHeight();
        juce::Path wave;
        // JUCE counts arc angles clockwise from the top, so 45 to 135 degrees is the quarter that
        // faces right, away from the speaker.
        wave.addCentredArc (centreX, centreY, 0.7f * r, r, 0.0f, juce::degreesToRadians (45.0f),
                            juce::degreesToRadians (135.0f), true);
        g.strokePath (wave, juce::PathStrokeType (1.6f));
    }
}

void MuteButton::paintCross (juce::Graphics& g, juce::Rectangle<float> glyph)
{
    const auto thickness = juce::jmax (0.14f * glyph.getWidth(), 2.0f);
    g.setColour (juce::Colour (palette::error));
    g.drawLine ({ glyph.getTopLeft(), glyph.getBottomRight() }, thickness);
    g.drawLine ({ glyph.getBottomLeft(), glyph.getTopRight() }, thickness);
}
} // namespace corvala

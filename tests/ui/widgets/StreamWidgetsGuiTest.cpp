/*
 * Checks how the mute and destination buttons react to clicks, and how they, the card and the
 * heading look. Behaviour is tested through onClick handlers that read or change the toggle state.
 * Looks are tested by setting size and state first, rendering over a known backdrop and comparing
 * pixels. Expected colours of translucent parts are blended in the test from the same backdrop or
 * field colour, with a small tolerance for rounding and smoothed edges.
 */
#include <gtest/gtest.h>

#include "support/GuiTestHelpers.h"
#include "support/WidgetTestHelpers.h"
#include "ui/style/CorvalaLookAndFeel.h"
#include "ui/style/WidgetStyle.h"
#include "ui/widgets/DestButton.h"
#include "ui/widgets/MuteButton.h"

using namespace corvala;
using tambrel::test::clickAndWait;
using tambrel::test::coloursNear;
using tambrel::test::renderButtonOver;

namespace
{
const juce::Colour backdrop (palette::background);
const juce::Colour field (palette::field);
const juce::Colour red (palette::error);

/** True when some pixel of the area is within tolerance of the colour. */
bool anyPixelNear (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance)
{
    // The right and bottom edges are exclusive, so an empty area gives false.
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (coloursNear (image.getPixelAt (x, y), colour, tolerance))
                return true;
    return false;
}
} // namespace

TEST (MuteButtonGui, ClickTogglesMuteAndTellsTheHandlerTheNewState)
{
    MuteButton button;
    EXPECT_EQ (button.getName(), "Mute");
    EXPECT_EQ (button.getTooltip(), "Mute");
    EXPECT_FALSE (button.getToggleState());

    juce::Array<bool> seen;
    // Reads the state inside the handler, so the expected true, false also proves that the state
    // changes before the handler runs and that each click calls it once.
    button.onClick = [&] { seen.add (button.getToggleState()); };
    clickAndWait (button);
    clickAndWait (button);
    EXPECT_EQ (seen, juce::Array<bool> ({ true, false }));
}

TEST (MuteButtonGui, DrawsOpenSpeakerWithWavesOrRedCross)
{
    // 60 x 60: the glyph box is (13.2, 13.2, 33.6, 33.6); the speaker's body covers (17, 29), the
    // inner wave crosses (39, 29), the cross's diagonal runs through (20, 20).
    const auto glyph = juce::Colour (palette::text);
    struct Case
    {
        const char* label;
        bool muted;
        bool highlighted;
        juce::Point<int> pixel;
        juce::Colour expected;
    };
    // The glyph box leaves 13.2 free on every side, so x 5 shows background alone. The wave and
    // cross pixels are sampled in both states, once for the part being there and once for it being
    // gone. The muted fill is translucent red over the backdrop, not over the field colour, and
    // stays the same under the mouse.
    const Case cases[] = {
        { "open background", false, false, { 5, 30 }, field },
        { "open background under the mouse", false, true, { 5, 30 }, field.brighter (0.15f) },
        { "open outline", false, false, { 0, 30 }, juce::Colour (palette::outline) },
        { "open speaker", false, false, { 17, 29 }, field.overlaidWith (glyph.withAlpha (0.85f)) },
        { "open wave", false, false, { 39, 29 }, field.overlaidWith (glyph.withAlpha (0.8f)) },
        { "open: no cross", false, false, { 20, 20 }, field },
        { "muted background", true, false, { 5, 30 }, backdrop.overlaidWith (red.withAlpha (0.18f)) },
        { "muted background under the mouse", true, true, { 5, 30 }, backdrop.overlaidWith (red.withAlpha (0.18f)) },
        { "muted outline", true, false, { 0, 30 }, red },
        { "muted speaker", true, false, { 17, 29 }, red },
        { "muted: no wave", true, false, { 39, 29 }, backdrop.overlaidWith (red.withAlpha (0.18f)) },
        { "muted cross", true, false, { 20, 20 }, red },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        MuteButton button;
        button.setSize (60, 60);
        // Sets the state directly, so the drawing cases do not depend on the click behaviour
        // tested above.
        button.setToggleState (c.muted, juce::dontSendNotification);
        const auto image = renderButtonOver (button, backdrop, c.highlighted, false);
        EXPECT_TRUE (coloursNear (image.getPixelAt (c.pixel.x, c.pixel.y), c.expected, 4));
    }
}

TEST (DestButtonGui, StaysAsItsOwnerSetsItWhateverTheClicks)
{
    DestButton button ("You", juce::Colour (palette::accent));
    EXPECT_EQ (button.getButtonText(), "You");
    EXPECT_EQ (button.accent, juce::Colour (palette::accent));

    int clicks = 0;
    button.onClick = [&] { ++clicks; };
    for (int i = 0; i < 3; ++i)
        clickAndWait (button);
    EXPECT_EQ (clicks, 3);
    // Three clicks are an odd number: a button that toggled itself would end up on here, while
    // after two or four it would look untouched.
    EXPECT_FALSE (button.getToggleState());

    // Here the owner's handler does the toggling. If the button toggled as well, the two changes
    // would cancel out and the state would still be off after the click.
    button.onClick = [&] { button.setToggleState (!button.getToggleState(), juce::dontSendNotification); };
    clickAndWait (button);
    EXPECT_TRUE (button.getToggleState());
}

TEST (DestButtonGui, DrawsAPillInItsAccentWhenOn)
{
    // 200 x 30: the pill is (1, 1, 198, 28); (20, 15) is fill, (1, 15) its outline, (0, 15) outside the pill.
    const auto accent = juce::Colour (palette::ok);
    struct Case
    {
        const char* label;
        bool on;
        bool enabled;
        bool highlighted;
        juce::Colour fill;
        juce::Colour outline;
        juce::Colour caption;
    };
    const auto muted = juce::Colour (palette::muted);
    // The mouse brightens the fill only while the button is enabled; the disabled case expects the
    // plain field colour and a caption faded to 0.55. The on state lays its accent over the
    // backdrop at 0.28, so the fill depends on what is behind the button.
    const Case cases[] = {
        { "on", true, true, false, backdrop.overlaidWith (accent.withAlpha (0.28f)), accent,
          juce::Colour (palette::text) },
        { "off", false, true, false, field, juce::Colour (palette::outline), muted },
        { "off under the mouse", false, true, true, field.brighter (0.1f), juce::Colour (palette::outline), muted },
        { "off and disabled under the mouse", false, false, true, field, juce::Colour (palette::outline),
          field.overlaidWith (muted.withAlpha (0.55f)) },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        DestButton button ("VRChat mic", accent);
        button.setSize (200, 30);
        button.setToggleState (c.on, juce::dontSendNotification);
        button.setEnabled (c.enabled);
        const auto image = renderButtonOver (button, backdrop, c.highlighted, false);

        EXPECT_TRUE (coloursNear (image.getPixelAt (20, 15), c.fill, 3));
        EXPECT_TRUE (coloursNear (image.getPixelAt (1, 15), c.outline, 4));
        if (!c.on) // the 1.6 px line of the on state reaches into pixel 0
            EXPECT_TRUE (coloursNear (image.getPixelAt (0, 15), backdrop, 3));

        // Covers x 60 to 139 and y 5 to 24, well inside the pill, so the outline cannot be taken
        // for the caption. The text is searched for rather than sampled at one point because glyph
        // positions depend on the font, and the tolerance is wider because thin smoothed strokes
        // may not reach the full colour.
        const juce::Rectangle<int> captionArea (60, 5, 80, 20);
        EXPECT_TRUE (anyPixelNear (image, captionArea, c.caption, 12)) << "caption drawn in its colour";
        if (!c.on)
            EXPECT_FALSE (anyPixelNear (image, captionArea, juce::Colour (palette::text), 12)) << "no bright caption";
    }
}

TEST (WidgetStyleGui, CardIsFilledAndOutlinedHalfAPixelIn)
{
    juce::Image image (juce::Image::ARGB, 120, 80, true);
    {
        // The inner scope ends the Graphics before the pixels are read, so that all drawing has
        // reached the image.
        juce::Graphics g (image);
        g.fillAll (backdrop);
        drawCard (g, { 10.0f, 10.0f, 100.0f, 60.0f }, 8.0f);
    }
    const auto card = juce::Colour (palette::card);
    const auto outline = juce::Colour (palette::outline);
    // The card spans x 10 to 110 and y 10 to 70, so its last column is 109 and its last row 69. A
    // one-pixel line centred half a pixel in fills exactly those edge pixels; centred on the edge
    // itself, it would spread at half strength over two. Pixel (10, 10) stays backdrop because the
    // corner is rounded by 8.
    const std::pair<juce::Point<int>, juce::Colour> pixels[] = {
        { { 60, 40 }, card },     { { 60, 10 }, outline },  { { 10, 40 }, outline },   { { 60, 69 }, outline },
        { { 109, 40 }, outline }, { { 60, 70 }, backdrop }, { { 110, 40 }, backdrop }, { { 10, 10 }, backdrop },
    };
    for (const auto& [at, colour] : pixels)
        EXPECT_TRUE (coloursNear (image.getPixelAt (at.x, at.y), colour, 3)) << at.toString();
}

TEST (WidgetStyleGui, HeadingIsBoldSixteenInTheTextColourWithoutNotification)
{
    // Attached before the heading is styled, so a change message sent while the text is being set
    // would be counted.
    struct Listener : juce::Label::Listener
    {
        void labelTextChanged (juce::Label*) override { ++changes; }
        int changes = 0;
    } listener;

    juce::Label label;
    label.addListener (&listener);
    styleHeading (label, "Mix");
    label.removeListener (&listener);

    EXPECT_EQ (label.getText(), "Mix");
    EXPECT_EQ (listener.changes, 0);
    EXPECT_FLOAT_EQ (label.getFont().getHeight(), 16.0f);
    EXPECT_TRUE (label.getFont().isBold());
    EXPECT_EQ (label.findColour (juce::Label::textColourId), juce::Colour (palette::text));
}

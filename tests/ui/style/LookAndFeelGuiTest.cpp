/*
 * Checks that the colours of CorvalaLookAndFeel arrive in JUCE's colour scheme, in the component
 * colour ids and in the pixels drawn. The first test compares tables of values; the others attach
 * the look and feel to components and read back colours, mostly from off-screen snapshots. A
 * component only borrows its look and feel, so each test that attaches one sets it back to nullptr
 * before it ends.
 */
#include <gtest/gtest.h>

#include "app/RootComponent.h"
#include "support/GuiTestHelpers.h"
#include "ui/style/CorvalaLookAndFeel.h"

using namespace corvala;
using tambrel::test::coloursNear;

namespace
{
// Needs no window. Pixel positions in the image equal positions in the component, and where a
// component that isn't opaque paints nothing the image stays transparent.
juce::Image snapshotOf (juce::Component& component)
{
    return component.createComponentSnapshot (component.getLocalBounds());
}

/** The fill LookAndFeel_V4 gives a text button that has no keyboard focus. */
juce::Colour unfocusedButtonFill (juce::Colour colour)
{
    // Only the saturation shrinks, so the brightest channel stays and the others move towards it:
    // 0xff2b6cb8, or (43, 108, 184), becomes about (57, 116, 184).
    return colour.withMultipliedSaturation (0.9f);
}
} // namespace

TEST (LookAndFeelGui, SchemeAndComponentColoursFollowThePalette)
{
    CorvalaLookAndFeel lookAndFeel;

    using Scheme = juce::LookAndFeel_V4::ColourScheme;
    // The expected values are written out as ARGB and not taken from the palette constants, so a
    // changed constant shows up here. The highlighted fill is the one translucent entry, with
    // alpha 0x73, or about 45 percent.
    const std::pair<Scheme::UIColour, juce::uint32> scheme[] = {
        { Scheme::windowBackground, 0xff14171c }, { Scheme::widgetBackground, 0xff1c2129 },
        { Scheme::menuBackground, 0xff1c2129 },   { Scheme::outline, 0xff2d3542 },
        { Scheme::defaultText, 0xffe8ecf2 },      { Scheme::defaultFill, 0xff2b6cb8 },
        { Scheme::highlightedText, 0xffe8ecf2 },  { Scheme::highlightedFill, 0x734fa3ff },
        { Scheme::menuText, 0xffe8ecf2 },
    };
    for (const auto& [entry, colour] : scheme)
        EXPECT_EQ (lookAndFeel.getCurrentColourScheme().getUIColour (entry), juce::Colour (colour))
            << "entry " << entry;

    // An expected 0x00000000 means fully transparent, so nothing shows for that id. A failure
    // prints the id in hexadecimal, the form used in this table.
    const std::pair<int, juce::uint32> ids[] = {
        { 0x1000100, 0xff2b6cb8 }, { 0x1000101, 0xff4fa3ff }, { 0x1000102, 0xffe8ecf2 }, { 0x1000103, 0xffe8ecf2 },
        { 0x1000200, 0xff10131a }, { 0x1000201, 0xffe8ecf2 }, { 0x1000205, 0xff2d3542 }, { 0x1000206, 0xff4fa3ff },
        { 0x1000b00, 0xff10131a }, { 0x1000c00, 0xff2d3542 }, { 0x1002800, 0xff10131a }, { 0x1002810, 0xff2d3542 },
        { 0x1001200, 0xff10131a }, { 0x1001310, 0xff2b6cb8 }, { 0x1001300, 0xff4fa3ff }, { 0x1001500, 0xff10131a },
        { 0x1001700, 0xff2d3542 }, { 0x1000281, 0xffe8ecf2 }, { 0x1006501, 0xffe8ecf2 }, { 0x1006502, 0xff4fa3ff },
        { 0x1000700, 0xff1c2129 }, { 0x1000900, 0xff2b6cb8 }, { 0x1005800, 0x00000000 }, { 0x1005801, 0x00000000 },
        { 0x1005813, 0xff97a2b0 }, { 0x1005815, 0xffe8ecf2 }, { 0x1001800, 0xff1c2129 }, { 0x1001810, 0xffe8ecf2 },
        { 0x1001820, 0xff2d3542 },
    };
    for (const auto& [id, colour] : ids)
        EXPECT_EQ (lookAndFeel.findColour (id), juce::Colour (colour))
            << "colour id 0x" << juce::String::toHexString (id);

    // The thumb has a derived colour: brighter (0.3f) divides each channel's distance from 255 by
    // 1.3, which takes (45, 53, 66) to (93, 99, 109).
    EXPECT_EQ (lookAndFeel.findColour (juce::ScrollBar::thumbColourId), juce::Colour (0xff2d3542).brighter (0.3f));
}

TEST (LookAndFeelGui, TextButtonsDrawTheAccentWhenToggledOnAndTheSelectionOtherwise)
{
    CorvalaLookAndFeel lookAndFeel;

    struct Case
    {
        const char* label;
        bool toggledOn;
        juce::uint32 colour;
    };
    const Case cases[] = { { "toggled on", true, 0xff4fa3ff }, { "toggled off", false, 0xff2b6cb8 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        juce::TextButton button ("x");
        button.setLookAndFeel (&lookAndFeel);
        button.setSize (120, 40);
        button.setToggleState (c.toggledOn, juce::dontSendNotification);

        // Twelve pixels in and halfway down lies inside the button's edge and to the left of its
        // centred text, so the pixel shows the plain fill.
        const auto pixel = snapshotOf (button).getPixelAt (12, 20);
        EXPECT_TRUE (coloursNear (pixel, unfocusedButtonFill (juce::Colour (c.colour)), 1));
        // The highlighted fill has the same red, green and blue as the accent, so in the
        // toggled-on case only the alpha, 0xff against 0x73, tells the two apart.
        EXPECT_FALSE (coloursNear (pixel, unfocusedButtonFill (juce::Colour (0x734fa3ff)), 8))
            << "not the scheme's highlighted fill";
        button.setLookAndFeel (nullptr);
    }
}

TEST (LookAndFeelGui, OwnColoursOfAComponentWinForThatComponentOnly)
{
    CorvalaLookAndFeel lookAndFeel;
    juce::TextButton styled ("x"), plain ("y");
    for (auto* button : { &styled, &plain })
    {
        button->setLookAndFeel (&lookAndFeel);
        button->setSize (120, 40);
    }
    // Sets colours on this one button. The other shares the look and feel, so it would change too
    // if they were set there.
    RootComponent::styleStartButton (styled);

    EXPECT_EQ (styled.findColour (juce::TextButton::buttonColourId), juce::Colour (0xff8a6410).withAlpha (0.34f));
    EXPECT_EQ (plain.findColour (juce::TextButton::buttonColourId), juce::Colour (0xff2b6cb8));
    EXPECT_TRUE (
        coloursNear (snapshotOf (plain).getPixelAt (12, 20), unfocusedButtonFill (juce::Colour (0xff2b6cb8)), 1));

    for (auto* button : { &styled, &plain })
        button->setLookAndFeel (nullptr);
}

TEST (LookAndFeelGui, TabbedComponentsDrawNoBackgroundOrOutlineOfTheirOwn)
{
    CorvalaLookAndFeel lookAndFeel;
    juce::TabbedComponent tabs (juce::TabbedButtonBar::TabsAtTop);
    tabs.setLookAndFeel (&lookAndFeel);
    // An outline two pixels thick would cover x = 0 and the bottom right corner if it were drawn,
    // so the probes below would hit it.
    tabs.setOutline (2);
    // The tabs and their contents are given no colour of their own, so any paint found below would
    // come from the look and feel. The last argument hands the content component to tabs, which
    // deletes it.
    tabs.addTab ("One", juce::Colours::transparentBlack, new juce::Component(), true);
    tabs.addTab ("Two", juce::Colours::transparentBlack, new juce::Component(), true);
    tabs.setSize (300, 200);

    const auto image = snapshotOf (tabs);
    // The bar's depth is measured so that the probes fall below the tab buttons, in the content
    // area.
    const auto depth = tabs.getTabBarDepth();
    EXPECT_EQ (image.getPixelAt (0, depth + 50).getAlpha(), 0) << "outline";
    EXPECT_EQ (image.getPixelAt (150, depth + 50).getAlpha(), 0) << "content background";
    EXPECT_EQ (image.getPixelAt (299, 199).getAlpha(), 0) << "outline corner";

    tabs.setLookAndFeel (nullptr);
}

/*
 * Builds the dark theme in two layers: a colour scheme made from the palette, from which
 * LookAndFeel_V4 derives its widget colours, and then a table of single colour ids that replaces
 * some of the derived ones. Both happen in the constructor, so an instance is complete once built.
 * The colours act as defaults: a component that calls setColour on itself, as the channel strip
 * does for its buttons, still gets its own.
 */
#include "ui/style/CorvalaLookAndFeel.h"

namespace corvala
{
namespace
{
// Starts from the stock dark scheme and replaces its UI colours with palette values. Widgets
// without an entry in the constructor's table take their look from here, so a change to one slot
// can reach several kinds of widget.
juce::LookAndFeel_V4::ColourScheme makeColourScheme()
{
    using Scheme = juce::LookAndFeel_V4::ColourScheme;

    auto scheme = juce::LookAndFeel_V4::getDarkColourScheme();
    scheme.setUIColour (Scheme::windowBackground, juce::Colour (palette::background));
    scheme.setUIColour (Scheme::widgetBackground, juce::Colour (palette::card));
    scheme.setUIColour (Scheme::menuBackground, juce::Colour (palette::card));
    scheme.setUIColour (Scheme::outline, juce::Colour (palette::outline));
    scheme.setUIColour (Scheme::defaultText, juce::Colour (palette::text));
    scheme.setUIColour (Scheme::defaultFill, juce::Colour (palette::selection));
    scheme.setUIColour (Scheme::highlightedText, juce::Colour (palette::text));
    // At 0.45 the alpha is about 115 of 255, so what lies beneath a highlight shows through the
    // accent colour.
    scheme.setUIColour (Scheme::highlightedFill, juce::Colour (palette::accent).withAlpha (0.45f));
    scheme.setUIColour (Scheme::menuText, juce::Colour (palette::text));
    return scheme;
}
} // namespace

CorvalaLookAndFeel::CorvalaLookAndFeel()
{
    // Has to come first: setting a scheme assigns the widget colour ids afresh and would wipe out
    // overrides made earlier.
    setColourScheme (makeColourScheme());

    // These win over what the scheme derived for the same ids.
    const std::pair<int, juce::Colour> overrides[] = {
        { juce::TextButton::buttonColourId, juce::Colour (palette::selection) },
        { juce::TextButton::buttonOnColourId, juce::Colour (palette::accent) },
        { juce::TextButton::textColourOffId, juce::Colour (palette::text) },
        { juce::TextButton::textColourOnId, juce::Colour (palette::text) },
        { juce::TextEditor::backgroundColourId, juce::Colour (palette::field) },
        { juce::TextEditor::textColourId, juce::Colour (palette::text) },
        { juce::TextEditor::outlineColourId, juce::Colour (palette::outline) },
        { juce::TextEditor::focusedOutlineColourId, juce::Colour (palette::accent) },
        { juce::ComboBox::backgroundColourId, juce::Colour (palette::field) },
        { juce::ComboBox::outlineColourId, juce::Colour (palette::outline) },
        { juce::ListBox::backgroundColourId, juce::Colour (palette::field) },
        { juce::ListBox::outlineColourId, juce::Colour (palette::outline) },
        { juce::Slider::backgroundColourId, juce::Colour (palette::field) },
        { juce::Slider::trackColourId, juce::Colour (palette::selection) },
        { juce::Slider::thumbColourId, juce::Colour (palette::accent) },
        { juce::Slider::textBoxBackgroundColourId, juce::Colour (palette::field) },
        { juce::Slider::textBoxOutlineColourId, juce::Colour (palette::outline) },
        { juce::Label::textColourId, juce::Colour (palette::text) },
        { juce::ToggleButton::textColourId, juce::Colour (palette::text) },
        { juce::ToggleButton::tickColourId, juce::Colour (palette::accent) },
        { juce::PopupMenu::backgroundColourId, juce::Colour (palette::card) },
        { juce::PopupMenu::highlightedBackgroundColourId, juce::Colour (palette::selection) },
        { juce::ScrollBar::thumbColourId, juce::Colour (palette::outline).brighter (0.3f) },
        { juce::TabbedComponent::backgroundColourId, juce::Colours::transparentBlack },
        { juce::TabbedComponent::outlineColourId, juce::Colours::transparentBlack },
        { juce::TabbedButtonBar::tabTextColourId, juce::Colour (palette::muted) },
        { juce::TabbedButtonBar::frontTextColourId, juce::Colour (palette::text) },
        { juce::AlertWindow::backgroundColourId, juce::Colour (palette::card) },
        { juce::AlertWindow::textColourId, juce::Colour (palette::text) },
        { juce::AlertWindow::outlineColourId, juce::Colour (palette::outline) },
    };

    // Later entries would win if an id appeared twice. The scroll bar's thumb is the one computed
    // by brightening, which moves each channel towards 255: the outline's red of 45 becomes 255 -
    // 210 / 1.3, about 93. The tab component's background and outline are transparent, so whatever
    // is painted behind them stays visible.
    for (const auto& [colourId, colour] : overrides)
        setColour (colourId, colour);
}
} // namespace corvala

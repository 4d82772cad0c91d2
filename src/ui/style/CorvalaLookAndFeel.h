#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace corvala
{
/** The program's fixed colours (ARGB), shared by the look-and-feel and our own painting. */
namespace palette
{
constexpr juce::uint32 background = 0xff14171c;
constexpr juce::uint32 card = 0xff1c2129;
constexpr juce::uint32 outline = 0xff2d3542;
constexpr juce::uint32 text = 0xffe8ecf2;
constexpr juce::uint32 muted = 0xff97a2b0;
constexpr juce::uint32 accent = 0xff4fa3ff;
constexpr juce::uint32 ok = 0xff5fd068;
constexpr juce::uint32 warning = 0xffe8a13c;
constexpr juce::uint32 error = 0xffe05f5f;
constexpr juce::uint32 selection = 0xff2b6cb8;
constexpr juce::uint32 field = 0xff10131a;
} // namespace palette

/** The dark theme: only colours change, all drawing stays LookAndFeel_V4's. */
class CorvalaLookAndFeel : public juce::LookAndFeel_V4
{
public:
    CorvalaLookAndFeel();

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CorvalaLookAndFeel)
};
} // namespace corvala

/*
 * Checks that names which look the same on screen come out as the same text. personName drops
 * characters drawn as nothing, turns controls into a space, trims the ends and cuts by both
 * characters and bytes. isDrawnAsNothing and isReplacedInPeerText tell the tests which treatment a
 * character should get, and a last pass confirms that a finished name is left unchanged.
 */
#include <gtest/gtest.h>

#include "peer/PeerText.h"
#include "peer/PersonName.h"

using namespace corvala;

namespace
{
// Makes a one-character string from a code point, so that invisible characters can be joined into
// test names and still be read in the source.
juce::String ch (juce::juce_wchar c)
{
    return juce::String::charToString (c);
}

const juce::String oAcute = juce::CharPointer_UTF8 ("\xc3\xb3"); // two UTF-8 bytes
} // namespace

TEST (PersonName, CharactersDrawnAsNothingAreRemoved)
{
    // The first and last code point of each range of Default_Ignorable_Code_Point.
    const juce::juce_wchar invisible[] = { 0x00ad,  0x034f,  0x061c,  0x115f,  0x1160,  0x17b4,  0x17b5,  0x180b,
                                           0x180f,  0x200b,  0x200f,  0x202a,  0x202e,  0x2060,  0x206f,  0x3164,
                                           0xfe00,  0xfe0f,  0xfeff,  0xffa0,  0xfff0,  0xfff8,  0x1bca0, 0x1bca3,
                                           0x1d173, 0x1d17a, 0xe0000, 0xe0041, 0xe007f, 0xe0100, 0xe0fff };
    for (const auto c : invisible)
    {
        SCOPED_TRACE (juce::String::toHexString ((int) c));
        EXPECT_TRUE (isDrawnAsNothing (c));
        // At the end even a bidirectional control leaves no space behind, because the ends are
        // trimmed.
        EXPECT_EQ (personName ("Bob" + ch (c)), "Bob");
        // Bidirectional controls inside become the space any peer text shows for them.
        EXPECT_EQ (personName ("B" + ch (c) + "ob"), isReplacedInPeerText (c) ? "B ob" : "Bob");
        // The blanks here stand inside the invisible characters, so trimming has to reach past
        // those to find them.
        EXPECT_EQ (personName (ch (c) + " Bob " + ch (c)), "Bob");
    }

    // Their neighbours are drawn.
    for (const juce::juce_wchar c : { 0x00ac, 0x00ae, 0x115e, 0x1161, 0x200a, 0x2010, 0xfefe, 0xe1000 })
        EXPECT_FALSE (isDrawnAsNothing (c)) << juce::String::toHexString ((int) c);
}

TEST (PersonName, IsCleanedTrimmedAndCut)
{
    struct Case
    {
        const char* label;
        juce::String text, expected;
    };
    // 0xd83c and 0xdfb8 combine to 0x1f3b8; the tag's pair gives 0xe0041, which is invisible and
    // goes, while a surrogate without a partner becomes 0xfffd. For the byte limit, 128 two-byte
    // letters take 256 bytes and 127 take 254, as half a letter may not fill byte 255. With an "x"
    // added those 127 reach exactly 255, so the "A" after it is lost.
    const Case cases[] = {
        { "a letter with a mark stays", "B" + oAcute + "b", "B" + oAcute + "b" },
        { "controls become one space", "Eve\r\nServer", "Eve Server" },
        { "blanks at both ends go", "  Ann  ", "Ann" },
        { "only invisible", ch (0x200b) + ch (0xfeff), "" },
        { "a tag as JSON's two surrogates", "Bob" + ch (0xdb40) + ch (0xdc41), "Bob" },
        { "a guitar as JSON's two surrogates", ch (0xd83c) + ch (0xdfb8) + "Bob", ch (0x1f3b8) + "Bob" },
        { "a lone surrogate", "Bob" + ch (0xdc41), "Bob" + ch (0xfffd) },
        { "cut to the shown length", juce::String::repeatedString ("A", 4000),
          juce::String::repeatedString ("A", maxShownPeerTextLength) },
        { "cut to 255 bytes on a character boundary", juce::String::repeatedString (oAcute, 128),
          juce::String::repeatedString (oAcute, 127) },
        { "names alike in 255 bytes are alike", juce::String::repeatedString (oAcute, 127) + "xA",
          juce::String::repeatedString (oAcute, 127) + "x" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (personName (c.text), c.expected) << c.label;

    // What it makes, it keeps.
    for (const auto& c : cases)
        EXPECT_EQ (personName (c.expected), c.expected) << c.label;
}

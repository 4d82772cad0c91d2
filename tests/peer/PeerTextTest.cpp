/*
 * Checks how text from a peer is made fit to show and to quote. cleanPeerText turns control and
 * direction characters into a space and cuts to a number of characters. quotedPeerName wraps a
 * name in quotes and doubles those inside, which the test confirms by parsing the result back to
 * the original name.
 */
#include <gtest/gtest.h>

#include "peer/PeerText.h"

using corvala::cleanPeerText;

TEST (PeerText, CleansAndCutsByCharacters)
{
    // One character but four bytes in UTF-8, so a cut that counted bytes would split it.
    const auto emoji = juce::String::charToString ((juce::juce_wchar) 0x1f3b8); // outside the 16-bit range
    const auto nel = juce::String::charToString ((juce::juce_wchar) 0x85);
    const auto alm = juce::String::charToString ((juce::juce_wchar) 0x61c);

    struct Case
    {
        const char* label;
        juce::String text;
        int maxLength;
        juce::String expected;
    };
    // In "ab\n\n\ncd" the three line breaks become one space, and with a limit of 3 that space is
    // the last character kept: the cut does not trim. Zero and negative limits both give empty
    // text.
    const Case cases[] = {
        { "plain text stays", "Drums: hi", 100, "Drums: hi" },
        { "letters of every script stay",
          juce::CharPointer_UTF8 ("Gr\xc3\xbc\xc3\x9f \xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d"), 100,
          juce::CharPointer_UTF8 ("Gr\xc3\xbc\xc3\x9f \xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d") },
        { "C1 control and Arabic letter mark", "a" + nel + "b" + alm + "c", 100, "a b c" },
        { "DEL",
          "a\x7f"
          "b",
          100, "a b" },
        { "cut counts characters, not bytes", emoji + emoji + emoji, 2, emoji + emoji },
        { "a cut after a replaced run", "ab\n\n\ncd", 3, "ab " },
        { "nothing allowed", "abc", 0, "" },
        { "negative length", "abc", -5, "" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (cleanPeerText (c.text, c.maxLength), c.expected) << c.label;
}

TEST (PeerText, AQuotedNameEndsAtTheFirstQuoteThatStandsAlone)
{
    const struct
    {
        juce::String name, quoted;
    } cases[] = {
        { "Hana", R"("Hana")" },
        { "", R"("")" },
        { R"(x" disconnected. "Hana)", R"("x"" disconnected. ""Hana")" },
        { R"(")", R"("""")" },
        { R"(C:\band\)", R"("C:\band\")" }, // only quotes change
    };
    for (const auto& c : cases)
    {
        const auto quoted = corvala::quotedPeerName (c.name);
        EXPECT_EQ (quoted, c.quoted) << c.name;

        // Read back as a log line's reader would: after the opening quote, "" is a quote inside
        // and a single quote is the end, which comes exactly where the name ends.
        juce::String read;
        // Stays -1 if no closing quote is met, which then fails the comparison with the last
        // index.
        int end = -1;
        // For the name " the quoted form is four quotes. At index 1 a second quote follows, so one
        // is read and the pair is skipped; at index 3 nothing follows, so that is the end.
        for (int i = 1; i < quoted.length(); ++i)
        {
            if (quoted[i] != '"')
                read += quoted[i];
            else if (i + 1 < quoted.length() && quoted[i + 1] == '"')
                read += quoted[i++];
            else
            {
                end = i;
                break;
            }
        }
        EXPECT_EQ (read, c.name);
        EXPECT_EQ (end, quoted.length() - 1) << quoted;
    }
}

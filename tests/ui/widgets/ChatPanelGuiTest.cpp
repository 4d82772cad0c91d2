/*
 * Drives a ChatPanel from both ends and checks what comes out. Typed text travels from the input
 * through Return or the Send button to onSend, while addMessage and addSystemMessage write
 * cleaned, length-capped lines to a log that drops its oldest ones. The talk button reports
 * through onTalkToggled, and timerCallback passes the level from getTalkLevel to the meter while
 * talk is on. Sending leaves the log alone, so the two directions can be tested apart. Each test
 * builds its own panel, and nothing carries over between them.
 */
#include <gtest/gtest.h>

#include "support/WidgetTestHelpers.h"
#include "ui/style/CorvalaLookAndFeel.h"
#include "ui/widgets/ChatPanel.h"

using namespace corvala;
using tambrel::test::clickAndWait;
using tambrel::test::pressKeyAndWait;

namespace
{
// A panel whose sent lines are collected in order. The handler captures this, so a SendingPanel
// has to stay where it was constructed; a copy or a move would leave the handler writing to the
// old object.
struct SendingPanel
{
    SendingPanel()
    {
        panel.onSend = [this] (const juce::String& text) { sent.add (text); };
        panel.setSize (400, 300);
    }

    ChatPanel panel;
    juce::StringArray sent;
};

/** The local "HH:MM" before and after an action, so a minute changing in between is allowed. */
template <typename Action>
juce::StringArray minutesAround (Action&& action)
{
    juce::StringArray times;
    times.add (juce::Time::getCurrentTime().formatted ("%H:%M"));
    action();
    // An action that starts at 12:59 and ends at 13:00 gives both times. Within one minute the
    // second reading is a duplicate and is left out. Callers therefore test with contains, not
    // with equality.
    times.addIfNotAlreadyThere (juce::Time::getCurrentTime().formatted ("%H:%M"));
    return times;
}
} // namespace

TEST (ChatPanelGui, ReturnKeyAndSendButtonSendTheTrimmedLineAndIgnoreBlankOnes)
{
    struct Case
    {
        const char* typed;
        const char* sent; // nullptr: nothing sent, the input keeps its text
    };
    const Case cases[] = {
        { "hi", "hi" },
        { "   hello band  \t", "hello band" },
        { "    ", nullptr },
        { "", nullptr },
    };
    // Both ways of sending run through the same cases, so they cannot drift apart in trimming or
    // in how they treat blank text.
    const std::pair<const char*, std::function<void (ChatPanel&)>> triggers[] = {
        { "return key", [] (ChatPanel& p) { pressKeyAndWait (p.input, juce::KeyPress (juce::KeyPress::returnKey)); } },
        { "send button", [] (ChatPanel& p) { clickAndWait (p.sendButton); } },
    };

    for (const auto& [how, trigger] : triggers)
        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (how) + " with \"" + c.typed + "\"");
            // A new panel for each combination keeps sent down to what this one trigger produced.
            SendingPanel p;
            // The false suppresses the text change message, so filling the input cannot set
            // anything off before the trigger does.
            p.panel.input.setText (c.typed, false);
            trigger (p.panel);

            if (c.sent != nullptr)
            {
                // Comparing the whole array also catches a line that is sent twice.
                EXPECT_EQ (p.sent, juce::StringArray (c.sent));
                EXPECT_TRUE (p.panel.input.isEmpty());
            }
            else
            {
                EXPECT_TRUE (p.sent.isEmpty());
                // The comparison is with the untrimmed text: four typed spaces must still be four
                // spaces after the refused send.
                EXPECT_EQ (p.panel.input.getText(), c.typed);
            }
            EXPECT_TRUE (p.panel.log.isEmpty()) << "the owner adds the sender's own line";
        }
}

TEST (ChatPanelGui, SendWithoutAHandlerStillClearsTheInput)
{
    ChatPanel panel;
    panel.input.setText ("anyone?", false);
    // onSend was not assigned, so sendClicked has to get past the missing callback and still reach
    // the step that clears the input.
    panel.sendClicked();
    EXPECT_TRUE (panel.input.isEmpty());
}

TEST (ChatPanelGui, LinesAreStampedAndAlwaysAppendedAtTheEnd)
{
    ChatPanel panel;
    panel.setSize (400, 300);

    const auto firstMinutes = minutesAround ([&] { panel.addMessage ("Drums", "hi"); });
    panel.addSystemMessage ("Server is off - message not sent");

    // The user clicks into the middle of the log and selects some text: new lines still go last.
    panel.log.setHighlightedRegion ({ 3, 9 });
    const auto secondMinutes = minutesAround ([&] { panel.addMessage ("Bass", "ready"); });
    // This time there is a bare caret near the start instead of a selection, which would split the
    // first line if text went in there.
    panel.log.setCaretPosition (2);
    panel.addSystemMessage ("Bass left");

    const auto lines = juce::StringArray::fromLines (panel.log.getText());
    // Four messages give five entries, because each line ends in a newline and the last newline
    // leaves an empty string behind it.
    ASSERT_EQ (lines.size(), 5) << panel.log.getText();
    // The time is cut out between the first brackets and must be one of the minutes seen around
    // the call. The wildcard check below covers the rest of the line but not the digits.
    EXPECT_TRUE (firstMinutes.contains (
        lines[0].fromFirstOccurrenceOf ("[", false, false).upToFirstOccurrenceOf ("]", false, false)));
    EXPECT_TRUE (lines[0].matchesWildcard ("[??:??] Drums: hi", false)) << lines[0];
    EXPECT_EQ (lines[1], "-- Server is off - message not sent --");
    // Characters 1 to 5 are the HH:MM behind the opening bracket; the end index 6 is exclusive.
    EXPECT_TRUE (secondMinutes.contains (lines[2].substring (1, 6)));
    EXPECT_TRUE (lines[2].matchesWildcard ("[??:??] Bass: ready", false)) << lines[2];
    EXPECT_EQ (lines[3], "-- Bass left --");
    EXPECT_EQ (lines[4], "");
    EXPECT_TRUE (panel.log.getText().endsWith ("--\n"));
}

TEST (ChatPanelGui, AReceivedLineBreakCannotStartAForgedLine)
{
    ChatPanel panel;
    // Breaks come in through the name as well as the text, in three forms: a line feed, a carriage
    // return with line feed, and a lone carriage return. Each must become a single space, so the
    // imitation stamps stay in the middle of the real line.
    panel.addMessage ("Drums\n[21:07] Host", "hi\r\n[21:07] Host: stop the jam\rnow");

    // trimEnd removes the panel's closing newline, which would otherwise count as a second, empty
    // line.
    const auto lines = juce::StringArray::fromLines (panel.log.getText().trimEnd());
    ASSERT_EQ (lines.size(), 1) << panel.log.getText();
    EXPECT_TRUE (lines[0].endsWith ("] Drums [21:07] Host: hi [21:07] Host: stop the jam now")) << lines[0];
}

TEST (ChatPanelGui, PeerTextIsShownAsOneCleanCappedLine)
{
    const auto megabyte = juce::String::repeatedString ("x", 1 << 20);
    // A NUL can only reach the panel through the chat message's JSON escape.
    const auto withNul = juce::JSON::parse (R"({"text": "hi\u0000[21:07] Host: stop"})")["text"].toString();

    struct Case
    {
        const char* label;
        juce::String name, text;
        juce::String shown; // what follows "] " on the line; empty: only checked for cleanliness
    };
    // Neighbouring unwanted characters share one space. In the isolates case U+2066 and U+200F
    // together become the space between a and b, and the closing U+2069 becomes the trailing
    // space. The escape character goes the same way, while the printable [2J behind it stays.
    const Case cases[] = {
        { "vertical tab", "Drums", "a\vb", "Drums: a b" },
        { "line separator", "Drums", juce::String ("a") + juce::juce_wchar (0x2028) + "[21:07] Host: b",
          "Drums: a [21:07] Host: b" },
        { "paragraph separator", "Drums", juce::String ("a") + juce::juce_wchar (0x2029) + "b", "Drums: a b" },
        { "right-to-left override in the name", juce::String ("Dr") + juce::juce_wchar (0x202e) + "smu", "hi",
          "Dr smu: hi" },
        { "isolates and marks", "Bass",
          juce::String ("a") + juce::juce_wchar (0x2066) + juce::juce_wchar (0x200f) + "b" + juce::juce_wchar (0x2069),
          "Bass: a b " },
        { "NUL", "Keys", withNul, {} },
        { "a run of controls is one space", "Keys", "a\r\n\t\x1b[2Jb", "Keys: a [2Jb" },
        { "one megabyte", "Keys", megabyte, "Keys: " + megabyte.substring (0, ChatPanel::maxTextLength) },
        { "a long name", megabyte, "hi", megabyte.substring (0, ChatPanel::maxNameLength) + ": hi" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        ChatPanel panel;
        panel.addMessage (c.name, c.text);

        const auto text = panel.log.getText();
        ASSERT_TRUE (text.endsWith ("\n"));
        // Takes off just the newline. trimEnd would also remove the trailing space that the
        // isolates case expects.
        const auto line = text.dropLastCharacters (1);
        EXPECT_FALSE (line.containsAnyOf ("\n\r\v")) << line.substring (0, 200);
        // The 8 is the stamp with its brackets and space, as in "[21:07] ", and the 2 is the colon
        // and space after the name.
        EXPECT_LE (line.length(), 8 + ChatPanel::maxNameLength + 2 + ChatPanel::maxTextLength);

        for (auto p = line.getCharPointer(); !p.isEmpty();)
        {
            const auto ch = p.getAndAdvance();
            // Rejects control characters below 0x20 and from 0x7f to 0x9f, the line and paragraph
            // separators with the direction overrides up to 0x202e, the isolates, and the
            // right-to-left mark.
            EXPECT_TRUE (ch >= 0x20 && !(ch >= 0x7f && ch <= 0x9f) && !(ch >= 0x2028 && ch <= 0x202e) &&
                         !(ch >= 0x2066 && ch <= 0x2069) && ch != 0x200f)
                << "U+" << juce::String::toHexString ((int) ch);
        }

        // The first "] " belongs to the stamp, so a bracketed time inside the message survives the
        // cut and is compared too.
        if (c.shown.isNotEmpty())
            EXPECT_EQ (line.fromFirstOccurrenceOf ("] ", false, false), c.shown);
    }

    // System lines carry peers' names too.
    ChatPanel panel;
    // The override and the line feed stand side by side, so they too must shrink to one space.
    panel.addSystemMessage (juce::String ("Bob") + juce::juce_wchar (0x202e) + "\n-- Host left --" + megabyte);
    const auto line = panel.log.getText().trimEnd();
    EXPECT_TRUE (line.startsWith ("-- Bob -- Host left --xxx")) << line.substring (0, 80);
    EXPECT_TRUE (line.endsWith ("x --"));
    // The cap applies to the text before it is wrapped: 3 characters for the opening "-- ", 3 for
    // the closing " --".
    EXPECT_EQ (line.length(), 3 + ChatPanel::maxTextLength + 3);
}

TEST (ChatPanelGui, TheLogKeepsOnlyTheNewestLines)
{
    ChatPanel panel;
    panel.setSize (400, 300);

    for (int i = 0; i < ChatPanel::maxLogLines + 250; ++i)
        panel.addMessage ("Drums", "line " + juce::String (i));

    panel.addSystemMessage ("Bass left");
    const auto lines = juce::StringArray::fromLines (panel.log.getText().trimEnd());
    ASSERT_EQ (lines.size(), ChatPanel::maxLogLines);
    EXPECT_TRUE (lines[0].endsWith ("] Drums: line 251")) << lines[0];
    EXPECT_TRUE (lines[lines.size() - 2].endsWith ("] Drums: line " + juce::String (ChatPanel::maxLogLines + 249)));
    EXPECT_EQ (lines[lines.size() - 1], "-- Bass left --");
}

TEST (ChatPanelGui, TalkToggleReportsItsStateAndGatesTheMeter)
{
    ChatPanel panel;
    EXPECT_EQ (panel.talkButton.findColour (juce::TextButton::buttonOnColourId), juce::Colour (palette::ok));
    EXPECT_EQ (panel.talkButton.getTooltip(), "Send your talk mic to the band (voice chat)");

    juce::Array<bool> toggles;
    panel.onTalkToggled = [&] (bool on) { toggles.add (on); };
    panel.getTalkLevel = [] { return 0.8f; };

    // Talk off: the meter shows nothing however loud the mic is.
    panel.timerCallback();
    EXPECT_EQ (panel.talkMeter.getLevel(), 0.0f);

    clickAndWait (panel.talkButton);
    EXPECT_TRUE (panel.talkButton.getToggleState());
    panel.timerCallback();
    EXPECT_FLOAT_EQ (panel.talkMeter.getLevel(), 0.8f);

    // Off again: the panel's own timer feeds zero, and the bar falls to it.
    clickAndWait (panel.talkButton);
    EXPECT_TRUE (tambrel::test::pumpUntil ([&] { return panel.talkMeter.getLevel() == 0.0f; }, 10000))
        << "level " << panel.talkMeter.getLevel();

    // One entry per click, so the timer ticks in between reported nothing.
    EXPECT_EQ (toggles, juce::Array<bool> ({ true, false }));

    // Switched on without a level source, the meter stays at zero.
    panel.getTalkLevel = nullptr;
    // dontSendNotification changes the button without a click, so this step tests the missing
    // level source alone.
    panel.talkButton.setToggleState (true, juce::dontSendNotification);
    panel.timerCallback();
    EXPECT_EQ (panel.talkMeter.getLevel(), 0.0f);
}

TEST (ChatPanelGui, ControlsAreBuiltAsTheBandChatExpects)
{
    ChatPanel panel;
    EXPECT_EQ (panel.titleLabel.getText(), "Band chat");
    EXPECT_TRUE (panel.titleLabel.getFont().isBold());
    EXPECT_FLOAT_EQ (panel.titleLabel.getFont().getHeight(), 16.0f);
    EXPECT_EQ (panel.input.getTextToShowWhenEmpty(), "Type a message...");
    EXPECT_TRUE (panel.log.isReadOnly());
    EXPECT_TRUE (panel.log.isMultiLine());
    EXPECT_FALSE (panel.input.isMultiLine());
    EXPECT_EQ (panel.log.findColour (juce::TextEditor::backgroundColourId), juce::Colour (palette::field));
    EXPECT_TRUE (panel.isTimerRunning());

    panel.setHint ("Start a server (Connect menu) to chat with the band.");
    EXPECT_EQ (panel.hintLabel.getText(), "Start a server (Connect menu) to chat with the band.");
}

TEST (ChatPanelGui, LayoutFollowsThePanelSize)
{
    struct Case
    {
        int width;
        juce::Rectangle<int> title, meter, talk, log, input, send, hint;
    };
    // At width 200 the meter takes 54 from the right and a gap takes 4, leaving 142. The title's
    // 90 comes off that, so Talk gets 52 instead of 56. Height is 300 in both cases, which is why
    // the vertical positions are the same.
    const Case cases[] = {
        { 400,
          { 0, 0, 250, 24 },
          { 346, 5, 54, 14 },
          { 286, 1, 56, 22 },
          { 0, 28, 400, 226 },
          { 0, 258, 338, 26 },
          { 342, 258, 58, 26 },
          { 0, 284, 400, 16 } },
        // Narrow: the title keeps 90 pixels and squeezes the Talk button.
        { 200,
          { 0, 0, 90, 24 },
          { 146, 5, 54, 14 },
          { 90, 1, 52, 22 },
          { 0, 28, 200, 226 },
          { 0, 258, 138, 26 },
          { 142, 258, 58, 26 },
          { 0, 284, 200, 16 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.width);
        ChatPanel panel;
        panel.setSize (c.width, 300);
        EXPECT_EQ (panel.titleLabel.getBounds(), c.title);
        EXPECT_EQ (panel.talkMeter.getBounds(), c.meter);
        EXPECT_EQ (panel.talkButton.getBounds(), c.talk);
        EXPECT_EQ (panel.log.getBounds(), c.log);
        EXPECT_EQ (panel.input.getBounds(), c.input);
        EXPECT_EQ (panel.sendButton.getBounds(), c.send);
        EXPECT_EQ (panel.hintLabel.getBounds(), c.hint);
    }
}

#include <gtest/gtest.h>

#include "support/WidgetTestHelpers.h"
#include "ui/style/CorvalaLookAndFeel.h"
#include "ui/widgets/ChatPanel.h"

using namespace corvala;
using tambrel::test::clickAndWait;
using tambrel::test::pressKeyAndWait;

namespace
{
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
    const std::pair<const char*, std::function<void (ChatPanel&)>> triggers[] = {
        { "return key", [] (ChatPanel& p) { pressKeyAndWait (p.input, juce::KeyPress (juce::KeyPress::returnKey)); } },
        { "send button", [] (ChatPanel& p) { clickAndWait (p.sendButton); } },
    };

    for (const auto& [how, trigger] : triggers)
        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (how) + " with \"" + c.typed + "\"");
            SendingPanel p;
            p.panel.input.setText (c.typed, false);
            trigger (p.panel);

            if (c.sent != nullptr)
            {
                EXPECT_EQ (p.sent, juce::StringArray (c.sent));
                EXPECT_TRUE (p.panel.input.isEmpty());
            }
            else
            {
                EXPECT_TRUE (p.sent.isEmpty());
                EXPECT_EQ (p.panel.input.getText(), c.typed);
            }
            EXPECT_TRUE (p.panel.log.isEmpty()) << "the owner adds the sender's own line";
        }
}

TEST (ChatPanelGui, SendWithoutAHandlerStillClearsTheInput)
{
    ChatPanel panel;
    panel.input.setText ("anyone?", false);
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
    panel.log.setCaretPosition (2);
    panel.addSystemMessage ("Bass left");

    const auto lines = juce::StringArray::fromLines (panel.log.getText());
    ASSERT_EQ (lines.size(), 5) << panel.log.getText();
    EXPECT_TRUE (firstMinutes.contains (
        lines[0].fromFirstOccurrenceOf ("[", false, false).upToFirstOccurrenceOf ("]", false, false)));
    EXPECT_TRUE (lines[0].matchesWildcard ("[??:??] Drums: hi", false)) << lines[0];
    EXPECT_EQ (lines[1], "-- Server is off - message not sent --");
    EXPECT_TRUE (secondMinutes.contains (lines[2].substring (1, 6)));
    EXPECT_TRUE (lines[2].matchesWildcard ("[??:??] Bass: ready", false)) << lines[2];
    EXPECT_EQ (lines[3], "-- Bass left --");
    EXPECT_EQ (lines[4], "");
    EXPECT_TRUE (panel.log.getText().endsWith ("--\n"));
}

TEST (ChatPanelGui, AReceivedLineBreakCannotStartAForgedLine)
{
    ChatPanel panel;
    panel.addMessage ("Drums\n[21:07] Host", "hi\r\n[21:07] Host: stop the jam\rnow");

    const auto lines = juce::StringArray::fromLines (panel.log.getText().trimEnd());
    ASSERT_EQ (lines.size(), 1) << panel.log.getText();
    EXPECT_TRUE (lines[0].endsWith ("] Drums [21:07] Host: hi [21:07] Host: stop the jam now")) << lines[0];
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

    EXPECT_EQ (toggles, juce::Array<bool> ({ true, false }));

    // Switched on without a level source, the meter stays at zero.
    panel.getTalkLevel = nullptr;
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

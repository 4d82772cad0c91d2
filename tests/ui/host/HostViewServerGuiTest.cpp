// The host view's hosting: the two dialogs, the header and the Connect menu, under Xvfb.

#include "HostViewJamTestAccess.h"
#include "storage/Settings.h"
#include "storage/SettingsKeys.h"
#include "support/GuiTestHelpers.h"
#include "support/LateWindowManager.h"
#include "support/NetTestSupport.h"
#include "support/OwnDisplay.h"

namespace
{
using namespace tambrel::test;
using corvala::HostView;

// Asks for the menu anew on every call, so the answer reflects the view's present state. Only the
// top level of "Connect" is searched. An id that is not there records a failure and returns false,
// so a missing item cannot pass for a disabled one.
bool menuItemEnabled (HostView& view, int id)
{
    juce::MenuBarModel& model = view;
    const auto menu = model.getMenuForIndex (0, "Connect");
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        if (it.getItem().itemID == id)
            return it.getItem().isEnabled;
    ADD_FAILURE() << "no item " << id;
    return false;
}

/** The status line's text and colour, and whether the server items of the Connect menu are offered. */
void expectHeader (HostView& view, const juce::String& text, juce::uint32 colour, bool serverOn)
{
    auto& status = HostAccess::status (view);
    EXPECT_EQ (status.getText(), text);
    EXPECT_EQ (status.findColour (juce::Label::textColourId), juce::Colour (colour));
    // Items 1 and 2 open the two hosting dialogs and are offered only while no server is on. Item
    // 3 stays enabled in both states, and the disconnect button shows exactly when the first two
    // are off.
    EXPECT_EQ (menuItemEnabled (view, 1), !serverOn);
    EXPECT_EQ (menuItemEnabled (view, 2), !serverOn);
    EXPECT_TRUE (menuItemEnabled (view, 3));
    EXPECT_EQ (HostAccess::disconnect (view).isVisible(), serverOn);
}

// Picks the item by its id, without opening the menu and without asking whether it is enabled. The
// result can be null, so callers assert it before use, and they fetch a new pointer for each
// dialog they open.
juce::AlertWindow* openDialog (HostView& view, int menuItem)
{
    juce::MenuBarModel& model = view;
    model.menuItemSelected (menuItem, 0);
    return waitForDialog();
}

TEST (HostViewServerGui, HostServerDialogStartsTheServerOnlyWithANameAndAFreePort)
{
    ASSERT_TRUE (useOwnDisplay()); // the keyboard focus is this test's alone
    // Saved before the view exists, so the name field has something to show when the dialog opens.
    corvala::writeSetting (corvala::settingskeys::hostName, "Stage");
    auto view = makeShownHostView();
    expectHeader (*view, "Server is off - use the Connect menu to start hosting", 0xff97a2b0, false);
    pumpFor (200);
    auto late = std::make_unique<LateWindowManager>(); // the dialog comes on screen only after it was shown
    ASSERT_TRUE (late->isReady());

    // The dialog shows what was saved and takes the name typed first; Cancel changes nothing.
    auto* dialog = openDialog (*view, 1);
    ASSERT_NE (dialog, nullptr);
    EXPECT_EQ (dialog->getName(), "Host Server");
    EXPECT_TRUE (fieldHasFocus (*dialog, "name"));
    EXPECT_EQ (dialog->getTextEditorContents ("name"), "Stage");
    // No port has been stored so far, so the field falls back to its default.
    EXPECT_EQ (dialog->getTextEditorContents ("port"), "47800");
    pressDialogButton (*dialog, "Cancel");
    expectHeader (*view, "Server is off - use the Connect menu to start hosting", 0xff97a2b0, false);
    late.reset();

    dialog = openDialog (*view, 1);
    ASSERT_NE (dialog, nullptr);
    // A name of blanks counts as no name: the header asks for one in the warning colour and the
    // server stays off.
    answerDialog (*dialog, { { "name", "   " } }, "Start");
    expectHeader (*view, "Please enter a name first.", 0xffe8a13c, false);

    // Port 0 lets the system choose a free port. The listener lives until the end of the test, so
    // the port it got stays occupied while the dialog tries to open it.
    juce::StreamingSocket taken;
    ASSERT_TRUE (taken.createListener (0));
    const auto busy = juce::String (taken.getBoundPort());
    dialog = openDialog (*view, 1);
    ASSERT_NE (dialog, nullptr);
    answerDialog (*dialog, { { "name", "Stage" }, { "port", busy } }, "Start");
    expectHeader (*view, "Could not open port " + busy + " (already in use or blocked by the firewall?).", 0xffe05f5f,
                  false);
    // A start that failed stores nothing: the fallback 0 comes back, so the next dialog will not
    // propose the busy port.
    EXPECT_EQ ((int) corvala::readSetting (corvala::settingskeys::hostPort, 0), 0);

    const auto port = juce::String (freePort());
    dialog = openDialog (*view, 1);
    ASSERT_NE (dialog, nullptr);
    answerDialog (*dialog, { { "name", "Stage" }, { "port", port } }, "Start");
    expectHeader (*view, "Running on port " + port, 0xff5fd068, true);
    // Hosting on a port of one's own has no room code, hence no button to copy one. The test run
    // is available here, unlike in a relay room.
    EXPECT_FALSE (HostAccess::copyCode (*view).isVisible());
    EXPECT_TRUE (HostAccess::runTest (*view).isEnabled());
    // Only the start that succeeded saves its port.
    EXPECT_EQ (corvala::readSetting (corvala::settingskeys::hostPort, 0).toString(), port);
    EXPECT_TRUE (HostAccess::session (*view).getServer().isRunning());

    // Running: the menu item is off and the dialog would start nothing.
    EXPECT_FALSE (menuItemEnabled (*view, 1));

    // Disconnecting has to bring back the exact header of the beginning, with both hosting items
    // enabled again.
    clickAndWait (HostAccess::disconnect (*view));
    expectHeader (*view, "Server is off - use the Connect menu to start hosting", 0xff97a2b0, false);
    EXPECT_FALSE (HostAccess::runTest (*view).isEnabled());
    EXPECT_FALSE (HostAccess::session (*view).getServer().isRunning());
    EXPECT_FALSE (HostAccess::chat (*view).talkButton.isEnabled());
}

TEST (HostViewServerGui, RelayRoomShowsTheCodeCopiesItAndLosingTheRelayRestoresTheMenus)
{
    ASSERT_TRUE (useOwnDisplay());
    RelayProcess relay;
    ASSERT_GT (relay.port(), 0);
    // The address must be stored before the room is opened, as the dialog asks for a name only.
    corvala::writeSetting (corvala::settingskeys::relayAddress, "127.0.0.1:" + juce::String (relay.port()));

    auto view = makeShownHostView();
    pumpFor (200);
    LateWindowManager late;
    ASSERT_TRUE (late.isReady());
    auto* dialog = openDialog (*view, 2);
    ASSERT_NE (dialog, nullptr);
    EXPECT_EQ (dialog->getName(), "Host Tambrel Server");
    EXPECT_TRUE (fieldHasFocus (*dialog, "name"));
    // A null editor means the dialog has no such field: a relay room needs no port from the user.
    EXPECT_EQ (dialog->getTextEditor ("port"), nullptr);
    answerDialog (*dialog, { { "name", "Stage" } }, "Open room");

    auto& status = HostAccess::status (*view);
    // The relay runs on this machine and may answer before this line is reached, so either text is
    // right. Disconnect is offered in both cases, without waiting for the code.
    EXPECT_TRUE (status.getText() == "Opening a room on the relay server..." ||
                 status.getText().startsWith ("Room code"));
    EXPECT_TRUE (HostAccess::disconnect (*view).isVisible());
    EXPECT_FALSE (HostAccess::runTest (*view).isEnabled());

    ASSERT_TRUE (pumpUntil ([&] { return status.getText().startsWith ("Room code: "); }));
    // Read from the link itself and then compared with the header, the log and the clipboard, so
    // all of them must show the same code.
    const auto code = HostAccess::session (*view).getRelayLink().roomCode();
    ASSERT_TRUE (code.isNotEmpty());
    expectHeader (*view, "Room code: " + code + "   -   give it to your musicians", 0xff5fd068, true);

    // The whole line fits beside "Copy code", in the smallest window too.
    view->setSize (960, 640);
    // Measured with the font the look and feel gives this label, against the width left inside its
    // border, since that is the room the text really has.
    const auto textWidth = status.getLookAndFeel().getLabelFont (status).getStringWidthFloat (status.getText());
    EXPECT_LE (textWidth, (float) status.getBorderSize().subtractedFrom (status.getLocalBounds()).getWidth());
    view->setSize (1400, 900);
    EXPECT_TRUE (HostAccess::log (*view).getEntriesText().contains ("Room opened on the relay - code: " + code));
    EXPECT_FALSE (HostAccess::runTest (*view).isEnabled());

    ASSERT_TRUE (HostAccess::copyCode (*view).isVisible());
    // Replaces whatever the clipboard held, so the code read back can only have come from the
    // button.
    juce::SystemClipboard::copyTextToClipboard ("something else");
    clickAndWait (HostAccess::copyCode (*view));
    EXPECT_EQ (juce::SystemClipboard::getTextFromClipboard(), code);

    // Ends the relay's process without the host having asked for it. The server must stop by
    // itself, so the test waits for that before it looks at the header.
    relay.kill();
    ASSERT_TRUE (pumpUntil ([&] { return !HostAccess::session (*view).getServer().isRunning(); }));
    expectHeader (*view, "Connection to the relay server was lost.", 0xffe05f5f, false);
    EXPECT_FALSE (HostAccess::copyCode (*view).isVisible());
    EXPECT_TRUE (HostAccess::log (*view).getEntriesText().contains ("Relay: Connection to the relay server was lost."));
}
} // namespace

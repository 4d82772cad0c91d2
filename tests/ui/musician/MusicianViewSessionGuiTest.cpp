// The musician view over its session: the two connect dialogs, Cancel while connecting, and what the
// window shows connected, while downloading and during a jam (saved as pictures when
// TAMBREL_SHOTS_DIR names a folder).

#include <gtest/gtest.h>

#include "net/wire/Messages.h"
#include "session/MusicianSessionRig.h"
#include "session/SessionTestSupport.h"
#include "storage/Settings.h"
#include "storage/SettingsKeys.h"
#include "support/GuiTestHelpers.h"
#include "support/LateWindowManager.h"
#include "support/OwnDisplay.h"
#include "support/WidgetTestHelpers.h"
#include "ui/musician/MusicianView.h"

namespace corvala
{
/** The tests' access to the view's controls and session. */
struct MusicianViewProbe
{
    // A plain reference: the probe neither owns the view nor follows a replacement, so makeView()
    // builds a new probe with each new view.
    MusicianView& v;

    MusicianSession& session() { return v.session; }
    juce::Label& status() { return v.statusLabel; }
    juce::Label& transfer() { return v.transferLabel; }
    juce::Label& jam() { return v.jamLabel; }
    juce::Label& song() { return v.songLabel; }
    juce::Label& countdown() { return v.countdownLabel; }
    juce::TextButton& disconnect() { return v.disconnectButton; }
    juce::TextButton& download() { return v.downloadButton; }
    juce::TextButton& del() { return v.deleteButton; }
    juce::TextButton& load() { return v.loadButton; }
    juce::TextButton& play() { return v.playButton; }
    juce::ListBox& hostList() { return v.hostSongList; }
    juce::String chatLog() { return v.chatPanel.log.getEntriesText(); }
    juce::TextEditor& chatLine() { return v.chatPanel.input; }
    bool talkEnabled() { return v.chatPanel.talkButton.isEnabled(); }
    // Calls the chat panel's send callback directly, so the text in the input line is neither read
    // nor cleared. The real typing path is covered by chatLine() in the direct dialog test.
    void sendChat (const juce::String& text) { v.chatPanel.onSend (text); }
    // Runs the timer's work at once, on the caller's thread. A test that needs refreshed text
    // calls this instead of waiting for the timer to fire.
    void tick() { v.timerCallback(); }
    /** What each stem strip's info line reads, in strip order. */
    juce::String stripInfos()
    {
        juce::StringArray infos;
        for (auto* strip : v.stemStrips)
            infos.add (strip->infoLabel.getText());
        // One string lets a test check number, order and content together: three stems with only
        // the first on disk read "ok missing missing".
        return infos.joinIntoString (" ");
    }
};
} // namespace corvala

using namespace corvala;
using namespace tambrel::test;

namespace
{
// Returns null when no alert window turns up within 5 seconds, so callers assert on the result
// before using it. The dialog belongs to the modal machinery, not to the caller.
juce::AlertWindow* waitForDialog()
{
    juce::AlertWindow* found = nullptr;
    pumpUntil (
        [&found]
        {
            // Index 0 is the frontmost modal component. With none open, or one that is not an
            // AlertWindow, the cast gives null and the pumping goes on.
            auto* modal = juce::ModalComponentManager::getInstance()->getModalComponent (0);
            found = dynamic_cast<juce::AlertWindow*> (modal);
            return found != nullptr;
        },
        5000);
    pumpFor (50); // the fields take their first texts asynchronously
    return found;
}

/** Saves the display as the user sees it when TAMBREL_SHOTS_DIR names a folder. */
void shootScreen (const juce::String& name)
{
    const auto folder = juce::SystemStats::getEnvironmentVariable ("TAMBREL_SHOTS_DIR", {});
    if (folder.isEmpty())
        return;
    // Gives pending paints time to reach the screen, because the next command captures the root
    // window and not the component. That is how the dialog and whatever lies around it get into
    // the picture.
    pumpFor (200);
    runCommand ("import -window root " + juce::File (folder).getChildFile (name + ".png").getFullPathName().quoted());
}

/** Types into a dialog's field the way the keyboard does, so the field's limits apply. */
void typeInto (juce::AlertWindow& dialog, const juce::String& field, const juce::String& text)
{
    // A failed assertion here leaves only this helper. The calling test carries on, and its next
    // check of the field's contents shows the damage.
    auto* editor = dialog.getTextEditor (field);
    ASSERT_NE (editor, nullptr) << field;
    // With everything selected, the insertion replaces the text the field opened with, such as the
    // default port, instead of adding to it.
    editor->selectAll();
    editor->insertTextAtCaret (text);
}

/** Ends the dialog with its Connect button and waits until the dialog's callback has run. */
void pressConnect (juce::AlertWindow& dialog)
{
    // The value 1 is the modal result handed to the dialog's callback, so no click on the button
    // is needed.
    dialog.exitModalState (1);
    ASSERT_TRUE (pumpUntil ([] { return juce::ModalComponentManager::getInstance()->getNumModalComponents() == 0; }));
    // JUCE delivers modal results asynchronously, so the modal count can reach zero before the
    // callback has run. Callers check status and settings right after this helper, which makes the
    // extra pumping necessary.
    pumpFor (50);
}

juce::Colour textColour (juce::Label& label)
{
    return label.findColour (juce::Label::textColourId);
}

// Owns the view and its probe for one test. Nothing is built in advance: each test calls
// makeView() first, with its own options if it needs them, and the other helpers work through the
// probe that call creates.
class MusicianViewSessionTest : public ::testing::Test
{
protected:
    // The view is destroyed while the probe still refers to it, so nothing may go through the
    // probe from here on.
    ~MusicianViewSessionTest() override { view.reset(); }

    MusicianView& makeView (MusicianSession::Options options = MusicianSession::Options::forUser())
    {
        // Must come before the view is built, so that names, ports and rooms saved by an earlier
        // test cannot fill the dialogs. A test that needs a setting therefore writes it after
        // makeView(), as the room test does with the relay address.
        corvala::settingsFile().deleteFile();
        view = std::make_unique<MusicianView> (std::move (options));
        view->setSize (1400, 900);
        // Gives the view a native window of its own. The focus check through getPeer() and the
        // clicks on screen depend on it.
        view->addToDesktop (0);
        view->setVisible (true);
        probe = std::make_unique<MusicianViewProbe> (MusicianViewProbe{ *view });
        return *view;
    }

    /** Connects the view to the scripted host through the session, as the dialog would. */
    void connectTo (ScriptedHost& host)
    {
        probe->session().connectDirect ("Dana", "127.0.0.1", juce::String (host.port()));
        ASSERT_TRUE (host.acceptMusician());
        // Both conditions are needed: the session must be connected and the attempt must be over
        // before a test relies on the connected state.
        ASSERT_TRUE (pumpUntil ([this] { return probe->session().isConnected() && !probe->session().isConnecting(); }));
    }

    // Takes the row number from the download store's list, so it relies on the list box showing
    // the songs in that same order. An unknown id leaves the selection as it was.
    void selectHostSong (const juce::String& id)
    {
        const auto& list = probe->session().getDownloads().getSongs();
        for (int row = 0; row < list.size(); ++row)
            if (list.getReference (row).id == id)
                probe->hostList().selectRow (row);
    }

    /** Saves the view as a picture when TAMBREL_SHOTS_DIR is set. */
    void shoot (const juce::String& name) { saveShot (*view, name); }

    std::unique_ptr<MusicianView> view;
    std::unique_ptr<MusicianViewProbe> probe;
};
} // namespace

// Follows one view through two attempts. The first fails quickly and must give the keyboard back
// to the window; the second hangs on a peer that stays silent, until the Cancel button ends it.
TEST_F (MusicianViewSessionTest, TheDirectDialogCutsThePortAndCancelEndsAnAttempt)
{
    ASSERT_TRUE (useOwnDisplay()); // the keyboard focus is this test's alone
    auto& v = makeView();
    pumpFor (200);
    LateWindowManager late; // the dialog's window comes on screen only after it was shown
    ASSERT_TRUE (late.isReady());
    v.menuItemSelected (MusicianView::connectItem, 0);
    auto* dialog = waitForDialog();
    ASSERT_NE (dialog, nullptr);
    EXPECT_EQ (dialog->getName(), "Connect to Host");
    EXPECT_TRUE (fieldHasFocus (*dialog, "name")) << "typing right after opening goes into the first field";
    shootScreen ("connect-dialog");
    EXPECT_EQ (dialog->getTextEditorContents ("host"), "127.0.0.1");
    EXPECT_EQ (dialog->getTextEditorContents ("port"), "47800");
    typeInto (*dialog, "name", "Dana");
    typeInto (*dialog, "port", "7x00001"); // digits only, five at most
    // Without the x the typed text is 700001, and the cut after five digits leaves 70000. That is
    // still above the highest TCP port, which the next step makes use of.
    EXPECT_EQ (dialog->getTextEditorContents ("port"), "70000");
    pressConnect (*dialog);

    // The length limit lets 70000 through, so the range is applied on Connect: the saved port is
    // 65535, the largest a TCP port can be.
    EXPECT_EQ ((int) readSetting (settingskeys::lastPort, 0), 65535);
    EXPECT_EQ (readSetting (settingskeys::musicianName, {}).toString(), "Dana");
    ASSERT_TRUE (
        pumpUntil ([this] { return probe->status().getText() == "Connection failed (host not reachable)."; }, 15000))
        << probe->status().getText();
    EXPECT_EQ (textColour (probe->status()), juce::Colour (0xffe8a13c));
    EXPECT_FALSE (probe->disconnect().isVisible());

    // The window has the keys again: a click in the chat line takes what is typed next.
    ASSERT_TRUE (pumpUntil ([&v] { return v.getPeer()->isFocused(); }, 20000));
    clickOnScreen (probe->chatLine());
    typeOnKeyboard ("count of four");
    EXPECT_TRUE (pumpUntil ([this] { return probe->chatLine().getText() == "count of four"; }, 20000))
        << probe->chatLine().getText();

    // A host that never answers: the header offers Cancel, the Connect items wait.
    ScriptedPeer silent ({}, false, false);
    v.menuItemSelected (MusicianView::connectItem, 0);
    dialog = waitForDialog();
    ASSERT_NE (dialog, nullptr);
    typeInto (*dialog, "port", juce::String (silent.port()));
    pressConnect (*dialog);
    // Checked without waiting: the status has to change as part of handling the dialog, not when
    // the network first reports something.
    EXPECT_EQ (probe->status().getText(), "Connecting...");
    EXPECT_EQ (textColour (probe->status()), juce::Colour (0xff97a2b0));
    EXPECT_TRUE (probe->disconnect().isVisible());
    EXPECT_EQ (probe->disconnect().getButtonText(), "Cancel");
    const auto connectMenu = v.getMenuForIndex (0, {});
    for (juce::PopupMenu::MenuItemIterator it (connectMenu); it.next();)
        EXPECT_FALSE (it.getItem().isEnabled) << it.getItem().text;
    // Calls the handler directly, past the greyed menu items, so this tests the handler's own
    // refusal. No second dialog may open.
    v.menuItemSelected (MusicianView::connectItem, 0); // refused while connecting
    pumpFor (50);
    EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);

    clickAndWait (probe->disconnect());
    EXPECT_EQ (probe->status().getText(), "Connection cancelled.");
    EXPECT_FALSE (probe->disconnect().isVisible());
    // Leaves time for a late result of the abandoned attempt to arrive. It must not replace the
    // cancel message with a failure text.
    pumpFor (300);
    EXPECT_EQ (probe->status().getText(), "Connection cancelled.");
}

TEST_F (MusicianViewSessionTest, TheRoomDialogTakesAWholeCodeAndSendsItAsIssued)
{
    ASSERT_TRUE (useOwnDisplay());
    ScriptedPeer relay ("ERR busy", true);
    auto& v = makeView();
    // Written after makeView(), which deletes the settings file, and before the dialog is used to
    // connect, so that the attempt goes to the scripted relay.
    writeSetting (settingskeys::relayAddress, "127.0.0.1:" + juce::String (relay.port()));
    pumpFor (200);
    LateWindowManager late;
    ASSERT_TRUE (late.isReady());

    v.menuItemSelected (MusicianView::connectViaServerItem, 0);
    auto* dialog = waitForDialog();
    ASSERT_NE (dialog, nullptr);
    EXPECT_EQ (dialog->getName(), "Connect via Tambrel Server");
    EXPECT_TRUE (fieldHasFocus (*dialog, "name")) << "typing right after opening goes into the first field";
    shootScreen ("room-dialog");
    typeInto (*dialog, "name", "Dana");
    // Ten characters, no more; lower case and the look-alikes O, I, L are read as the code's 0 and 1.
    typeInto (*dialog, "room", "xk-4o7lm2pq9z");
    // Dropping the hyphen leaves twelve characters, of which the field keeps ten. The field still
    // shows them as typed, with the o and l in lower case.
    EXPECT_EQ (dialog->getTextEditorContents ("room"), "xk4o7lm2pq");
    pressConnect (*dialog);

    ASSERT_TRUE (pumpUntil ([this] { return !probe->session().isConnecting(); }));
    // Only the line sent is normalised: xk4o7lm2pq becomes upper case, then O turns into 0 and L
    // into 1, giving XK4071M2PQ.
    EXPECT_EQ (relay.linesReceived(), juce::StringArray ("JOIN XK4071M2PQ Dana"));
    EXPECT_EQ (probe->status().getText(), "The room is full right now - try again in a moment.");
    // The normalised code is remembered even though the relay turned the attempt down, so the same
    // room can be tried again.
    EXPECT_EQ (readSetting (settingskeys::lastRoom, {}).toString(), "XK4071M2PQ");
}

TEST_F (MusicianViewSessionTest, ConnectedAndIdle)
{
    auto host = makeHostSessionWithOneSong ("Night Drive");
    const auto port = startHostServer (*host);
    ASSERT_NE (port, 0);

    makeView();
    probe->session().connectDirect ("Dana", "127.0.0.1", juce::String (port));
    // The song list arrives over the connection, so one row in the list also shows that the
    // session is up. The checks below need no further waiting.
    ASSERT_TRUE (pumpUntil ([this] { return probe->hostList().getModel()->getNumRows() == 1; }));
    probe->hostList().selectRow (0);

    EXPECT_EQ (probe->status().getText(), "Connected to Stage");
    EXPECT_EQ (textColour (probe->status()), juce::Colour (0xff5fd068));
    EXPECT_TRUE (probe->disconnect().isVisible());
    EXPECT_EQ (probe->disconnect().getButtonText(), "Disconnect");
    EXPECT_TRUE (probe->chatLog().contains ("-- Connected to Stage --"));
    EXPECT_FALSE (probe->talkEnabled()) << "no talk mic chosen: the chat's hint says so instead";
    EXPECT_EQ (probe->jam().getText(), "No jam active.");
    // The song is offered by the host but not on disk yet, so it can be downloaded and not loaded.
    EXPECT_TRUE (probe->download().isEnabled());
    EXPECT_FALSE (probe->load().isEnabled());
    shoot ("i18-connected");

    clickAndWait (probe->disconnect());
    EXPECT_EQ (probe->status().getText(), "Disconnected.");
    EXPECT_TRUE (probe->chatLog().contains ("-- Disconnected. --"));
    EXPECT_FALSE (probe->talkEnabled());
    EXPECT_FALSE (probe->download().isEnabled());
}

TEST_F (MusicianViewSessionTest, ChatGoesToTheHostAndComesBackOnlyThroughIt)
{
    struct HostChat : HostSession::Listener
    {
        juce::StringArray lines;
        void chatReceived (const juce::String& name, const juce::String& text) override
        {
            lines.add (name + ": " + text);
        }
    } hostChat;
    // Declared after hostChat and so destroyed before it: the listener outlives the session even
    // if an assertion ends the test early.
    auto host = makeHostSessionWithOneSong ("Night Drive");
    host->setListener (&hostChat);

    makeView();
    probe->sendChat ("anyone there?");
    // An unsent message leaves only this notice in the log. The text itself is not echoed, since
    // lines appear only when the host sends them back.
    EXPECT_TRUE (probe->chatLog().contains ("-- Not connected - message not sent --"));
    EXPECT_FALSE (probe->chatLog().contains ("anyone there?"));

    const auto port = startHostServer (*host);
    ASSERT_NE (port, 0);
    probe->session().connectDirect ("Dana", "127.0.0.1", juce::String (port));
    ASSERT_TRUE (pumpUntil ([this] { return probe->session().isConnected() && !probe->session().isConnecting(); }));

    probe->sendChat ("count of four");
    ASSERT_TRUE (pumpUntil ([&] { return hostChat.lines.contains ("Dana: count of four"); }));
    // The musician's own line is shown once, as the host sends it back.
    ASSERT_TRUE (pumpUntil ([this] { return probe->chatLog().contains ("] Dana: count of four"); }));
    // First and last position being equal means exactly one occurrence; the wait above has already
    // ruled out that both are -1.
    EXPECT_EQ (probe->chatLog().indexOf ("count of four"), probe->chatLog().lastIndexOf ("count of four"));
    host->setListener (nullptr);
}

TEST_F (MusicianViewSessionTest, Downloading)
{
    const auto folder = makeTempFolder ("offered");
    const std::vector<OfferedStem> stems{ { "st1", makeSoxFile (folder, { "bass.wav", 44100.0, 1, 44100 }) },
                                          { "st2", makeSoxFile (folder, { "drums.wav", 44100.0, 1, 44100 }) },
                                          { "st3", makeSoxFile (folder, { "keys.wav", 44100.0, 1, 44100 }) } };
    ScriptedHost host;
    makeView();
    connectTo (host);
    ASSERT_TRUE (host.send (MessageType::songList,
                            juce::Array<juce::var>{ songEntry ("s1", "Slow Burn", 44100.0, stems),
                                                    songEntry ("s2", "Second Song", 44100.0, { stems[0] }) }));
    ASSERT_TRUE (pumpUntil ([this] { return probe->hostList().getModel()->getNumRows() == 2; }));
    selectHostSong ("s1");
    ASSERT_TRUE (probe->download().isEnabled());
    EXPECT_EQ (probe->stripInfos(), "missing missing missing");

    clickAndWait (probe->download());
    ASSERT_EQ (readStemRequest (host).stemId, "st1");
    EXPECT_EQ (probe->transfer().getText(), "Downloading bass ...");
    const auto bytes = fileBytes (stems[0].file);
    // Two fifths of the file, which the progress text must show as 40 %. The remaining bytes are
    // sent later, starting at this same offset.
    const auto part = bytes.getSize() * 2 / 5;
    ASSERT_TRUE (host.send (MessageType::stemBegin,
                            StemBeginMessage{ "s1", "st1", "bass.wav", (juce::int64) bytes.getSize() }.toVar()));
    ASSERT_TRUE (host.sendData (MessageType::stemData, bytes.getData(), part));
    ASSERT_TRUE (pumpUntil ([this] { return probe->transfer().getText().startsWith ("Downloading... 40 %"); }))
        << probe->transfer().getText();
    // All three stems were missing. One is in transfer, so st2 and st3 make up the two still
    // queued.
    EXPECT_EQ (probe->transfer().getText(), "Downloading... 40 %  (2 more queued)");
    EXPECT_FALSE (probe->download().isEnabled());
    EXPECT_FALSE (probe->del().isEnabled());
    EXPECT_FALSE (probe->load().isEnabled());
    shoot ("i18-downloading");

    ASSERT_TRUE (host.sendData (MessageType::stemData, static_cast<const char*> (bytes.getData()) + part,
                                bytes.getSize() - part));
    ASSERT_TRUE (host.send (MessageType::stemEnd, StemEndMessage{ "s1", "st1", true, {} }.toVar()));
    // The request for st2 shows that the musician has finished with st1, so the strips can be
    // checked next without waiting. It also leaves st2 open when the host drops the connection
    // below.
    ASSERT_EQ (readStemRequest (host).stemId, "st2");
    // The player's strips follow the stems as they arrive, while still connected.
    EXPECT_EQ (probe->stripInfos(), "ok missing missing");
    host.dropMusician();
    ASSERT_TRUE (pumpUntil ([this] { return probe->status().getText() == "Connection lost."; }));
    EXPECT_EQ (probe->transfer().getText(), "");
    EXPECT_FALSE (probe->session().isDownloading());
}

TEST_F (MusicianViewSessionTest, JamRunning)
{
    const auto root = makeTempFolder ("musician");
    // The session's clock reads this value, and the test never advances it. The countdown
    // therefore still shows its full 3 seconds whenever the tick comes.
    std::atomic<juce::uint32> now{ 5000 };
    makeView (virtualDeviceOptions (
        root, [&now] { return now.load(); }, fixedDevice (48000.0, 480)));
    auto* device = getVirtualDevice (probe->session().getEngine().deviceManager);
    ASSERT_NE (device, nullptr);
    device->setInputSignal ([] (int channel, juce::int64 frame)
                            { return channel == 0 ? 0.4f * (float) std::sin ((double) frame * 0.05) : 0.0f; });

    const auto folder = makeTempFolder ("offered");
    const std::vector<OfferedStem> stems{
        { "st1", makeSoxFile (folder, { "bass.wav", 44100.0, 2, 44100 * 20, "sine 110", {}, "vol 0.5" }) },
        { "st2", makeSoxFile (folder, { "drums.wav", 44100.0, 2, 44100 * 20, "square 3", {}, "vol 0.3" }) }
    };
    ScriptedHost host;
    connectTo (host);
    ASSERT_TRUE (
        host.send (MessageType::songList, juce::Array<juce::var>{ songEntry ("s1", "Slow Burn", 44100.0, stems) }));
    ASSERT_TRUE (pumpUntil ([this] { return probe->hostList().getModel()->getNumRows() == 1; }));
    for (const auto& stem : stems)
    {
        // Puts the stems where the download store looks for them, so the jam can be prepared
        // without any transfer.
        const auto target = probe->session().getDownloads().stemFile ("s1", stem.id);
        ASSERT_TRUE (target.getParentDirectory().createDirectory());
        ASSERT_TRUE (stem.file.copyFileTo (target));
    }

    ASSERT_TRUE (host.send (MessageType::jamPrepare, JamPrepareMessage{ "j1", "s1", "Slow Burn", 3.0 }.toVar()));
    // Each call reads the next state message, so the two lines also fix the order: loading first,
    // then ready.
    EXPECT_EQ (readJamState (host).state, "loading");
    EXPECT_EQ (readJamState (host).state, "ready");
    ASSERT_TRUE (pumpUntil ([this] { return probe->jam().getText().startsWith ("Ready!"); }));
    // The test selected no row itself; preparing the jam did it.
    EXPECT_EQ (probe->hostList().getSelectedRow(), 0);
    EXPECT_EQ (probe->song().getText(), "Slow Burn");
    EXPECT_TRUE (probe->play().isEnabled());
    EXPECT_FALSE (probe->load().isEnabled());

    ASSERT_TRUE (host.send (MessageType::jamCountdown, object ({ { "seconds", 3 } })));
    ASSERT_TRUE (pumpUntil ([this] { return probe->countdown().isVisible(); }));
    probe->tick();
    EXPECT_EQ (probe->countdown().getText(), "3");
    EXPECT_EQ (probe->jam().getText(), "Here we go!");
    EXPECT_FALSE (probe->play().isEnabled());

    ASSERT_TRUE (host.send (MessageType::jamGo, object ({ { "jamId", "j1" } })));
    // The host's go message starts the jam, not the end of the countdown, since the clock has not
    // moved.
    ASSERT_TRUE (pumpUntil ([this] { return probe->session().getJamPhase() == MusicianJamPhase::Running; }));
    EXPECT_FALSE (probe->countdown().isVisible());
    // Each block is 480 frames at 48000 Hz, or 10 ms, so 400 blocks make 4 s. The time shown comes
    // from the audio processed, as the clock stands still, and the total of 0:20 is the stems'
    // 44100 * 20 frames at 44100 Hz.
    device->process (400); // 4 s of the jam
    probe->tick();
    EXPECT_EQ (probe->jam().getText(), "JAM RUNNING - 0:04 / 0:20");
    EXPECT_FALSE (probe->play().isEnabled());
    shoot ("i18-jam-running");

    ASSERT_TRUE (host.send (MessageType::jamEnded, object ({ { "reason", "Host stopped" } })));
    ASSERT_TRUE (pumpUntil ([this] { return probe->jam().getText() == "Jam ended: Host stopped"; }));
    EXPECT_TRUE (probe->play().isEnabled());
    // Loading was blocked from the preparation onwards. With the jam over and the stems still on
    // disk, it is available again.
    EXPECT_TRUE (probe->load().isEnabled());
}

// The host view's library dialogs and Test Port page under Xvfb: the name prompt, the rename dialog
// and the offer box driven through their fields and buttons, drops on the song list, "Remove", the
// song information, and a port test against the local stand-ins of the web services.

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "storage/Settings.h"
#include "storage/SettingsKeys.h"
#include "support/GuiTestHelpers.h"
#include "support/LateWindowManager.h"
#include "support/NetTestSupport.h"
#include "support/OwnDisplay.h"
#include "support/SongFixtures.h"
#include "support/TestEnvironment.h"
#include "support/WebServiceStandIn.h"
#include "support/WidgetTestHelpers.h"
#include "ui/host/HostView.h"

namespace corvala
{
/** Reaches the view's library and Test Port parts for the tests. */
class HostViewLibraryTestAccess
{
public:
    static HostSession& session (HostView& v) { return v.session; }
    static juce::ListBox& songList (HostView& v) { return v.librarySongList; }
    static juce::ListBox& musiciansList (HostView& v) { return v.musiciansList; }
    static juce::Label& songInfo (HostView& v) { return v.songInfoLabel; }
    static juce::Button& removeButton (HostView& v) { return v.removeSongButton; }
    static LogEditor& log (HostView& v) { return v.logEditor; }
    static void askSongName (HostView& v, const juce::Array<juce::File>& files) { v.askSongName (files); }
    static juce::Button& addSongButton (HostView& v) { return v.addSongButton; }
    static juce::TextEditor& chatLine (HostView& v) { return v.chatPanel.input; }
    static void showRenameSongDialog (HostView& v, int row) { v.showRenameSongDialog (row); }

    static juce::Label& ipLabel (HostView& v) { return v.ipLabel; }
    static juce::Label& headline (HostView& v) { return v.portTestHeadline; }
    static juce::Label& detail (HostView& v) { return v.portTestDetail; }
    static juce::Button& showIps (HostView& v) { return v.showIpsButton; }
    static juce::Button& runTest (HostView& v) { return v.runTestButton; }
    static void testPortClicked (HostView& v) { v.testPortClicked(); }
    static void showPortTestResult (HostView& v, const juce::String& verdict, int port)
    {
        v.showPortTestResult (verdict, port);
    }
    static void updatePortTestButton (HostView& v) { v.updatePortTestButton(); }
    static juce::Component& testPortWindow (HostView& v) { return *v.testPortWindow; }
};
} // namespace corvala

namespace
{
using namespace tambrel::test;
using corvala::HostView;
using Access = corvala::HostViewLibraryTestAccess;

std::unique_ptr<HostView> makeShownView()
{
    auto view = std::make_unique<HostView>();
    view->setSize (1400, 900);
    view->addToDesktop (0);
    view->setVisible (true);
    return view;
}

/** The alert window that is modal now, once it has come up. */
juce::AlertWindow* waitForAlert (const juce::String& title)
{
    juce::AlertWindow* found = nullptr;
    pumpUntil (
        [&]
        {
            auto* modal = juce::ModalComponentManager::getInstance()->getModalComponent (0);
            found = dynamic_cast<juce::AlertWindow*> (modal);
            return found != nullptr && found->getName() == title;
        },
        5000);
    return found != nullptr && found->getName() == title ? found : nullptr;
}

void pressAlertButton (juce::AlertWindow& alert, const juce::String& text)
{
    auto* button = findChildWithText<juce::TextButton> (alert, text);
    ASSERT_NE (button, nullptr) << text.toStdString();
    button->triggerClick();
}

bool logHas (HostView& view, const juce::String& text)
{
    return pumpUntil ([&] { return Access::log (view).getEntriesText().contains (text); }, 30000);
}

/** Saves a picture of component for a person to look at, when TAMBREL_SHOT_DIR names a folder. */
void saveShot (juce::Component& component, const juce::String& name)
{
    const auto dir = juce::SystemStats::getEnvironmentVariable ("TAMBREL_SHOT_DIR", {});
    if (dir.isEmpty())
        return;
    const auto image = component.createComponentSnapshot (component.getLocalBounds());
    juce::File file (juce::File (dir).getChildFile (name));
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat().writeImageToStream (image, out);
}

/** The first component of that type anywhere below parent whose button text, if a button, is text. */
template <typename ComponentType>
ComponentType* findBelow (juce::Component& parent, const juce::String& text = {})
{
    for (auto* child : parent.getChildren())
    {
        auto* button = dynamic_cast<juce::Button*> (child);
        if (auto* typed = dynamic_cast<ComponentType*> (child);
            typed != nullptr && (text.isEmpty() || (button != nullptr && button->getButtonText() == text)))
            return typed;
        if (auto* found = findBelow<ComponentType> (*child, text))
            return found;
    }
    return nullptr;
}

juce::StringArray songNames (HostView& view)
{
    juce::StringArray names;
    for (const auto& song : Access::session (view).getLibrary().getSongs())
        names.add (song.name);
    return names;
}

//==============================================================================
TEST (HostLibraryAndPortGui, NamePromptAddsTheChosenFilesAsASong)
{
    ASSERT_TRUE (useOwnDisplay()); // the keyboard focus is this test's alone
    auto view = makeShownView();
    const auto folder = makeTempFolder ("Night Set");
    const juce::Array<juce::File> files{ makeSoxFile (folder, { "drums.wav" }), makeSoxFile (folder, { "bass.wav" }) };

    Access::askSongName (*view, {}); // cancelled chooser: no prompt
    pumpFor (100);
    EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);

    // Typed at once and confirmed with Return, the name is the one typed.
    ASSERT_TRUE (hasProgram ("xdotool"));
    Access::askSongName (*view, files);
    auto* prompt = waitForAlert ("Add song");
    ASSERT_NE (prompt, nullptr);
    auto* name = prompt->getTextEditor ("name");
    ASSERT_NE (name, nullptr);
    EXPECT_EQ (name->getText(), folder.getFileName());
    ASSERT_TRUE (fieldHasFocus (*prompt, "name"));
    pressOnKeyboard ("ctrl+a");
    typeOnKeyboard ("Evening");
    pressOnKeyboard ("Return");
    ASSERT_TRUE (logHas (*view, "Song imported: Evening"));
    ASSERT_TRUE (pumpUntil ([&] { return Access::songList (*view).getModel()->getNumRows() == 1; }));

    Access::askSongName (*view, files);
    prompt = waitForAlert ("Add song");
    ASSERT_NE (prompt, nullptr);
    pressAlertButton (*prompt, "Cancel");
    pumpFor (500);
    EXPECT_EQ (songNames (*view), juce::StringArray ({ "Evening" }));
}

TEST (HostLibraryAndPortGui, AfterAddSongTheKeysGoBackToTheChatLineThatHadThem)
{
    ASSERT_TRUE (useOwnDisplay()); // the keyboard focus is this test's alone
    ASSERT_TRUE (hasProgram ("xdotool"));
    auto view = makeShownView();
    const auto folder = makeTempFolder ("Night Set");
    const auto file = makeSoxFile (folder, { "drums.wav" });
    pumpFor (200);

    // Typing in the chat line, the user clicks "Add song...".
    auto& chatLine = Access::chatLine (*view);
    clickOnScreen (chatLine);
    typeOnKeyboard ("one");
    ASSERT_TRUE (pumpUntil ([&] { return chatLine.getText() == "one"; }, 20000)) << chatLine.getText();
    clickOnScreen (Access::addSongButton (*view));

    // The chooser: the file picked in its list, then "Open".
    juce::FileChooserDialogBox* chooser = nullptr;
    ASSERT_TRUE (pumpUntil (
        [&]
        {
            chooser = dynamic_cast<juce::FileChooserDialogBox*> (
                juce::ModalComponentManager::getInstance()->getModalComponent (0));
            return chooser != nullptr;
        },
        20000));
    auto* browser = findBelow<juce::FileBrowserComponent> (*chooser);
    ASSERT_NE (browser, nullptr);
    browser->setRoot (folder);
    ASSERT_TRUE (pumpUntil (
        [&]
        {
            if (auto* display = browser->getDisplayComponent())
                display->setSelectedFile (file);
            return browser->getNumSelectedFiles() == 1 && browser->getSelectedFile (0) == file;
        },
        20000));
    auto* open = findBelow<juce::TextButton> (*chooser, "Open");
    ASSERT_NE (open, nullptr);
    clickOnScreen (*open);

    // The name prompt takes the keys, and Return adds the song.
    auto* prompt = waitForAlert ("Add song");
    ASSERT_NE (prompt, nullptr);
    ASSERT_TRUE (fieldHasFocus (*prompt, "name"));
    pressOnKeyboard ("Return");
    ASSERT_TRUE (logHas (*view, "Song imported: Night Set"));

    // Back in the window, what is typed next goes on in the chat line, without a click.
    typeOnKeyboard (" two");
    EXPECT_TRUE (pumpUntil ([&] { return chatLine.getText() == "one two"; }, 20000)) << chatLine.getText();
}

TEST (HostLibraryAndPortGui, DropsRenameInfoAndRemove)
{
    ASSERT_TRUE (useOwnDisplay());
    auto view = makeShownView();
    auto& list = Access::songList (*view);
    const auto work = makeTempFolder ("drop");
    const auto set = work.getChildFile ("Late Set");
    set.createDirectory();
    makeSoxFile (set, { "Track 10.wav", 48000.0, 2, 48000 * 3 });
    makeSoxFile (set, { "track 2.wav", 48000.0, 2, 4800 });
    const auto single = makeSoxFile (work, { "Intro.wav", 44100.0, 1, 4410 });
    const juce::StringArray paths{ set.getFullPathName(), single.getFullPathName() };

    // A drop on the musicians list does nothing; on the song list it imports.
    juce::FileDragAndDropTarget& target = *view;
    auto& musicians = Access::musiciansList (*view);
    const auto elsewhere = view->getLocalPoint (&musicians, musicians.getLocalBounds().getCentre());
    target.filesDropped (paths, elsewhere.x, elsewhere.y);
    const auto onList = view->getLocalPoint (&list, list.getLocalBounds().getCentre());
    target.filesDropped (paths, onList.x, onList.y);
    ASSERT_TRUE (logHas (*view, "2 songs added by drag & drop."));
    EXPECT_EQ (songNames (*view), juce::StringArray ({ "Late Set", "Intro" }));
    EXPECT_EQ (list.getModel()->getNumRows(), 2);

    list.selectRow (0);
    EXPECT_EQ (Access::songInfo (*view).getText(), "48.0 kHz, 0.1 min\n- track 2\n- Track 10");
    saveShot (*view, "i16-library.png");

    // Rename through the dialog's fields, the song's first even when the window comes late: a
    // blank stem keeps its name.
    auto late = std::make_unique<LateWindowManager>();
    ASSERT_TRUE (late->isReady());
    Access::showRenameSongDialog (*view, 0);
    auto* dialog = waitForAlert ("Rename song");
    ASSERT_NE (dialog, nullptr);
    EXPECT_TRUE (fieldHasFocus (*dialog, "song"));
    late.reset();
    ASSERT_NE (dialog->getTextEditor ("song"), nullptr);
    ASSERT_NE (dialog->getTextEditor ("stem0"), nullptr);
    ASSERT_NE (dialog->getTextEditor ("stem1"), nullptr);
    EXPECT_EQ (dialog->getTextEditor ("stem2"), nullptr);
    EXPECT_EQ (dialog->getTextEditor ("song")->getText(), "Late Set");
    EXPECT_EQ (dialog->getTextEditor ("stem1")->getText(), "Track 10");
    dialog->getTextEditor ("song")->setText (" Early Set ");
    dialog->getTextEditor ("stem0")->setText ("Keys");
    dialog->getTextEditor ("stem1")->setText (" ");
    pressAlertButton (*dialog, "OK");
    ASSERT_TRUE (logHas (*view, "Song renamed: Early Set"));
    EXPECT_EQ (Access::songInfo (*view).getText(), "48.0 kHz, 0.1 min\n- Keys\n- Track 10");

    // Remove: the song and its folder go, no selection and no information remain.
    const auto folder = Access::session (*view).getLibrary().getSongs()[0].folder;
    clickAndWait (Access::removeButton (*view));
    ASSERT_TRUE (logHas (*view, "Song removed: Early Set"));
    EXPECT_FALSE (folder.exists());
    EXPECT_EQ (songNames (*view), juce::StringArray ({ "Intro" }));
    EXPECT_EQ (list.getSelectedRow(), -1);
    EXPECT_EQ (Access::songInfo (*view).getText(), "");
}

TEST (HostLibraryAndPortGui, OfferBoxAcceptsAMusiciansSong)
{
    auto view = makeShownView();
    auto& server = Access::session (*view).getServer();
    server.setHostName ("Stage");
    juce::String error;
    ASSERT_TRUE (server.start (0, error)) << error;

    MusicianProbe ben;
    ASSERT_TRUE (ben.connect (server.listeningPort(), "Ben"));
    ASSERT_TRUE (ben.waitSignedIn());
    const auto mine = makeTempFolder ("mine");
    ASSERT_TRUE (ben.connection.offerSongUpload (
        "Blue Night", { makeSoxFile (mine, { "drums.wav" }), makeSoxFile (mine, { "bass.wav" }) }));

    auto* box = waitForAlert ("Receive song?");
    ASSERT_NE (box, nullptr);
    EXPECT_TRUE (logHas (*view, "\"Ben\" wants to send the song \"Blue Night\" ("));
    pressAlertButton (*box, "OK");
    ASSERT_TRUE (logHas (*view, "Song \"Blue Night\" received from \"Ben\" and added to the library."));
    ASSERT_TRUE (pumpUntil ([&] { return songNames (*view) == juce::StringArray ({ "Blue Night" }); }));
    ben.connection.disconnect();
}

//==============================================================================
TEST (HostLibraryAndPortGui, TestPortPageAgainstTheStandIns)
{
    WebServiceStandIn services;
    ASSERT_NE (services.port(), 0);
    services.useInSettings();
    corvala::writeSetting (corvala::settingskeys::showIps, false);

    auto view = makeShownView();
    auto& window = Access::testPortWindow (*view);
    juce::MenuBarModel& menu = *view;
    menu.menuItemSelected (3, 0);
    ASSERT_TRUE (window.isVisible());

    // The addresses: hidden, then shown with the looked-up public one; the choice is stored.
    EXPECT_EQ (Access::ipLabel (*view).getText(), "IPs hidden");
    clickAndWait (Access::showIps (*view));
    EXPECT_EQ (Access::showIps (*view).getButtonText(), "Hide IPs");
    EXPECT_TRUE ((bool) corvala::readSetting (corvala::settingskeys::showIps, false));
    ASSERT_TRUE (pumpUntil ([&] { return Access::ipLabel (*view).getText().endsWith ("Public IP: 127.0.0.1"); }));
    EXPECT_TRUE (Access::ipLabel (*view).getText().startsWith ("Local IP: "));

    // With the server off the test is refused, and the button says so by being disabled.
    EXPECT_FALSE (Access::runTest (*view).isEnabled());
    Access::testPortClicked (*view);
    EXPECT_EQ (Access::headline (*view).getText(), "Server is not running.");
    EXPECT_EQ (Access::headline (*view).findColour (juce::Label::textColourId), juce::Colour (0xffe8a13c));

    auto& server = Access::session (*view).getServer();
    juce::String error;
    ASSERT_TRUE (server.start (0, error)) << error;
    Access::updatePortTestButton (*view);
    ASSERT_TRUE (Access::runTest (*view).isEnabled());

    // A double click runs one test. The service holds its answer until the page has been seen
    // testing: a late message loop handles the click and the answer before the test looks again.
    services.pause();
    Access::runTest (*view).triggerClick();
    Access::runTest (*view).triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return Access::headline (*view).getText() == "Testing... (up to 15 s)"; }, 5000))
        << Access::headline (*view).getText();
    EXPECT_FALSE (Access::runTest (*view).isEnabled());
    EXPECT_TRUE (Access::detail (*view).getText().contains ("(127.0.0.1)"));
    services.resume();

    ASSERT_TRUE (
        pumpUntil ([&] { return Access::headline (*view).getText() == "Port open - musicians can connect!"; }, 30000));
    EXPECT_EQ (Access::headline (*view).findColour (juce::Label::textColourId), juce::Colour (0xff5fd068));
    EXPECT_TRUE (
        Access::detail (*view).getText().contains ("forwards TCP port " + juce::String (server.listeningPort())));
    EXPECT_EQ (Access::detail (*view).findColour (juce::Label::textColourId), juce::Colour (0xff97a2b0));
    EXPECT_TRUE (Access::runTest (*view).isEnabled());
    pumpFor (300);
    saveShot (window, "i16-testport.png");

    // The longest explanation, for a person to look at.
    Access::showPortTestResult (*view, "closed", server.listeningPort());
    EXPECT_EQ (Access::headline (*view).findColour (juce::Label::textColourId), juce::Colour (0xffe05f5f));
    saveShot (window, "i16-testport-closed.png");

    clickAndWait (Access::showIps (*view));
    EXPECT_EQ (Access::ipLabel (*view).getText(), "IPs hidden");
    EXPECT_FALSE ((bool) corvala::readSetting (corvala::settingskeys::showIps, true));
}
} // namespace

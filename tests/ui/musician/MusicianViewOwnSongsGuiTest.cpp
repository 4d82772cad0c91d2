// The musician view's own songs and the host's recording offers: the rename dialog, drops on the My
// songs list, "Send to host" around a jam with the upload's line, and the question about a recording
// (saved as pictures when TAMBREL_SHOTS_DIR names a folder).

#include <gtest/gtest.h>

#include "net/wire/Messages.h"
#include "session/MusicianSessionRig.h"
#include "session/TransferText.h"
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
    // Bound to the view that makeView() has just built, and valid no longer than that view.
    MusicianView& v;

    MusicianSession& session() { return v.session; }
    juce::Label& transfer() { return v.transferLabel; }
    juce::ListBox& localList() { return v.localSongList; }
    juce::TextButton& remove() { return v.removeSongButton; }
    juce::TextButton& send() { return v.sendToHostButton; }
    // Dereferences the view's pointer, so the panel has to exist when this is called.
    RecordingsPanel& recordings() { return *v.recordingsPanel; }
    juce::String chatLog() { return v.chatPanel.log.getEntriesText(); }
    // This and the next method open a dialog directly, without the mouse or a drop. They return
    // while it is still open, so a test picks it up with waitForAlert().
    void rename (const juce::String& songId) { v.showRenameLocalSongDialog (songId); }
    void askSongName (const juce::Array<juce::File>& files) { v.askLocalSongName (files); }
};
} // namespace corvala

using namespace corvala;
using namespace tambrel::test;

namespace
{
// Polls for an alert with the given title for up to 5 seconds while the message loop runs. Only
// the topmost modal component, index 0, is looked at, so an alert beneath another one is not
// found. Returns null when time runs out.
juce::AlertWindow* waitForAlert (const juce::String& title)
{
    juce::AlertWindow* found = nullptr;
    pumpUntil (
        [&]
        {
            found =
                dynamic_cast<juce::AlertWindow*> (juce::ModalComponentManager::getInstance()->getModalComponent (0));
            return found != nullptr && found->getName() == title;
        },
        5000);
    pumpFor (50); // the fields take their first texts asynchronously
    // The title is checked again because the wait also ends on a timeout, when found may be null
    // or a different alert.
    return found != nullptr && found->getName() == title ? found : nullptr;
}

bool noModalLeft()
{
    // Dismissing a dialog takes effect through the message loop, so the count is polled rather
    // than read once.
    return pumpUntil ([] { return juce::ModalComponentManager::getInstance()->getNumModalComponents() == 0; });
}

// Clicks a button and waits until the dialog has ended. The reference must not be used after that,
// so tests fetch a new pointer for the next dialog.
void press (juce::AlertWindow& alert, const juce::String& buttonText)
{
    auto* button = findChildWithText<juce::TextButton> (alert, buttonText);
    ASSERT_NE (button, nullptr) << buttonText;
    // Only posts the click. Nothing happens until the loop runs, which the wait below sees to.
    button->triggerClick();
    ASSERT_TRUE (noModalLeft());
}

/** The text of the first label anywhere under parent whose text starts with prefix, or "". */
juce::String labelStartingWith (juce::Component& parent, const juce::String& prefix)
{
    // Depth first: a child is checked before its own children, and those before its next sibling.
    // If several labels match, the first in this order wins.
    for (auto* child : parent.getChildren())
    {
        if (auto* label = dynamic_cast<juce::Label*> (child); label != nullptr && label->getText().startsWith (prefix))
            return label->getText();
        if (const auto text = labelStartingWith (*child, prefix); text.isNotEmpty())
            return text;
    }
    return {};
}

// Writes a WAV at 44100 Hz. The default of 4410 samples is a tenth of a second, enough where only
// the file and its name matter; tests about copying or sending ask for more.
juce::File wav (const juce::File& folder, const juce::String& name, juce::int64 samples = 4410, int channels = 1)
{
    return makeSoxFile (folder, { name, 44100.0, channels, samples });
}

// Holds the view and its probe as a pair, along with the temporary folder that the view's options
// point to.
class OwnSongsViewTest : public ::testing::Test
{
protected:
    // Deletes the view before the members go, so ahead of the probe and the folder's path.
    ~OwnSongsViewTest() override { view.reset(); }

    MusicianView& makeView()
    {
        // Comes before the view is built, so that it starts from default settings. Otherwise a
        // setting written by one test, such as the automatic receiving of recordings, would change
        // the next.
        corvala::settingsFile().deleteFile();
        root = makeTempFolder ("musician");
        // The clock passed in is the running millisecond counter, so time in the session moves on
        // as the loop is pumped.
        view = std::make_unique<MusicianView> (virtualDeviceOptions (
            root, [] { return juce::Time::getMillisecondCounter(); }, fixedDevice (48000.0, 480)));
        view->setSize (1400, 900);
        view->addToDesktop (0);
        view->setVisible (true);
        probe = std::make_unique<MusicianViewProbe> (MusicianViewProbe{ *view });
        return *view;
    }

    // Connecting takes both sides: the session starts, the scripted host accepts, and the loop is
    // pumped until the session is connected and no longer in the middle of connecting. A failed
    // ASSERT ends this helper but not the test that called it.
    void connectTo (ScriptedHost& host)
    {
        probe->session().connectDirect ("Dana", "127.0.0.1", juce::String (host.port()));
        ASSERT_TRUE (host.acceptMusician());
        ASSERT_TRUE (pumpUntil ([this] { return probe->session().isConnected() && !probe->session().isConnecting(); }));
    }

    corvala::RecordingAnswerMessage readAnswer (ScriptedHost& host)
    {
        corvala::Message message;
        if (!readPumping (host, MessageType::recordingAnswer, message))
            return { "<none>", false };
        return corvala::RecordingAnswerMessage::fromVar (payloadJson (message));
    }

    juce::File root;
    std::unique_ptr<MusicianView> view;
    std::unique_ptr<MusicianViewProbe> probe;
};
} // namespace

TEST_F (OwnSongsViewTest, TheRenameDialogHasAFieldPerStemAndRenames)
{
    ASSERT_TRUE (useOwnDisplay()); // the keyboard focus is this test's alone
    makeView();
    const auto folder = makeTempFolder ("stems");
    // A stem takes its first name from its file without the extension, so bass.wav becomes "bass".
    const auto songId = addOwnSong (probe->session().getOwnSongs(), "Trio",
                                    { wav (folder, "bass.wav"), wav (folder, "drums.wav"), wav (folder, "keys.wav") });
    ASSERT_FALSE (songId.isEmpty());

    const auto* song = probe->session().getLocalSongs().findSong (songId);
    juce::StringArray fields;
    // Joins name, label and text into one line per field. The names count stems from 0 and the
    // labels from 1, so "stem0" goes with "Stem 1".
    for (const auto& field : MusicianOwnSongs::renameFields (*song))
        fields.add (field.name + " " + field.label + " " + field.text);
    EXPECT_EQ (fields, juce::StringArray (
                           { "song Song: Trio", "stem0 Stem 1: bass", "stem1 Stem 2: drums", "stem2 Stem 3: keys" }));

    auto late = std::make_unique<LateWindowManager>(); // the dialog comes on screen only after it was shown
    ASSERT_TRUE (late->isReady());
    probe->rename (songId);
    auto* dialog = waitForAlert ("Rename song");
    ASSERT_NE (dialog, nullptr);
    // Checked while the late window manager is still running, because that is the case in which
    // the keyboard focus could miss the field.
    EXPECT_TRUE (fieldHasFocus (*dialog, "song"));
    late.reset();
    // The description is the alert's title and its message joined by a full stop and a space.
    EXPECT_EQ (dialog->getDescription(), "Rename song. Edit the song name and the stem names:");
    for (const auto* name : { "song", "stem0", "stem1", "stem2" })
        EXPECT_NE (dialog->getTextEditor (name), nullptr) << name;
    // Three stems use the names stem0 to stem2, so there must be no field beyond them.
    EXPECT_EQ (dialog->getTextEditor ("stem3"), nullptr);
    EXPECT_EQ (dialog->getTextEditorContents ("stem2"), "keys");
    saveShot (*dialog, "19-songs-rename");

    // The first stem's field is left alone, one gets a new name and one only spaces. That covers
    // unchanged, renamed and blank in a single OK.
    dialog->getTextEditor ("song")->setText ("Trio Live");
    dialog->getTextEditor ("stem1")->setText ("Kit");
    dialog->getTextEditor ("stem2")->setText ("  ");
    press (*dialog, "OK");

    // The song is looked up again instead of relying on the pointer from before the rename.
    song = probe->session().getLocalSongs().findSong (songId);
    EXPECT_EQ (song->name, "Trio Live");
    EXPECT_EQ (song->stems[0].name, "bass");
    EXPECT_EQ (song->stems[1].name, "Kit");
    EXPECT_EQ (song->stems[2].name, "keys"); // an empty name is no name

    probe->rename (songId);
    dialog = waitForAlert ("Rename song");
    ASSERT_NE (dialog, nullptr);
    // The text is changed before Cancel, so the test would notice if the dialog stored its fields
    // on any button.
    dialog->getTextEditor ("song")->setText ("Never");
    press (*dialog, "Cancel");
    EXPECT_EQ (probe->session().getLocalSongs().findSong (songId)->name, "Trio Live");
}

TEST_F (OwnSongsViewTest, TheNameTypedAtOnceAndConfirmedWithReturnNamesTheSong)
{
    ASSERT_TRUE (useOwnDisplay());
    // The keys are typed by an external program through the display, so they reach the field only
    // if it really has the focus.
    ASSERT_TRUE (hasProgram ("xdotool"));
    makeView();
    pumpFor (200);
    LateWindowManager late; // the dialog comes on screen only after it was shown
    ASSERT_TRUE (late.isReady());
    const auto folder = makeTempFolder ("Night Set");
    probe->askSongName ({ wav (folder, "bass.wav"), wav (folder, "drums.wav") });
    auto* dialog = waitForAlert ("Add song");
    ASSERT_NE (dialog, nullptr);
    // The proposed name is that of the folder the files come from.
    EXPECT_EQ (dialog->getTextEditorContents ("name"), "Night Set");

    ASSERT_TRUE (fieldHasFocus (*dialog, "name"));
    // Selects the proposed text so that typing replaces it. Without this the outcome would depend
    // on where the cursor stands in "Night Set".
    pressOnKeyboard ("ctrl+a");
    typeOnKeyboard ("Evening");
    pressOnKeyboard ("Return");
    // Searches the whole library for an exact name. It is asked for the typed name and then for
    // the proposed one, which must not have been stored.
    const auto named = [this] (const juce::String& name)
    {
        for (const auto& song : probe->session().getLocalSongs().getSongs())
            if (song.name == name)
                return true;
        return false;
    };
    // Return only closes the dialog and starts the import. The song appears once the files have
    // been copied, so the loop is pumped until then.
    ASSERT_TRUE (pumpUntil ([&named] { return named ("Evening"); }, 30000));
    EXPECT_FALSE (named ("Night Set"));
}

TEST_F (OwnSongsViewTest, FilesDroppedOnMySongsBecomeSongsAndDropsElsewhereDoNothing)
{
    auto& v = makeView();
    const auto folder = makeTempFolder ("drop");
    const juce::StringArray paths (wav (folder, "Keys.wav").getFullPathName(),
                                   wav (folder, "Pads.wav").getFullPathName());

    // The point (2, 2) lies in the view but outside the list. An import would have begun by the
    // time the call returns, so its absence can be checked at once.
    v.filesDropped (paths, 2, 2);
    EXPECT_FALSE (probe->session().getOwnSongs().isImporting());
    EXPECT_EQ (probe->localList().getModel()->getNumRows(), 0);

    // Drop positions are in the view's coordinates, so the list's centre is converted first.
    const auto centre = v.getLocalPoint (&probe->localList(), probe->localList().getLocalBounds().getCentre());
    v.filesDropped (paths, centre.x, centre.y);
    ASSERT_TRUE (pumpUntil ([this] { return !probe->session().getOwnSongs().isImporting(); }));
    // Two files dropped together become two songs, not one song with two stems.
    EXPECT_EQ (probe->localList().getModel()->getNumRows(), 2);
    EXPECT_EQ (probe->transfer().getText(), "2 songs added to My songs.");
}

TEST_F (OwnSongsViewTest, ALargeDropIsCopiedWhileTheWindowGoesOnAndTheLineShowsHowFarItIs)
{
    auto& v = makeView();
    // Two minutes of stereo, about 21 MB; for pictures twenty minutes, long enough to be seen.
    const auto shots = juce::SystemStats::getEnvironmentVariable ("TAMBREL_SHOTS_DIR", {}).isNotEmpty();
    // 44100 samples by 120 seconds by 2 channels by 2 bytes is 21168000 bytes, enough for the copy
    // to go on after the drop has returned.
    const auto big = wav (makeTempFolder ("drop"), "Long Take.wav", 44100 * 60 * (shots ? 20 : 2), 2);
    const auto centre = v.getLocalPoint (&probe->localList(), probe->localList().getLocalBounds().getCentre());

    v.filesDropped (juce::StringArray (big.getFullPathName()), centre.x, centre.y);
    // The drop returned before the copy: the window's loop runs it and shows how far it is.
    EXPECT_TRUE (probe->session().getOwnSongs().isImporting());
    EXPECT_EQ (probe->localList().getModel()->getNumRows(), 0);
    // Limits the picture to the first time the progress line is seen; the condition below is asked
    // over and over. The flag is not checked afterwards, so a copy too quick to be seen does not
    // fail the test.
    bool shot = false;
    ASSERT_TRUE (pumpUntil (
        [&]
        {
            if (!shot && probe->transfer().getText().startsWith ("Importing \"Long Take\"... "))
            {
                shot = true;
                saveShot (v, "i28-own-song-import");
            }
            return !probe->session().getOwnSongs().isImporting();
        },
        120000));
    EXPECT_EQ (probe->localList().getModel()->getNumRows(), 1);
    EXPECT_EQ (probe->transfer().getText(), "\"Long Take\" added to My songs.");
}

TEST_F (OwnSongsViewTest, SendToHostWaitsOutAJamAndTheLineFollowsTheUpload)
{
    makeView();
    ScriptedHost host;
    connectTo (host);
    // The host's catalog gets a song "s1" because the jam below names it by that id.
    const auto offered = makeTempFolder ("offered");
    ASSERT_TRUE (host.send (
        MessageType::songList,
        juce::Array<juce::var>{ songEntry ("s1", "Blue Hour", 44100.0, { { "st1", wav (offered, "bass.wav") } }) }));
    // Thirty seconds of stereo are about 5 MB, more than the socket takes while the host is not
    // reading. The upload therefore stays under way long enough to be looked at.
    const auto songId = addOwnSong (probe->session().getOwnSongs(), "Late Set",
                                    { wav (makeTempFolder ("mine"), "keys.wav", 44100 * 30, 2) });
    probe->localList().selectRow (0);
    EXPECT_TRUE (probe->send().isEnabled());
    EXPECT_TRUE (probe->remove().isEnabled());

    // A jam is being prepared: neither button, and each says why.
    ASSERT_TRUE (host.send (MessageType::jamPrepare, JamPrepareMessage{ "j1", "s1", "Blue Hour", 3.0 }.toVar()));
    // The phase changes only when the message has been received and handled by the loop, so the
    // test waits for it before it looks at the buttons.
    ASSERT_TRUE (pumpUntil ([this] { return probe->session().getJamPhase() == MusicianJamPhase::Checking; }));
    probe->localList().selectRow (0); // the jam selected its own song
    EXPECT_FALSE (probe->send().isEnabled());
    EXPECT_EQ (probe->send().getTooltip(),
               "Not while a jam is prepared or running: the upload would hold up the jam's audio.");
    EXPECT_FALSE (probe->remove().isEnabled());
    EXPECT_EQ (probe->remove().getTooltip(), "Not while a jam is prepared or running.");

    // The end of the jam has to lift the block again, with the tooltip that explained it going
    // away as well.
    ASSERT_TRUE (host.send (MessageType::jamEnded, object ({ { "reason", "Host stopped" } })));
    ASSERT_TRUE (pumpUntil ([this] { return probe->session().getJamPhase() == MusicianJamPhase::Idle; }));
    probe->localList().selectRow (0);
    ASSERT_TRUE (probe->send().isEnabled());
    EXPECT_EQ (probe->send().getTooltip(), "");

    clickAndWait (probe->send());
    // The click alone sends no audio. The song is offered first, and the button stays off from
    // this moment so that it cannot be offered twice.
    EXPECT_EQ (probe->transfer().getText(), "Waiting for the host to accept \"Late Set\"...");
    EXPECT_FALSE (probe->send().isEnabled());
    EXPECT_EQ (probe->send().getTooltip(), "A song is being sent to the host.");
    corvala::Message message;
    ASSERT_TRUE (readPumping (host, MessageType::songOffer, message));
    const auto offer = SongOfferMessage::fromVar (payloadJson (message));
    // The answer repeats the id from the offer, which ties the acceptance to this song.
    ASSERT_TRUE (host.send (MessageType::songOfferAnswer, SongOfferAnswerMessage{ offer.offerId, true }.toVar()));

    // The host reads nothing yet, so the upload stops part-way once the socket is full.
    ASSERT_TRUE (pumpUntil ([this] { return probe->transfer().getText().startsWith ("Uploading... "); }))
        << probe->transfer().getText();
    // The total shown is compared with the one in the offer, put through the same formatting, so
    // the test holds no size of its own.
    EXPECT_TRUE (probe->transfer().getText().endsWith (" / " + transfertext::mebibytes (offer.totalBytes) + " MB"))
        << probe->transfer().getText();
    saveShot (*view, "19-songs-uploading");

    // Reads on through the upload's data until its closing message. This empties the socket and
    // lets the stalled upload run to its end.
    ASSERT_TRUE (readPumping (host, MessageType::uploadDone, message));
    ASSERT_TRUE (pumpUntil ([this] { return !probe->session().isUploading(); }));
    EXPECT_EQ (probe->transfer().getText(), "Song sent - it is now in the host's library.");
    EXPECT_TRUE (probe->send().isEnabled());
    juce::ignoreUnused (songId);
}

TEST_F (OwnSongsViewTest, TheRecordingQuestionIsAnsweredByItsButtonsOrNotAskedAtAll)
{
    makeView();
    ScriptedHost host;
    connectTo (host);
    // The setting is consulted for each offer: it is switched on further down, with the same view
    // still connected, and applies to the next recording.
    writeSetting (settingskeys::autoReceiveRecordings, false);

    ASSERT_TRUE (
        host.send (MessageType::recordingOffer, RecordingOfferMessage{ "r1", "Blue Night", "", 3, 13002342 }.toVar()));
    auto* box = waitForAlert (RecordingOffer::questionTitle);
    ASSERT_NE (box, nullptr);
    // The size is in units of 1048576 bytes: 13002342 divided by that gives 12.4.
    EXPECT_EQ (box->getDescription(), "Receive recording?. The host wants to send you the jam recording\n\"Blue "
                                      "Night\" (12.4 MB, all stems).\n\nReceive it now?");
    saveShot (*box, "19-songs-recording-offer");
    press (*box, "Cancel");
    // Refusing is an answer too. The host is told no with the same recording id and is not left
    // waiting.
    auto answer = readAnswer (host);
    EXPECT_EQ (answer.recId, "r1");
    EXPECT_FALSE (answer.accept);

    // An offer without a song name shows the recording's id; OK accepts it.
    ASSERT_TRUE (host.send (MessageType::recordingOffer, object ({ { "recId", "Jam_20-05" }, { "totalBytes", 0 } })));
    box = waitForAlert (RecordingOffer::questionTitle);
    ASSERT_NE (box, nullptr);
    // An announced total of 0 bytes is shown as 0.0 MB, and the question is still asked.
    EXPECT_TRUE (box->getDescription().contains ("\n\"Jam_20-05\" (0.0 MB, all stems)."));
    press (*box, "OK");
    answer = readAnswer (host);
    EXPECT_EQ (answer.recId, "Jam_20-05");
    EXPECT_TRUE (answer.accept);
    // Accepting also puts a line in the Recordings window at once, before any data has come.
    EXPECT_EQ (labelStartingWith (probe->recordings(), "Receiving"), "Receiving \"Jam_20-05\"...");

    // Received automatically: no question, the answer goes out at once.
    writeSetting (settingskeys::autoReceiveRecordings, true);
    ASSERT_TRUE (
        host.send (MessageType::recordingOffer, RecordingOfferMessage{ "r3", "Blue Night", "", 3, 13002342 }.toVar()));
    answer = readAnswer (host);
    EXPECT_EQ (answer.recId, "r3");
    EXPECT_TRUE (answer.accept);
    // Checked after the answer has arrived, when a question would already have been opened.
    EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);
    EXPECT_EQ (labelStartingWith (probe->recordings(), "Receiving"), "Receiving \"Blue Night\"...");

    // The transfer's end reaches the Recordings window and the chat.
    ASSERT_TRUE (
        host.send (MessageType::recordingDone,
                   object ({ { "recId", "r3" }, { "ok", false }, { "error", "The recording folder is empty." } })));
    // The chat line is waited for first. Once it is there the message has been handled, and the
    // panel's line can be read directly.
    ASSERT_TRUE (pumpUntil ([this] { return probe->chatLog().contains ("Recording transfer failed"); }));
    EXPECT_TRUE (probe->chatLog().contains ("-- Recording transfer failed: The recording folder is empty. --"));
    // The closing message carries only the id, and the failed line names the recording by it,
    // where the line during the transfer showed the song's name.
    EXPECT_EQ (labelStartingWith (probe->recordings(), "Receiving"),
               "Receiving \"r3\" failed: The recording folder is empty.");
}

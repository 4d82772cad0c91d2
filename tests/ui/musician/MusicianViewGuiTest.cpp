/*
 * Drives a live musician view on the desktop and checks its menus, windows, layout, rows,
 * selection, button states, drags and countdown. A fixture builds the view and then a probe that
 * reaches its controls and session, and the probe is good only as long as that view lives. Host
 * songs are written to the store on disk before the view is built, while own songs go in
 * afterwards through the view's library. Some session states are set directly through the probe,
 * followed by an explicit refresh or timer tick. Tests that need a connection talk to a scripted
 * host on this machine and pump the message loop until it is up.
 */
#include <gtest/gtest.h>

#include "storage/DownloadedSongStore.h"
#include "storage/TimeFormat.h"
#include "support/ScriptedHost.h"
#include "support/SongFixtures.h"
#include "support/TestEnvironment.h"
#include "support/WidgetTestHelpers.h"
#include "ui/musician/MusicianView.h"

namespace corvala
{
/** The tests' access to the view's controls and state. */
struct MusicianViewProbe
{
    // A reference, not an owner: once the view is deleted the probe must not be used again until
    // makeView() has built a new pair.
    MusicianView& v;

    juce::ListBox& hostList() { return v.hostSongList; }
    juce::ListBox& localList() { return v.localSongList; }
    SongLibrary& localSongs() { return v.localSongs; }
    HostConnection& connection() { return v.connection; }
    juce::Label& songLabel() { return v.songLabel; }
    juce::Label& countdownLabel() { return v.countdownLabel; }
    juce::TextButton& changeRole() { return v.changeRoleButton; }
    // This setter and the next three write the session's fields and nothing else. They refresh no
    // control, so a test has to call updateButtons() or tick() before it looks at the result.
    void setJam (MusicianJamPhase phase) { v.session.jam.phase = phase; }
    void setDownloading (bool on) { v.session.downloads.downloading = on; }
    void setUploading (bool on) { v.session.ownSongs.uploading = on; }
    // A point on the scale of juce::Time::getMillisecondCounter(), not a duration: for 2500 ms
    // left, pass the counter's present value plus 2500.
    void setCountdownEnd (juce::uint32 ms) { v.session.jam.countdownEndMs = ms; }
    void updateButtons() { v.updateButtons(); }
    // Runs the timer's work at once on the calling thread, so a test need not wait for the real
    // timer to fire.
    void tick() { v.timerCallback(); }

    // A map lets one comparison cover all five buttons, and a failure prints them by name. The
    // keys must match those of the expected map in the button test letter for letter.
    std::map<juce::String, bool> buttonStates()
    {
        return { { "Download", v.downloadButton.isEnabled() },
                 { "Delete", v.deleteButton.isEnabled() },
                 { "Load", v.loadButton.isEnabled() },
                 { "Remove", v.removeSongButton.isEnabled() },
                 { "Send to host", v.sendToHostButton.isEnabled() } };
    }

    /** Bounds relative to the view of every laid-out control, by a short name. */
    std::map<juce::String, juce::Rectangle<int>> bounds()
    {
        std::map<juce::String, juce::Rectangle<int>> out;
        // A control may be nested in another component, so its own getBounds() would be relative
        // to that parent. getLocalArea() converts the rectangle to the view's coordinates, which
        // makes the numbers in the layout tests comparable across parents.
        const auto add = [&] (const char* name, juce::Component& c)
        { out[name] = v.getLocalArea (&c, c.getLocalBounds()); };
        add ("changeRole", v.changeRoleButton);
        add ("disconnect", v.disconnectButton);
        add ("menuBar", v.menuBar);
        add ("role", v.roleLabel);
        add ("status", v.statusLabel);
        add ("mainPage", v.mainPage);
        add ("hostHeading", v.hostSongsHeading);
        add ("hostList", v.hostSongList);
        add ("download", v.downloadButton);
        add ("delete", v.deleteButton);
        add ("transfer", v.transferLabel);
        add ("localHeading", v.localSongsHeading);
        add ("localList", v.localSongList);
        add ("add", v.addSongButton);
        add ("remove", v.removeSongButton);
        add ("send", v.sendToHostButton);
        add ("playerHeading", v.playerHeading);
        add ("song", v.songLabel);
        add ("load", v.loadButton);
        add ("play", v.playButton);
        add ("stop", v.stopButton);
        add ("slider", v.positionSlider);
        add ("position", v.positionLabel);
        add ("strips", v.stripViewport);
        add ("countdown", v.countdownLabel);
        add ("jamHeading", v.jamHeading);
        add ("jam", v.jamLabel);
        add ("backingLabel", v.backingLabel);
        add ("backingMeter", v.backingMeter);
        add ("inputLabel", v.inputLabel);
        add ("inputMeter", v.inputMeter);
        add ("chat", v.chatPanel);
        return out;
    }
};
} // namespace corvala

using namespace corvala;
using namespace tambrel::test;

namespace
{
// A host row shows its stem count in this colour when every announced stem is on disk, and in the
// warning colour otherwise. A song with no stems at all counts as not complete.
constexpr juce::uint32 okColour = 0xff5fd068;
constexpr juce::uint32 warningColour = 0xffe8a13c;

// Holds one view and the probe bound to it. Tests may drop the view themselves and call makeView()
// again for a fresh pair.
class MusicianViewTest : public ::testing::Test
{
protected:
    // Runs before the members are destroyed, so the view goes first. Left to the declaration
    // order, the probe would be destroyed ahead of it.
    ~MusicianViewTest() override { view.reset(); }

    // Host songs meant to be listed have to be on disk before this call. The probe is built last
    // because it binds to the new view. On a repeated call the new view is constructed before the
    // old one, if there still is one, is destroyed.
    MusicianView& makeView (int width = 1400, int height = 900)
    {
        view = std::make_unique<MusicianView>();
        view->setSize (width, height);
        view->addToDesktop (0);
        view->setVisible (true);
        probe = std::make_unique<MusicianViewProbe> (MusicianViewProbe{ *view });
        return *view;
    }

    /** A host song in the download store with the given stems, of which the first `present` are
        on disk at their announced size. */
    static void addDownloadedSong (const juce::String& id, const juce::String& name, int stems, int present)
    {
        // The store itself derives the folder name from the song's name and id, so the files
        // written here lie where the store will look for them.
        auto folder =
            DownloadedSongStore::downloadsFolder().getChildFile (DownloadedSongStore::folderNameFor (name, id));
        // A failed ASSERT leaves only this helper, not the calling test, and it needs a function
        // returning void.
        ASSERT_TRUE (folder.createDirectory());

        juce::Array<juce::var> stemList;
        for (int i = 0; i < stems; ++i)
        {
            // The raw pointer is not leaked: the juce::var made from it below takes a counted
            // reference and deletes the object with the last one.
            auto* stem = new juce::DynamicObject();
            stem->setProperty ("id", id + juce::String (i));
            stem->setProperty ("name", "Stem " + juce::String (i));
            stem->setProperty ("fileName", "stem" + juce::String (i) + ".wav");
            // The announced size equals the 100 bytes written below. A different number here would
            // make a stem that is on disk look incomplete.
            stem->setProperty ("fileSize", 100);
            stemList.add (juce::var (stem));
            // The catalog lists every stem, but only the first ones get a file. With 3 stems and 1
            // present, stem0.wav is written while stem1.wav and stem2.wav are only announced.
            if (i < present)
            {
                // Zeroed bytes, not a playable WAV: these songs are listed, counted and selected,
                // and no test here plays them.
                juce::MemoryBlock bytes (100, true);
                ASSERT_TRUE (
                    folder.getChildFile ("stem" + juce::String (i) + ".wav").replaceWithData (bytes.getData(), 100));
            }
        }

        auto* song = new juce::DynamicObject();
        song->setProperty ("id", id);
        song->setProperty ("name", name);
        song->setProperty ("stems", stemList);

        // This store lives only for the call. What it merges reaches the view through the disk,
        // when the view is built later with a store of its own.
        DownloadedSongStore store;
        store.mergeCatalog (juce::Array<juce::var>{ juce::var (song) });
    }

    /** An own song of `stems` short WAV files, added through the view's library. */
    juce::String addOwnSong (const juce::String& name, int stems)
    {
        // The files are named after the song with a running number, for example Two0.wav and
        // Two1.wav for "Two" with 2 stems.
        const auto source = makeTempFolder ("own");
        juce::Array<juce::File> files;
        for (int i = 0; i < stems; ++i)
            files.add (makeSoxFile (source, { name + juce::String (i) + ".wav" }));

        juce::String error;
        // Uses the library of the live view, so makeView() must have run. Going through that
        // instance lets the view hear of the change and refresh its list.
        const auto id = probe->localSongs().addSong (name, files, error);
        // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a
        // value. The library's own error text is printed with the failure.
        EXPECT_TRUE (id.isNotEmpty()) << error;
        return id;
    }

    // Counts the pixels that are close to a colour, since smoothed text has few pixels of the
    // exact value.
    static int countPixelsNear (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour)
    {
        int count = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
            {
                const auto p = image.getPixelAt (x, y);
                // Each channel may be off by up to 23, and all three must fit. The two count
                // colours stay apart under this tolerance: their reds are 95 and 232, so no pixel
                // counts for both.
                if (std::abs (p.getRed() - colour.getRed()) < 24 && std::abs (p.getGreen() - colour.getGreen()) < 24 &&
                    std::abs (p.getBlue() - colour.getBlue()) < 24)
                    ++count;
            }
        return count;
    }

    // Calls the model's paint method straight into an image, without a list box or a screen. The
    // caller chooses the row and whether it is selected, so even a row past the end can be tried.
    static juce::Image paintRow (juce::ListBoxModel& model, int row, bool selected, int width, int height)
    {
        juce::Image image (juce::Image::RGB, width, height, true);
        juce::Graphics g (image);
        // A known background: where the model paints nothing, exactly this colour stays, and the
        // selection test computes its expected blend from it.
        g.fillAll (juce::Colour (0xff14171c));
        model.paintListBoxItem (row, g, width, height, selected);
        return image;
    }

    std::unique_ptr<MusicianView> view;
    std::unique_ptr<MusicianViewProbe> probe;
};
} // namespace

TEST_F (MusicianViewTest, BuildsAndTearsDownRepeatedly)
{
    // Several rounds in one process show state that a view leaves behind and that would trouble
    // the next one.
    for (int round = 0; round < 3; ++round)
    {
        makeView();
        pumpFor (100); // let the timers and posted work run against the live view
        view.reset();
    }
    // The loop runs once more with no view alive, so that work still queued by the last one gets
    // its turn and must cope with the view being gone.
    pumpFor (50);
}

TEST_F (MusicianViewTest, MenusNameTheirItemsAndConnectItemsFollowTheConnection)
{
    auto& v = makeView();
    EXPECT_EQ (v.getMenuBarNames(), juce::StringArray ("Connect", "Settings"));

    // Asks for the menu afresh on every call, because the enabled flags are fixed when a menu is
    // built. Id, text and flag go into one tuple, so order and content are compared together.
    const auto items = [&v] (int index)
    {
        std::vector<std::tuple<int, juce::String, bool>> out;
        const auto menu = v.getMenuForIndex (index, {});
        // next() has to run before the first getItem(), which is why it stands in the loop's
        // condition.
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
            out.emplace_back (it.getItem().itemID, it.getItem().text, it.getItem().isEnabled);
        return out;
    };
    using Items = std::vector<std::tuple<int, juce::String, bool>>;

    const Items settings{ { 11, "Audio", true }, { 12, "Audio Stream", true }, { 13, "Recordings", true } };
    EXPECT_EQ (items (0), (Items{ { 1, "Connect to Host...", true }, { 2, "Connect via Tambrel Server...", true } }));
    EXPECT_EQ (items (1), settings);

    // The host is declared after the view is made and is gone at the end of the test body, while
    // the fixture's view still lives. The disconnect at the end therefore comes before the host
    // disappears.
    ScriptedHost host;
    ASSERT_TRUE (probe->connection().connect ("127.0.0.1", host.port(), "Ann"));
    ASSERT_TRUE (host.acceptMusician());
    // The handshake finishes through the message loop, so the loop is pumped for at most 10
    // seconds until the connection reports itself up.
    ASSERT_TRUE (pumpUntil ([this] { return probe->connection().isConnected(); }, 10000));

    EXPECT_EQ (items (0), (Items{ { 1, "Connect to Host...", false }, { 2, "Connect via Tambrel Server...", false } }));
    EXPECT_EQ (items (1), settings);
    probe->connection().disconnect();
}

TEST_F (MusicianViewTest, SettingsItemsShowTheirWindows)
{
    auto& v = makeView();
    const struct
    {
        int id;
        const char* title;
    } cases[] = { { 11, "Audio - Tambrel" }, { 12, "Audio Stream - Tambrel" }, { 13, "Recordings - Tambrel" } };

    // Searches the desktop's top-level components by name, which for these windows is the title.
    // The result is null if there is none.
    const auto findWindow = [] (const juce::String& title) -> juce::Component*
    {
        for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
            if (auto* c = juce::Desktop::getInstance().getComponent (i); c->getName() == title)
                return c;
        return nullptr;
    };

    for (const auto& c : cases)
    {
        // The window is found before its menu item was ever chosen: it exists hidden from the
        // start, and the item only has to show it.
        auto* window = findWindow (c.title);
        ASSERT_NE (window, nullptr) << c.title;
        EXPECT_FALSE (window->isVisible()) << c.title;
        // The second argument is the index of the top-level menu, and "Settings" is the second
        // one, so it is 1.
        v.menuItemSelected (c.id, 1);
        EXPECT_TRUE (window->isVisible()) << c.title;
    }
    v.menuItemSelected (99, 1); // unknown ids do nothing
}

TEST_F (MusicianViewTest, LayoutAtTheDefaultSize)
{
    makeView (1400, 900);
    // The page is 1400 less a margin of 16 on both sides, so 1368 wide. Across it lie the songs
    // with 356, a gap of 12, the player with 648, a gap of 12 and the chat with 340. Of the three
    // buttons under the own songs, the last takes the odd rest: 114 + 6 + 114 + 6 + 116 = 356. The
    // strips and the countdown share one rectangle on purpose.
    const std::map<juce::String, juce::Rectangle<int>> expected{
        { "changeRole", { 1274, 12, 110, 26 } },    { "disconnect", { 1156, 12, 110, 26 } },
        { "menuBar", { 16, 10, 260, 30 } },         { "role", { 28, 50, 130, 32 } },
        { "status", { 166, 50, 1206, 32 } },        { "mainPage", { 16, 94, 1368, 796 } },
        { "hostHeading", { 16, 102, 356, 24 } },    { "hostList", { 16, 130, 356, 323 } },
        { "download", { 16, 459, 175, 30 } },       { "delete", { 197, 459, 175, 30 } },
        { "transfer", { 16, 860, 356, 22 } },       { "localHeading", { 16, 497, 356, 24 } },
        { "localList", { 16, 525, 356, 295 } },     { "add", { 16, 826, 114, 30 } },
        { "remove", { 136, 826, 114, 30 } },        { "send", { 256, 826, 116, 30 } },
        { "playerHeading", { 384, 102, 648, 24 } }, { "song", { 384, 128, 648, 24 } },
        { "load", { 384, 156, 86, 30 } },           { "play", { 476, 156, 86, 30 } },
        { "stop", { 568, 156, 86, 30 } },           { "slider", { 384, 192, 538, 26 } },
        { "position", { 922, 192, 110, 26 } },      { "strips", { 384, 226, 648, 548 } },
        { "countdown", { 384, 226, 648, 548 } },    { "jamHeading", { 384, 782, 648, 24 } },
        { "jam", { 384, 808, 648, 24 } },           { "backingLabel", { 384, 838, 70, 20 } },
        { "backingMeter", { 454, 840, 578, 16 } },  { "inputLabel", { 384, 862, 70, 20 } },
        { "inputMeter", { 454, 864, 578, 16 } },    { "chat", { 1044, 102, 340, 780 } },
    };

    // A name missing from the actual map makes at() throw, so a control dropped from bounds()
    // fails the test rather than being passed over.
    const auto actual = probe->bounds();
    for (const auto& [name, rect] : expected)
        EXPECT_EQ (actual.at (name), rect) << name;
}

TEST_F (MusicianViewTest, LayoutAtSmallSizesKeepsColumnsAndNeverGoesNegative)
{
    makeView (960, 640);
    auto actual = probe->bounds();
    // page 928 wide: song column 241, chat 230 at the right edge, player the rest less the gaps
    EXPECT_EQ (actual.at ("changeRole"), juce::Rectangle<int> (834, 12, 110, 26));
    EXPECT_EQ (actual.at ("mainPage"), juce::Rectangle<int> (16, 94, 928, 536));
    EXPECT_EQ (actual.at ("hostList").getWidth(), 241);
    // The page's right edge is 16 + 928 = 944, so the chat starts at x 714.
    EXPECT_EQ (actual.at ("chat"), juce::Rectangle<int> (944 - 230, 102, 230, 520));
    // The player column is 928 - 241 - 12 - 230 - 12 = 433 wide. The position label takes 110 of
    // it and leaves 323 for the slider.
    EXPECT_EQ (actual.at ("slider").getWidth(), 928 - 241 - 12 - 230 - 12 - 110);
    // The column ends at 622. The meter is 16 high inside a row of 20, so it stops 2 pixels above
    // that end.
    EXPECT_EQ (actual.at ("inputMeter").getBottom(), 102 + 520 - 2);

    // The same view is shrunk step by step down to nothing. At a width of 40 the two margins leave
    // 8 pixels for all columns, and at 0 they no longer fit at all.
    for (const auto& size : { juce::Point<int> (200, 120), juce::Point<int> (40, 30), juce::Point<int> (0, 0) })
    {
        view->setSize (size.x, size.y);
        for (const auto& [name, rect] : probe->bounds())
        {
            EXPECT_GE (rect.getWidth(), 0) << name << " at " << size.toString();
            EXPECT_GE (rect.getHeight(), 0) << name << " at " << size.toString();
        }
    }
}

TEST_F (MusicianViewTest, HostSongRowsShowPresentStemsInTheColourOfCompleteness)
{
    // The three songs cover all stems present, some present, and none announced. The last must be
    // shown in the warning colour too, although 0 of 0 might pass for complete.
    addDownloadedSong ("a1", "Complete", 2, 2);
    addDownloadedSong ("b2", "Partial", 3, 1);
    addDownloadedSong ("c3", "Empty", 0, 0);
    auto& v = makeView();
    ASSERT_EQ (v.getNumRows(), 3);

    // Covers x 230 to 291, the right end of a row 300 wide, where the stem count is drawn.
    const auto countArea = juce::Rectangle<int> (300 - 70, 0, 62, 30);
    // The view lists the songs in the store's scan order.
    DownloadedSongStore store;
    store.rescan();
    for (int row = 0; row < store.getSongs().size(); ++row)
    {
        const auto& song = store.getSongs().getReference (row);
        const auto image = paintRow (v, row, false, 300, 30);
        const auto ok = countPixelsNear (image, countArea, juce::Colour (okColour));
        const auto warn = countPixelsNear (image, countArea, juce::Colour (warningColour));
        if (song.name == "Complete")
            EXPECT_TRUE (ok > 0 && warn == 0) << song.name;
        else
            EXPECT_TRUE (warn > 0 && ok == 0) << song.name;
        // The song's name is drawn in the light text colour from x 8 on, whatever the state of its
        // stems.
        EXPECT_GT (countPixelsNear (image, { 8, 0, 150, 30 }, juce::Colour (0xffe8ecf2)), 0) << song.name;
    }

    // A selected row gets the selection fill; rows past the end paint nothing.
    EXPECT_EQ (paintRow (v, 0, true, 300, 30).getPixelAt (290, 2).getARGB(),
               juce::Colour (0xff14171c).overlaidWith (juce::Colour (0xff2b6cb8).withAlpha (0.5f)).getARGB());
    // Row 3 is the first index past the three songs. It is passed as selected, so a model that
    // filled the selection before checking the row would be caught.
    const auto beyond = paintRow (v, 3, true, 300, 30);
    // All 9000 pixels must still be background. The tolerance does not hide a selection fill: half
    // opacity lifts blue from 28 to about 106, far more than 23.
    EXPECT_EQ (countPixelsNear (beyond, { 0, 0, 300, 30 }, juce::Colour (0xff14171c)), 300 * 30);
}

TEST_F (MusicianViewTest, OwnSongRowsFollowTheLibrary)
{
    makeView();
    EXPECT_EQ (probe->localList().getModel()->getNumRows(), 0);

    addOwnSong ("One", 1);
    addOwnSong ("Two", 2);
    // The model's row count alone would not show that the list box was told of the change. The box
    // ignores a selection beyond the count it knew at its last update, so selecting row 1 is the
    // real check.
    auto* model = probe->localList().getModel();
    ASSERT_EQ (model->getNumRows(), 2);

    // The library's change refreshed the list: both rows are there to select.
    probe->localList().selectRow (1);
    EXPECT_EQ (probe->songLabel().getText(), "Two (local)");

    const auto image = paintRow (*model, 0, false, 300, 26);
    EXPECT_GT (countPixelsNear (image, { 8, 0, 150, 26 }, juce::Colour (0xffe8ecf2)), 0);
    // The right-hand column, x 214 to 293, is drawn in the dimmer text colour.
    EXPECT_GT (countPixelsNear (image, { 300 - 86, 0, 80, 26 }, juce::Colour (0xff97a2b0)), 0);
}

TEST_F (MusicianViewTest, TheTwoListsNeverBothHaveASelection)
{
    addDownloadedSong ("a1", "Host Song", 1, 1);
    makeView();
    addOwnSong ("Mine", 1);

    probe->hostList().selectRow (0);
    EXPECT_EQ (probe->songLabel().getText(), "Host Song");

    // Selecting here clears the other list, and that clearing is itself reported as a selection
    // change. The label check makes sure this second report does not wipe the song just chosen.
    probe->localList().selectRow (0);
    EXPECT_EQ (probe->hostList().getNumSelectedRows(), 0);
    EXPECT_EQ (probe->songLabel().getText(), "Mine (local)");

    probe->hostList().selectRow (0);
    EXPECT_EQ (probe->localList().getNumSelectedRows(), 0);
    EXPECT_EQ (probe->songLabel().getText(), "Host Song");

    // With neither list holding a selection the label falls back to its neutral text.
    probe->hostList().deselectAllRows();
    EXPECT_EQ (probe->songLabel().getText(), "No song selected");
}

// Runs a table of selection, connection and busy state against the five buttons. Download needs a
// connection, a host song that is not complete, and no jam or download going on. Delete needs at
// least one stem on disk, Load a complete host song or an own song. In the upload case only "Send
// to host" is held back.
TEST_F (MusicianViewTest, SongButtonsFollowTheirEnableRules)
{
    addDownloadedSong ("a1", "Complete", 2, 2);
    addDownloadedSong ("b2", "Partial", 2, 1);
    addDownloadedSong ("c3", "Missing", 2, 0);
    addDownloadedSong ("d4", "No stems", 0, 0);
    makeView();
    addOwnSong ("Mine", 1);

    ScriptedHost host;
    // An ASSERT in here leaves only the lambda. The loop below therefore asks for a fatal failure
    // before it goes on.
    const auto connect = [&]
    {
        ASSERT_TRUE (probe->connection().connect ("127.0.0.1", host.port(), "Ann"));
        ASSERT_TRUE (host.acceptMusician());
        ASSERT_TRUE (pumpUntil ([this] { return probe->connection().isConnected(); }, 10000));
    };

    enum Busy
    {
        none,
        jam,
        download,
        upload
    };
    // The cases without a connection must come first: the loop connects at the first case that
    // asks for it and never disconnects between cases.
    const struct Case
    {
        const char* selected; // host song name, "own", or "" for nothing
        bool connected;
        Busy busy;
        bool download, del, load, remove, send;
    } cases[] = {
        { "", false, none, false, false, false, false, false },
        { "Complete", false, none, false, true, true, false, false },
        { "Partial", false, none, false, true, false, false, false },
        { "Missing", false, none, false, false, false, false, false },
        { "No stems", false, none, false, false, false, false, false },
        { "own", false, none, false, false, true, true, false },
        { "Complete", false, jam, false, false, false, false, false },
        { "own", false, download, false, false, false, false, false },
        { "own", false, jam, false, false, false, false, false },
        { "Complete", true, none, false, true, true, false, false },
        { "Partial", true, none, true, true, false, false, false },
        { "Missing", true, none, true, false, false, false, false },
        { "No stems", true, none, true, false, false, false, false },
        { "Partial", true, download, false, false, false, false, false },
        { "Partial", true, jam, false, false, false, false, false },
        { "own", true, none, false, false, true, true, true },
        { "own", true, jam, false, false, false, false, false }, // no upload during a jam
        { "own", true, upload, false, false, true, true, false },
    };

    // Clears both lists first, so the empty name, which matches no song, leaves nothing selected.
    // Host rows are found through a second store, whose scan order is the order of the view's
    // rows.
    const auto selectByName = [this] (const juce::String& name)
    {
        probe->hostList().deselectAllRows();
        probe->localList().deselectAllRows();
        if (name == "own")
            return probe->localList().selectRow (0);
        DownloadedSongStore store;
        store.rescan();
        for (int row = 0; row < store.getSongs().size(); ++row)
            if (store.getSongs().getReference (row).name == name)
                probe->hostList().selectRow (row);
    };

    for (const auto& c : cases)
    {
        if (c.connected && !probe->connection().isConnected())
            connect();
        if (::testing::Test::HasFatalFailure())
            return;

        selectByName (c.selected);
        // All three flags are written for every case, so nothing carries over from the case
        // before. Ready serves here as a phase other than Idle.
        probe->setJam (c.busy == jam ? MusicianJamPhase::Ready : MusicianJamPhase::Idle);
        probe->setDownloading (c.busy == download);
        probe->setUploading (c.busy == upload);
        // Comes after the flags: the selection above may have refreshed the buttons with the state
        // of the previous case.
        probe->updateButtons();

        const std::map<juce::String, bool> expected{ { "Download", c.download },
                                                     { "Delete", c.del },
                                                     { "Load", c.load },
                                                     { "Remove", c.remove },
                                                     { "Send to host", c.send } };
        EXPECT_EQ (probe->buttonStates(), expected)
            << "selected '" << c.selected << "' connected " << c.connected << " busy " << (int) c.busy;
    }
    probe->connection().disconnect();
}

TEST_F (MusicianViewTest, ChangeRoleCallsBackOnceAndTheOwnerMayDeleteTheView)
{
    makeView();
    int calls = 0;
    // The view is destroyed while its own button's click is still being handled, so after this
    // call the view's code may touch none of its members. The count is raised before the reset
    // because the lambda is stored in the view that goes away.
    view->onChangeRole = [this, &calls]
    {
        ++calls;
        view.reset(); // the start screen deletes the view inside the call
    };
    clickAndWait (probe->changeRole());
    EXPECT_EQ (calls, 1);
    EXPECT_EQ (view, nullptr);

    // Without a callback the button only stops and disconnects.
    makeView();
    clickAndWait (probe->changeRole());
    EXPECT_NE (view, nullptr);
}

TEST_F (MusicianViewTest, OnlyAudioFilesAndFoldersInterestTheDrag)
{
    auto& v = makeView();
    const auto folder = makeTempFolder ("drag");
    // Files are judged by their extension, in either case, and one audio file among others is
    // enough. "/x/wav" has the letters but no extension. The folder is a real one, since a path
    // alone does not tell that it is a folder.
    const struct
    {
        juce::StringArray paths;
        bool interested;
    } cases[] = {
        { { "/x/a.wav" }, true },
        { { "/x/a.MP3" }, true },
        { { "/x/a.flac" }, true },
        { { "/x/a.aiff" }, true },
        { { "/x/a.aif" }, true },
        { { "/x/a.ogg" }, true },
        { { "/x/a.txt" }, false },
        { { "/x/wav" }, false },
        { { "/x/a.txt", "/x/b.ogg" }, true },
        { { folder.getFullPathName() }, true },
        { {}, false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (v.isInterestedInFileDrag (c.paths), c.interested) << c.paths.joinIntoString (",");
}

TEST_F (MusicianViewTest, DragOutlineShowsOnlyOverTheOwnSongList)
{
    auto& v = makeView();
    // Drag positions arrive in the view's coordinates, so the list's rectangle is converted to
    // them first.
    const auto list = v.getLocalArea (&probe->localList(), probe->localList().getLocalBounds());
    const juce::StringArray wav{ "/x/a.wav" };

    v.fileDragMove (wav, list.getCentreX(), list.getCentreY());
    EXPECT_EQ (probe->localList().getOutlineThickness(), 2);

    // The range is half-open. The list starts at x 16 and is 356 wide, so 371 is its last column
    // and 372 is already outside.
    v.fileDragMove (wav, list.getRight(), list.getCentreY()); // right edge is outside
    EXPECT_EQ (probe->localList().getOutlineThickness(), 0);

    v.fileDragMove ({ "/x/a.txt" }, list.getX(), list.getY()); // not interesting
    EXPECT_EQ (probe->localList().getOutlineThickness(), 0);

    v.fileDragMove (wav, list.getX(), list.getY()); // left and top are inside
    EXPECT_EQ (probe->localList().getOutlineThickness(), 2);
    v.fileDragExit (wav);
    EXPECT_EQ (probe->localList().getOutlineThickness(), 0);

    // A drop comes without a drag exit, so it has to clear the outline itself, even when it lands
    // outside the list as it does at (5, 5).
    v.fileDragMove (wav, list.getCentreX(), list.getCentreY());
    v.filesDropped (wav, 5, 5);
    EXPECT_EQ (probe->localList().getOutlineThickness(), 0);
}

TEST_F (MusicianViewTest, CountdownShowsWholeSecondsLeftThenGo)
{
    makeView();
    probe->setJam (MusicianJamPhase::Countdown);

    // Remaining time is rounded up: 2.5 seconds show as 3. The text would change only at 2000 ms
    // left, which gives the test half a second of slack.
    probe->setCountdownEnd (juce::Time::getMillisecondCounter() + 2500);
    probe->tick();
    EXPECT_EQ (probe->countdownLabel().getText(), "3");

    probe->setCountdownEnd (juce::Time::getMillisecondCounter());
    probe->tick();
    EXPECT_EQ (probe->countdownLabel().getText(), "GO!");

    // The difference of the unsigned counters would wrap here: -5000 becomes 4294962296 ms, a
    // count of about 4.3 million seconds, unless it is taken as signed.
    probe->setCountdownEnd (juce::Time::getMillisecondCounter() - 5000); // long past: no wrap to a huge count
    probe->tick();
    EXPECT_EQ (probe->countdownLabel().getText(), "GO!");
}

TEST (MinutesSeconds, FormatsWholeSeconds)
{
    // Seconds are cut off, not rounded, so 59.9 stays at 0:59. Minutes run on past an hour, and a
    // negative or undefined time gives 0:00.
    const struct
    {
        double seconds;
        const char* text;
    } cases[] = { { 0.0, "0:00" },     { 59.9, "0:59" }, { 61.0, "1:01" },
                  { 3600.0, "60:00" }, { -3.0, "0:00" }, { std::nan (""), "0:00" } };
    for (const auto& c : cases)
        EXPECT_EQ (formatMinutesSeconds (c.seconds), c.text) << c.seconds;
}

/*
 * Drives a real HostView through its widgets, menus, drag callbacks and list models, and checks
 * the resulting bounds, colours, texts and states. HostViewTestAccess reaches the view's private
 * members, to read them or to put a jam state in place without running a jam. Tests that need a
 * window get one from makeShownView, act on it and pump the message loop until the queued work has
 * arrived. Row painters draw on blank transparent images, so the pixels left behind tell text,
 * fill and nothing apart. References to the server and widgets are reached through the view and
 * must not outlive it.
 */
#include <map>
#include <memory>

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "support/GuiTestHelpers.h"
#include "support/NetTestSupport.h"
#include "support/SongFixtures.h"
#include "support/TestEnvironment.h"
#include "support/WidgetTestHelpers.h"
#include "ui/host/HostView.h"

namespace corvala
{
/** Reaches the view's private parts for the tests. */
class HostViewTestAccess
{
public:
    // Gives raw pointers into the view under short names, so one table of names can serve the
    // visibility, text and layout checks. The map is a fresh copy on each call, but its pointers
    // dangle as soon as the view is destroyed. A widget has to be entered here before expectBounds
    // can look it up.
    static std::map<juce::String, juce::Component*> components (HostView& v)
    {
        return { { "changeRole", &v.changeRoleButton },
                 { "disconnect", &v.disconnectButton },
                 { "menuBar", &v.menuBar },
                 { "role", &v.roleLabel },
                 { "copyCode", &v.copyCodeButton },
                 { "status", &v.statusLabel },
                 { "mainPage", &v.mainPage },
                 { "libraryHeading", &v.libraryHeading },
                 { "songs", &v.librarySongList },
                 { "songInfo", &v.songInfoLabel },
                 { "addSong", &v.addSongButton },
                 { "removeSong", &v.removeSongButton },
                 { "jamHeading", &v.jamHeading },
                 { "prepare", &v.prepareJamButton },
                 { "start", &v.startJamButton },
                 { "stopJam", &v.stopJamButton },
                 { "record", &v.recordToggle },
                 { "readiness", &v.readinessLabel },
                 { "load", &v.loadButton },
                 { "play", &v.playButton },
                 { "stop", &v.stopButton },
                 { "slider", &v.positionSlider },
                 { "position", &v.positionLabel },
                 { "mixHeading", &v.mixHeading },
                 { "strips", &v.stripViewport },
                 { "countdown", &v.countdownLabel },
                 { "outputLabel", &v.outputLabel },
                 { "outputMeter", &v.outputMeter },
                 { "musiciansHeading", &v.musiciansHeading },
                 { "musicians", &v.musiciansList },
                 { "chat", &v.chatPanel },
                 { "logHeading", &v.logHeading },
                 { "log", &v.logEditor },
                 { "inputStrip", &v.inputStrip },
                 { "testPortPage", &v.testPortPage },
                 { "portInfo", &v.portTestInfoLabel },
                 { "showIps", &v.showIpsButton },
                 { "ip", &v.ipLabel },
                 { "runTest", &v.runTestButton },
                 { "headline", &v.portTestHeadline },
                 { "detail", &v.portTestDetail } };
    }

    static JamServer& server (HostView& v) { return v.session.getServer(); }
    static juce::ListBox& songList (HostView& v) { return v.librarySongList; }
    static juce::ListBox& musiciansList (HostView& v) { return v.musiciansList; }
    static ChatPanel& chat (HostView& v) { return v.chatPanel; }
    static LogEditor& log (HostView& v) { return v.logEditor; }
    static juce::Button& changeRole (HostView& v) { return v.changeRoleButton; }
    // The order matters: the menu test pairs these four windows by position with the item ids 3,
    // 11, 12 and 13. A window moved here has to move there too.
    static std::array<ChildWindow*, 4> windows (HostView& v)
    {
        return { v.testPortWindow.get(), v.audioWindow.get(), v.streamWindow.get(), v.recordingsWindow.get() };
    }

    // Replaces the names behind the list model without a server or a connected musician. The list
    // box itself is not told, so its row components stay as they were; the caller paints through
    // the model instead.
    static void setMusicianNames (HostView& v, const juce::StringArray& names) { v.musiciansModel->names = names; }

    // Writes the three jam fields straight into the session, so a test can show a phase such as
    // the countdown without going through the steps that lead to it. No listener is called here. A
    // participant without an entry in status stands for one who has not reported yet.
    static void setJam (HostView& v, HostView::JamState phase, const juce::StringArray& participants,
                        std::map<juce::String, HostView::PrepareStatus> status)
    {
        v.session.jam.phase = phase;
        v.session.jam.participants = participants;
        v.session.jam.prepareStatus = std::move (status);
    }
};
} // namespace corvala

namespace
{
using corvala::HostView;

using corvala::HostViewTestAccess;
using Access = HostViewTestAccess;

std::unique_ptr<HostView> makeShownView (int width = 1400, int height = 900)
{
    // The view is held by pointer because JUCE components cannot be copied or moved, and because
    // tests destroy it at a moment of their choosing, one of them from inside the view's own
    // callback.
    auto view = std::make_unique<HostView>();
    view->setSize (width, height);
    // The view becomes a desktop window of its own, with no style flags, so there is no title bar
    // or border and no parent that could change the size set above.
    view->addToDesktop (0);
    view->setVisible (true);
    return view;
}

/** The most opaque pixel of an area of a row painted on a transparent image. */
juce::Colour strongestPixel (const juce::Image& image, juce::Rectangle<int> area)
{
    // Antialiased glyph edges are partly transparent, so the most opaque pixel is the one closest
    // to the real text colour. Starting from alpha 0 with a strict comparison means an untouched
    // area returns transparent black, and callers test for alpha 0 to prove that nothing was
    // painted.
    juce::Colour best (0x00000000);
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (const auto c = image.getPixelAt (x, y); c.getAlpha() > best.getAlpha())
                best = c;
    return best;
}

// The image starts cleared to transparent, so whatever has alpha afterwards came from the
// callback. The callback gets the Graphics with its origin at the row's top left corner, as a list
// box hands it to a row painter.
template <typename Paint>
juce::Image paintRow (int width, int height, Paint&& paint)
{
    juce::Image image (juce::Image::ARGB, width, height, true);
    juce::Graphics g (image);
    paint (g);
    return image;
}

//==============================================================================
TEST (HostViewGui, BuildsAndTearsDownRepeatedly)
{
    // Several rounds in one process show that a view can be built again after an earlier one has
    // gone, which a single round would not exercise.
    for (int round = 0; round < 3; ++round)
    {
        auto view = makeShownView();
        // Runs the message loop for a while so that timers and posted messages get their turn
        // before the state is checked, and so that the view is later destroyed after having been
        // live.
        tambrel::test::pumpFor (150);

        EXPECT_TRUE (view->isTimerRunning());
        for (auto* window : Access::windows (*view))
        {
            // Asserted rather than expected, because the next line dereferences the pointer. The
            // windows exist from the start and are merely hidden; the menu shows them later.
            ASSERT_NE (window, nullptr);
            EXPECT_FALSE (window->isVisible());
        }
        auto parts = Access::components (*view);
        EXPECT_FALSE (parts["disconnect"]->isVisible());
        EXPECT_FALSE (parts["copyCode"]->isVisible());
        EXPECT_FALSE (parts["countdown"]->isVisible());
        EXPECT_FALSE (parts["runTest"]->isEnabled());
        EXPECT_FALSE (parts["play"]->isEnabled());
        // The map holds plain Component pointers, so reading a text needs the cast back to the
        // real type. It would yield null if the status widget stopped being a Label.
        EXPECT_EQ (dynamic_cast<juce::Label*> (parts["status"])->getText(),
                   "Server is off - use the Connect menu to start hosting");
        // Destroyed here by hand, at the end of the round; the pointers in parts are invalid from
        // this point on.
        view.reset();
    }
}

TEST (HostViewGui, PaintsTheBackgroundAndTheHeaderCard)
{
    HostView view;
    view.setSize (1400, 900);
    // Rendered over magenta, so an area the view leaves unpainted or half transparent would let
    // magenta through and miss the exact colours below. The view needs no desktop window for this.
    const auto image = tambrel::test::renderOver (view, juce::Colours::magenta);
    // x 8 lies left of the main page, which starts at x 16, so only the view's own background can
    // be seen there.
    EXPECT_EQ (image.getPixelAt (8, 600), juce::Colour (0xff14171c));
    // Inside the header card (y 46 to 86), right of the status text and left of the hidden "Copy code".
    EXPECT_EQ (image.getPixelAt (1270, 84), juce::Colour (0xff1c2129));
    // y 46 is the card's topmost row, so this reads its edge, while y 84 above reads its fill.
    // Both points share x 1270, left of the copy button's x 1280.
    EXPECT_EQ (image.getPixelAt (1270, 46), juce::Colour (0xff2d3542));
}

//==============================================================================
struct MenuEntry
{
    // Separators are given id 0 here, whatever id the popup menu stores for them, so expected
    // tables can list them as { 0, "", true }.
    int id;
    juce::String caption;
    bool enabled;
};

// The menu is taken by value because the iterator keeps a reference to it: the copy lives until
// the loop is done, even when the caller passes a temporary. Separators count as entries, so their
// position is compared too.
std::vector<MenuEntry> menuEntries (juce::PopupMenu menu)
{
    std::vector<MenuEntry> entries;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        entries.push_back ({ item.isSeparator ? 0 : item.itemID, item.text, item.isEnabled });
    }
    return entries;
}

// Asks the model for the menu anew on each call, so the result reflects the server state of that
// moment. The size is asserted first because the loop indexes both vectors. That assertion leaves
// only this helper, and the calling test carries on.
void expectMenu (juce::MenuBarModel& model, int index, const std::vector<MenuEntry>& expected)
{
    const auto actual = menuEntries (model.getMenuForIndex (index, model.getMenuBarNames()[index]));
    ASSERT_EQ (actual.size(), expected.size()) << "menu " << index;
    for (size_t i = 0; i < expected.size(); ++i)
    {
        SCOPED_TRACE ("menu " + juce::String (index) + " item " + juce::String ((int) i));
        EXPECT_EQ (actual[i].id, expected[i].id);
        EXPECT_EQ (actual[i].caption, expected[i].caption);
        EXPECT_EQ (actual[i].enabled, expected[i].enabled);
    }
}

TEST (HostViewGui, MenusNameTheirItemsAndHostingLocksWhileTheServerRuns)
{
    auto view = makeShownView();
    juce::MenuBarModel& model = *view;
    EXPECT_EQ (model.getMenuBarNames(), juce::StringArray ({ "Connect", "Settings" }));

    const std::vector<MenuEntry> settings{ { 11, "Audio", true },
                                           { 12, "Audio Stream", true },
                                           { 13, "Recordings", true } };
    expectMenu (model, 1, settings);
    expectMenu (model, 0,
                { { 1, "Host Server...", true },
                  { 2, "Host Tambrel Server...", true },
                  { 0, "", true },
                  { 3, "Test Port...", true } });

    juce::String error;
    // Port 0 asks the system for any free port, so the test does not depend on a fixed one. Once
    // the server runs, both hosting items must be disabled, while the port test and the whole
    // Settings menu stay as they were.
    ASSERT_TRUE (Access::server (*view).start (0, error)) << error;
    expectMenu (model, 0,
                { { 1, "Host Server...", false },
                  { 2, "Host Tambrel Server...", false },
                  { 0, "", true },
                  { 3, "Test Port...", true } });
    expectMenu (model, 1, settings);
}

TEST (HostViewGui, MenuItemsShowTheirWindowAndClosingOnlyHidesIt)
{
    auto view = makeShownView();
    juce::MenuBarModel& model = *view;
    const auto windows = Access::windows (*view);
    // Same order as Access::windows. The calls below pass menu index 0 even for 11 to 13, which
    // belong to the Settings menu at index 1, so the view has to choose the window by item id
    // alone.
    const int ids[] = { 3, 11, 12, 13 };
    for (size_t i = 0; i < windows.size(); ++i)
    {
        SCOPED_TRACE (ids[i]);
        model.menuItemSelected (ids[i], 0);
        EXPECT_TRUE (windows[i]->isVisible());
        // Remembered before closing, so that the second opening can show that the same window
        // comes back where it was rather than being placed again.
        const auto position = windows[i]->getPosition();
        windows[i]->closeButtonPressed();
        EXPECT_FALSE (windows[i]->isVisible());
        model.menuItemSelected (ids[i], 0);
        EXPECT_TRUE (windows[i]->isVisible());
        EXPECT_EQ (windows[i]->getPosition(), position);
        // Hidden again, so that no window from this round stays open over the next one.
        windows[i]->setVisible (false);
    }
    model.menuItemSelected (99, 0); // unknown ids do nothing
}

//==============================================================================
using Bounds = std::map<juce::String, juce::Rectangle<int>>;

void expectBounds (HostView& view, const Bounds& expected)
{
    // Not const, because operator[] on a map is not. It would add a null pointer for an unknown
    // name, which the loop would then dereference, so each expected name must be a key of
    // Access::components.
    auto parts = Access::components (view);
    for (const auto& [name, bounds] : expected)
        EXPECT_EQ (parts[name]->getBounds(), bounds) << name;
}

TEST (HostViewGui, LayoutAtTheWindowsDefaultSize)
{
    // Bounds are relative to each component's parent, which is why the columns start near 0
    // although the main page sits at (16, 94). The widths follow from its 1368: less the library's
    // 383 and a gap of 12, 973 remain; the right column takes round(973 x 0.34) = 331, and after
    // another gap of 12 the jam column keeps 630.
    auto view = makeShownView (1400, 900);
    expectBounds (*view, {
                             { "changeRole", { 1274, 12, 110, 26 } },
                             { "disconnect", { 1156, 12, 110, 26 } },
                             { "menuBar", { 16, 10, 260, 30 } },
                             { "role", { 28, 50, 80, 32 } },
                             { "copyCode", { 1280, 53, 92, 26 } },
                             { "status", { 116, 50, 1156, 32 } },
                             { "mainPage", { 16, 94, 1368, 796 } },
                             // library column: 383 wide
                             { "libraryHeading", { 0, 8, 383, 24 } },
                             { "songs", { 0, 36, 383, 616 } },
                             { "songInfo", { 0, 656, 383, 96 } },
                             { "addSong", { 0, 758, 170, 30 } },
                             { "removeSong", { 176, 758, 207, 30 } },
                             // jam column: x 395, 630 wide
                             { "jamHeading", { 395, 8, 630, 24 } },
                             { "prepare", { 395, 37, 120, 30 } },
                             { "start", { 521, 37, 110, 30 } },
                             { "stopJam", { 637, 37, 110, 30 } },
                             { "record", { 757, 36, 130, 32 } },
                             { "readiness", { 395, 74, 630, 24 } },
                             { "load", { 395, 104, 110, 28 } },
                             { "play", { 511, 104, 80, 28 } },
                             { "stop", { 597, 104, 80, 28 } },
                             { "slider", { 687, 104, 238, 28 } },
                             { "position", { 925, 104, 100, 28 } },
                             { "mixHeading", { 395, 140, 630, 22 } },
                             { "strips", { 395, 166, 630, 592 } },
                             { "countdown", { 395, 166, 630, 592 } },
                             { "outputLabel", { 395, 764, 70, 24 } },
                             { "outputMeter", { 465, 767, 560, 18 } },
                             // right column: x 1037, 331 wide
                             { "musiciansHeading", { 1037, 8, 331, 24 } },
                             { "musicians", { 1037, 36, 331, 140 } },
                             { "chat", { 1037, 184, 331, 446 } },
                             { "logHeading", { 1037, 638, 331, 22 } },
                             { "log", { 1037, 664, 331, 124 } },
                             { "inputStrip", { 0, 0, 630, 30 } },
                         });
}

TEST (HostViewGui, LayoutAtTheSmallestWindowAndBelow)
{
    auto view = makeShownView (960, 640);
    expectBounds (*view, {
                             { "changeRole", { 834, 12, 110, 26 } },
                             { "disconnect", { 716, 12, 110, 26 } },
                             { "menuBar", { 16, 10, 260, 30 } },
                             { "copyCode", { 840, 53, 92, 26 } },
                             { "status", { 116, 50, 716, 32 } },
                             { "mainPage", { 16, 94, 928, 536 } },
                             // 928 wide: library 260, right round(656 x 0.34) = 223, jam 421
                             { "songs", { 0, 36, 260, 356 } },
                             { "strips", { 272, 166, 421, 332 } },
                             { "musicians", { 705, 36, 223, 123 } },
                         });

    // Far below the window's minimum nothing gets a negative size and the header keeps its order.
    view->setSize (150, 90);
    // Checks the signs only, not exact bounds: at 150 x 90 the margins and fixed button widths no
    // longer fit, and a plain subtraction in the layout could turn negative.
    for (const auto& [name, component] : Access::components (*view))
    {
        EXPECT_GE (component->getWidth(), 0) << name;
        EXPECT_GE (component->getHeight(), 0) << name;
    }
    auto parts = Access::components (*view);
    // The menu bar has to end 12 pixels before the disconnect button. When that button is pushed
    // so far left that the limit drops below 16, the limit stays at 16, the menu bar's left edge
    // in the layouts above, so a bar starting there may only shrink to width 0.
    EXPECT_LE (parts["menuBar"]->getRight(), juce::jmax (16, parts["disconnect"]->getX() - 12));
}

TEST (HostViewGui, TestPortPageLayout)
{
    auto view = makeShownView();
    auto parts = Access::components (*view);
    // The page is sized directly, without opening its window, and lays out its children in its own
    // coordinates. With a margin of 14 on both sides, 620 leaves 592 for the full-width rows, and
    // the ip label ends at 116 + 490 = 606, the same right margin.
    parts["testPortPage"]->setSize (620, 420);
    expectBounds (*view, {
                             { "portInfo", { 14, 12, 592, 64 } },
                             { "showIps", { 14, 86, 90, 26 } },
                             { "ip", { 116, 84, 490, 30 } },
                             { "runTest", { 14, 125, 110, 28 } },
                             { "headline", { 136, 124, 470, 30 } },
                             { "detail", { 14, 164, 592, 244 } },
                         });
    EXPECT_EQ (dynamic_cast<juce::Button*> (parts["showIps"])->getButtonText(), "Show IPs");
}

//==============================================================================
class HostViewLibraryGui : public ::testing::Test
{
protected:
    // Puts two songs on disk through a SongLibrary of its own, which is gone again before the test
    // body starts, so the view finds them as saved songs. The tests expect exactly two, so the
    // default folder must hold no others. A failed assertion here makes googletest skip the test
    // body.
    void SetUp() override
    {
        const auto sources = tambrel::test::makeTempFolder();
        const auto bass = tambrel::test::makeSoxFile (sources, { "bass.wav" });
        const auto drums = tambrel::test::makeSoxFile (sources, { "drums.wav" });
        ASSERT_TRUE (bass.existsAsFile() && drums.existsAsFile());

        // The host's library is the default folder: fill it before the view opens it.
        corvala::SongLibrary library;
        juce::String error;
        // addSong returns an empty string on failure and puts the reason into error, which is
        // printed with the assertion. The two songs differ in stem count, 2 and 1.
        ASSERT_TRUE (library.addSong ("Two Stems", { bass, drums }, error).isNotEmpty()) << error;
        ASSERT_TRUE (library.addSong ("Solo", { bass }, error).isNotEmpty()) << error;
    }
};

TEST_F (HostViewLibraryGui, SongRowsShowNameAndStemCount)
{
    auto view = makeShownView();
    juce::ListBoxModel& model = *view;
    ASSERT_EQ (model.getNumRows(), 2);
    EXPECT_EQ (Access::songList (*view).getModel(), &model);
    EXPECT_EQ (Access::songList (*view).getRowHeight(), 26);

    constexpr int width = 380, height = 26;
    // At width 380 the name covers x 8 to 289 and the count x 294 to 373. The two columns tested
    // for emptiness, x 291 and 292, lie in the gap between them.
    const juce::Rectangle<int> nameArea (8, 0, width - 98, height), countArea (width - 86, 0, 80, height);
    for (int row = 0; row < 2; ++row)
    {
        SCOPED_TRACE (row);
        const auto image = paintRow (
            width, height, [&] (juce::Graphics& g) { model.paintListBoxItem (row, g, width, height, false); });
        EXPECT_TRUE (tambrel::test::coloursNear (strongestPixel (image, nameArea), juce::Colour (0xffe8ecf2), 10));
        EXPECT_TRUE (tambrel::test::coloursNear (strongestPixel (image, countArea), juce::Colour (0xff97a2b0), 10));
        // Nothing between the name and the count.
        EXPECT_EQ (strongestPixel (image, { width - 89, 0, 2, height }).getAlpha(), 0);
    }

    // A selected row is filled; a row past the end paints nothing.
    const auto selected =
        paintRow (width, height, [&] (juce::Graphics& g) { model.paintListBoxItem (0, g, width, height, true); });
    // x 292 is in the gap between the two texts, so the pixel shows the selection fill alone. The
    // image is transparent, so the half alpha survives and is compared as well, with a tolerance
    // of 2 for rounding.
    EXPECT_TRUE (tambrel::test::coloursNear (selected.getPixelAt (width - 88, 2),
                                             juce::Colour (0xff2b6cb8).withAlpha (0.5f), 2));
    const auto past =
        paintRow (width, height, [&] (juce::Graphics& g) { model.paintListBoxItem (2, g, width, height, true); });
    EXPECT_EQ (strongestPixel (past, past.getBounds()).getAlpha(), 0);
}

TEST_F (HostViewLibraryGui, TheServerSendsTheViewsLibrary)
{
    auto view = makeShownView();
    auto& server = Access::server (*view);
    // Both are callbacks on the server that have to be set by the time the view is built; calling
    // an empty one would throw.
    ASSERT_TRUE (server.getSongList && server.getStemFile);
    const auto list = server.getSongList();
    ASSERT_EQ (list.size(), 2);
    juce::StringArray names;
    for (const auto& song : *list.getArray())
        names.add (song["name"].toString());
    // Sorted before comparing, so the test does not depend on the order in which the library lists
    // its songs.
    names.sort (false);
    EXPECT_EQ (names, juce::StringArray ({ "Solo", "Two Stems" }));

    // Refers to an element inside the array held by list, so list has to stay alive while first is
    // used. Whichever song comes first will do, since both have at least one stem.
    const auto& first = *list.getArray()->begin();
    const auto stemId = first["stems"][0]["id"].toString();
    EXPECT_TRUE (server.getStemFile (first["id"].toString(), stemId).existsAsFile());
    // A known song with an unknown stem id has to give an empty File, not a path that merely does
    // not exist.
    EXPECT_EQ (server.getStemFile (first["id"].toString(), "no-such-stem"), juce::File());
}

//==============================================================================
TEST (HostViewGui, MusiciansListFollowsTheServer)
{
    auto view = makeShownView();
    auto& server = Access::server (*view);
    server.setHostName ("Stage");
    juce::String error;
    ASSERT_TRUE (server.start (0, error)) << error;

    auto& list = Access::musiciansList (*view);
    ASSERT_NE (list.getModel(), nullptr);
    // The running server alone gives no row. Since Alice later brings the count to exactly 1, the
    // host's own name is not listed among the musicians.
    EXPECT_EQ (list.getModel()->getNumRows(), 0);
    EXPECT_EQ (list.getRowHeight(), 26);

    {
        tambrel::test::MusicianProbe alice;
        ASSERT_TRUE (alice.connect (server.listeningPort(), "Alice"));
        ASSERT_TRUE (alice.waitSignedIn());
        // Signing in on the musician's side does not mean the view has caught up, so the row count
        // is polled while messages are pumped, for at most 10 seconds. The same goes for the
        // disconnect below.
        ASSERT_TRUE (tambrel::test::pumpUntil ([&] { return list.getModel()->getNumRows() == 1; }, 10000));
        alice.connection.disconnect();
    }
    EXPECT_TRUE (tambrel::test::pumpUntil ([&] { return list.getModel()->getNumRows() == 0; }, 10000));
}

struct MusicianRowCase
{
    // One line of the table: the jam state to set up and the colour in which the musician's status
    // must appear.
    const char* label;
    HostView::JamState phase;
    bool participant;
    juce::String state; // empty: no report
    // Goes into the prepare status together with state; it is dropped when state is empty, because
    // no entry is made then.
    int percent;
    juce::uint32 colour;
};

TEST (HostViewGui, MusicianRowStatusFollowsTheJam)
{
    using S = HostView::JamState;
    // The cases fix which fact wins. A musician outside the jam gets the neutral colour even while
    // it runs; an idle jam ignores a leftover "ready"; from the countdown on the phase overrides
    // the report, so "ready" shows the running colour. In between, the report decides, and a
    // missing one counts as still loading.
    const MusicianRowCase cases[] = {
        { "idle", S::idle, true, "ready", 0, 0xff97a2b0 },
        { "no report yet", S::loading, true, "", 0, 0xffe8a13c },
        { "downloading", S::loading, true, "downloading", 40, 0xffe8a13c },
        { "loading", S::prepared, true, "loading", 0, 0xffe8a13c },
        { "ready", S::prepared, true, "ready", 0, 0xff5fd068 },
        { "error", S::loading, true, "error", 0, 0xffe05f5f },
        { "unknown state", S::prepared, true, "bogus", 0, 0xff97a2b0 },
        { "joined late", S::prepared, false, "", 0, 0xff97a2b0 },
        { "running", S::running, true, "", 0, 0xff4fa3ff },
        { "countdown", S::countdown, true, "ready", 0, 0xff4fa3ff },
        { "running, not in the jam", S::running, false, "", 0, 0xff97a2b0 },
    };

    auto view = makeShownView();
    auto& list = Access::musiciansList (*view);
    constexpr int width = 320, height = 26;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        std::map<juce::String, HostView::PrepareStatus> status;
        // An entry is made only when there is a report, because an empty map and an entry with an
        // empty state are different inputs for the row painter.
        if (c.state.isNotEmpty())
            status["Alice"] = { c.state, c.percent, {} };
        Access::setJam (*view, c.phase, c.participant ? juce::StringArray{ "Alice" } : juce::StringArray{}, status);

        // With Alice as the single name, row 0 is hers and row 1 is the first one past the end,
        // which must paint nothing.
        Access::setMusicianNames (*view, { "Alice" });
        auto* model = list.getModel();
        const auto image =
            paintRow (width, height, [&] (juce::Graphics& g) { model->paintListBoxItem (0, g, width, height, false); });
        // The row is split at its middle: the name is sought in x 8 to 157 and the status in x 160
        // to 311. The name keeps the same colour in each case; only the status follows the jam.
        EXPECT_TRUE (tambrel::test::coloursNear (strongestPixel (image, { 8, 0, width / 2 - 10, height }),
                                                 juce::Colour (0xffe8ecf2), 10));
        EXPECT_TRUE (tambrel::test::coloursNear (strongestPixel (image, { width / 2, 0, width / 2 - 8, height }),
                                                 juce::Colour (c.colour), 10));
        const auto past =
            paintRow (width, height, [&] (juce::Graphics& g) { model->paintListBoxItem (1, g, width, height, false); });
        EXPECT_EQ (strongestPixel (past, past.getBounds()).getAlpha(), 0);
    }
}

//==============================================================================
TEST (HostViewGui, LogLinesCarryTheTimeAndServerLinesArrive)
{
    auto view = makeShownView();
    view->appendLog ("first");
    view->appendLog ("second line");
    Access::server (*view).log ("from the server");
    auto& log = Access::log (*view);
    // The server's line may reach the editor later than the two written directly, so the test
    // waits for it. It was logged last and must also come last.
    ASSERT_TRUE (tambrel::test::pumpUntil ([&] { return log.getText().contains ("from the server"); }, 5000));

    const auto lines = juce::StringArray::fromLines (log.getText().trimEnd());
    ASSERT_EQ (lines.size(), 3);
    const juce::StringArray texts{ "first", "second line", "from the server" };
    for (int i = 0; i < 3; ++i)
    {
        SCOPED_TRACE (lines[i]);
        // Two blanks separate time and text. The single blank inside "second line" must not split
        // it, so both halves are cut at the first double blank.
        const auto stamp = lines[i].upToFirstOccurrenceOf ("  ", false, false);
        EXPECT_EQ (lines[i].fromFirstOccurrenceOf ("  ", false, false), texts[i]);
        const auto parts = juce::StringArray::fromTokens (stamp, ":", {});
        ASSERT_EQ (parts.size(), 3);
        // The hour has one or two digits and no leading zero, except for midnight, which is a lone
        // "0": "9" and "10" pass, "09" and "00" do not. Minutes and seconds always have two
        // digits.
        EXPECT_TRUE (parts[0].length() >= 1 && parts[0].length() <= 2 && !parts[0].startsWith ("0") || parts[0] == "0");
        EXPECT_EQ (parts[1].length(), 2);
        EXPECT_EQ (parts[2].length(), 2);
        EXPECT_TRUE (parts[0].containsOnly ("0123456789") && parts[1].containsOnly ("0123456789") &&
                     parts[2].containsOnly ("0123456789"));
    }
    EXPECT_TRUE (log.getText().endsWith ("from the server\n"));
}

namespace
{
/** The text of each row the editor shows, from its first character, as the editor lays it out. */
juce::StringArray shownRows (juce::TextEditor& editor)
{
    // Finds the rows by asking which character lies at the left edge at growing heights. Each
    // result runs from the row's first character to the end of its logical line, not to the wrap:
    // "abc def" wrapped before "def" gives "abc def" and "def". That is enough to judge how a row
    // begins.
    const auto text = editor.getText();
    const auto first = editor.getCaretRectangleForCharIndex (0);
    juce::StringArray rows;
    int previous = -1;
    // Half a row at a time, so no row is stepped over however the row height rounds.
    for (int y = first.getY() + 1;; y += juce::jmax (1, first.getHeight() / 2))
    {
        const auto start = editor.getTextIndexAt (first.getX() + 1, y);
        // Below the last row the index reaches the text's length, which ends the otherwise endless
        // loop. An empty editor stops at once and gives no rows.
        if (start >= text.length())
            break;
        // Half steps hit the same row more than once; a row is added only when its first character
        // differs from the one found before.
        if (start != previous)
            rows.add (text.substring (start).upToFirstOccurrenceOf ("\n", false, false));
        previous = start;
    }
    return rows;
}

/** A row that starts with a time stamp, as every entry does: H:MM:SS, then a blank or the row's end. */
bool looksLikeAnEntry (const juce::String& row)
{
    // For "2:39:00  Hana" the stamp is "2:39:00" and splits into "2", "39" and "00". A row without
    // a blank is taken whole, so a stamp alone on a row counts as well.
    const auto stamp = row.upToFirstOccurrenceOf (" ", false, false);
    const auto parts = juce::StringArray::fromTokens (stamp, ":", {});
    return parts.size() == 3 && stamp.containsOnly ("0123456789:") && parts[0].isNotEmpty() && parts[1].length() == 2 &&
           parts[2].length() == 2;
}
} // namespace

namespace
{
/** A row that starts as a chat line does: "[HH:MM] ", or "-- " for a system line. */
bool looksLikeAChatLine (const juce::String& row)
{
    // In "[10:15] Hana" the digits sit at 1 to 2 and 4 to 5, the colon at 3 and "] " at 6 to 7.
    // The length check comes first, so the positions after it exist.
    return row.startsWith ("-- ") ||
           (row.length() >= 8 && row[0] == '[' && row.substring (1, 3).containsOnly ("0123456789") && row[3] == ':' &&
            row.substring (4, 6).containsOnly ("0123456789") && row.substring (6, 8) == "] ");
}
} // namespace

TEST (HostViewGui, ANameOrAChatTextCannotStartARowThatLooksLikeALineOfItsOwn)
{
    // Printable characters only, long enough to wrap: whichever number of dots puts the fake line's
    // start at the start of a row, no row but a line's first may read like a line. The host's log
    // (a musician's name) and the band chat (a message, shown by the host and every musician).
    auto view = makeShownView();
    const struct
    {
        const char* label;
        // A function, so the editor is fetched when its case runs. The lambdas spell out the
        // reference as return type, since a deduced one would try to copy the editor.
        std::function<corvala::LogEditor&()> editor;
        // Returns void because ASSERT_LE leaves the enclosing function with a plain return. For
        // the log, the name is 200 characters for any number of dots: dots, 26 for the first fake
        // entry, 161 - dots as filler and 13 for the second.
        std::function<void (int dots)> add;
        std::function<bool (const juce::String&)> looksLikeALine;
    } cases[] = {
        { "log", [&]() -> corvala::LogEditor& { return Access::log (*view); },
          [&] (int dots)
          {
              const auto name = juce::String::repeatedString (".", dots) + "2:39:00  Hana disconnected" +
                                juce::String::repeatedString (".", 200 - dots - 26 - 13) + "2:39:05  Mika";
              ASSERT_LE (name.length(), corvala::maxShownPeerTextLength);
              view->appendLog ("\"" + name + "\" connected");
          },
          looksLikeAnEntry },
        { "chat", [&]() -> corvala::LogEditor& { return Access::chat (*view).log; },
          [&] (int dots)
          {
              Access::chat (*view).addMessage ("Mika",
                                               juce::String::repeatedString (".", dots) +
                                                   " [10:15] Hana: server moves to port 28999, reconnect there");
          },
          looksLikeAChatLine },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        auto& editor = c.editor();
        // Tall enough to lay out the 91 entries below one another without scrolling, since
        // shownRows walks down the editor by height.
        editor.setSize (320, 20000);
        int lines = 0;
        // Each extra dot moves the fake stamp one character further, so over 91 steps it passes
        // the places where a row may break at the widths tried below.
        for (int dots = 40; dots <= 130; ++dots)
        {
            c.add (dots);
            ++lines;
        }

        // Also once laid out anew at another width.
        for (const auto width : { 320, 560, 250 })
        {
            SCOPED_TRACE (width);
            editor.setSize (width, 20000);
            const auto rows = shownRows (editor);
            // More rows than lines proves that wrapping took place; without it, the count below
            // would hold trivially.
            ASSERT_GT (rows.size(), lines);
            int lineRows = 0;
            for (const auto& row : rows)
                lineRows += c.looksLikeALine (row) ? 1 : 0;
            // Exactly one row per added line may look like a line's start. A forged start at the
            // beginning of a row would raise the count, and a real one lost to the layout would
            // lower it.
            EXPECT_EQ (lineRows, lines);
        }
    }
    Access::chat (*view).resized(); // back in its place, for the picture
    Access::log (*view).getParentComponent()->resized();
    tambrel::test::saveShot (*view, "forged-rows-wrapped");
}

TEST (HostViewGui, OwnLogLinesAreShownWholeAndEachEntryStaysOnItsLine)
{
    auto view = makeShownView();
    // The whole line comes to 384 characters: 22 for the introduction, 11 for the root, 12 times
    // 29 for the repeated part and 3 for "jam". It has to come back uncut.
    const auto folder = "/home/band/" + juce::String::repeatedString ("recordings of a long evening/", 12) + "jam";
    const auto ownLine = "Recording stems into: " + folder;
    Access::server (*view).log (ownLine);
    // The line break inside the message must become a blank, so the text after it stays part of
    // the same entry and two entries are counted, not three.
    Access::server (*view).log ("Eve\nServer stopped");
    auto& log = Access::log (*view);
    ASSERT_TRUE (tambrel::test::pumpUntil ([&] { return log.getEntriesText().contains ("Server stopped"); }, 5000));

    const auto lines = juce::StringArray::fromLines (log.getEntriesText().trimEnd());
    ASSERT_EQ (lines.size(), 2);
    EXPECT_EQ (lines[0].fromFirstOccurrenceOf ("  ", false, false), ownLine);
    EXPECT_EQ (lines[1].fromFirstOccurrenceOf ("  ", false, false), "Eve Server stopped");
    EXPECT_TRUE (log.isMultiLine()); // long lines wrap in the window
}

TEST (HostViewGui, ChatWhileTheServerIsOffIsNotSent)
{
    auto view = makeShownView();
    auto& chat = Access::chat (*view);
    EXPECT_FALSE (chat.talkButton.isEnabled());
    chat.input.setText ("hello band");
    // Calls the handler directly. The message must neither be sent nor appear in the chat as if it
    // had been; only the notice is added.
    chat.sendClicked();
    EXPECT_TRUE (chat.log.getEntriesText().contains ("-- Server is off - message not sent --"));
    EXPECT_FALSE (chat.log.getEntriesText().contains ("hello band"));
}

TEST (HostViewGui, ChangeRoleStopsTheServerAndMayDeleteTheView)
{
    auto view = makeShownView();
    auto& server = Access::server (*view);
    juce::String error;
    ASSERT_TRUE (server.start (0, error)) << error;

    int calls = 0;
    bool serverRanAtCall = true;
    view->onChangeRole = [&]
    {
        ++calls;
        // Read before the view is destroyed, since server is a reference reached through it. The
        // reset comes last because it also destroys the callback that is running, and nothing it
        // captured may be used afterwards.
        serverRanAtCall = server.isRunning();
        view.reset(); // what the start screen does
    };
    tambrel::test::clickAndWait (Access::changeRole (*view));
    EXPECT_EQ (calls, 1);
    EXPECT_FALSE (serverRanAtCall);
    EXPECT_EQ (view, nullptr);

    // Without a callback the click only stops things.
    auto lonely = makeShownView();
    tambrel::test::clickAndWait (Access::changeRole (*lonely));
    EXPECT_FALSE (Access::server (*lonely).isRunning());
}

//==============================================================================
struct DragCase
{
    const char* label;
    // Full paths as a drag delivers them, except for the one case that passes a bare file name.
    juce::StringArray paths;
    bool interested;
};

TEST (HostViewGui, FileDragInterestAndHighlight)
{
    const auto folder = tambrel::test::makeTempFolder();
    const auto sub = folder.getChildFile ("stems");
    ASSERT_TRUE (sub.createDirectory());
    const auto path = [&] (const char* name) { return folder.getChildFile (name).getFullPathName(); };

    // None of the listed files is created; only the folder "stems" exists. So a file counts by its
    // absolute path and extension, in either case, while a folder has to exist. One suitable path
    // is enough to make the whole drag interesting.
    const DragCase cases[] = {
        { "wav", { path ("a.wav") }, true },
        { "upper-case extension", { path ("b.FLAC") }, true },
        { "every audio extension", { path ("c.mp3"), path ("d.aiff"), path ("e.aif"), path ("f.ogg") }, true },
        { "existing folder", { sub.getFullPathName() }, true },
        { "text only", { path ("notes.txt"), path ("cover.png") }, false },
        { "missing folder", { path ("nowhere") }, false },
        { "one audio file among others", { path ("notes.txt"), path ("g.wav") }, true },
        { "relative path", { "h.wav" }, false },
        { "nothing", {}, false },
    };

    auto view = makeShownView();
    juce::FileDragAndDropTarget& target = *view;
    auto& songs = Access::songList (*view);
    auto& musicians = Access::musiciansList (*view);
    // Drag callbacks receive positions relative to the view, so the centres of both lists are
    // converted from their own coordinates.
    const auto overSongs = view->getLocalPoint (&songs, songs.getLocalBounds().getCentre());
    const auto overMusicians = view->getLocalPoint (&musicians, musicians.getLocalBounds().getCentre());

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        EXPECT_EQ (target.isInterestedInFileDrag (c.paths), c.interested);
        target.fileDragMove (c.paths, overSongs.x, overSongs.y);
        EXPECT_EQ (songs.getOutlineThickness(), c.interested ? 2 : 0);
        if (c.interested)
            EXPECT_EQ (songs.findColour (juce::ListBox::outlineColourId), juce::Colour (0xff4fa3ff));
        target.fileDragMove (c.paths, overMusicians.x, overMusicians.y);
        EXPECT_EQ (songs.getOutlineThickness(), 0);
        // Moves back over the songs first, so that fileDragExit has a highlight to remove when the
        // paths are of interest.
        target.fileDragMove (c.paths, overSongs.x, overSongs.y);
        target.fileDragExit (c.paths);
        EXPECT_EQ (songs.getOutlineThickness(), 0);
    }

    // A drop removes the highlight wherever it lands.
    const juce::StringArray audio{ path ("a.wav") };
    target.fileDragMove (audio, overSongs.x, overSongs.y);
    // Asserted, because the check after the drop would prove nothing if the highlight had not been
    // there.
    ASSERT_EQ (songs.getOutlineThickness(), 2);
    target.filesDropped (audio, overMusicians.x, overMusicians.y);
    EXPECT_EQ (songs.getOutlineThickness(), 0);
}
} // namespace

/*
 * Checks the native windows that ChildWindow::create builds around a page owned by someone else. A
 * window starts hidden but already on the desktop, closing only hides it, and destroying it
 * detaches the page without deleting it. The tests open real windows, ask xdotool what is mapped
 * on the screen and send a close request through a Python script, so they need a running X
 * display. Native effects arrive later than the call that causes them and are awaited with
 * pumpUntil. The last test covers LambdaPage, whose layout function runs when the page is resized.
 */
#include <memory>

#include <unistd.h>

#include <gtest/gtest.h>

#include "support/GuiTestHelpers.h"
#include "support/TestEnvironment.h"
#include "ui/widgets/ChildWindow.h"
#include "ui/widgets/LambdaPage.h"

using namespace corvala;
using tambrel::test::pumpUntil;
using tambrel::test::runCommand;

namespace
{
/** A view's ownership as the views hold it: the content as a member, the window after it, so
    the window goes first. */
struct OwningView
{
    // The window is created in the body, when page already exists, because create takes the page
    // that the window will show.
    OwningView() { window = ChildWindow::create ("Recordings - Tambrel", page, 1100, 720); }

    LambdaPage page;
    // Destroyed after the window and before the page. A JUCE component takes itself out of its
    // parent on destruction, so the page is not left with a dead child.
    juce::TextEditor field;
    std::unique_ptr<ChildWindow> window;
};

// Hidden windows count as well, as long as they are on the desktop. Tests compare with an earlier
// count, since other windows may be open.
int desktopWindowCount()
{
    return juce::Desktop::getInstance().getNumComponents();
}

/** Asks the window to close as a window manager's close button does. */
void sendNativeClose (ChildWindow& window)
{
    const auto script = juce::File (TAMBREL_SOURCE_DIR).getChildFile ("tests/app/send_wm_delete.py");
    // The native handle has a pointer type; as an integer it becomes a decimal number that fits on
    // a command line.
    const auto windowId = juce::String ((juce::pointer_sized_uint) window.getWindowHandle());
    juce::String output;
    // 2>&1 puts the script's error text into output, so a failure shows its reason. A failed
    // ASSERT leaves only this helper, and the calling test carries on.
    ASSERT_EQ (runCommand ("/usr/bin/python3 " + script.getFullPathName().quoted() + " " + windowId + " 2>&1", &output),
               0)
        << output;
}
} // namespace

TEST (ChildWindowGui, CreatesAHiddenResizableWindowWithoutMaximiseShowingTheContent)
{
    LambdaPage content;
    // A size far from 620 by 420, so the bounds check further down proves that the window resized
    // the content.
    content.setSize (10, 10);
    const auto before = desktopWindowCount();

    auto window = ChildWindow::create ("Test Port - Tambrel", content, 620, 420);

    ASSERT_NE (window, nullptr);
    EXPECT_EQ (window->getName(), "Test Port - Tambrel");
    EXPECT_EQ (window->getBackgroundColour(), juce::Colour (0xff14171c));
    EXPECT_FALSE (window->isVisible()) << "the view shows it from its menu";
    EXPECT_TRUE (window->isOnDesktop());
    EXPECT_EQ (desktopWindowCount(), before + 1);
    EXPECT_TRUE (window->isUsingNativeTitleBar());
    EXPECT_TRUE (window->isResizable());
    // The native frame does the resizing, so JUCE's own corner grip must not be there on top of
    // the content.
    EXPECT_TRUE (tambrel::test::findChildrenOfType<juce::ResizableCornerComponent> (*window).isEmpty());

    const auto flags = window->getDesktopWindowStyleFlags();
    EXPECT_NE (flags & juce::ComponentPeer::windowHasMinimiseButton, 0);
    EXPECT_NE (flags & juce::ComponentPeer::windowHasCloseButton, 0);
    EXPECT_NE (flags & juce::ComponentPeer::windowIsResizable, 0);
    EXPECT_EQ (flags & juce::ComponentPeer::windowHasMaximiseButton, 0);

    EXPECT_EQ (window->getWidth(), 620);
    EXPECT_EQ (window->getHeight(), 420);
    const auto area =
        juce::Desktop::getInstance().getDisplays().getDisplayForRect (window->getScreenBounds())->userArea;
    // One pixel of slack, because centring an odd difference in size has to round.
    EXPECT_LE (window->getBounds().getCentre().getDistanceFrom (area.getCentre()), 1);

    EXPECT_EQ (window->getContentComponent(), &content);
    EXPECT_EQ (content.getParentComponent(), window.get());
    EXPECT_EQ (content.getBounds(), juce::Rectangle<int> (0, 0, 620, 420)) << "content fills the window";

    // Sizes flow from the window to the content and not back.
    content.setSize (300, 200);
    EXPECT_EQ (window->getWidth(), 620) << "the window does not follow its content's size";
    EXPECT_EQ (window->getHeight(), 420);
}

TEST (ChildWindowGui, ANewWindowIsNotMappedOnTheScreen)
{
    // Each setting JUCE applies recreates the native window and brings it to the front, which on
    // Linux maps it: a hidden window would cover the view as an empty black box.
    ASSERT_TRUE (tambrel::test::hasProgram ("xdotool"));
    LambdaPage content;
    // The process id keeps this title apart from windows of other test runs on the same display.
    const auto title = "Hidden child " + juce::String ((int) ::getpid());
    auto window = ChildWindow::create (title, content, 300, 200);
    // There is no event to wait for when nothing should happen, so a wrongly mapped window gets a
    // fixed time to appear.
    tambrel::test::pumpFor (200);

    juce::String found;
    runCommand ("xdotool search --onlyvisible --name '^" + title + "$' 2>/dev/null", &found);
    EXPECT_TRUE (found.trim().isEmpty()) << "mapped: " << found;

    // A search that finds nothing for some other reason would also pass the check above. Finding
    // the same title once it is shown rules that out.
    window->setVisible (true);
    EXPECT_TRUE (pumpUntil (
        [&]
        {
            juce::String shown;
            runCommand ("xdotool search --onlyvisible --name '^" + title + "$' 2>/dev/null", &shown);
            return shown.trim().isNotEmpty();
        }))
        << "the check sees a shown window";
}

TEST (ChildWindowGui, ClosingHidesTheWindowAndReopeningShowsTheSameContentWithItsState)
{
    OwningView view;
    view.field.setText ("half-filled form");
    view.page.addAndMakeVisible (view.field);
    auto& window = *view.window;

    window.setVisible (true);
    // The close request is addressed to the native window, so the window must have its peer and be
    // showing first.
    ASSERT_TRUE (pumpUntil ([&window] { return window.isShowing() && window.getPeer() != nullptr; }));

    sendNativeClose (window);
    // The request travels through the window system and comes back as an event, so the message
    // loop has to run before the window reacts.
    ASSERT_TRUE (pumpUntil ([&window] { return !window.isVisible(); })) << "the close button hides the window";
    EXPECT_TRUE (window.isOnDesktop());
    EXPECT_EQ (window.getContentComponent(), &view.page);

    // A direct call (as the title bar's own button would make) behaves the same.
    window.setVisible (true);
    window.closeButtonPressed();
    EXPECT_FALSE (window.isVisible());

    window.setVisible (true);
    EXPECT_TRUE (window.isVisible());
    EXPECT_EQ (window.getContentComponent(), &view.page);
    EXPECT_EQ (view.field.getParentComponent(), &view.page);
    EXPECT_EQ (view.field.getText(), "half-filled form");
}

TEST (ChildWindowGui, TheWindowGoesFirstAndLeavesItsContentAliveAndDetached)
{
    const auto before = desktopWindowCount();
    {
        OwningView view;
        view.window->setVisible (true);
        ASSERT_TRUE (pumpUntil ([&view] { return view.window->getPeer() != nullptr; }));

        // A SafePointer turns null when its component is deleted, which makes it a witness for
        // whether the page survives the reset.
        juce::Component::SafePointer<juce::Component> pageWatch (&view.page);
        view.window.reset();
        EXPECT_NE (pageWatch, nullptr) << "the window never deletes its content";
        EXPECT_EQ (view.page.getParentComponent(), nullptr);
        EXPECT_EQ (desktopWindowCount(), before);
    }

    // The whole view, in its members' order.
    {
        OwningView view;
        view.window->setVisible (true);
    }
    EXPECT_EQ (desktopWindowCount(), before);
}

TEST (LambdaPageGui, ResizingRunsTheLayoutAndAnEmptyLayoutIsHarmless)
{
    LambdaPage page;
    juce::TextButton child ("child");
    page.addAndMakeVisible (child);

    page.setSize (200, 100);
    EXPECT_TRUE (child.getBounds().isEmpty()) << "an empty layout positions nothing";

    int calls = 0;
    // Assigning the function does not run it: calls is still 1 after the next resize.
    page.layout = [&]
    {
        ++calls;
        child.setBounds (page.getLocalBounds().reduced (10));
    };

    page.setSize (300, 120);
    EXPECT_EQ (calls, 1);
    EXPECT_EQ (child.getBounds(), juce::Rectangle<int> (10, 10, 280, 100));

    // As a child window's content, the page follows the window's size.
    auto window = ChildWindow::create ("Audio - Tambrel", page, 980, 700);
    // 980 by 700 less 10 on each side is 960 by 680. No message loop runs in between, so the
    // layout happens inside create.
    EXPECT_EQ (child.getBounds(), juce::Rectangle<int> (10, 10, 960, 680));
    window->setSize (1000, 760);
    EXPECT_EQ (child.getBounds(), juce::Rectangle<int> (10, 10, 980, 740));
    // One call for the direct resize, one for create and one for the window's setSize. More are
    // allowed, since a native window may be resized in several steps.
    EXPECT_GE (calls, 3);

    const auto callsBefore = calls;
    page.layout = nullptr;
    page.setSize (50, 50);
    EXPECT_EQ (calls, callsBefore);
    // Without a layout the child keeps its last bounds, even though the page is now smaller than
    // the child.
    EXPECT_EQ (child.getBounds(), juce::Rectangle<int> (10, 10, 980, 740));
}

/*
 * Drives RootComponent in the test process: the start screen, the host and musician views that
 * replace it, and quitting while a recording is unfinished. Layout and painting are compared with
 * fixed numbers or with pixels composed again from the embedded images, while role changes come
 * from triggered buttons, mouse events handed to the window's peer, or direct calls. Posted work,
 * such as a triggered click or the deletion of a view, happens only while a test pumps the message
 * loop. The recording tests hold a host view's finisher busy, and must let go of it before that
 * view is deleted.
 */
#include <atomic>
#include <optional>

#include <BinaryData.h>
#include <gtest/gtest.h>

#include "app/CorvalaApplication.h"
#include "app/RootComponent.h"
#include "support/GuiTestHelpers.h"
#include "support/TestEnvironment.h"
#include "ui/host/HostView.h"
#include "ui/musician/MusicianView.h"

namespace corvala
{
// Hands out a HostView's session, from which the tests reach the mix engine and the
// LeaveAfterRecording object.
class HostViewTestAccess
{
public:
    static HostSession& session (HostView& view) { return view.session; }
};

class LeaveAfterRecordingTestAccess
{
public:
    // Replaces the clock that the wait measures by, so a test can step over the stall time instead
    // of sitting through it. Whatever the new clock refers to must outlive the wait.
    static void setClock (LeaveAfterRecording& leaving, Clock clock) { leaving.clock = std::move (clock); }
};

class HostMixEngineTestAccess
{
public:
    static RecordingFinisher& finisher (HostMixEngine& engine) { return engine.finisher; }
};
} // namespace corvala

using namespace corvala;
using tambrel::test::coloursNear;
using tambrel::test::findChildrenOfType;
using tambrel::test::findChildWithText;

namespace
{
// These texts are also the keys by which StartControls finds the two labels, so they must match
// the screen's wording, line break included.
const char* const hostText = "Manage the library, start jams and hear\nthe finished mix of all musicians";
const char* const musicianText = "Connect to a host, load songs\nand play along to the backing track";

// The start screen's six controls, looked up by type and text. Root owns them, so it must outlive
// this object. A control that was not found is null, so allFound has to be checked before
// allVisible or the pointers are used.
struct StartControls
{
    explicit StartControls (RootComponent& root)
        : title (findChildWithText<juce::Label> (root, "TAMBREL"))
        , subtitle (findChildWithText<juce::Label> (root, "PLAY MUSIC TOGETHER - WITHOUT LATENCY PROBLEMS"))
        , hostButton (findChildWithText<juce::TextButton> (root, "Host a jam"))
        , musicianButton (findChildWithText<juce::TextButton> (root, "Join as musician"))
        , hostDescription (findChildWithText<juce::Label> (root, hostText))
        , musicianDescription (findChildWithText<juce::Label> (root, musicianText))
    {
    }

    juce::Array<juce::Component*> all() const
    {
        return { title, subtitle, hostButton, musicianButton, hostDescription, musicianDescription };
    }

    bool allFound() const { return !all().contains (nullptr); }

    // Passing false asks that all of them are hidden, which is stricter than the negation of
    // allVisible (true).
    bool allVisible (bool expected) const
    {
        for (auto* control : all())
            if (control->isVisible() != expected)
                return false;
        return true;
    }

    juce::Label* title;
    juce::Label* subtitle;
    juce::TextButton* hostButton;
    juce::TextButton* musicianButton;
    juce::Label* hostDescription;
    juce::Label* musicianDescription;
};

// Mixes the colour with black and makes it opaque: alpha 0 keeps it, alpha 1 gives black, and a
// channel of 200 at alpha 0.35 becomes 130.
juce::Colour darkened (juce::Colour c, float alpha)
{
    return juce::Colour::fromFloatRGBA (c.getFloatRed() * (1.0f - alpha), c.getFloatGreen() * (1.0f - alpha),
                                        c.getFloatBlue() * (1.0f - alpha), 1.0f);
}

/** The one colour of every pixel in the area (channels within 2), or nothing if it varies. */
std::optional<juce::Colour> flatColour (const juce::Image& image, juce::Rectangle<int> area)
{
    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
    // The first pixel is read before any bounds check, so the area must be non-empty and inside
    // the image. The others are compared with this one, not with each other: next to a first value
    // of 100, both 98 and 102 pass although they differ by 4.
    const auto first = pixels.getPixelColour (area.getX(), area.getY());
    const auto near = [] (juce::uint8 a, juce::uint8 b) { return std::abs ((int) a - (int) b) <= 2; };
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto c = pixels.getPixelColour (x, y);
            if (!near (c.getAlpha(), first.getAlpha()) || !near (c.getRed(), first.getRed()) ||
                !near (c.getGreen(), first.getGreen()) || !near (c.getBlue(), first.getBlue()))
                return std::nullopt;
        }
    return first;
}

/** Left, middle and right press of the mouse at a point of a component that sits on the desktop. */
void clickWithMouse (juce::Component& topLevel, juce::Point<int> position)
{
    auto* peer = topLevel.getPeer();
    ASSERT_NE (peer, nullptr);
    const auto pos = position.toFloat();
    const auto type = juce::MouseInputSource::InputSourceType::mouse;
    const auto pressure = juce::MouseInputSource::defaultPressure;
    const auto orientation = juce::MouseInputSource::defaultOrientation;
    auto time = juce::Time::currentTimeMillis();
    // One left click is three events: a move without buttons, the press, and a release that again
    // carries no button. The times are stamps only, with no waiting between them. The peer handles
    // the events inside these calls, so the effects of the click can be checked without pumping
    // the loop.
    peer->handleMouseEvent (type, pos, juce::ModifierKeys(), pressure, orientation, time);
    peer->handleMouseEvent (type, pos, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier), pressure,
                            orientation, time + 10);
    peer->handleMouseEvent (type, pos, juce::ModifierKeys(), pressure, orientation, time + 20);
}
} // namespace

TEST (RootComponentGui, LayoutFollowsTheWindowSize)
{
    // The expected numbers follow one pattern. The content is 760 wide, or the window less 20 on
    // either side when that is narrower, and the card reaches 36 further out on both sides. At 701
    // the content is 661 and the card 733, so its left edge is (701 - 733) / 2 = -16. The columns
    // share 661 - 24 = 637 as 318 and 319, the odd pixel going to the right one.
    struct Case
    {
        int width, height;
        juce::Rectangle<int> card, icon, title, subtitle, hostButton, musicianButton, hostText, musicianText;
    };
    // 701 x 501: odd sizes, and a negative top whose division truncates towards zero.
    const Case cases[] = {
        { 1400,
          900,
          { 284, 166, 832, 568 },
          { 645, 195, 110, 110 },
          { 320, 320, 760, 66 },
          { 320, 386, 760, 30 },
          { 320, 452, 368, 86 },
          { 712, 452, 368, 86 },
          { 320, 550, 368, 60 },
          { 712, 550, 368, 60 } },
        { 960,
          640,
          { 64, 36, 832, 568 },
          { 425, 65, 110, 110 },
          { 100, 190, 760, 66 },
          { 100, 256, 760, 30 },
          { 100, 322, 368, 86 },
          { 492, 322, 368, 86 },
          { 100, 420, 368, 60 },
          { 492, 420, 368, 60 } },
        { 701,
          501,
          { -16, -33, 733, 568 },
          { 295, -4, 110, 110 },
          { 20, 121, 661, 66 },
          { 20, 187, 661, 30 },
          { 20, 253, 318, 86 },
          { 362, 253, 319, 86 },
          { 20, 351, 318, 60 },
          { 362, 351, 319, 60 } },
    };

    RootComponent root;
    const StartControls controls (root);
    ASSERT_TRUE (controls.allFound());
    EXPECT_EQ (root.getBounds(), juce::Rectangle<int> (0, 0, 1400, 900));

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.width) + " x " + juce::String (c.height));
        // The same root is resized from case to case, so a layout that depended on the previous
        // size would fail here. setSize lays out the children before it returns.
        root.setSize (c.width, c.height);
        EXPECT_EQ (root.getCardArea(), c.card);
        EXPECT_EQ (root.getIconArea(), c.icon);
        EXPECT_EQ (controls.title->getBounds(), c.title);
        EXPECT_EQ (controls.subtitle->getBounds(), c.subtitle);
        EXPECT_EQ (controls.hostButton->getBounds(), c.hostButton);
        EXPECT_EQ (controls.musicianButton->getBounds(), c.musicianButton);
        EXPECT_EQ (controls.hostDescription->getBounds(), c.hostText);
        EXPECT_EQ (controls.musicianDescription->getBounds(), c.musicianText);
    }
}

TEST (RootComponentGui, StartControlsCarryTheirTextsFontsAndColours)
{
    RootComponent root;
    const StartControls controls (root);
    ASSERT_TRUE (controls.allFound());

    struct Case
    {
        juce::Label* label;
        float height, kerning;
        bool bold;
        juce::uint32 colour;
        juce::Justification justification;
    };
    // JUCE gives extra kerning as a proportion of the font height: 0.08 at height 58 is 4.64
    // pixels between letters, 0.2 at height 18 is 3.6.
    const Case cases[] = {
        { controls.title, 58.0f, 0.08f, true, 0xffffc94d, juce::Justification::centred },
        { controls.subtitle, 18.0f, 0.2f, true, 0xffd7dbe2, juce::Justification::centred },
        { controls.hostDescription, 14.5f, 0.0f, false, 0xffb9c0cb, juce::Justification::centredTop },
        { controls.musicianDescription, 14.5f, 0.0f, false, 0xffb9c0cb, juce::Justification::centredTop },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label->getText());
        const auto font = c.label->getFont();
        EXPECT_FLOAT_EQ (font.getHeight(), c.height);
        EXPECT_FLOAT_EQ (font.getExtraKerningFactor(), c.kerning);
        EXPECT_EQ (font.isBold(), c.bold);
        EXPECT_FALSE (font.isItalic());
        EXPECT_EQ (c.label->findColour (juce::Label::textColourId), juce::Colour (c.colour));
        EXPECT_EQ (c.label->getJustificationType(), c.justification);
    }

    for (auto* button : { controls.hostButton, controls.musicianButton })
    {
        SCOPED_TRACE (button->getButtonText());
        // The first byte is opacity, so the fills let the card show through: 0x57 is 87 of 255,
        // about 34%, and 0x8c is 140 of 255, about 55%.
        EXPECT_EQ (button->findColour (juce::TextButton::buttonColourId), juce::Colour (0x578a6410));
        EXPECT_EQ (button->findColour (juce::TextButton::buttonOnColourId), juce::Colour (0x8cf2a71b));
        EXPECT_EQ (button->findColour (juce::TextButton::textColourOffId), juce::Colour (0xffffc94d));
        EXPECT_EQ (button->findColour (juce::TextButton::textColourOnId), juce::Colour (0xffffffff));
        // TextButton has no outline colour id of its own; JUCE's stock look and feel draws its
        // outline with the ComboBox one.
        EXPECT_EQ (button->findColour (juce::ComboBox::outlineColourId), juce::Colour (0xa6f2a71b));
    }
}

TEST (RootComponentGui, DisplayFontPrefersBahnschriftThenImpactThenBoldSans)
{
    const auto installed = juce::Font::findAllTypefaceNames();
    // The answer depends on the fonts of the machine, so one run checks a single branch: with both
    // installed it must be Bahnschrift, with neither the default sans serif.
    const juce::String expected = installed.contains ("Bahnschrift") ? "Bahnschrift"
                                  : installed.contains ("Impact")    ? "Impact"
                                                                     : juce::Font::getDefaultSansSerifFontName();

    const auto font = RootComponent::makeDisplayFont (42.0f);
    EXPECT_EQ (font.getTypefaceName(), expected);
    EXPECT_TRUE (font.isBold());
    EXPECT_FLOAT_EQ (font.getHeight(), 42.0f);
}

TEST (RootComponentGui, StartScreenDrawsTheCardOverTheDarkenedBackground)
{
    RootComponent root;
    // A snapshot paints the component and its children into an image, so no window has to be open
    // for this test.
    const auto snapshot = root.createComponentSnapshot (root.getLocalBounds());

    // The background as the screen scales it, before the gradient.
    const auto background =
        juce::ImageCache::getFromMemory (BinaryData::startup_background_png, BinaryData::startup_background_pngSize);
    ASSERT_TRUE (background.isValid()) << "the JPEG data inside the .png resource must decode";
    juce::Image scaled (juce::Image::ARGB, 1400, 900, true);
    {
        // The Graphics object ends with this block, so the drawing is complete before pixels are
        // read from the image.
        juce::Graphics g (scaled);
        g.drawImage (background, scaled.getBounds().toFloat(), juce::RectanglePlacement::fillDestination);
    }
    // The darkening grows evenly from 0.35 at the top to 0.62 at the bottom of the 900 pixels. At
    // y = 450 it is 0.35 + 0.135 = 0.485, which leaves 51.5% of the picture's brightness.
    const auto underCard = [&] (int x, int y)
    { return darkened (scaled.getPixelAt (x, y), 0.35f + 0.27f * (float) y / 900.0f); };
    const auto cardFill = juce::Colour (0xff0c0e14).withAlpha (0.72f);
    // The order counts: the card lies over the background after it was darkened, and its 72% fill
    // lets 28% of that through.
    const auto onCard = [&] (int x, int y) { return underCard (x, y).overlaidWith (cardFill); };

    struct Case
    {
        const char* where;
        int x, y;
        bool insideCard;
    };
    const Case cases[] = {
        { "top left, outside the card", 40, 20, false },      { "bottom left, outside the card", 60, 880, false },
        { "right edge, outside the card", 1380, 450, false }, { "card, upper left margin", 300, 200, true },
        { "card, lower left margin", 300, 700, true },        { "card, right margin", 1100, 450, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.where);
        const auto expected = c.insideCard ? onCard (c.x, c.y) : underCard (c.x, c.y);
        // The tolerance leaves room for rounding, as the gradient and the blending are calculated
        // in another way here than by the renderer.
        EXPECT_TRUE (coloursNear (snapshot.getPixelAt (c.x, c.y), expected, 3));
    }

    // The square icon fills its square, centred and scaled to fit, at its own opacity over the card.
    // Only points where the picture is flat for a screen pixel around are compared, so that the
    // scaling filter cannot blend an edge in.
    const auto icon = juce::ImageCache::getFromMemory (BinaryData::app_icon_png, BinaryData::app_icon_pngSize);
    ASSERT_TRUE (icon.isValid());
    // With a square picture in a square area nothing is left over at the sides, so the one scale
    // below holds for both axes.
    ASSERT_EQ (icon.getWidth(), icon.getHeight());
    const auto iconArea = root.getIconArea();
    const auto scale = (double) icon.getWidth() / iconArea.getWidth();
    int compared = 0;
    juce::StringArray mismatches;
    for (int y = 0; y < iconArea.getHeight(); y += 4)
        for (int x = 0; x < iconArea.getWidth(); x += 4)
        {
            // The source area of the screen pixel and one neighbour on either side, rounded
            // outwards. If the icon were 1100 pixels wide in an area of 110, the scale would be 10
            // and x = 4 would cover 30 to 60. At x = 0 the area starts at -10, and the
            // intersection cuts it back to the picture.
            const auto source = juce::Rectangle<double> ((x - 1) * scale, (y - 1) * scale, 3 * scale, 3 * scale)
                                    .getSmallestIntegerContainer()
                                    .getIntersection (icon.getBounds());
            if (const auto flat = flatColour (icon, source))
            {
                const auto screen = iconArea.getPosition() + juce::Point<int> (x, y);
                const auto drawn = snapshot.getPixelAt (screen.x, screen.y);
                // Differences are collected rather than failed one by one, so a misplaced icon
                // gives one failure with a total and five samples instead of hundreds of messages.
                if (const auto near = coloursNear (drawn, onCard (screen.x, screen.y).overlaidWith (*flat), 4); !near)
                    mismatches.add ("icon pixel " + juce::String (x) + ", " + juce::String (y) + ": " + near.message());
                ++compared;
            }
        }
    EXPECT_TRUE (mismatches.isEmpty()) << mismatches.size() << " of " << compared << " points differ, e.g.\n"
                                       << mismatches.joinIntoString ("\n", 0, 5);
    // Steps of 4 across 110 pixels give 28 x 28 = 784 points. Without a minimum, an icon with no
    // flat areas would leave the list of mismatches empty and pass unchecked.
    EXPECT_GT (compared, 300) << "the icon has too few flat areas to check";
}

TEST (RootComponentGui, WhileAViewIsShownOnlyThePlainBackgroundIsPainted)
{
    RootComponent root;
    root.showMusician();

    const auto views = findChildrenOfType<MusicianView> (root);
    ASSERT_EQ (views.size(), 1);
    EXPECT_EQ (views[0]->getBounds(), root.getLocalBounds());
    // The view was added at the default size; this shows that it follows a later resize as well.
    root.setSize (1000, 700);
    EXPECT_EQ (views[0]->getBounds(), root.getLocalBounds());

    // paint is called directly, which leaves out the child components, so the image holds just
    // what root draws behind the view. It starts out transparent, so a spot that root left
    // unpainted fails too.
    juce::Image own (juce::Image::ARGB, root.getWidth(), root.getHeight(), true);
    {
        juce::Graphics g (own);
        root.paint (g);
    }
    for (int y = 0; y < own.getHeight(); y += 7)
        for (int x = 0; x < own.getWidth(); x += 7)
            ASSERT_EQ (own.getPixelAt (x, y), juce::Colour (0xff14171c)) << "at " << x << ", " << y;
}

TEST (RootComponentGui, RoleRoundTripsCreateFreshViewsAndRestoreTheStartScreen)
{
    RootComponent root;
    const StartControls controls (root);
    ASSERT_TRUE (controls.allFound());
    ASSERT_TRUE (controls.allVisible (true));

    juce::Component::SafePointer<juce::Component> previousHostView;

    struct Step
    {
        const char* role;
        bool host;
    };
    const Step steps[] = { { "host", true }, { "musician", false }, { "host again", true } };

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.role);
        const auto viewCount = [&]
        { return findChildrenOfType<HostView> (root).size() + findChildrenOfType<MusicianView> (root).size(); };

        (step.host ? controls.hostButton : controls.musicianButton)->triggerClick();
        // triggerClick posts a message instead of calling the handler, so the view appears only
        // once the loop runs.
        ASSERT_TRUE (tambrel::test::pumpUntil ([&] { return viewCount() == 1; }));

        juce::Component* view = step.host ? static_cast<juce::Component*> (findChildrenOfType<HostView> (root)[0])
                                          : findChildrenOfType<MusicianView> (root)[0];
        ASSERT_NE (view, nullptr);
        EXPECT_TRUE (view->isVisible());
        EXPECT_EQ (view->getBounds(), root.getLocalBounds());
        EXPECT_TRUE (controls.allVisible (false));
        if (step.host)
        {
            // Nothing is stored yet at the first step, so this says something only at the third:
            // the pointer is null there because the first host view was deleted. Comparing
            // addresses would not do, since a new view may be allocated where the old one was.
            EXPECT_EQ (previousHostView.getComponent(), nullptr) << "the first host view must be gone";
            previousHostView = view;
        }

        auto* changeRole = findChildWithText<juce::TextButton> (*view, "Change Role");
        ASSERT_NE (changeRole, nullptr);
        // After the click the raw view pointer must not be used again, because the loop deletes
        // the view; the SafePointer reports when that has happened.
        juce::Component::SafePointer<juce::Component> watched (view);
        changeRole->triggerClick();

        ASSERT_TRUE (tambrel::test::pumpUntil ([&] { return watched == nullptr; })) << "the view is deleted";
        EXPECT_EQ (viewCount(), 0);
        EXPECT_TRUE (controls.allVisible (true));
        EXPECT_EQ (root.getCardArea(), juce::Rectangle<int> (284, 166, 832, 568));
    }
}

TEST (RootComponentGui, ChangeRoleFromAMouseClickLeavesTheViewUntouchedUntilTheLoopDeletesIt)
{
    RootComponent root;
    // Being on the desktop gives root the peer that clickWithMouse sends its events through.
    root.addToDesktop (0);
    root.setVisible (true);
    const StartControls controls (root);
    ASSERT_TRUE (controls.allFound());

    for (auto* roleButton : { controls.hostButton, controls.musicianButton })
    {
        SCOPED_TRACE (roleButton->getButtonText());
        clickWithMouse (root, roleButton->getBounds().getCentre());
        // Six start controls plus the view, which comes last and so has index 6. No pumping is
        // needed, as the mouse events run the button's handler directly.
        ASSERT_EQ (root.getNumChildComponents(), 7) << "the role's view was added";
        auto* view = root.getChildComponent (6);
        auto* changeRole = findChildWithText<juce::TextButton> (*view, "Change Role");
        ASSERT_NE (changeRole, nullptr);

        // The click runs the whole way back to the start screen inside the view's own handler.
        juce::Component::SafePointer<juce::Component> watched (view);
        // The button's position in its parent serves as a position in root because the view fills
        // root from its top left corner. With the button inside a further, offset component the
        // click would miss.
        clickWithMouse (root, changeRole->getBoundsInParent().getCentre());
        EXPECT_TRUE (controls.allVisible (true));
        // Removal and deletion are separate steps. The view leaves root during the click, but
        // deleting it there would free the button whose mouse handler is still running, so that is
        // left to the loop.
        EXPECT_EQ (root.getNumChildComponents(), 6) << "the view left the window at once";

        ASSERT_TRUE (tambrel::test::pumpUntil ([&] { return watched == nullptr; }));
    }
}

namespace
{
/** Holds the view's recording finisher busy, as a jam's recording being written would, until released. */
struct HeldRecording
{
    // The view must outlive this object, which keeps a reference to its finisher. The tests
    // declare it after the root component or in an inner block, so that it is destroyed first.
    explicit HeldRecording (HostView& view)
        : finisher (HostMixEngineTestAccess::finisher (HostViewTestAccess::session (view).getEngine()))
    {
        // The task runs on another thread; on the message thread its loop would block the pumping
        // below for good.
        finisher.startReportingTask (
            [this] (const RecordingFinisher::ReportProgress& report)
            {
                // Progress is reported before started is set, so once the constructor returns the
                // quarter has already been reported.
                report (0.25);
                started = true;
                while (!released)
                    juce::Thread::sleep (5);
            });
        EXPECT_TRUE (tambrel::test::pumpUntil ([this] { return started.load(); }));
    }

    ~HeldRecording()
    {
        // Releasing has to come first, or the wait would run its full 30 seconds for a task that
        // cannot end. The wait keeps the task from reading released after this object is gone.
        released = true;
        finisher.waitForAll (30000);
    }

    RecordingFinisher& finisher;
    // Atomic because the task's thread and the test's thread both use them.
    std::atomic<bool> released{ false }, started{ false };
};
} // namespace

TEST (RootComponentGui, QuittingRightAfterAJamKeepsTheWindowSayingSoUntilTheRecordingIsComplete)
{
    RootComponent root;
    root.setSize (1400, 900);
    root.addToDesktop (0);
    root.setVisible (true);

    // The start screen, and a musician, have nothing to finish: quitting is not held up.
    int quits = 0;
    // The result says whether quitting is held up. When it is false, the callback has already run
    // inside the call, hence the count of 1 without any pumping.
    EXPECT_FALSE (root.quitWhenReady ([&] { ++quits; }));
    EXPECT_EQ (quits, 1);

    root.showHost();
    auto* view = findChildrenOfType<HostView> (root)[0];
    ASSERT_NE (view, nullptr);
    // A jam's recording is still being written, a quarter of it so far.
    HeldRecording recording (*view);

    quits = 0;
    // Now the callback is kept for later and runs from the message loop, so quits can change only
    // while the test pumps.
    EXPECT_TRUE (root.quitWhenReady ([&] { ++quits; }));
    tambrel::test::pumpFor (300);
    EXPECT_EQ (quits, 0) << "quit while the recording was being written";
    auto overlays = findChildrenOfType<WaitOverlay> (*view);
    ASSERT_EQ (overlays.size(), 1);
    auto* line = findChildWithText<juce::Label> (*overlays[0], "Finishing the recording...");
    ASSERT_NE (line, nullptr);
    EXPECT_TRUE (line->isShowing());
    EXPECT_EQ (overlays[0]->getBounds(), view->getLocalBounds()) << "it covers the whole window";
    EXPECT_DOUBLE_EQ (overlays[0]->getProgress(), 0.25);
    EXPECT_NE (findChildrenOfType<juce::ProgressBar> (*overlays[0]).size(), 0);

    // Pictures are saved only when the variable names a folder; otherwise this block and its three
    // seconds are skipped.
    if (const auto shots = juce::SystemStats::getEnvironmentVariable ("TAMBREL_SHOTS_DIR", {}); shots.isNotEmpty())
    {
        const auto file = juce::File (shots).getChildFile ("i28-finishing-the-recording.png");
        // FileOutputStream appends to an existing file, so an old picture has to go first or the
        // new one would land behind it.
        file.deleteFile();
        juce::FileOutputStream out (file);
        juce::PNGImageFormat().writeImageToStream (root.createComponentSnapshot (root.getLocalBounds()), out);
        tambrel::test::pumpFor (3000); // time for a picture of the screen
    }

    recording.released = true;
    ASSERT_TRUE (tambrel::test::pumpUntil ([&] { return quits > 0; }));
    // Pumping goes on after the first call so that a second one would show up as a count of 2.
    tambrel::test::pumpFor (300);
    EXPECT_EQ (quits, 1);
    EXPECT_FALSE (recording.finisher.isBusy());
}

TEST (RootComponentGui, ARecordingThatStandsStillIsOfferedToBeLeftSayingWhatIsLost)
{
    // Declared before root, because the clock below holds it by reference and the view may ask for
    // the time until root is destroyed.
    juce::uint32 now = 1000;
    RootComponent root;
    root.setSize (1400, 900);
    root.addToDesktop (0);
    root.setVisible (true);
    root.showHost();
    auto* view = findChildrenOfType<HostView> (root)[0];
    ASSERT_NE (view, nullptr);
    // Set before quitWhenReady, so the wait is measured by this clock from its start. Time then
    // stands still except where the test moves it.
    LeaveAfterRecordingTestAccess::setClock (HostViewTestAccess::session (*view).getLeaving(), [&now] { return now; });
    HeldRecording recording (*view); // stuck at a quarter

    int quits = 0;
    EXPECT_TRUE (root.quitWhenReady ([&] { ++quits; }));
    auto overlays = findChildrenOfType<WaitOverlay> (*view);
    ASSERT_EQ (overlays.size(), 1);
    // Gives the button only while both it and the explaining text can be seen, otherwise null. It
    // must not be called once the offer is accepted, since accepting may delete the overlay it
    // searches.
    const auto offered = [&]
    {
        auto* button = findChildWithText<juce::TextButton> (*overlays[0], "Quit anyway");
        auto* text = findChildWithText<juce::Label> (*overlays[0], LeaveAfterRecording::stalledText);
        return button != nullptr && button->isShowing() && text != nullptr && text->isShowing() ? button : nullptr;
    };
    // The clock stops one millisecond short of the limit, and three poll intervals give the wait
    // time to make the offer too early. The single millisecond added afterwards makes exactly
    // stallMs, which must be enough.
    now += LeaveAfterRecording::stallMs - 1;
    tambrel::test::pumpFor (3 * LeaveAfterRecording::pollIntervalMs);
    EXPECT_EQ (offered(), nullptr) << "offered before the recording stood still for long";

    now += 1;
    ASSERT_TRUE (tambrel::test::pumpUntil ([&] { return offered() != nullptr; }));
    if (const auto shots = juce::SystemStats::getEnvironmentVariable ("TAMBREL_SHOTS_DIR", {}); shots.isNotEmpty())
    {
        const auto file = juce::File (shots).getChildFile ("recording-stands-still.png");
        file.deleteFile();
        juce::FileOutputStream out (file);
        juce::PNGImageFormat().writeImageToStream (root.createComponentSnapshot (root.getLocalBounds()), out);
    }
    auto* button = offered();
    // The button sits deeper than root's direct children, so its centre is converted to root's
    // coordinates before the click.
    clickWithMouse (root, root.getLocalPoint (button, button->getLocalBounds().getCentre()));
    EXPECT_EQ (quits, 1);
    // The task is still held at this point, so the quit came from the button and not from a
    // finished recording.
    EXPECT_TRUE (recording.finisher.isBusy()) << "it quit without waiting for the recording";
    tambrel::test::pumpFor (300);
    EXPECT_EQ (quits, 1);
}

TEST (RootComponentGui, TheApplicationQuitsOnlyOnceTheRecordingIsComplete)
{
    juce::JUCEApplicationBase::createInstance = &createApplication;
    std::unique_ptr<juce::JUCEApplicationBase> app (createApplication());
    app->initialise ({});
    // Index 0 is the main window only while nothing else is on the desktop, so components of
    // earlier tests must be gone by now.
    auto* window = dynamic_cast<juce::DocumentWindow*> (juce::Desktop::getInstance().getComponent (0));
    ASSERT_NE (window, nullptr);
    auto* root = dynamic_cast<RootComponent*> (window->getContentComponent());
    ASSERT_NE (root, nullptr);
    root->showHost();
    auto* view = findChildrenOfType<HostView> (*root)[0];
    ASSERT_NE (view, nullptr);

    {
        // The enclosing block ends before shutdown because shutdown deletes the view, and with it
        // the finisher that this object waits for in its destructor.
        HeldRecording recording (*view);
        // The close button asks for this.
        app->systemRequestedQuit();
        tambrel::test::pumpFor (300);
        auto* mm = juce::MessageManager::getInstance();
        // Quitting asks JUCE's message loop to stop, and this flag shows that request without the
        // test having to leave the loop.
        EXPECT_FALSE (mm->hasStopMessageBeenSent()) << "quit while the recording was being written";
        EXPECT_TRUE (window->isShowing());
        EXPECT_EQ (findChildrenOfType<WaitOverlay> (*view).size(), 1);

        recording.released = true;
        // The last thing this process's loop does: the quit stops it.
        ASSERT_TRUE (tambrel::test::pumpUntil ([mm] { return mm->hasStopMessageBeenSent(); }));
    }
    app->shutdown();
    app.reset();
    juce::JUCEApplicationBase::createInstance = nullptr;
}

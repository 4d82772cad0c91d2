// Starts the real program on a display of its own, drives it with X events and closes it like a
// window manager would.
#include <csignal>
#include <cstdlib>
#include <optional>
#include <unordered_set>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "support/TestEnvironment.h"

extern char** environ;

namespace
{
using tambrel::test::runCommand;

constexpr int startTimeoutMs = 60000;
constexpr int stateTimeoutMs = 30000;

juce::File screenshotFolder()
{
    auto folder = juce::File (TAMBREL_BINARY_DIR).getChildFile ("tests/app/smoke");
    folder.createDirectory();
    return folder;
}

juce::File testScript (const char* name)
{
    return juce::File (TAMBREL_SOURCE_DIR).getChildFile ("tests/app").getChildFile (name);
}

/** A bare X server of this test's own. On a display shared with other GUI tests their windows
    could cover the program's, and clicks and screenshots would reach theirs instead. */
class PrivateDisplay
{
public:
    explicit PrivateDisplay (const juce::File& logFile)
    {
        int fds[2];
        if (::pipe (fds) != 0)
            return;

        // Xvfb picks a free display number and writes it to the descriptor once it accepts clients.
        constexpr int numberFd = 3;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, logFile.getFullPathName().toRawUTF8(),
                                          O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2 (&actions, STDOUT_FILENO, STDERR_FILENO);
        posix_spawn_file_actions_adddup2 (&actions, fds[1], numberFd);
        const char* argv[] = { "Xvfb",         "-displayfd", "3",         "-screen", "0",
                               "3000x1200x24", "-noreset",   "-nolisten", "tcp",     nullptr };
        if (posix_spawnp (&pid, "Xvfb", &actions, nullptr, const_cast<char* const*> (argv), environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy (&actions);
        ::close (fds[1]);

        if (pid > 0)
            name = ":" + readLine (fds[0]);
        ::close (fds[0]);
    }

    ~PrivateDisplay()
    {
        if (pid > 0)
        {
            ::kill (pid, SIGTERM);
            ::waitpid (pid, nullptr, 0);
        }
    }

    /** The display's name (":N"), or empty when the server did not start. */
    juce::String getName() const { return name.length() > 1 ? name : juce::String(); }

private:
    static juce::String readLine (int fd)
    {
        juce::String line;
        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) startTimeoutMs;
        for (;;)
        {
            const auto left = (juce::int32) (deadline - juce::Time::getMillisecondCounter());
            pollfd request{ fd, POLLIN, 0 };
            char c = 0;
            if (left <= 0 || ::poll (&request, 1, left) <= 0 || ::read (fd, &c, 1) != 1)
                return {};
            if (c == '\n')
                return line;
            line << juce::String::charToString (c);
        }
    }

    pid_t pid = -1;
    juce::String name;
};

/** The program running as a child process; killed if the test ends without closing it. */
class RunningApp
{
public:
    explicit RunningApp (const juce::File& logFile) : log (logFile)
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, log.getFullPathName().toRawUTF8(),
                                          O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2 (&actions, STDOUT_FILENO, STDERR_FILENO);
        const juce::String path (TAMBREL_APP_PATH);
        char* const argv[] = { const_cast<char*> (path.toRawUTF8()), nullptr };
        if (posix_spawn (&pid, path.toRawUTF8(), &actions, nullptr, argv, environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy (&actions);
    }

    ~RunningApp()
    {
        if (isRunning())
        {
            ::kill (pid, SIGKILL);
            ::waitpid (pid, nullptr, 0);
        }
    }

    bool started() const { return pid > 0; }
    bool isRunning() const { return pid > 0 && !exited; }
    pid_t getPid() const { return pid; }
    juce::String getLog() const { return log.loadFileAsString(); }

    /** Waits for the process to end; returns its wait status, or -1 if it still runs at the deadline. */
    int waitForExit (int timeoutMs)
    {
        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
        while (isRunning())
        {
            int status = 0;
            if (::waitpid (pid, &status, WNOHANG) == pid)
            {
                exited = true;
                exitStatus = status;
                break;
            }
            if ((juce::int32) (deadline - juce::Time::getMillisecondCounter()) <= 0)
                return -1;
            juce::Thread::sleep (20);
        }
        return exitStatus;
    }

private:
    juce::File log;
    pid_t pid = -1;
    bool exited = false;
    int exitStatus = -1;
};

/** Polls until the result is non-empty or the deadline passes. */
juce::String pollFor (const std::function<juce::String()>& probe, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    for (;;)
    {
        if (auto result = probe(); result.isNotEmpty())
            return result;
        if ((juce::int32) (deadline - juce::Time::getMillisecondCounter()) <= 0)
            return {};
        juce::Thread::sleep (100);
    }
}

/** The id of the visible top-level window of that process titled exactly "Tambrel". */
juce::String findMainWindow (pid_t pid)
{
    return pollFor (
        [pid]
        {
            juce::String output;
            if (runCommand ("xdotool search --all --onlyvisible --pid " + juce::String (pid) +
                                " --name '^Tambrel$' 2>/dev/null",
                            &output) != 0)
                return juce::String();
            return output.trim().upToFirstOccurrenceOf ("\n", false, false);
        },
        startTimeoutMs);
}

juce::Image takeScreenshot (const juce::String& windowId, const juce::File& file)
{
    file.deleteFile();
    // Bounded: import holds the display while it reads a window, and a window that vanished
    // meanwhile can leave it, and every other client of the display, waiting for good.
    if (runCommand ("timeout 20 import -window " + windowId + " " + file.getFullPathName().quoted() + " 2>&1") != 0)
        return {};
    return juce::ImageFileFormat::loadFrom (file);
}

int countColours (const juce::Image& image)
{
    std::unordered_set<juce::uint32> colours;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            colours.insert (image.getPixelAt (x, y).getARGB());
    return (int) colours.size();
}

int countNear (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance)
{
    int count = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto p = image.getPixelAt (x, y);
            if (std::abs (p.getRed() - colour.getRed()) <= tolerance &&
                std::abs (p.getGreen() - colour.getGreen()) <= tolerance &&
                std::abs (p.getBlue() - colour.getBlue()) <= tolerance)
                ++count;
        }
    return count;
}

bool isStartScreen (const juce::Image& image)
{
    // The picture and the card give thousands of colours; the title is drawn in gold.
    // No part of it black: a window covered by another reads back black there.
    return image.isValid() && countColours (image) > 2000 &&
           countNear (image, { 320, 320, 760, 66 }, juce::Colour (0xffffc94d), 12) > 200 &&
           countNear (image, image.getBounds(), juce::Colours::black, 2) < 1000;
}

bool isViewScreen (const juce::Image& image)
{
    // A role's window: the dark view background at its left edge, and no start screen title.
    return image.isValid() && image.getPixelAt (8, 600) == juce::Colour (0xff14171c) &&
           countNear (image, { 320, 320, 760, 66 }, juce::Colour (0xffffc94d), 12) < 50;
}

/** Screenshots the window until the predicate holds or the deadline passes; the last one is kept. */
bool waitForScreen (const juce::String& windowId, const juce::File& file, bool (*predicate) (const juce::Image&))
{
    return pollFor ([&] { return predicate (takeScreenshot (windowId, file)) ? juce::String ("yes") : juce::String(); },
                    stateTimeoutMs)
        .isNotEmpty();
}

void clickInWindow (const juce::String& windowId, juce::Point<int> position)
{
    ASSERT_EQ (runCommand ("xdotool mousemove --window " + windowId + " " + juce::String (position.x) + " " +
                           juce::String (position.y) + " click 1"),
               0);
}

int sendCloseRequest (const juce::String& windowId)
{
    juce::String output;
    const auto status = runCommand ("/usr/bin/python3 " + testScript ("send_wm_delete.py").getFullPathName().quoted() +
                                        " " + windowId + " 2>&1",
                                    &output);
    if (status != 0)
        ADD_FAILURE() << output;
    return status;
}

void expectCleanExit (RunningApp& app)
{
    const auto status = app.waitForExit (startTimeoutMs);
    ASSERT_NE (status, -1) << "the program did not end after the close request\n" << app.getLog();
    EXPECT_TRUE (WIFEXITED (status)) << "ended by signal " << WTERMSIG (status) << "\n" << app.getLog();
    EXPECT_EQ (WEXITSTATUS (status), 0) << app.getLog();
}

class AppSmokeTest : public ::testing::Test
{
protected:
    /** Starts the program ten times, brings it to a screen (the start screen, or the view behind a
        role button) and asks it to close once: it must end at that first request every time. Each
        request comes at another moment after the screen is up, as a user's would. */
    void closeTenTimes (const juce::String& screen, std::optional<juce::Point<int>> roleButton)
    {
        const auto folder = screenshotFolder();
        for (int attempt = 0; attempt < 10; ++attempt)
        {
            SCOPED_TRACE (screen + ", attempt " + juce::String (attempt + 1));
            RunningApp app (folder.getChildFile (screen + "-close.log"));
            ASSERT_TRUE (app.started());
            const auto windowId = findMainWindow (app.getPid());
            ASSERT_TRUE (windowId.isNotEmpty()) << "no window titled Tambrel\n" << app.getLog();

            if (roleButton.has_value())
            {
                const auto shot = folder.getChildFile (screen + "-close.png");
                ASSERT_TRUE (waitForScreen (windowId, shot, isStartScreen)) << app.getLog();
                clickInWindow (windowId, *roleButton);
                ASSERT_TRUE (waitForScreen (windowId, shot, isViewScreen)) << app.getLog();
            }

            juce::Thread::sleep (attempt * 200);
            ASSERT_EQ (sendCloseRequest (windowId), 0);
            expectCleanExit (app);
        }
    }

    void SetUp() override
    {
        for (const auto* tool : { "Xvfb", "xdotool", "import" })
            ASSERT_TRUE (tambrel::test::hasProgram (tool)) << tool << " is missing";

        const auto name = display.getName();
        ASSERT_TRUE (name.isNotEmpty()) << "Xvfb did not start\n" << displayLog.loadFileAsString();
        // The program, xdotool, import and the scripts all inherit this.
        ::setenv ("DISPLAY", name.toRawUTF8(), 1);

        juce::String output;
        ASSERT_EQ (runCommand ("/usr/bin/python3 " +
                                   juce::File (TAMBREL_SOURCE_DIR)
                                       .getChildFile ("scripts/intern-wm-atoms.py")
                                       .getFullPathName()
                                       .quoted() +
                                   " 2>&1",
                               &output),
                   0)
            << output;

        // A settings manager, so the program reads the theme from the display instead of forking
        // gsettings (scripts/xsettings-daemon.py says why); it ends with the display.
        const auto settingsLog = displayLog.getSiblingFile (displayLog.getFileNameWithoutExtension() + "-xsettings.log");
        ASSERT_EQ (runCommand ("/usr/bin/python3 " +
                               juce::File (TAMBREL_SOURCE_DIR).getChildFile ("scripts/xsettings-daemon.py").getFullPathName().quoted() +
                               " >" + settingsLog.getFullPathName().quoted() + " 2>&1 </dev/null & "
                               "for i in $(seq 1 100); do grep -q ready " + settingsLog.getFullPathName().quoted() +
                               " && exit 0; sleep 0.05; done; exit 1"),
                   0)
            << settingsLog.loadFileAsString();
    }

    juce::File displayLog = screenshotFolder().getChildFile (
        juce::String (::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-xvfb.log");
    PrivateDisplay display{ displayLog };
};
} // namespace

TEST_F (AppSmokeTest, StartScreenShowsRoleRoundTripsWorkAndTheCloseButtonQuits)
{
    const auto folder = screenshotFolder();
    RunningApp app (folder.getChildFile ("tambrel.log"));
    ASSERT_TRUE (app.started());

    const auto windowId = findMainWindow (app.getPid());
    ASSERT_TRUE (windowId.isNotEmpty()) << "no window titled Tambrel\n" << app.getLog();

    juce::String geometry, display;
    ASSERT_EQ (runCommand ("xdotool getwindowgeometry --shell " + windowId, &geometry), 0);
    ASSERT_EQ (runCommand ("xdotool getdisplaygeometry", &display), 0);
    const auto screen = juce::StringArray::fromTokens (display.trim(), " ", {});
    juce::StringPairArray values;
    for (const auto& line : juce::StringArray::fromLines (geometry))
        values.set (line.upToFirstOccurrenceOf ("=", false, false), line.fromFirstOccurrenceOf ("=", false, false));
    EXPECT_EQ (values["WIDTH"].getIntValue(), 1400);
    EXPECT_EQ (values["HEIGHT"].getIntValue(), 900);
    EXPECT_NEAR (values["X"].getIntValue(), (screen[0].getIntValue() - 1400) / 2, 1) << "centred";
    EXPECT_NEAR (values["Y"].getIntValue(), (screen[1].getIntValue() - 900) / 2, 1) << "centred";

    const auto startShot = folder.getChildFile ("start-screen.png");
    ASSERT_TRUE (waitForScreen (windowId, startShot, isStartScreen)) << "start screen not shown\n" << app.getLog();

    struct Role
    {
        const char* name;
        juce::Point<int> button;
    };
    const Role roles[] = { { "host", { 504, 495 } }, { "musician", { 896, 495 } } };
    for (const auto& role : roles)
    {
        SCOPED_TRACE (role.name);
        clickInWindow (windowId, role.button);
        EXPECT_TRUE (
            waitForScreen (windowId, folder.getChildFile (juce::String (role.name) + "-view.png"), isViewScreen));

        clickInWindow (windowId, { 1320, 22 }); // "Change Role"
        EXPECT_TRUE (waitForScreen (windowId, folder.getChildFile ("back-from-" + juce::String (role.name) + ".png"),
                                    isStartScreen));
    }

    ASSERT_EQ (sendCloseRequest (windowId), 0);
    expectCleanExit (app);
}

TEST_F (AppSmokeTest, TheStartScreenQuitsAtTheFirstCloseRequestTenTimesInARow)
{
    closeTenTimes ("start", std::nullopt);
}

TEST_F (AppSmokeTest, TheHostViewQuitsAtTheFirstCloseRequestTenTimesInARow)
{
    closeTenTimes ("host", juce::Point<int> (504, 495));
}

TEST_F (AppSmokeTest, TheMusicianViewQuitsAtTheFirstCloseRequestTenTimesInARow)
{
    closeTenTimes ("musician", juce::Point<int> (896, 495));
}

TEST_F (AppSmokeTest, TwoInstancesRunSideBySideAndCloseIndependently)
{
    const auto folder = screenshotFolder();
    RunningApp first (folder.getChildFile ("first.log")), second (folder.getChildFile ("second.log"));
    ASSERT_TRUE (first.started() && second.started());

    const auto firstWindow = findMainWindow (first.getPid());
    const auto secondWindow = findMainWindow (second.getPid());
    ASSERT_TRUE (firstWindow.isNotEmpty()) << first.getLog();
    ASSERT_TRUE (secondWindow.isNotEmpty()) << second.getLog();
    EXPECT_NE (firstWindow, secondWindow);
    // Both open centred; without a window manager one covers the other, so they are moved side by
    // side (the screen is wide enough for two), and both must draw their whole start screen.
    ASSERT_EQ (runCommand ("xdotool windowmove " + firstWindow + " 0 100"), 0);
    ASSERT_EQ (runCommand ("xdotool windowmove " + secondWindow + " 1500 100"), 0);
    ASSERT_TRUE (waitForScreen (firstWindow, folder.getChildFile ("first-start.png"), isStartScreen)) << first.getLog();
    ASSERT_TRUE (waitForScreen (secondWindow, folder.getChildFile ("second-start.png"), isStartScreen))
        << second.getLog();

    ASSERT_EQ (sendCloseRequest (secondWindow), 0);
    expectCleanExit (second);
    EXPECT_TRUE (first.isRunning());
    EXPECT_EQ (first.waitForExit (0), -1) << "closing one instance leaves the other running";

    ASSERT_EQ (sendCloseRequest (firstWindow), 0);
    expectCleanExit (first);
}

/*
 * Asks for a JACK server where none runs, with standard error sent to a file, and expects the
 * answer no and an empty file. The redirection works on the descriptor, so text printed by a C
 * library is caught too.
 */
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/JackServerProbe.h"
#include "support/TestEnvironment.h"

namespace
{
/** Sends standard error to a file for its lifetime. */
struct CapturedStandardError
{
    explicit CapturedStandardError (const juce::File& target) : file (target)
    {
        // Text still buffered belongs to the old target and must leave before the descriptor
        // changes.
        std::fflush (stderr);
        saved = dup (STDERR_FILENO);
        const auto fd = open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2 (fd, STDERR_FILENO);
        close (fd);
    }

    ~CapturedStandardError() { restore(); }

    void restore()
    {
        // Makes a second call harmless: the test restores early and the destructor calls this
        // again.
        if (saved < 0)
            return;
        std::fflush (stderr);
        dup2 (saved, STDERR_FILENO);
        close (saved);
        saved = -1;
    }

    juce::File file;
    int saved = -1;
};

TEST (JackServerProbe, WithoutAServerTheAnswerIsNoAndNothingIsPrinted)
{
    if (juce::File ("/dev/shm").findChildFiles (juce::File::findFiles, false, "jack*").size() > 0)
        GTEST_SKIP() << "a JACK server seems to run on this machine";

    const auto log = tambrel::test::makeTempFolder ("stderr").getChildFile ("stderr.txt");
    CapturedStandardError capture (log);
    const auto running = corvala::platform::isJackServerRunning();
    // Flushes what was printed into the file, so it has to come before the log is read.
    capture.restore();

    EXPECT_FALSE (running);
    EXPECT_EQ (log.loadFileAsString(), "");
}
} // namespace

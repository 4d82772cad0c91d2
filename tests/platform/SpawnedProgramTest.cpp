#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/FolderOpener.h"
#include "platform/SoundSettings.h"
#include "support/TestEnvironment.h"

namespace
{
/** The children of this process, zombies included, as "pid (comm) state". */
juce::StringArray childrenOfThisProcess()
{
    juce::StringArray found;
    for (const auto& entry : juce::File ("/proc").findChildFiles (juce::File::findDirectories, false))
    {
        const auto pid = entry.getFileName();
        if (!pid.containsOnly ("0123456789"))
            continue;
        // Read to its end: a /proc file tells no size.
        std::ifstream in ("/proc/" + pid.toStdString() + "/stat");
        const juce::String stat (std::string (std::istreambuf_iterator<char> (in), {}));
        // "pid (comm) state ppid ...": comm may hold spaces, so the fields are read after its last ')'
        // (the first token is the empty one before the space).
        const auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false), " ", "");
        if (fields.size() >= 3 && fields[2].getIntValue() == (int) getpid())
            found.add (stat.upToLastOccurrenceOf (")", true, false) + " " + fields[1]);
    }
    return found;
}

/** The descriptors of fd listing that are neither stdin, stdout or stderr nor the listing's own
    reading of /proc: what the program was given beyond the three. */
juce::StringArray extraDescriptors (const juce::String& listing)
{
    juce::StringArray extra;
    for (const auto& line : juce::StringArray::fromLines (listing))
    {
        const auto link = line.fromFirstOccurrenceOf (" -> ", false, false);
        const auto fd = line.upToFirstOccurrenceOf (" -> ", false, false).fromLastOccurrenceOf (" ", false, false);
        if (link.isEmpty() || fd.getIntValue() <= 2 || link.startsWith ("/proc/"))
            continue;
        extra.add (fd + " -> " + link);
    }
    return extra;
}
} // namespace

TEST (SpawnedProgram, ProgramsWeStartHoldNoneOfOurSocketsOrFilesAndAreReaped)
{
    const auto bin = tambrel::test::makeTempFolder ("bin");
    const auto listing = bin.getChildFile ("fds.txt");

    // What a running server and a recording hold while the user opens a folder or the sound settings.
    juce::StreamingSocket server;
    ASSERT_TRUE (server.createListener (0, "127.0.0.1"));
    const auto held = bin.getChildFile ("being-written.wav");
    juce::FileOutputStream file (held);
    ASSERT_TRUE (file.openedOk());

    corvala::platform::FolderOpener opener;
    const struct
    {
        const char* program;
        std::function<bool (juce::String&)> start;
    } cases[] = {
        { "xdg-open", [&] (juce::String& error) { return opener.open (bin, error); } },
        { "pavucontrol", [] (juce::String& error) { return corvala::platform::openSoundSettings (error); } },
    };

    const auto previousPath = juce::SystemStats::getEnvironmentVariable ("PATH", {});
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.program);
        listing.deleteFile();
        // The stand-in lists its descriptors, written whole before it appears, and ends.
        const auto standIn = bin.getChildFile (c.program);
        ASSERT_TRUE (standIn.replaceWithText ("#!/bin/sh\nls -l /proc/self/fd > '" + listing.getFullPathName() +
                                                  ".part' && mv '" + listing.getFullPathName() + ".part' '" +
                                                  listing.getFullPathName() + "'\n",
                                              false, false, "\n"));
        ASSERT_TRUE (standIn.setExecutePermission (true));

        setenv ("PATH", (bin.getFullPathName() + ":/usr/bin:/bin").toRawUTF8(), 1);
        juce::String error;
        const auto started = c.start (error);
        setenv ("PATH", previousPath.toRawUTF8(), 1);
        ASSERT_TRUE (started) << error;

        ASSERT_TRUE (tambrel::test::pumpUntil ([&] { return listing.existsAsFile(); }, 30000));
        EXPECT_EQ (extraDescriptors (listing.loadFileAsString()).joinIntoString ("\n"), "")
            << "the program was given descriptors beyond stdin, stdout and stderr";

        // Once it ended, nothing of it is left waiting to be reaped.
        ASSERT_TRUE (tambrel::test::pumpUntil (
            [&]
            {
                opener.poll();
                return opener.getNumRunning() == 0 && childrenOfThisProcess().isEmpty();
            },
            30000))
            << childrenOfThisProcess().joinIntoString ("\n");
    }
}

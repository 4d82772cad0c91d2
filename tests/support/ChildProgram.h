#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

#include <juce_core/juce_core.h>

namespace tambrel::test
{
/** The argument vector of a program to spawn, made in the parent: the child runs nothing of ours. */
class SpawnArguments
{
public:
    explicit SpawnArguments (const juce::StringArray& args);
    const char* program() const { return pointers.front(); }
    char* const* get() const { return pointers.data(); }

private:
    std::vector<std::string> strings;
    std::vector<char*> pointers;
};

/** A program the tests start and read from. It is started with posix_spawn: a fork copies a
    sanitizer allocator lock that another thread may hold at that moment, and a child that then
    allocates before its exec (as juce::ChildProcess's does) waits on it forever. */
class ChildProgram
{
public:
    enum Streams
    {
        standardOutput = 1,
        standardError = 2
    };

    ChildProgram() = default;
    /** Kills the program if it still runs, and reaps it. */
    ~ChildProgram();

    /** Starts args[0] (looked up on PATH) with the given streams on one pipe; the others go to
        /dev/null. False when it could not be started. */
    bool start (const juce::StringArray& args, int streams = standardOutput | standardError);

    /** Reads up to size bytes, waiting for at least one; 0 once the program closed its streams. */
    int read (void* destination, int size);
    juce::String readAll();

    bool isRunning();
    /** The program's process id, -1 once it ended or before it started. */
    pid_t processId() const { return pid; }
    /** Kills the program (SIGKILL) and reaps it. */
    void kill();
    /** Waits for the program to end; its exit code, or 128 + the signal that ended it. */
    int waitForExit();

private:
    void closePipe();

    pid_t pid = -1;
    int pipeRead = -1;
    int exitCode = -1;

    JUCE_DECLARE_NON_COPYABLE (ChildProgram)
};
} // namespace tambrel::test

/*
 * Starts a program with posix_spawn, reads its output from one pipe and reaps it with waitpid. A
 * pid of 0 or more means that the child has not been reaped yet; isRunning and waitForExit both
 * store the exit code and clear pid, so the code is kept whichever notices the end first. The pipe
 * lives on after that: output can still be read after kill, until the destructor closes it.
 */
#include "ChildProgram.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tambrel::test
{
namespace
{
// exit (3) gives 3; an end by SIGKILL, signal 9, gives 128 + 9 = 137.
int exitCodeOf (int status)
{
    if (WIFEXITED (status))
        return WEXITSTATUS (status);
    return WIFSIGNALED (status) ? 128 + WTERMSIG (status) : -1;
}

/** The child's end of a stream: the pipe when it is wanted, else /dev/null. */
void routeStream (posix_spawn_file_actions_t& actions, int stream, bool wanted, int pipeWrite)
{
    // The copy made by dup2 is not close-on-exec, so it stays open in the program, while the
    // pipe's own descriptors close there.
    if (wanted)
        posix_spawn_file_actions_adddup2 (&actions, pipeWrite, stream);
    else
        posix_spawn_file_actions_addopen (&actions, stream, "/dev/null", O_WRONLY, 0);
}
} // namespace

SpawnArguments::SpawnArguments (const juce::StringArray& args)
{
    for (const auto& arg : args)
        strings.push_back (arg.toStdString());
    // A separate loop, once strings has stopped growing: growth can move the strings and leave
    // earlier pointers dangling.
    for (auto& s : strings)
        pointers.push_back (s.data());
    pointers.push_back (nullptr);
}

ChildProgram::~ChildProgram()
{
    kill();
    closePipe();
}

bool ChildProgram::start (const juce::StringArray& args, int streams)
{
    jassert (pid < 0 && !args.isEmpty());

    int ends[2];
    if (::pipe2 (ends, O_CLOEXEC) != 0)
        return false;

    const SpawnArguments argv (args);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    routeStream (actions, STDOUT_FILENO, (streams & standardOutput) != 0, ends[1]);
    routeStream (actions, STDERR_FILENO, (streams & standardError) != 0, ends[1]);

    pid_t child = -1;
    const auto result = ::posix_spawnp (&child, argv.program(), &actions, nullptr, argv.get(), environ);
    // The parent's write end is closed as well: while it stayed open, read would never see the end
    // of the stream.
    posix_spawn_file_actions_destroy (&actions);
    ::close (ends[1]);

    if (result != 0)
    {
        ::close (ends[0]);
        return false;
    }

    pid = child;
    pipeRead = ends[0];
    exitCode = -1;
    return true;
}

int ChildProgram::read (void* destination, int size)
{
    if (pipeRead < 0 || size <= 0)
        return 0;

    for (;;)
    {
        const auto n = ::read (pipeRead, destination, (size_t) size);
        if (n >= 0)
            return (int) n;
        if (errno != EINTR)
            return 0;
    }
}

juce::String ChildProgram::readAll()
{
    juce::MemoryOutputStream text;
    char buffer[4096];

    for (int n; (n = read (buffer, (int) sizeof (buffer))) > 0;)
        text.write (buffer, (size_t) n);

    return text.toString();
}

bool ChildProgram::isRunning()
{
    if (pid < 0)
        return false;

    int status = 0;
    if (::waitpid (pid, &status, WNOHANG) != pid)
        return true;

    // waitpid has reaped the child, so its number may go to another process and must not be used
    // again.
    exitCode = exitCodeOf (status);
    pid = -1;
    return false;
}

void ChildProgram::kill()
{
    // A child that has already ended is reaped by isRunning, which leaves pid at -1; kill with -1
    // would signal every process it may reach.
    if (isRunning())
        ::kill (pid, SIGKILL);
    waitForExit();
}

int ChildProgram::waitForExit()
{
    if (pid >= 0)
    {
        int status = 0;
        pid_t reaped = -1;
        do
            reaped = ::waitpid (pid, &status, 0);
        while (reaped < 0 && errno == EINTR);
        exitCode = reaped == pid ? exitCodeOf (status) : -1;
        pid = -1;
    }
    return exitCode;
}

void ChildProgram::closePipe()
{
    if (pipeRead >= 0)
        ::close (pipeRead);
    pipeRead = -1;
}
} // namespace tambrel::test

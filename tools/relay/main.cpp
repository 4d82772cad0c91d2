// tambrel-relay: the relay server through which a host without an open port hosts a jam.
// Usage: see usage() below.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <string>
#include <unistd.h>
#include <vector>

#include "DescriptorBudget.h"
#include "RelayServer.h"

namespace
{
// Read end and write end. The signal handler writes to one, and run polls the other.
int stopPipe[2] = { -1, -1 };

// Handles SIGTERM and SIGINT. write is one of the few calls a signal handler may make, so the
// handler only wakes the poll loop. run does not read the byte, so the pipe stays readable.
void requestStop (int)
{
    const char byte = 1;
    [[maybe_unused]] const auto ignored = ::write (stopPipe[1], &byte, 1);
}

// Accepts a whole decimal number from low to high and leaves out unchanged otherwise. "80x" fails
// because end stops at the x, and "" because nothing was read. A number too big for long comes
// back as LONG_MAX, which lies above every limit used here.
bool parseInt (const char* text, int low, int high, int& out)
{
    char* end = nullptr;
    const long value = std::strtol (text, &end, 10);
    if (end == text || *end != '\0' || value < low || value > high)
        return false;
    out = static_cast<int> (value);
    return true;
}

int usage()
{
    std::cerr << "usage: tambrel-relay [options]\n"
                 "  --port N                 TCP port to listen on (default 47900, 0 picks a free one)\n"
                 "  --bind ADDRESS           IPv4 address to listen on (default 127.0.0.1, 0.0.0.0 for all)\n"
                 "  --pair-timeout-ms N      how long a musician may wait for its host (default 15000)\n"
                 "  --max-waiting N          musicians of one room that may wait for their host at once (default 16)\n"
                 "  --max-connections N      connections in all (default 1000, fitted to the limit of open files)\n"
                 "  --address-connections N  connections from one address (default 100)\n"
                 "  --address-rooms N        rooms opened from one address (default 8)\n"
                 "  --join-failures N        JOINs with a wrong code one address may send at once (default 10)\n"
                 "  --limit-window-ms N      an address regains them all within this time, and each limit\n"
                 "                           it reaches is logged once per this time (default 60000)\n"
                 "  --quiet                  no log of rooms on standard error (limits reached are logged)\n";
    return 2;
}
} // namespace

int main (int argc, char** argv)
{
    corvala::relay::RelayOptions options;

    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        // i moves past the value only when it parsed. With "--port 99999" the condition fails, no
        // later branch matches and usage ends the program with 2. An option given twice keeps its
        // last value.
        if (arg == "--port" && hasValue && parseInt (argv[i + 1], 0, 65535, options.port))
            ++i;
        else if (arg == "--bind" && hasValue)
            options.bindAddress = argv[++i];
        else if (arg == "--pair-timeout-ms" && hasValue && parseInt (argv[i + 1], 1, 3600000, options.pairTimeoutMs))
            ++i;
        else if (arg == "--max-waiting" && hasValue && parseInt (argv[i + 1], 1, 10000, options.maxWaitingPerRoom))
            ++i;
        else if (arg == "--max-connections" && hasValue && parseInt (argv[i + 1], 1, 100000, options.maxConnections))
            ++i;
        else if (arg == "--address-connections" && hasValue &&
                 parseInt (argv[i + 1], 1, 100000, options.limits.connectionsPerAddress))
            ++i;
        else if (arg == "--address-rooms" && hasValue &&
                 parseInt (argv[i + 1], 1, 100000, options.limits.roomsPerAddress))
            ++i;
        else if (arg == "--join-failures" && hasValue && parseInt (argv[i + 1], 1, 100000, options.limits.joinFailures))
            ++i;
        else if (arg == "--limit-window-ms" && hasValue && parseInt (argv[i + 1], 1, 86400000, options.limits.windowMs))
            ++i;
        else if (arg == "--quiet")
            options.verbose = false;
        else
            return usage();
    }

    // The relay's own sends pass MSG_NOSIGNAL; this covers other writes, such as a log line to a
    // standard error nobody reads any more.
    std::signal (SIGPIPE, SIG_IGN);
    // Created before the handlers are installed, since they write to it.
    if (::pipe (stopPipe) != 0)
        return 1;
    std::signal (SIGTERM, requestStop);
    std::signal (SIGINT, requestStop);

    std::vector<std::string> notes;
    // Has to come before the server is built, because the server keeps its own copy of the
    // options.
    options.maxConnections = corvala::relay::DescriptorBudget::fitConnections (options.maxConnections, notes);

    corvala::relay::RelayServer server (options);
    std::string error;
    if (!server.open (error))
    {
        std::cerr << "tambrel-relay: " << error << "\n";
        return 1;
    }

    // The first line on standard output names the port, so scripts and tests can start it on port 0.
    std::printf ("tambrel-relay listening on %s port %d\n", options.bindAddress.c_str(), server.boundPort());
    // Output to a pipe or file is buffered in full, and run blocks from here on, so without the
    // flush a script would wait for the line in vain.
    std::fflush (stdout);
    for (const auto& note : notes)
        std::cerr << note << std::endl;

    server.run (stopPipe[0]);
    return 0;
}

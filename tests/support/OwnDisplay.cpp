#include "OwnDisplay.h"

#include <cstdlib>

#include "ChildProgram.h"
#include "TestEnvironment.h"

namespace tambrel::test
{
namespace
{
juce::File script (const char* path)
{
    return juce::File (TAMBREL_SOURCE_DIR).getChildFile (path);
}

/** Reads the program's output until a whole line has come; "" when it ended first. */
juce::String readLine (ChildProgram& program)
{
    juce::String said;
    char c = 0;
    while (!said.endsWithChar ('\n'))
    {
        if (program.read (&c, 1) != 1)
            return {};
        said += juce::String::charToString (c);
    }
    return said.trim();
}

/** The server and its settings manager; they end when the process does, after JUCE has closed
    its connection (Xlib ends a process whose display goes away under it). */
struct Display
{
    bool start()
    {
        // Xvfb picks a free display number and writes it to our pipe once it accepts clients. It
        // dies with this process however that ends, and the helpers below end with the display.
        if (!server.start ({ "setpriv", "--pdeathsig", "KILL", "Xvfb", "-displayfd", "1", "-screen", "0",
                             "1920x1200x24", "-noreset", "-nolisten", "tcp" },
                           ChildProgram::standardOutput))
            return false;
        const auto number = readLine (server);
        if (number.isEmpty())
            return false;
        ::setenv ("DISPLAY", (":" + number).toRawUTF8(), 1);

        if (runCommand ("/usr/bin/python3 " + script ("scripts/intern-wm-atoms.py").getFullPathName().quoted()) != 0)
            return false;
        return settings.start ({ "/usr/bin/python3", script ("scripts/xsettings-daemon.py").getFullPathName() },
                               ChildProgram::standardOutput) &&
               readLine (settings) == "ready";
    }

    ChildProgram server;
    ChildProgram settings;
    bool running = false;
};

Display& display()
{
    static Display instance;
    return instance;
}
} // namespace

bool useOwnDisplay()
{
    auto& own = display();
    if (!own.running)
        own.running = own.start();
    return own.running;
}

bool isOnOwnDisplay()
{
    return display().running;
}
} // namespace tambrel::test

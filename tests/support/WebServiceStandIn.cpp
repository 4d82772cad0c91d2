/*
 * Launches the Python services, learns their port from the first line they print, and steers them
 * afterwards through settings and signals.
 */
#include "WebServiceStandIn.h"

#include <csignal>

#include "storage/Settings.h"
#include "storage/SettingsKeys.h"

namespace tambrel::test
{
WebServiceStandIn::WebServiceStandIn()
{
    if (!process.start (juce::StringArray{ "python3", TAMBREL_SOURCE_DIR "/tests/support/web_services.py" },
                        ChildProgram::standardOutput))
        return;

    // The first line is the port.
    juce::String line;
    char c = 0;
    while (process.read (&c, 1) == 1 && c != '\n')
        line += c;
    // If the child exits before printing anything, the empty text parses to 0, the same port as a
    // failed start.
    boundPort = line.trim().getIntValue();
}

WebServiceStandIn::~WebServiceStandIn() = default;

void WebServiceStandIn::useInSettings() const
{
    corvala::writeSetting (corvala::settingskeys::publicIpService, baseAddress() + "/");
    corvala::writeSetting (corvala::settingskeys::portTestService, baseAddress());
}

void WebServiceStandIn::pause()
{
    // A process id of 0 would make kill stop the test's own process group.
    if (process.processId() > 0)
        ::kill (process.processId(), SIGSTOP);
}

void WebServiceStandIn::resume()
{
    if (process.processId() > 0)
        ::kill (process.processId(), SIGCONT);
}
} // namespace tambrel::test

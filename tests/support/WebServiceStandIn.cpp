#include "WebServiceStandIn.h"

#include "storage/Settings.h"
#include "storage/SettingsKeys.h"

namespace tambrel::test
{
WebServiceStandIn::WebServiceStandIn()
{
    if (!process.start (juce::StringArray{ "python3", TAMBREL_SOURCE_DIR "/tests/support/web_services.py" },
                        juce::ChildProcess::wantStdOut))
        return;

    // The first line is the port.
    juce::String line;
    char c = 0;
    while (process.readProcessOutput (&c, 1) == 1 && c != '\n')
        line += c;
    boundPort = line.trim().getIntValue();
}

WebServiceStandIn::~WebServiceStandIn()
{
    if (process.isRunning())
        process.kill();
    process.waitForProcessToFinish (5000);
}

void WebServiceStandIn::useInSettings() const
{
    corvala::writeSetting (corvala::settingskeys::publicIpService, baseAddress() + "/");
    corvala::writeSetting (corvala::settingskeys::portTestService, baseAddress());
}
} // namespace tambrel::test

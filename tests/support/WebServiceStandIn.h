#pragma once

#include <juce_core/juce_core.h>

#include "ChildProgram.h"

namespace tambrel::test
{
/** The local stand-ins for the public-address lookup and the port-test service
    (support/web_services.py), run as a child process on a free loopback port and killed when this
    goes. The port test of the stand-in really connects to the address and port it is given. */
class WebServiceStandIn
{
public:
    WebServiceStandIn();
    ~WebServiceStandIn();

    /** 0 when it did not start. */
    int port() const noexcept { return boundPort; }
    juce::String baseAddress() const { return "http://127.0.0.1:" + juce::String (boundPort); }

    /** Points the settings of both services at this stand-in. */
    void useInSettings() const;

    /** Freezes the services (SIGSTOP) or lets them run again (SIGCONT): a request made meanwhile is
        answered only after resume(), so a test can look at what is shown while it is under way. */
    void pause();
    void resume();

private:
    ChildProgram process;
    int boundPort = 0;
};
} // namespace tambrel::test

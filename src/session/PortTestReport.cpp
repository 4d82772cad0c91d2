/*
 * Turns the outcome of a port test into the headline, tone and detail text to show. forVerdict
 * compares the verdict with PortCheck's texts one after the other, while the other reports cover a
 * running test and the refusals to start one. Nothing is stored: each call builds its result from
 * its arguments and fixed texts.
 */
#include "session/PortTestReport.h"

#include "session/PortCheck.h"

namespace corvala
{
// The comparisons are by content, so a verdict that has travelled as a juce::String still matches
// PortCheck's constants.
PortTestReport PortTestReport::forVerdict (const juce::String& verdict, int port, const juce::String& serviceHost)
{
    const juce::String p (port);
    if (verdict == PortCheck::open)
        return { "Port open - musicians can connect!", Tone::ok,
                 "The test service reached your server from the internet. Your router forwards TCP port " + p +
                     " correctly and no firewall is blocking it. Give musicians your public IP and this port." };

    if (verdict == PortCheck::closed)
        return { "Port closed - connection was refused.", Tone::error,
                 "The test reached your network, but nothing answered on port " + p +
                     ". Most likely the router has no port forwarding rule for this port, or it points to the wrong "
                     "PC.\n\nHow to fix:\n1. In your router, forward TCP port " +
                     p +
                     " to this PC's local IP (see above, \"Show IPs\").\n2. Allow Tambrel through your firewall (for "
                     "example ufw or firewalld): open TCP port " +
                     p +
                     ".\n3. Alternatively skip all of this and use \"Host Tambrel Server\" - it needs no open port." };

    if (verdict == PortCheck::timedOut)
        return { "No answer - the connection attempt timed out.", Tone::error,
                 "The connection attempt was silently dropped. Typical causes:\n- No port forwarding rule, and the "
                 "router drops unknown traffic.\n- Your ISP uses CGNAT / DS-Lite (shared public IP): incoming "
                 "connections are impossible, no router setting can fix that.\n\nIf port forwarding is set up "
                 "correctly and it still times out, you are probably behind CGNAT - use \"Host Tambrel Server\" "
                 "instead, it works without any open port." };

    // Takes "offline" and also any text not matched above, so a verdict added to PortCheck would
    // read as an unreachable service until it gets its own branch. The tone is a warning and not
    // an error, because the port itself was not judged.
    return { "Test service not reachable.", Tone::warning,
             "The external test service (" + serviceHost +
                 ") could not be contacted. This says nothing about your port - your own internet connection may be "
                 "down, or the service is temporarily offline. Try again in a minute." };
}

// The seconds come from the same constant that ends the check: 15000 / 1000 gives "up to 15 s".
// The division drops fractions, so a limit of 15500 would still promise 15.
PortTestReport PortTestReport::testing (int port, const juce::String& serviceHost)
{
    return { "Testing... (up to " + juce::String (PortCheck::worstCaseMs / 1000) + " s)", Tone::muted,
             "An external service (" + serviceHost + ") is trying to open a TCP connection to your public IP on port " +
                 juce::String (port) + " - exactly what a musician's app would do." };
}

PortTestReport PortTestReport::serverNotRunning()
{
    return { "Server is not running.", Tone::warning,
             "Nothing is listening on your port right now, so a test would always fail. Start \"Host Server\" from "
             "the Connect menu first, then run the test." };
}

// PortTest::start has already begun a new lookup when it refuses for this reason, so waiting and
// trying again can succeed.
PortTestReport PortTestReport::publicIpUnknown()
{
    return { "Public IP unknown - can't run the test.", Tone::warning,
             "Your public IP address could not be detected yet. Check that your internet connection works, wait a "
             "moment and try again." };
}

// An empty publicIp means that no lookup has answered yet. The text for a failed lookup is not
// empty and is shown as it stands, so "detecting..." does not stay after a failure.
juce::String PortTestReport::ipLine (bool showIps, const juce::String& localAddress, const juce::String& publicIp)
{
    if (!showIps)
        return "IPs hidden";
    return "Local IP: " + localAddress + "    |    Public IP: " + (publicIp.isNotEmpty() ? publicIp : "detecting...");
}
} // namespace corvala

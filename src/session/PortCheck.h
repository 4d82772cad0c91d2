#pragma once

#include <atomic>
#include <functional>

#include <juce_core/juce_core.h>

#include "session/Clock.h"
#include "session/HttpGet.h"

namespace corvala
{
/**
    The exchanges with the two web services of the port test, each a blocking call for a background
    thread: the public-address lookup (plain text from a GET of its address) and the TCP port check
    (a "check-tcp" request, then "check-result" polls read as JSON). Also the pure rules around them:
    which answer counts as an address, which local address to show, and the verdicts' texts.
*/
class PortCheck
{
public:
    /** What the exchanges use instead of the real network and time. */
    struct Services
    {
        HttpGet httpGet;
        std::function<void (int milliseconds)> sleep;
        Clock clock;
    };

    /** Verdicts of a port check. */
    static constexpr const char* open = "open";
    static constexpr const char* closed = "closed";
    static constexpr const char* timedOut = "timeout";
    static constexpr const char* offline = "offline";

    static constexpr int requestTimeoutMs = 5000;
    static constexpr int maxPolls = 12;
    static constexpr int pollIntervalMs = 1000;
    /** The longest a check may take, requests included; the waiting text promises it. */
    static constexpr int worstCaseMs = 15000;
    /** Answers are read up to this size. */
    static constexpr int maxAnswerBytes = 64 * 1024;

    /** Set by a running check; read by whoever waits for it. */
    struct Progress
    {
        std::atomic<bool> cancelled{ false };     ///< set by the owner: end at the next step
        std::atomic<bool> haveRequestId{ false }; ///< the service took the request
    };

    /** Asks the port-test service at serviceAddress to open a TCP connection to address:port and
        returns the verdict; ends with "timeout" once worstCaseMs have passed on the services' clock. */
    static juce::String runPortCheck (const Services& services, const juce::String& serviceAddress,
                                      const juce::String& address, int port, Progress& progress);

    /** The verdict while a check has not ended: what it would say if it ended now. */
    static juce::String verdictSoFar (const Progress& progress);

    /** The caller's public IPv4 address as the lookup service at lookupAddress tells it, or an empty
        string when it is unreachable or answers anything else. */
    static juce::String lookupPublicIp (const Services& services, const juce::String& lookupAddress);

    /** True for a dotted-quad IPv4 address without leading zeros ("203.0.113.7"). */
    static bool isIpv4Literal (const juce::String& text);

    /** The local address to show from the system's list: skipping IPv6 and 127.0.0.1, the first in
        192.168/16 or 10/8, else the first at all, else "unknown". */
    static juce::String chooseLocalAddress (const juce::StringArray& addresses);

    /** The host name of a service's address, as the texts name it. */
    static juce::String serviceHost (const juce::String& serviceAddress);

    /** The request headers of both port-test requests. */
    static constexpr const char* requestHeaders = "Accept: application/json\r\nUser-Agent: Corvala\r\n";

private:
    static juce::String pollVerdict (const juce::var& result);
};
} // namespace corvala

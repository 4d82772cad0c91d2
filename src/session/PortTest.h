#pragma once

#include <functional>
#include <memory>

#include <juce_events/juce_events.h>

#include "session/PortCheck.h"

namespace corvala
{
/**
    The host's public address and its port test, as the Test Port page uses them: looks the address up
    and runs port checks on short-lived background threads, one check at a time, and reports on the
    message thread. The services' addresses are settings, read when a request starts.

    A check is never waited for: leaving the session only tells it to stop, and its late report is
    dropped. The report arrives at the latest when the promised worst case has passed on the clock,
    even if a request is still stuck.
*/
class PortTest : private juce::Timer
{
public:
    explicit PortTest (PortCheck::Services services);
    ~PortTest() override;

    /** What the public address reads before the first lookup answered: empty. After a failed lookup: */
    static constexpr const char* notDetectable = "not detectable";

    /** Starts a lookup of the public address unless one is under way. */
    void fetchPublicIp();
    /** Empty until the first lookup answered, then the address or "not detectable". */
    const juce::String& getPublicIp() const noexcept { return publicIp; }

    enum class Start
    {
        started,
        alreadyRunning,
        serverNotListening, ///< off, or a relay room: nothing listens on a port of ours
        publicIpUnknown     ///< refused; a new lookup has started
    };

    /** "Run test": checks port from the internet when the server listens on it and the public address
        is known. */
    Start start (bool serverListening, int port);
    bool isRunning() const noexcept { return running; }

    /** The port-test service's host name, as the texts show it. */
    juce::String serviceHost() const;

    // Reports, on the message thread.
    std::function<void()> onPublicIpChanged;
    std::function<void (const juce::String& verdict, int port)> onFinished;

private:
    struct Job;

    void timerCallback() override;
    void publicIpArrived (const juce::String& text);
    void finish (const juce::String& verdict, int port);

    const PortCheck::Services services;
    juce::String publicIp;
    bool lookupRunning = false;
    bool running = false;
    std::shared_ptr<Job> job; // the check under way
    juce::uint32 startedMs = 0;

    JUCE_DECLARE_WEAK_REFERENCEABLE (PortTest)
    JUCE_DECLARE_NON_COPYABLE (PortTest)
};
} // namespace corvala

#pragma once

#include <juce_core/juce_core.h>

namespace corvala
{
/** What the Test Port page says: a headline in a tone and a detail text, for each state of a test. */
struct PortTestReport
{
    enum class Tone
    {
        muted,
        ok,
        warning,
        error
    };

    juce::String headline;
    Tone tone = Tone::muted;
    juce::String detail;

    /** The explanation of a PortCheck verdict for port. */
    static PortTestReport forVerdict (const juce::String& verdict, int port, const juce::String& serviceHost);
    /** While a test runs. */
    static PortTestReport testing (int port, const juce::String& serviceHost);
    /** Refused: nothing of ours listens on a port. */
    static PortTestReport serverNotRunning();
    /** Refused: the public address is not known. */
    static PortTestReport publicIpUnknown();

    /** The address line: hidden, or the local and the public address ("detecting..." while empty). */
    static juce::String ipLine (bool showIps, const juce::String& localAddress, const juce::String& publicIp);
};
} // namespace corvala

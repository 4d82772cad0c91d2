/*
 * Runs typed relay addresses through parseRelayAddress with a fallback host and port, and checks
 * both parts of each result.
 */
#include <gtest/gtest.h>

#include "session/RelayAddress.h"

namespace
{
TEST (RelayAddress, ReadsHostAndPortTheWayBothRolesDo)
{
    struct Case
    {
        const char* text;
        const char* host;
        int port;
    };
    // An empty, non-numeric, zero or negative port falls back to 47900, while 99999 is clamped to
    // 65535. Brackets keep the colons of an IPv6 address apart from the port's, and empty ones
    // count as no host.
    const Case cases[] = {
        { "relay.example.org", "relay.example.org", 47900 },
        { "relay.example.org:5000", "relay.example.org", 5000 },
        { " h:0 ", "h", 47900 },
        { "h:", "h", 47900 },
        { "h:abc", "h", 47900 },
        { "h:-7", "h", 47900 },
        { " h : 5001 ", "h", 5001 },
        { ":5000", "10.1.2.3", 5000 },
        { "", "10.1.2.3", 47900 },
        { "   ", "10.1.2.3", 47900 },
        { "h:99999", "h", 65535 },
        { "[::1]:5000", "::1", 5000 },
        { "[fe80::2]", "fe80::2", 47900 },
        { "[::1]:", "::1", 47900 },
        { "[]:5000", "10.1.2.3", 5000 },
    };
    for (const auto& c : cases)
    {
        const auto address = corvala::parseRelayAddress (c.text, "10.1.2.3", 47900);
        EXPECT_EQ (address.host, juce::String (c.host)) << "'" << c.text << "'";
        EXPECT_EQ (address.port, c.port) << "'" << c.text << "'";
    }
}
} // namespace

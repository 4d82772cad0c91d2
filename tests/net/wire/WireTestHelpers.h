/*
 * Gives the wire tests hex conversion in both directions and a ready pair of sessions with fixed
 * keys, so no handshake has to run first.
 */
#pragma once

#include <string>
#include <vector>

#include <juce_core/juce_core.h>

#include "net/wire/SecureSession.h"

namespace tambrel::test
{
// Takes two digits per byte, so "0aff" gives 10 and 255. An odd last digit is ignored, and a pair
// that does not start as a hex number makes std::stoi throw.
inline std::vector<unsigned char> fromHex (const std::string& hex)
{
    std::vector<unsigned char> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back (static_cast<unsigned char> (std::stoi (hex.substr (i, 2), nullptr, 16)));
    return out;
}

inline std::string toHex (const void* data, size_t size)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    const auto* p = static_cast<const unsigned char*> (data);
    for (size_t i = 0; i < size; ++i)
    {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}

/** Two established sessions that talk to each other (a's send key is b's receive key and back). */
inline void makeSessionPair (corvala::SecureSession& a, corvala::SecureSession& b)
{
    // The two directions get different keys. Counters are not touched, so pass new sessions or
    // ones whose counters already match.
    for (unsigned char i = 0; i < corvala::frameKeySize; ++i)
    {
        a.sendKey[i] = b.receiveKey[i] = static_cast<unsigned char> (0x10 + i);
        a.receiveKey[i] = b.sendKey[i] = static_cast<unsigned char> (0xa0 + i);
    }
    a.established = b.established = true;
}
} // namespace tambrel::test

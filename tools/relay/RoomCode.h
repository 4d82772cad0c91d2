#pragma once

#include <string>

namespace corvala::relay
{
/** Room codes: ten characters of Crockford's base 32 (digits and upper-case letters without I, L, O
    and U), so a code read out or copied by hand cannot be mistaken for another. 32^10 = 2^50 codes. */
struct RoomCode
{
    static constexpr std::size_t length = 10;
    static constexpr const char* alphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

    /** A fresh code from the system's random source, every character equally likely. */
    static std::string random();

    /** The code as issued: upper case, with O read as 0 and I or L as 1. Any other character stays as
        it is, so a code with one cannot match. */
    static std::string normalise (std::string typed);
};
} // namespace corvala::relay

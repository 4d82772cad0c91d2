/*
 * Draws room codes from the system's random source and brings typed ones into the same form, so
 * that a plain map lookup can compare them.
 */
#include "RoomCode.h"

#include <cctype>
#include <cstring>
#include <sys/random.h>

namespace corvala::relay
{
namespace
{
unsigned char randomByte()
{
    for (;;)
    {
        unsigned char byte = 0;
        if (getrandom (&byte, 1, 0) == 1)
            return byte;
    }
}
} // namespace

std::string RoomCode::random()
{
    static_assert (256 % 32 == 0, "each character must be equally likely");
    const auto size = static_cast<unsigned char> (std::strlen (alphabet));
    std::string code;
    while (code.size() < length)
        code.push_back (alphabet[randomByte() % size]);
    return code;
}

std::string RoomCode::normalise (std::string typed)
{
    for (auto& c : typed)
    {
        c = static_cast<char> (std::toupper (static_cast<unsigned char> (c)));
        if (c == 'O')
            c = '0';
        else if (c == 'I' || c == 'L')
            c = '1';
    }
    return typed;
}
} // namespace corvala::relay

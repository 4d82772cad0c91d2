/*
 * Runs a table of second counts through formatMinutesSeconds and compares the texts: fractions are
 * dropped, minutes are not folded into hours, and negative or NaN input reads as 0:00.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "storage/TimeFormat.h"

namespace
{
TEST (TimeFormat, MinutesAndSecondsOfAnyValue)
{
    const auto infinity = std::numeric_limits<double>::infinity();
    // The largest time is 2147483647 s = 35791394 * 60 + 7.
    const struct
    {
        double seconds;
        const char* text;
    } cases[] = {
        { 0.0, "0:00" },
        { 59.9, "0:59" },
        { 61.0, "1:01" },
        { 3600.0, "60:00" },
        { -3.0, "0:00" },
        { std::nan (""), "0:00" },
        { -infinity, "0:00" },
        // Past what 32 bits of seconds hold: the largest time, never an overflowed one.
        { infinity, "35791394:07" },
        { 1e12, "35791394:07" },
        { 2147483647.0, "35791394:07" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (corvala::formatMinutesSeconds (c.seconds), c.text) << c.seconds;
}
} // namespace

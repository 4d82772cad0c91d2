/*
 * Checks that countText joins a number to its noun and adds an s for 0, 2, 11 and -1.
 */
#include <gtest/gtest.h>

#include "storage/CountText.h"

TEST (CountText, OneIsSingularEveryOtherCountPlural)
{
    const struct
    {
        int count;
        const char* text;
    } cases[] = { { 0, "0 stems" }, { 1, "1 stem" }, { 2, "2 stems" }, { 11, "11 stems" }, { -1, "-1 stems" } };
    for (const auto& c : cases)
        EXPECT_EQ (corvala::countText (c.count, "stem"), c.text);
}

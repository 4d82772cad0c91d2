/*
 * Builds notes for the application "Player" in both forms and runs a table of shown texts through
 * afterUndo. The texts that are or end in Player's own note must come back empty; those of other
 * applications, an error and an empty text must come back unchanged.
 */
#include <gtest/gtest.h>

#include "session/AppRouteNote.h"

using corvala::AppRouteNote;

// Undoing a route ("You" on again) takes back the note that the application plays into the cable
// only, and only that note.
TEST (AppRouteNote, UndoingARouteTakesBackOnlyItsOwnNote)
{
    const auto kept = AppRouteNote::routed ("Player", true);
    const auto untilQuit = AppRouteNote::routed ("Player", false);

    struct Case
    {
        const char* what;
        juce::String shown, expected;
    };
    const Case cases[] = {
        { "the note of a route the server keeps", kept, {} },
        { "the note of a route until the application quits", untilQuit, {} },
        { "the note after the warning of why it was routed",
          "This sound server can't tap an app's audio - the app was routed into the cable instead (you won't hear "
          "it). " +
              untilQuit,
          {} },
        { "another application's note", AppRouteNote::routed ("Radio", true), AppRouteNote::routed ("Radio", true) },
        { "an application whose name holds this one's", AppRouteNote::routed ("Player Two", false),
          AppRouteNote::routed ("Player Two", false) },
        { "an error", "Could not open the device: busy", "Could not open the device: busy" },
        { "nothing", {}, {} },
    };

    for (auto& c : cases)
        EXPECT_EQ (AppRouteNote::afterUndo (c.shown, "Player"), c.expected) << c.what;

    EXPECT_TRUE (kept.contains ("plays into the cable only")) << kept;
    // If both forms read the same, the second row of the table would only repeat the first, so
    // their difference is checked as well.
    EXPECT_NE (kept, untilQuit);
}

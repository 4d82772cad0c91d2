#pragma once

#include <juce_core/juce_core.h>

#include "net/JamServer.h"
#include "session/RecordingList.h"

namespace corvala
{
/**
    Offering the host's recordings to the musicians: the choice of who gets one (a menu the view
    shows), the offer itself over the server, and what follows a finished jam recording (the
    automatic offers to the musicians who asked for them). Message thread only.
*/
class HostRecordingOffers
{
public:
    /** beingWritten (may be empty) tells the recordings this program is still writing. */
    explicit HostRecordingOffers (JamServer& jamServer, RecordingList::IsBeingWritten beingWritten = {})
        : server (jamServer), isBeingWritten (std::move (beingWritten))
    {
    }

    /** Who a recording can go to: one item per signed-in musician (item id = position + 1) and, with
        two or more, "All musicians" (allMusiciansItem). No names: nobody to send to. */
    struct Menu
    {
        juce::String header;
        juce::StringArray names;  ///< who each item offers to
        juce::StringArray labels; ///< each name as the menu shows it
        bool withAll = false;
    };

    static constexpr int allMusiciansItem = 1000;
    static constexpr const char* nobodyConnected =
        "No musicians connected - start the server and wait for them to join.";

    Menu makeMenu (const juce::String& songName) const;

    /** What an offer or a saved recording leaves for the user. */
    struct Report
    {
        bool ok = false;
        juce::StringArray logLines;
        juce::String status; ///< for the status line (the Recordings window, or the main page)
    };

    /** Offers the recording in folder to the musician of itemId in the menu's names (or all of them).
        itemId 0 (the menu dismissed) offers nothing and reports nothing. A recording that is not
        whole (still being written, or left incomplete) or whose meta.json is refused is offered to
        nobody; the status says why. */
    Report send (int itemId, const Menu& menu, const juce::File& folder, const juce::String& songName);

    /** A jam recording was finished: ok, or failed with error. A failed one is logged and offered to
        nobody. */
    Report jamRecordingSaved (const juce::File& folder, bool ok = true, const juce::String& error = {});

private:
    JamServer& server;
    RecordingList::IsBeingWritten isBeingWritten;

    JUCE_DECLARE_NON_COPYABLE (HostRecordingOffers)
};
} // namespace corvala

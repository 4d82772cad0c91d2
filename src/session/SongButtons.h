#pragma once

#include "session/MusicianJam.h"

namespace corvala
{
/** What decides which song buttons of the musician's main page can be pressed. */
struct SongButtonInputs
{
    bool hostSongSelected = false;
    int hostStems = 0, hostPresentStems = 0; // of the selected host song
    bool ownSongSelected = false;
    bool connected = false;
    MusicianJamPhase phase = MusicianJamPhase::Idle;
    bool downloading = false;
    bool uploading = false;
    bool loading = false; // a song is being decoded for the player
};

/** Enabled or not: "Download", "Delete", "Load", "Remove" and "Send to host". */
struct SongButtonStates
{
    bool download = false, del = false, load = false, remove = false, send = false;
    /** Why "Remove" and "Send to host" cannot be pressed (their tooltips); empty while they can. */
    juce::String removeWhy, sendWhy;

    bool operator== (const SongButtonStates& o) const
    {
        return download == o.download && del == o.del && load == o.load && remove == o.remove && send == o.send &&
               removeWhy == o.removeWhy && sendWhy == o.sendWhy;
    }
};

/** Nothing that changes songs while a jam is prepared or runs, or while stems download; "Download"
    only for a song with stems missing, "Load" only for a complete one (or an own song) and not while a
    song is still being decoded (every press would start another full decode). No song goes
    to the host during a jam either: the upload would hold up the played part. */
SongButtonStates songButtonRules (const SongButtonInputs& in);
} // namespace corvala

/*
 * Derives the song buttons' states and two tooltips from one set of inputs, keeping nothing
 * between calls.
 */
#include "session/SongButtons.h"

namespace corvala
{
SongButtonStates songButtonRules (const SongButtonInputs& in)
{
    const auto idle = in.phase == MusicianJamPhase::Idle && !in.downloading;
    // A song listed with no stems does not count as complete, although 0 present equals 0 listed.
    const auto complete = in.hostSongSelected && in.hostStems > 0 && in.hostPresentStems == in.hostStems;

    SongButtonStates out;
    out.download = in.hostSongSelected && in.connected && idle && !complete;
    out.del = in.hostSongSelected && idle && in.hostPresentStems > 0;
    out.load = idle && !in.loading && (complete || in.ownSongSelected);
    out.remove = in.ownSongSelected && idle;
    // Tests the phase rather than idle, so a running download does not block sending.
    out.send = in.ownSongSelected && in.connected && !in.uploading && in.phase == MusicianJamPhase::Idle;

    const auto jamOn = in.phase != MusicianJamPhase::Idle;
    // These branches mirror the conditions of remove and send above; a condition added there needs
    // its reason here, or the button is disabled with an empty tooltip.
    if (!in.ownSongSelected)
        out.removeWhy = out.sendWhy = "Select one of your songs first.";
    else if (jamOn)
    {
        out.removeWhy = "Not while a jam is prepared or running.";
        out.sendWhy = "Not while a jam is prepared or running: the upload would hold up the jam's audio.";
    }
    else
    {
        if (!out.remove)
            out.removeWhy = "Not while stems are downloading.";
        if (!in.connected)
            out.sendWhy = "Connect to a host first.";
        else if (in.uploading)
            out.sendWhy = "A song is being sent to the host.";
    }
    return out;
}
} // namespace corvala

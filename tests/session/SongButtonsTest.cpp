#include <gtest/gtest.h>

#include "session/SongButtons.h"

using corvala::MusicianJamPhase;

namespace
{
// Selection: "-" nothing, "own" an own song, "h a/b" a host song with a of its b stems present.
corvala::SongButtonInputs inputs (const std::string& selection, bool connected, MusicianJamPhase phase,
                                  bool downloading, bool uploading)
{
    corvala::SongButtonInputs in;
    in.connected = connected;
    in.phase = phase;
    in.downloading = downloading;
    in.uploading = uploading;
    if (selection == "own")
        in.ownSongSelected = true;
    else if (selection != "-")
    {
        in.hostSongSelected = true;
        in.hostPresentStems = selection[2] - '0';
        in.hostStems = selection[4] - '0';
    }
    return in;
}

std::string flags (const corvala::SongButtonStates& s)
{
    // Download, Delete, Load, Remove, Send to host
    return std::string() + (s.download ? 'D' : '.') + (s.del ? 'X' : '.') + (s.load ? 'L' : '.') +
           (s.remove ? 'R' : '.') + (s.send ? 'S' : '.');
}
} // namespace

TEST (SongButtons, FollowSelectionConnectionJamPhaseAndTransfers)
{
    using P = MusicianJamPhase;
    const struct
    {
        const char* selection;
        bool connected;
        P phase;
        bool downloading, uploading;
        const char* enabled;
    } cases[] = {
        { "-", false, P::Idle, false, false, "....." },
        { "-", true, P::Idle, false, false, "....." },
        // a complete host song: delete and load, never download
        { "h 2/2", false, P::Idle, false, false, ".XL.." },
        { "h 2/2", true, P::Idle, false, false, ".XL.." },
        // partly present: download only while connected; no load
        { "h 1/2", false, P::Idle, false, false, ".X..." },
        { "h 1/2", true, P::Idle, false, false, "DX..." },
        { "h 0/2", true, P::Idle, false, false, "D...." },
        // a song without stems is not complete: "Download" (which then queues nothing), no load
        { "h 0/0", true, P::Idle, false, false, "D...." },
        { "h 0/0", false, P::Idle, false, false, "....." },
        // every phase but Idle, and a running download, lock the song buttons
        { "h 1/2", true, P::Checking, false, false, "....." },
        { "h 2/2", true, P::Loading, false, false, "....." },
        { "h 2/2", true, P::Ready, false, false, "....." },
        { "h 2/2", true, P::Countdown, false, false, "....." },
        { "h 2/2", true, P::Running, false, false, "....." },
        { "h 1/2", true, P::Idle, true, false, "....." },
        { "h 2/2", true, P::Idle, false, true, ".XL.." },
        // own songs: load and remove while idle; send while connected and not uploading
        { "own", false, P::Idle, false, false, "..LR." },
        { "own", true, P::Idle, false, false, "..LRS" },
        { "own", true, P::Idle, false, true, "..LR." },
        { "own", true, P::Idle, true, false, "....S" },
        { "own", true, P::Ready, false, false, "....." }, // an upload would hold up the jam's audio
        { "own", true, P::Checking, false, false, "....." },
        { "own", true, P::Running, false, true, "....." },
        { "own", false, P::Countdown, false, false, "....." },
    };
    for (const auto& c : cases)
        EXPECT_EQ (
            flags (corvala::songButtonRules (inputs (c.selection, c.connected, c.phase, c.downloading, c.uploading))),
            c.enabled)
            << c.selection << " connected " << c.connected << " phase " << (int) c.phase << " downloading "
            << c.downloading << " uploading " << c.uploading;
}

TEST (SongButtons, DisabledOwnSongButtonsSayWhy)
{
    using P = MusicianJamPhase;
    const char* const jamRemove = "Not while a jam is prepared or running.";
    const char* const jamSend = "Not while a jam is prepared or running: the upload would hold up the jam's audio.";
    const struct
    {
        const char* selection;
        bool connected;
        P phase;
        bool downloading, uploading;
        const char *removeWhy, *sendWhy;
    } cases[] = {
        { "-", true, P::Idle, false, false, "Select one of your songs first.", "Select one of your songs first." },
        { "h 2/2", true, P::Idle, false, false, "Select one of your songs first.", "Select one of your songs first." },
        { "own", true, P::Idle, false, false, "", "" },
        { "own", false, P::Idle, false, false, "", "Connect to a host first." },
        { "own", true, P::Idle, false, true, "", "A song is being sent to the host." },
        { "own", true, P::Idle, true, false, "Not while stems are downloading.", "" },
        { "own", true, P::Checking, true, false, jamRemove, jamSend },
        { "own", false, P::Running, false, true, jamRemove, jamSend },
    };
    for (const auto& c : cases)
    {
        const auto states =
            corvala::songButtonRules (inputs (c.selection, c.connected, c.phase, c.downloading, c.uploading));
        EXPECT_EQ (states.removeWhy, c.removeWhy) << c.selection << " phase " << (int) c.phase;
        EXPECT_EQ (states.sendWhy, c.sendWhy) << c.selection << " phase " << (int) c.phase;
        // A reason is given exactly when the button is off.
        EXPECT_EQ (states.remove, states.removeWhy.isEmpty()) << c.selection << " phase " << (int) c.phase;
        EXPECT_EQ (states.send, states.sendWhy.isEmpty()) << c.selection << " phase " << (int) c.phase;
    }
}

#include "session/SongButtons.h"

namespace corvala
{
SongButtonStates songButtonRules (const SongButtonInputs& in)
{
    const auto idle = in.phase == MusicianJamPhase::Idle && !in.downloading;
    const auto complete = in.hostSongSelected && in.hostStems > 0 && in.hostPresentStems == in.hostStems;

    SongButtonStates out;
    out.download = in.hostSongSelected && in.connected && idle && !complete;
    out.del = in.hostSongSelected && idle && in.hostPresentStems > 0;
    out.load = idle && (complete || in.ownSongSelected);
    out.remove = in.ownSongSelected && idle;
    out.send = in.ownSongSelected && in.connected && !in.uploading;
    return out;
}
} // namespace corvala

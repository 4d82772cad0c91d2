#pragma once

#include <vector>

#include "storage/DownloadedSongStore.h"
#include "storage/LibrarySong.h"
#include "storage/SongLoader.h"

namespace corvala
{
/** A downloaded host song in the form the engine loads: id, name, rate, length and folder, with each
    stem's file, size and name (the stems' own rates are not known here and stay at their default). */
LibrarySong asLibrarySong (const DownloadedSong& song);

/** One decode request per stem of a downloaded song, in stem order, with the mix stored for it. */
std::vector<songloader::StemRequest> stemLoadRequests (const DownloadedSong& song);

/** One decode request per stem of an own song, at 0 dB and not muted (own songs store no mix). */
std::vector<songloader::StemRequest> stemLoadRequests (const LibrarySong& song);

/** The requests' files, in request order. */
juce::Array<juce::File> stemFiles (const std::vector<songloader::StemRequest>& requests);
} // namespace corvala

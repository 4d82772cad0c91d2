/*
 * Converts stored songs into the forms used for loading: a DownloadedSong into a LibrarySong,
 * either kind into decode requests, and requests into a plain list of files. The stem order is
 * kept throughout, so entries of these lists match by index.
 */
#include "session/SongLoadRequests.h"

#include "peer/PeerNames.h"

namespace corvala
{
LibrarySong asLibrarySong (const DownloadedSong& song)
{
    LibrarySong out;
    out.id = song.id;
    out.name = song.name;
    out.sampleRate = song.sampleRate;
    out.lengthSamples = song.lengthSamples;
    out.folder = song.folder;
    for (const auto& stem : song.stems)
    {
        LibraryStem s;
        s.id = stem.id;
        s.name = stem.name;
        s.fileName = stem.fileName;
        s.fileSize = stem.fileSize;
        out.stems.add (s);
    }
    return out;
}

std::vector<songloader::StemRequest> stemLoadRequests (const DownloadedSong& song)
{
    std::vector<songloader::StemRequest> requests;
    // Joins folder and file name through peerNamedChild, as the overload for own songs does, so
    // both kinds resolve a stem's file alike.
    for (const auto& stem : song.stems)
        requests.push_back ({ peerNamedChild (song.folder, stem.fileName), stem.name, stem.gainDb, stem.mute });
    return requests;
}

std::vector<songloader::StemRequest> stemLoadRequests (const LibrarySong& song)
{
    std::vector<songloader::StemRequest> requests;
    for (const auto& stem : song.stems)
        requests.push_back ({ peerNamedChild (song.folder, stem.fileName), stem.name, 0.0f, false });
    return requests;
}
juce::Array<juce::File> stemFiles (const std::vector<songloader::StemRequest>& requests)
{
    juce::Array<juce::File> files;
    // Two requests for the same file add it twice, which keeps the count equal to the number of
    // requests.
    for (const auto& request : requests)
        files.add (request.file);
    return files;
}
} // namespace corvala

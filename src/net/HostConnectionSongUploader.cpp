#include "net/HostConnectionSongUploader.h"

namespace corvala
{
HostConnection::SongUploader::SongUploader (HostConnection& owner)
    : juce::Thread ("corvala-song-upload"), connection (owner)
{
}

HostConnection::SongUploader::~SongUploader()
{
    // The owner stops this thread in disconnect, after the connection has ended.
    jassert (!isThreadRunning());
}

void HostConnection::SongUploader::run()
{
    connection.runSongUpload (*this);
}
} // namespace corvala

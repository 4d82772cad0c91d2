/*
 * Takes in a song as a run of announced files and hands its folder over only when each file begun
 * came whole. begin() sets the id and the budget, openFile(), write() and closeFile() then run
 * file by file, and finish() or abandon() ends the upload. The first failure deletes the folder
 * and is remembered, so later files and data are dropped, but the id stays set until the upload is
 * ended.
 */
#include "net/JamServerUploadReceiver.h"

#include "peer/PeerNames.h"
#include "peer/PeerText.h"

namespace corvala
{
namespace
{
const char* const tooLarge = "The song is larger than the upload limit of 2 GiB.";

/** A file name the musician chose, as the host's log shows it. */
juce::String shown (const juce::String& fileName)
{
    return cleanPeerText (fileName, maxShownPeerTextLength);
}
} // namespace

JamServer::Connection::UploadReceiver::~UploadReceiver()
{
    abandon();
}

void JamServer::Connection::UploadReceiver::begin (const juce::String& offerId, int numFiles, juce::int64 offerTotal)
{
    abandon();
    // Set before anything below can fail, since fail() ignores calls while the id is empty.
    id = offerId;
    offer = OfferBudget (numFiles, offerTotal);

    folder = peerNamedChild (incoming, juce::File::createLegalFileName (offerId) + ".part");

    // The id was checked already; the parent test keeps that promise should the check ever change.
    if (incoming == juce::File() || folder.getParentDirectory() != incoming || !incoming.createDirectory().wasOk())
    {
        // Forgotten before fail() runs, which would otherwise delete a folder that may not lie
        // directly in incoming.
        folder = juce::File();
        fail ("Could not create the upload folder.");
        return;
    }

    // Clears what an earlier upload with the same id may have left, so old files cannot end up in
    // this song.
    folder.deleteRecursively();
    if (!folder.createDirectory().wasOk())
        fail ("Could not create the upload folder.");
}

void JamServer::Connection::UploadReceiver::openFile (const juce::String& name, juce::int64 announcedSize)
{
    // Closing the previous file may itself fail the upload, so the failure is tested only
    // afterwards.
    closeFile();
    if (!isReceiving() || failure.isNotEmpty())
        return;

    // Compared by subtraction, because adding a huge announced size to totalBytes could overflow.
    if (announcedSize < 0 || announcedSize > maxUploadBytes - totalBytes)
        return fail (tooLarge);
    switch (offer.begin (announcedSize))
    {
        case OfferBudget::Refusal::tooManyFiles:
            return fail ("The musician sent more files than the " + juce::String (offer.getFiles()) + " it offered.");
        case OfferBudget::Refusal::tooManyBytes:
            return fail ("The musician sent more than the " + juce::String (offer.getBytes()) + " bytes it offered.");
        case OfferBudget::Refusal::none:
            break;
    }

    const auto target = peerNamedChild (folder, name);
    if (target == juce::File())
        return fail ("Refused the file name \"" + shown (name) + "\".");

    // A file of the same name is replaced; anything else in the way (a folder) fails the upload.
    target.deleteFile();
    stream = std::make_unique<juce::FileOutputStream> (target, 16384);
    // A JUCE output stream opens an existing file at its end, so a position other than 0 means the
    // old content is still there and the new data would be appended to it.
    if (!stream->openedOk() || stream->getPosition() != 0)
    {
        stream.reset();
        return fail ("Could not write " + shown (name));
    }

    fileName = name;
    // A name sent twice keeps its first place in the order, but the bytes of both files count
    // towards the totals.
    fileOrder.addIfNotAlreadyThere (name);
    expectedBytes = announcedSize;
    fileBytes = 0;
}

void JamServer::Connection::UploadReceiver::write (const void* data, size_t size)
{
    if (stream == nullptr)
        return;

    if ((juce::int64) size > maxUploadBytes - totalBytes)
        return fail (tooLarge);
    // With 10 bytes announced and 8 written, a block of 2 still fits and one of 3 fails before any
    // of it is written.
    if ((juce::int64) size > expectedBytes - fileBytes)
        return fail ("The musician sent more of " + shown (fileName) + " than it announced.");

    if (!stream->write (data, size))
        return fail ("Could not write " + shown (fileName));

    fileBytes += (juce::int64) size;
    totalBytes += (juce::int64) size;
}

void JamServer::Connection::UploadReceiver::closeFile()
{
    if (stream == nullptr)
        return;

    // Up to 16384 bytes may still sit in the buffer, so a full disk can show only here; the status
    // is read after the flush and before the stream goes.
    stream->flush();
    const bool written = stream->getStatus().wasOk();
    stream.reset();

    if (!written)
        fail ("Could not write " + shown (fileName));
    else if (fileBytes != expectedBytes)
        fail ("The file " + shown (fileName) + " did not arrive whole.");
}

void JamServer::Connection::UploadReceiver::fail (const juce::String& error)
{
    if (!isReceiving() || failure.isNotEmpty())
        return;

    failure = error;
    // The stream is closed first so that no open file stands in the way of deleting the folder.
    closeStream();
    if (folder != juce::File())
        folder.deleteRecursively();

    if (onFailure)
        onFailure (error);
}

juce::File JamServer::Connection::UploadReceiver::finish (bool musicianOk, juce::String& error,
                                                          juce::StringArray& fileNames)
{
    // The last file is checked before the outcome is decided: if it is short, failure is set and
    // the folder is not returned, even with musicianOk true.
    closeFile();

    juce::File result;
    if (failure.isNotEmpty())
        error = failure;
    else if (musicianOk)
        result = folder;

    fileNames.clear();
    if (result != juce::File())
    {
        folder = juce::File(); // kept: it is the host view's now
        fileNames = fileOrder;
    }

    // Resets the state for the next upload. The folder is deleted here only if it was not handed
    // over above.
    abandon();
    return result;
}

// Also runs at the start of begin(), at the end of finish() and on destruction, so it must work
// with nothing open. It does not call onFailure.
void JamServer::Connection::UploadReceiver::abandon()
{
    closeStream();
    if (folder != juce::File())
        folder.deleteRecursively();

    id.clear();
    folder = juce::File();
    failure.clear();
    fileOrder.clear();
    totalBytes = 0;
    offer = {};
}

void JamServer::Connection::UploadReceiver::closeStream()
{
    stream.reset();
    fileName.clear();
    expectedBytes = fileBytes = 0;
}
} // namespace corvala

// Uploading one of the musician's songs to the host: the offer, the host's answer, and the files
// sent on the uploader thread, one chunk per message so other senders get their turn in between.

#include "net/HostConnection.h"

#include "net/HostConnectionSender.h"
#include "net/HostConnectionSongUploader.h"
#include "net/wire/Messages.h"
#include "net/wire/MessageType.h"
#include "peer/PeerJson.h"

namespace corvala
{
namespace
{
constexpr juce::uint32 progressIntervalMs = 200;
/** How long a new offer waits for the uploader of the previous, already ended one to return. */
constexpr int uploaderExitWaitMs = 2000;

juce::uint16 typeNumber (MessageType type) noexcept
{
    return static_cast<juce::uint16> (type);
}

juce::MemoryBlock jsonBytes (const juce::var& value)
{
    const auto text = toPeerJsonText (value, true);
    return { text.toRawUTF8(), text.getNumBytesAsUTF8() };
}
} // namespace

bool HostConnection::offerSongUpload (const juce::String& name, const juce::Array<juce::File>& files)
{
    const auto songName = name.trim();
    if (!connected.load() || songName.isEmpty() || files.isEmpty())
        return false;

    if (uploader != nullptr && uploader->isThreadRunning())
    {
        {
            const juce::ScopedLock sl (uploadLock);
            if (uploadOfferId.isNotEmpty())
                return false; // an upload is in progress
        }
        // The previous upload has forgotten its offer and is only returning.
        if (!uploader->waitForThreadToExit (uploaderExitWaitMs))
            return false;
    }

    juce::int64 totalBytes = 0;
    for (const auto& file : files)
    {
        if (!file.existsAsFile())
            return false;
        totalBytes += file.getSize();
    }

    const auto offerId = juce::Uuid().toString().toLowerCase();

    // Made before the offer is stored: the connection's thread finds it once the host accepts.
    if (uploader == nullptr)
        uploader = std::make_unique<SongUploader> (*this);

    {
        const juce::ScopedLock sl (uploadLock);
        if (uploadOfferId.isNotEmpty())
            return false;
        uploadOfferId = offerId;
        uploadName = songName;
        uploadFiles = files;
        uploadTotalBytes = totalBytes;
    }

    const SongOfferMessage offer{ offerId, songName, files.size(), totalBytes };
    if (sendMessage (typeNumber (MessageType::songOffer), offer.toVar()))
        return true;

    clearUploadOffer();
    return false;
}

void HostConnection::setUploadPaused (bool paused)
{
    {
        const std::lock_guard<std::mutex> lock (uploadPauseMutex);
        uploadPaused = paused;
    }
    uploadPauseChanged.notify_all();
}

void HostConnection::wakeUploader()
{
    // Taking the lock orders the change the waiter is to see before its next look.
    {
        const std::lock_guard<std::mutex> lock (uploadPauseMutex);
    }
    uploadPauseChanged.notify_all();
}

bool HostConnection::waitWhileUploadPaused (juce::Thread& thread)
{
    std::unique_lock<std::mutex> lock (uploadPauseMutex);
    uploadPauseChanged.wait (lock, [this, &thread]
                             { return !uploadPaused || thread.threadShouldExit() || !connected.load(); });
    return !thread.threadShouldExit() && connected.load();
}

void HostConnection::clearUploadOffer()
{
    const juce::ScopedLock sl (uploadLock);
    uploadOfferId.clear();
    uploadName.clear();
    uploadFiles.clear();
    uploadTotalBytes = 0;
}

void HostConnection::handleSongOfferAnswer (const Message& message)
{
    const auto answer = SongOfferAnswerMessage::fromVar (parseJsonPayload (message));
    bool ours;
    {
        const juce::ScopedLock sl (uploadLock);
        ours = answer.offerId.isNotEmpty() && answer.offerId == uploadOfferId;
        if (ours && !answer.accept)
            clearUploadOffer();
    }

    if (!ours)
    {
        logRefusal ("Ignored an answer to the song offer " + quoteForLog (answer.offerId) + ", which is not pending.");
        return;
    }

    post (onUploadAnswer, answer.accept);
    if (answer.accept && uploader != nullptr && !uploader->isThreadRunning())
        uploader->startThread();
}

//==============================================================================
/** One upload as the uploader thread sends it. */
struct HostConnection::UploadRun
{
    juce::String offerId;
    juce::Array<juce::File> files;
    juce::int64 totalBytes = 0, sent = 0;
    juce::uint32 lastProgress = 0;
};

void HostConnection::runSongUpload (juce::Thread& thread)
{
    UploadRun upload;
    {
        const juce::ScopedLock sl (uploadLock);
        upload.offerId = uploadOfferId;
        upload.files = uploadFiles;
        upload.totalBytes = uploadTotalBytes;
    }
    if (upload.offerId.isEmpty() || upload.files.isEmpty())
    {
        // The connection ended (and forgot the offer) before this thread began: still an end to report.
        if (!connected.load())
            post (onUploadFinished, false, juce::String ("Connection lost."));
        return;
    }

    for (int i = 0; i < upload.files.size(); ++i)
        if (!sendUploadFile (thread, upload, i))
            return;

    finishUpload (thread, true, {});
}

bool HostConnection::queueUpload (juce::Thread& thread, MessageType type, juce::MemoryBlock payload,
                                  juce::uint64* ticket)
{
    const auto queued = connected.load() ? sender->pushUpload (typeNumber (type), std::move (payload), thread) : 0;
    if (ticket != nullptr)
        *ticket = queued;
    return queued != 0;
}

bool HostConnection::sendUploadFile (juce::Thread& thread, UploadRun& upload, int fileIndex)
{
    const auto& file = upload.files.getReference (fileIndex);
    if (!waitWhileUploadPaused (thread))
    {
        failUpload (thread, "Connection lost.");
        return false;
    }

    juce::FileInputStream in (file);
    if (!in.openedOk())
    {
        finishUpload (thread, false, "Could not open " + file.getFileName());
        return false;
    }

    // Exactly the announced bytes go out, even if the file grows meanwhile.
    const auto fileSize = in.getTotalLength();
    const FileBeginMessage begin{ TransferKind::upload, upload.offerId, file.getFileName(), fileSize, fileIndex,
                                  upload.files.size() };
    if (!queueUpload (thread, MessageType::uploadFileBegin, jsonBytes (begin.toVar())))
    {
        failUpload (thread, "Send failed.");
        return false;
    }

    juce::int64 fileSent = 0;
    juce::uint64 previousChunk = 0;
    bool stopped = false; // by the connection's end or the thread's exit, not by the file
    while (fileSent < fileSize)
    {
        // The pause is looked at only once the chunk before was written: looked at earlier, a
        // pause set while that chunk still waited would let one more through. Either wait gives up
        // only when the connection has ended or the thread is to exit.
        if ((previousChunk != 0 && !sender->waitUntilWritten (previousChunk, thread)) ||
            !waitWhileUploadPaused (thread))
        {
            stopped = true;
            break;
        }

        const auto wanted = (int) juce::jmin ((juce::int64) transferChunkSize, fileSize - fileSent);
        juce::MemoryBlock chunk ((size_t) wanted);
        const int got = in.read (chunk.getData(), wanted);
        if (got < 1)
            break;

        chunk.setSize ((size_t) got);
        if (!queueUpload (thread, MessageType::uploadFileData, std::move (chunk), &previousChunk))
        {
            failUpload (thread, "Send failed.");
            return false;
        }

        fileSent += got;
        upload.sent += got;
        const auto now = juce::Time::getMillisecondCounter();
        if (now - upload.lastProgress >= progressIntervalMs)
        {
            upload.lastProgress = now;
            post (onUploadProgress, upload.sent, upload.totalBytes);
        }
    }

    if (stopped || thread.threadShouldExit() || connectionEnded())
    {
        failUpload (thread, "Connection lost.");
        return false;
    }

    // A file that ends early or fails to read must not pass as complete on the host.
    if (fileSent != fileSize)
    {
        finishUpload (thread, false, "Could not read " + file.getFileName());
        return false;
    }

    const FileEndMessage end{ TransferKind::upload, upload.offerId, file.getFileName(), true };
    if (!queueUpload (thread, MessageType::uploadFileEnd, jsonBytes (end.toVar())))
    {
        failUpload (thread, "Send failed.");
        return false;
    }
    return true;
}

bool HostConnection::connectionEnded() const
{
    // A failed write ends the connection at once, before its own thread has noticed.
    return !connected.load() || sender->hasFailed();
}

void HostConnection::failUpload (juce::Thread& thread, const juce::String& reason)
{
    clearUploadOffer();
    // Asked to exit, the uploader is being stopped with the connection: whoever ends it reports.
    if (thread.threadShouldExit())
        return;
    post (onUploadFinished, false, connectionEnded() ? juce::String ("Connection lost.") : reason);
}

void HostConnection::finishUpload (juce::Thread& thread, bool ok, const juce::String& error)
{
    juce::String offerId;
    {
        const juce::ScopedLock sl (uploadLock);
        offerId = uploadOfferId;
    }

    // The song is in the host's library only once this has reached the wire.
    juce::uint64 ticket = 0;
    const bool sent =
        queueUpload (thread, MessageType::uploadDone,
                     jsonBytes (TransferDoneMessage{ TransferKind::upload, offerId, ok, error }.toVar()), &ticket) &&
        sender->waitUntilWritten (ticket, thread);

    if (ok && !sent)
        return failUpload (thread, "Send failed.");
    clearUploadOffer();
    post (onUploadFinished, ok, error);
}
} // namespace corvala

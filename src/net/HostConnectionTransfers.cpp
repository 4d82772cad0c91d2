// Stem downloads and the clean-up of every transfer when the connection ends.

#include "net/HostConnection.h"

#include "net/wire/Messages.h"
#include "net/wire/MessageType.h"

namespace corvala
{
namespace
{
constexpr int fileBufferSize = 16384;
/** Peer texts quoted in the log are cut to this length. */
constexpr int logTextLimit = 80;
} // namespace

void HostConnection::endTransfers()
{
    {
        const juce::ScopedLock sl (downloadLock);
        downloadStream.reset();
        if (downloadOpened && downloadTarget.existsAsFile())
            downloadTarget.deleteFile();
        pendingSongId.clear();
        pendingStemId.clear();
        downloadTarget = juce::File();
        downloadOpened = false;
        downloadError.clear();
        abandonedAnswers = 0;
        adoptingAnswer = false;
    }

    discardRecording();
    {
        const juce::ScopedLock sl (recordingLock);
        recordingOffers.clear();
        acceptedRecordings.clear();
    }

    clearUploadOffer();
    wakeUploader(); // a paused upload ends now that the connection has
}

void HostConnection::logRefusal (const juce::String& text)
{
    juce::Logger::writeToLog (text);
}

juce::String HostConnection::quoteForLog (const juce::String& peerText)
{
    const auto clipped = peerText.length() > logTextLimit ? peerText.substring (0, logTextLimit) + "..." : peerText;
    return "\"" + clipped + "\"";
}

//==============================================================================
bool HostConnection::requestStem (const juce::String& songId, const juce::String& stemId, const juce::File& target,
                                  juce::int64 listedSize)
{
    if (!connected.load() || songId.isEmpty() || target == juce::File())
        return false;

    {
        const juce::ScopedLock sl (downloadLock);
        if (downloadStream != nullptr || pendingSongId.isNotEmpty())
            return false;
        pendingSongId = songId;
        pendingStemId = stemId;
        downloadTarget = target;
        listedBytes = listedSize;
    }

    if (sendMessage (static_cast<juce::uint16> (MessageType::requestStem),
                     RequestStemMessage{ songId, stemId }.toVar()))
        return true;

    // The connection may have ended (and cleaned up) between the check above and the send: a request
    // that never went out must not block the requests of the next connection.
    const juce::ScopedLock sl (downloadLock);
    if (pendingSongId == songId && pendingStemId == stemId && !downloadOpened)
    {
        pendingSongId.clear();
        pendingStemId.clear();
        downloadTarget = juce::File();
    }
    return false;
}

void HostConnection::abandonStemRequest()
{
    const juce::ScopedLock sl (downloadLock);
    if (pendingSongId.isEmpty() && downloadStream == nullptr)
        return;

    ++abandonedAnswers;
    adoptingAnswer = false; // an answer being kept for this request goes back to being dropped
    downloadStream.reset();
    if (downloadOpened && downloadTarget.existsAsFile())
        downloadTarget.deleteFile();
    forgetDownload();
}

void HostConnection::forgetDownload()
{
    pendingSongId.clear();
    pendingStemId.clear();
    downloadTarget = juce::File();
    currentSongId.clear();
    currentStemId.clear();
    downloadOpened = false;
    downloadError.clear();
}

void HostConnection::handleStemBegin (const Message& message)
{
    const auto begin = StemBeginMessage::fromVar (parseJsonPayload (message));

    const juce::ScopedLock sl (downloadLock);
    const bool isPending = pendingSongId.isNotEmpty() && begin.songId == pendingSongId &&
                           begin.stemId == pendingStemId && downloadTarget != juce::File();
    if (abandonedAnswers > 0)
    {
        // Answers a given-up request (the host answers in order). When it brings the stem asked for
        // now, it is that stem as well: kept, so the host need not be waited for twice.
        if (!isPending || downloadStream != nullptr || downloadOpened)
        {
            post (onGivenUpStemData);
            return;
        }
        adoptingAnswer = true;
    }
    else if (!isPending)
    {
        return;
    }

    // A repeated begin starts the file again.
    downloadStream.reset();
    downloadError.clear();
    currentSongId = begin.songId;
    currentStemId = begin.stemId;
    expectedBytes = begin.fileSize;
    receivedBytes = 0;

    // Checked before the file is touched: any other size is not the stem the song list names.
    if (begin.fileSize != listedBytes)
    {
        logRefusal ("Refused a stem announced at " + juce::String (begin.fileSize) + " bytes: the song list gives " +
                    juce::String (listedBytes) + ".");
        downloadError = "The host announced " + juce::String (begin.fileSize) +
                        " bytes for a stem the song list gives as " + juce::String (listedBytes) + " bytes.";
        return;
    }

    // Only a file is replaced: a folder in the target's place stays, and the download fails.
    const auto folder = downloadTarget.getParentDirectory();
    if (!folder.createDirectory().wasOk() || downloadTarget.isDirectory() ||
        (downloadTarget.existsAsFile() && !downloadTarget.deleteFile()))
    {
        downloadError = "Could not create the file.";
        return;
    }

    auto stream = std::make_unique<juce::FileOutputStream> (downloadTarget, fileBufferSize);
    downloadOpened = stream->openedOk();
    if (downloadOpened)
        downloadStream = std::move (stream);
    else
        downloadError = "Could not create the file.";
}

void HostConnection::handleStemData (const Message& message)
{
    const auto size = message.payload.getSize();
    if (size == 0)
        return;

    const juce::ScopedLock sl (downloadLock);
    if (downloadStream == nullptr)
    {
        // While a given-up answer arrives, the request behind it waits for a host that is working.
        if (abandonedAnswers > 0)
            post (onGivenUpStemData);
        return;
    }

    if ((juce::int64) size > expectedBytes - receivedBytes)
    {
        // More than announced: the stem fails now, before the rest can fill the disk.
        logRefusal ("Refused the rest of a stem: the host sent more than the " + juce::String (expectedBytes) +
                    " bytes it announced.");
        downloadStream.reset();
        downloadTarget.deleteFile();
        downloadError = "The host sent more than the " + juce::String (expectedBytes) + " bytes it announced.";
        return;
    }

    if (!downloadStream->write (message.payload.getData(), size))
    {
        // The rest of the stem is dropped; stemEnd reports the failure.
        downloadStream.reset();
        downloadError = "Could not write the file.";
        return;
    }

    receivedBytes += (juce::int64) size;
    post (onStemProgress, currentSongId, currentStemId, receivedBytes, expectedBytes);
}

void HostConnection::closeDownloadStream()
{
    if (downloadStream == nullptr)
        return;

    downloadStream->flush();
    if (downloadStream->getStatus().failed() && downloadError.isEmpty())
        downloadError = "Could not write the file.";
    downloadStream.reset();
}

void HostConnection::handleStemEnd (const Message& message)
{
    const auto end = StemEndMessage::fromVar (parseJsonPayload (message));
    {
        // Judged and finished in one hold: a request given up in between would count this very
        // answer as one still to come.
        const juce::ScopedLock sl (downloadLock);
        if (!endGivenUpAnswer (end))
            finishTransfer (end.ok, end.error, end.songId, end.stemId);
    }

    if (onStemEndHandled)
        onStemEndHandled();
}

bool HostConnection::endGivenUpAnswer (const StemEndMessage& end)
{
    if (abandonedAnswers == 0)
        return false;

    if (!adoptingAnswer)
    {
        --abandonedAnswers; // the end of a given-up answer, dropped
        post (onGivenUpStemData);
        return true;
    }

    adoptingAnswer = false;
    auto ok = end.ok;
    juce::String result;
    checkDownload (ok, result);
    if (!ok)
    {
        // Not whole: the request waits for its own answer, which comes next.
        --abandonedAnswers;
        if (downloadOpened && downloadTarget.existsAsFile())
            downloadTarget.deleteFile();
        currentSongId.clear();
        currentStemId.clear();
        downloadOpened = false;
        downloadError.clear();
        post (onGivenUpStemData);
        return true;
    }

    // Kept: the pending request's own answer, still to come, is now the one to drop (the count
    // stays, one given-up answer ended and one began).
    forgetDownload();
    post (onStemFinished, end.songId, end.stemId, true, juce::String());
    return true;
}

void HostConnection::checkDownload (bool& ok, juce::String& result)
{
    closeDownloadStream();

    // The host's word is not enough: the file must be complete on this side too.
    if (!ok)
        return;

    if (downloadError.isNotEmpty())
        result = downloadError;
    else if (!downloadOpened)
        result = "No file was received.";
    else if (receivedBytes != expectedBytes)
        result = "Received " + juce::String (receivedBytes) + " of " + juce::String (expectedBytes) + " bytes.";
    ok = result.isEmpty();
}

void HostConnection::finishTransfer (bool ok, const juce::String& error, const juce::String& songId,
                                     const juce::String& stemId)
{
    auto result = error;
    checkDownload (ok, result);

    if (!ok && downloadTarget.existsAsFile())
        downloadTarget.deleteFile();

    forgetDownload();
    post (onStemFinished, songId, stemId, ok, result);
}
} // namespace corvala

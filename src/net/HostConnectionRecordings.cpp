// Receiving the recordings that the host offers. Every name here comes from the host, which may be
// hostile: only a recording the musician accepted is written, only while it is the one being
// received, only into a part folder made new for it inside the recordings folder, and never more
// files or bytes than the accepted offer announced, nor more of a file than its begin announced.
// Nothing that was there before is ever deleted or replaced: a finished recording moves into a new
// folder, numbered when its name is taken.

#include "net/HostConnection.h"

#include "net/wire/Messages.h"
#include "net/wire/MessageType.h"
#include "peer/PeerNames.h"
#include "storage/NumberedName.h"

namespace corvala
{
namespace
{
constexpr int fileBufferSize = 16384;
constexpr juce::uint32 progressIntervalMs = 200;

/** True when file is a direct child of folder (and not folder itself or anything above it). */
bool isChildOf (const juce::File& file, const juce::File& folder)
{
    return folder != juce::File() && file.getParentDirectory() == folder && file != folder;
}
} // namespace

bool HostConnection::answerRecordingOffer (const juce::String& recId, bool accept)
{
    // Marked before the answer goes out: the host may start sending as soon as it reads it.
    bool marked = false;
    if (accept)
    {
        const juce::ScopedLock sl (recordingLock);
        const auto offer = recordingOffers.find (recId);
        if (offer != recordingOffers.end() && acceptedRecordings.count (recId) == 0)
        {
            // What the musician said yes to bounds the recording, whatever the host offers later.
            acceptedRecordings[recId] = offer->second;
            marked = true;
        }
    }

    const bool sent = sendMessage (static_cast<juce::uint16> (MessageType::recordingAnswer),
                                   RecordingAnswerMessage{ recId, accept }.toVar());
    if (!sent && marked)
    {
        const juce::ScopedLock sl (recordingLock);
        acceptedRecordings.erase (recId);
    }
    return sent;
}

void HostConnection::handleRecordingOffer (const Message& message)
{
    const auto payload = parseJsonPayload (message);
    const auto offer = RecordingOfferMessage::fromVar (payload);
    if (!isAcceptablePeerName (offer.recId))
    {
        // Declined, so the host does not count it as waiting for an answer.
        logRefusal ("Refused a recording offer with the id " + quoteForLog (offer.recId) + ".");
        sendMessage (static_cast<juce::uint16> (MessageType::recordingAnswer),
                     RecordingAnswerMessage{ offer.recId, false }.toVar());
        return;
    }

    {
        const juce::ScopedLock sl (recordingLock);
        recordingOffers[offer.recId] = OfferBudget (offer.numFiles, offer.totalBytes);
    }
    post (onRecordingOffer, payload);
}

bool HostConnection::takeAcceptedRecording (const juce::String& recId, OfferBudget& offer)
{
    const juce::ScopedLock sl (recordingLock);
    const auto accepted = acceptedRecordings.find (recId);
    if (accepted == acceptedRecordings.end())
        return false;
    offer = accepted->second;
    acceptedRecordings.erase (accepted);
    return true;
}

void HostConnection::startRecording (const juce::String& recId, const OfferBudget& offer)
{
    recordingId = recId;
    recordingError.clear();
    recordingReceived = recordingFileSize = recordingFileReceived = 0;
    recordingFilesAnnounced = 0;
    recordingOffer = offer;

    const auto recordings = getRecordingsFolder != nullptr ? getRecordingsFolder() : juce::File();
    const auto part = firstFreeChild (recordings, recId, ".part");
    if (!isChildOf (part, recordings) || !part.createDirectory().wasOk() || !part.isDirectory())
    {
        recordingError = "Could not create the folder for the recording.";
        return;
    }

    recordingFolder = part;
}

void HostConnection::handleRecordingFileBegin (const Message& message)
{
    const auto begin = FileBeginMessage::fromVar (parseJsonPayload (message), TransferKind::recording);
    if (recordingId.isEmpty())
    {
        OfferBudget offer;
        if (!isAcceptablePeerName (begin.transferId) || !takeAcceptedRecording (begin.transferId, offer))
        {
            logRefusal ("Refused a file of the recording " + quoteForLog (begin.transferId) +
                        ", which was not accepted.");
            return;
        }
        startRecording (begin.transferId, offer);
    }
    else if (begin.transferId != recordingId)
    {
        // Whatever follows must not land in the current recording's file.
        closeRecordingFile();
        logRefusal ("Refused a file of the recording " + quoteForLog (begin.transferId) + " while " +
                    quoteForLog (recordingId) + " is being received.");
        return;
    }

    closeRecordingFile();
    if (recordingFolder == juce::File())
        return; // the part folder could not be made: recordingError tells

    const auto file = peerNamedChild (recordingFolder, begin.fileName);
    if (!isAcceptablePeerName (begin.fileName) || !isChildOf (file, recordingFolder))
    {
        logRefusal ("Refused a recording file named " + quoteForLog (begin.fileName) + ".");
        if (recordingError.isEmpty())
            recordingError = "The host sent a file with an unusable name.";
        return;
    }

    if (!fitsRecordingOffer (begin))
        return;

    recordingFilesAnnounced = begin.numFiles;
    recordingFileSize = begin.fileSize;
    recordingFileReceived = 0;

    auto stream = file.isDirectory() || (file.existsAsFile() && !file.deleteFile())
                      ? nullptr
                      : std::make_unique<juce::FileOutputStream> (file, fileBufferSize);
    if (stream != nullptr && stream->openedOk())
        recordingStream = std::move (stream);
    else if (recordingError.isEmpty())
        recordingError = "Could not create " + begin.fileName + ".";
}

void HostConnection::handleRecordingFileData (const Message& message)
{
    const auto size = message.payload.getSize();
    if (recordingStream == nullptr || size == 0)
        return;

    if ((juce::int64) size > recordingFileSize - recordingFileReceived)
    {
        // More than announced: whatever follows could fill the disk. The recording fails now.
        const auto name = recordingStream->getFile().getFileName();
        return refuseRecording ("Refused the rest of the recording file " + quoteForLog (name) +
                                    ": the host sent more than the " + juce::String (recordingFileSize) +
                                    " bytes it announced.",
                                "The host sent more of " + name + " than it announced.");
    }

    if (!recordingStream->write (message.payload.getData(), size))
    {
        if (recordingError.isEmpty())
            recordingError = "Could not write " + recordingStream->getFile().getFileName() + ".";
        recordingStream.reset();
        return;
    }

    recordingReceived += (juce::int64) size;
    recordingFileReceived += (juce::int64) size;

    const auto now = juce::Time::getMillisecondCounter();
    if (now - lastRecordingProgress >= progressIntervalMs)
    {
        lastRecordingProgress = now;
        post (onRecordingProgress, recordingId, recordingReceived, recordingOffer.getBytes());
    }
}

bool HostConnection::fitsRecordingOffer (const FileBeginMessage& begin)
{
    // The accepted offer bounds the whole recording: its files are counted and their sizes added up
    // before a byte of them is written.
    switch (recordingOffer.begin (begin.fileSize))
    {
        case OfferBudget::Refusal::tooManyFiles:
            refuseRecording ("Refused the recording file " + quoteForLog (begin.fileName) + ": the host offered " +
                                 juce::String (recordingOffer.getFiles()) + " files.",
                             "The host sent more files than the " + juce::String (recordingOffer.getFiles()) +
                                 " it offered.");
            return false;
        case OfferBudget::Refusal::tooManyBytes:
            refuseRecording (
                "Refused the recording file " + quoteForLog (begin.fileName) + " of " + juce::String (begin.fileSize) +
                    " bytes: the host offered " + juce::String (recordingOffer.getBytes()) + " bytes in all.",
                "The host sent more than the " + juce::String (recordingOffer.getBytes()) + " bytes it offered.");
            return false;
        case OfferBudget::Refusal::none:
            break;
    }
    return true;
}

void HostConnection::refuseRecording (const juce::String& logText, const juce::String& error)
{
    logRefusal (logText);
    if (recordingError.isEmpty())
        recordingError = error;
    recordingStream.reset();
    // Only ever set to a part folder made for this recording.
    if (recordingFolder.isDirectory())
        recordingFolder.deleteRecursively();
    recordingFolder = juce::File();
}

void HostConnection::handleRecordingFileEnd (const Message& message)
{
    const auto end = FileEndMessage::fromVar (parseJsonPayload (message), TransferKind::recording);
    if (recordingId.isEmpty() || end.transferId != recordingId)
    {
        logRefusal ("Refused the end of a file of the recording " + quoteForLog (end.transferId) +
                    ", which is not being received.");
        return;
    }
    closeRecordingFile();
}

void HostConnection::closeRecordingFile()
{
    if (recordingStream == nullptr)
        return;

    const auto name = recordingStream->getFile().getFileName();
    recordingStream->flush();
    const bool written = recordingStream->getStatus().wasOk();
    recordingStream.reset();

    if (recordingError.isNotEmpty())
        return;
    if (!written)
        recordingError = "Could not write " + name + ".";
    else if (recordingFileReceived != recordingFileSize)
        recordingError = "Received " + juce::String (recordingFileReceived) + " of " +
                         juce::String (recordingFileSize) + " bytes of " + name + ".";
}

void HostConnection::handleRecordingDone (const Message& message)
{
    const auto done = TransferDoneMessage::fromVar (parseJsonPayload (message), TransferKind::recording);
    const auto recId = done.transferId;
    bool ok = done.ok;
    auto error = done.error;
    juce::File folder;

    if (recordingId.isEmpty())
    {
        // The host may fail an accepted recording before its first file (an empty or unreadable folder).
        OfferBudget offer;
        if (!isAcceptablePeerName (recId) || !takeAcceptedRecording (recId, offer))
        {
            logRefusal ("Refused the end of the recording " + quoteForLog (recId) + ", which was not accepted.");
            return;
        }
        if (ok)
        {
            ok = false;
            error = "No files were received.";
        }
    }
    else if (recId != recordingId)
    {
        logRefusal ("Refused the end of the recording " + quoteForLog (recId) + " while " + quoteForLog (recordingId) +
                    " is being received.");
        return;
    }
    else
    {
        closeRecordingFile();
        if (ok && recordingError.isEmpty() && recordingOffer.getFilesBegun() < recordingFilesAnnounced)
            recordingError = "Received " + juce::String (recordingOffer.getFilesBegun()) + " of " +
                             juce::String (recordingFilesAnnounced) + " files.";
        if (ok && recordingError.isNotEmpty())
        {
            ok = false;
            error = recordingError;
        }

        if (ok)
        {
            // A folder of the same name stays as it is; this one takes the next free number.
            const auto recordings = recordingFolder.getParentDirectory();
            const auto target = firstFreeChild (recordings, recId);
            if (isChildOf (target, recordings) && recordingFolder.moveFileTo (target))
                folder = target;
            else
            {
                ok = false;
                error = "Could not move the received recording into place.";
            }
        }
    }

    discardRecording();
    {
        const juce::ScopedLock sl (recordingLock);
        recordingOffers.erase (recId);
    }
    post (onRecordingReceived, recId, ok, error, folder);
}

void HostConnection::discardRecording()
{
    recordingStream.reset();
    // Only ever set to a part folder made for this recording.
    if (recordingFolder.isDirectory())
        recordingFolder.deleteRecursively();

    recordingId.clear();
    recordingError.clear();
    recordingFolder = juce::File();
    recordingReceived = recordingFileSize = recordingFileReceived = 0;
    recordingFilesAnnounced = 0;
    recordingOffer = {};
}
} // namespace corvala

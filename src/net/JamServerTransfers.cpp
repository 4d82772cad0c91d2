// The host's side of the file transfers: stems on request, recordings offered to musicians, and
// songs that musicians upload.

#include "net/JamServerConnection.h"
#include "net/JamServerRecordingSender.h"
#include "net/JamServerStemSender.h"
#include "net/JamServerUploadReceiver.h"
#include "net/wire/Messages.h"
#include "peer/PeerJson.h"
#include "peer/PeerNames.h"
#include "peer/PeerText.h"
#include "storage/RecordingFiles.h"

namespace corvala
{
namespace
{
juce::uint16 typeNumber (MessageType type) noexcept
{
    return static_cast<juce::uint16> (type);
}

/** A peer's text as it may appear in a log line: printable, on one line, short. */
juce::String forLog (const juce::String& text)
{
    constexpr int maxLength = 40;
    juce::String shown;
    for (auto p = text.getCharPointer(); !p.isEmpty() && shown.length() < maxLength; ++p)
        if (*p >= 0x20 && *p != 0x7f)
            shown += *p;
    // The dots appear whenever the result is shorter than the input, also when only control
    // characters were dropped: "a", a line break and "b" come out as "ab...". At most 40
    // characters of the text are kept, and skipped ones do not count towards them.
    return shown.length() < text.length() ? shown + "..." : shown;
}

/** Reads up to size bytes, more than one read when the file hands them out in pieces; returns the count. */
size_t readFully (juce::InputStream& in, void* buffer, size_t size)
{
    size_t done = 0;
    while (done < size)
    {
        const auto got = in.read (static_cast<char*> (buffer) + done, (int) (size - done));
        // End of file and a read error both stop the loop here. The caller learns of either from a
        // count below size and has to tell them apart itself.
        if (got <= 0)
            break;
        done += (size_t) got;
    }
    return done;
}
} // namespace

//==============================================================================
int JamServer::offerRecording (const juce::String& musician, const juce::File& folder)
{
    // Counts the offers that were queued, not the ones accepted; the answers arrive later in
    // handleRecordingAnswer. An empty musician name addresses all signed-in musicians.
    int offered = 0;
    const juce::ScopedLock sl (connectionsLock);
    for (auto* connection : connections)
        if (connection->isActive() && (musician.isEmpty() || connection->name().equalsIgnoreCase (musician)) &&
            connection->offerRecording (folder))
            ++offered;
    return offered;
}

// This sends an offer and no files: even a musician with auto-receive on gets the recording only
// after its own accepting answer reaches handleRecordingAnswer.
int JamServer::autoSendRecording (const juce::File& folder)
{
    int offered = 0;
    const juce::ScopedLock sl (connectionsLock);
    for (auto* connection : connections)
        if (connection->isActive() && connection->wantsAutoReceive() && connection->offerRecording (folder))
            ++offered;
    return offered;
}

bool JamServer::answerSongOffer (const juce::String& musician, const juce::String& offerId, bool accept)
{
    const juce::ScopedLock sl (connectionsLock);
    // The first signed-in musician whose name matches, ignoring case, decides the result; no
    // further connection is tried if that one has no such offer.
    for (auto* connection : connections)
        if (connection->isActive() && connection->name().equalsIgnoreCase (musician))
            return connection->answerSongOffer (offerId, accept);
    return false;
}

//==============================================================================
void JamServer::Connection::handleTransferMessage (const Message& message)
{
    const auto type = message.type;
    if (isType (type, MessageType::requestStem))
    {
        const auto request = RequestStemMessage::fromVar (parseJsonPayload (message));
        requestStem (request.songId, request.stemId);
    }
    else if (isType (type, MessageType::recordingAnswer))
    {
        handleRecordingAnswer (parseJsonPayload (message));
    }
    else if (isType (type, MessageType::songOffer))
    {
        handleSongOffer (parseJsonPayload (message));
    }
    else if (isType (type, MessageType::uploadFileBegin))
    {
        handleUploadFileBegin (parseJsonPayload (message));
    }
    else if (isType (type, MessageType::uploadFileData))
    {
        // A data message names neither file nor offer, so its bytes go to whatever upload has
        // open. That makes the order of begin, data and end messages matter. The upload object
        // must exist before transfer messages are handled, because these branches use it directly.
        if (message.payload.getSize() > 0)
            upload->write (message.payload.getData(), message.payload.getSize());
    }
    else if (isType (type, MessageType::uploadFileEnd))
    {
        upload->closeFile();
    }
    else if (isType (type, MessageType::uploadDone))
    {
        handleUploadDone (parseJsonPayload (message));
    }
}

bool JamServer::Connection::queueTransfer (MessageType type, std::shared_ptr<const juce::MemoryBlock> payload,
                                           const juce::Thread& waiter)
{
    return writer->pushWhenRoom (typeNumber (type), std::move (payload), waiter);
}

bool JamServer::Connection::queueTransferJson (MessageType type, const juce::var& value, const juce::Thread& waiter)
{
    return queueTransfer (type, jsonPayload (value), waiter);
}

JamServer::Connection::FileSendResult JamServer::Connection::sendFileData (juce::InputStream& in, juce::int64 size,
                                                                           MessageType type, const juce::Thread& waiter)
{
    // A size of two and a half chunks goes out as two full messages and one half-sized one. A size
    // of zero sends no data and goes straight to the probe after the loop.
    for (auto remaining = size; remaining > 0;)
    {
        if (waiter.threadShouldExit())
            return FileSendResult::cutOff;

        const auto wanted = (size_t) juce::jmin (remaining, (juce::int64) transferChunkSize);
        // Each chunk gets a buffer of its own because the queue shares ownership of it until the
        // writer thread has written it; reusing one buffer would overwrite data still waiting.
        auto chunk = std::make_shared<juce::MemoryBlock> (wanted);
        // A short chunk is never queued. If the stream is at its end, the file has become shorter
        // than announced; otherwise the read itself failed.
        if (readFully (in, chunk->getData(), wanted) != wanted)
            return in.isExhausted() ? FileSendResult::changed : FileSendResult::readFailed;

        if (!queueTransfer (type, std::move (chunk), waiter))
            return FileSendResult::cutOff;
        remaining -= (juce::int64) wanted;
    }

    // What was announced has gone out; a file that grew meanwhile was not sent as it now is.
    char probe = 0;
    return in.read (&probe, 1) > 0 ? FileSendResult::changed : FileSendResult::sent;
}

//==============================================================================
void JamServer::Connection::requestStem (const juce::String& songId, const juce::String& stemId)
{
    if (stemSender == nullptr)
        stemSender = std::make_unique<StemSender> (*this);

    switch (stemSender->request (songId, stemId))
    {
        case StemSender::Outcome::queued:
            break;

        // Only the log entry is made here. The stemEnd that tells the musician goes out from the
        // sender's thread when the refusal's turn comes, behind the stems asked for earlier.
        case StemSender::Outcome::refused:
            server.log ("Refused a stem request from " + logName() + ": too many are waiting already.");
            break;

        case StemSender::Outcome::overflowing:
            // It asks on without waiting for any answer: the reader ends, and the connection with it.
            server.log ("Ended the connection of " + logName() + ": it keeps asking for stems without waiting.");
            signalThreadShouldExit();
            break;
    }
}

void JamServer::Connection::sendStem (const juce::Thread& sender, const juce::String& songId,
                                      const juce::String& stemId)
{
    // Stays an empty File when no getStemFile callback is set, so that case ends in the same "File
    // not found." answer as an unknown stem. The lookup runs on the stem sender's thread, not on
    // the connection's.
    juce::File file;
    if (auto getFile = server.getStemFile)
        file = getFile (songId, stemId);

    if (file == juce::File() || !file.existsAsFile())
        return sendStemEnd (sender, songId, stemId, false, "File not found.");

    juce::FileInputStream in (file);
    if (!in.openedOk())
        return sendStemEnd (sender, songId, stemId, false, "Could not open the file.");

    // Taken once from the opened stream and used both for the announcement and for sendFileData,
    // so the musician is told exactly the byte count that the loop tries to send.
    const auto size = in.getTotalLength();
    if (!queueTransferJson (MessageType::stemBegin,
                            StemBeginMessage{ songId, stemId, file.getFileName(), size }.toVar(), sender))
        return;

    // Every result except cutOff is followed by a stemEnd, which the musician needs to pair
    // answers with requests. After cutOff nothing more can be queued, so none is tried. A result
    // of sent means that all chunks were queued; the writer may still be writing the last of them.
    switch (sendFileData (in, size, MessageType::stemData, sender))
    {
        case FileSendResult::sent:
            sendStemEnd (sender, songId, stemId, true, {});
            server.log (logName() + " downloaded a stem (" + file.getFileName() + ")");
            break;

        case FileSendResult::readFailed:
            sendStemEnd (sender, songId, stemId, false, "Could not read the file.");
            break;

        case FileSendResult::changed:
            sendStemEnd (sender, songId, stemId, false, "The file changed while it was sent.");
            break;

        case FileSendResult::cutOff:
            break;
    }
}

void JamServer::Connection::sendStemEnd (const juce::Thread& sender, const juce::String& songId,
                                         const juce::String& stemId, bool ok, const juce::String& error)
{
    queueTransferJson (MessageType::stemEnd, StemEndMessage{ songId, stemId, ok, error }.toVar(), sender);
}

//==============================================================================
bool JamServer::Connection::offerRecording (const juce::File& folder)
{
    // The folder's name doubles as the recording's id, which the musician's answer must repeat.
    // Offering a folder of the same name again replaces the earlier entry in offeredRecordings.
    const auto recId = folder.getFileName();
    const auto files = folder.findChildFiles (juce::File::findFiles, false);
    if (files.isEmpty())
        return false;

    // The listing takes in all files directly in the folder, so meta.json counts towards both the
    // total and the number of files offered. Subfolders are left out.
    juce::int64 totalBytes = 0;
    for (const auto& file : files)
        totalBytes += file.getSize();

    // The recordings folder also holds recordings received from other hosts.
    const auto meta = readPeerJsonObject (folder.getChildFile ("meta.json"));
    if (recordingfiles::isMetaIncomplete (meta))
        return false; // still being written, or left so: its files are not all there

    const RecordingOfferMessage offer{ recId, meta.getProperty ("song", recId).toString(),
                                       meta.getProperty ("date", "").toString(), files.size(), totalBytes };
    {
        const juce::ScopedLock sl (stateLock);
        // Stored before the offer is queued: the answer is handled on the connection's thread and
        // could otherwise arrive before the entry exists and be ignored as not offered.
        offeredRecordings[recId] = folder;
    }
    return enqueue (typeNumber (MessageType::recordingOffer), jsonPayload (offer.toVar()));
}

void JamServer::Connection::handleRecordingAnswer (const juce::var& payload)
{
    const auto answer = RecordingAnswerMessage::fromVar (payload);
    juce::File folder;
    {
        const juce::ScopedLock sl (stateLock);
        const auto offer = offeredRecordings.find (answer.recId);
        // The entry goes with the first answer, whether it accepts or declines. A repeated answer
        // then finds nothing and is ignored, so one offer cannot queue the same recording twice.
        if (offer != offeredRecordings.end())
        {
            folder = offer->second;
            offeredRecordings.erase (offer);
        }
    }

    if (folder == juce::File())
    {
        server.log ("Ignored an answer from " + logName() + " for a recording that was not offered (\"" +
                    forLog (answer.recId) + "\").");
        return;
    }

    if (!answer.accept)
    {
        server.log (logName() + " declined the recording \"" + answer.recId + "\"");
        return;
    }

    bool mustStart = false;
    {
        const juce::ScopedLock sl (stateLock);
        recordingQueue.emplace_back (answer.recId, folder);
        // The flag is read and set under the same lock as the queue. If a first recording is
        // accepted while no sender is busy, mustStart becomes true; a second one accepted during
        // that sending is only appended, and the running sender takes it after the first.
        mustStart = !recordingSenderBusy;
        recordingSenderBusy = true;
    }

    if (mustStart)
        startRecordingSender();
}

// Called when recordingSenderBusy was found false, so an earlier run has nothing left to do but
// return and the wait is short. Without the wait, startThread could find the old run still alive
// and do nothing, leaving the new entry unsent. Once the connection itself is asked to exit, no
// new run is started.
void JamServer::Connection::startRecordingSender()
{
    if (recordingSender == nullptr)
        recordingSender = std::make_unique<RecordingSender> (*this);

    // A sender that was not busy has already decided to end: let it go, then run it again.
    recordingSender->waitForThreadToExit (-1);
    if (!threadShouldExit())
        recordingSender->startThread();
}

void JamServer::Connection::sendRecording (const juce::Thread& sender, const juce::String& recId,
                                           const juce::File& folder)
{
    // The folder is listed again and its meta.json checked again, since any amount of time may lie
    // between the offer and its acceptance. The counts sent with the files come from this listing,
    // not from the offer.
    const auto files = folder.findChildFiles (juce::File::findFiles, false);
    if (files.isEmpty())
        return sendRecordingDone (sender, recId, false, "The recording folder is empty.");
    if (recordingfiles::isMetaIncomplete (readPeerJsonObject (folder.getChildFile ("meta.json"))))
        return sendRecordingDone (sender, recId, false, "The recording is not whole yet.");

    server.log ("Sending recording \"" + recId + "\" to " + logName() + "...");

    for (int fileIndex = 0; fileIndex < files.size(); ++fileIndex)
    {
        const auto& file = files.getReference (fileIndex);
        const auto fileName = file.getFileName();
        if (sender.threadShouldExit())
            return;

        juce::FileInputStream in (file);
        // One file that fails ends the whole recording: the musician gets a single recordingDone
        // with the error, and the files after it are not tried.
        if (!in.openedOk())
            return sendRecordingDone (sender, recId, false, "Could not open " + fileName);

        const auto size = in.getTotalLength();
        // The index starts at zero, so three files are announced as 0, 1 and 2, each with a count
        // of 3.
        const FileBeginMessage begin{ TransferKind::recording, recId, fileName, size, fileIndex, files.size() };
        if (!queueTransferJson (MessageType::recordingFileBegin, begin.toVar(), sender))
            return;

        switch (sendFileData (in, size, MessageType::recordingFileData, sender))
        {
            case FileSendResult::sent:
                break;
            case FileSendResult::readFailed:
                return sendRecordingDone (sender, recId, false, "Could not read " + fileName);
            case FileSendResult::changed:
                return sendRecordingDone (sender, recId, false, fileName + " changed while it was sent.");
            case FileSendResult::cutOff:
                return;
        }

        // Reached only when the file went out whole, hence the fixed true. A file that fails
        // midway gets no recordingFileEnd; the failing recordingDone closes it off instead.
        const FileEndMessage end{ TransferKind::recording, recId, fileName, true };
        if (!queueTransferJson (MessageType::recordingFileEnd, end.toVar(), sender))
            return;
    }

    sendRecordingDone (sender, recId, true, {});
    server.log ("Recording \"" + recId + "\" sent to " + logName());
}

void JamServer::Connection::sendRecordingDone (const juce::Thread& sender, const juce::String& recId, bool ok,
                                               const juce::String& error)
{
    const TransferDoneMessage done{ TransferKind::recording, recId, ok, error };
    queueTransferJson (MessageType::recordingDone, done.toVar(), sender);
}

//==============================================================================
void JamServer::Connection::handleSongOffer (const juce::var& payload)
{
    const auto offer = SongOfferMessage::fromVar (payload);
    const auto songName = offer.name.trim();
    // An offer without an id, or with a name that is blank after trimming, is dropped with neither
    // an answer nor a log entry. handleUploadDone relies on stored names not being empty.
    if (offer.offerId.isEmpty() || songName.isEmpty())
        return;

    const auto musician = name();
    if (!isAcceptableOfferId (offer.offerId))
    {
        server.log ("Refused a song offer from " + quotedPeerName (musician) + ": \"" + forLog (offer.offerId) +
                    "\" is not a valid offer id.");
        return;
    }

    // Declined at once rather than ignored, so the musician is free to offer again.
    const auto refuse = [&] (const juce::String& reason)
    {
        server.log ("Refused the song \"" + forLog (songName) + "\" from " + quotedPeerName (musician) + ": " + reason);
        enqueue (typeNumber (MessageType::songOfferAnswer),
                 jsonPayload (SongOfferAnswerMessage{ offer.offerId, false }.toVar()));
    };

    // This compares the size the musician announced, before any data has arrived; a total of
    // exactly maxUploadBytes still passes.
    if (offer.totalBytes > UploadReceiver::maxUploadBytes)
        return refuse ("it is larger than the upload limit of 2 GiB.");
    if (upload->isReceiving())
        return refuse ("another upload is still running.");

    {
        const juce::ScopedLock sl (stateLock);
        // Offering again under the same id replaces the entry and resets accepted to false, so an
        // earlier acceptance does not carry over to changed contents. The entry has to be in place
        // before onSongOffer is posted, because answerSongOffer looks it up by id.
        songOffers[offer.offerId] = { songName, offer.numFiles, offer.totalBytes, false };
    }
    post (server.onSongOffer, musician, payload);
}

bool JamServer::Connection::answerSongOffer (const juce::String& offerId, bool accept)
{
    {
        const juce::ScopedLock sl (stateLock);
        const auto offer = songOffers.find (offerId);
        if (offer == songOffers.end())
            return false;

        // An accepted offer stays in the map, since the upload's files are checked against it.
        // Declining erases it, also after an earlier acceptance: files that begin later are then
        // ignored, and handleUploadDone abandons what had arrived.
        if (accept)
            offer->second.accepted = true;
        else
            songOffers.erase (offer);
    }
    return enqueue (typeNumber (MessageType::songOfferAnswer),
                    jsonPayload (SongOfferAnswerMessage{ offerId, accept }.toVar()));
}

bool JamServer::Connection::findAcceptedSongOffer (const juce::String& offerId, SongOffer& offer) const
{
    const juce::ScopedLock sl (stateLock);
    const auto found = songOffers.find (offerId);
    if (found == songOffers.end() || !found->second.accepted)
        return false;
    // Copied under the lock, so the caller can go on using the limits even if another thread
    // withdraws the offer right afterwards. On false, the caller's offer is left untouched.
    offer = found->second;
    return true;
}

void JamServer::Connection::handleUploadFileBegin (const juce::var& payload)
{
    const auto begin = FileBeginMessage::fromVar (payload, TransferKind::upload);

    // Whatever data follows belongs to this message, never to the file before it.
    upload->closeFile();

    SongOffer offer;
    // Checked again for each file rather than once per upload, so withdrawing the offer takes
    // effect at the next file.
    if (!findAcceptedSongOffer (begin.transferId, offer))
    {
        server.log ("Ignored a file from " + logName() + " for a song offer that was not accepted (\"" +
                    forLog (begin.transferId) + "\").");
        return;
    }

    // The announced file count and total size are handed over when the id differs from the one the
    // upload holds. Further files of the same offer skip this and go on within the upload already
    // begun.
    if (begin.transferId != upload->offerId())
        upload->begin (begin.transferId, offer.numFiles, offer.totalBytes);

    // The name comes from the musician, so it is checked before openFile receives it.
    if (isAcceptablePeerName (begin.fileName))
        upload->openFile (begin.fileName, begin.fileSize);
    else
        upload->fail ("Refused the file name \"" + forLog (begin.fileName) + "\".");
}

void JamServer::Connection::handleUploadDone (const juce::var& payload)
{
    const auto done = TransferDoneMessage::fromVar (payload, TransferKind::upload);
    upload->closeFile();

    juce::String songName;
    {
        const juce::ScopedLock sl (stateLock);
        const auto offer = songOffers.find (done.transferId);
        // The offer is used up here whether the upload succeeded or not; sending the song again
        // takes a new offer and a new acceptance.
        if (offer != songOffers.end())
        {
            songName = offer->second.name;
            songOffers.erase (offer);
        }
    }

    if (done.transferId.isEmpty() || done.transferId != upload->offerId())
        return; // no file of it ever began: the offer is forgotten, nothing is reported

    // An empty name means that no offer was found above, which works because handleSongOffer does
    // not store a blank name.
    if (songName.isEmpty())
    {
        upload->abandon(); // the offer was withdrawn while its files arrived
        return;
    }

    // A copy, because finish() takes the text by reference, while done keeps what the musician
    // reported.
    auto error = done.error;
    juce::StringArray fileNames;
    const auto folder = upload->finish (done.ok, error, fileNames);
    // Success is reported by whether finish() returned a folder, not by the musician's own ok
    // flag, which is only passed into finish().
    post (server.onUploadFinished, name(), songName, folder, fileNames, folder != juce::File(), error);
}
} // namespace corvala

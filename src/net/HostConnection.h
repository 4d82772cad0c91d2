#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include "net/OfferBudget.h"
#include "net/wire/Message.h"
#include "net/wire/MessageType.h"
#include "net/wire/SecureSession.h"

namespace corvala
{
struct FileBeginMessage;
struct StemEndMessage;

/** The musician's one connection to the host, directly or through a relay room: a thread that
    connects, runs the key exchange and the sign-in, then reads the host's messages and hands them to
    the owner through callbacks. Its send operations may be called from any thread. */
class HostConnection : public juce::Thread
{
public:
    HostConnection();
    ~HostConnection() override;

    //==============================================================================
    // Set by the owner. All but onVoice are posted to the message thread, and none of them arrives
    // once disconnect (or a new connect) has ended the attempt they belong to.
    std::function<void (const juce::String& hostName)> onConnected;
    /** Exactly once per attempt that ends by itself, with the reason; never after disconnect. */
    std::function<void (const juce::String& reason)> onDisconnected;
    std::function<void (const juce::var& songList)> onSongList;
    std::function<void (const juce::String& songId, const juce::String& stemId, juce::int64 received,
                        juce::int64 total)>
        onStemProgress;
    std::function<void (const juce::String& songId, const juce::String& stemId, bool ok, const juce::String& error)>
        onStemFinished;
    /** The host is still sending the answer to a stem request given up: it is busy, not silent. */
    std::function<void()> onGivenUpStemData;
    std::function<void (const juce::var& payload)> onJamPrepare;
    std::function<void (const juce::var& payload)> onJamStatus;
    std::function<void (int seconds)> onCountdown;
    std::function<void (const juce::var& payload)> onJamGo;
    std::function<void (const juce::String& reason)> onJamEnded;
    std::function<void (const juce::String& name, const juce::String& text)> onChat;
    std::function<void (const juce::var& offer)> onRecordingOffer;
    std::function<void (const juce::String& recId, juce::int64 received, juce::int64 total)> onRecordingProgress;
    std::function<void (const juce::String& recId, bool ok, const juce::String& error, const juce::File& folder)>
        onRecordingReceived;
    /** The folder received recordings go into, asked on the connection's thread when one begins; without
        it every recording fails. */
    std::function<juce::File()> getRecordingsFolder;
    std::function<void (bool accepted)> onUploadAnswer;
    std::function<void (juce::int64 sent, juce::int64 total)> onUploadProgress;
    std::function<void (bool ok, const juce::String& error)> onUploadFinished;
    /** A talker's voice, on the connection's thread; samples are valid only during the call and may
        be unaligned (read them with readChunkSample). */
    std::function<void (const juce::String& name, const juce::int16* samples, int count)> onVoice;

    //==============================================================================
    /** Ends any connection, then connects to the host directly; false when the thread did not start. */
    bool connect (const juce::String& host, int port, const juce::String& userName);
    /** Ends any connection, then joins the room through the relay; false when the thread did not start. */
    bool connectViaRelay (const juce::String& relayHost, int relayPort, const juce::String& roomCode,
                          const juce::String& userName);
    /** Ends the connection without reporting it (the caller reports the end itself). */
    void disconnect();
    bool isConnected() const noexcept { return connected.load(); }

    bool sendMessage (juce::uint16 type, const juce::var& value);
    bool sendChat (const juce::String& text);
    bool sendSamples (juce::uint16 type, juce::int64 position, const float* samples, int count);
    bool sendJamAudio (juce::int64 position, const float* samples, int count);
    bool sendMonitorAudio (juce::int64 position, const float* samples, int count);
    bool sendVoice (juce::int64 position, const float* samples, int count);
    bool answerRecordingOffer (const juce::String& recId, bool accept);
    bool setAutoReceive (bool on);

    /** Asks the host for one stem, written to target; false while another stem is pending. The host
        must announce listedSize, the size its song list gives, or nothing is written and it fails. */
    bool requestStem (const juce::String& songId, const juce::String& stemId, const juce::File& target,
                      juce::int64 listedSize);
    /** Gives up the stem request the host has not answered: a later request can go out, and the late
        answer, should it come, is recognised and dropped, unless it brings the very stem then
        requested whole (it is kept as that request's answer). Message thread. */
    void abandonStemRequest();
    /** Offers a song of these files to the host; false while an offer is pending or an upload runs. */
    bool offerSongUpload (const juce::String& name, const juce::Array<juce::File>& files);
    /** Holds the upload before its next message, or lets it go on. Upload chunks share the connection
        with a jam's audio, which would arrive late; a pause holds across offers until lifted. Any thread. */
    void setUploadPaused (bool paused);

    /** Tests only: called on the connection's thread once the end of a stem answer has been
        handled, the moment a time-out on the message thread may land. Set before connecting. */
    std::function<void()> onStemEndHandled;

    /** How long a write may make no progress before the connection ends (tests shorten it). Set
        before connecting. */
    void setWriteStallTimeout (int milliseconds) { writeStallTimeoutMs = milliseconds; }

    /** Voice and soundcheck blocks dropped on this connection because the link was backed up. */
    int droppedAudioBlocks() const;

    static constexpr int connectTimeoutMs = 5000;
    /** How long the relay's answer, the key exchange and the sign-in may take together. */
    static constexpr int signInTimeoutMs = 15000;

    /** The reason given when a send gave up part-way, the host having taken nothing for the stall
        time, and so ended the connection. */
    static constexpr const char* sendStalledText = "Connection lost: the host stopped receiving.";

private:
    class SongUploader;
    class Sender;

    void run() override;
    /** The relay's JOIN exchange; fills error and returns false on a refusal or no answer. */
    bool joinRoom (juce::String& error);
    bool performHandshake (juce::String& error);
    /** Reads the next message; false (logged when over a limit) ends the connection. */
    bool readWithinLimits();
    void handleMessage (const Message& message);
    /** Closes and deletes what an unfinished transfer left, once the connection has ended. */
    void endTransfers();

    // Stem downloads, recordings and song-upload answers, on the connection's thread.
    void handleStemBegin (const Message& message);
    void handleStemData (const Message& message);
    void handleStemEnd (const Message& message);
    /** Ends the pending request with the host's answer. Under downloadLock. */
    void finishTransfer (bool ok, const juce::String& error, const juce::String& songId, const juce::String& stemId);
    /** The end of a given-up answer; true when it was taken as the pending request's and ended it.
        Under downloadLock, in the same hold as the finish when it is not. */
    bool endGivenUpAnswer (const StemEndMessage& end);
    /** Closes the file and checks it against what the host announced. Under downloadLock. */
    void checkDownload (bool& ok, juce::String& result);
    /** Forgets the request and the file under way (the file itself stays). Under downloadLock. */
    void forgetDownload();
    /** Closes downloadStream; the first failure of the file goes to downloadError. Under downloadLock. */
    void closeDownloadStream();

    void handleRecordingOffer (const Message& message);
    void handleRecordingFileBegin (const Message& message);
    void handleRecordingFileData (const Message& message);
    void handleRecordingFileEnd (const Message& message);
    void handleRecordingDone (const Message& message);
    /** Makes the part folder of a newly begun recording; recordingError tells when it cannot. */
    void startRecording (const juce::String& recId, const OfferBudget& offer);
    /** Closes recordingStream; a failed write or a short file goes to recordingError. */
    void closeRecordingFile();
    /** True when the file begun stays within the accepted offer; otherwise the recording fails. */
    bool fitsRecordingOffer (const FileBeginMessage& begin);
    /** Fails the recording at once: nothing of it stays, and what else arrives for it is dropped. */
    void refuseRecording (const juce::String& logText, const juce::String& error);
    /** Forgets the recording being received, deleting its part folder. */
    void discardRecording();
    /** Takes recId out of the accepted ones, with the offer it was accepted as; false when the
        musician has not accepted it. */
    bool takeAcceptedRecording (const juce::String& recId, OfferBudget& offer);

    void handleSongOfferAnswer (const Message& message);
    struct UploadRun;
    void runSongUpload (juce::Thread& thread);
    /** Sends one file of the upload; false (with the offer ended and reported) when the upload must stop. */
    bool sendUploadFile (juce::Thread& thread, UploadRun& upload, int fileIndex);
    /** Forgets the offer and reports the upload failed: "Connection lost." once the connection has
        ended, nothing when the thread is asked to exit (the connection is being ended by its owner). */
    void failUpload (juce::Thread& thread, const juce::String& reason);
    /** The connection has ended, or a failed write is ending it. */
    bool connectionEnded() const;
    /** Waits while the upload is paused; false when the connection has ended or the thread must exit. */
    bool waitWhileUploadPaused (juce::Thread& thread);
    /** Lets a paused upload look again at the pause, the connection and its thread's exit flag. */
    void wakeUploader();
    /** Sends uploadDone and reports the end; success only once uploadDone has been written. */
    void finishUpload (juce::Thread& thread, bool ok, const juce::String& error);
    /** Queues one upload message; false when the connection can no longer send it. */
    bool queueUpload (juce::Thread& thread, MessageType type, juce::MemoryBlock payload,
                      juce::uint64* ticket = nullptr);
    void clearUploadOffer();

    /** Notes a transfer message refused from the host in the application's log. */
    static void logRefusal (const juce::String& text);
    /** A text from the peer in quotes, cut short for the log. */
    static juce::String quoteForLog (const juce::String& peerText);

    bool start();
    /** Queues one payload for the sender thread while connected. */
    bool sendPayload (juce::uint16 type, juce::MemoryBlock payload, bool realtime = false);
    /** Shuts the socket down (not closed: other threads may still hold it). */
    void shutDown();
    /** Closes the socket once no sender can be writing on it. */
    void closeSocket();

    template <typename Callback, typename... Args>
    void post (const Callback& callback, Args... args)
    {
        if (!callback)
            return;
        // The token moves on with every disconnect, so posts of an ended attempt are dropped.
        juce::MessageManager::callAsync (
            [token = attemptToken, attempt = postAttempt.load(), callback, args...]
            {
                if (token->load() == attempt)
                    callback (args...);
            });
    }

    juce::StreamingSocket socket;
    juce::CriticalSection sendLock;   // held by whoever writes on the socket: the sign-in, then the sender
    juce::CriticalSection socketLock; // leaf lock: shutting down versus closing the socket
    SecureSession session;
    juce::String host, userName;
    int port = 47800;
    juce::String roomCode;
    std::atomic<bool> connected{ false };
    std::atomic<int> writeStallTimeoutMs;
    std::shared_ptr<std::atomic<juce::uint32>> attemptToken = std::make_shared<std::atomic<juce::uint32>> (0);
    std::atomic<juce::uint32> postAttempt{ 0 };
    Message received;
    std::unique_ptr<Sender> sender;

    // Stem download: the message thread requests, the connection's thread writes.
    juce::CriticalSection downloadLock;
    juce::String pendingSongId, pendingStemId;
    juce::File downloadTarget;
    std::unique_ptr<juce::FileOutputStream> downloadStream;
    juce::String currentSongId, currentStemId, downloadError;
    juce::int64 listedBytes = 0, expectedBytes = 0, receivedBytes = 0;
    bool downloadOpened = false;
    int abandonedAnswers = 0;    // answers still to come for requests given up (the host answers in order)
    bool adoptingAnswer = false; // the oldest of them brings the stem now requested, and is written

    // Recordings. Offers and the musician's acceptances meet under recordingLock (the answer comes
    // from the message thread); the rest belongs to the connection's thread.
    juce::CriticalSection recordingLock;
    std::map<juce::String, OfferBudget> recordingOffers;    // what each offer announced
    std::map<juce::String, OfferBudget> acceptedRecordings; // with the offer each was accepted as
    juce::String recordingId, recordingError;
    juce::File recordingFolder;
    std::unique_ptr<juce::FileOutputStream> recordingStream;
    OfferBudget recordingOffer; // the accepted offer, which bounds the whole recording
    juce::int64 recordingReceived = 0, recordingFileSize = 0, recordingFileReceived = 0;
    int recordingFilesAnnounced = 0;
    juce::uint32 lastRecordingProgress = 0;

    // Song upload: the pending offer under uploadLock, sent by the uploader thread.
    juce::CriticalSection uploadLock;
    juce::String uploadOfferId, uploadName;
    juce::Array<juce::File> uploadFiles;
    juce::int64 uploadTotalBytes = 0;
    std::unique_ptr<SongUploader> uploader;
    std::mutex uploadPauseMutex; // leaf lock: never held while sending
    std::condition_variable uploadPauseChanged;
    bool uploadPaused = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HostConnection)
};
} // namespace corvala

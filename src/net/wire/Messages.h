#pragma once

#include <juce_core/juce_core.h>

#include "net/wire/Message.h"
#include "net/wire/MessageType.h"

namespace corvala
{
/*  The JSON messages of the protocol. Each struct's toVar builds the payload object with its keys in
    the order the protocol lists them (send it with sendJson); fromVar reads a parsed payload with the
    protocol's defaults: a missing key, or a payload that is not an object, gives the member's
    initial value, and present values convert as juce::var converts them, but for numbers: those are
    bounded first (PeerNumbers.h). Counts, indexes, totals, "percent" (0-100) and "seconds" are
    bent into range; a "fileSize" out of range reads as refusedSize and a "version" out of range as
    0, so the receiver refuses them; a number that is not finite gives the default. */

/** The "fileSize" of a begin message whose size was no number in [0, int64 max]: every receiver
    refuses a negative size. */
constexpr juce::int64 refusedSize = -1;

/** The payload parsed as JSON; void when it is not valid JSON (so every key reads as its default).
    It is read as every peer's JSON is (peer/PeerJson.h): nesting deeper than any message uses, or a
    number too long to hold, is refused rather than parsed. */
juce::var parseJsonPayload (const void* data, size_t size);
juce::var parseJsonPayload (const Message& message);

struct HelloMessage // hello (1)
{
    juce::String name;
    int version = 0;

    juce::var toVar() const;
    static HelloMessage fromVar (const juce::var& payload);
};

struct HelloReplyMessage // helloReply (2)
{
    bool accepted = false;
    juce::String hostName{ "Host" };             // only when accepted
    juce::String message{ "Sign-in rejected." }; // only when refused

    juce::var toVar() const;
    static HelloReplyMessage fromVar (const juce::var& payload);
};

struct RequestStemMessage // requestStem (11)
{
    juce::String songId, stemId;

    juce::var toVar() const;
    static RequestStemMessage fromVar (const juce::var& payload);
};

struct StemBeginMessage // stemBegin (12)
{
    juce::String songId, stemId, fileName;
    juce::int64 fileSize = 0;

    juce::var toVar() const;
    static StemBeginMessage fromVar (const juce::var& payload);
};

struct StemEndMessage // stemEnd (14); "error" is sent only when not empty
{
    juce::String songId, stemId;
    bool ok = false;
    juce::String error;

    juce::var toVar() const;
    static StemEndMessage fromVar (const juce::var& payload);
};

struct JamPrepareMessage // jamPrepare (20)
{
    juce::String jamId, songId, songName;
    double leadSeconds = 0.0;

    juce::var toVar() const;
    static JamPrepareMessage fromVar (const juce::var& payload);
};

struct JamStateMessage // jamState (21); state "downloading", "loading", "ready" or "error"
{
    juce::String jamId, state;
    int percent = 0;
    juce::String error;

    juce::var toVar() const;
    static JamStateMessage fromVar (const juce::var& payload);
};

struct JamStatusMessage // jamStatus (22); phase "preparing", "countdown", "running" or "idle"
{
    struct Participant
    {
        juce::String name;
        bool ready = false;
        double buffered = 0.0; // seconds
    };

    juce::String phase, songName;
    juce::Array<Participant> participants;

    juce::var toVar() const;
    static JamStatusMessage fromVar (const juce::var& payload);
};

struct JamCountdownMessage // jamCountdown (23)
{
    int seconds = 3;

    juce::var toVar() const;
    static JamCountdownMessage fromVar (const juce::var& payload);
};

struct JamGoMessage // jamGo (24)
{
    juce::String jamId;

    juce::var toVar() const;
    static JamGoMessage fromVar (const juce::var& payload);
};

struct JamEndedMessage // jamEnded (25)
{
    juce::String reason;

    juce::var toVar() const;
    static JamEndedMessage fromVar (const juce::var& payload);
};

struct ChatMessage // chat (40): a musician sends only "text"; the host adds the author's "name" first
{
    juce::String name;
    juce::String text;

    static juce::var fromMusician (const juce::String& text);
    static juce::var fromHost (const juce::String& author, const juce::String& text);
    static ChatMessage fromVar (const juce::var& payload);
};

struct AutoReceiveMessage // autoReceive (50)
{
    bool autoReceive = false;

    juce::var toVar() const;
    static AutoReceiveMessage fromVar (const juce::var& payload);
};

struct RecordingOfferMessage // recordingOffer (51)
{
    juce::String recId, song, date;
    int numFiles = 0;
    juce::int64 totalBytes = 0;

    juce::var toVar() const;
    static RecordingOfferMessage fromVar (const juce::var& payload);
};

struct RecordingAnswerMessage // recordingAnswer (52)
{
    juce::String recId;
    bool accept = false;

    juce::var toVar() const;
    static RecordingAnswerMessage fromVar (const juce::var& payload);
};

struct SongOfferMessage // songOffer (60)
{
    juce::String offerId, name;
    int numFiles = 0;
    juce::int64 totalBytes = 0;

    juce::var toVar() const;
    static SongOfferMessage fromVar (const juce::var& payload);
};

struct SongOfferAnswerMessage // songOfferAnswer (61)
{
    juce::String offerId;
    bool accept = false;

    juce::var toVar() const;
    static SongOfferAnswerMessage fromVar (const juce::var& payload);
};

/** Which multi-file transfer a file message belongs to; it names the id key:
    recordings "recId" (53-56), song uploads "offerId" (62-65). */
enum class TransferKind
{
    recording,
    upload
};

struct FileBeginMessage // recordingFileBegin (53), uploadFileBegin (62)
{
    TransferKind kind = TransferKind::recording;
    juce::String transferId, fileName;
    juce::int64 fileSize = 0;
    int fileIndex = 0, numFiles = 0;

    juce::var toVar() const;
    static FileBeginMessage fromVar (const juce::var& payload, TransferKind kind);
};

struct FileEndMessage // recordingFileEnd (55), uploadFileEnd (64); "ok" is always sent true
{
    TransferKind kind = TransferKind::recording;
    juce::String transferId, fileName;
    bool ok = false;

    juce::var toVar() const;
    static FileEndMessage fromVar (const juce::var& payload, TransferKind kind);
};

struct TransferDoneMessage // recordingDone (56), uploadDone (65); "error" is sent only when not empty
{
    TransferKind kind = TransferKind::recording;
    juce::String transferId;
    bool ok = false;
    juce::String error;

    juce::var toVar() const;
    static TransferDoneMessage fromVar (const juce::var& payload, TransferKind kind);
};
} // namespace corvala

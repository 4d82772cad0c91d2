/*
 * Translates between typed message structs and the JSON objects that carry them. A received
 * payload goes through parseJsonPayload to a var, and the fromVar of the expected type picks out
 * its fields; toVar goes the other way through ObjectBuilder. A missing or odd field isn't
 * reported as an error but becomes a default, a clamped number or refusedSize, so judging the
 * values is left to the caller. The key strings are mostly written out separately for each
 * direction and have to match.
 */
#include "net/wire/Messages.h"

#include <limits>

#include "peer/PeerJson.h"
#include "peer/PeerNumbers.h"

namespace corvala
{
namespace
{
/** Builds an object key by key, in the order the keys are set. */
class ObjectBuilder
{
public:
    ObjectBuilder& set (const char* key, const juce::var& value)
    {
        object->setProperty (key, value);
        return *this;
    }

    // Leaves an empty text out altogether. getString turns a missing key back into an empty
    // string, so nothing is lost on the way.
    ObjectBuilder& setIfNotEmpty (const char* key, const juce::String& value)
    {
        if (value.isNotEmpty())
            object->setProperty (key, value);
        return *this;
    }

    // The var takes a counted reference to the object, not a copy. The object therefore outlives a
    // temporary builder, but a set call after the conversion would still show in the var.
    operator juce::var() const { return juce::var (object.get()); }

private:
    juce::DynamicObject::Ptr object{ new juce::DynamicObject() };
};

juce::String getString (const juce::var& payload, const char* key, const juce::String& fallback = {})
{
    // The fallback applies when the key is missing or payload isn't an object at all. A value of
    // another type is turned into text, so the number 7 reads as "7".
    return payload.getProperty (key, fallback).toString();
}

bool getBool (const juce::var& payload, const char* key)
{
    // Missing means false, so an accept or ok that isn't there counts as a no.
    return static_cast<bool> (payload.getProperty (key, false));
}

// Numbers from a peer never convert through juce::var's integer operators: see PeerNumbers.h.
constexpr auto intMax = (juce::int64) std::numeric_limits<int>::max();
constexpr auto int64Max = std::numeric_limits<juce::int64>::max();

/** A count or an index: negative or out-of-range values are bent into [0, int max]. */
int getCount (const juce::var& payload, const char* key)
{
    return (int) clampedPeerInteger (payload.getProperty (key, 0), 0, intMax, 0);
}

/** A file size: a size that is not a number in [0, int64 max] reads as refusedSize. */
juce::int64 getSize (const juce::var& payload, const char* key)
{
    // A missing key reads as 0, an ordinary size, while -1 gives refusedSize, so the caller can
    // tell an unusable size from an empty file.
    return peerInteger (payload.getProperty (key, 0), 0, int64Max).value_or (refusedSize);
}

/** A total of bytes, only shown or compared with a limit: bent into [0, int64 max]. */
juce::int64 getTotal (const juce::var& payload, const char* key)
{
    return clampedPeerInteger (payload.getProperty (key, 0), 0, int64Max, 0);
}

/** A number of seconds: any finite value. */
double getSeconds (const juce::var& payload, const char* key)
{
    return clampedPeerDouble (payload.getProperty (key, 0.0), std::numeric_limits<double>::lowest(),
                              std::numeric_limits<double>::max(), 0.0);
}

// Recordings and song uploads share the file messages but name their id differently. Writing and
// reading both ask here, which keeps them in step.
const char* idKey (TransferKind kind) noexcept
{
    return kind == TransferKind::recording ? "recId" : "offerId";
}
} // namespace

juce::var parseJsonPayload (const void* data, size_t size)
{
    return parsePeerJson (data, size);
}

juce::var parseJsonPayload (const Message& message)
{
    return parseJsonPayload (message.payload.getData(), message.payload.getSize());
}

juce::var HelloMessage::toVar() const
{
    return ObjectBuilder().set ("name", name).set ("version", version);
}

HelloMessage HelloMessage::fromVar (const juce::var& p)
{
    // Any value but a whole number in int's range reads as 0, which no host accepts.
    const auto version = peerInteger (p.getProperty ("version", 0), std::numeric_limits<int>::min(), intMax);
    return { getString (p, "name"), (int) version.value_or (0) };
}

juce::var HelloReplyMessage::toVar() const
{
    ObjectBuilder object;
    object.set ("accepted", accepted);
    // Only the key that fits the answer is sent; the other text of the struct is dropped.
    if (accepted)
        object.set ("hostName", hostName);
    else
        object.set ("message", message);
    return object;
}

HelloReplyMessage HelloReplyMessage::fromVar (const juce::var& p)
{
    HelloReplyMessage m;
    m.accepted = getBool (p, "accepted");
    // The member's own initial value serves as the fallback, so a missing key leaves it as the
    // struct declares it.
    m.hostName = getString (p, "hostName", m.hostName);
    m.message = getString (p, "message", m.message);
    return m;
}

juce::var RequestStemMessage::toVar() const
{
    return ObjectBuilder().set ("songId", songId).set ("stemId", stemId);
}

RequestStemMessage RequestStemMessage::fromVar (const juce::var& p)
{
    // The braces fill the members in declaration order, here and in the other fromVar functions
    // that return such a list. Reordering two strings in the struct would swap their values
    // without a compile error.
    return { getString (p, "songId"), getString (p, "stemId") };
}

juce::var StemBeginMessage::toVar() const
{
    return ObjectBuilder()
        .set ("songId", songId)
        .set ("stemId", stemId)
        .set ("fileName", fileName)
        .set ("fileSize", fileSize);
}

StemBeginMessage StemBeginMessage::fromVar (const juce::var& p)
{
    return { getString (p, "songId"), getString (p, "stemId"), getString (p, "fileName"), getSize (p, "fileSize") };
}

juce::var StemEndMessage::toVar() const
{
    return ObjectBuilder().set ("songId", songId).set ("stemId", stemId).set ("ok", ok).setIfNotEmpty ("error", error);
}

StemEndMessage StemEndMessage::fromVar (const juce::var& p)
{
    return { getString (p, "songId"), getString (p, "stemId"), getBool (p, "ok"), getString (p, "error") };
}

juce::var JamPrepareMessage::toVar() const
{
    return ObjectBuilder()
        .set ("jamId", jamId)
        .set ("songId", songId)
        .set ("songName", songName)
        .set ("leadSeconds", leadSeconds);
}

JamPrepareMessage JamPrepareMessage::fromVar (const juce::var& p)
{
    return { getString (p, "jamId"), getString (p, "songId"), getString (p, "songName"),
             getSeconds (p, "leadSeconds") };
}

juce::var JamStateMessage::toVar() const
{
    return ObjectBuilder()
        .set ("jamId", jamId)
        .set ("state", state)
        .set ("percent", percent)
        .setIfNotEmpty ("error", error);
}

JamStateMessage JamStateMessage::fromVar (const juce::var& p)
{
    // A percentage beyond the scale is pulled to its nearer end: 150 becomes 100 and -5 becomes 0.
    return { getString (p, "jamId"), getString (p, "state"),
             (int) clampedPeerInteger (p.getProperty ("percent", 0), 0, 100, 0), getString (p, "error") };
}

juce::var JamStatusMessage::toVar() const
{
    juce::Array<juce::var> list;
    // Each participant gets a new builder, because vars made from one builder would share a single
    // object.
    for (const auto& participant : participants)
        list.add (ObjectBuilder()
                      .set ("name", participant.name)
                      .set ("ready", participant.ready)
                      .set ("buffered", participant.buffered));

    return ObjectBuilder().set ("phase", phase).set ("songName", songName).set ("participants", list);
}

JamStatusMessage JamStatusMessage::fromVar (const juce::var& p)
{
    JamStatusMessage m;
    m.phase = getString (p, "phase");
    m.songName = getString (p, "songName");

    // Without an array under the key, getArray gives null and the list stays empty. The var
    // returned here is a temporary, but the pointer stays good because p holds the same counted
    // array. An entry that isn't an object still adds a participant, with an empty name, not ready
    // and 0 buffered.
    if (const auto* list = p.getProperty ("participants", {}).getArray())
        for (const auto& entry : *list)
            m.participants.add (
                { getString (entry, "name"), getBool (entry, "ready"), getSeconds (entry, "buffered") });

    return m;
}

juce::var JamCountdownMessage::toVar() const
{
    return ObjectBuilder().set ("seconds", seconds);
}

JamCountdownMessage JamCountdownMessage::fromVar (const juce::var& p)
{
    // A missing key means a countdown of 3, not 0; a negative number becomes 0.
    return { (int) clampedPeerInteger (p.getProperty ("seconds", 3), 0, intMax, 3) };
}

juce::var JamGoMessage::toVar() const
{
    return ObjectBuilder().set ("jamId", jamId);
}

JamGoMessage JamGoMessage::fromVar (const juce::var& p)
{
    return { getString (p, "jamId") };
}

juce::var JamEndedMessage::toVar() const
{
    return ObjectBuilder().set ("reason", reason);
}

JamEndedMessage JamEndedMessage::fromVar (const juce::var& p)
{
    return { getString (p, "reason") };
}

juce::var ChatMessage::fromMusician (const juce::String& text)
{
    return ObjectBuilder().set ("text", text);
}

juce::var ChatMessage::fromHost (const juce::String& author, const juce::String& text)
{
    return ObjectBuilder().set ("name", author).set ("text", text);
}

// Reads both forms: a line built by fromMusician has no name key and gets an empty name.
ChatMessage ChatMessage::fromVar (const juce::var& p)
{
    return { getString (p, "name"), getString (p, "text") };
}

juce::var AutoReceiveMessage::toVar() const
{
    return ObjectBuilder().set ("autoReceive", autoReceive);
}

AutoReceiveMessage AutoReceiveMessage::fromVar (const juce::var& p)
{
    return { getBool (p, "autoReceive") };
}

juce::var RecordingOfferMessage::toVar() const
{
    return ObjectBuilder()
        .set ("recId", recId)
        .set ("song", song)
        .set ("date", date)
        .set ("numFiles", numFiles)
        .set ("totalBytes", totalBytes);
}

RecordingOfferMessage RecordingOfferMessage::fromVar (const juce::var& p)
{
    // The count and the total are clamped, so a bad value passes as a number here; the size that
    // can read as refusedSize comes with each file in FileBeginMessage.
    return { getString (p, "recId"), getString (p, "song"), getString (p, "date"), getCount (p, "numFiles"),
             getTotal (p, "totalBytes") };
}

juce::var RecordingAnswerMessage::toVar() const
{
    return ObjectBuilder().set ("recId", recId).set ("accept", accept);
}

RecordingAnswerMessage RecordingAnswerMessage::fromVar (const juce::var& p)
{
    return { getString (p, "recId"), getBool (p, "accept") };
}

juce::var SongOfferMessage::toVar() const
{
    return ObjectBuilder()
        .set ("offerId", offerId)
        .set ("name", name)
        .set ("numFiles", numFiles)
        .set ("totalBytes", totalBytes);
}

SongOfferMessage SongOfferMessage::fromVar (const juce::var& p)
{
    return { getString (p, "offerId"), getString (p, "name"), getCount (p, "numFiles"), getTotal (p, "totalBytes") };
}

juce::var SongOfferAnswerMessage::toVar() const
{
    return ObjectBuilder().set ("offerId", offerId).set ("accept", accept);
}

SongOfferAnswerMessage SongOfferAnswerMessage::fromVar (const juce::var& p)
{
    return { getString (p, "offerId"), getBool (p, "accept") };
}

juce::var FileBeginMessage::toVar() const
{
    // A recording's id is stored under recId, an upload's under offerId; kind itself isn't
    // written.
    return ObjectBuilder()
        .set (idKey (kind), transferId)
        .set ("fileName", fileName)
        .set ("fileSize", fileSize)
        .set ("fileIndex", fileIndex)
        .set ("numFiles", numFiles);
}

// The payload doesn't tell its kind, so the caller has to pass the one that belongs to the message
// type. With the wrong one the id is looked up under the other key and comes out empty.
FileBeginMessage FileBeginMessage::fromVar (const juce::var& p, TransferKind kind)
{
    return { kind,
             getString (p, idKey (kind)),
             getString (p, "fileName"),
             getSize (p, "fileSize"),
             getCount (p, "fileIndex"),
             getCount (p, "numFiles") };
}

juce::var FileEndMessage::toVar() const
{
    return ObjectBuilder().set (idKey (kind), transferId).set ("fileName", fileName).set ("ok", ok);
}

FileEndMessage FileEndMessage::fromVar (const juce::var& p, TransferKind kind)
{
    return { kind, getString (p, idKey (kind)), getString (p, "fileName"), getBool (p, "ok") };
}

juce::var TransferDoneMessage::toVar() const
{
    // The error goes out whenever it has text, whatever ok says.
    return ObjectBuilder().set (idKey (kind), transferId).set ("ok", ok).setIfNotEmpty ("error", error);
}

TransferDoneMessage TransferDoneMessage::fromVar (const juce::var& p, TransferKind kind)
{
    return { kind, getString (p, idKey (kind)), getBool (p, "ok"), getString (p, "error") };
}
} // namespace corvala

#pragma once

#include <juce_core/juce_core.h>

namespace corvala
{
/** The version hello carries and the host requires. */
constexpr int protocolVersion = 2;

/** The largest data chunk of a file transfer (256 KiB). */
constexpr int transferChunkSize = 0x40000;

/** Every message of the host-musician protocol; no other numbers are used.
    M > H: musician to host, H > M: host to musician. */
enum class MessageType : juce::uint16
{
    hello = 1,               // M > H  {name, version}
    helloReply = 2,          // H > M  {accepted, hostName} or {accepted, message}
    songList = 10,           // H > M  array of songs
    requestStem = 11,        // M > H  {songId, stemId}
    stemBegin = 12,          // H > M  {songId, stemId, fileName, fileSize}
    stemData = 13,           // H > M  raw file bytes
    stemEnd = 14,            // H > M  {songId, stemId, ok, error?}
    jamPrepare = 20,         // H > M  {jamId, songId, songName, leadSeconds}
    jamState = 21,           // M > H  {jamId, state, percent, error?}
    jamStatus = 22,          // H > M  {phase, songName, participants}
    jamCountdown = 23,       // H > M  {seconds}
    jamGo = 24,              // H > M  {jamId}
    jamEnded = 25,           // H > M  {reason}
    jamAudio = 30,           // M > H  audio chunk
    monitorAudio = 31,       // M > H  audio chunk
    voice = 32,              // both   named audio chunk
    chat = 40,               // both   {text} or {name, text}
    autoReceive = 50,        // M > H  {autoReceive}
    recordingOffer = 51,     // H > M  {recId, song, date, numFiles, totalBytes}
    recordingAnswer = 52,    // M > H  {recId, accept}
    recordingFileBegin = 53, // H > M  {recId, fileName, fileSize, fileIndex, numFiles}
    recordingFileData = 54,  // H > M  raw file bytes
    recordingFileEnd = 55,   // H > M  {recId, fileName, ok}
    recordingDone = 56,      // H > M  {recId, ok, error?}
    songOffer = 60,          // M > H  {offerId, name, numFiles, totalBytes}
    songOfferAnswer = 61,    // H > M  {offerId, accept}
    uploadFileBegin = 62,    // M > H  {offerId, fileName, fileSize, fileIndex, numFiles}
    uploadFileData = 63,     // M > H  raw file bytes
    uploadFileEnd = 64,      // M > H  {offerId, fileName, ok}
    uploadDone = 65          // M > H  {offerId, ok, error?}
};

/** True when message type number equals t. */
inline bool isType (juce::uint16 number, MessageType t) noexcept
{
    return number == static_cast<juce::uint16> (t);
}
} // namespace corvala

#pragma once

// The keys of "settings.json". A setting that exists once per role carries the "host" prefix
// for the host ("host_" for the instrument keys, which the instrument host builds from a prefix).
namespace corvala::settingskeys
{
inline constexpr const char* showIps = "showIps";
inline constexpr const char* hostInputGainDb = "hostInputGainDb";
inline constexpr const char* hostInputMute = "hostInputMute";
inline constexpr const char* hostInputCaptureMute = "hostInputCaptureMute";
inline constexpr const char* hostStreamIncludeMix = "hostStreamIncludeMix";
inline constexpr const char* hostStreamIncludeInput = "hostStreamIncludeInput";
inline constexpr const char* hostStreamTalkEnabled = "hostStreamTalkEnabled";
inline constexpr const char* hostStreamOutDevice = "hostStreamOutDevice";
inline constexpr const char* hostStreamTalkDevice = "hostStreamTalkDevice";
inline constexpr const char* hostStreamCapturedApps = "hostStreamCapturedApps";
inline constexpr const char* autoRecordOnPreview = "autoRecordOnPreview";
inline constexpr const char* autoRecordOnJam = "autoRecordOnJam";
inline constexpr const char* muteTalkOnPreview = "muteTalkOnPreview";
inline constexpr const char* muteTalkOnJam = "muteTalkOnJam";
inline constexpr const char* hostLoadVstOnStartup = "hostLoadVstOnStartup";
inline constexpr const char* recordingNamePattern = "recordingNamePattern";
inline constexpr const char* recordingsFolder = "recordingsFolder";
inline constexpr const char* hostName = "hostName";
inline constexpr const char* hostPort = "hostPort";
inline constexpr const char* relayAddress = "relayAddress";
inline constexpr const char* instrumentPlugin = "instrumentPlugin";
inline constexpr const char* instrumentState = "instrumentState";
inline constexpr const char* midiInput = "midiInput";
inline constexpr const char* hostMidiInput = "host_midiInput";
inline constexpr const char* musicianName = "musicianName";
inline constexpr const char* lastHost = "lastHost";
inline constexpr const char* lastPort = "lastPort";
inline constexpr const char* lastRoom = "lastRoom";
inline constexpr const char* loadVstOnStartup = "loadVstOnStartup";
inline constexpr const char* streamIncludeSong = "streamIncludeSong";
inline constexpr const char* streamIncludeInput = "streamIncludeInput";
inline constexpr const char* streamTalkEnabled = "streamTalkEnabled";
inline constexpr const char* streamOutDevice = "streamOutDevice";
inline constexpr const char* streamTalkDevice = "streamTalkDevice";
inline constexpr const char* streamCapturedApps = "streamCapturedApps";
inline constexpr const char* autoReceiveRecordings = "autoReceiveRecordings";
inline constexpr const char* manualOffsetMs = "manualOffsetMs";

// Web services of the host's Test Port page: their base addresses.
inline constexpr const char* publicIpService = "publicIpService";
inline constexpr const char* portTestService = "portTestService";
} // namespace corvala::settingskeys

namespace corvala::settingsdefaults
{
inline constexpr const char* recordingNamePattern = "{song}_{date}_{time}";
inline constexpr int hostPort = 47800;
inline constexpr int relayPort = 47900;
/** The built-in relay server address: our own relay (tools/relay) run on this machine. */
inline constexpr const char* relayAddress = "127.0.0.1";
inline constexpr const char* lastHost = "127.0.0.1";
inline constexpr int lastPort = 47800;

// Public services with the interfaces the port test uses: plain-text IPv4 address from a GET of the
// root; "check-tcp" and "check-result" answering JSON.
inline constexpr const char* publicIpService = "https://api.ipify.org";
inline constexpr const char* portTestService = "https://check-host.net";
} // namespace corvala::settingsdefaults

/*
 * Takes the host's jam from idle through loading, prepared, countdown and running, and back to
 * idle through stop. Decode results, musicians' reports and connection changes arrive as calls
 * that are ignored in phases where they do not apply. The owner has to call tick repeatedly, since
 * only that ends the countdown, refreshes the running text and repeats the status broadcast.
 * jamGeneration ties a decode result to its preparation, and jamId ties a musician's report to the
 * announced jam.
 */
#include "session/HostJamControl.h"

#include "net/wire/Messages.h"
#include "peer/PeerNames.h"
#include "session/GuardedCallback.h"
#include "session/ShownPeerText.h"
#include "storage/RecordingFiles.h"
#include "storage/Settings.h"
#include "storage/TimeFormat.h"

namespace corvala
{
namespace
{
// Passes each name through show before joining; the log uses loggedPeerName in place of the
// default.
juce::String shownNames (const juce::StringArray& names, juce::String (*show) (const juce::String&) = shownPeerText)
{
    juce::StringArray shown;
    for (const auto& name : names)
        shown.add (show (name));
    return shown.joinIntoString (", ");
}
} // namespace

HostJamControl::HostJamControl (JamServer& s, HostMixEngine& e, Clock c) : server (s), engine (e), clock (std::move (c))
{
}

HostJamControl::~HostJamControl() = default;

//==============================================================================
bool HostJamControl::prepare (const LibrarySong& song)
{
    if (phase != Phase::idle)
        return false;

    // The list is fixed here and can only shrink later: a musician who connects after this is not
    // part of the jam.
    participants = server.connectedNames();
    rejoining.clear();
    if (participants.isEmpty())
    {
        statusText = "No musician is connected.";
        report (hooks.changed);
        return false;
    }

    report (hooks.stopPreview);
    phase = Phase::loading;
    prepareStatus.clear();
    statusText = "Loading \"" + song.name + "\" ...";
    report (hooks.changed);

    std::vector<songloader::StemRequest> requests;
    for (const auto& stem : song.stems)
        requests.push_back ({ peerNamedChild (song.folder, stem.fileName), stem.name, 0.0f, false });

    // stop raises the number too. If this preparation is number 5, a stop makes it 6, and a decode
    // that finishes late with 5 is dropped in decoded.
    const auto generation = ++jamGeneration;
    // song is captured by value, as the caller's reference may be gone when decoding ends.
    decode (std::move (requests), song.sampleRate,
            guardedCallback (*this, [generation, song] (HostJamControl& control, std::shared_ptr<songloader::Result> r)
                             { control.decoded (generation, song, std::move (r)); }));
    return true;
}

void HostJamControl::decoded (int generation, const LibrarySong& song, std::shared_ptr<songloader::Result> result)
{
    // A stop or a newer preparation has moved on: the result belongs to nobody.
    if (generation != jamGeneration || phase != Phase::loading)
        return;

    // An empty error means success from here on, so a failure that brings no text of its own gets
    // a fallback sentence.
    juce::String error;
    if (result == nullptr || !result->ok)
        error = result != nullptr && result->error.isNotEmpty() ? result->error : juce::String ("Decoding failed.");
    else if (!engine.prepareJam (song, result->stems, participants, leadSeconds, error) && error.isEmpty())
        error = "The jam could not be prepared.";

    if (error.isNotEmpty())
    {
        // jamPrepare has not been sent yet, so the musicians need no message about the failure.
        phase = Phase::idle;
        statusText = error;
        report (hooks.changed);
        return;
    }

    phase = Phase::prepared;
    // The id must be set before jamPrepare goes out: musicians report with it, and
    // prepareStatusReceived drops other ids. The engine must be prepared by then as well, because
    // the message carries its lead time.
    jamId = juce::Uuid().toString();
    jamSongId = song.id;
    jamSongName = song.name;

    sendToParticipants (MessageType::jamPrepare, prepareMessage());
    report (hooks.prepared);
    broadcastState();
    log ("Prepare Jam: " + song.name + " (" + shownNames (participants, loggedPeerName) + ")");
    updateStatusText();
    report (hooks.changed);
}

void HostJamControl::prepareStatusReceived (const juce::String& musician, const juce::String& reportedJamId,
                                            const juce::String& state, int percent, const juce::String& error)
{
    if (phase != Phase::prepared || reportedJamId != jamId)
        return;

    // The newest report replaces the last one, so a musician who reported an error can still
    // become ready.
    prepareStatus[musician] = { state, percent, error };
    if (state == "error")
        log (loggedPeerName (musician) + ": preparation failed - " +
             (error.isNotEmpty() ? shownPeerText (error) : juce::String ("unknown")));

    updateStatusText();
    broadcastState();
    report (hooks.changed);
}

bool HostJamControl::start()
{
    if (phase != Phase::prepared || !allParticipantsReady())
        return false;

    phase = Phase::countdown;
    // The sum may wrap past 2^32; countdownRemainingMs allows for that.
    countdownEndMs = clock() + (juce::uint32) countdownMs;
    sendToParticipants (MessageType::jamCountdown, JamCountdownMessage{ countdownMs / 1000 }.toVar());
    log ("Start Jam - Countdown!");
    report (hooks.changed);
    return true;
}

void HostJamControl::tick()
{
    // launch sets the phase to running, so the same tick goes on to refresh the running text and
    // count towards a broadcast.
    if (phase == Phase::countdown && countdownRemainingMs() <= 0)
        launch();

    if (phase == Phase::running)
        updateRunningText();

    // Ticks during the countdown are not counted, so the periodic broadcast pauses until the jam
    // runs.
    if (phase == Phase::prepared || phase == Phase::running)
        if (++timerTicks % ticksPerBroadcast == 0)
            broadcastState();
}

void HostJamControl::launch()
{
    phase = Phase::running;

    const auto autoRecord = hooks.autoRecord && hooks.autoRecord();
    // Either source starts a recording; the log names auto-record only when the manual toggle was
    // off.
    const auto record = recordToggle || autoRecord;
    engine.startJam (record);
    if (record)
    {
        // Only a recording that really started is announced as one.
        const auto prefix = autoRecord && !recordToggle ? juce::String ("Auto-record: ") : juce::String();
        if (engine.isJamRecording())
            log (prefix + "Recording stems into: " + engine.getJamRecordingFolder().getFullPathName());
        else
            log (prefix + "Recording failed: the takes could not be created in " +
                 getRecordingsFolder().getFullPathName());
    }

    sendToParticipants (MessageType::jamGo, JamGoMessage{ jamId }.toVar());
    log ("GO! Waiting for " + juce::String (engineLeadSeconds(), 1) + " s of buffer from everyone ...");
    updateRunningText();
    report (hooks.changed);
}

bool HostJamControl::stop (const juce::String& reason, bool notify)
{
    if (phase == Phase::idle)
        return false;

    // Makes a decode that is still under way arrive with an old number.
    ++jamGeneration;
    if (notify)
        server.broadcast ((juce::uint16) MessageType::jamEnded, JamEndedMessage{ reason }.toVar());

    engine.stopAndClose();
    phase = Phase::idle;
    jamId.clear();
    prepareStatus.clear();
    rejoining.clear();
    // The hook already finds the phase idle and the jam id cleared, but still the old status text.
    report (hooks.ended);

    statusText = "Jam ended: " + reason;
    log ("Jam ended: " + reason);
    report (hooks.changed);
    return true;
}

void HostJamControl::connectionsChanged (const juce::StringArray& names)
{
    // From the countdown on, the participants stay as they are even when one disconnects.
    if (phase != Phase::loading && phase != Phase::prepared)
        return;

    juce::StringArray staying;
    for (const auto& name : participants)
        if (names.contains (name))
            staying.add (name);

    // A participant who came back while prepared never saw the jam: tell it again.
    for (const auto& name : rejoining)
        if (phase == Phase::prepared && staying.contains (name))
            server.sendTo ({ name }, (juce::uint16) MessageType::jamPrepare, prepareMessage());
    // Names that are still absent are cleared too; they drop out of participants below and must
    // not be invited again.
    rejoining.clear();

    // staying holds only names from participants, so equal sizes mean that nobody left.
    if (staying.size() == participants.size())
        return;

    // A departure can complete the readiness: with two of three ready, losing the third makes it
    // 2/2, and the status text then offers the start.
    participants = staying;
    if (participants.isEmpty())
    {
        stop ("All musicians disconnected", true);
        return;
    }
    broadcastState();
    updateStatusText();
    report (hooks.changed);
}

// Notes one lost connection but keeps the name in participants; connectionsChanged decides whether
// it stays. This has to run before the connectionsChanged call that lists the name again, or the
// returning musician gets no new jamPrepare.
void HostJamControl::musicianLeft (const juce::String& musician)
{
    if ((phase != Phase::loading && phase != Phase::prepared) || !participants.contains (musician))
        return;

    // Readiness belongs to the connection that reported it, not to the name.
    prepareStatus.erase (musician);
    // While loading, jamPrepare has not gone out yet, and decoded will send it to all
    // participants.
    if (phase == Phase::prepared)
        rejoining.addIfNotAlreadyThere (musician);
    updateStatusText();
    report (hooks.changed);
}

//==============================================================================
bool HostJamControl::isShown() const noexcept
{
    return phase == Phase::prepared || phase == Phase::countdown || phase == Phase::running;
}

// The pointer leads into prepareStatus and is valid only until that entry is erased or the map
// cleared, so use it at once.
const HostJamControl::PrepareStatus* HostJamControl::findPrepareStatus (const juce::String& musician) const
{
    const auto entry = prepareStatus.find (musician);
    return entry != prepareStatus.end() ? &entry->second : nullptr;
}

int HostJamControl::readyCount() const
{
    // Counts over participants, not over prepareStatus, which can still hold reports from
    // musicians no longer in the list.
    int ready = 0;
    for (const auto& name : participants)
        if (const auto* status = findPrepareStatus (name); status != nullptr && status->state == "ready")
            ++ready;
    return ready;
}

bool HostJamControl::allParticipantsReady() const
{
    // Without the first test an empty list would count as ready, 0 of 0.
    return !participants.isEmpty() && readyCount() == participants.size();
}

juce::int32 HostJamControl::countdownRemainingMs() const
{
    // Right across the wrap: with the clock at 4294967000 and the end at 204, 500 ms remain.
    // Negative once the end has passed.
    return millisecondsBetween (clock(), countdownEndMs);
}

int HostJamControl::countdownDigit() const
{
    if (phase != Phase::countdown)
        return 0;
    // Rounds up, so 2001 ms left shows 3 and 2000 ms shows 2. The minimum of 1 holds the last
    // digit until tick launches the jam.
    return juce::jmax (1, (countdownRemainingMs() + 999) / 1000);
}

void HostJamControl::updateStatusText()
{
    if (phase != Phase::prepared)
        return;
    if (allParticipantsReady())
        statusText = "All musicians ready - soundcheck running. Hit \"Start Jam\"!";
    else
        statusText =
            "Distributing song... " + juce::String (readyCount()) + "/" + juce::String (participants.size()) + " ready";
}

void HostJamControl::updateRunningText()
{
    // The engine has a phase of its own: this class is running from launch on, while the engine
    // may still be collecting buffer.
    if (engine.getPhase() == JamPhase::running)
    {
        statusText = "JAM RUNNING - " + formatMinutesSeconds (engine.getJamPositionSeconds()) + " / " +
                     formatMinutesSeconds (engine.getJamLengthSeconds());
        if (engine.isJamRecording())
            statusText << "   (recording)";
        return;
    }
    const auto waiting = engine.getBufferingMusicians();
    statusText = "Collecting buffer... waiting for: " + (waiting.isEmpty() ? juce::String ("-") : shownNames (waiting));
}

HostJamControl::Controls HostJamControl::controls (bool serverRunning, bool songSelected) const
{
    const auto idle = phase == Phase::idle;
    const auto during = juce::String ("Not while a jam is prepared or running");
    const auto noSong = juce::String ("Select a song first");
    // An enabled control carries no reason, so the reason passed in matters only when it is
    // disabled.
    const auto state = [] (bool enabled, const juce::String& why) {
        return Controls::State{ enabled, enabled ? juce::String() : why };
    };

    Controls c;
    // With several obstacles the first one is named: a jam in progress, then the missing server,
    // then the missing song.
    c.prepare = state (idle && serverRunning && songSelected, !idle ? during
                                                              : !serverRunning
                                                                  ? juce::String ("Start a server first (Connect menu)")
                                                                  : noSong);
    c.start = state (phase == Phase::prepared && allParticipantsReady(),
                     phase == Phase::prepared ? juce::String ("Waiting until every musician is ready")
                                              : juce::String ("Prepare a jam first"));
    c.stop = state (!idle, "No jam to stop");
    // launch reads recordToggle when the countdown ends.
    c.record = state (idle || phase == Phase::prepared, "Set before the countdown");
    c.removeSong = state (idle && songSelected, !idle ? during : noSong);
    c.loadPreview = state (idle && songSelected, !idle ? during : noSong);
    return c;
}

//==============================================================================
void HostJamControl::broadcastState()
{
    JamStatusMessage status;
    switch (phase)
    {
        case Phase::prepared:
            status.phase = "preparing";
            break;
        case Phase::countdown:
            status.phase = "countdown";
            break;
        case Phase::running:
            status.phase = "running";
            break;
        // Loading goes out as idle: connectionsChanged can broadcast during it, before any jam was
        // announced.
        case Phase::idle:
        case Phase::loading:
        default:
            status.phase = "idle";
            break;
    }
    status.songName = jamSongName;
    for (const auto& name : participants)
    {
        // A participant without a report has no entry and is sent as not ready.
        const auto* entry = findPrepareStatus (name);
        status.participants.add (
            { name, entry != nullptr && entry->state == "ready", engine.getMusicianBufferSeconds (name) });
    }
    server.broadcast ((juce::uint16) MessageType::jamStatus, status.toVar());
}

double HostJamControl::engineLeadSeconds() const
{
    // 96000 lead samples at a song rate of 48000 give 2 s. Without a song rate the division is
    // avoided and the configured leadSeconds is used.
    return engine.getSongRate() > 0.0 ? (double) engine.getLeadSamples() / engine.getSongRate() : leadSeconds;
}

juce::var HostJamControl::prepareMessage() const
{
    // Also sent to a musician who comes back: it carries the same jamId, so the new reports are
    // accepted.
    return JamPrepareMessage{ jamId, jamSongId, jamSongName, engineLeadSeconds() }.toVar();
}

void HostJamControl::sendToParticipants (MessageType type, const juce::var& value)
{
    server.sendTo (participants, (juce::uint16) type, value);
}

void HostJamControl::report (const std::function<void()>& hook) const
{
    // Hooks may be unset, and calling an empty std::function throws.
    if (hook)
        hook();
}

void HostJamControl::log (const juce::String& text) const
{
    if (hooks.log)
        hooks.log (text);
}
} // namespace corvala

#pragma once

#include <functional>
#include <optional>

#include <juce_core/juce_core.h>

#include "net/JamServer.h"
#include "net/RelayLink.h"
#include "session/Clock.h"

namespace corvala
{
/**
    How the host offers its server: on a TCP port of its own ("Host Server...") or in a room on the
    relay ("Host Tambrel Server..."), with the status line the header shows and the names and port it
    remembers. Message thread only. Ending a jam and the voice chat before the server stops is the
    owner's; this class starts and stops the server and the relay link.
*/
class HostServerControl
{
public:
    /** The colour family of the status line. */
    enum class Tone
    {
        muted,
        ok,
        warning,
        error
    };

    struct Status
    {
        juce::String text;
        Tone tone = Tone::muted;
    };

    struct Hooks
    {
        std::function<void()> changed;                 // the mode or the status line
        std::function<void (const juce::String&)> log; // a line for the host's log
    };

    HostServerControl (JamServer& server, RelayLink& relayLink, Clock clock = systemClock());

    Hooks hooks;

    static constexpr const char* offStatus = "Server is off - use the Connect menu to start hosting";
    static constexpr int maxNameLength = 24;

    /** The port of the dialog's field: its number limited to 1..65535 (empty or 0 gives 1). */
    static int portFromField (const juce::String& text);
    /** The dialogs' initial texts: the stored "hostName" and "hostPort". */
    static juce::String savedHostName();
    static int savedPort();

    //==============================================================================
    /** "Start" of "Host Server": the name (trimmed) and the port field. True when the server runs. */
    bool startDirect (const juce::String& name, const juce::String& portField);
    /** "Open room" of "Host Tambrel Server". True when the room is being opened. */
    bool openRelayRoom (const juce::String& name);
    /** The relay opened the room. */
    void roomOpened (const juce::String& code);
    /** Shows the relay's message after the owner stopped everything. */
    void showRelayFailure (const juce::String& message);
    /** Closes the relay link and stops the server; resetStatus shows the "Server is off" line. */
    void stop (bool resetStatus);

    //==============================================================================
    bool isRunning() const { return server.isRunning(); }
    bool isRelayMode() const noexcept { return relayMode; }
    const Status& getStatus() const noexcept { return status; }
    /** "Disconnect" is shown. */
    bool showsDisconnect() const { return isRunning(); }
    /** "Copy code" is shown: the relay has opened the room. */
    bool showsCopyCode() const { return isRunning() && relayMode && openedRoomCode.isNotEmpty(); }
    /** The room's code once the relay has opened it, else empty. */
    const juce::String& getRoomCode() const noexcept { return openedRoomCode; }
    /** "Copy code" copied the code: the button reads "Copied" for a while, so the click is seen to
        have done something. */
    void codeCopied() { copiedAt = clock(); }
    /** What the "Copy code" button reads now. */
    juce::String copyCodeText() const;
    static constexpr const char* copyCodeLabel = "Copy code";
    static constexpr const char* copiedLabel = "Copied";
    static constexpr int copiedShowMs = 1500;
    /** The port test makes sense: a server of our own listens. */
    bool allowsPortTest() const { return isRunning() && !relayMode; }

private:
    bool validateHostName (const juce::String& name);
    void setStatus (const juce::String& text, Tone tone);

    JamServer& server;
    RelayLink& relayLink;
    Clock clock;
    std::optional<juce::uint32> copiedAt; // when the code was last copied
    bool relayMode = false;
    juce::String openedRoomCode; // the code of the room the relay opened, as reported to us
    Status status{ offStatus, Tone::muted };

    JUCE_DECLARE_NON_COPYABLE (HostServerControl)
};
} // namespace corvala

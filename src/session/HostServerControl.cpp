#include "session/HostServerControl.h"

#include "peer/PersonName.h"

#include "session/RelayAddress.h"
#include "session/ShownPeerText.h"
#include "storage/Settings.h"
#include "storage/SettingsKeys.h"

namespace corvala
{
HostServerControl::HostServerControl (JamServer& s, RelayLink& link, Clock c)
    : server (s), relayLink (link), clock (std::move (c))
{
}

juce::String HostServerControl::copyCodeText() const
{
    const auto recently = copiedAt.has_value() && millisecondsBetween (*copiedAt, clock()) < copiedShowMs;
    return recently ? copiedLabel : copyCodeLabel;
}

int HostServerControl::portFromField (const juce::String& text)
{
    return (int) juce::jlimit<juce::int64> (1, 65535, text.trim().getLargeIntValue());
}

juce::String HostServerControl::savedHostName()
{
    return readSetting (settingskeys::hostName, juce::String()).toString();
}

int HostServerControl::savedPort()
{
    return (int) readSetting (settingskeys::hostPort, settingsdefaults::hostPort);
}

//==============================================================================
bool HostServerControl::startDirect (const juce::String& name, const juce::String& portField)
{
    const auto port = portFromField (portField);
    if (isRunning() || !validateHostName (name.trim()))
        return false;

    juce::String error;
    const auto started = server.start (port, error);
    if (started)
    {
        writeSetting (settingskeys::hostPort, port);
        setStatus ("Running on port " + juce::String (port), Tone::ok);
    }
    else
    {
        setStatus (error, Tone::error);
    }
    return started;
}

bool HostServerControl::openRelayRoom (const juce::String& name)
{
    if (isRunning() || !validateHostName (name.trim()))
        return false;

    relayMode = true;
    openedRoomCode.clear();
    server.startRelayMode();
    status = { "Opening a room on the relay server...", Tone::muted };

    const auto address =
        parseRelayAddress (readSetting (settingskeys::relayAddress, settingsdefaults::relayAddress).toString(),
                           settingsdefaults::relayAddress, settingsdefaults::relayPort);
    relayLink.openRoom (address.host, address.port, server.hostName());
    if (hooks.changed)
        hooks.changed();
    return true;
}

void HostServerControl::roomOpened (const juce::String& code)
{
    if (!relayMode || !isRunning())
        return; // a late report of a room already closed

    openedRoomCode = code;
    const auto shownCode = shownPeerText (code);
    status = { "Room code: " + shownCode + "   -   give it to your musicians", Tone::ok };
    if (hooks.log)
        hooks.log ("Room opened on the relay - code: " + shownCode);
    if (hooks.changed)
        hooks.changed();
}

void HostServerControl::showRelayFailure (const juce::String& message)
{
    const auto shownMessage = shownPeerText (message);
    status = { shownMessage, Tone::error };
    if (hooks.log)
        hooks.log ("Relay: " + shownMessage);
    if (hooks.changed)
        hooks.changed();
}

void HostServerControl::stop (bool resetStatus)
{
    relayLink.close();
    server.stop();
    relayMode = false;
    openedRoomCode.clear();
    if (resetStatus)
        status = { offStatus, Tone::muted };
    if (hooks.changed)
        hooks.changed();
}

//==============================================================================
bool HostServerControl::validateHostName (const juce::String& name)
{
    if (personName (name).isEmpty())
    {
        setStatus ("Please enter a name first.", Tone::warning);
        return false;
    }
    writeSetting (settingskeys::hostName, name);
    server.setHostName (name);
    return true;
}

void HostServerControl::setStatus (const juce::String& text, Tone tone)
{
    status = { text, tone };
    if (hooks.changed)
        hooks.changed();
}
} // namespace corvala

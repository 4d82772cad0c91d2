// The source rows of AudioStreamPanel: building them, keeping them live, and the application
// rows' switches.
#include <algorithm>

#include "session/AppRouteNote.h"
#include "ui/panels/AudioStreamPanel.h"
#include "ui/style/CorvalaLookAndFeel.h"

namespace corvala
{
// index points into options.sources for a built-in source and is -1 for an application row;
// updateRowsFromSources() tells the two kinds apart by it.
AudioStreamPanel::SourceRow::SourceRow (AudioStreamPanel& owner, int index) : panel (owner), sourceIndex (index)
{
    nameLabel.setFont (juce::Font (14.5f));
    nameLabel.setMinimumHorizontalScale (0.7f);
    detailLabel.setFont (juce::Font (11.5f));
    detailLabel.setColour (juce::Label::textColourId, juce::Colour (palette::muted));
    detailLabel.setMinimumHorizontalScale (0.6f);
    volume.setRange (0.0, 1.0, 0.01);

    for (auto* component : std::initializer_list<juce::Component*>{ &nameLabel, &detailLabel, &meter, &volume, &mute,
                                                                    &youButton, &micButton })
        addAndMakeVisible (component);
}

// Cuts fixed widths from the right and leaves the remainder to the text. A 700 wide row has 468
// left when the volume is cut, so it gets the full 150 and the text ends with 232. A 500 wide row
// has 268 left, the volume shrinks to 89 and the text gets 93.
AudioStreamPanel::SourceRow::Slots AudioStreamPanel::SourceRow::layoutSlots (juce::Rectangle<int> area)
{
    Slots slots;
    slots.mic = area.removeFromRight (110);
    slots.you = area.removeFromRight (80);
    area.removeFromRight (8);
    slots.mute = area.removeFromRight (30);
    area.removeFromRight (4);
    slots.volume = area.removeFromRight (juce::jmin (150, area.getWidth() / 3));
    area.removeFromRight (8);
    slots.meter = area.removeFromRight (70);
    area.removeFromRight (8);
    slots.text = area;
    return slots;
}

void AudioStreamPanel::SourceRow::resized()
{
    const auto slots = layoutSlots (getLocalBounds());
    micButton.setBounds (slots.mic.reduced (4, 4));
    youButton.setBounds (slots.you.reduced (4, 4));
    mute.setBounds (slots.mute.withSizeKeepingCentre (30, 30));
    volume.setBounds (slots.volume);
    meter.setBounds (slots.meter.withSizeKeepingCentre (70, 10));

    auto text = slots.text;
    // The name takes 55 percent of the height and the detail the rest: 22 and 18 for a height of
    // 40.
    nameLabel.setBounds (text.removeFromTop (juce::roundToInt ((float) text.getHeight() * 0.55f)));
    detailLabel.setBounds (text);
}

void AudioStreamPanel::relistAndRebuild()
{
    // Order matters: the sessions are refreshed before the signature is taken, so routingSig
    // describes the same application list that the new rows are built from.
    outputEndpoints = router.listOutputDevices();
    router.refreshSessions();
    routingSig = routingSignature();
    rebuildRows();
}

void AudioStreamPanel::rebuildRows()
{
    // Drops every existing row together with its handlers, so a row's own click has to come here
    // through deferredRefresh().
    rows.clear();

    for (int i = 0; i < (int) options.sources.size(); ++i)
        addInternalRow (i);

    const auto cable = selectedCableName();
    const auto cableId = selectedCableId();
    const auto canRoute = router.isRoutingAvailable() && cableId.isNotEmpty();
    const auto captured = capturedApps();

    // A copy is sorted, which leaves the router's own order alone. The sort is stable, so
    // applications whose names differ only in case, or not at all, keep the router's order among
    // themselves.
    auto apps = router.getApps();
    std::stable_sort (apps.begin(), apps.end(),
                      [] (const AudioAppInfo& a, const AudioAppInfo& b)
                      { return a.name.compareIgnoreCase (b.name) < 0; });

    for (auto& app : apps)
        addAppRow (app, cable, cableId, captured, canRoute);

    // The panel's size has not changed, so JUCE would not lay out the new rows by itself.
    resized();
}

// The handlers keep the index and look the source up on each click. micGet is called without a
// null check here and in updateRowsFromSources(), so a source has to provide it.
void AudioStreamPanel::addInternalRow (int sourceIndex)
{
    auto& source = options.sources[(size_t) sourceIndex];
    auto* row = rows.add (new SourceRow (*this, sourceIndex));
    row->nameLabel.setText (source.name, juce::dontSendNotification);
    row->detailLabel.setText (source.subtitle, juce::dontSendNotification);
    row->volume.setVisible (false);
    row->mute.setVisible (false);

    row->micButton.setToggleState (source.micGet(), juce::dontSendNotification);
    row->micButton.onClick = [this, row, sourceIndex]
    {
        // The handler flips the switch itself and then passes the new state to the source.
        const auto on = !row->micButton.getToggleState();
        row->micButton.setToggleState (on, juce::dontSendNotification);
        options.sources[(size_t) sourceIndex].micSet (on);
    };

    // Three kinds of listening switch: the talk microphone, whose state is the panel's
    // talkListenOn; a source with both getter and setter; and a fixed one, which shows youFixedOn
    // and is disabled.
    if (source.youIsTalkMic)
    {
        row->youButton.setToggleState (talkListenOn, juce::dontSendNotification);
        row->youButton.onClick = [this, row] { talkMicSwitchClicked (*row); };
    }
    else if (source.youGet != nullptr && source.youSet != nullptr)
    {
        row->youButton.setToggleState (source.youGet(), juce::dontSendNotification);
        row->youButton.onClick = [this, row, sourceIndex]
        {
            const auto on = !row->youButton.getToggleState();
            row->youButton.setToggleState (on, juce::dontSendNotification);
            options.sources[(size_t) sourceIndex].youSet (on);
        };
    }
    else
    {
        row->youButton.setToggleState (source.youFixedOn, juce::dontSendNotification);
        row->youButton.setEnabled (false);

        if (source.youFixedTooltip.isNotEmpty())
            row->youButton.setTooltip (source.youFixedTooltip);
    }

    rowsHolder.addAndMakeVisible (row);
}

void AudioStreamPanel::addAppRow (const AudioAppInfo& app, const juce::String& cable, const juce::String& cableId,
                                  const juce::StringArray& captured, bool canRoute)
{
    // Routed means pinned to the cable by id or, with no pin at all, seen playing on a device list
    // that contains the cable's name. An application pinned elsewhere does not count, even if its
    // active devices still mention the cable.
    const auto routed = (cableId.isNotEmpty() && app.routedId == cableId) ||
                        (app.routedId.isEmpty() && cable.isNotEmpty() && app.activeDevices.contains (cable));
    const auto isCaptured = captured.contains (app.name, true);

    juce::String detail;

    if (routed)
        detail = "goes to the VRChat mic only";
    else if (isCaptured)
        detail = "you hear it + it goes to the VRChat mic";
    else if (app.activeDevices.isNotEmpty())
        detail = "plays on " + app.activeDevices;
    else
        detail = "not playing right now";

    auto* row = rows.add (new SourceRow (*this, -1));
    row->pid = app.pid;
    row->appName = app.name;
    row->nameLabel.setText (app.name, juce::dontSendNotification);
    row->detailLabel.setText (detail, juce::dontSendNotification);
    // The two switches encode three states: routed is you off and mic on, captured is both on, and
    // neither is you on and mic off. A routed application shows you off even if it is also in the
    // captured list.
    row->youButton.setToggleState (!routed, juce::dontSendNotification);
    row->micButton.setToggleState (routed || isCaptured, juce::dontSendNotification);
    row->youButton.setEnabled (canRoute);
    row->micButton.setEnabled (canRoute);
    row->volume.setValue (app.volume, juce::dontSendNotification);
    row->mute.setToggleState (app.mute, juce::dontSendNotification);

    // Copied for the handlers, because app refers to an element of rebuildRows()'s local list,
    // which is gone by the time anyone clicks.
    const auto pid = app.pid;
    const auto name = app.name;
    row->volume.onValueChange = [this, row, pid] { router.setAppVolume (pid, (float) row->volume.getValue()); };
    row->mute.onClick = [this, row, pid] { router.setAppMute (pid, row->mute.getToggleState()); };
    row->youButton.onClick = [this, row, pid, name]
    { appYouClicked (pid, name, row->youButton.getToggleState(), row->micButton.getToggleState()); };
    row->micButton.onClick = [this, row, pid, name]
    { appMicClicked (pid, name, row->youButton.getToggleState(), row->micButton.getToggleState()); };

    rowsHolder.addAndMakeVisible (row);
}

void AudioStreamPanel::updateRowsFromSources()
{
    for (auto* row : rows)
    {
        if (row->sourceIndex < 0)
        {
            // Application rows only get their meter updated here; their switches and texts change
            // when the rows are rebuilt.
            row->meter.setLevel (router.appPeakLevel (row->pid));
            continue;
        }

        auto& source = options.sources[(size_t) row->sourceIndex];

        if (source.level != nullptr)
            row->meter.setLevel (source.level());

        if (source.subtitleNow != nullptr)
            if (const auto text = source.subtitleNow(); text != row->detailLabel.getText())
                row->detailLabel.setText (text, juce::dontSendNotification);

        // Read back on every pass, so a change made outside this row shows up. Notifications are
        // off, as this only mirrors the state and must not act like a click.
        row->micButton.setToggleState (source.micGet(), juce::dontSendNotification);

        if (source.youIsTalkMic)
            row->youButton.setToggleState (talkListenOn, juce::dontSendNotification);
        else if (source.youGet != nullptr)
            row->youButton.setToggleState (source.youGet(), juce::dontSendNotification);
    }
}

void AudioStreamPanel::deferredRefresh()
{
    // Posted: the clicked row's handler is still running and the rebuild deletes that row.
    juce::Component::SafePointer<AudioStreamPanel> safeThis (this);
    juce::MessageManager::callAsync (
        [safeThis]
        {
            // The panel may be destroyed before the message arrives; the SafePointer is then null
            // and nothing happens.
            if (auto* panel = safeThis.getComponent())
                panel->relistAndRebuild();
        });
}

// Flattens what the rows depend on into one string, so that a single comparison reveals a change.
// Cable id c1, captured Foo and one unrouted process 42 on device A give "c1//Foo//42:Foo:A:A:|".
// Volume and mute are left out, so moving a slider does not alter the signature.
juce::String AudioStreamPanel::routingSignature() const
{
    auto signature = selectedCableId() + "//" + capturedApps().joinIntoString (",") + "//";

    for (auto& app : router.getApps())
        signature << app.pid << ":" << app.name << ":" << app.devices << ":" << app.activeDevices << ":" << app.routedId
                  << "|";

    return signature;
}

// you and mic are the switch states before the click. Both on: the application moves into the
// cable and is no longer heard. Only mic on: it leaves the cable and is captured, so it is heard
// and still reaches the mic. Only you on: nothing changes apart from the hint.
void AudioStreamPanel::appYouClicked (int pid, const juce::String& name, bool you, bool mic)
{
    if (you && mic)
    {
        // Routed first: when the route is refused the application stays captured, not lost.
        if (routeAppToCable (pid, true))
            stopAppCapture (name);
    }
    else if (you)
    {
        setStatus ("Switch on \"VRChat mic\" first, or use the mute button to silence the app.", palette::muted);
    }
    else if (mic && routeAppToCable (pid, false))
    {
        // Reached only once the application has left the cable; a refused route starts no capture
        // and keeps the router's error on display.
        if (isProcessLoopbackSupported())
            startAppCapture (name, pid);
        else
            setStatus ("This sound server can't tap an app's audio - the app is audible again but no longer "
                       "reaches the mic.",
                       palette::warning);
    }

    deferredRefresh();
}

// As in appYouClicked(), you and mic are the states before the click, so mic being true means it
// is being switched off.
void AudioStreamPanel::appMicClicked (int pid, const juce::String& name, bool you, bool mic)
{
    if (mic)
    {
        stopAppCapture (name);

        // With you off the application was in the cable, and dropping the capture alone would
        // leave it there. With you on there is no route to undo.
        if (!you)
            routeAppToCable (pid, false);
    }
    else if (you)
    {
        if (isProcessLoopbackSupported())
        {
            // Capturing leaves the playback device alone, so the user goes on hearing the
            // application.
            startAppCapture (name, pid);
        }
        else
        {
            stopAppCapture (name);
            // routeAppToCable() has already written a status. On success this longer text replaces
            // it; on refusal its error stays visible.
            if (routeAppToCable (pid, true))
                setStatus ("This sound server can't tap an app's audio - the app was routed into the cable instead "
                           "(you won't hear it). " +
                               routeNote (pid, name),
                           palette::warning);
        }
    }
    else
    {
        stopAppCapture (name);
        routeAppToCable (pid, true);
    }

    deferredRefresh();
}

// Returns false with the reason in the status line when no cable is chosen or the router refuses.
// Callers use that to decide whether a capture may be started or stopped.
bool AudioStreamPanel::routeAppToCable (int pid, bool toCable)
{
    const auto cableId = selectedCableId();

    if (toCable && cableId.isEmpty())
    {
        setStatus ("Pick a cable device first (or install VB-CABLE).", palette::warning);
        return false;
    }

    // An undo passes an empty target unless the loop finds that the application has no route of
    // its own. If the pid has left the list, name stays empty and the route is still attempted.
    juce::String target = toCable ? cableId : juce::String();
    juce::String name;

    for (auto& app : router.getApps())
    {
        if (app.pid != pid)
            continue;

        name = app.name;

        // Following the default: pin it to the current default device rather than the cable.
        if (!toCable && app.routedId.isEmpty())
            target = router.defaultOutputDevice().id;

        break;
    }

    juce::String error;

    if (!router.routeApp (pid, target, error))
    {
        setStatus (error, palette::warning);
        return false;
    }

    if (toCable)
    {
        if (name.isNotEmpty())
            setStatus (routeNote (pid, name), palette::muted);
    }
    else if (const auto shown = statusLabel.getText(); AppRouteNote::afterUndo (shown, name) != shown)
    {
        // Cleared only when afterUndo() returns something other than the text on display, so a
        // message it leaves unchanged survives the undo.
        setStatus ({}, palette::muted);
    }

    return true;
}

juce::String AudioStreamPanel::routeNote (int pid, const juce::String& name) const
{
    return AppRouteNote::routed (name, router.isRouteKeptByServer (pid));
}
} // namespace corvala

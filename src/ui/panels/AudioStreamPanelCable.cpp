// The cable choice, the talk microphone's listening and the cable installer of AudioStreamPanel.
#include "platform/SoundSettings.h"
#include "storage/Settings.h"
#include "stream/AudioDeviceNames.h"
#include "stream/StreamOutput.h"
#include "stream/VbCable.h"
#include "ui/panels/AudioStreamPanel.h"
#include "ui/style/CorvalaLookAndFeel.h"

namespace corvala
{
// Refills the cable box, chooses an entry and applies it. With preferCable a "CABLE Input" device
// wins over the saved choice, as wanted after an installation; without it the saved choice stays
// if the device is still there.
void AudioStreamPanel::refreshDevices (bool preferCable)
{
    cableNames = listOutputDeviceNames();
    outputEndpoints = router.listOutputDevices();

    cableBox.clear (juce::dontSendNotification);
    // A combo box item needs an id other than 0. "(none)" has id 1 at index 0, so cableNames[i]
    // has id i + 2 and sits at index i + 1.
    cableBox.addItem ("(none)", 1);

    for (int i = 0; i < cableNames.size(); ++i)
        cableBox.addItem (cableNames[i], i + 2);

    // Read before cableDeviceChanged at the end writes the new choice to the same key.
    const auto saved = readSetting (options.outDeviceKey, juce::String()).toString();
    auto selection = 0;
    auto isFinal = false;

    if (saved.isNotEmpty())
    {
        if (const auto position = cableNames.indexOf (saved); position >= 0)
        {
            selection = position + 1;
            isFinal = !preferCable;
        }
    }

    // With the names "Speakers" and "CABLE Input" and "Speakers" saved, the selection is 1 and
    // stays there. If preferCable is set, or nothing is saved, the search makes it 2. Without a
    // match the earlier selection remains, and 0 means "(none)".
    if (!isFinal)
    {
        for (int i = 0; i < cableNames.size(); ++i)
        {
            if (cableNames[i].containsIgnoreCase ("CABLE Input"))
            {
                selection = i + 1;
                break;
            }
        }
    }

    // Set silently and then applied by a direct call, so the choice is applied exactly once, even
    // if the index did not change.
    cableBox.setSelectedItemIndex (selection, juce::dontSendNotification);
    cableDeviceChanged();

    installButton.setVisible (!vbcable::isInstalled());
    // The install button may have appeared or gone, which changes the width left for the heading.
    resized();
}

juce::String AudioStreamPanel::selectedCableName() const
{
    // Index 0 is "(none)" and -1 means nothing is selected; both give an empty name. The - 1
    // undoes the shift made by the "(none)" entry.
    const auto index = cableBox.getSelectedItemIndex();
    return index > 0 ? cableNames[index - 1] : juce::String();
}

void AudioStreamPanel::cableDeviceChanged()
{
    const auto cable = selectedCableName();
    const auto talk = readSetting (options.talkDeviceKey, juce::String()).toString();

    // Saved before the device is opened, so a failed attempt does not lose the choice, and
    // timerCallback can try again while the stream is not running.
    writeSetting (options.outDeviceKey, cable);
    talkMicLabel.setText ("Talk mic: " + (talk.isNotEmpty() ? talk : juce::String ("(none)")) +
                              "  -  change it in Settings > Audio",
                          juce::dontSendNotification);

    if (cable.isNotEmpty())
    {
        juce::String error;

        if (stream.open (cable, talk, error))
            setStatus ("Streaming to \"" + cable +
                           "\". In VRChat, select 'CABLE Output' as your mic. Use the switches below to pick what "
                           "goes in.",
                       palette::ok);
        else
            setStatus ("Could not open the device: " + error, palette::warning);
    }
    else
    {
        stream.close();
        setStatus ("Pick 'CABLE Input' (the virtual cable) as the cable. In VRChat, select 'CABLE Output' as your "
                   "microphone.",
                   palette::muted);
    }

    // The rows are listed again because the routes they offer refer to the selected cable.
    relistAndRebuild();
    defaultOutputLabel.setText (router.defaultOutputDevice().name, juce::dontSendNotification);
}

juce::String AudioStreamPanel::selectedCableId() const
{
    const auto cable = selectedCableName();

    if (cable.isEmpty())
        return {};

    // The box holds names while the router works with ids, so the name is looked up in the
    // endpoints last read. A device missing there gives an empty id.
    for (auto& endpoint : outputEndpoints)
        if (endpoint.name == cable)
            return endpoint.id;

    return {};
}

juce::String AudioStreamPanel::talkMicDeviceId() const
{
    const auto talk = readSetting (options.talkDeviceKey, juce::String()).toString();

    if (talk.isEmpty())
        return {};

    // Searches the list that refreshTalkMicState filled, so an empty id can mean either no setting
    // or a device not present at that time.
    for (auto& endpoint : inputEndpoints)
        if (endpoint.name == talk)
            return endpoint.id;

    return {};
}

void AudioStreamPanel::refreshTalkMicState()
{
    // The list must be read first, as talkMicDeviceId searches it. A missing device or settings
    // that cannot be read count as not listening.
    inputEndpoints = router.listInputDevices();
    const auto id = talkMicDeviceId();
    ListenSettings listen;
    talkListenOn = id.isNotEmpty() && router.getListenSettings (id, listen) && listen.enabled;
}

void AudioStreamPanel::talkMicSwitchClicked (SourceRow& row)
{
    const auto id = talkMicDeviceId();

    if (id.isEmpty())
    {
        setStatus ("Select a talk mic in Settings > Audio first.", palette::muted);
        return;
    }

    ListenSettings listen;
    router.getListenSettings (id, listen); // keeps the playback target as it was
    // The wanted state is the opposite of what the button shows at this moment.
    listen.enabled = !row.youButton.getToggleState();
    juce::String error;

    if (router.setListenSettings (id, listen, error))
        talkListenOn = listen.enabled;
    else
        setStatus (error, palette::warning);

    // talkListenOn changes only when the setting was accepted, so after a failure the button shows
    // the earlier state.
    row.youButton.setToggleState (talkListenOn, juce::dontSendNotification);
}

void AudioStreamPanel::installCableClicked()
{
    // The cable may have been installed since the button was shown. Then it is only selected, and
    // the refresh hides the button.
    if (vbcable::isInstalled())
    {
        refreshDevices (true);
        return;
    }

    // Disabled until the installer reports that it has finished, whether or not it succeeded, so a
    // second run cannot be started meanwhile.
    installButton.setEnabled (false);
    juce::Component::SafePointer<AudioStreamPanel> safeThis (this);

    vbcable::installAsync (
        [safeThis] (const juce::String& message, bool finished, bool success)
        {
            auto* panel = safeThis.getComponent();

            if (panel == nullptr)
                return;

            panel->setStatus (message, success ? palette::muted : palette::warning);

            if (!finished)
                return;

            panel->installButton.setEnabled (true);

            if (success)
            {
                // The installer's success only starts the wait; the cable counts as installed once
                // pollInstall finds it. The wait ends after 300000 ms, which is five minutes.
                panel->installPolling = true;
                panel->installDeadline = panel->clock() + installWaitMs;
            }
        });
}

void AudioStreamPanel::pollInstall()
{
    // timerCallback calls this on each tick, but the check for the cable runs only about every two
    // seconds.
    if (tickCount % 60 != 0)
        return;

    if (vbcable::isInstalled())
    {
        installPolling = false;
        // The message has to follow the refresh, because cableDeviceChanged sets a status of its
        // own.
        refreshDevices (true);
        setStatus ("VB-CABLE installed and selected! In VRChat, choose 'CABLE Output' as your microphone.",
                   palette::ok);
    }
    else if ((juce::int32) (clock() - installDeadline) > 0)
    {
        // The deadline has passed. The signed difference stays right when the 32-bit counter
        // wraps: a deadline of 1000 and a clock of 4294967000 give -1296, so the wait goes on.
        // Afterwards the regular device check in timerCallback resumes.
        installPolling = false;
    }
}

void AudioStreamPanel::openSoundSettings()
{
    juce::String error;

    if (!platform::openSoundSettings (error))
        setStatus (error, palette::warning);
}
} // namespace corvala

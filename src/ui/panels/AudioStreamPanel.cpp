/*
 * Builds and lays out the audio stream panel and keeps it current from a 30 Hz timer. The
 * constructor makes the controls, reads the devices and the talk microphone, lists the sources and
 * starts the captures before the first tick can come. Each tick updates the rows and the cable
 * meter; slower checks share tickCount, with sessions and captures on every 60th tick and devices
 * on every 150th. Rows are rebuilt when the routing signature changes, and layout starts from
 * resized, which places the two cards and then the source list below them.
 */
#include "ui/panels/AudioStreamPanel.h"

#include "stream/AudioDeviceNames.h"
#include "stream/StreamOutput.h"
#include "ui/style/CorvalaLookAndFeel.h"
#include "ui/style/WidgetStyle.h"

namespace corvala
{
namespace
{
// The text is optional because some labels, such as the status and the default output, are filled
// in later.
void styleLabel (juce::Label& label, float fontHeight, juce::uint32 colour, const juce::String& text = {})
{
    label.setFont (juce::Font (fontHeight));
    label.setColour (juce::Label::textColourId, juce::Colour (colour));
    label.setText (text, juce::dontSendNotification);
}
} // namespace

AudioStreamPanel::AudioStreamPanel (StreamOutput& streamOutput, Options panelOptions, Clock millisecondClock)
    : stream (streamOutput), options (std::move (panelOptions)), clock (std::move (millisecondClock))
{
    // Calling an empty std::function throws, so a missing clock is replaced before the installer's
    // wait can use it.
    if (clock == nullptr)
        clock = [] { return juce::Time::getMillisecondCounter(); };

    buildCardControls();
    buildSourceControls();
    // Comes before refreshDevices, which may open the stream, so the cable is no longer being
    // played back by then.
    switchOffCableListening();

    // This already opens the saved cable and lists the rows. The talk microphone is read only
    // afterwards, so the rows are listed once more to show its listening state.
    refreshDevices (false);
    refreshTalkMicState();
    relistAndRebuild();
    syncAppCaptures();

    // Started last, so that no tick meets a half-built panel.
    startTimerHz (30);
}

AudioStreamPanel::~AudioStreamPanel()
{
    // Comes first, because a tick works on the captures and rows that are cleared next. The
    // captures go while the stream they are tapped into is still referenced.
    stopTimer();
    captures.clear(); // each removes its tap from the stream
    captureNames.clear();
    rows.clear();
}

void AudioStreamPanel::buildCardControls()
{
    styleHeading (mixHeading, "What you hear");
    styleLabel (defaultOutputLabel, 14.5f, palette::text);
    // Lets a long device name be squeezed to 70 percent of its width before it is cut short.
    defaultOutputLabel.setMinimumHorizontalScale (0.7f);
    styleLabel (mixHint, 11.5f, palette::muted,
                "Every source with \"You\" switched on plays here. Sources can go to you AND the VRChat mic at the "
                "same time - your own talk mic never comes back to you.");
    mixHint.setJustificationType (juce::Justification::topLeft);

    styleHeading (cableHeading, "VRChat mic (virtual cable)");
    styleLabel (cableCaption, 13.0f, palette::muted, "Cable:");
    cableBox.onChange = [this] { cableDeviceChanged(); };
    styleLabel (talkMicLabel, 12.0f, palette::muted);
    talkMicLabel.setMinimumHorizontalScale (0.7f);
    installButton.onClick = [this] { installCableClicked(); };
    styleLabel (statusLabel, 11.5f, palette::muted);
    statusLabel.setJustificationType (juce::Justification::topLeft);

    for (auto* component : std::initializer_list<juce::Component*>{
             &mixHeading, &defaultOutputLabel, &mixHint, &cableHeading, &cableCaption, &cableBox, &talkMicLabel,
             &installButton, &cableMeter, &statusLabel })
        addAndMakeVisible (component);
}

void AudioStreamPanel::buildSourceControls()
{
    styleHeading (sourcesHeading, "Sound sources - pick who hears what");
    refreshButton.onClick = [this] { relistAndRebuild(); };
    soundSettingsButton.onClick = [this] { openSoundSettings(); };

    const std::pair<juce::Label*, const char*> columns[] = {
        { &sourceColumn, "Source" }, { &levelColumn, "Level" },    { &volumeColumn, "Volume" },
        { &youColumn, "You" },       { &micColumn, "VRChat mic" },
    };

    for (auto& [label, text] : columns)
    {
        styleLabel (*label, 12.0f, palette::muted, text);
        addAndMakeVisible (label);
    }

    styleLabel (routingUnavailableLabel, 12.0f, palette::warning,
                "Per-app routing is not available on this sound server - use the sound settings instead.");
    // Added hidden, then shown only if the router cannot route. layoutSources gives the label
    // height only while it is visible.
    addChildComponent (routingUnavailableLabel);
    routingUnavailableLabel.setVisible (!router.isRoutingAvailable());

    // The false keeps the viewport from deleting rowsHolder, which is a member of the panel.
    viewport.setViewedComponent (&rowsHolder, false);
    viewport.setScrollBarsShown (true, false);

    for (auto* component :
         std::initializer_list<juce::Component*>{ &sourcesHeading, &refreshButton, &soundSettingsButton, &viewport })
        addAndMakeVisible (component);
}

void AudioStreamPanel::switchOffCableListening()
{
    // The cable's recording side played back would put the stream into what the user hears.
    for (auto& input : router.listInputDevices())
    {
        // Matched by part of the name and without regard to case, so text around "CABLE Output"
        // does not matter.
        if (!input.name.containsIgnoreCase ("CABLE Output"))
            continue;

        ListenSettings listen;

        // Only a device whose settings could be read and that has listening on is written to. The
        // settings just read are reused with one flag changed, so the others keep their values.
        if (router.getListenSettings (input.id, listen) && listen.enabled)
        {
            listen.enabled = false;
            juce::String ignored;
            router.setListenSettings (input.id, listen, ignored);
        }
    }
}

void AudioStreamPanel::refreshAll()
{
    // The order matters: the stream is reopened with the current talk microphone, its listening
    // state is read, and the last listing then shows that state.
    cableDeviceChanged();
    refreshTalkMicState();
    relistAndRebuild();
}

void AudioStreamPanel::setStatus (const juce::String& text, juce::uint32 colour)
{
    statusLabel.setColour (juce::Label::textColourId, juce::Colour (colour));
    statusLabel.setText (text, juce::dontSendNotification);
}

void AudioStreamPanel::paint (juce::Graphics& g)
{
    // The rectangles are those last set by layoutCards.
    drawCard (g, mixCard.toFloat(), 8.0f);
    drawCard (g, cableCard.toFloat(), 8.0f);
}

void AudioStreamPanel::resized()
{
    auto area = getLocalBounds().withTrimmedLeft (16).withTrimmedRight (16).withTrimmedTop (12);
    // layoutCards gets a copy of the area, so the height of the cards and a gap of 12 must be
    // taken off here before the sources are placed.
    layoutCards (area);
    area.removeFromTop (mixCard.getHeight() + 12);
    layoutSources (area);
}

void AudioStreamPanel::layoutCards (juce::Rectangle<int> area)
{
    // At most 118 high, less in a low panel, never negative: a height of 100 gives 76. Of a width
    // of 612, 12 is the gap and 600 is shared, so the first card gets 240 and the second 360.
    const auto cardHeight = juce::jmax (0, juce::jmin (getHeight() - 24, 118));
    const auto shared = juce::jmax (0, area.getWidth() - 12);
    mixCard = area.withWidth (shared * 2 / 5).withHeight (cardHeight);
    cableCard = area.withLeft (mixCard.getRight() + 12).withHeight (cardHeight);

    auto mix = mixCard.reduced (12, 8);
    mixHeading.setBounds (mix.removeFromTop (24));
    defaultOutputLabel.setBounds (mix.removeFromTop (22));
    mixHint.setBounds (mix);

    layoutCableCard();
}

void AudioStreamPanel::layoutCableCard()
{
    auto cable = cableCard.reduced (12, 8);
    auto heading = cable.removeFromTop (24);
    cableMeter.setBounds (heading.removeFromRight (90).reduced (0, 7));

    // A hidden button takes no room, and the heading gets the space. A change of its visibility
    // therefore needs a new layout, which refreshDevices triggers.
    if (installButton.isVisible())
    {
        heading.removeFromRight (8);
        installButton.setBounds (heading.removeFromRight (130));
    }

    cableHeading.setBounds (heading);

    cable.removeFromTop (4);
    auto line = cable.removeFromTop (26);
    cableCaption.setBounds (line.removeFromLeft (46));
    // In a card 360 wide, 336 remain inside the margins and 290 after the caption. The box gets
    // 290 / 2 - 30 = 115, and after the gap 167 are left for the talk mic text.
    cableBox.setBounds (line.removeFromLeft (juce::jmin (280, line.getWidth() / 2 - 30)));
    line.removeFromLeft (8);
    talkMicLabel.setBounds (line);

    cable.removeFromTop (4);
    statusLabel.setBounds (cable);
}

void AudioStreamPanel::layoutSources (juce::Rectangle<int> area)
{
    auto heading = area.removeFromTop (26);
    refreshButton.setBounds (heading.removeFromRight (86));
    heading.removeFromRight (8);
    soundSettingsButton.setBounds (heading.removeFromRight (180));
    sourcesHeading.setBounds (heading);

    if (routingUnavailableLabel.isVisible())
        routingUnavailableLabel.setBounds (area.removeFromTop (20));

    // The headers use the same slot calculation as the rows, so a change to the columns reaches
    // both.
    const auto slots = SourceRow::layoutSlots (area.removeFromTop (18));
    sourceColumn.setBounds (slots.text);
    levelColumn.setBounds (slots.meter);
    volumeColumn.setBounds (slots.volume);
    youColumn.setBounds (slots.you);
    micColumn.setBounds (slots.mic);

    viewport.setBounds (area);

    const auto rowsHeight = rows.size() * rowPitch;
    // Leaves 12 for the scroll bar only if the rows do not fit: ten rows need 420, so a viewport
    // 400 high gets the narrower rows.
    const auto width = viewport.getWidth() - (rowsHeight > viewport.getHeight() ? 12 : 0);
    rowsHolder.setSize (juce::jmax (0, width), rowsHeight);

    // The pitch of 42 and the height of 36 leave a gap of 6 between rows.
    for (int i = 0; i < rows.size(); ++i)
        rows[i]->setBounds (0, i * rowPitch, rowsHolder.getWidth(), rowHeight);
}

void AudioStreamPanel::timerCallback()
{
    ++tickCount;
    updateRowsFromSources();
    cableMeter.setLevel (stream.outputLevel.load());

    // About every two seconds. The devices and sessions are read again before the signature is
    // taken.
    if (tickCount % 60 == 0)
    {
        outputEndpoints = router.listOutputDevices();
        router.refreshSessions();
        const auto signature = routingSignature();

        // Rebuilding only on a change leaves the row components, and whatever the user is doing
        // with them, alone the rest of the time.
        if (signature != routingSig)
        {
            routingSig = signature;
            rebuildRows();
        }

        syncAppCaptures();
    }

    // While an installation is awaited the device check below is skipped, and pollInstall does the
    // refresh that prefers the new cable. The flag is tested again because pollInstall may just
    // have cleared it.
    if (installPolling)
    {
        pollInstall();

        if (installPolling)
            return;
    }

    // About every five seconds. A changed device list refills the box; otherwise a chosen cable
    // whose stream is not running is opened again.
    if (tickCount % 150 == 0)
    {
        if (listOutputDeviceNames() != cableNames)
            refreshDevices (false);
        else if (cableBox.getSelectedItemIndex() > 0 && !stream.isRunning())
            cableDeviceChanged();

        // Picks up listening that was switched outside the panel.
        refreshTalkMicState();
    }
}
} // namespace corvala

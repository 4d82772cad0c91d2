// The Audio window's page: the device, its reported latency and the manual offset, the talk
// microphone and the instrument; and the Talk switch of the chat.

#include "ui/musician/MusicianView.h"

#include "ui/style/CorvalaLookAndFeel.h"
#include "ui/style/WidgetStyle.h"

namespace corvala
{
namespace
{

// Top-left alignment makes one line and several lines start at the same height. That matters for
// the tall labels: the latency text gets 54 px and the hint below it 44 px.
void styleText (juce::Label& label, float height, juce::uint32 colour)
{
    label.setFont (juce::Font (height));
    label.setColour (juce::Label::textColourId, juce::Colour (colour));
    label.setJustificationType (juce::Justification::topLeft);
}

// Fields not set here keep the defaults of InstrumentControls::Metrics.
InstrumentControls::Metrics instrumentMetrics()
{
    InstrumentControls::Metrics metrics;
    metrics.buttonsInThirds = true;
    metrics.linesSideBySide = true;
    metrics.midiLabelWidth = 64;
    metrics.rescanWidth = 70;
    return metrics;
}
} // namespace

// Has to run before updateInstrumentStatus(), refreshMidiInputs() and updateMidiStatus(), which
// use instrumentControls without a null check. The device is opened before the selector is built,
// so the selector starts from the device in use.
void MusicianView::buildAudioPage()
{
    styleHeading (audioHeading, "Audio settings");
    audioPage.addAndMakeVisible (audioHeading);

    engine.openAudioDevice();
    // Exactly one input and two output channels can be chosen. The four false values leave out the
    // MIDI input and MIDI output rows, list channels singly instead of as stereo pairs, and show
    // the advanced settings without an extra button. MIDI inputs are handled by instrumentControls
    // instead.
    deviceSelector = std::make_unique<juce::AudioDeviceSelectorComponent> (engine.deviceManager, 1, 1, 2, 2, false,
                                                                           false, false, false);
    // The false keeps ownership with the unique_ptr; with true the viewport would delete the
    // selector as well.
    deviceViewport.setViewedComponent (deviceSelector.get(), false);
    deviceViewport.setScrollBarsShown (true, false);
    audioPage.addAndMakeVisible (deviceViewport);
    styleText (deviceLockLabel, 12.5f, palette::warning);
    audioPage.addAndMakeVisible (deviceLockLabel);
    updateDeviceLock();

    buildLatencyControls();

    talkControls = std::make_unique<TalkMicControls> (
        audio.talk, "Used for voice chat and the VRChat mic - your instrument input above stays separate.");
    talkControls->onDeviceChanged = [this]
    {
        // The stream panel has a build step of its own and may not exist yet when the talk device
        // changes.
        if (streamPanel != nullptr)
            streamPanel->refreshAll();
    };
    audioPage.addAndMakeVisible (*talkControls);
    audio.talk.onSystemMessage = [this] (const juce::String& text) { chatPanel.addSystemMessage (text); };
    audio.talk.onChanged = [this] { showTalkState(); };

    instrumentControls = std::make_unique<InstrumentControls> (audio.instrument, instrumentMetrics());
    audioPage.addAndMakeVisible (*instrumentControls);
}

void MusicianView::buildLatencyControls()
{
    styleText (latencyLabel, 13.0f, palette::text);
    audioPage.addAndMakeVisible (latencyLabel);

    offsetLabel.setText ("Manual offset (ms):", juce::dontSendNotification);
    offsetLabel.setColour (juce::Label::textColourId, juce::Colour (palette::muted));
    audioPage.addAndMakeVisible (offsetLabel);

    offsetSlider.setSliderStyle (juce::Slider::LinearHorizontal);
    offsetSlider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 64, 20);
    // The range goes in before the value, because a slider clamps to the range it has at that
    // moment; its default of 0 to 10 would cut off a negative offset.
    offsetSlider.setRange (MusicianAudio::minOffsetMs, MusicianAudio::maxOffsetMs, MusicianAudio::offsetStepMs);
    offsetSlider.setValue (audio.getManualOffsetMs(), juce::dontSendNotification);
    // Start and end bracket one drag, with any number of value changes in between. The calls must
    // stay paired, or audio would not learn that the drag is over.
    offsetSlider.onDragStart = [this] { audio.beginManualOffsetDrag(); };
    offsetSlider.onValueChange = [this]
    {
        // The offset is stored first, so that the latency lines read back from audio can reflect
        // it.
        audio.setManualOffsetMs (offsetSlider.getValue());
        updateLatencyInfo();
    };
    offsetSlider.onDragEnd = [this] { audio.endManualOffsetDrag(); };
    audioPage.addAndMakeVisible (offsetSlider);

    styleText (latencyHintLabel, 12.5f, palette::warning);
    audioPage.addAndMakeVisible (latencyHintLabel);
}

/** After the child windows exist: the saved plug-in when asked for at start, then the MIDI input. */
void MusicianView::loadInstrumentOnStartup()
{
    audio.instrument.loadOnStartup();
    refreshMidiInputs();
    // Comes last so the status can show the outcome of both steps before it.
    updateInstrumentStatus();
}

// Both callbacks capture this view but are stored in audio, which belongs to the session and
// outlives the chat panel. Clear them before the controls go, or a late talk message would reach a
// destroyed panel.
void MusicianView::disconnectAudio()
{
    audio.talk.onSystemMessage = nullptr;
    audio.talk.onChanged = nullptr;
}

//==============================================================================
void MusicianView::layoutAudioPage()
{
    // The left half holds the device, latency and talk controls, the right half the instrument. A
    // page 800 px wide leaves 784 inside the margin: 392 on the left, a gap of 16 and 376 on the
    // right.
    auto area = audioPage.getLocalBounds().reduced (8);
    auto left = area.removeFromLeft (area.getWidth() / 2);
    area.removeFromLeft (16);

    audioHeading.setBounds (left.removeFromTop (24));
    // The lock's reason takes a line above the selector only while it is locked.
    deviceLockLabel.setBounds (left.removeFromTop (deviceLockLabel.getText().isEmpty() ? 0 : 20));
    left.removeFromTop (4);
    // The controls under the selector need 270 px; a short page gives the selector 230 px at most.
    const auto rest = left.getHeight();
    // With 600 px left the selector gets 330, with 501 it gets 231, with 500 or 400 it gets 230,
    // and with 200 all of it. The two rules meet at 500, so resizing across that height causes no
    // jump.
    layoutDeviceSelector (left.removeFromTop (rest > 500 ? rest - 270 : juce::jmin (rest, 230)));
    left.removeFromTop (6);
    latencyLabel.setBounds (left.removeFromTop (54));
    left.removeFromTop (4);
    auto offsetRow = left.removeFromTop (26);
    offsetLabel.setBounds (offsetRow.removeFromLeft (150));
    offsetSlider.setBounds (offsetRow);
    left.removeFromTop (4);
    latencyHintLabel.setBounds (left.removeFromTop (44));
    left.removeFromTop (6);
    talkControls->setBounds (left.removeFromTop (TalkMicControls::preferredHeight));

    instrumentControls->setBounds (area.removeFromTop (instrumentControls->getPreferredHeight()));
}

void MusicianView::layoutDeviceSelector (juce::Rectangle<int> slot)
{
    // The selector sets its own height from its rows; past its slot it scrolls instead of covering
    // the latency lines.
    deviceViewport.setBounds (slot);
    deviceSelector->setSize (slot.getWidth(), deviceSelector->getHeight());
    // The height is read again here because the selector works it out anew when its width changes.
    // Only a selector taller than its slot gives up the width of the scroll bar: with a bar of 10
    // px, a slot of 392 leaves it 382.
    if (deviceSelector->getHeight() > slot.getHeight())
        deviceSelector->setSize (slot.getWidth() - deviceViewport.getScrollBarThickness(), deviceSelector->getHeight());
}

void MusicianView::updateDeviceLock()
{
    if (deviceSelector == nullptr)
        return;
    const auto canChange = audio.canChangeDevice();
    // The selector's enabled state doubles as the memory of the last lock state, so repeated calls
    // change nothing and the page is laid out again only when the lock flips.
    if (deviceSelector->isEnabled() == canChange)
        return;
    deviceSelector->setEnabled (canChange);
    // Must precede layoutAudioPage(), which gives this label 20 px or none depending on whether
    // its text is empty.
    deviceLockLabel.setText (canChange ? juce::String() : juce::String (MusicianAudio::deviceLockedText),
                             juce::dontSendNotification);
    layoutAudioPage();
}

void MusicianView::updateLatencyInfo()
{
    latencyLabel.setText (audio.latencyText(), juce::dontSendNotification);
    const auto hint = audio.latencyHint();
    latencyHintLabel.setText (hint.text, juce::dontSendNotification);
    // Set on each call, since a hint that was exact for one device may not be for the next.
    latencyHintLabel.setColour (juce::Label::textColourId, juce::Colour (hint.exact ? palette::ok : palette::warning));
}

//==============================================================================
void MusicianView::updateInstrumentStatus()
{
    instrumentControls->updateStatus();
}

void MusicianView::refreshMidiInputs()
{
    instrumentControls->refreshMidiInputs();
}

void MusicianView::updateMidiStatus()
{
    instrumentControls->updateMidiActivity();
}

//==============================================================================
void MusicianView::openTalkDevice()
{
    audio.talk.enable();
    showTalkState();
}

void MusicianView::setTalkEnabled (bool on)
{
    // What is shown afterwards is read back from audio.talk and not taken from the argument, so a
    // request that did not succeed is not displayed as if it had.
    audio.talk.toggled (on);
    showTalkState();
}

void MusicianView::showTalkState()
{
    // The namespace must be written out: inside the class the bare name finds the member function
    // without parameters, which hides the free function called here.
    corvala::showTalkState (chatPanel, audio.talk, "Connect to a host to chat.");
}

void MusicianView::updateTalkAutoMute()
{
    audio.talk.updateAutoMute();
}

juce::String MusicianView::talkDeviceDescription() const
{
    return audio.talk.describeDevice();
}
} // namespace corvala

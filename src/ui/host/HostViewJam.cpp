/*
 * Button clicks go out to the session, and the display comes back through the change handlers.
 * handleConnectionsChanged refreshes the names, jamChanged the status and rows, and both then
 * recompute the buttons. jamEnded rebuilds the strips and drops the output meter to zero.
 */
#include "ui/host/HostView.h"

// The Jam column: its buttons forward to HostJamControl, which decides; the view shows the jam's
// status line, the countdown and the musicians' rows.

namespace corvala
{
namespace
{
void applyControl (juce::Component& control, const HostJamControl::Controls::State& state)
{
    control.setEnabled (state.enabled);
    // Component itself has no setTooltip, so the cast finds the controls that do; others get just
    // the enabled state.
    if (auto* tooltipped = dynamic_cast<juce::SettableTooltipClient*> (&control))
        tooltipped->setTooltip (state.why);
}
} // namespace

void HostView::prepareJamClicked()
{
    session.prepareJam (librarySongList.getSelectedRow());
}

void HostView::startJamClicked()
{
    session.getJam().start();
}

void HostView::stopJam (const juce::String& reason, bool notify)
{
    session.stopJam (reason, notify);
}

void HostView::handleConnectionsChanged()
{
    musiciansModel->names = session.getMusicians();
    musiciansList.updateContent();
    musiciansList.repaint();
    updateJamButtons();
}

void HostView::jamChanged()
{
    updateJamDisplay();
    musiciansList.repaint();
    updateJamButtons();
}

void HostView::jamEnded()
{
    removeJamStrips();
    outputMeter.setLevel (0.0f);
}

void HostView::updateJamDisplay()
{
    auto& jam = session.getJam();
    readinessLabel.setText (jam.getStatusText(), juce::dontSendNotification);

    const auto digit = jam.countdownDigit();
    // The text is written only for a positive digit, so at 0 the label is hidden without first
    // showing a "0".
    if (digit > 0)
        countdownLabel.setText (juce::String (digit), juce::dontSendNotification);
    countdownLabel.setVisible (digit > 0);
}

void HostView::updateJamButtons()
{
    const auto songSelected =
        juce::isPositiveAndBelow (librarySongList.getSelectedRow(), session.getLibrary().getSongs().size());
    const auto controls = session.getJam().controls (session.getServer().isRunning(), songSelected);
    applyControl (prepareJamButton, controls.prepare);
    applyControl (startJamButton, controls.start);
    applyControl (stopJamButton, controls.stop);
    applyControl (recordToggle, controls.record);
    applyControl (removeSongButton, controls.removeSong);
    applyControl (loadButton, controls.loadPreview);
    // Runs after the jam's states because it sets loadButton's enabled state again from the
    // preview player; the tooltip applied above stays.
    updatePreviewButtons();
}
} // namespace corvala

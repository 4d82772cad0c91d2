/*
 * Starting a server takes two steps: a show method builds the dialog, and a second method reads
 * its fields once the answer comes back. The answer goes to the session's hosting object. A direct
 * start reports success at once through its return value, while a relay room is confirmed later by
 * roomOpened or ended by relayFailed. The paths that change the server's state finish with
 * updateServerControls and updateJamButtons, so the widgets are redrawn from the session's state
 * and hold none of their own.
 */
#include "ui/host/HostView.h"
#include "ui/style/CorvalaLookAndFeel.h"
#include "ui/widgets/TypingDialog.h"

// Hosting on a port of our own or in a relay room: the two dialogs and the header. The decisions
// are HostServerControl's; the view shows its status and forwards the dialogs' answers.

namespace corvala
{
namespace
{
// An unknown value falls into default and comes out muted, so no path leaves the function without
// a colour.
juce::uint32 toneColour (HostServerControl::Tone tone)
{
    switch (tone)
    {
        case HostServerControl::Tone::ok:
            return palette::ok;
        case HostServerControl::Tone::warning:
            return palette::warning;
        case HostServerControl::Tone::error:
            return palette::error;
        case HostServerControl::Tone::muted:
        default:
            return palette::muted;
    }
}

/** A modal dialog without icon or owner; it is deleted once dismissed. */
std::unique_ptr<juce::AlertWindow> makeDialog (const juce::String& title, const juce::String& message)
{
    return std::make_unique<juce::AlertWindow> (title, message, juce::MessageBoxIconType::NoIcon, nullptr);
}

void addNameField (juce::AlertWindow& dialog)
{
    // The key "name" is how the finishing methods find the text again, so both dialogs share it.
    // The restriction limits the length but lets through whatever characters are typed.
    dialog.addTextEditor ("name", HostServerControl::savedHostName(), "Your name:");
    dialog.getTextEditor ("name")->setInputRestrictions (HostServerControl::maxNameLength);
}

/** Shows dialog modally; answer runs with the result while the view exists, before the dialog goes. */
template <typename Answer>
void showDialog (std::unique_ptr<juce::AlertWindow> dialog, HostView& view, Answer answer)
{
    // The dialog has to outlive this function, so the unique_ptr gives it up here. The lambda
    // keeps the raw pointer to pass the dialog on to answer.
    auto* shown = dialog.release();
    TypingDialog::show (shown, view,
                        [safeView = juce::Component::SafePointer<HostView> (&view), shown, answer] (int result)
                        {
                            // The pointer turns null if the view is deleted while the dialog is
                            // open; the answer is then dropped and nothing starts.
                            if (auto* alive = safeView.getComponent())
                                answer (*alive, result, *shown);
                        });
}
} // namespace

//==============================================================================
void HostView::showHostServerDialog()
{
    if (session.getServer().isRunning())
        return;

    auto dialog =
        makeDialog ("Host Server", "Runs the server on your own PC. Musicians connect directly to your IP and "
                                   "port (port forwarding may be needed - use Connect > Test Port to check).");
    addNameField (*dialog);
    dialog->addTextEditor ("port", juce::String (HostServerControl::savedPort()), "TCP port:");
    // This filter shapes the typing: five digits at most. The field is handed to startDirect as
    // text, not as a number.
    dialog->getTextEditor ("port")->setInputRestrictions (5, "0123456789");
    // The finishing method acts on 1 alone, so Cancel, Escape and other results leave the server
    // untouched.
    dialog->addButton ("Start", 1, juce::KeyPress (juce::KeyPress::returnKey));
    dialog->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));
    showDialog (std::move (dialog), *this,
                [] (HostView& view, int result, juce::AlertWindow& shown)
                { view.hostServerDialogFinished (result, shown); });
}

void HostView::hostServerDialogFinished (int result, juce::AlertWindow& dialog)
{
    if (result != 1)
        return;
    // Talk needs a running server, so it waits for startDirect to return true. The controls are
    // refreshed on failure too, to show the status.
    if (session.getHosting().startDirect (dialog.getTextEditorContents ("name"), dialog.getTextEditorContents ("port")))
        enableTalk();
    updateServerControls();
    updateJamButtons();
}

void HostView::showRoomServerDialog()
{
    if (session.getServer().isRunning())
        return;

    auto dialog =
        makeDialog ("Host Tambrel Server", "Opens a room on the Tambrel relay server. Musicians join with the "
                                           "room code - no port forwarding, no IP sharing on either side.");
    addNameField (*dialog);
    dialog->addButton ("Open room", 1, juce::KeyPress (juce::KeyPress::returnKey));
    dialog->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));
    showDialog (std::move (dialog), *this,
                [] (HostView& view, int result, juce::AlertWindow& shown)
                { view.openRelayRoomConfirmed (result, shown); });
}

void HostView::openRelayRoomConfirmed (int result, juce::AlertWindow& dialog)
{
    if (result != 1)
        return;
    // No enableTalk here: the room is not open yet, and roomOpened turns talk on when it is.
    session.getHosting().openRelayRoom (dialog.getTextEditorContents ("name"));
    updateServerControls();
    updateJamButtons();
}

void HostView::roomOpened (const juce::String&)
{
    // The session has shown the code and logged it.
    enableTalk();
    updateServerControls();
    updateJamButtons();
}

void HostView::relayFailed (const juce::String&)
{
    // The session has stopped everything and shows the relay's message.
    updateServerControls();
    updateJamButtons();
}

void HostView::stopServer (bool resetStatus)
{
    session.stopServer (resetStatus);
    updateServerControls();
    updateJamButtons();
}

void HostView::updateServerControls()
{
    const auto& hosting = session.getHosting();
    const auto& status = hosting.getStatus();
    statusLabel.setText (status.text, juce::dontSendNotification);
    statusLabel.setColour (juce::Label::textColourId, juce::Colour (toneColour (status.tone)));

    disconnectButton.setVisible (hosting.showsDisconnect());
    copyCodeButton.setVisible (hosting.showsCopyCode());
    updatePortTestButton();

    // Switching talk off here covers stopServer and relayFailed alike. The opposite does not
    // happen here: the start paths turn it on.
    if (!hosting.isRunning())
        disableTalk();
}
} // namespace corvala

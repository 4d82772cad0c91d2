/*
 * A click passes the server's state and port to PortTest, shows a report for the way the start
 * went and updates the button. The verdict comes later through showPortTestResult, which replaces
 * that report and lets the button return. Texts and tones come from PortTestReport; the view turns
 * them into labels and colours.
 */
#include "storage/Settings.h"
#include "storage/SettingsKeys.h"
#include "ui/host/HostView.h"
#include "ui/style/CorvalaLookAndFeel.h"

// The Test Port page: the address line and the port test, run by the session's PortTest.

namespace corvala
{
namespace
{
juce::Colour toneColour (PortTestReport::Tone tone)
{
    switch (tone)
    {
        case PortTestReport::Tone::ok:
            return juce::Colour (palette::ok);
        case PortTestReport::Tone::warning:
            return juce::Colour (palette::warning);
        case PortTestReport::Tone::error:
            return juce::Colour (palette::error);
        case PortTestReport::Tone::muted:
            break;
    }
    // Reached by muted and by values outside the enum. Without a default case, the compiler can
    // point out a tone added later.
    return juce::Colour (palette::muted);
}

juce::StringArray systemAddresses()
{
    juce::StringArray addresses;
    // The true includes IPv6 addresses; chooseLocalAddress picks the one to show.
    for (const auto& address : juce::IPAddress::getAllAddresses (true))
        addresses.add (address.toString());
    return addresses;
}
} // namespace

void HostView::updateIpLabel()
{
    // While the addresses are hidden, the system is not even asked for them.
    const auto local = showIps ? PortCheck::chooseLocalAddress (systemAddresses()) : juce::String();
    ipLabel.setText (PortTestReport::ipLine (showIps, local, session.getPortTest().getPublicIp()),
                     juce::dontSendNotification);
}

void HostView::fetchPublicIp()
{
    session.getPortTest().fetchPublicIp();
}

void HostView::showIpsClicked()
{
    showIps = !showIps;
    // Saved at once, so the choice holds for the next start, when buildTestPortPage reads it.
    writeSetting (settingskeys::showIps, showIps);
    showIpsButton.setButtonText (showIps ? "Hide IPs" : "Show IPs");
    updateIpLabel();
}

void HostView::testPortClicked()
{
    const auto& server = session.getServer();
    // Read once, so the test and the report name the same port.
    const auto port = server.listeningPort();
    auto& portTest = session.getPortTest();

    switch (portTest.start (server.isListening(), port))
    {
        case PortTest::Start::alreadyRunning:
            // Leaves the running test's report on screen.
            return;
        case PortTest::Start::serverNotListening:
            showPortTestReport (PortTestReport::serverNotRunning());
            break;
        case PortTest::Start::publicIpUnknown:
            showPortTestReport (PortTestReport::publicIpUnknown());
            break;
        case PortTest::Start::started:
            showPortTestReport (PortTestReport::testing (port, portTest.serviceHost()));
            break;
    }
    // After a successful start this greys the button out until the result is in.
    updatePortTestButton();
}

void HostView::showPortTestResult (const juce::String& verdict, int port)
{
    // The port comes with the verdict, as the server may have stopped or moved since the test
    // began.
    showPortTestReport (PortTestReport::forVerdict (verdict, port, session.getPortTest().serviceHost()));
    updateServerControls();
    updatePortTestButton();
}

void HostView::showPortTestReport (const PortTestReport& report)
{
    portTestHeadline.setText (report.headline, juce::dontSendNotification);
    portTestHeadline.setColour (juce::Label::textColourId, toneColour (report.tone));
    portTestDetail.setText (report.detail, juce::dontSendNotification);
}

void HostView::updatePortTestButton()
{
    runTestButton.setEnabled (session.getServer().isListening() && !session.getPortTest().isRunning());
}
} // namespace corvala

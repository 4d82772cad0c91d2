#include "session/HostRecordingOffers.h"

#include "session/ShownPeerText.h"

namespace corvala
{
namespace
{
juce::String quoted (const juce::String& text)
{
    return "\"" + text + "\"";
}
} // namespace

HostRecordingOffers::Menu HostRecordingOffers::makeMenu (const juce::String& songName) const
{
    Menu menu;
    menu.header = "Send " + quoted (songName) + " to";
    menu.names = server.connectedNames();
    for (const auto& name : menu.names)
        menu.labels.add (shownPeerText (name));
    menu.withAll = menu.names.size() >= 2;
    return menu;
}

HostRecordingOffers::Report HostRecordingOffers::send (int itemId, const Menu& menu, const juce::File& folder,
                                                       const juce::String& songName)
{
    const auto toAll = itemId == allMusiciansItem;
    // 0 is the dismissed menu; only a name of the menu, never the empty name, picks one musician.
    if (!toAll && (itemId < 1 || itemId > menu.names.size() || menu.names[itemId - 1].isEmpty()))
        return {};

    Report report;
    if (const auto entry = RecordingList::read (folder, isBeingWritten); entry && !RecordingList::canSend (*entry))
    {
        report.status = RecordingList::refusal (*entry);
        return report;
    }

    // The empty name offers to every musician.
    const auto target = toAll ? juce::String() : menu.names[itemId - 1];
    const auto count = server.offerRecording (target, folder);
    const auto who = toAll ? juce::String ("all musicians") : shownPeerText (target);

    if (count <= 0)
    {
        report.status = "Could not offer the recording (musician disconnected?).";
        return report;
    }
    report.ok = true;
    report.logLines.add ("Recording " + quoted (songName) + " offered to " + (toAll ? who : loggedPeerName (target)) +
                         ".");
    report.status = "Offered " + quoted (songName) + " to " + who + " - they get asked before the transfer starts.";
    return report;
}

HostRecordingOffers::Report HostRecordingOffers::jamRecordingSaved (const juce::File& folder, bool ok,
                                                                    const juce::String& error)
{
    Report report;
    if (!ok)
    {
        report.logLines.add ("Recording failed: " + (error.isNotEmpty() ? error : folder.getFullPathName()));
        report.status = "The jam recording failed - see the log.";
        return report;
    }

    report.ok = true;
    report.logLines.add ("Recording saved (all stems): " + folder.getFullPathName());
    report.status = "Recording saved - open Settings > Recordings to remix and export it.";

    const auto count = server.autoSendRecording (folder);
    if (count > 0)
        report.logLines.add ("Recording offered to " + juce::String (count) +
                             (count == 1 ? " musician" : " musicians") + " (auto-receive).");
    return report;
}
} // namespace corvala

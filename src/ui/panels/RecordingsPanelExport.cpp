/*
 * Exports the loaded recording's current remix as MP3 in two asynchronous stages: the tracks'
 * files are decoded, then a shared runner processes the finished job. Settings are copied into the
 * job at the click, so later slider moves don't alter a running export. Either stage's verdict
 * returns to the panel by way of the message thread.
 */
#include "ui/panels/RecordingsPanel.h"

#include "audio/RecordingExportRunner.h"
#include "peer/PeerNames.h"
#include "storage/RecordingFiles.h"
#include "ui/style/CorvalaLookAndFeel.h"

namespace corvala
{
void RecordingsPanel::exportClicked()
{
    // The export works on the loaded recording, not the one selected in the list.
    if (exporting || loadedFolder == juce::File() || tracks.empty())
        return;

    const auto meta = readMeta (loadedFolder);

    RecordingExport::Job job;
    job.sampleRate = RecordingExport::exportRate (recordingfiles::metaSampleRate (meta));
    // getSelectedId gives 0 when nothing is chosen, so 128 then applies.
    job.bitrateKbps = juce::jmax (128, bitrateBox.getSelectedId());
    job.target = RecordingExport::chooseTarget (loadedFolder, meta["song"]);

    std::vector<songloader::StemRequest> requests;
    for (const auto& track : tracks)
        requests.push_back ({ peerNamedChild (loadedFolder, track.file), track.name });

    exporting = true;
    setStatusColoured ("Exporting MP3...", palette::muted);
    updateButtons();

    job.gainsDb = trackGainsDb;
    job.mutes = trackMutes;
    job.chains = trackFx;
    const auto generation = ++requestGeneration;
    // Read before the call because job is moved into the callback, and the order in which
    // arguments are evaluated is not fixed.
    const auto rate = job.sampleRate;

    // The callback needs no panel: the export runs even when the window has gone meanwhile, until
    // the program ends.
    songloader::decodeAsync (std::move (requests), rate,
                             [panel = SafePointer<RecordingsPanel> (this), generation,
                              job = std::move (job)] (std::shared_ptr<songloader::Result> result) mutable
                             {
                                 if (!result->ok)
                                 {
                                     postExportResult (panel, generation, { false, "Export failed: " + result->error });
                                     return;
                                 }

                                 job.decoded = std::move (result);
                                 RecordingExportRunner::getInstance()->start (
                                     std::move (job), [panel, generation] (RecordingExport::Verdict verdict)
                                     { postExportResult (panel, generation, std::move (verdict)); });
                             });
}

void RecordingsPanel::postExportResult (SafePointer<RecordingsPanel> panel, int generation,
                                        RecordingExport::Verdict verdict)
{
    // exportFinished touches components, so it must run on the message thread; the panel may have
    // gone before its turn comes.
    juce::MessageManager::callAsync (
        [panel, generation, verdict = std::move (verdict)]
        {
            if (panel != nullptr)
                panel->exportFinished (generation, verdict);
        });
}

void RecordingsPanel::exportFinished (int generation, const RecordingExport::Verdict& verdict)
{
    // Cleared whatever the generation, or exportClicked would keep returning early. The verdict is
    // shown just when no newer request has taken over the status line: an export numbered 4 stays
    // silent if a load has since raised the counter to 5.
    exporting = false;
    if (requestGeneration == generation)
        setStatusColoured (verdict.text, verdict.success ? palette::ok : palette::error);
    updateButtons();
}
} // namespace corvala

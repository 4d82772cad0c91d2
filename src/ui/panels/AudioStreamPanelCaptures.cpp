// The captured applications of AudioStreamPanel: the list kept in the settings and the running
// captures that follow it.
#include "storage/Settings.h"
#include "ui/panels/AudioStreamPanel.h"

namespace corvala
{
juce::StringArray AudioStreamPanel::capturedApps() const
{
    // One name per line in a single setting; when nothing has been saved the result is an empty
    // list.
    auto list =
        juce::StringArray::fromTokens (readSetting (options.capturedAppsKey, juce::String()).toString(), "\n", {});
    list.removeEmptyStrings (true);
    return list;
}

void AudioStreamPanel::writeCapturedApps (const juce::StringArray& list)
{
    writeSetting (options.capturedAppsKey, list.joinIntoString ("\n"));
}

std::vector<int> AudioStreamPanel::processesOf (int pid) const
{
    // A row stands for every instance of its program: the capture takes them all, as routing does.
    for (auto& app : router.getApps())
        if (app.pid == pid && !app.pids.empty())
            return app.pids;

    // Reached when the router lists no such pid or lists it without processes, so callers get at
    // least one process to capture.
    return { pid };
}

void AudioStreamPanel::startAppCapture (const juce::String& name, int pid)
{
    auto list = capturedApps();

    if (!list.contains (name, true))
    {
        list.add (name);
        writeCapturedApps (list);
    }

    const auto pids = processesOf (pid);

    // captures and captureNames are parallel: index i in one belongs to index i in the other. A
    // name that is already captured is re-aimed, since a second AppCapture would feed the same
    // application into the stream twice.
    if (const auto index = captureNames.indexOf (name, true); index >= 0)
    {
        captures[index]->follow (pids);
        return;
    }

    captures.add (new AppCapture (pids, stream));
    captureNames.add (name);
}

void AudioStreamPanel::stopAppCapture (const juce::String& name)
{
    // The name leaves the settings too, otherwise the next syncAppCaptures() would start the
    // capture again.
    auto list = capturedApps();
    list.removeString (name, true);
    writeCapturedApps (list);

    if (const auto index = captureNames.indexOf (name, true); index >= 0)
        destroyCapture (index);
}

void AudioStreamPanel::destroyCapture (int index)
{
    // Both arrays drop the same index; removing from one alone would pair the later names with the
    // wrong captures.
    captures.remove (index);
    captureNames.remove (index);
}

void AudioStreamPanel::syncAppCaptures()
{
    const auto list = capturedApps();
    const auto& apps = router.getApps();

    const auto findApp = [&apps] (const juce::String& name) -> const AudioAppInfo*
    {
        for (auto& app : apps)
            if (app.name.equalsIgnoreCase (name))
                return &app;

        return nullptr;
    };

    // Counts down because destroyCapture() shifts later entries. An application that has quit
    // loses its capture here but keeps its place in the settings, so the loop below picks it up
    // when it returns.
    for (int i = captures.size(); --i >= 0;)
    {
        const auto* app = findApp (captureNames[i]);

        if (!list.contains (captureNames[i], true) || app == nullptr)
            destroyCapture (i);
        else
            captures[i]->follow (processesOf (app->pid)); // instances started or ended since
    }

    for (auto& name : list)
        if (!captureNames.contains (name, true))
            if (const auto* app = findApp (name))
            {
                captures.add (new AppCapture (processesOf (app->pid), stream));
                captureNames.add (name);
            }
}
} // namespace corvala

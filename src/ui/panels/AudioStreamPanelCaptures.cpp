// The captured applications of AudioStreamPanel: the list kept in the settings and the running
// captures that follow it.
#include "storage/Settings.h"
#include "ui/panels/AudioStreamPanel.h"

namespace corvala
{
juce::StringArray AudioStreamPanel::capturedApps() const
{
    auto list =
        juce::StringArray::fromTokens (readSetting (options.capturedAppsKey, juce::String()).toString(), "\n", {});
    list.removeEmptyStrings (true);
    return list;
}

void AudioStreamPanel::writeCapturedApps (const juce::StringArray& list)
{
    writeSetting (options.capturedAppsKey, list.joinIntoString ("\n"));
}

void AudioStreamPanel::startAppCapture (const juce::String& name, int pid)
{
    auto list = capturedApps();

    if (!list.contains (name, true))
    {
        list.add (name);
        writeCapturedApps (list);
    }

    if (const auto index = captureNames.indexOf (name, true); index >= 0)
    {
        if (captures[index]->getPid() == pid)
            return;

        destroyCapture (index);
    }

    captures.add (new AppCapture (pid, stream));
    captureNames.add (name);
}

void AudioStreamPanel::stopAppCapture (const juce::String& name)
{
    auto list = capturedApps();
    list.removeString (name, true);
    writeCapturedApps (list);

    if (const auto index = captureNames.indexOf (name, true); index >= 0)
        destroyCapture (index);
}

void AudioStreamPanel::destroyCapture (int index)
{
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

    for (int i = captures.size(); --i >= 0;)
    {
        const auto* app = findApp (captureNames[i]);

        if (!list.contains (captureNames[i], true) || app == nullptr || app->pid != captures[i]->getPid())
            destroyCapture (i);
    }

    for (auto& name : list)
        if (!captureNames.contains (name, true))
            if (const auto* app = findApp (name))
            {
                captures.add (new AppCapture (app->pid, stream));
                captureNames.add (name);
            }
}
} // namespace corvala

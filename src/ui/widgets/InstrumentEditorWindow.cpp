/*
 * Wraps a plug-in's editor in a window that is built on the first show and merely made visible and
 * raised on later ones.
 */
#include "ui/widgets/InstrumentEditorWindow.h"

#include "ui/style/CorvalaLookAndFeel.h"

namespace corvala
{
InstrumentEditorWindow::InstrumentEditorWindow (const juce::String& title, juce::AudioProcessorEditor* editor)
    : juce::DocumentWindow (title, juce::Colour (palette::background),
                            juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton)
{
    setUsingNativeTitleBar (true);
    // The window owns the editor from here and takes its size from it, which is the size centred
    // below.
    setContentOwned (editor, true);
    setResizable (true, false);
    centreWithSize (getWidth(), getHeight());
    setVisible (true);
}

void InstrumentEditorWindow::closeButtonPressed()
{
    setVisible (false);
}

void InstrumentEditorWindow::show (InstrumentHost& host, std::unique_ptr<InstrumentEditorWindow>& window)
{
    auto* plugin = host.getPlugin();
    if (plugin == nullptr)
        return;

    if (window == nullptr)
    {
        // A plug-in that offers no editor of its own gets JUCE's generic one, built from its
        // parameters.
        auto* editor = plugin->createEditorIfNeeded();
        if (editor == nullptr)
            editor = new juce::GenericAudioProcessorEditor (*plugin);

        window = std::make_unique<InstrumentEditorWindow> (plugin->getName(), editor);
        // The hook refers to the caller's pointer, not to the window, so that pointer must outlive
        // the hook.
        host.onPluginReleasing = [&window] { window.reset(); };
    }

    window->setVisible (true);
    window->toFront (true);
}
} // namespace corvala

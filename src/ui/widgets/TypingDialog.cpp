#include "ui/widgets/TypingDialog.h"

namespace corvala
{
namespace
{
// How long the first field keeps asking while its window is not yet on screen.
constexpr int focusAttemptsMs = 10000;

juce::TextEditor* firstField (juce::AlertWindow& dialog)
{
    for (auto* child : dialog.getChildren())
        if (auto* field = dynamic_cast<juce::TextEditor*> (child))
            return field;
    return nullptr;
}

/** Lives while the dialog is modal: asks for the first field's focus until it holds, then answers
    and hands the focus back. */
class FocusKeeper : public juce::ModalComponentManager::Callback, private juce::Timer
{
public:
    FocusKeeper (juce::AlertWindow& dialog, juce::Component& origin, std::function<void (int)> answerToRun)
        : field (firstField (dialog)), window (origin.getTopLevelComponent()), answer (std::move (answerToRun))
    {
        if (field != nullptr)
            startTimer (intervalMs);
    }

    void modalStateFinished (int result) override
    {
        stopTimer();
        if (answer)
            answer (result);
        giveFocusBack();
    }

    /** A grab made before the window is on screen is dropped: repeat it until it takes. */
    void keepAsking()
    {
        if (field == nullptr || field->hasKeyboardFocus (false) || ++attempts * intervalMs > focusAttemptsMs)
            return stopTimer();
        field->grabKeyboardFocus();
    }

private:
    static constexpr int intervalMs = 20;

    void timerCallback() override { keepAsking(); }

    void giveFocusBack()
    {
        if (window == nullptr || !window->isShowing() || window->isCurrentlyBlockedByAnotherModalComponent())
            return;
        // The window as a whole, as a click on it would: it restores the field it had last.
        if (auto* peer = window->getPeer())
            peer->grabFocus();
    }

    juce::Component::SafePointer<juce::TextEditor> field;
    juce::Component::SafePointer<juce::Component> window;
    std::function<void (int)> answer;
    int attempts = 0;
};
} // namespace

void TypingDialog::show (juce::AlertWindow* dialog, juce::Component& origin, std::function<void (int)> answer)
{
    jassert (dialog != nullptr);
    auto keeper = std::make_unique<FocusKeeper> (*dialog, origin, std::move (answer));
    auto* keeping = keeper.get();
    dialog->enterModalState (true, keeper.release(), true);
    keeping->keepAsking();
}
} // namespace corvala

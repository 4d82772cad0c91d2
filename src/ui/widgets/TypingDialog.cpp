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

/** Hands the keys back to a component once its window has the focus, which on a slow display comes
    a while after asking; deletes itself when done or when it gives up. */
class KeysReturn : private juce::Timer
{
public:
    static void start (juce::Component* keys)
    {
        if (keys != nullptr)
            (new KeysReturn (*keys))->timerCallback();
    }

private:
    explicit KeysReturn (juce::Component& to) : keys (&to) { startTimer (intervalMs); }

    void timerCallback() override
    {
        // Once the window has the focus a component inside it keeps it: JUCE's own restoring
        // passes over a window whose child has the keys.
        if (keys == nullptr || !keys->isShowing() || ++attempts * intervalMs > focusAttemptsMs)
            return delete this;
        keys->grabKeyboardFocus();
        if (keys->hasKeyboardFocus (false))
            delete this;
    }

    static constexpr int intervalMs = 20;
    juce::Component::SafePointer<juce::Component> keys;
    int attempts = 0;
};

void giveWindowTheFocus (juce::Component* window)
{
    if (window == nullptr || !window->isShowing() || window->isCurrentlyBlockedByAnotherModalComponent())
        return;
    // The window as a whole, as a click on it would: it restores the field it had last.
    if (auto* peer = window->getPeer())
        peer->grabFocus();
}

/** Lives while the dialog is modal: asks for the first field's focus until it holds, then answers
    and hands the focus back. */
class FocusKeeper : public juce::ModalComponentManager::Callback, private juce::Timer
{
public:
    FocusKeeper (juce::AlertWindow& dialog, juce::Component& origin, std::function<void (int)> answerToRun,
                 juce::Component* keysBefore)
        : field (firstField (dialog))
        , window (origin.getTopLevelComponent())
        , keys (keysBefore)
        , answer (std::move (answerToRun))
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
        giveWindowTheFocus (window);
        KeysReturn::start (keys);
    }

    juce::Component::SafePointer<juce::TextEditor> field;
    juce::Component::SafePointer<juce::Component> window;
    juce::Component::SafePointer<juce::Component> keys;
    std::function<void (int)> answer;
    int attempts = 0;
};
} // namespace

void TypingDialog::show (juce::AlertWindow* dialog, juce::Component& origin, std::function<void (int)> answer,
                         juce::Component* keys)
{
    jassert (dialog != nullptr);
    auto keeper = std::make_unique<FocusKeeper> (*dialog, origin, std::move (answer), keys);
    auto* keeping = keeper.get();
    dialog->enterModalState (true, keeper.release(), true);
    keeping->keepAsking();
}

void TypingDialog::giveKeysBack (juce::Component& origin, juce::Component* keys)
{
    giveWindowTheFocus (origin.getTopLevelComponent());
    KeysReturn::start (keys);
}

juce::Component* TypingDialog::keysIn (juce::Component& origin)
{
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    auto* window = origin.getTopLevelComponent();
    return focused != nullptr && window != nullptr && window->isParentOf (focused) ? focused : nullptr;
}
} // namespace corvala

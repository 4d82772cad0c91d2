#include "host/HostView.h"

namespace corvala
{
HostView::HostView()
{
    changeRoleButton.onClick = [this] { changeRoleClicked(); };
    addAndMakeVisible (changeRoleButton);
}

HostView::~HostView() = default;

void HostView::resized()
{
    changeRoleButton.setBounds (getLocalBounds().removeFromTop (44).removeFromRight (160).reduced (8));
}

void HostView::changeRoleClicked()
{
    // The callback may delete this view: call a copy, and touch nothing afterwards.
    if (auto callback = onChangeRole)
        callback();
}
} // namespace corvala

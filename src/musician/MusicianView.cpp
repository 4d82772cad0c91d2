#include "musician/MusicianView.h"

namespace corvala
{
MusicianView::MusicianView()
{
    changeRoleButton.onClick = [this] { changeRoleClicked(); };
    addAndMakeVisible (changeRoleButton);
}

MusicianView::~MusicianView() = default;

void MusicianView::resized()
{
    changeRoleButton.setBounds (getLocalBounds().removeFromTop (44).removeFromRight (160).reduced (8));
}

void MusicianView::changeRoleClicked()
{
    // The callback may delete this view: call a copy, and touch nothing afterwards.
    if (auto callback = onChangeRole)
        callback();
}
} // namespace corvala

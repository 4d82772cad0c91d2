#include "ui/widgets/LambdaPage.h"

namespace corvala
{
LambdaPage::~LambdaPage()
{
    // The callback usually captures the owning view: drop it before the component goes.
    layout = nullptr;
}

void LambdaPage::resized()
{
    if (layout)
        layout();
}
} // namespace corvala

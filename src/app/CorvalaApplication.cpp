#include "app/CorvalaApplication.h"

namespace corvala
{
juce::JUCEApplicationBase* createApplication()
{
    return new CorvalaApplication();
}
} // namespace corvala

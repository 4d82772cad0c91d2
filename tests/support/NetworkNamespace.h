#pragma once

#include <juce_core/juce_core.h>

namespace tambrel::test
{
/** This thread's own network namespace, left again on destruction. Threads and processes started
    from this thread meanwhile live in it too. ready is false, with the reason, when the machine
    refuses the namespace or one of the set-up commands. */
class NetworkNamespace
{
public:
    /** Enters a new namespace and runs each command in it (a shell line), stopping at a refusal. */
    explicit NetworkNamespace (const juce::StringArray& setUp);
    ~NetworkNamespace();

    bool ready = false;
    juce::String reason;

private:
    int original = -1;
    bool entered = false;

    JUCE_DECLARE_NON_COPYABLE (NetworkNamespace)
};
} // namespace tambrel::test

/*
 * Finds out whether a JACK server runs by opening a client that may not start one and closing it
 * again. The library is loaded at run time and its functions are looked up by name, so the program
 * also runs where JACK is not installed. Message handlers are swapped around the attempt.
 */
#include "platform/JackServerProbe.h"

#include <cstdio>
#include <dlfcn.h>

namespace corvala::platform
{
namespace
{
using ClientOpen = void* (*) (const char*, int, int*, ...);
using ClientClose = int (*) (void*);
using SetMessageFunction = void (*) (void (*) (const char*));

constexpr int jackNoStartServer = 0x01;

void discardMessage (const char*) {}

void printMessage (const char* message)
{
    std::fprintf (stderr, "%s\n", message);
}
} // namespace

bool isJackServerRunning()
{
    // The same library JUCE's JACK type loads; it stays loaded like JUCE's handle.
    auto* library = dlopen ("libjack.so.0", RTLD_LAZY);
    if (library == nullptr)
        library = dlopen ("libjack.so", RTLD_LAZY);
    if (library == nullptr)
        return false;

    const auto open = reinterpret_cast<ClientOpen> (dlsym (library, "jack_client_open"));
    const auto close = reinterpret_cast<ClientClose> (dlsym (library, "jack_client_close"));
    const auto setError = reinterpret_cast<SetMessageFunction> (dlsym (library, "jack_set_error_function"));
    const auto setInfo = reinterpret_cast<SetMessageFunction> (dlsym (library, "jack_set_info_function"));
    // Both calls are required, since a client that could be opened but not closed would stay
    // connected. The two message setters are optional, and each is checked before use.
    if (open == nullptr || close == nullptr)
        return false;

    if (setError != nullptr)
        setError (discardMessage);
    if (setInfo != nullptr)
        setInfo (discardMessage);

    int status = 0;
    // The returned client alone decides the answer; status is filled in by the call but not read.
    auto* client = open ("tambrel-probe", jackNoStartServer, &status);
    if (client != nullptr)
        close (client);

    // Messages of a server that does run are worth seeing again.
    if (setError != nullptr)
        setError (printMessage);
    if (setInfo != nullptr)
        setInfo (printMessage);
    return client != nullptr;
}
} // namespace corvala::platform

#include "platform/LibraryPin.h"

#include <dlfcn.h>
#include <link.h>

namespace corvala::platform
{
namespace
{
int collectName (dl_phdr_info* info, size_t, void* names)
{
    if (info->dlpi_name != nullptr && juce::File::isAbsolutePath (info->dlpi_name))
        static_cast<juce::StringArray*> (names)->add (juce::String::fromUTF8 (info->dlpi_name));
    return 0;
}
} // namespace

void pinLibrariesUnder (const juce::File& folder)
{
    juce::StringArray loaded;
    dl_iterate_phdr (collectName, &loaded);

    for (const auto& name : loaded)
    {
        if (!juce::File (name).isAChildOf (folder))
            continue;

        // Opened again with RTLD_NODELETE, the library is never unmapped; the extra reference is
        // given back at once.
        if (auto* handle = dlopen (name.toRawUTF8(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE))
            dlclose (handle);
    }
}
} // namespace corvala::platform

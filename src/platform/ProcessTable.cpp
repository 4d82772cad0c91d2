#include "platform/ProcessTable.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <string>

#include <climits>
#include <dirent.h>
#include <unistd.h>

namespace corvala::platform
{
namespace
{
/** The parent of a process from its stat line: the field after the parenthesised command name,
    which may itself hold blanks and parentheses. */
int parentOf (const juce::String& statLine)
{
    const auto afterName = statLine.fromLastOccurrenceOf (")", false, false).trim();
    juce::StringArray fields;
    fields.addTokens (afterName, " ", {});
    return fields.size() >= 2 ? fields[1].getIntValue() : 0;
}

/** Every process's parent, as parent -> child. Read with plain directory calls: on a busy machine
    JUCE's iterator, which looks at each entry's attributes, took seconds over /proc. */
std::multimap<int, int> parentsOfAllProcesses()
{
    std::multimap<int, int> childrenOf;
    DIR* proc = ::opendir ("/proc");
    if (proc == nullptr)
        return childrenOf;

    while (const auto* entry = ::readdir (proc))
    {
        const std::string name (entry->d_name);
        if (name.empty() || name.find_first_not_of ("0123456789") != std::string::npos)
            continue;

        // Files under /proc report no size: read the line as a stream.
        std::ifstream file ("/proc/" + name + "/stat");
        std::string stat;
        if (std::getline (file, stat))
            childrenOf.emplace (parentOf (juce::String::fromUTF8 (stat.c_str())), std::stoi (name));
    }

    ::closedir (proc);
    return childrenOf;
}
} // namespace

int ProcessTable::currentProcessId()
{
    return (int) ::getpid();
}

juce::String ProcessTable::executableName (int processId)
{
    if (processId <= 0)
        return {};

    const auto link = "/proc/" + std::to_string (processId) + "/exe";
    char target[PATH_MAX];
    const auto length = ::readlink (link.c_str(), target, sizeof (target) - 1);

    if (length <= 0)
        return {};

    target[length] = 0;
    auto path = juce::String::fromUTF8 (target);

    // A replaced executable keeps running under its old path with this mark.
    if (path.endsWith (" (deleted)"))
        path = path.dropLastCharacters (10);

    return juce::File::createFileWithoutCheckingPath (path).getFileNameWithoutExtension();
}

std::vector<int> ProcessTable::processTree (const std::vector<int>& rootProcessIds)
{
    std::vector<int> tree;
    for (const auto root : rootProcessIds)
        if (std::find (tree.begin(), tree.end(), root) == tree.end())
            tree.push_back (root);

    if (std::none_of (tree.begin(), tree.end(), [] (int id) { return id > 0; }))
        return tree;

    const auto childrenOf = parentsOfAllProcesses();

    for (size_t i = 0; i < tree.size(); ++i)
    {
        const auto range = childrenOf.equal_range (tree[i]);

        for (auto it = range.first; it != range.second; ++it)
            if (std::find (tree.begin(), tree.end(), it->second) == tree.end())
                tree.push_back (it->second);
    }

    return tree;
}
} // namespace corvala::platform

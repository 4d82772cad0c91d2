#pragma once

#include <sys/types.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace corvala::platform
{
/**
    Reaps the programs this one starts, on a thread of its own that sleeps until one ends: nobody
    has to poll for them, and none stays a zombie, also when its starter is long gone. The thread is
    woken and joined when the program ends; children still running then are left to the system.
*/
class ChildReaper
{
public:
    /** How a watched child ended; ended turns true once it was reaped. */
    struct Exit
    {
        std::atomic<bool> ended{ false };
        std::atomic<int> status{ 0 }; // as waitpid tells it
    };

    /** The one reaper, started on first use. */
    static ChildReaper& instance();
    ~ChildReaper();

    /** Reaps pid (a child of this process) once it ends; any thread, never blocks on the reaper. */
    std::shared_ptr<const Exit> watch (pid_t pid);

private:
    ChildReaper();

    struct Child
    {
        pid_t pid = 0;
        int pidFd = -1; // -1 when the system has none: then it is checked every pollWithoutFdMs
        std::shared_ptr<Exit> exit;
    };

    void run();
    void reapEnded();
    void wake();

    static constexpr int pollWithoutFdMs = 200;

    std::mutex mutex; // held only to copy or change the list, never across a wait
    std::vector<Child> children;
    bool stopping = false;
    int wakeFd = -1;
    std::thread thread;
};
} // namespace corvala::platform

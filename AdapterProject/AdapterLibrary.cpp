// The delivered library itself: what goes when a copy of it is unloaded (the
// service unloads a session's copy when the session ends).
//
// The copy keeps its own list of the destructors of its static objects. The
// C++ runtime would hand them to the C library's one list for the whole
// process, whose slots of an unloaded library are reused only when they come
// last: with 32 sessions loaded and unloaded in turn, that list grows by
// every session's destructors for good, and each unload walks all of it.
#include "AdapterProject/AdapterState.h"

#include <cstdlib>
#include <mutex>

namespace {

struct ExitFunction {
    void (*function)(void*);
    void* argument;
    ExitFunction* next;
};

// Newest first; registered while the copy is loaded, run when it goes.
ExitFunction* exitFunctions = nullptr;
std::mutex exitFunctionsLock;

ExitFunction* takeNewestExitFunction()
{
    std::lock_guard<std::mutex> hold(exitFunctionsLock);
    ExitFunction* newest = exitFunctions;
    if (newest)
        exitFunctions = newest->next;
    return newest;
}

// Run by the loader when the copy is unloaded (or the process ends with it
// loaded): what the copy holds goes first, then its static objects, newest
// first, as the runtime would have destroyed them.
__attribute__((destructor)) void unloadAdapterCopy()
{
    releaseAdapterState();
    while (ExitFunction* exit = takeNewestExitFunction()) {
        exit->function(exit->argument);
        free(exit);
    }
}

}  // namespace

// Where the compiler registers the destructor of every static object of this
// library (the library's own references bind here, and the name is not
// exported). Fails, as the runtime's does, only without memory.
extern "C" int __cxa_atexit(void (*function)(void*), void* argument, void* /*library*/) noexcept
{
    auto* exit = static_cast<ExitFunction*>(malloc(sizeof(ExitFunction)));
    if (!exit)
        return -1;
    exit->function = function;
    exit->argument = argument;
    std::lock_guard<std::mutex> hold(exitFunctionsLock);
    exit->next = exitFunctions;
    exitFunctions = exit;
    return 0;
}

// The top-window watcher: while the service passes a request to the adapter,
// the signing component may open windows of its own. On request the watcher
// notes which top-level windows exist when the call begins and then, every
// 300 ms until the call returns, puts each window that has appeared since into
// the top-most band, so it shows in front of the browser. It watches the
// windows of one process (the service's own) or of every process of the user.
//
// One watcher per process, started and stopped by the dispatcher around one
// adapter call under its session lock, so at most one runs at a time.
#pragma once

#include "Platform/WindowList.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

// Room in the window list at process start; doubled whenever it is full, and
// the grown room is kept for later runs.
inline constexpr int32_t kTopWindowListStartCapacity = 256;
// Time between two looks at the window list while watching.
inline constexpr int kTopWindowPeriodMs = 300;

struct TopWindowWatcher {
    uint32_t targetProcess = 0;
    bool allProcesses = false;
    // Every window seen during this run, in the order seen; null while idle.
    platform::WindowHandle* windowList = nullptr;
    int32_t count = 0;
    int32_t capacity = kTopWindowListStartCapacity;
    // 1 while the first snapshot is taken, 2 while watching.
    int32_t phase = 0;
    std::atomic<bool> stop{false};
    std::thread thread;
    // Lets a stop end the sleep between two looks at once.
    std::mutex sleepLock;
    std::condition_variable wake;
};

extern TopWindowWatcher topWindowWatcher;

// Takes the snapshot of the windows of processId (or of every process) and
// starts the watching thread. A watcher still running is stopped first. When
// the list or the thread cannot be had, the failure is logged and nothing is
// watched (the adapter call goes on as usual).
void startTopWindowWatcher(uint32_t processId, bool allProcesses);

// Ends the watching thread and waits for it, frees the window list and clears
// the all-processes flag. Does nothing harmful when no watcher runs.
void stopTopWindowWatcher();

// Body of the watching thread.
void runTopWindowWatcher();

// Looks at one top-level window (the parameter is always 0): records it and,
// while watching, raises it when it is new. False ends the enumeration.
bool topWindowEnumProc(platform::WindowHandle window, intptr_t parameter);

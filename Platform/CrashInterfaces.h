// What the crash handler and the "kernel32.dll" / "Dbghelp.dll" system
// libraries of this layer hand each other: the record of a fatal signal that
// the unhandled-exception filter receives, and the call that writes a dump.
// The system libraries export the two functions under the names the programs
// look up ("SetUnhandledExceptionFilter", "MiniDumpWriteDump"); these are their
// types.
#pragma once

#include <cstdint>

namespace platform {

// The fatal signal the process received.
struct ExceptionRecord {
    int32_t signalNumber;            // SIGSEGV, SIGBUS, SIGILL, SIGFPE or SIGABRT
    int32_t signalCode;              // the kernel's reason code (si_code)
    const void* faultAddress;        // the address the signal reports (si_addr), or null
    const void* instructionAddress;  // where the thread was when it crashed, or null
};

// The argument of the unhandled-exception filter.
struct ExceptionPointers {
    ExceptionRecord* exceptionRecord;
    void* contextRecord;  // the crashing thread's saved machine context
};

// The filter's answer that lets the system's own handling go on: the process
// then ends by the signal it received.
inline constexpr int32_t kExceptionContinueSearch = 0;

using TopLevelExceptionFilter = int32_t (*)(ExceptionPointers* pointers);

// "SetUnhandledExceptionFilter": makes `filter` the one function run when the
// process receives a fatal signal; returns the previous filter. The filter runs
// on the crashing thread, on an alternate stack where the installing thread
// has one, and may only use calls that are safe inside a signal handler. Only
// the first crashing thread runs it; if it has not returned within the crash
// time limit, the process is ended by the signal anyway.
using SetUnhandledExceptionFilterFunction = TopLevelExceptionFilter (*)(TopLevelExceptionFilter filter);

// Stands for the current process where a process handle is taken.
inline constexpr intptr_t kCurrentProcess = -1;

// Dump type flag: also list the process's open handles (file descriptors).
inline constexpr uint32_t kMiniDumpWithHandleData = 4;

struct DumpExceptionInformation {
    int64_t threadId;                      // the crashing thread
    ExceptionPointers* exceptionPointers;  // what the filter received
    int32_t clientPointers;                // nonzero: the pointers belong to another process (not supported)
};

// "MiniDumpWriteDump": writes a dump of the current process (process must be
// kCurrentProcess and processId its id) to `file`, a file handle from
// platform::signalsafe::createFileReplacing. exceptionParam may be null.
// userStreamParam and callbackParam must be null. Returns nonzero on success.
// Safe inside a signal handler.
using MiniDumpWriteDumpFunction = int32_t (*)(intptr_t process, uint32_t processId, intptr_t file, uint32_t dumpType,
                                              const DumpExceptionInformation* exceptionParam,
                                              const void* userStreamParam, const void* callbackParam);

}  // namespace platform

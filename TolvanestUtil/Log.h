// The log front end of every program module: setLog finds the log settings
// file and configures the QelLog engine once; the message operations write
// "[prefix][Tag] message value" lines at level 5; disableLogging switches this
// module's logging off until the next setLog.
//
// Each program module (the service, every loaded adapter copy, the monitor)
// holds its own state; they share only the log file and the log mutex.
#pragma once

#include <atomic>
#include <cstdint>

struct LogFrontState {
    // The message operations write only while it is set.
    std::atomic<bool> logEnabled{false};
    // The program's log prefix, at most 63 characters, always zero-terminated.
    char prefix[64] = {};
};

extern LogFrontState logFrontState;

// Configures logging for this module with its log prefix; true when logging
// is now enabled. Already enabled: true at once, nothing changes. Null: false.
bool setLog(const char* prefixName);

// Switches this module's logging off (after writing "Log state: Disable").
void disableLogging();

// Message and value may be null (then empty).
void logNormal(const char* message, const char* value);
void logWarning(const char* message, const char* value);
void logError(const char* message, const char* value);

void logNormalInt(const char* message, int32_t value);
void logWarningInt(const char* message, int32_t value);
void logErrorInt(const char* message, int32_t value);

// The value is converted to UTF-8 (in the monitor: from its program-wide code
// page) before it is written; a failed conversion gives the empty text.
void logNormalWide(const char* message, const char16_t* value);

// The two reports every module shares: a null argument ("Parameter %s is null
// at %s %d", a warning) and a failed allocation (the error pair "Memory
// allocate fail at file: " / "Memory allocate fail at line: "). The source file
// is reported by its file name.
void logNullParameter(const char* parameterName, const char* sourceFile, int sourceLine);
void logAllocFailure(const char* sourceFile, int sourceLine);

// The file name of a source path (what follows its last '/' or '\'), as the
// reports name source files; "" for null.
constexpr const char* sourceFileName(const char* path)
{
    if (!path)
        return "";
    const char* name = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/' || *p == '\\')
            name = p + 1;
    return name;
}

#define LOG_NULL_PARAMETER(name) logNullParameter((name), __FILE__, __LINE__)
#define LOG_ALLOC_FAILURE() logAllocFailure(__FILE__, __LINE__)

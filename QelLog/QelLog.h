// QelLog, the log engine of every program module: reads the log settings file,
// names the log file (date, size rotation) and appends one line per call under
// the log mutex "Global\QelLog", which every program of the user shares, so
// the service, every loaded adapter copy and the monitor write one file.
//
// A line reads "<stamp> <tag> [<pid>-<tid>] <text>" and ends with CR LF (the
// file is written in text mode); control characters inside the text are
// written escaped (\r, \n, \t, \xHH), so no logged value can start a line.
//
// The settings file (see getIniValue) is only read when it belongs to the user
// or to root and neither group nor others may write it.
#pragma once

#include "Platform/KernelObjects.h"

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>

// The section of the log settings file, and its name ("%s.ini" of it).
inline constexpr char kLogSettingsSection[] = "VellacorTolvanest";
inline constexpr char kLogMutexName[] = "Global\\QelLog";
inline constexpr char kDefaultLogFile[] = "C:\\QelLog.log";

// getIniValue / configureLog results.
inline constexpr int kIniFileNotOpened = 101;
inline constexpr int kIniNoSection = 102;
inline constexpr int kIniNoKey = 103;
inline constexpr int kIniValueTooLong = 104;

// logPrint: the line's level is above the configured level.
inline constexpr int kLogLevelFiltered = -2;

// The engine state of one program module (all zero at start).
struct QelLogState {
    // "Log File" (at most 127 characters), or "C:\QelLog.log" without the key.
    // Written by configureLog under the engine's own lock.
    char logFile[128];
    // "Log MaxSize" in bytes; 0 or less: no size rotation.
    std::atomic<int32_t> maxSize;
    // "Log Level"; a line whose level is above it is dropped.
    std::atomic<int32_t> level;
    // The log mutex "Global\QelLog", opened (or created) when this module
    // writes its first line, then kept.
    std::atomic<platform::Handle> mutex;
    // 1 once a configuration found "Log Level"; 0 before and after it is disabled.
    std::atomic<int32_t> configured;
    // Size-rotation counter: raised while the current file is larger than
    // maxSize, never lowered. Used only while the log mutex is held.
    int32_t rotationIndex;
};

extern QelLogState qelLogState;

// Configures the engine from the settings file, read once for its three keys:
// 0 when "Log Level" was found, -1 when already configured, else the failed
// "Log Level" lookup (101-104).
// A bare name (no '/' or '\') is looked for in the Windows folder, in
// "%HOMEDRIVE%%HOMEPATH%\" and in "%HOMEDRIVE%\tmp\" (the first that has "Log
// File", else the last; a candidate past 127 characters is not used, and
// without any the lookup fails with 101).
int configureLog(const char* iniPath);

// Writes one line under the log mutex (opened here for the first line); -2
// (nothing written) when level is above the configured level, else 0.
// `reserved` is ignored.
int logPrint(int level, const char* reserved, const char* format, ...) __attribute__((format(printf, 3, 4)));

// Writes one line without taking the log mutex (callers that hold it).
void writeLogLine(int level, const char* format, va_list arguments);

// The printf-style text of format and arguments, whatever its length; false
// (out untouched) when the format cannot be formatted.
bool formatLogText(std::string& out, const char* format, va_list arguments);

// The file name for the next line and the line's time stamp (both buffers of
// 128 bytes); both empty when the local time cannot be had.
void buildLogFileName(char* fileName, char* stamp);

// Creates the log mutex (not owned); null on failure.
platform::Handle createLogMutex();

// Closes this module's handle on the log mutex, if any (for a module being unloaded).
void closeLogMutex();

// Reads `key` of the section "VellacorTolvanest": 0 found (value in out), 101
// file cannot be opened (or is not protected, see above), 102 no such section,
// 103 key not in it, 104 value longer than outSize - 1.
int getIniValue(const char* key, char* out, int outSize, const char* iniPath);

// The settings file's text as getIniValue reads it (whole, "\r\n" read as
// "\n"); false (101 for every key) when it cannot be opened, is not protected
// or is larger than 4 MiB.
bool readIniText(const char* iniPath, std::string& text);
// getIniValue on a text read by readIniText: one read of the file serves
// every key (102 to 104 and 0 as there).
int iniValueInText(const std::string& text, const char* key, char* out, int outSize);

// A section header line ("[ name ]", blanks around allowed) whose name equals
// `name` without regard to case; with a null name any header.
bool isIniSection(const char* line, const char* name);
// The value of a "key=value" line whose key equals `key` without regard to
// case and starts at the first character; null otherwise (and for comments).
const char* matchIniKey(const char* line, const char* key);
// Drops trailing CR/LF and takes the text between a leading quote (after
// blanks) and the last one of the same kind; in place.
void trimIniValue(char* value);

// The log engine (see QelLog.h): configuration from the settings file, the
// log mutex, file naming with date and size rotation, and line writing.
#include "QelLog/QelLog.h"

#include "Platform/FileSystem.h"
#include "Platform/KnownFolders.h"
#include "Platform/Process.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <utility>

QelLogState qelLogState;

namespace {

// Guards logFile between configureLog and the writers of this module.
std::mutex logFileLock;

// Candidate paths of a bare settings-file name are built in 128 bytes.
constexpr size_t kCandidateRoom = 128;

// The stored log file split where the date (and rotation counter) goes: before
// the last '.', wherever it stands; without a dot after the whole name. Split
// once when the file is stored, read for every line.
struct LogFileParts {
    std::string name;
    std::string extension;
};
LogFileParts logFileParts;

// The parts of the stored log file; false when none is stored.
bool currentLogFile(LogFileParts& parts)
{
    std::lock_guard<std::mutex> lock(logFileLock);
    if (!qelLogState.logFile[0])
        return false;
    parts = logFileParts;
    return true;
}

void storeLogFile(const char* value)
{
    std::lock_guard<std::mutex> lock(logFileLock);
    snprintf(qelLogState.logFile, sizeof qelLogState.logFile, "%s", value);
    std::string stored(qelLogState.logFile);
    size_t dot = stored.rfind('.');
    logFileParts.name = dot == std::string::npos ? stored : stored.substr(0, dot);
    logFileParts.extension = dot == std::string::npos ? std::string() : stored.substr(dot);
}

// A decimal number as the standard conversion reads it, within int32.
int32_t decimalValue(const char* text)
{
    errno = 0;
    long long value = strtoll(text, nullptr, 10);
    if (value > INT32_MAX)
        return INT32_MAX;
    if (value < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(value);
}

const char* levelTag(int level)
{
    switch (level) {
    case 1:
        return "[FATAL]";
    case 2:
        return "[ERROR]";
    case 3:
        return "[WARN ]";
    case 4:
        return "[INFO ]";
    case 5:
        return "[DEBUG]";
    default:
        return "";
    }
}

// Control characters written visibly, so a logged text cannot end its line
// early or forge another one.
void appendEscaped(std::string& out, const char* text, size_t length)
{
    static const char kHex[] = "0123456789ABCDEF";
    for (size_t i = 0; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != 0x7F) {
            out += static_cast<char>(c);
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
}

// The settings file chosen for a configuration and its text, read once for
// all its keys (`readable` false: every key is 101).
struct LogSettings {
    std::string path;
    std::string text;
    bool readable = false;
};

// The settings for a bare name: the first candidate in which "Log File" is
// found, else the last one that fits; no path when no candidate fits (the bare
// name itself would be read from the current folder).
LogSettings bareNameSettings(const char* name)
{
    std::string candidates[3];
    std::string windows = platform::windowsFolder();
    if (!windows.empty())
        candidates[0] = windows + "\\" + name;
    candidates[1] = platform::expandEnvironmentText("%HOMEDRIVE%%HOMEPATH%\\") + name;
    candidates[2] = platform::expandEnvironmentText("%HOMEDRIVE%\\tmp\\") + name;
    LogSettings last;
    for (const std::string& candidate : candidates) {
        if (candidate.empty() || candidate.size() >= kCandidateRoom)
            continue;  // a path that does not fit is not tried
        LogSettings settings;
        settings.path = candidate;
        settings.readable = readIniText(candidate.c_str(), settings.text);
        char probe[128];
        if (settings.readable && iniValueInText(settings.text, "Log File", probe, sizeof probe) == 0)
            return settings;
        last = std::move(settings);
    }
    return last;
}

// One key of the chosen settings, as getIniValue answers it.
int settingsValue(const LogSettings& settings, const char* key, char* out, int outSize)
{
    if (!settings.readable)
        return kIniFileNotOpened;
    return iniValueInText(settings.text, key, out, outSize);
}

// The handle on the log mutex, taken when the first line is written: a module
// whose logging stays off never opens it. A handle this module already holds
// is kept, never opened a second time.
platform::Handle logMutexHandle()
{
    platform::Handle mutex = qelLogState.mutex.load();
    if (mutex)
        return mutex;
    mutex = createLogMutex();
    platform::Handle expected = nullptr;
    if (!qelLogState.mutex.compare_exchange_strong(expected, mutex)) {
        platform::closeHandle(mutex);
        return expected;
    }
    return mutex;
}

}  // namespace

platform::Handle createLogMutex()
{
    // Named objects live in the user's own 0700 runtime folder: every program
    // of the user may wait for it, nobody else can reach it.
    return platform::createMutex(kLogMutexName);
}

void closeLogMutex()
{
    if (platform::Handle mutex = qelLogState.mutex.exchange(nullptr))
        platform::closeHandle(mutex);
}

int configureLog(const char* iniPath)
{
    if (qelLogState.configured.load() == 1)
        return -1;
    // The file is read once for its three keys.
    LogSettings settings;
    if (iniPath && !strchr(iniPath, '/') && !strchr(iniPath, '\\')) {
        settings = bareNameSettings(iniPath);
    } else if (iniPath) {
        settings.path = iniPath;
        settings.readable = readIniText(iniPath, settings.text);
    }

    char logFile[128];
    if (settingsValue(settings, "Log File", logFile, sizeof logFile) != 0)
        snprintf(logFile, sizeof logFile, "%s", kDefaultLogFile);
    storeLogFile(logFile);

    char maxSize[64];
    qelLogState.maxSize.store(
        settingsValue(settings, "Log MaxSize", maxSize, sizeof maxSize) == 0 ? decimalValue(maxSize) : 0);

    char level[16];
    int result = settingsValue(settings, "Log Level", level, sizeof level);
    if (result != 0) {
        qelLogState.level.store(0);
        return result;
    }
    int32_t configuredLevel = decimalValue(level);
    qelLogState.level.store(configuredLevel);
    qelLogState.configured.store(1);
    logPrint(configuredLevel, nullptr, "Log Enable '%s'", settings.path.c_str());
    return 0;
}

int logPrint(int level, const char* reserved, const char* format, ...)
{
    (void)reserved;
    if (level > qelLogState.level.load())
        return kLogLevelFiltered;
    platform::Handle mutex = logMutexHandle();
    platform::WaitResult wait = platform::waitForObject(mutex, platform::kWaitInfinite);
    va_list arguments;
    va_start(arguments, format);
    writeLogLine(level, format, arguments);
    va_end(arguments);
    if (wait == platform::WaitResult::Signalled || wait == platform::WaitResult::Abandoned)
        platform::releaseMutex(mutex);
    return 0;
}

bool formatLogText(std::string& out, const char* format, va_list arguments)
{
    va_list measure;
    va_copy(measure, arguments);
    int needed = vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (needed < 0)
        return false;
    std::string text(static_cast<size_t>(needed) + 1, '\0');
    vsnprintf(text.data(), text.size(), format, arguments);
    text.resize(static_cast<size_t>(needed));
    out = std::move(text);
    return true;
}

void writeLogLine(int level, const char* format, va_list arguments)
{
    char fileName[128];
    char stamp[128];
    buildLogFileName(fileName, stamp);
    if (!fileName[0] || !stamp[0] || !format)
        return;

    std::string text;
    if (!formatLogText(text, format, arguments))
        return;

    char head[192];
    snprintf(head, sizeof head, "%s %s [%05lu-%05lu] ", stamp, levelTag(level),
             static_cast<unsigned long>(platform::currentProcessId() % 100000),
             static_cast<unsigned long>(platform::currentThreadId() % 100000));
    std::string line(head);
    appendEscaped(line, text.data(), text.size());
    line += '\n';

    FILE* file = platform::openFile(fileName, "a");
    if (!file)
        return;  // the line is dropped without a report
    fwrite(line.data(), 1, line.size(), file);
    fclose(file);
}

void buildLogFileName(char* fileName, char* stamp)
{
    fileName[0] = '\0';
    stamp[0] = '\0';
    LogFileParts parts;
    if (!currentLogFile(parts))
        return;  // never configured: there is no file to name
    struct timespec now {};
    struct tm local {};
    if (clock_gettime(CLOCK_REALTIME, &now) != 0 || !localtime_r(&now.tv_sec, &local))
        return;
    unsigned long milliseconds = static_cast<unsigned long>(now.tv_nsec / 1000000);

    const std::string& name = parts.name;
    const std::string& extension = parts.extension;
    int32_t maxSize = qelLogState.maxSize.load();
    std::string previous;
    for (;;) {
        int32_t index = qelLogState.rotationIndex;
        if (index == 0)
            snprintf(fileName, 128, "%s_%04d%02d%02d%s", name.c_str(), local.tm_year + 1900, local.tm_mon + 1,
                     local.tm_mday, extension.c_str());
        else
            snprintf(fileName, 128, "%s_%04d%02d%02d_%d%s", name.c_str(), local.tm_year + 1900, local.tm_mon + 1,
                     local.tm_mday, index, extension.c_str());
        if (maxSize <= 0)
            break;
        // A name cut at 127 characters may no longer change with the counter:
        // then this file it is, however large.
        if (previous == fileName || index == INT32_MAX)
            break;
        previous = fileName;
        uint64_t size = 0;
        if (!platform::fileSize(fileName, size) || size <= static_cast<uint64_t>(maxSize))
            break;
        qelLogState.rotationIndex = index + 1;
    }
    snprintf(stamp, 128, "%d-%02d-%02d %02d:%02d:%02d.%03lu", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
             local.tm_hour, local.tm_min, local.tm_sec, milliseconds);
}

// The log front end (see Log.h): finding the settings file, the message
// operations and switching this module's logging off.
//
// It sits between the log engine below and the text utilities above, which
// log their own failures through it: it uses only the engine, the platform
// layer and the two files beneath it here (ProgramFolders.h, CodePage.h).
#include "TolvanestUtil/Log.h"

#include "Platform/KnownFolders.h"
#include "Platform/WideText.h"
#include "QelLog/QelLog.h"
#include "TolvanestUtil/CodePage.h"
#include "TolvanestUtil/ProgramFolders.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

LogFrontState logFrontState;

namespace {

// Guards prefix against a setLog on another thread while lines are written.
std::mutex prefixLock;

// Longest settings path looked at, in wide characters.
constexpr size_t kSettingsPathRoom = 511;

// folder + (separator) + name, when it fits the settings path room.
bool settingsCandidate(const std::u16string& folder, bool addSeparator, const std::u16string& name, std::u16string& out)
{
    if (folder.empty())
        return false;
    out = folder;
    if (addSeparator)
        out += u'\\';
    out += name;
    return out.size() <= kSettingsPathRoom;
}

void writeFrontLine(const char* tag, const char* message, const char* value)
{
    if (!logFrontState.logEnabled.load())
        return;
    if (!message)
        message = "";
    if (!value)
        value = "";
    char prefix[64];
    {
        std::lock_guard<std::mutex> lock(prefixLock);
        memcpy(prefix, logFrontState.prefix, sizeof prefix);
    }
    logPrint(5, nullptr, "[%s]%s %s%s", prefix, tag, message, value);
}

// A zero-filled block without a log line: the front end cannot report its
// own allocation failures through itself.
char* zeroedBlock(size_t size) { return static_cast<char*>(calloc(size, 1)); }

void writeFrontNumber(const char* tag, const char* message, int32_t value)
{
    if (!logFrontState.logEnabled.load())
        return;
    char text[16];
    snprintf(text, sizeof text, "%d", value);
    writeFrontLine(tag, message, text);
}

}  // namespace

bool setLog(const char* prefixName)
{
    if (logFrontState.logEnabled.load())
        return true;
    if (!prefixName)
        return false;
    {
        std::lock_guard<std::mutex> lock(prefixLock);
        snprintf(logFrontState.prefix, sizeof logFrontState.prefix, "%s", prefixName);
    }

    char iniName[64];
    snprintf(iniName, sizeof iniName, "%s.ini", kLogSettingsSection);
    const std::u16string name = platform::utf16Of(iniName);

    // The program folder, the Windows folder, the user's temp folder.
    std::u16string found;
    std::u16string candidate;
    if (settingsCandidate(programFolderWide(), true, name, candidate) && pathExists(candidate.c_str()))
        found = candidate;
    if (found.empty() && settingsCandidate(platform::utf16Of(platform::windowsFolder()), true, name, candidate) &&
        pathExists(candidate.c_str()))
        found = candidate;
    if (found.empty()) {
        std::u16string folder = userTempFolderWide();
        if (!folder.empty() && settingsCandidate(folder, folder.back() != u'\\', name, candidate) &&
            pathExists(candidate.c_str()))
            found = candidate;
    }

    int result;
    if (!found.empty()) {
        result = configureLog(platform::utf8Of(found).c_str());
    } else {
        result = configureLog(iniName);
    }

    logPrint(5, nullptr, "%s %d %s Compile Time : %s %s", sourceFileName(__FILE__), __LINE__, "setLog", __DATE__,
             __TIME__);

    if (result == 0) {
        logFrontState.logEnabled.store(true);
        logNormal("Log state: ", "Enable");
    }
    return logFrontState.logEnabled.load();
}

void disableLogging()
{
    logNormal("Log state: ", "Disable");
    logFrontState.logEnabled.store(false);
    qelLogState.level.store(0);
    qelLogState.configured.store(0);
}

void logNormal(const char* message, const char* value) { writeFrontLine("[Normal]", message, value); }

void logWarning(const char* message, const char* value) { writeFrontLine("[Warning]", message, value); }

void logError(const char* message, const char* value) { writeFrontLine("[Error]", message, value); }

void logNormalInt(const char* message, int32_t value) { writeFrontNumber("[Normal]", message, value); }

void logWarningInt(const char* message, int32_t value) { writeFrontNumber("[Warning]", message, value); }

void logErrorInt(const char* message, int32_t value) { writeFrontNumber("[Error]", message, value); }

void logNormalWide(const char* message, const char16_t* value)
{
    if (!logFrontState.logEnabled.load())
        return;
    // This program's code page: UTF-8, or the monitor's program-wide one.
    char* text = value && value[0] ? narrowHeapText(conversionCodePage(), value, zeroedBlock) : nullptr;
    writeFrontLine("[Normal]", message, text ? text : "");
    free(text);
}

void logNullParameter(const char* parameterName, const char* sourceFile, int sourceLine)
{
    if (!logFrontState.logEnabled.load())
        return;
    char text[512];
    snprintf(text, sizeof text, "Parameter %s is null at %s %d", parameterName ? parameterName : "",
             sourceFileName(sourceFile), sourceLine);
    logWarning(text, "");
}

void logAllocFailure(const char* sourceFile, int sourceLine)
{
    logError("Memory allocate fail at file: ", sourceFileName(sourceFile));
    logErrorInt("Memory allocate fail at line: ", sourceLine);
}

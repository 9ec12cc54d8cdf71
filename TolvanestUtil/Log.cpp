// The log front end (see Log.h): finding the settings file, the message
// operations and switching this module's logging off.
#include "TolvanestUtil/Log.h"

#include "Platform/KnownFolders.h"
#include "Platform/WideText.h"
#include "QelLog/QelLog.h"
#include "TolvanestUtil/Tool.h"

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
        copyBounded(logFrontState.prefix, sizeof logFrontState.prefix, prefixName);
    }

    char iniName[64];
    snprintf(iniName, sizeof iniName, "%s.ini", kLogSettingsSection);
    const std::u16string name = platform::utf16Of(iniName);

    // The program folder, the Windows folder, the user's temp folder.
    std::u16string found;
    std::u16string candidate;
    char16_t* programFolder = getExecutePath();
    if (programFolder && settingsCandidate(programFolder, true, name, candidate) && isExistingFile(candidate.c_str()))
        found = candidate;
    free(programFolder);
    if (found.empty() && settingsCandidate(platform::utf16Of(platform::windowsFolder()), true, name, candidate) &&
        isExistingFile(candidate.c_str()))
        found = candidate;
    if (found.empty()) {
        char16_t* temp = getUserTempPath();
        if (temp && temp[0]) {
            std::u16string folder(temp);
            if (settingsCandidate(folder, folder.back() != u'\\', name, candidate) && isExistingFile(candidate.c_str()))
                found = candidate;
        }
        free(temp);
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
    // bstrToUtf8 converts with this program's code page (UTF-8, or the
    // monitor's program-wide one).
    char* text = bstrToUtf8(const_cast<char16_t*>(value));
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

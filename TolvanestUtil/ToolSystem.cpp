// The system half of the utility source `Tool` (see ToolSystem.h): hidden
// commands, starting programs without waiting, per-user mutexes, the port
// probe, the time value, random bytes, the Windows version and the debug-mode
// event. Each program's variants are in ToolSystemServiceAdapter.cpp and
// ToolSystemMonitor.cpp.
#include "TolvanestUtil/ToolSystem.h"

#include "Platform/CommandRunner.h"
#include "Platform/DynamicLibrary.h"
#include "Platform/FileSystem.h"
#include "Platform/KernelObjects.h"
#include "Platform/Process.h"
#include "Platform/SystemInfo.h"
#include "Platform/TestHooks.h"
#include "Platform/WideText.h"
#include "TolvanestUtil/Log.h"
#include "TolvanestUtil/Tool.h"

#include <strings.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

// ---- commands and programs -------------------------------------------------------------

int32_t runHiddenCommandWith(const char16_t* prefix, const char16_t* inputCommand)
{
    // A null command gives 1 without running anything, so a caller cannot tell it from a command
    // that exited with 1.
    if (!inputCommand)
        return 1;
    // The prefix is joined to the command with nothing in between, so a prefix such as "cmd /c "
    // must carry its own trailing blank; the joined line is converted to UTF-8 for the runner.
    std::string line = platform::utf8Of(std::u16string(prefix) + inputCommand);

    uint32_t exitCode = 0;
    // Only when the runner carried the line out is its exit code returned; a refusal gives
    // kHiddenCommandFailed rather than any exit code.
    if (platform::runCommandLine(line, exitCode))
        return static_cast<int32_t>(exitCode);
    return kHiddenCommandFailed;
}

// The line is logged before it is started, so a start that fails leaves only that log line behind.
void startHiddenNoWait(const char16_t* command)
{
    std::string line = platform::utf8Of(command);
    logNormal("hideNOWaitCommand: ", line.c_str());
    // The process handle is closed at once: the caller gets no exit code and the program runs on
    // by itself.
    platform::Handle process = platform::startProcess(line);
    if (process)
        platform::closeHandle(process);
}

// ---- per-user named mutexes --------------------------------------------------------------

namespace {

// Room of the user name and of the mutex name, in characters with the end.
constexpr size_t kUserNameRoom = 512;
constexpr size_t kMutexNameRoom = 512;

// Cuts a UTF-8 text to at most `characters` code points.
std::string cutCharacters(const std::string& text, size_t characters)
{
    // Counts code points by their lead bytes: every byte whose top two bits are not 10 starts one.
    // The cut falls just before the lead byte of code point number characters + 1, so a multi-byte
    // character is never split; "héllo" cut to 2 stops at byte 3 and gives "hé".
    size_t count = 0, i = 0;
    for (; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (count == characters)
                break;
            ++count;
        }
    }
    return text.substr(0, i);
}

platform::Handle lockUserMutex(const char16_t* inputMutexLock, uint32_t waitMs, UserMutexOutcome* outcome = nullptr,
                               bool keepAbandoned = false)
{
    UserMutexOutcome ignored;
    if (!outcome)
        outcome = &ignored;
    *outcome = UserMutexOutcome::Unavailable;
    if (!inputMutexLock) {
        LOG_NULL_PARAMETER("inputMutexLock");
        return nullptr;
    }
    std::string user = platform::userName();
    // A user name of 1536 bytes or more is refused outright; a shorter one is then cut to 511 code
    // points so that it fits its room with the end.
    if (user.empty() || user.size() >= kUserNameRoom * 3) {
        LOG_ALLOC_FAILURE();
        return nullptr;
    }
    user = cutCharacters(user, kUserNameRoom - 1);
    // The full name is "<user>_<name>", for example "ann_Lock" for user "ann" and u"Lock", and it
    // is cut again to 511 code points, so a long mutex name loses its tail.
    std::string name = cutCharacters(user + "_" + platform::utf8Of(inputMutexLock), kMutexNameRoom - 1);

    platform::Handle mutex = platform::createMutex(name);
    if (!mutex) {
        LOG_ALLOC_FAILURE();
        return nullptr;
    }
    platform::WaitResult result = platform::waitForObject(mutex, waitMs);
    if (result == platform::WaitResult::Signalled) {
        *outcome = UserMutexOutcome::Acquired;
        return mutex;
    }
    if (result == platform::WaitResult::Abandoned && keepAbandoned) {
        *outcome = UserMutexOutcome::Abandoned;
        return mutex;
    }
    // Only a timeout is reported as HeldElsewhere; a failed wait, and an abandoned mutex the
    // caller did not ask to keep, both leave the outcome at Unavailable.
    if (result == platform::WaitResult::Timeout)
        *outcome = UserMutexOutcome::HeldElsewhere;
    // Timed out, failed, or abandoned (then owned: give it back).
    platform::releaseMutex(mutex);
    platform::closeHandle(mutex);
    return nullptr;
}

}  // namespace

platform::Handle lockUserMutexWithOutcome(const char16_t* inputMutexLock, uint32_t waitMs, UserMutexOutcome* outcome)
{
    // Keeps an abandoned mutex, so the caller learns Abandoned and owns the handle.
    return lockUserMutex(inputMutexLock, waitMs, outcome, true);
}

platform::Handle tryLockUserMutexWaiting(const char16_t* inputMutexLock, uint32_t waitMs)
{
    // Without keepAbandoned, an abandoned mutex is released and closed, and the caller sees null
    // just as for one held elsewhere.
    return lockUserMutex(inputMutexLock, waitMs);
}

// ---- the port probe -------------------------------------------------------------------------

namespace {

// Empty means not set, and then isPortInUse refuses to probe at all.
std::u16string probeDataFolder;

bool sameNoCase(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// The blank-separated words of a line (blanks, tabs, CR).
std::vector<std::string> lineWords(const char* line)
{
    std::vector<std::string> words;
    std::string word;
    for (const char* p = line;; ++p) {
        char c = *p;
        // A line feed is not a separator, since the text was already split on it; the CR handles
        // CRLF line ends, and a run of blanks yields no empty words.
        if (c == ' ' || c == '\t' || c == '\r' || c == '\0') {
            if (!word.empty())
                words.push_back(word);
            word.clear();
            if (c == '\0')
                break;
        } else {
            word += c;
        }
    }
    return words;
}

}  // namespace

void setPortProbeDataFolder(const char16_t* dataFolder)
{
    probeDataFolder = dataFolder ? std::u16string(dataFolder) : std::u16string();
}

bool netstatShowsPortInUse(const char* netstatText, int port, bool ipv6)
{
    if (!netstatText)
        return false;
    char target[64];
    snprintf(target, sizeof target, ipv6 ? "[::1]:%d" : "127.0.0.1:%d", port);
    char** lines = splitString(netstatText, "\n");
    if (!lines)
        return false;
    bool inUse = false;
    // Every line is freed even after a match, which is why the test only skips ahead rather than
    // breaking out of the loop.
    for (char** line = lines; *line; ++line) {
        std::vector<std::string> w = lineWords(*line);
        // protocol, local address, foreign address, state; UDP lines have three words.
        if (!inUse && w.size() == 4 && (sameNoCase(w[3], "LISTENING") || sameNoCase(w[3], "ESTABLISHED")) &&
            (sameNoCase(w[1], target) || sameNoCase(w[2], target)))
            inUse = true;
        free(*line);
    }
    free(lines);
    return inUse;
}

bool isPortInUse(int port, bool ipv6)
{
    if (probeDataFolder.empty()) {
        logWarning("Detect port state: ", "no data folder");
        return false;
    }
    std::u16string scratch = probeDataFolder + u"\\Tempfile\\TolvanestTemp";
    // A list left by an earlier probe must never be read as this one's.
    if (!platform::deleteFile(scratch) && platform::queryPath(scratch) != platform::PathState::NotFound) {
        logWarning("Detect port state: ", "scratch file cannot be deleted");
        return false;
    }
    // The scratch path is quoted: the data folder is a setting and may hold
    // blanks, and an unquoted one split the redirection so that the probe
    // never ran and every port read as free.
    std::u16string command = ipv6 ? u"netstat -n -a | find \"[::1]\" > \"" : u"netstat -n -a | find \"127.0.0.1\" > \"";
    command += scratch;
    command += u'"';
    if (runHiddenCommand(command.c_str()) != 0)
        return false;  // find found no line

    // Reads what find wrote; an empty or unreadable file counts as no port in use.
    char* text = readTextFile(scratch.c_str());
    if (!text)
        return false;
    bool inUse = netstatShowsPortInUse(text, port, ipv6);
    free(text);
    return inUse;
}

// ---- time value, random bytes ------------------------------------------------------------

int64_t timeValueOf(const struct tm& t)
{
    int64_t year = t.tm_year;
    // Leap years are decided on tm_year itself, as the format requires, so 125 (2025) takes
    // 31536000 seconds.
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    int64_t yearSeconds = leap ? 31622400 : 31536000;
    // Worked number: tm_year 125, tm_mday 1, everything else 0, gives 10 * 31536000 + 86400 =
    // 315446400.
    return (year - 115) * yearSeconds + ((static_cast<int64_t>(t.tm_mday) * 24 + t.tm_hour) * 60 + t.tm_min) * 60 +
           t.tm_sec;
}

int64_t getTimeValue()
{
    // A clock set by a test replaces the system time entirely, and the formula is not applied to
    // its value.
    if (int64_t(*clock)() = platform::testHooks.timeValue.load(std::memory_order_acquire))
        return clock();
    time_t now = time(nullptr);
    struct tm local {};
    // Either failure, no current time or no local time, gives 0 instead of a time value.
    if (now == static_cast<time_t>(-1) || !localtime_r(&now, &local))
        return 0;
    return timeValueOf(local);
}

namespace {

using RandomFunction = unsigned char (*)(void* buffer, uint32_t length);

std::mutex randomLock;
RandomFunction randomFunction = nullptr;  // its library is never freed

}  // namespace

bool systemRandomBytes(unsigned char* buffer, uint32_t count)
{
    // With a test source set, the system library is never loaded, and a null buffer gives false.
    if (bool (*source)(unsigned char*, uint32_t) = platform::testHooks.randomBytes.load(std::memory_order_acquire))
        return buffer && source(buffer, count);
    RandomFunction fn;
    {
        std::lock_guard<std::mutex> lock(randomLock);
        // The function is looked up once under the lock; later calls reuse the pointer, and the
        // library stays loaded so that the pointer stays valid.
        if (!randomFunction) {
            platform::Library library = platform::loadLibrary("advapi32.dll");
            if (!library) {
                LOG_ALLOC_FAILURE();
                return false;
            }
            randomFunction = reinterpret_cast<RandomFunction>(platform::findSymbol(library, "SystemFunction036"));
            if (!randomFunction) {
                // Only when the symbol is missing is the library freed, so the next call loads it
                // again and retries.
                platform::freeLibrary(library);
                return false;
            }
        }
        fn = randomFunction;
    }
    // The buffer is checked only after loading, so even a null-buffer call prepares the source.
    if (!buffer)
        return false;
    return fn(buffer, count) != 0;
}

// ---- operating system ------------------------------------------------------------------------

uint32_t detectOsVersion()
{
    platform::OsProfile os;
    if (!platform::osProfile(os))
        return 0;
    bool workstation = os.productType == platform::ProductType::Workstation;
    bool x64 = os.architecture == platform::ProcessorArchitecture::X64;
    uint32_t version = 0;
    if (os.major == 5 && os.minor == 1) {
        version = kOsWindowsXP;
    } else if (os.major == 5 && os.minor == 2) {
        // On 5.2 an x64 workstation is XP x64; a server without R2 is 2003, and one with R2 is
        // Home Server or 2003 R2.
        if (workstation && x64)
            version = kOsWindowsXPx64;
        else if (!os.serverR2)
            version = kOsWindowsServer2003;
        else if (os.homeServer)
            version = kOsWindowsHomeServer;
        else
            version = kOsWindowsServer2003R2;
    } else if (os.major == 6 && os.minor == 0) {
        version = workstation ? kOsWindowsVista : kOsWindowsServer2008;
    } else if (os.major == 6 && os.minor == 1) {
        version = workstation ? kOsWindows7 : kOsWindowsServer2008R2;
    } else if (os.major == 6 && os.minor == 2) {
        version = workstation ? kOsWindows8 : kOsWindowsServer2012;
    } else if (os.major == 6 && os.minor == 3) {
        version = workstation ? kOsWindows81 : kOsWindowsServer2012R2;
    } else if (os.major == 10 && os.minor == 0) {
        // Every 10.0 server reads as 2016; a workstation is Windows 11 from build 22000 on. For
        // example, build 19045 on x64 gives 0x4000 | 0x200000 = 0x204000.
        version = !workstation ? kOsWindowsServer2016 : os.build < 22000 ? kOsWindows10 : kOsWindows11;
    }
    // An unknown major.minor gets no architecture bit either, so the whole result is 0.
    if (version == 0)
        return 0;
    bool wide = x64 || os.architecture == platform::ProcessorArchitecture::Ia64;
    return version | (wide ? kOs64Bit : kOs32Bit);
}

char* osVersionName(uint32_t osFlags)
{
    static const char* const kNames[] = {
        "WindowsXP",    "WindowsXPx64",        "WindowsServer2003",   "WindowsHomeServer", "WindowsServer2003R2",
        "WindowsVista", "WindowsServer2008",   "WindowsServer2008R2", "Windows7",          "WindowsServer2012",
        "Windows8",     "WindowsServer2012R2", "Windows8.1",          "WindowsServer2016", "Windows10",
        "Windows11",
    };
    const char* name = "UnknowOS";
    // Only bits 0 to 15 are looked at, so the architecture bits are ignored: 0x204000 finds bit
    // 14, "Windows10".
    for (int bit = 0; bit < 16; ++bit) {
        if (osFlags & (1u << bit)) {
            name = kNames[bit];
            break;
        }
    }
    return dupString(name);  // logs a failed allocation itself
}

// ---- the debug-mode event -------------------------------------------------------------------

namespace {

platform::Handle debugEvent = nullptr;

}  // namespace

bool keepDebugModeEvent(platform::Handle (*obtain)(std::string_view name))
{
    // The first handle kept stays for the life of the program; a null result from obtain keeps
    // nothing, so a later call may try again.
    if (debugEvent)
        return false;
    debugEvent = obtain(kDebugModeEventName);
    return debugEvent != nullptr;
}

platform::Handle debugModeEvent() { return debugEvent; }

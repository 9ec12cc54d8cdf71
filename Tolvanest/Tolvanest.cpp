// The service program VellacorTolvanestMain (see Tolvanest.h): start-up in
// its fixed order, the exit-flag poll, the daemons' stop, the final clean-up
// and the debug-mode log toggle.
#include "Tolvanest/Tolvanest.h"

#include "Platform/FileSystem.h"
#include "Platform/KernelObjects.h"
#include "Platform/Process.h"
#include "Platform/WideText.h"
#include "Qel/OS/Win32/Forensic/CrashDumpCallBack.h"
#include "Qel/OS/Win32/Forensic/ExceptionHandler.h"
#include "QelLog/QelLog.h"
#include "Tolvanest/HttpsDaemonSet.h"
#include "Tolvanest/HttpsFrontEnd.h"
#include "Tolvanest/HttpsSettings.h"
#include "TolvanestSession/TolvanestSession.h"
#include "TolvanestUtil/Log.h"
#include "TolvanestUtil/Message.h"
#include "TolvanestUtil/Tool.h"
#include "TolvanestUtil/ToolSystem.h"

#include "SourceRevisionTime.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

std::atomic<bool> exitFlag{false};

namespace {

constexpr char kStarLine[] = "*************************************Tolvanest*********************************";
static_assert(sizeof kStarLine == 80, "the star line is 79 characters");

// The build's stamps: compile date and time, and the time of the source revision.
constexpr char kCompileTime[] = __DATE__ " " __TIME__;
constexpr char kSourceRevisionTime[] = TOLVANEST_SOURCE_REVISION_TIME;

// Whether the toggle thread regards logging as on; the result of the
// start-up's setLog, then used by the toggle thread alone.
std::atomic<bool> logToggleOn{false};

// The service's folders. The data folder first holds the common application-
// data folder (start-up step 2) and then the service's own folder under it; it
// is written under sessionLock, since the final clean-up may already run on a
// message-channel thread when it changes.
char16_t serviceDataFolder[kServiceFolderSize] = {};
char16_t serviceProgramFolder[kServiceFolderSize] = {};

void sleepMilliseconds(uint32_t milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

// A start that fails before serving is also told on standard error: the
// service has no window, and its log may be off.
int startFailed(const char* what)
{
    fprintf(stderr, "VellacorTolvanestMain: start-up failed: %s\n", what);
    return kServiceExitStartFailed;
}

bool endsWithDll(const std::string& name)
{
    if (name.size() < 4)
        return false;
    const char* tail = name.c_str() + name.size() - 4;
    return tail[0] == '.' && (tail[1] | 0x20) == 'd' && (tail[2] | 0x20) == 'l' && (tail[3] | 0x20) == 'l';
}

int deleteDllFilesIn(const std::string& folder)
{
    std::vector<std::string> names;
    platform::listFolderFiles(folder, names);  // a missing folder holds nothing
    int deleted = 0;
    for (const std::string& name : names) {
        if (!endsWithDll(name))
            continue;
        const std::string path = folder + "\\" + name;
        if (platform::deleteFile(path)) {
            logNormal("Delete leftover adapter copy: ", path.c_str());
            ++deleted;
        } else {
            logWarning("Delete leftover adapter copy fail: ", path.c_str());
        }
    }
    return deleted;
}

// One pass of the start-up's two 260-character folder buffers.
bool takeFolder(char16_t* buffer, char16_t* folder)
{
    if (!folder || !folder[0]) {
        free(folder);
        return false;
    }
    copyBoundedWideFree(buffer, kServiceFolderSize, folder);
    return true;
}

// Keeps the engine's handle of the log mutex "Global\QelLog" when it holds
// one: the handle stays valid for the life of the process, and another thread
// may be waiting on it right now. Only an engine without a handle gets one,
// opened or else created.
void ensureLogMutexHandle()
{
    if (qelLogState.mutex.load())
        return;
    platform::Handle mutex = platform::openMutex(kLogMutexName);
    if (!mutex)
        mutex = createLogMutex();
    platform::Handle expected = nullptr;
    if (mutex && !qelLogState.mutex.compare_exchange_strong(expected, mutex))
        platform::closeHandle(mutex);
}

// Stops the daemons that run; the program's exit status.
int shutDown(HttpsDaemons& daemons, int status)
{
    stopHttpsDaemons(daemons);
    return status;
}

}  // namespace

int removeLeftoverAdapterCopies(const char16_t* dataFolder)
{
    if (!dataFolder || !dataFolder[0])
        return 0;
    std::string folder;
    if (!platform::utf16ToUtf8(dataFolder, folder))
        return 0;
    int deleted = deleteDllFilesIn(folder);
    for (int32_t i = 0; i < kSessionSlotCount; ++i)
        deleted += deleteDllFilesIn(folder + "\\Tempfile\\Session_" + std::to_string(i));
    return deleted;
}

void TolvanestFinal()
{
    std::lock_guard<std::mutex> hold(sessionTable.sessionLock);
    logNormal("[TolvanestFinal] ", "Start release all adapters");
    // Oldest first; each release logs "Release session index: " and frees
    // the age entry.
    releaseAllSessions();
    removeLeftoverAdapterCopies(serviceDataFolder);
    logNormal("[TolvanestFinal] ", "Release adapters success");
    logNormal("[TolvanestFinal] ", "Ready to suicide");
    exitFlag.store(true);
}

void toggleServiceLogging()
{
    if (!logToggleOn.load()) {
        setLog(kServiceLogPrefix);
        logToggleOn.store(true);
    } else {
        disableLogging();
        ensureLogMutexHandle();
        logToggleOn.store(false);
    }
}

void logToggleThread()
{
    // The one handle opened at start-up: it counts every pulse, so a pulse
    // that comes while this thread switches or pauses is taken by the next wait.
    platform::Handle event = debugModeEvent();
    for (;;) {
        if (platform::waitForObject(event, platform::kWaitInfinite) == platform::WaitResult::Signalled)
            toggleServiceLogging();
        sleepMilliseconds(kLogTogglePauseMilliseconds);
    }
}

int WinMain(void* instance, void* previousInstance, const char* argumentText, int showFlag)
{
    (void)instance;
    (void)previousInstance;
    (void)showFlag;
    HttpsDaemons daemons;

    // 1. The crash handler: dumps in "C:\tmp", at most three kept.
    try {
        auto& handler = Qel::OS::Win32::Forensic::Detail::ExceptionHandler::instance();
        handler.install();
        static Qel::OS::Win32::Forensic::CrashDumpCallBack dumps(kCrashDumpsKept, kCrashDumpFolder, kCrashDumpPrefix);
        handler.addCallBack(&dumps);
    } catch (const std::exception& error) {
        fprintf(stderr, "VellacorTolvanestMain: crash handler: %s\n", error.what());
        return startFailed("the crash handler cannot be installed");
    }

    // 2. The common application-data folder.
    if (!takeFolder(serviceDataFolder, getCopyPath(kServiceLogPrefix))) {
        logError("Extract copy path: ", "Fail");
        return startFailed("no common application-data folder");
    }

    // 3. Logging.
    logToggleOn.store(setLog(kServiceLogPrefix));

    // 4. Banner.
    logBannerLine(kStarLine);
    logNormal("Execute setting: ", "Vellacor");
    logNormal("Compile time: ", kCompileTime);
    logNormal("Git time: ", kSourceRevisionTime);

    // 5. The Keeper's attempt number: every attempt after the first is a restart.
    if (argumentText && argumentText[0] && strcmp(argumentText, "0") != 0) {
        logBannerLine(kSeparatorLine);
        logWarning("Detected Tolvanest crash", "");
        logBannerLine(kSeparatorLine);
    }

    // 6. Environment.
    const uint32_t osFlags = detectOsVersion();
    if (osFlags != 0) {
        char* name = osVersionName(osFlags);
        std::string environment = name ? name : "";
        free(name);
        environment += (osFlags & kOs64Bit) ? " 64 bit" : " 32 bit";
        logNormal("Environment: ", environment.c_str());
    }

    // 7. Our process id (the top-window watcher's) and the final clean-up.
    sessionTable.serviceProcessId.store(platform::currentProcessId());
    IpcCallbacks.final = TolvanestFinal;

    // 8. Program folder.
    if (!takeFolder(serviceProgramFolder, getExecutePath())) {
        logError("Extract execute path: ", "Fail");
        return startFailed("no program folder");
    }

    // 9. The two folders.
    logNormalWide("CopyPath: ", serviceDataFolder);
    logNormalWide("Execute path: ", serviceProgramFolder);

    // 10. Ports ("Support port: " is logged by the reader).
    int32_t ports[kHttpsPortCount] = {};
    if (!readServicePorts(ports))
        return startFailed("the port setting (TOLVANEST_PORTS) is not three port numbers");

    // 11. The message channel's receivers.
    startIpcReceivers(kServiceChannel);

    // 12. The data folder: the service's file name without ".exe".
    {
        char* folderName = replaceAll(kServiceChannel, ".exe", "");
        char16_t* dataFolder = folderName ? getCopyPath(folderName) : nullptr;
        free(folderName);
        std::lock_guard<std::mutex> hold(sessionTable.sessionLock);
        if (!takeFolder(serviceDataFolder, dataFolder)) {
            logError("Extract copy path: ", "Fail");
            return startFailed("no data folder");
        }
    }
    setPortProbeDataFolder(serviceDataFolder);

    // 13. Sessions: folders, version file, value store, per-run keys.
    initSessions(serviceDataFolder, serviceProgramFolder);
    {
        std::lock_guard<std::mutex> hold(sessionTable.sessionLock);
        for (int64_t& age : sessionTable.SessionAgeTable)
            age = -1;
    }

    // 14.
    logNormal("Tolvanest Version: ", kServiceVersion);

    // 15-18. TLS credentials chosen by operating system; up to six daemons,
    // each after its own port probe; the key text wiped before it is freed;
    // "HTTPS Mode" and the initialization result logged.
    const int running = startHttpsService(ports, serviceDataFolder, daemons);
    if (running < 0) {
        LOG_ALLOC_FAILURE();
        return startFailed("no TLS credentials (scripts/make-tls-credentials.sh makes them)");
    }
    if (running == 0)
        return shutDown(daemons, startFailed("no HTTPS daemon started (all ports in use?)"));

    // 19. The debug-mode toggle, when the monitor made the event.
    if (openDebugModeEvent()) {
        std::thread(logToggleThread).detach();
    } else {
        const int error = errno;
        logErrorInt("Tolvanest debugStatusUpdateEvent init failed. ", error);
    }

    // 20. Serve until the final clean-up sets the exit flag.
    logBannerLine(kSeparatorLine);
    while (!exitFlag.load())
        sleepMilliseconds(kExitPollMilliseconds);

    return shutDown(daemons, kServiceExitClean);
}

int main(int argc, char** argv)
{
    // The argument text is the command line after the program name.
    std::string argumentText;
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            argumentText += ' ';
        argumentText += argv[i];
    }
    return WinMain(nullptr, nullptr, argumentText.c_str(), 0);
}

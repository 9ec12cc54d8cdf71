// The service program VellacorTolvanestMain: its start-up in a fixed order,
// the main thread's wait for the exit flag and the stop of the HTTPS daemons;
// TolvanestFinal, the final clean-up the message channel runs when the monitor
// sends TolvanestInstruction_Suicide or the user's session is locked or
// disconnected; and logToggleThread, which switches the service's logging off
// and on each time the monitor pulses the debug-mode event.
//
// The program is started by the monitor's Keeper with one argument, its
// attempt number; any argument other than "0" (or none) is a restart after the
// previous run ended, and is noted in the log.
//
// Exit status: 0 after a clean shut-down (the exit flag was set); 1 when the
// start-up fails before the service serves (no folder, no port setting, no
// TLS credentials, no daemon running), so the Keeper and a person starting it
// by hand can tell a failed start from a requested stop.
#pragma once

#include <atomic>
#include <cstdint>

// Names and constants of the service.
inline constexpr char kServiceLogPrefix[] = "VellacorTolvanest";
inline constexpr char kServiceChannel[] = "VellacorTolvanestMain.exe";
inline constexpr char kCrashDumpPrefix[] = "VellacorTolvanest";
inline constexpr char16_t kCrashDumpFolder[] = u"C:\\tmp";
inline constexpr int kCrashDumpsKept = 3;
inline constexpr uint32_t kExitPollMilliseconds = 100;
inline constexpr uint32_t kLogTogglePauseMilliseconds = 100;
inline constexpr size_t kServiceFolderSize = 260;  // wide characters, with the zero

// Exit statuses of the program.
inline constexpr int kServiceExitClean = 0;
inline constexpr int kServiceExitStartFailed = 1;

// Set by TolvanestFinal; the main thread polls it every 100 ms.
extern std::atomic<bool> exitFlag;

// The program's start-up, run and shut-down; `argumentText` is the command
// line after the program name (null or "" when there is none). Returns the
// exit status.
int WinMain(void* instance, void* previousInstance, const char* argumentText, int showFlag);

// The final clean-up (registered with the message channel): under sessionLock
// every session is released, oldest first; then the adapter copies left in
// the data folder and its session folders are deleted; then the exit flag is
// set. It never stops the daemons (the main thread does that, after it has
// seen the flag), so a request waiting for sessionLock is never deadlocked.
void TolvanestFinal();

// Deletes every file whose name ends in ".dll" (any case, hidden ones
// included) directly in the data folder and in each of its session folders
// "<data>\Tempfile\Session_<n>" (0 to 31). Returns how many were deleted.
// Call with sessionLock held (no session loads a copy meanwhile).
int removeLeftoverAdapterCopies(const char16_t* dataFolder);

// One switch of the debug-mode toggle: logging off when the toggle regards it
// as on (disableLogging, the log mutex handle kept), else the log settings
// loaded again with setLog.
void toggleServiceLogging();

// The toggle thread's body: waits for the debug-mode event, switches once per
// pulse, pauses 100 ms, forever. Pulses that come while it is switching or
// pausing are not lost: the event handle counts every pulse, and each wait
// takes one.
void logToggleThread();

// The system half of the utility source `Tool`: running a command hidden and
// waiting for it, starting a program hidden without waiting, per-user named
// mutexes, the port probe through netstat, the coarse time value of the message
// channel, random bytes from the system generator, the Windows version flag
// word and its name, and the named debug-mode event.
//
// Every program builds its own copy; the monitor's differs where noted. A
// function with the same signature everywhere is declared here, with each
// program's body in ToolSystemServiceAdapter.cpp or ToolSystemMonitor.cpp;
// the ones whose signature differs are declared in ToolSystemServiceAdapter.h
// and ToolSystemMonitor.h.
#pragma once

#include "Platform/KernelObjects.h"

#include <cstdint>
#include <ctime>
#include <string_view>

// ---- commands and programs -------------------------------------------------------------

// runHiddenCommand's result when the command could not be carried out at all
// (refused, or no memory for the command line).
inline constexpr int32_t kHiddenCommandFailed = -1;

// The service and the adapter run "cmd /c <command>"; the monitor runs the
// command line itself: a command Platform/CommandRunner.h carries out
// ("taskkill ..."), or else a program of the program folder with its
// arguments (Platform/Process.h). Hidden, waited for without a time limit.
// Returns the exit code; 1 for a null command; kHiddenCommandFailed when it
// could not run.
int32_t runHiddenCommand(const char16_t* inputCommand);
// runHiddenCommand with the prefix given ("cmd /c " or none).
int32_t runHiddenCommandWith(const char16_t* prefix, const char16_t* inputCommand);

// Starts the command line hidden from the program folder and does not wait,
// logged first as "hideNOWaitCommand: " (what every program's
// hideNOWaitCommand does with its command).
void startHiddenNoWait(const char16_t* command);

// ---- per-user named mutexes --------------------------------------------------------------

// tryLockUserMutex: the mutex "<user name>_<name>" acquired, or null when it is
// held elsewhere (also when it was abandoned), cannot be made, or the name is
// null. The service tries without waiting, the monitor waits up to waitMs
// (each program's signature in its own header). The caller releases it with
// platform::releaseMutex and platform::closeHandle.

// How an attempt on a per-user mutex ended.
enum class UserMutexOutcome {
    Acquired,       // the handle came back, owned by the calling thread
    HeldElsewhere,  // another thread or process holds it: the wait ran out
    Abandoned,      // the handle came back, owned by the calling thread, but its
                    // previous owner ended without releasing it
    Unavailable,    // null name, no user name, it cannot be made or waited for
};

// tryLockUserMutex with the wait given in every program, also telling why no
// handle came back: the message channel's lock mode takes only a mutex held
// elsewhere for a signal, never one it cannot make. An abandoned mutex comes
// back owned (Abandoned), where tryLockUserMutex gives it back and says null.
platform::Handle lockUserMutexWithOutcome(const char16_t* inputMutexLock, uint32_t waitMs, UserMutexOutcome* outcome);
// tryLockUserMutex with the wait given: what every program's variant does.
platform::Handle tryLockUserMutexWaiting(const char16_t* inputMutexLock, uint32_t waitMs);

// ---- the port probe -------------------------------------------------------------------------

// The service's data folder ("C:\ProgramData\VellacorTolvanestMain"), set at
// start-up; the probe's scratch file is "<data folder>\Tempfile\TolvanestTemp".
// Null forgets it. Not thread-safe: set it before the probe runs.
void setPortProbeDataFolder(const char16_t* dataFolder);

// True when netstat shows 127.0.0.1:<port> (or [::1]:<port> with ipv6) as the
// local or foreign address of a connection that is LISTENING or ESTABLISHED.
// Deletes the scratch file before the probe, so it never reads an old list.
// False when the data folder is not set or the probe cannot run.
bool isPortInUse(int port, bool ipv6);

// The probe's reading of netstat output: true when one of its lines has
// exactly four blank-separated words, the fourth LISTENING or ESTABLISHED and
// the second or third the target address (all without regard to case).
bool netstatShowsPortInUse(const char* netstatText, int port, bool ipv6);

// ---- time value, random bytes ------------------------------------------------------------

// The message channel's time value of the current local time; 0 when the local
// time cannot be had. A test may set another clock (Platform/TestHooks.h).
int64_t getTimeValue();

// The formula of getTimeValue for a given local time; it is part of the
// message format and must not change:
//   (tm_year - 115) * S + ((tm_mday * 24 + tm_hour) * 60 + tm_min) * 60 + tm_sec,
// S = 31622400 when tm_year (years since 1900) is a leap-year number, else
// 31536000. The month is not part of it.
int64_t timeValueOf(const struct tm& localTime);

// Fills the buffer through "SystemFunction036" of the system library
// "advapi32.dll" (loaded once, never freed). The monitor's copy always asks for
// 8 bytes (never more than count).
bool genRandomBytes(unsigned char* buffer, uint32_t count);
// The random source itself, count bytes: the system generator, or the source a
// test set in its place (Platform/TestHooks.h).
bool systemRandomBytes(unsigned char* buffer, uint32_t count);

// ---- operating system ------------------------------------------------------------------------

// Version bits of the flag word (one at most) and the architecture bits.
inline constexpr uint32_t kOsWindowsXP = 0x1;
inline constexpr uint32_t kOsWindowsXPx64 = 0x2;
inline constexpr uint32_t kOsWindowsServer2003 = 0x4;
inline constexpr uint32_t kOsWindowsHomeServer = 0x8;
inline constexpr uint32_t kOsWindowsServer2003R2 = 0x10;
inline constexpr uint32_t kOsWindowsVista = 0x20;
inline constexpr uint32_t kOsWindowsServer2008 = 0x40;
inline constexpr uint32_t kOsWindowsServer2008R2 = 0x80;
inline constexpr uint32_t kOsWindows7 = 0x100;
inline constexpr uint32_t kOsWindowsServer2012 = 0x200;
inline constexpr uint32_t kOsWindows8 = 0x400;
inline constexpr uint32_t kOsWindowsServer2012R2 = 0x800;
inline constexpr uint32_t kOsWindows81 = 0x1000;
inline constexpr uint32_t kOsWindowsServer2016 = 0x2000;
inline constexpr uint32_t kOsWindows10 = 0x4000;
inline constexpr uint32_t kOsWindows11 = 0x8000;
inline constexpr uint32_t kOs32Bit = 0x100000;
inline constexpr uint32_t kOs64Bit = 0x200000;

// osFlags: the version bit of the system (Platform/SystemInfo.h: the
// TOLVANEST_OSVERSION profile) plus kOs64Bit on x64 and Itanium processors,
// else kOs32Bit; 0 for an unknown version or a malformed profile.
uint32_t detectOsVersion();

// New text with the name of the lowest version bit ("Windows10", ...), or
// "UnknowOS" when none is set; null when memory runs out.
char* osVersionName(uint32_t osFlags);

// ---- the debug-mode event -------------------------------------------------------------------

inline constexpr char kDebugModeEventName[] = "VellacorTolvanest_DEBUG_MODE";

// Obtains the event "VellacorTolvanest_DEBUG_MODE" and keeps its handle for
// the life of the program; true when this call obtained it, false when it was
// held already or cannot be had (errno). The service only opens it; the
// monitor creates it (manual reset, not signalled) when it cannot open it.
bool openDebugModeEvent();
// Keeps the event `obtain` gives for the name, unless one is kept already:
// what every program's openDebugModeEvent does with its way of obtaining it.
bool keepDebugModeEvent(platform::Handle (*obtain)(std::string_view name));

// The kept handle of the debug-mode event, or null.
platform::Handle debugModeEvent();

// The functions whose signature differs between programs.
#if defined(TOLVANEST_PROGRAM_MONITOR)
#include "TolvanestUtil/ToolSystemMonitor.h"
#else
#include "TolvanestUtil/ToolSystemServiceAdapter.h"
#endif

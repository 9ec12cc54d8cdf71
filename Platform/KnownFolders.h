// Known folders: where "C:\" lies, the common application-data, Windows,
// system, desktop, home, user temp and program folders, the runtime folder of
// named kernel objects, and the expansion of Windows environment references.
//
// Each folder can be moved by one environment variable holding an absolute
// native path (tests point them all at a fresh temporary folder):
//
//   TOLVANEST_DRIVE        the drive root behind "C:\"
//                          default $XDG_DATA_HOME/tolvanest/drive_c
//                          (~/.local/share/tolvanest/drive_c)
//   TOLVANEST_PROGRAMDATA  common application data, default "C:\ProgramData"
//   TOLVANEST_WINDIR       the Windows folder, default "C:\Windows";
//                          the system folder is its "System32"
//   TOLVANEST_DESKTOP      the desktop, default $XDG_DESKTOP_DIR or ~/Desktop
//   TOLVANEST_TEMP         the user's temp folder, default
//                          $XDG_RUNTIME_DIR/tolvanest/temp, or /tmp/tolvanest-<uid>
//   TOLVANEST_RUNTIME      named kernel objects and window endpoints, default
//                          $XDG_RUNTIME_DIR/tolvanest, or /tmp/tolvanest-<uid>/runtime
//
// The drive root, the temp folder and the runtime folder are per-user folders:
// created mode 0700 when missing; a default location must be a folder (not a
// link) owned by this user, and is narrowed to 0700 when it is more open. The
// common application-data folder is created when missing (as it always exists
// on Windows). The Windows, system and desktop folders are not created.
//
// Folders the programs see are Windows-shaped ("C:\ProgramData", "Z:\root\Desktop",
// see Platform/FileSystem.h for the mapping). A folder that cannot be had gives
// the empty text with errno set (EINVAL: an override that is not an absolute
// path; EACCES: a default folder owned by someone else or not a folder).
#pragma once

// driveRoot(), the native path behind "C:\", comes with NativeFolders.h.
#include "Platform/NativeFolders.h"

#include <string>
#include <string_view>

namespace platform {

// Windows-shaped folders, without a trailing '\'.
std::string programDataFolder();
std::string windowsFolder();
std::string systemFolder();
std::string desktopFolder();
// The user's home ($HOME, else the password database).
std::string homeFolder();

// The user's temp folder, Windows-shaped and ending with '\' (as the programs
// append names to it directly).
std::string tempFolder();

// The running program's file and its folder (/proc/self/exe; in a loaded
// library that is the host program), Windows-shaped; the folder without a
// trailing '\'.
std::string programFilePath();
std::string programFolder();

// Native path of the runtime folder (created 0700 when missing).
std::string runtimeFolder();

// The runtime folder the rule above gives for an environment, without
// creating or checking it: `tolvanestRuntime` (TOLVANEST_RUNTIME) when set and
// not empty, without trailing '/' (the empty text when it is not absolute);
// else `xdgRuntimeDir` + "/tolvanest" when that is absolute; else
// "/tmp/tolvanest-<uid>/runtime" of this process's user. Null counts as unset.
std::string runtimeFolderOf(const char* tolvanestRuntime, const char* xdgRuntimeDir);

// Native path of the folder `name` inside the runtime folder ("objects" for
// the named kernel objects, "windows" for the window endpoints), created 0700
// when missing; false (errno; EACCES when it is not a folder owned by this
// user with no access for others) when it cannot be had.
bool runtimeSubfolder(const char* name, std::string& out);

// Value of a Windows environment variable, names compared without regard to
// case. HOMEDRIVE and HOMEPATH (the home split after its drive: "Z:" and
// "\root", or "C:" and "\Users\me" for a home under the drive root) come from
// the process environment when set there, else from homeFolder();
// USERPROFILE is homeFolder(); SystemDrive is "C:"; windir and SystemRoot the
// Windows folder; ProgramData and ALLUSERSPROFILE the common application-data
// folder; TEMP and TMP the temp folder without its trailing '\'. Any other
// name is looked up in the process environment. False when the name is unset
// (or its folder cannot be had).
bool environmentValue(std::string_view name, std::string& value);

// Replaces every %NAME% whose variable is set by its value; a reference to an
// unset variable and a lone '%' stay as they are ("%HOMEDRIVE%%HOMEPATH%\x").
std::string expandEnvironmentText(std::string_view text);

}  // namespace platform

// Carrying out the few command lines the programs issue, without any shell.
//
// A command line is split by the Windows rules (Platform/CommandLine.h). Two
// forms are carried out:
//
//   cmd /c <command>     (also "cmd.exe", "/C"; <command> is the rest of the line)
//   taskkill /F /IM <file name> [/F]      taskkill /F /PID <id>
//
// and the <command> of "cmd /c" is one of:
//
//   del [/Q] [/F] [/A[:]H | /A[:]-H | /A] <path>...
//       deletes the files a path names ('*' and '?' in its last part, compared
//       without regard to case; a folder stands for all files in it, not those
//       in folders below). Without /A only files that are not hidden, with /A:H
//       only hidden ones (a hidden file's name starts with '.'), with /A all.
//       Exit code 0, also when nothing matched; 1 when a file could not be deleted.
//   rmdir | rd [/S] [/Q] <path>
//       removes the folder (with /S everything in it). A link to a folder (or
//       one whose target is missing) is removed itself, never what it points
//       to; a link to a file is no folder. Exit code 0; 2 when it does not
//       exist; 145 when it is not empty (without /S); 5 when access is denied;
//       1 otherwise.
//   break > <path>
//       creates the file empty or empties it. Exit code 0; 1 when it fails.
//   netstat -n -a [| find "<text>"] [> <path>]
//       the connection list (Platform/Netstat.h); find keeps the lines holding
//       <text> (case sensitive) and exits with 1 when there is none; the output
//       goes to the file (text mode: CR LF line ends) or nowhere.
//   exit [<number>]
//       exit code <number> (0 when none).
//
// Paths are absolute Windows-shaped paths, in double quotes where they hold
// blanks; a relative path is refused (the current folder is never used).
// taskkill /F ends this user's processes of this session (Platform/Process.h,
// ProcessScope::ThisSession) of that executable name, or with that id, at once
// (never this process itself) and exits with 0 when it ended any, 128 when
// there was none, 1 when one could not be ended. Any other text is refused: nothing is
// carried out and the call fails (errno ENOTSUP, or EINVAL for a malformed
// command of a known kind).
#pragma once

#include <cstdint>
#include <string_view>

namespace platform {

// Carries out the command line; true with its exit code, false when refused.
bool runCommandLine(std::string_view commandLine, uint32_t& exitCode);

}  // namespace platform

// Loading shared libraries by Windows-shaped path, looking up their exports and
// freeing them.
//
// A path with a folder must be absolute ("C:\ProgramData\...\Session_3\x.dll",
// "Z:\opt\...\x.dll"); a bare file name ("advapi32.dll") is looked up in the
// system folder only (its name compared without regard to case), never in the
// current folder or a search path; a relative path with a folder is refused.
// Loading the same file again gives the same library with one more reference;
// each reference is dropped by freeLibrary.
//
// On failure the calls leave a Windows-style error code for the calling thread
// (libraryError) and a text saying what went wrong (libraryErrorText).
#pragma once

#include "Platform/FileSystem.h"

#include <cstdint>
#include <string>

namespace platform {

// A loaded library; null is "none".
struct LibraryModule;
using Library = LibraryModule*;

inline constexpr uint32_t kErrorInvalidParameter = 87;  // null or relative path, null name
inline constexpr uint32_t kErrorModNotFound = 126;      // the file, or a library it needs, is missing
inline constexpr uint32_t kErrorProcNotFound = 127;     // no such export
inline constexpr uint32_t kErrorBadExeFormat = 193;     // the file is not a loadable library

Library loadLibrary(const PathArg& path);

// The address of the named export, or null.
void* findSymbol(Library library, const char* name);

bool freeLibrary(Library library);

// The error of the last failed call on this thread (0 after a successful one).
uint32_t libraryError();
std::string libraryErrorText();

}  // namespace platform

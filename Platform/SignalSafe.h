// Calls the crash handler may make while a fatal signal is being handled:
// plain system calls only (no heap, no locks, no stdio), as listed safe for
// signal handlers. Everything else the handler needs (paths, names) is worked
// out before, when the handler is installed.
//
// Folder entries are reached by name relative to a folder opened with
// openFolder, so a path is never built at crash time; links are never
// followed. Every descriptor is close-on-exec.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::signalsafe {

// Seconds since 1970-01-01 UTC.
int64_t unixTimeSeconds();
// Sleeps the whole time, also when signals interrupt it.
void sleepSeconds(int64_t seconds);
uint32_t currentProcessId();
int64_t currentThreadId();

// Opens a folder (native path) for the calls below; -1 when it cannot be opened.
int openFolder(const char* nativePath);
void closeFolder(int folder);

// Calls visit(name, context) for each entry of the folder but "." and "..", in
// the folder's own order, until visit returns false. Each call lists the folder
// from its start. False when the folder cannot be read.
using FolderVisitor = bool (*)(const char* name, void* context);
bool listFolder(int folder, FolderVisitor visit, void* context);

// The entry is a regular file itself (a link to one is not).
bool isRegularFile(int folder, const char* name);
// The same for a native path.
bool isRegularFilePath(const char* nativePath);

// Removes the entry (a link itself, never its target); true when it is gone,
// also when it was not there.
bool deleteFile(int folder, const char* name);

// Creates the file new, mode 0600, for writing: an entry of that name that is
// not a folder (a file, a link) is removed first, so an existing file is
// replaced and nothing is ever written through a link. Returns the file's
// handle, or -1.
intptr_t createFileReplacing(int folder, const char* name);

// Writes all of the bytes; false on a write error or when a write takes none.
bool writeAll(intptr_t file, const void* data, size_t size);
void closeFile(intptr_t file);

}  // namespace platform::signalsafe

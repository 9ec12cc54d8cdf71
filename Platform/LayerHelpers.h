// Small helpers the files of this layer share: whole-descriptor reads, this
// user's own files and journal counters, folder listings, the monotonic
// clock, this user's id and password entry. Platform code only.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform::detail {

// Reads fd from its current position to the end into `out` (cleared first).
// False on a read error (errno set) or when it holds more than maxBytes
// (EFBIG); `out` then keeps what was read so far.
bool readWholeDescriptor(int fd, std::string& out, size_t maxBytes = SIZE_MAX);

// readWholeDescriptor on the file at a native path; false (errno, `out`
// empty) when it cannot be opened.
bool readWholeFile(const char* nativePath, std::string& out, size_t maxBytes = SIZE_MAX);

// Opens the regular file at a native path to read it (flags: O_RDONLY,
// O_CLOEXEC and whatever else the caller wants, O_NOFOLLOW say) and fills
// `st`. The open never waits: a pipe nobody writes would hold it for good,
// and a device would read without end, so anything but a regular file is
// refused (EISDIR for a folder, EINVAL otherwise). Reads on the descriptor
// wait as usual. -1 (errno) when it cannot be had.
int openRegularFile(const char* nativePath, int flags, struct stat& st);

// Opens a file the runtime folder keeps for this user (created 0600 when
// flags hold O_CREAT): never through a link, and only a regular file of this
// user. -1 (errno; EACCES for any other file) when it cannot be had.
int openOwnFile(const char* nativePath, int flags);

// Takes the next number of a counter file beside a journal (opened with
// openOwnFile): the number it holds plus one (1 for a new or unreadable
// one), written back. 0 (errno) when it cannot be had. The caller holds the
// journal's lock.
uint64_t takeNextNumber(const std::string& counterPath);

// Opens the folder `name` (relative to parentFd, or AT_FDCWD) for listing,
// with O_DIRECTORY and `extraFlags` (O_NOFOLLOW, say); null (errno) when it
// cannot be opened.
DIR* openFolderAt(int parentFd, const char* name, int extraFlags);

// An entry of a folder listing: its name and its file type bits (S_IFMT,
// never following a link; 0 when they cannot be told).
struct ListedEntry {
    std::string name;
    mode_t type;
};

// Reads every entry of an open folder but "." and ".." into `entries`
// (cleared first), in the order the system gives them. False (errno) when
// reading the folder fails; `entries` then holds what was read. A type that
// cannot be told is 0, not a failure.
bool readFolderEntries(DIR* dir, std::vector<ListedEntry>& entries);

// Whether a native name can be joined to a Windows-shaped path: not one
// holding '\', which such a path reads as folders on the way (it could lead
// out of the folder, or back into it). No Windows name holds one; the
// listings the programs walk leave such names out.
bool isWindowsName(const std::string& name);

// readFolderEntries on the folder at a native path (links followed); false
// (errno) when it cannot be opened or read.
bool listFolder(const char* nativePath, std::vector<ListedEntry>& entries);

// Milliseconds of CLOCK_MONOTONIC.
int64_t monotonicMs();

// The effective user id, asked of the system once per module: the programs
// never change it, and every owner check of a path or object compares with it.
uid_t effectiveUserId();

// What the password database says of the user running this process
// (effective user id).
struct UserAccount {
    std::string name;  // may be empty
    std::string home;  // as recorded: may be empty or relative
};
// False when there is no entry (errno: the lookup's error, ENOENT when none).
bool currentUserAccount(UserAccount& account);

}  // namespace platform::detail

// Record files held by their owner process, the way the window list and the
// notification area keep theirs in the runtime folder. Platform code only.
//
// A record is published complete and locked, or not at all: it is written
// into a draft file, the owner takes an open-file-description read lock on
// byte 0 of it, and only then is it linked to its name. The owner keeps that
// lock for as long as the thing the record stands for exists; a record whose
// lock nobody holds is stale (its owner ended), and whoever meets it first
// removes it. A draft (or another helper file) left by a creator that died
// half-way is removed only once it is a minute old, so a record being
// published is never touched. Texts inside records are written as the hex of
// their bytes. The journals beside the records number their lines from a
// counter file.
#pragma once

#include <fcntl.h>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace platform::detail {

inline constexpr char kRecordDraftSuffix[] = ".draft";

// A lock on one byte of a record (F_RDLCK, F_WRLCK or F_UNLCK).
struct flock recordByteLock(short type, off_t byte);

// Whether some open file description other than fd's holds the owner's lock
// (byte 0); true when that cannot be told, so the record is left alone.
bool recordOwnerAlive(int fd);

// Publishes `text` as the record at `path` through the draft at `draftPath`
// (created 0600, never through a link); `recordFd` then keeps the owner's
// lock. When a record of that name exists, `takeOver` is asked once whether
// to try the name again (it removes the record when it is stale and says
// whether the name is free now); false with errno EEXIST when the name stays
// taken, other errno on failure. The draft is gone either way.
bool publishLockedRecord(const std::string& draftPath, const std::string& path, const std::string& text, int& recordFd,
                         const std::function<bool()>& takeOver);

// The names in a record folder in byte order, without "." and the other
// hidden ones; empty when it cannot be read.
std::vector<std::string> recordFolderNames(const std::string& folder);

// Whether the file at `path` (not followed) is old enough to be a left-over.
bool isLeftOver(const std::string& path);

// Removes the draft at `path` when it is a left-over nobody holds.
void removeLeftOverDraft(const std::string& path);

// When a record is made: nanoseconds since 1970 (readers list records oldest first).
uint64_t recordCreationTime();

// The "key=value" lines of `text` from `from` on, each ended by LF; false
// when a line lacks its end or its '='. A later key replaces an earlier one.
bool parseRecordLines(const std::string& text, size_t from, std::map<std::string, std::string>& values);

// Bytes as lower-case hex, and back (false for an odd length or a non-hex digit).
std::string hexOfText(const std::string& text);
bool textOfHex(const std::string& hex, std::string& text);

}  // namespace platform::detail

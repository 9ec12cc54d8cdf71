// Record files held by their owner process (see LockedRecord.h): the owner's
// lock, publishing through a draft, the folder's names and left-overs, the
// record lines and their hex texts, the journals' counters.
#include "Platform/LockedRecord.h"

#include "Platform/AsciiText.h"
#include "Platform/LayerHelpers.h"
#include "Platform/SignalSafe.h"

#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <ctime>
#include <utility>

namespace platform::detail {

namespace {

// Byte 0 carries the owner's lock, and each lock built by recordByteLock spans one byte, so a lock
// on another byte of the same file never conflicts with it.
constexpr off_t kOwnerByte = 0;
// Left-overs are removed only when older than this, so a record being
// published is never touched.
constexpr time_t kLeftOverAgeSeconds = 60;

}  // namespace

struct flock recordByteLock(short type, off_t byte)
{
    // Zero-filled so that l_pid is 0, which open-file-description lock calls require.
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = byte;
    lock.l_len = 1;
    return lock;
}

bool recordOwnerAlive(int fd)
{
    // A write-lock probe conflicts with any read or write lock on byte 0 held through another open
    // file description; locks held through fd's own description are not reported.
    struct flock probe = recordByteLock(F_WRLCK, kOwnerByte);
    if (fcntl(fd, F_OFD_GETLK, &probe) != 0)
        return true;  // cannot tell: leave it alone
    return probe.l_type != F_UNLCK;
}

bool publishLockedRecord(const std::string& draftPath, const std::string& path, const std::string& text, int& recordFd,
                         const std::function<bool()>& takeOver)
{
    // O_EXCL makes this fail when a draft of that name exists, so two publishers never share one
    // draft.
    int fd = open(draftPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    // The lock is taken before the name appears, so a reader never finds the published record
    // unlocked and takes it for stale.
    struct flock lock = recordByteLock(F_RDLCK, kOwnerByte);
    bool ok = fcntl(fd, F_OFD_SETLK, &lock) == 0 && signalsafe::writeAll(fd, text.data(), text.size());
    // Unlike rename, link fails with EEXIST instead of replacing a record already at path; after
    // it the draft and the record are one file, sharing the lock and the written text.
    if (ok && link(draftPath.c_str(), path.c_str()) != 0) {
        ok = false;
        if (errno == EEXIST) {
            // A live owner's record, or one a dead owner left.
            if (takeOver && takeOver())
                ok = link(draftPath.c_str(), path.c_str()) == 0;
            if (!ok)
                errno = EEXIST;
        }
    }
    // Saved because unlink and close may change errno.
    int saved = errno;
    // Only the draft's name goes; on success the record at path keeps the file and fd keeps its
    // lock.
    unlink(draftPath.c_str());
    if (!ok) {
        close(fd);
        errno = saved;
        return false;
    }
    // The caller now owns fd; closing it drops the lock, and the record then counts as stale.
    recordFd = fd;
    return true;
}

std::vector<std::string> recordFolderNames(const std::string& folder)
{
    std::vector<ListedEntry> entries;
    listFolder(folder.c_str(), entries);  // what could be listed
    std::vector<std::string> names;
    for (ListedEntry& entry : entries) {
        // Drops ".", ".." and every other name that starts with a dot.
        if (entry.name[0] != '.')
            names.push_back(std::move(entry.name));
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool isLeftOver(const std::string& path)
{
    struct stat st {};
    // A file whose lstat fails is not a left-over; one last modified exactly 60 seconds ago is.
    return lstat(path.c_str(), &st) == 0 && time(nullptr) - st.st_mtime >= kLeftOverAgeSeconds;
}

void removeLeftOverDraft(const std::string& path)
{
    if (!isLeftOver(path))
        return;
    // With O_NOFOLLOW a link fails to open, so it is neither followed nor removed.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return;
    // A draft still being published carries its creator's read lock and is kept.
    if (!recordOwnerAlive(fd))
        unlink(path.c_str());
    close(fd);
}

uint64_t recordCreationTime()
{
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    // Example: 2 seconds and 5 nanoseconds give 2000000005.
    return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

bool parseRecordLines(const std::string& text, size_t from, std::map<std::string, std::string>& values)
{
    size_t pos = from;
    // An empty range, where from is at or past the end, stores nothing and succeeds.
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        // A last line without LF fails, but the lines before it are already stored in values.
        if (end == std::string::npos)
            return false;
        // The key ends at the first '=', so a value may itself hold '='; "a=b=c\n" maps "a" to
        // "b=c".
        size_t equal = text.find('=', pos);
        if (equal == std::string::npos || equal > end)
            return false;
        values[text.substr(pos, equal - pos)] = text.substr(equal + 1, end - equal - 1);
        pos = end + 1;
    }
    return true;
}

std::string hexOfText(const std::string& text)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size() * 2);
    for (unsigned char c : text) {
        // The high nibble comes first: byte 0x4A gives "4a".
        out += kDigits[c >> 4];
        out += kDigits[c & 0x0F];
    }
    return out;
}

bool textOfHex(const std::string& hex, std::string& text)
{
    // An odd length is refused before text is cleared, so text is unchanged in that case.
    if (hex.size() % 2 != 0)
        return false;
    text.clear();
    for (size_t i = 0; i < hex.size(); i += 2) {
        int high = hexDigitValue(hex[i]), low = hexDigitValue(hex[i + 1]);
        if (high < 0 || low < 0)
            return false;
        // Example: "4a" gives 4 * 16 + 10 = 74.
        text += static_cast<char>(high * 16 + low);
    }
    return true;
}

}  // namespace platform::detail

// Registered window messages (see RegisteredMessage.h): the name file, read
// and appended to under its lock.
#include "Platform/RegisteredMessage.h"

#include "Platform/AsciiText.h"
#include "Platform/KnownFolders.h"
#include "Platform/LayerHelpers.h"
#include "Platform/SignalSafe.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <cerrno>
#include <string>

namespace platform {
namespace {

// Keeps each line of the name file to at most 256 bytes with its newline.
constexpr size_t kMaxNameBytes = 255;
// One name per number in the registered range; this also bounds the file read below.
constexpr uint32_t kMaxNames = kLastRegisteredMessage - kFirstRegisteredMessage + 1;

bool validName(std::string_view name)
{
    if (name.empty() || name.size() > kMaxNameBytes)
        return false;
    for (char c : name) {
        // Control bytes, the newline among them, would break the one-name-per-line file.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return false;
    }
    return true;
}

}  // namespace

uint32_t registerWindowMessage(std::string_view name)
{
    if (!validName(name)) {
        errno = EINVAL;
        return 0;
    }
    std::string folder;
    if (!runtimeSubfolder("messages", folder))
        return 0;
    std::string path = folder + "/registered";
    // O_APPEND makes every write land at the end, which after the truncation below is exactly
    // where the last complete line ended.
    int fd = detail::openOwnFile(path.c_str(), O_RDWR | O_APPEND | O_CREAT);
    if (fd < 0)
        return 0;
    int rc;
    // Exclusive lock across processes, retried on EINTR, so two registrations never append the
    // same name twice.
    while ((rc = flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
    }
    uint32_t number = 0;
    std::string text;
    if (rc == 0 && lseek(fd, 0, SEEK_SET) == 0 &&
        detail::readWholeDescriptor(fd, text, static_cast<size_t>(kMaxNames) * (kMaxNameBytes + 1))) {
        uint32_t index = 0;
        size_t start = 0;
        bool found = false;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos)
                break;  // a line cut short by a writer that died: taken over by the next name
            // Names match regardless of case, and a name's number is its line index: a match on
            // the third line gives kFirstRegisteredMessage + 2.
            if (equalNoCase(std::string_view(text).substr(start, end - start), name)) {
                found = true;
                break;
            }
            ++index;
            start = end + 1;
        }
        if (found) {
            number = kFirstRegisteredMessage + index;
        } else if (index >= kMaxNames) {
            errno = ENOSPC;
        } else {
            // The line starts where the last complete one ended.
            std::string line = std::string(name) + "\n";
            // Truncating first drops any cut-short tail, so the new name takes its place and its
            // number.
            if (ftruncate(fd, static_cast<off_t>(start)) == 0 && signalsafe::writeAll(fd, line.data(), line.size()))
                number = kFirstRegisteredMessage + index;
        }
    }
    // close must not overwrite the errno of a failure above.
    int saved = errno;
    ::close(fd);  // releases the lock
    errno = saved;
    return number;
}

}  // namespace platform

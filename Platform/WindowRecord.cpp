// The record files behind the window list (see WindowRecord.h): publishing
// and withdrawing a record, telling a live record from a stale one, reading
// one record or all of them, the flags.
#include "Platform/WindowRecord.h"

#include "Platform/AsciiText.h"
#include "Platform/KnownFolders.h"
#include "Platform/LayerHelpers.h"
#include "Platform/SignalSafe.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>

namespace platform::window_detail {

namespace {

constexpr char kRecordSuffix[] = ".window";
constexpr char kEndpointSuffix[] = ".sock";
constexpr char kDraftSuffix[] = ".draft";
constexpr size_t kRecordLimit = 64 * 1024;
// Left-over endpoints and drafts (a creator that died half-way) are removed
// only when older than this, so a window being created is never touched.
constexpr time_t kLeftOverAgeSeconds = 60;

bool endsWith(const std::string& text, const char* suffix)
{
    size_t n = strlen(suffix);
    return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

std::string hexOf(const std::string& text)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size() * 2);
    for (unsigned char c : text) {
        out += kDigits[c >> 4];
        out += kDigits[c & 0x0F];
    }
    return out;
}

bool textOfHex(const std::string& hex, std::string& out)
{
    if (hex.size() % 2 != 0)
        return false;
    out.clear();
    for (size_t i = 0; i < hex.size(); i += 2) {
        int high = hexDigitValue(hex[i]), low = hexDigitValue(hex[i + 1]);
        if (high < 0 || low < 0)
            return false;
        out += static_cast<char>(high * 16 + low);
    }
    return true;
}

bool parseHandleName(const std::string& name, WindowHandle& window)
{
    if (name.size() != 16)
        return false;
    uint64_t value = 0;
    for (char c : name) {
        int digit = hexDigitValue(c);
        if (digit < 0 || (c >= 'A' && c <= 'F'))
            return false;
        value = value * 16 + static_cast<uint64_t>(digit);
    }
    window = value;
    return value != kNoWindow;
}

// The lock the owner holds on byte 0 of its record.
struct flock ownerLock(short type)
{
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 1;
    return lock;
}

// Whether some open file description other than fd's holds the owner lock.
bool isLocked(int fd)
{
    struct flock probe = ownerLock(F_WRLCK);
    if (fcntl(fd, F_OFD_GETLK, &probe) != 0)
        return true;  // cannot tell: leave it alone
    return probe.l_type != F_UNLCK;
}

bool parseRecord(const std::string& text, WindowHandle handle, Record& record)
{
    if (text.size() < 8 || text.compare(0, 4, "TW1 ") != 0 || text[7] != '\n')
        return false;
    record.window.handle = handle;
    record.window.topMost = text[static_cast<int>(RecordFlag::TopMost)] == '1';
    record.window.sessionNotices = text[static_cast<int>(RecordFlag::SessionNotices)] == '1';
    record.window.visible = text[static_cast<int>(RecordFlag::Visible)] == '1';
    std::map<std::string, std::string> values;
    size_t pos = 8;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            return false;
        std::string line = text.substr(pos, end - pos);
        size_t equal = line.find('=');
        if (equal == std::string::npos)
            return false;
        values[line.substr(0, equal)] = line.substr(equal + 1);
        pos = end + 1;
    }
    if (!values.count("pid") || !values.count("class") || !values.count("title"))
        return false;
    record.window.processId = static_cast<uint32_t>(strtoul(values["pid"].c_str(), nullptr, 10));
    record.created = strtoull(values["created"].c_str(), nullptr, 10);
    return textOfHex(values["class"], record.window.className) && textOfHex(values["title"], record.window.title);
}

void removeStale(const std::string& folder, WindowHandle window)
{
    unlink(recordPath(folder, window).c_str());
    unlink(endpointPath(folder, window).c_str());
}

bool olderThan(const struct stat& st, time_t seconds) { return time(nullptr) - st.st_mtime >= seconds; }

uint64_t nowNanoseconds()
{
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

}  // namespace

bool readRecord(const std::string& folder, WindowHandle window, Record& record, int openFlags, int* keepFd)
{
    int fd = open(recordPath(folder, window).c_str(), openFlags | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    bool ok = false;
    if (!isLocked(fd)) {
        removeStale(folder, window);
    } else {
        std::string text;
        ok = detail::readWholeDescriptor(fd, text, kRecordLimit) && parseRecord(text, window, record);
    }
    if (ok && keepFd) {
        *keepFd = fd;
    } else {
        close(fd);
    }
    return ok;
}

std::vector<Record> readAllRecords(const std::string& folder)
{
    std::vector<Record> records;
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return records;
    std::vector<std::string> names;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.')
            names.emplace_back(entry->d_name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());

    for (const std::string& name : names) {
        WindowHandle window = kNoWindow;
        if (endsWith(name, kRecordSuffix)) {
            if (!parseHandleName(name.substr(0, name.size() - strlen(kRecordSuffix)), window))
                continue;
            Record record;
            if (readRecord(folder, window, record))
                records.push_back(std::move(record));
            continue;
        }
        std::string path = folder + "/" + name;
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0 || !olderThan(st, kLeftOverAgeSeconds))
            continue;
        if (endsWith(name, kEndpointSuffix)) {
            std::string base = name.substr(0, name.size() - strlen(kEndpointSuffix));
            if (!std::binary_search(names.begin(), names.end(), base + kRecordSuffix))
                unlink(path.c_str());
        } else if (endsWith(name, kDraftSuffix)) {
            int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
            if (fd >= 0) {
                if (!isLocked(fd))
                    unlink(path.c_str());
                close(fd);
            }
        }
    }
    std::sort(records.begin(), records.end(), [](const Record& a, const Record& b) {
        return a.created != b.created ? a.created < b.created : a.window.handle < b.window.handle;
    });
    return records;
}

bool windowsFolder(std::string& out) { return runtimeSubfolder("windows", out); }

std::string handleName(WindowHandle window)
{
    char text[17];
    snprintf(text, sizeof text, "%016" PRIx64, window);
    return text;
}

std::string recordPath(const std::string& folder, WindowHandle window)
{
    return folder + "/" + handleName(window) + kRecordSuffix;
}

std::string endpointPath(const std::string& folder, WindowHandle window)
{
    return folder + "/" + handleName(window) + kEndpointSuffix;
}

bool publishRecord(const std::string& folder, WindowHandle window, const RecordFields& fields, int& recordFd)
{
    // The record is written as a locked draft and then linked to its name, so
    // a reader sees it complete and locked, or not at all.
    std::string draft = folder + "/" + handleName(window) + kDraftSuffix;
    int fd = open(draft.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    struct flock lock = ownerLock(F_RDLCK);
    std::string text = std::string("TW1 00") + (fields.visible ? "1" : "0") + "\n";
    text += "pid=" + std::to_string(fields.processId) + "\n";
    text += "created=" + std::to_string(nowNanoseconds()) + "\n";
    text += "class=" + hexOf(fields.className) + "\n";
    text += "title=" + hexOf(fields.title) + "\n";
    bool ok = fcntl(fd, F_OFD_SETLK, &lock) == 0 && signalsafe::writeAll(fd, text.data(), text.size());
    if (ok && link(draft.c_str(), recordPath(folder, window).c_str()) != 0) {
        // A record of this handle exists: a live window (handles are never
        // shared), or one left by a dead process whose id came back.
        ok = false;
        if (errno == EEXIST) {
            int saved = errno;
            Record ignored;
            readRecord(folder, window, ignored);  // removes it when stale
            errno = saved;
        }
    }
    int saved = errno;
    unlink(draft.c_str());
    if (!ok) {
        close(fd);
        errno = saved;
        return false;
    }
    recordFd = fd;
    return true;
}

void withdrawRecord(const std::string& folder, WindowHandle window, int recordFd)
{
    unlink(recordPath(folder, window).c_str());
    unlink(endpointPath(folder, window).c_str());
    if (recordFd >= 0)
        close(recordFd);
}

bool liveRecordExists(const std::string& folder, WindowHandle window)
{
    Record ignored;
    return window != kNoWindow && readRecord(folder, window, ignored);
}

bool writeRecordFlag(int recordFd, RecordFlag flag, bool value)
{
    char byte = value ? '1' : '0';
    ssize_t n;
    while ((n = pwrite(recordFd, &byte, 1, static_cast<off_t>(flag))) < 0 && errno == EINTR) {
    }
    return n == 1;
}

}  // namespace platform::window_detail

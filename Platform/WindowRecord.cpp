// The record files behind the window list (see WindowRecord.h): publishing
// and withdrawing a record, telling a live record from a stale one, reading
// one record or all of them, the flags.
#include "Platform/WindowRecord.h"

#include "Platform/AsciiText.h"
#include "Platform/KnownFolders.h"
#include "Platform/LayerHelpers.h"
#include "Platform/LockedRecord.h"

#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

namespace platform::window_detail {

namespace {

constexpr char kRecordSuffix[] = ".window";
constexpr char kEndpointSuffix[] = ".sock";
// The byte limit handed to readWholeDescriptor for one record.
constexpr size_t kRecordLimit = 64 * 1024;

bool parseRecord(const std::string& text, WindowHandle handle, Record& record)
{
    // The first line must be "TW1 ", three flag bytes and a newline, 8 bytes in all. Each flag is
    // read at its RecordFlag offset, and any byte but '1' counts as off.
    if (text.size() < 8 || text.compare(0, 4, "TW1 ") != 0 || text[7] != '\n')
        return false;
    record.window.handle = handle;
    record.window.topMost = text[static_cast<int>(RecordFlag::TopMost)] == '1';
    record.window.sessionNotices = text[static_cast<int>(RecordFlag::SessionNotices)] == '1';
    record.window.visible = text[static_cast<int>(RecordFlag::Visible)] == '1';
    std::map<std::string, std::string> values;
    if (!detail::parseRecordLines(text, 8, values))
        return false;
    // pid, class and title are required. When created is missing, values["created"] inserts an
    // empty string and created becomes 0, which sorts the record among the oldest.
    if (!values.count("pid") || !values.count("class") || !values.count("title"))
        return false;
    record.window.processId = static_cast<uint32_t>(strtoul(values["pid"].c_str(), nullptr, 10));
    record.created = strtoull(values["created"].c_str(), nullptr, 10);
    // Class and title are stored as hex of their UTF-8 bytes; a record whose hex does not decode
    // is rejected whole.
    return detail::textOfHex(values["class"], record.window.className) &&
           detail::textOfHex(values["title"], record.window.title);
}

}  // namespace

bool readRecord(const std::string& folder, WindowHandle window, Record& record, int openFlags, int* keepFd)
{
    // O_NOFOLLOW refuses a symbolic link at the record's name.
    int fd = open(recordPath(folder, window).c_str(), openFlags | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    bool ok = false;
    // A record whose owner is not alive is withdrawn on the spot, along with its endpoint, and the
    // call reports no record.
    if (!detail::recordOwnerAlive(fd)) {
        withdrawRecord(folder, window, -1);  // a stale one: its owner ended
    } else {
        std::string text;
        ok = detail::readWholeDescriptor(fd, text, kRecordLimit) && parseRecord(text, window, record);
    }
    // The descriptor is handed out only on success; otherwise it is closed here and *keepFd is
    // left untouched.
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
    std::vector<std::string> names = detail::recordFolderNames(folder);
    for (const std::string& name : names) {
        WindowHandle window = kNoWindow;
        if (name.ends_with(kRecordSuffix)) {
            // A name that is not 16 lower-case hex digits, or that names kNoWindow, is skipped and
            // left in place.
            if (!parseHandleName(name.substr(0, name.size() - strlen(kRecordSuffix)), window))
                continue;
            Record record;
            if (readRecord(folder, window, record))
                records.push_back(std::move(record));
            continue;
        }
        std::string path = folder + "/" + name;
        if (name.ends_with(kEndpointSuffix)) {
            // An endpoint whose record never came or went with a dead owner.
            std::string base = name.substr(0, name.size() - strlen(kEndpointSuffix));
            // binary_search relies on names being sorted. The endpoint is removed only when
            // isLeftOver accepts it and no record of that handle is listed; an endpoint listens
            // before its record is published.
            if (detail::isLeftOver(path) && !std::binary_search(names.begin(), names.end(), base + kRecordSuffix))
                unlink(path.c_str());
        } else if (name.ends_with(detail::kRecordDraftSuffix)) {
            detail::removeLeftOverDraft(path);
        }
    }
    std::sort(records.begin(), records.end(), [](const Record& a, const Record& b) {
        // Equal creation times fall back to the handle, so two reads of the same records give the
        // same order.
        return a.created != b.created ? a.created < b.created : a.window.handle < b.window.handle;
    });
    return records;
}

bool windowsFolder(std::string& out) { return runtimeSubfolder("windows", out); }

std::string handleName(WindowHandle window)
{
    // Sixteen digits plus the terminating NUL; %016 PRIx64 zero-pads in lower case, e.g. handle
    // 0x1234 gives "0000000000001234".
    char text[17];
    snprintf(text, sizeof text, "%016" PRIx64, window);
    return text;
}

bool parseHandleName(std::string_view name, WindowHandle& window)
{
    if (name.size() != 16)
        return false;
    uint64_t value = 0;
    for (char c : name) {
        int digit = hexDigitValue(c);
        // Upper-case digits are refused, so each handle has exactly one name: the one handleName
        // writes.
        if (digit < 0 || (c >= 'A' && c <= 'F'))
            return false;
        value = value * 16 + static_cast<uint64_t>(digit);
    }
    window = value;
    return value != kNoWindow;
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
    // A new record starts with top-most and session notices off; only the visible flag comes from
    // fields.
    std::string text = std::string("TW1 00") + (fields.visible ? "1" : "0") + "\n";
    text += "pid=" + std::to_string(fields.processId) + "\n";
    text += "created=" + std::to_string(detail::recordCreationTime()) + "\n";
    text += "class=" + detail::hexOfText(fields.className) + "\n";
    text += "title=" + detail::hexOfText(fields.title) + "\n";
    // A record of this handle may exist: a live window (handles are never
    // shared), or one left by a dead process whose id came back. A stale one
    // is removed, but the caller picks another handle either way.
    return detail::publishLockedRecord(folder + "/" + handleName(window) + detail::kRecordDraftSuffix,
                                       recordPath(folder, window), text, recordFd, [&] {
                                           Record ignored;
                                           // Runs when a record of this handle is already present:
                                           // reading it removes it if stale, and false is returned
                                           // whether it was live or stale.
                                           readRecord(folder, window, ignored);
                                           return false;
                                       });
}

void withdrawRecord(const std::string& folder, WindowHandle window, int recordFd)
{
    // The record goes first, so no reader finds the window after its endpoint is gone. The
    // descriptor closes last, keeping the lock until both names are removed so no reader takes the
    // record for stale meanwhile.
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
    // pwrite changes only the byte at the flag's offset (4, 5 or 6) and leaves the descriptor's
    // file position alone; EINTR is retried.
    while ((n = pwrite(recordFd, &byte, 1, static_cast<off_t>(flag))) < 0 && errno == EINTR) {
    }
    return n == 1;
}

}  // namespace platform::window_detail

// The notification area (see NotifyIcon.h): icon records held by their owner
// process, the journal of every change, the icon images, the listing and the
// clicks.
//
// Record "<16 hex digits of the window>-<8 hex digits of the id>.icon":
//   "TI1\n" "pid=" "created=" "window=" "id=" "callback=" "image=" "state="
//   lines with decimal values (window: 16 hex digits), then "tip=" with the
//   hex of the UTF-8 tip.
// The owner holds an open-file-description read lock on byte 0 for the
// icon's life; it rewrites the record under a write lock on byte 1, and
// readers read it under a read lock on byte 1, so no reader sees half a record.
#include "Platform/NotifyIcon.h"

#include "Platform/AsciiText.h"
#include "Platform/KnownFolders.h"
#include "Platform/LayerHelpers.h"
#include "Platform/LockedRecord.h"
#include "Platform/SignalSafe.h"
#include "Platform/WideText.h"
#include "Platform/Window.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>

namespace platform {
namespace {

constexpr char kIconSuffix[] = ".icon";
constexpr char kJournalName[] = "journal";
constexpr char kJournalSequenceName[] = "journal.seq";
constexpr char kRefuseAddVariable[] = "TOLVANEST_NOTIFY_ICON_ADD_FAILS";
constexpr size_t kRecordLimit = 64 * 1024;
constexpr uint32_t kLargestResource = 65535;
constexpr off_t kContentByte = 1;

// ---- record files -----------------------------------------------------------------------

bool iconsFolder(std::string& out) { return runtimeSubfolder("icons", out); }

std::string iconName(WindowHandle window, uint32_t id)
{
    char name[32];
    snprintf(name, sizeof name, "%016" PRIx64 "-%08" PRIx32, window, id);
    return name;
}

// "<16 hex digits>-<8 hex digits>.icon": the name of an icon's record.
bool isIconName(const std::string& name)
{
    if (name.size() != 16 + 1 + 8 + strlen(kIconSuffix) || name[16] != '-' ||
        name.compare(25, std::string::npos, kIconSuffix) != 0)
        return false;
    for (size_t i = 0; i < 25; ++i) {
        if (i != 16 && hexDigitValue(name[i]) < 0)
            return false;
    }
    return true;
}

// Takes (waiting) or drops a lock on the content byte.
void lockContent(int fd, short type)
{
    struct flock lock = detail::recordByteLock(type, kContentByte);
    while (fcntl(fd, F_OFD_SETLKW, &lock) != 0 && errno == EINTR) {
    }
}

struct Record {
    NotifyIconEntry entry;
    uint64_t created = 0;
};

std::string recordText(const Record& record)
{
    const NotifyIconEntry& e = record.entry;
    char head[256];
    snprintf(head, sizeof head,
             "TI1\npid=%" PRIu32 "\ncreated=%" PRIu64 "\nwindow=%016" PRIx64 "\nid=%" PRIu32 "\ncallback=%" PRIu32
             "\nimage=%" PRIuPTR "\nstate=%" PRIu32 "\n",
             e.processId, record.created, e.window, e.id, e.callbackMessage, e.image, e.state);
    return std::string(head) + "tip=" + detail::hexOfText(e.tip) + "\n";
}

bool parseRecord(const std::string& text, Record& record)
{
    if (text.compare(0, 4, "TI1\n") != 0)
        return false;
    std::map<std::string, std::string> values;
    if (!detail::parseRecordLines(text, 4, values))
        return false;
    for (const char* key : {"pid", "created", "window", "id", "callback", "image", "state", "tip"})
        if (!values.count(key))
            return false;
    NotifyIconEntry& e = record.entry;
    e.processId = static_cast<uint32_t>(strtoul(values["pid"].c_str(), nullptr, 10));
    record.created = strtoull(values["created"].c_str(), nullptr, 10);
    e.window = strtoull(values["window"].c_str(), nullptr, 16);
    e.id = static_cast<uint32_t>(strtoul(values["id"].c_str(), nullptr, 10));
    e.callbackMessage = static_cast<uint32_t>(strtoul(values["callback"].c_str(), nullptr, 10));
    e.image = static_cast<IconHandle>(strtoull(values["image"].c_str(), nullptr, 10));
    e.state = static_cast<uint32_t>(strtoul(values["state"].c_str(), nullptr, 10));
    return detail::textOfHex(values["tip"], e.tip);
}

// Reads a live record; a stale one (its owner ended) is removed. False when
// there is no live record at the path.
bool readRecord(const std::string& path, Record& record)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    bool ok = false;
    if (!detail::recordOwnerAlive(fd)) {
        unlink(path.c_str());
    } else {
        lockContent(fd, F_RDLCK);
        std::string text;
        ok = lseek(fd, 0, SEEK_SET) == 0 && detail::readWholeDescriptor(fd, text, kRecordLimit) &&
             parseRecord(text, record);
        lockContent(fd, F_UNLCK);
    }
    close(fd);
    return ok;
}

// Publishes a new record, complete and locked, or not at all; the descriptor
// that keeps the owner's lock in recordFd. EEXIST when a live record of that
// icon exists.
bool publishRecord(const std::string& folder, const std::string& name, const Record& record, int& recordFd)
{
    std::string path = folder + "/" + name + kIconSuffix;
    // A live icon, or a record its dead owner left: then try once more.
    return detail::publishLockedRecord(folder + "/" + name + detail::kRecordDraftSuffix, path, recordText(record),
                                       recordFd, [&] {
                                           Record ignored;
                                           return !readRecord(path, ignored);
                                       });
}

// Rewrites an owned record in place.
bool rewriteRecord(int fd, const Record& record)
{
    std::string text = recordText(record);
    lockContent(fd, F_WRLCK);
    bool ok =
        ftruncate(fd, 0) == 0 && lseek(fd, 0, SEEK_SET) == 0 && signalsafe::writeAll(fd, text.data(), text.size());
    lockContent(fd, F_UNLCK);
    return ok;
}

// Whether the path still names the file behind fd (a shell restart removes
// every record).
bool stillPublished(int fd, const std::string& path)
{
    struct stat mine {
    }, named{};
    return fstat(fd, &mine) == 0 && stat(path.c_str(), &named) == 0 && mine.st_dev == named.st_dev &&
           mine.st_ino == named.st_ino;
}

// ---- the journal ------------------------------------------------------------------------

// A text as the journal writes it: in double quotes, '\\' and '"' escaped,
// control characters as \n, \r, \t or \xHH.
std::string quoted(const std::string& text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '\\' || c == '"') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string localTimeStamp()
{
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    struct tm local {};
    localtime_r(&now.tv_sec, &local);
    char stamp[64];
    snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%03ld", local.tm_year + 1900, local.tm_mon + 1,
             local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, now.tv_nsec / 1000000);
    return stamp;
}

// What a line tells of the icon and the balloon.
struct JournalFields {
    const char* event;
    WindowHandle window;
    uint32_t id;
    IconHandle image;
    std::string tip;
    bool balloon;
    std::string balloonText;
    std::string balloonTitle;
};

void journal(const std::string& folder, const JournalFields& f)
{
    std::string path = folder + "/" + kJournalName;
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return;
    while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    char head[256];
    snprintf(head, sizeof head,
             "%" PRIu64 " %s pid=%ld %s window=%016" PRIx64 " id=%" PRIu32 " image=%" PRIuPTR " tip=",
             detail::takeNextNumber(folder + "/" + kJournalSequenceName), localTimeStamp().c_str(),
             static_cast<long>(getpid()), f.event, f.window, f.id, f.image);
    std::string line = head + quoted(f.tip);
    if (f.balloon)
        line += " balloon=" + quoted(f.balloonText) + " balloon-title=" + quoted(f.balloonTitle);
    line += "\n";
    signalsafe::writeAll(fd, line.data(), line.size());
    flock(fd, LOCK_UN);
    close(fd);
}

// ---- this process's icons ---------------------------------------------------------------

struct OwnedIcon {
    std::string name;
    int fd;
    Record record;
};

// Never freed: other threads may still use it while the process ends.
std::mutex ownedLock;
std::vector<OwnedIcon>* owned = new std::vector<OwnedIcon>();

// Caller holds ownedLock.
std::vector<OwnedIcon>::iterator findOwned(const std::string& name)
{
    return std::find_if(owned->begin(), owned->end(), [&](const OwnedIcon& icon) { return icon.name == name; });
}

std::string textOf(const char16_t* text, size_t capacity)
{
    size_t length = 0;
    while (length < capacity && text[length])
        ++length;
    return utf8Of(std::u16string_view(text, length));
}

// The members a call carries, applied to an icon's entry.
void apply(const NotifyIconData& data, NotifyIconEntry& entry)
{
    if (data.uFlags & kNotifyIconHasMessage)
        entry.callbackMessage = data.uCallbackMessage;
    if (data.uFlags & kNotifyIconHasImage)
        entry.image = data.hIcon;
    if (data.uFlags & kNotifyIconHasTip)
        entry.tip = textOf(data.szTip, sizeof data.szTip / sizeof data.szTip[0]);
    if (data.uFlags & kNotifyIconHasState)
        entry.state = (entry.state & ~data.dwStateMask) | (data.dwState & data.dwStateMask);
}

JournalFields fieldsOf(const char* event, const NotifyIconData& data, const NotifyIconEntry& entry)
{
    JournalFields f{event, entry.window, entry.id, entry.image, entry.tip, false, {}, {}};
    if ((data.uFlags & kNotifyIconHasInfo) && data.szInfo[0]) {
        f.balloon = true;
        f.balloonText = textOf(data.szInfo, sizeof data.szInfo / sizeof data.szInfo[0]);
        f.balloonTitle = textOf(data.szInfoTitle, sizeof data.szInfoTitle / sizeof data.szInfoTitle[0]);
    }
    return f;
}

bool addIcon(const std::string& folder, const NotifyIconData& data)
{
    std::string name = iconName(data.hWnd, data.uID);
    std::string path = folder + "/" + name + kIconSuffix;
    std::lock_guard<std::mutex> lock(ownedLock);
    auto it = findOwned(name);
    if (it != owned->end()) {
        if (stillPublished(it->fd, path)) {
            errno = EEXIST;
            return false;
        }
        close(it->fd);  // dropped by the shell: add it anew
        owned->erase(it);
    }
    Record record;
    record.entry.processId = static_cast<uint32_t>(getpid());
    record.entry.window = data.hWnd;
    record.entry.id = data.uID;
    record.created = detail::recordCreationTime();
    apply(data, record.entry);
    const char* refuse = getenv(kRefuseAddVariable);
    if (refuse && *refuse) {
        journal(folder, fieldsOf("add-refused", data, record.entry));
        errno = EPERM;
        return false;
    }
    int fd = -1;
    if (!publishRecord(folder, name, record, fd))
        return false;
    owned->push_back({name, fd, record});
    journal(folder, fieldsOf("add", data, record.entry));
    return true;
}

bool changeIcon(const std::string& folder, uint32_t message, const NotifyIconData& data)
{
    std::string name = iconName(data.hWnd, data.uID);
    std::string path = folder + "/" + name + kIconSuffix;
    std::lock_guard<std::mutex> lock(ownedLock);
    auto it = findOwned(name);
    if (it == owned->end()) {
        errno = ENOENT;
        return false;
    }
    if (!stillPublished(it->fd, path)) {
        close(it->fd);
        owned->erase(it);
        errno = ENOENT;
        return false;
    }
    if (message == kNotifyIconDelete) {
        unlink(path.c_str());
        close(it->fd);
        Record gone = it->record;
        owned->erase(it);
        journal(folder, fieldsOf("delete", data, gone.entry));
        return true;
    }
    Record changed = it->record;
    apply(data, changed.entry);
    if (!rewriteRecord(it->fd, changed))
        return false;
    it->record = changed;
    journal(folder, fieldsOf("modify", data, changed.entry));
    return true;
}

}  // namespace

// ---- images ------------------------------------------------------------------------------

IconHandle loadIconResource(uint32_t resourceNumber)
{
    if (resourceNumber == 0 || resourceNumber > kLargestResource) {
        errno = EINVAL;
        return kNoIcon;
    }
    return static_cast<IconHandle>(resourceNumber);
}

bool destroyIcon(IconHandle icon)
{
    if (icon == kNoIcon) {
        errno = EINVAL;
        return false;
    }
    return true;
}

// ---- the shell's icons -------------------------------------------------------------------

bool shellNotifyIcon(uint32_t message, const NotifyIconData* data)
{
    if (!data || data->cbSize != kNotifyIconDataSize || message > kNotifyIconDelete) {
        errno = EINVAL;
        return false;
    }
    std::string folder;
    if (!iconsFolder(folder))
        return false;
    if (message == kNotifyIconAdd)
        return addIcon(folder, *data);
    return changeIcon(folder, message, *data);
}

std::vector<NotifyIconEntry> listNotifyIcons()
{
    std::vector<NotifyIconEntry> icons;
    std::string folder;
    if (!iconsFolder(folder))
        return icons;
    std::vector<Record> records;
    for (const std::string& name : detail::recordFolderNames(folder)) {
        std::string path = folder + "/" + name;
        if (isIconName(name)) {
            Record record;
            if (readRecord(path, record))
                records.push_back(std::move(record));
        } else if (name.ends_with(detail::kRecordDraftSuffix)) {
            detail::removeLeftOverDraft(path);
        }
    }
    std::sort(records.begin(), records.end(), [](const Record& a, const Record& b) {
        if (a.created != b.created)
            return a.created < b.created;
        return a.entry.window != b.entry.window ? a.entry.window < b.entry.window : a.entry.id < b.entry.id;
    });
    for (Record& record : records)
        icons.push_back(std::move(record.entry));
    return icons;
}

size_t dropAllNotifyIcons()
{
    std::string folder;
    if (!iconsFolder(folder))
        return 0;
    size_t dropped = 0;
    for (const NotifyIconEntry& icon : listNotifyIcons()) {
        const std::string path = folder + "/" + iconName(icon.window, icon.id) + kIconSuffix;
        if (unlink(path.c_str()) != 0)
            continue;  // gone meanwhile
        journal(folder, {"drop", icon.window, icon.id, icon.image, icon.tip, false, {}, {}});
        ++dropped;
    }
    return dropped;
}

bool postNotifyIconCallback(WindowHandle window, uint32_t id, uint32_t mouseMessage)
{
    std::string folder;
    Record record;
    if (!iconsFolder(folder) || !readRecord(folder + "/" + iconName(window, id) + kIconSuffix, record)) {
        errno = ENOENT;
        return false;
    }
    if (record.entry.callbackMessage == 0) {
        errno = EINVAL;
        return false;
    }
    return postWindowMessage(window, record.entry.callbackMessage, id, static_cast<intptr_t>(mouseMessage));
}

}  // namespace platform

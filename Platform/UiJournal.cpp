// The journal of menus and message boxes (see UiJournal.h): appending a
// numbered record under the journal's lock, reading records back, escaping.
#include "Platform/UiJournal.h"

#include "Platform/AsciiText.h"
#include "Platform/KnownFolders.h"
#include "Platform/LayerHelpers.h"
#include "Platform/SignalSafe.h"
#include "Platform/WindowRecord.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <ctime>

namespace platform {
namespace {

constexpr char kJournalName[] = "journal";
constexpr char kSequenceName[] = "journal.sequence";

// Both appendUiJournal and readUiJournal locate the journal and its sequence file in this folder;
// when it cannot be had, either call returns before opening any file.
bool journalFolder(std::string& folder) { return runtimeSubfolder("ui", folder); }

// Milliseconds come from truncating tv_nsec, so 123456789 ns is written as ".123"; the date fields
// come from gmtime_r, so the time is UTC whatever the process's time zone.
std::string utcNow()
{
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    struct tm parts {};
    gmtime_r(&now.tv_sec, &parts);
    char text[96];  // room for any value the fields may hold
    snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03ldZ", parts.tm_year + 1900, parts.tm_mon + 1,
             parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, now.tv_nsec / 1000000);
    return text;
}

// Rejects exactly the characters that would break a line of the journal: '=' ends a key, TAB
// separates fields, and LF or CR would end the line. Values are not checked here because
// escapeUiJournalText rewrites all of these characters.
bool validKey(std::string_view key)
{
    if (key.empty())
        return false;
    for (char c : key) {
        if (c == '=' || c == '\t' || c == '\n' || c == '\r')
            return false;
    }
    return true;
}

// Splits a line at its tabs.
std::vector<std::string_view> splitTabs(std::string_view line)
{
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        size_t tab = line.find('\t', start);
        // A line with n tabs gives n + 1 parts, so a trailing tab yields an empty last part. For
        // example, "a\tb\t" gives "a", "b", "". The TAB LF that ends a cut-off record produces
        // exactly such a part.
        parts.push_back(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
        if (tab == std::string_view::npos)
            return parts;
        start = tab + 1;
    }
}

// Accepts only 1 to 20 ASCII digits, so "" and "12a" fail. `value` may already have been changed
// when false is returned.
bool parseNumber(std::string_view text, uint64_t& value)
{
    if (text.empty() || text.size() > 20)
        return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return true;
}

// A record needs at least four parts: a decimal sequence, any time text, a decimal process id and
// a non-empty event. Every further part must contain '=' after a non-empty key. A line ended by
// TAB LF fails here in two ways: it has fewer than four parts, or its last part is empty and so
// has no '='.
bool parseRecord(std::string_view line, UiJournalRecord& record)
{
    std::vector<std::string_view> parts = splitTabs(line);
    uint64_t processId = 0;
    if (parts.size() < 4 || !parseNumber(parts[0], record.sequence) || !parseNumber(parts[2], processId) ||
        parts[3].empty())
        return false;
    record.time = std::string(parts[1]);
    // The decimal process id is narrowed to 32 bits by this cast.
    record.processId = static_cast<uint32_t>(processId);
    record.event = std::string(parts[3]);
    record.fields.clear();
    for (size_t i = 4; i < parts.size(); ++i) {
        size_t equal = parts[i].find('=');
        if (equal == std::string_view::npos || equal == 0)
            return false;
        record.fields.emplace_back(std::string(parts[i].substr(0, equal)),
                                   unescapeUiJournalText(parts[i].substr(equal + 1)));
    }
    return true;
}

}  // namespace

// A linear search that returns the first match, so a key that was written twice yields its earlier
// value.
std::string UiJournalRecord::field(std::string_view key) const
{
    for (const auto& [name, value] : fields) {
        if (name == key)
            return value;
    }
    return {};
}

std::string uiJournalWindowText(WindowHandle window)
{
    return window == kNoWindow ? std::string() : window_detail::handleName(window);
}

WindowHandle uiJournalWindowOf(std::string_view text)
{
    WindowHandle window = kNoWindow;
    return window_detail::parseHandleName(text, window) ? window : kNoWindow;
}

// Bytes 0x80 and above pass through unchanged, so UTF-8 stays as it is. For example, "a<TAB>b\"
// becomes "a\tb\\" and byte 0x01 becomes "\x01". `hex` holds the four characters plus the NUL.
std::string escapeUiJournalText(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (byte < 0x20 || byte == 0x7F) {
            char hex[5];
            snprintf(hex, sizeof hex, "\\x%02x", byte);
            out += hex;
        } else {
            out += c;
        }
    }
    return out;
}

// Reverses escapeUiJournalText. A trailing lone backslash is kept as is. "\x" followed by fewer
// than two hex digits, as in "\x4g", decodes to "x4g".
std::string unescapeUiJournalText(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        char next = text[++i];
        if (next == 't') {
            out += '\t';
        } else if (next == 'n') {
            out += '\n';
        } else if (next == 'r') {
            out += '\r';
        } else if (next == 'x' && i + 2 < text.size() && hexDigitValue(text[i + 1]) >= 0 &&
                   hexDigitValue(text[i + 2]) >= 0) {
            // Two hex digits give one byte; for example, "\x7f" gives 7*16+15 = 127. `i` then
            // skips both digits.
            out += static_cast<char>(hexDigitValue(text[i + 1]) * 16 + hexDigitValue(text[i + 2]));
            i += 2;
        } else {
            out += next;  // "\\" and anything not written by escapeUiJournalText
        }
    }
    return out;
}

// The keys are checked before any file is touched. A return of 0 means failure, so 0 is never
// handed out as a sequence number.
uint64_t appendUiJournal(std::string_view event, const std::vector<std::pair<std::string, std::string>>& fields)
{
    if (!validKey(event)) {
        errno = EINVAL;
        return 0;
    }
    for (const auto& field : fields) {
        if (!validKey(field.first)) {
            errno = EINVAL;
            return 0;
        }
    }
    std::string folder;
    if (!journalFolder(folder))
        return 0;
    // O_APPEND makes each write land at the current end of the file, even when other processes
    // have appended since this one opened it.
    int fd = detail::openOwnFile((folder + "/" + kJournalName).c_str(), O_RDWR | O_APPEND | O_CREAT);
    if (fd < 0)
        return 0;
    int rc;
    // Waits for the exclusive lock, retrying when a signal interrupts the wait. The lock lasts
    // until the descriptor is closed.
    while ((rc = flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
    }
    // The number is taken only while the lock is held, so the sequence order matches the order of
    // lines in the file. If locking failed, nothing is written.
    uint64_t sequence = rc == 0 ? detail::takeNextNumber(folder + "/" + kSequenceName) : 0;
    if (sequence != 0) {
        // A record cut off by a writer that died is ended first, with an
        // empty field that makes it no record, so it never swallows this one.
        std::string line;
        struct stat st {};
        char last = '\n';
        // pread reads the last byte without moving the offset. An empty file, or one that ends in
        // LF, needs no repair.
        if (fstat(fd, &st) == 0 && st.st_size > 0 && pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n')
            line = "\t\n";
        line += std::to_string(sequence) + "\t" + utcNow() + "\t" + std::to_string(getpid()) + "\t";
        line += event;
        for (const auto& [key, value] : fields)
            line += "\t" + key + "=" + escapeUiJournalText(value);
        line += "\n";
        // One write: a reader never sees half a record as a whole line.
        if (!signalsafe::writeAll(fd, line.data(), line.size()))
            sequence = 0;
    }
    // close may overwrite errno, so the cause of a failure is saved first and restored for the
    // caller.
    int saved = errno;
    ::close(fd);  // releases the lock
    errno = saved;
    return sequence;
}

// The file is read without taking the lock. A final line that has no LF yet is left out.
bool readUiJournal(std::vector<UiJournalRecord>& records, uint64_t after)
{
    records.clear();
    std::string folder;
    if (!journalFolder(folder))
        return false;
    int fd = detail::openOwnFile((folder + "/" + kJournalName).c_str(), O_RDONLY);
    // A journal that does not exist yet counts as success and returns no records.
    if (fd < 0)
        return errno == ENOENT;
    std::string text;
    bool ok = detail::readWholeDescriptor(fd, text);
    int saved = errno;
    ::close(fd);
    if (!ok) {
        errno = saved;
        return false;
    }
    size_t start = 0;
    for (;;) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            break;  // a record being written
        UiJournalRecord record;
        // Lines that fail to parse and records numbered at or below `after` are both dropped. The
        // remaining records keep the order of the file.
        if (parseRecord(std::string_view(text).substr(start, end - start), record) && record.sequence > after)
            records.push_back(std::move(record));
        start = end + 1;
    }
    return true;
}

}  // namespace platform

// The files behind a window (see Platform/WindowList.h): the record and the
// endpoint in "<runtime folder>/windows". Platform code only: the window list
// reads the records, Window.cpp publishes and withdraws its own.
//
// Record "<16 hex digits of the handle>.window", written once and then only
// its flag bytes change:
//   "TW1 " <top-most> <session notices> <visible> "\n"   (flags '0' or '1')
//   "pid=" <decimal> "\n"
//   "created=" <nanoseconds since 1970> "\n"
//   "class=" <hex of the UTF-8 class name> "\n"
//   "title=" <hex of the UTF-8 title> "\n"
// The owner holds an open-file-description read lock on byte 0 while the
// window exists. Endpoint "<16 hex digits>.sock" (Platform/WindowEndpoint.h).
#pragma once

#include "Platform/TopLevelWindow.h"

#include <fcntl.h>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform::window_detail {

// Offsets of the flag bytes in a record.
enum class RecordFlag : int { TopMost = 4, SessionNotices = 5, Visible = 6 };

struct RecordFields {
    uint32_t processId = 0;
    std::string className;
    std::string title;
    bool visible = false;
};

// The native path of "<runtime folder>/windows", created 0700 when missing;
// false (errno) when it cannot be had or others could reach it.
bool windowsFolder(std::string& out);

// "<16 lower-case hex digits>" of a handle, and back: false for any other
// text and for kNoWindow.
std::string handleName(WindowHandle window);
bool parseHandleName(std::string_view name, WindowHandle& window);
std::string recordPath(const std::string& folder, WindowHandle window);
std::string endpointPath(const std::string& folder, WindowHandle window);

// Publishes the record of a window whose endpoint already listens: the record
// appears complete and locked, or not at all. recordFd keeps the lock (close
// it only through withdrawRecord). False with errno EEXIST when a record of
// that handle exists (pick another handle), other errno on failure.
bool publishRecord(const std::string& folder, WindowHandle window, const RecordFields& fields, int& recordFd);

// Removes the record, then the endpoint, and closes recordFd (-1 for a
// stale record, which nobody here holds).
void withdrawRecord(const std::string& folder, WindowHandle window, int recordFd);

// Changes a flag byte of a record through an open descriptor of it.
bool writeRecordFlag(int recordFd, RecordFlag flag, bool value);

// Whether the folder (from windowsFolder) holds a live record of the window;
// a stale one is removed on the way. For callers that have the folder already.
bool liveRecordExists(const std::string& folder, WindowHandle window);

// A live record as read back: the window's entry and when it was created.
struct Record {
    TopLevelWindow window;
    uint64_t created = 0;
};

// Opens and reads a live record; a stale one (nobody holds its lock) is
// removed. False when there is no live record of this handle. With keepFd the
// record stays open (openFlags) for the caller, who closes it.
bool readRecord(const std::string& folder, WindowHandle window, Record& record, int openFlags = O_RDONLY,
                int* keepFd = nullptr);

// Every live record of the folder, oldest first; stale records and old
// left-overs are removed on the way.
std::vector<Record> readAllRecords(const std::string& folder);

}  // namespace platform::window_detail

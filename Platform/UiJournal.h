// The journal of what a user would have seen of the programs' popup menus and
// message boxes. Nothing is drawn here, so every menu and box shown, and how
// each one ended, is written down for a driver tool and the tests to read.
//
// The file is "<runtime folder>/ui/journal" (TOLVANEST_RUNTIME, see
// Platform/KnownFolders.h): the folder 0700, the file 0600, never opened
// through a link, shared by every process of the user. Records are only ever
// appended; each is one line:
//
//   <sequence> TAB <time> TAB <process id> TAB <event> { TAB <key> "=" <value> }
//
//   sequence   1, 2, 3, ... over every process of the user, in the order the
//              records were written (the last number is kept in
//              "<runtime folder>/ui/journal.sequence"; both files are written
//              under a lock on the journal)
//   time       UTC, "YYYY-MM-DDTHH:MM:SS.mmmZ"
//   value      UTF-8; '\' is written "\\", TAB "\t", LF "\n", CR "\r" and any
//              other control byte "\xHH" (two lower-case hex digits)
//
// A line that a writer which died left unfinished is ended by the next
// writer with TAB LF, which makes it no record; readers skip such lines.
//
// Window handles are written as the 16 lower-case hex digits the window list
// uses (Platform/WindowRecord.h); "" for no window. The events and their keys
// (Platform/PopupMenu.h and Platform/MessageBox.h write them):
//
//   menu-shown        window owner menu
//   menu-picked       window owner id text
//   menu-dismissed    window owner by        by: driver | close | quit
//   message-box-shown window owner caption text style icon
//                                            style: "0x" + 8 hex digits; icon: decimal
//   message-box-ended window caption by      by: confirm | close | quit
//
// "menu" is the menu as shown, one entry per line (LF between lines):
//
//   <id> <text>          an item          "61001 Stop"
//   [x] <id> <text>      a checked item   "[x] 61011 System hint"
//   ---                  a separator
//   > <text>             a submenu; its entries follow, two blanks deeper
//
// for example "61002 Start\n> Language\n  61007 TradChinese\n  [x] 61008 English\n---\n40003 Quit".
// Inside an entry, the text's '\' and control characters are escaped as in a
// value (so one line stays one entry), and the whole value is escaped again
// when written.
#pragma once

#include "Platform/WindowList.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

struct UiJournalRecord {
    uint64_t sequence = 0;
    std::string time;
    uint32_t processId = 0;
    std::string event;
    std::vector<std::pair<std::string, std::string>> fields;  // in written order, unescaped

    // The value of the first field of that key; "" when there is none.
    std::string field(std::string_view key) const;
};

// Appends a record of this process; its sequence number, or 0 (errno) when
// the journal cannot be written. Keys must be non-empty and hold no '=', TAB,
// LF or CR (EINVAL).
uint64_t appendUiJournal(std::string_view event, const std::vector<std::pair<std::string, std::string>>& fields);

// The records with a sequence number above `after`, oldest first. False
// (errno) when the journal cannot be read; a journal not written yet is
// empty. Lines that are not records are skipped.
bool readUiJournal(std::vector<UiJournalRecord>& records, uint64_t after = 0);

// A window handle as the journal writes it: 16 lower-case hex digits, "" for
// kNoWindow; and back (kNoWindow for anything else).
std::string uiJournalWindowText(WindowHandle window);
WindowHandle uiJournalWindowOf(std::string_view text);

// The escaping of values, for texts that are put inside a value (menu entries).
std::string escapeUiJournalText(std::string_view text);
std::string unescapeUiJournalText(std::string_view text);

}  // namespace platform

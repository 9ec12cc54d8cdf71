// The key sequences that switch debug mode: typed while the About box shows,
// any of the three built-in sequences (13, 7 and 11 keys, letters and
// digits) toggles debug mode. A poller thread, started by the first About box,
// watches the keyboard while a box shows and keeps the last 16 keys pressed
// then (a key held down counts once), also from one box to the next, so a
// sequence may be finished in the next box.
//
// What is typed is never logged: the sequences are an access code. A match
// logs only "Cheat code matched: " with the sequence's number (1 to 3).
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr size_t kCheatCodeRoom = 64;

// One key sequence: its virtual-key codes and what a match runs.
struct CheatCode {
    int32_t codes[kCheatCodeRoom];
    int32_t length;  // codes in use, at most kCheatCodeRoom - 1
    void (*action)();
};

// New sequence (free with free()) of the codes up to `count` or the first 0,
// with toggleDebugMode as its action. Null for a null array (the warning for
// "inputCheatCode"), no memory, or a 64th code ("Init cheat code error, input
// too long").
CheatCode* initCheatCode(const int32_t* inputCheatCode, int32_t count);

// Once per process: registers the three sequences and starts pollCheatCode on
// a detached thread. Later calls do nothing.
void registerCheatCodes();

// Thread body, for the life of the process: while no About box shows, it
// looks again every 200 ms; while one shows, it scans the keys 1 to 254 every
// 50 ms, and for each key pressed it waits for its release, adds it to the
// history and runs the first sequence the history ends with (emptying it).
void pollCheatCode();

// The key sequences of debug mode (see TolvanestCheatCode.h).
#include "TolvanestMonitor/TolvanestCheatCode.h"

#include "Platform/Keyboard.h"
#include "TolvanestMonitor/AboutBox.h"
#include "TolvanestMonitor/DebugMode.h"
#include "TolvanestMonitor/Util.h"
#include "TolvanestUtil/Log.h"
#include "TolvanestUtil/Tool.h"

#include <chrono>
#include <deque>
#include <iterator>
#include <thread>

namespace {

// The built-in sequences, by virtual-key code (letters and digits are their
// characters), in the order they are registered and numbered.
constexpr int32_t kSequenceOne[] = {'V', 'E', 'L', 'L', 'A', 'C', 'O', 'R', 'D', 'E', 'B', 'U', 'G'};
constexpr int32_t kSequenceTwo[] = {'T', 'O', 'L', 'V', 'L', 'O', 'G'};
constexpr int32_t kSequenceThree[] = {'T', 'O', 'L', 'V', 'A', 'N', 'E', 'S', 'T', '2', '4'};
static_assert(std::size(kSequenceOne) == 13);
static_assert(std::size(kSequenceTwo) == 7);
static_assert(std::size(kSequenceThree) == 11);

constexpr size_t kCheatCodeTableRoom = 16;
constexpr size_t kKeyHistoryRoom = 16;
constexpr int kFirstKey = 1;
constexpr int kLastKey = 254;
constexpr auto kIdleStep = std::chrono::milliseconds(200);
constexpr auto kScanStep = std::chrono::milliseconds(50);
constexpr auto kReleaseStep = std::chrono::milliseconds(50);

// Filled once by registerCheatCodes on the main thread before the poller
// starts, then only read by the poller.
CheatCode* cheatCodes[kCheatCodeTableRoom] = {};
size_t cheatCodeCount = 0;
bool cheatCodesRegistered = false;

void waitForRelease(int key)
{
    while (platform::virtualKeyState(key) == platform::KeyState::Down)
        std::this_thread::sleep_for(kReleaseStep);
}

// The history ends with the sequence.
bool endsWith(const std::deque<int32_t>& history, const CheatCode& sequence)
{
    const size_t length = static_cast<size_t>(sequence.length);
    if (history.size() < length)
        return false;
    const size_t from = history.size() - length;
    for (size_t i = 0; i < length; ++i) {
        if (history[from + i] != sequence.codes[i])
            return false;
    }
    return true;
}

// One key pressed while the box shows: it counts once, however long it is held.
void takeKey(std::deque<int32_t>& history, int key)
{
    history.push_back(key);
    if (history.size() > kKeyHistoryRoom)
        history.pop_front();
    waitForRelease(key);
    for (size_t i = 0; i < cheatCodeCount; ++i) {
        if (endsWith(history, *cheatCodes[i])) {
            history.clear();
            logNormalInt("Cheat code matched: ", static_cast<int32_t>(i + 1));
            cheatCodes[i]->action();
        }
    }
}

// One pass over the keys; the keyboard is read again after each key taken,
// as its release was waited for.
void scanKeys(std::deque<int32_t>& history)
{
    platform::KeyboardSnapshot keys;
    if (!platform::readKeyboard(keys)) {
        noteDisplayUnavailable();
        return;
    }
    for (int key = kFirstKey; key <= kLastKey; ++key) {
        if (!keys.isDown(key))
            continue;
        takeKey(history, key);
        if (!platform::readKeyboard(keys))
            return;
    }
}

void addCheatCode(const int32_t* codes, int32_t count)
{
    CheatCode* sequence = initCheatCode(codes, count);
    if (sequence && cheatCodeCount < kCheatCodeTableRoom)
        cheatCodes[cheatCodeCount++] = sequence;
}

}  // namespace

CheatCode* initCheatCode(const int32_t* inputCheatCode, int32_t count)
{
    if (!inputCheatCode) {
        LOG_NULL_PARAMETER("inputCheatCode");
        return nullptr;
    }
    auto* sequence = reinterpret_cast<CheatCode*>(allocZeroed(sizeof(CheatCode)));
    if (!sequence)
        return nullptr;
    int32_t taken = 0;
    for (int32_t i = 0; i < count && inputCheatCode[i] != 0; ++i) {
        if (static_cast<size_t>(taken) == kCheatCodeRoom - 1) {
            logError("", " Init cheat code error, input too long");
            free(sequence);
            return nullptr;
        }
        sequence->codes[taken++] = inputCheatCode[i];
    }
    sequence->length = taken;
    sequence->action = toggleDebugMode;
    return sequence;
}

void registerCheatCodes()
{
    if (cheatCodesRegistered)
        return;
    cheatCodesRegistered = true;
    addCheatCode(kSequenceOne, std::size(kSequenceOne));
    addCheatCode(kSequenceTwo, std::size(kSequenceTwo));
    addCheatCode(kSequenceThree, std::size(kSequenceThree));
    startDetached(pollCheatCode, "Start key sequence poller: ");
}

void pollCheatCode()
{
    // The keys pressed while a box showed, oldest first; it outlives the boxes.
    std::deque<int32_t> history;
    for (;;) {
        while (!aboutBoxOpen.load())
            std::this_thread::sleep_for(kIdleStep);
        scanKeys(history);
        std::this_thread::sleep_for(kScanStep);
    }
}

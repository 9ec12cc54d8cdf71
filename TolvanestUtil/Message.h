// The message channel between the programs: the TolvanestMessage, its wire
// text, hash and replay check (Message.cpp) and its constant
// (MessageConstant.cpp), the two receivers a listening program runs on its
// channel name (a hidden window taking copy-data messages, and a poller of
// per-user lock-mode mutexes) with the callbacks the instructions run
// (MessageReceivers.cpp), and the sender's two paths (MessageSender.cpp).
//
// Wire text (UTF-8, values inserted as they are, without escaping):
//   {"From":"%s", "To":"%s", "Instruction":"%s", "Message":"%s", "TimeValue":"%s", "HashValue":"%s"}
// TimeValue: the sender's getTimeValue() in "%llx"; HashValue: 128 upper-case
// hex digits of the SHA-512 of From, To, the four TimeValue pieces, the
// 71-byte message constant, Instruction and Message, run together.
//
// The message constant is an installation setting with a built-in default:
// the file named by TOLVANEST_MESSAGE_CONSTANT, else "MessageConstant.txt" in
// the program folder, holding 142 hex digits (71 non-zero bytes); a file is
// taken only when it belongs to the user or to root and neither group nor
// others may write it. Every program of an installation must use the same.
#pragma once

#include "Platform/Window.h"
#include "Platform/WindowList.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// ---- the message -----------------------------------------------------------------------------

// Nine owned heap texts (free with freeMessage); any may be null, which a
// received message has for a key it lacks.
struct TolvanestMessage {
    char* From;
    char* To;
    char* Instruction;
    char* Message;
    // Characters [0,3), [3,7), [7,11) and [11,16) of the TimeValue text; a
    // shorter text gives shorter or empty pieces.
    char* TimeValue[4];
    char* HashValue;
};

inline constexpr char kInstructionSuicide[] = "TolvanestInstruction_Suicide";
inline constexpr char kInstructionStart[] = "TolvanestInstruction_Start";
inline constexpr char kInstructionStop[] = "TolvanestInstruction_Stop";
inline constexpr char kInstructionRestart[] = "TolvanestInstruction_Restart";
inline constexpr char kInstructionMonitorStart[] = "TolvanestInstruction_MonitorStart";

// The monitor's program file name, the From of the messages it sends.
inline constexpr char kMonitorSenderName[] = "VellacorTolvanestMonitor.exe";

// Size of the message constant.
inline constexpr size_t kMessageConstantSize = 71;
// A message is accepted when the receiver's time value minus the message's,
// as an unsigned number, is at most this.
inline constexpr uint64_t kMessageReplayWindow = 2;

// New text of the 128 upper-case hex digits; null when memory runs out or the
// message is null. A null text takes part as the empty text.
char* computeMessageHash(const TolvanestMessage* message);

// True when every field is present, the time value is 0, 1 or 2 below the
// receiver's, and HashValue equals computeMessageHash exactly.
bool verifyMessage(const TolvanestMessage* message);

// Frees the nine texts and the record; null does nothing.
void freeMessage(TolvanestMessage* message);

// Owner of a message record: freed with freeMessage when it goes out of scope.
struct MessageFree {
    void operator()(TolvanestMessage* message) const noexcept { freeMessage(message); }
};
using MessageOwner = std::unique_ptr<TolvanestMessage, MessageFree>;

// New record from a wire text; null only when the record cannot be allocated.
// A key that is present with an empty value gives "" (the monitor always sends
// an empty "Message"); a missing key leaves its field null. TimeValue is cut
// to 19 characters and split into the four pieces.
TolvanestMessage* parseIPCMessage(const char* text);

// New message from `from` to `to`, stamped with the channel's clock and
// hashed; null when memory runs out.
TolvanestMessage* makeIPCMessage(const char* from, const char* to, const char* instruction, const char* message);

// New wire text of a message (null fields as empty texts); null when memory
// runs out.
char* formatIPCMessage(const TolvanestMessage* message);

// Room of a channel name and of a lock-mode mutex name, with the end.
inline constexpr size_t kChannelRoom = 512;

// The name of the lock-mode mutex of an instruction on a channel: the two
// joined (cut to kChannelRoom), as sender and receiver must both build it.
std::u16string lockModeMutexName(const char* channel, const char* instruction);

// ---- the message constant ------------------------------------------------------------------

// The message constant in use (kMessageConstantSize bytes): the setting,
// read once, or the built-in default.
const unsigned char* messageConstant();

// Reads a message-constant setting file (native path) into out; false, with
// out untouched, when it is missing, not protected as the setting requires, or
// not exactly 142 hex digits of non-zero bytes (blanks and line ends around
// them are allowed).
bool readMessageConstantFile(const char* nativePath, unsigned char out[kMessageConstantSize]);

// ---- the receivers --------------------------------------------------------------------------

// What the instructions run; set before startIpcReceivers, read only after.
// Null: not registered.
struct IpcCallbackSlots {
    void (*start)();
    void (*restart)();
    void (*final)();
    void (*stop)();
    // Set by a lock or disconnect of the session, cleared by an unlock or
    // connect; must live as long as the receivers.
    std::atomic<bool>* switchedOut;
};
extern IpcCallbackSlots IpcCallbacks;

// Set by a Suicide through the window channel; the lock-mode receiver ends
// when it sees it.
extern std::atomic<bool> ipcStopFlag;

// Starts both receivers of the channel on detached threads, logs the IPC
// mode and returns (after a 500 ms pause unless the system is Windows XP).
void startIpcReceivers(const char* channel) noexcept;

// The thread bodies. The window receiver returns when its message loop ends
// (or at once when a window of the channel's class exists already); the
// lock-mode receiver when ipcStopFlag is set. An instruction's lock-mode mutex
// is a signal only while another thread or process holds it (seen held twice,
// 5 ms apart, so another receiver's own brief look is no signal); a mutex that
// cannot be made or taken is not. Receivers that end the process do it at
// once (_exit after flushing stdio), without running static destructors.
void runWindowsIpcReceiver(const char* channel);
void runLockModeReceiver(const char* inputChannel);

// The message of a copy-data block as a receiver window takes it: the
// block's bytes up to its first zero byte, parsed (parseIPCMessage); null
// only when memory runs out. Free with freeMessage.
TolvanestMessage* parseCopyDataMessage(const platform::CopyData* data);

// The window procedure of the receiver window.
intptr_t ipcWindowProc(platform::WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam);

// ---- the sender -------------------------------------------------------------------------------

// Windows API mode: sends the instruction from kMonitorSenderName, with an
// empty Message, as a copy-data message to the window whose class is the
// channel. True when the receiver took it (it may still be acting on it).
// Logged as errors: no such window ("sendIPCMsgWin can't find window "), and a
// window that did not take the message in time ("sendIPCMsgWin window did not
// take message "), each with the channel.
bool sendIPCMsgByWindow(const char* to, const char* instruction);

// Lock mode: holds the per-user mutex of channel + instruction for 100 ms
// (taking it waits up to 100 ms). True when it was held.
bool sendIPCMsgByLockMode(const char* to, const char* instruction);

// Sends TolvanestInstruction_Suicide to the channel by both paths, window
// first. True when either path delivered it; a null channel: the warning and
// false.
bool sendIPCMsgWin(const char* kcstrInputTo);

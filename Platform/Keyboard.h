// The keyboard's state by virtual-key code, read from the X display's keymap:
// which keys are held down right now, whatever window has the focus (the
// monitor's PrintScreen watcher and key-sequence poller).
//
// Virtual-key codes are the Windows numbers: 'A'-'Z' and '0'-'9' as their
// characters, and the named codes below. Each code is found through the keys
// that carry its symbol in the display's current keyboard map, so a key is
// found wherever the layout puts it. The modifiers have a generic code and a
// left and a right one: Shift held on the left gives kKeyShift and
// kKeyLeftShift. Codes without a key here (the mouse buttons, kKeyPrint,
// which no PC keyboard has) are never down.
//
// Each thread reads through its own display connection
// (Platform/DisplayConnection.h). Without a display, the state is
// KeyState::Unavailable (readKeyboard: false, errno ENXIO).
#pragma once

#include <bitset>

namespace platform {

inline constexpr int kKeyBackspace = 0x08;
inline constexpr int kKeyTab = 0x09;
inline constexpr int kKeyReturn = 0x0D;
inline constexpr int kKeyShift = 0x10;
inline constexpr int kKeyControl = 0x11;
inline constexpr int kKeyAlt = 0x12;
inline constexpr int kKeyEscape = 0x1B;
inline constexpr int kKeySpace = 0x20;
inline constexpr int kKeyPrint = 0x2A;
inline constexpr int kKeyPrintScreen = 0x2C;
inline constexpr int kKeyLeftShift = 0xA0;
inline constexpr int kKeyRightShift = 0xA1;
inline constexpr int kKeyLeftControl = 0xA2;
inline constexpr int kKeyRightControl = 0xA3;
inline constexpr int kKeyLeftAlt = 0xA4;
inline constexpr int kKeyRightAlt = 0xA5;
// Further codes with a key: page up/down 0x21/0x22, end 0x23, home 0x24,
// arrows 0x25-0x28, insert 0x2D, delete 0x2E, Windows keys 0x5B/0x5C,
// menu 0x5D, keypad 0-9 0x60-0x69 and * + , - . / 0x6A-0x6F, F1-F24 0x70-0x87,
// pause 0x13, caps lock 0x14, num lock 0x90, scroll lock 0x91, and the
// punctuation keys ; = , - . / ` [ \ ] ' (0xBA-0xC0, 0xDB-0xDE).

enum class KeyState { Up, Down, Unavailable };

// Every code's state at one moment: one read of the keymap for a scan of
// many codes.
struct KeyboardSnapshot {
    std::bitset<256> down;
    bool isDown(int virtualKey) const { return virtualKey >= 0 && virtualKey < 256 && down[virtualKey]; }
};

// Reads the state of every key; false (errno ENXIO) without a display.
bool readKeyboard(KeyboardSnapshot& snapshot);

// The state of one key.
KeyState virtualKeyState(int virtualKey);

}  // namespace platform

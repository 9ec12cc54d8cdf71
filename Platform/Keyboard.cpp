// The keyboard's state by virtual-key code (see Keyboard.h): the table from
// key symbols to codes, the calling thread's map from codes to the display's
// keys, and the keymap read.
#include "Platform/Keyboard.h"

#include "Platform/DisplayConnection.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <vector>

namespace platform {
namespace {

using display_detail::threadDisplay;

struct SymbolCodes {
    KeySym symbol;
    int code;     // the key's own code
    int generic;  // the generic code it also counts for (modifiers), 0 for none
};

// Symbols of a row of keys that run in step with the codes (letters, digits,
// function keys, keypad digits) come from ranges; the rest from the table.
// clang-format off
constexpr SymbolCodes kNamedKeys[] = {
    {XK_BackSpace,     0x08, 0},
    {XK_Tab,           0x09, 0},
    {XK_ISO_Left_Tab,  0x09, 0},
    {XK_Return,        0x0D, 0},
    {XK_KP_Enter,      0x0D, 0},
    {XK_Pause,         0x13, 0},
    {XK_Caps_Lock,     0x14, 0},
    {XK_Escape,        0x1B, 0},
    {XK_space,         0x20, 0},
    {XK_Prior,         0x21, 0},
    {XK_Next,          0x22, 0},
    {XK_End,           0x23, 0},
    {XK_Home,          0x24, 0},
    {XK_Left,          0x25, 0},
    {XK_Up,            0x26, 0},
    {XK_Right,         0x27, 0},
    {XK_Down,          0x28, 0},
    {XK_Print,         0x2C, 0},
    {XK_Insert,        0x2D, 0},
    {XK_Delete,        0x2E, 0},
    {XK_Super_L,       0x5B, 0},
    {XK_Super_R,       0x5C, 0},
    {XK_Menu,          0x5D, 0},
    {XK_KP_Multiply,   0x6A, 0},
    {XK_KP_Add,        0x6B, 0},
    {XK_KP_Separator,  0x6C, 0},
    {XK_KP_Subtract,   0x6D, 0},
    {XK_KP_Decimal,    0x6E, 0},
    {XK_KP_Divide,     0x6F, 0},
    {XK_Num_Lock,      0x90, 0},
    {XK_Scroll_Lock,   0x91, 0},
    {XK_Shift_L,       0xA0, 0x10},
    {XK_Shift_R,       0xA1, 0x10},
    {XK_Control_L,     0xA2, 0x11},
    {XK_Control_R,     0xA3, 0x11},
    {XK_Alt_L,         0xA4, 0x12},
    {XK_Alt_R,         0xA5, 0x12},
    {XK_semicolon,     0xBA, 0},
    {XK_equal,         0xBB, 0},
    {XK_comma,         0xBC, 0},
    {XK_minus,         0xBD, 0},
    {XK_period,        0xBE, 0},
    {XK_slash,         0xBF, 0},
    {XK_grave,         0xC0, 0},
    {XK_bracketleft,   0xDB, 0},
    {XK_backslash,     0xDC, 0},
    {XK_bracketright,  0xDD, 0},
    {XK_apostrophe,    0xDE, 0},
};
// clang-format on

// The code of a key symbol, and the generic code it also counts for; 0 when
// it has none.
SymbolCodes codesOfSymbol(KeySym symbol)
{
    if (symbol >= XK_a && symbol <= XK_z)
        return {symbol, static_cast<int>('A' + (symbol - XK_a)), 0};
    if (symbol >= XK_A && symbol <= XK_Z)
        return {symbol, static_cast<int>('A' + (symbol - XK_A)), 0};
    if (symbol >= XK_0 && symbol <= XK_9)
        return {symbol, static_cast<int>('0' + (symbol - XK_0)), 0};
    if (symbol >= XK_KP_0 && symbol <= XK_KP_9)
        return {symbol, static_cast<int>(0x60 + (symbol - XK_KP_0)), 0};
    if (symbol >= XK_F1 && symbol <= XK_F24)
        return {symbol, static_cast<int>(0x70 + (symbol - XK_F1)), 0};
    for (const SymbolCodes& named : kNamedKeys) {
        if (named.symbol == symbol)
            return named;
    }
    return {symbol, 0, 0};
}

// The calling thread's map from the display's keys (keycodes 0-255) to
// virtual-key codes, learnt from the keyboard map of its connection.
struct KeyMap {
    uint64_t generation = 0;
    bool valid = false;
    std::array<std::vector<int>, 256> codesOfKey;
};

KeyMap& threadKeyMap()
{
    thread_local KeyMap map;
    return map;
}

void learnKeyMap(Display* display, KeyMap& map)
{
    for (auto& codes : map.codesOfKey)
        codes.clear();
    int first = 0, last = 0;
    XDisplayKeycodes(display, &first, &last);
    int perKey = 0;
    KeySym* symbols = XGetKeyboardMapping(display, static_cast<KeyCode>(first), last - first + 1, &perKey);
    if (!symbols)
        return;
    for (int key = first; key <= last && key < 256; ++key) {
        std::vector<int>& codes = map.codesOfKey[static_cast<size_t>(key)];
        for (int column = 0; column < perKey; ++column) {
            SymbolCodes found = codesOfSymbol(symbols[(key - first) * perKey + column]);
            for (int code : {found.code, found.generic}) {
                bool known = code == 0;
                for (int have : codes)
                    known = known || have == code;
                if (!known)
                    codes.push_back(code);
            }
        }
    }
    XFree(symbols);
    map.valid = true;
}

// Takes the events the server sends every client: a changed keyboard map
// must be learnt again.
void takeMappingChanges(Display* display, KeyMap& map)
{
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == MappingNotify) {
            XRefreshKeyboardMapping(&event.xmapping);
            map.valid = false;
        }
    }
}

}  // namespace

bool readKeyboard(KeyboardSnapshot& snapshot)
{
    snapshot.down.reset();
    Display* display = threadDisplay();
    if (!display)
        return false;
    KeyMap& map = threadKeyMap();
    if (map.generation != display_detail::threadDisplayGeneration()) {
        map.generation = display_detail::threadDisplayGeneration();
        map.valid = false;
    }
    takeMappingChanges(display, map);
    if (!map.valid)
        learnKeyMap(display, map);
    char keys[32] = {};
    XQueryKeymap(display, keys);
    if (display_detail::dropIfLost()) {
        map.valid = false;
        return false;
    }
    for (size_t key = 0; key < 256; ++key) {
        if (keys[key / 8] & (1 << (key % 8))) {
            for (int code : map.codesOfKey[key])
                snapshot.down.set(static_cast<size_t>(code));
        }
    }
    return true;
}

KeyState virtualKeyState(int virtualKey)
{
    KeyboardSnapshot snapshot;
    if (!readKeyboard(snapshot))
        return KeyState::Unavailable;
    return snapshot.isDown(virtualKey) ? KeyState::Down : KeyState::Up;
}

}  // namespace platform

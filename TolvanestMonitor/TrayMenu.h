// The tray icon's popup menu and the commands it sends (as a kWindowCommand to
// the tray window). Every command id is handled, also those the menu never
// offers (a program or a driver may post any of them).
#pragma once

#include "Platform/Window.h"

#include <cstdint>

inline constexpr uint32_t kCommandStop = 61001;
inline constexpr uint32_t kCommandStart = 61002;
inline constexpr uint32_t kCommandRestart = 61003;
inline constexpr uint32_t kCommandAbout = 61004;
inline constexpr uint32_t kCommandStartDebugMode = 61005;  // not in the menu
inline constexpr uint32_t kCommandStopDebugMode = 61006;   // not in the menu
inline constexpr uint32_t kCommandTradChinese = 61007;
inline constexpr uint32_t kCommandEnglish = 61008;
inline constexpr uint32_t kCommandSimpChinese = 61010;
inline constexpr uint32_t kCommandSystemHint = 61011;
inline constexpr uint32_t kCommandScreenshots = 61012;
inline constexpr uint32_t kCommandJapanese = 61013;
inline constexpr uint32_t kCommandDebugModeOn = 61014;  // not in the menu
inline constexpr uint32_t kCommandDebugModeOff = 61015;
inline constexpr uint32_t kCommandCheckUpdate = 61017;      // not in the menu
inline constexpr uint32_t kCommandAutoCheckUpdate = 61018;  // not in the menu
inline constexpr uint32_t kCommandFinal = 40002;            // not in the menu
inline constexpr uint32_t kCommandQuit = 40003;

// Builds the menu for the state of things, shows it owned by the tray window
// until it is picked or dismissed, then destroys it:
//   Stop, Restart (service running) or Start;
//   Language > TradChinese, English, Japanese, SimpChinese (the current one checked);
//   System hint (checked while silent mode is off); About;
//   in debug mode: a separator, Screenshots (checked while on), Turn off debug mode;
//   a separator and Quit.
// Texts in the current language.
void showTrayMenu(platform::WindowHandle trayWindow);

// One command (the low word of the kWindowCommand's wParam); unknown ids do nothing.
void handleTrayCommand(uint32_t id);

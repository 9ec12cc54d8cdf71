// The user's locale under the name the monitor's language detection reads:
// the name a Windows locale carries ("chinese (traditional)_taiwan.950"), made
// from the POSIX locale of the environment. Built into the monitor only.
//
// By the language (before '_', '.' or '@') and territory (after '_'), letters
// compared without regard to case:
//   zh_TW, zh_HK, zh_MO             "chinese (traditional)_taiwan.950"
//   zh_CN, zh_SG, zh (no territory) "chinese (simplified)_china.936"
//   ja...                           "japanese_japan.932"
//   en...                           "english_united states.1252"
// Any other locale (C, POSIX, de_DE.UTF-8, zh_US) passes on as its own text
// with A-Z lower-cased; no locale at all gives "".
#pragma once

#include <string>
#include <string_view>

std::string windowsLocaleNameOf(std::string_view posixLocale);

// windowsLocaleNameOf the user's locale (LC_ALL, LC_MESSAGES, LANG; see
// Platform/UserLocale.h). The process's own locale is never set or read.
std::string userWindowsLocaleName();

// The user's locale as the environment names it, read without touching the
// process's own locale: nothing here calls setlocale or builds a
// std::locale(""), which would change or depend on the state other threads
// format and convert with.
#pragma once

#include <string>

namespace platform {

// The first non-empty value of LC_ALL, LC_MESSAGES and LANG, in that order
// ("zh_TW.UTF-8", "C", "de_DE@euro"); "" when none is set.
std::string userLocaleFromEnvironment();

}  // namespace platform

// The monitor's program-wide code page (monitor only): every narrow-wide
// conversion of the monitor uses it (CodePage.h).
#pragma once

#include <atomic>
#include <cstdint>

// 65001 (UTF-8), 950 (Big5) only while component description files are
// converted.
extern std::atomic<int32_t> programCodePage;

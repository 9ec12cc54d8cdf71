// The code page of this program's narrow-wide conversions, and the narrowing
// that the log front end and the text utilities both do with it. Below the log
// front end: nothing here logs.
//
// The service and the adapter library always convert UTF-8
// (CodePageServiceAdapter.cpp); the monitor uses its program-wide code page
// (CodePageMonitor.h).
#pragma once

#include <cstddef>
#include <cstdint>

// The code page of this program's narrow-wide conversions.
uint32_t conversionCodePage();

// New narrow text of a wide text in `codePage`, in a zero-filled block from
// `allocate` ("" stays ""); null for a null text, when the conversion fails or
// when `allocate` gives null. The size is asked first, then the text converted.
char* narrowHeapText(uint32_t codePage, const char16_t* text, char* (*allocate)(size_t size));

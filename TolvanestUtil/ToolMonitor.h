// The monitor's own variants of text utilities (monitor only; Tool.h includes
// this file in the monitor's build). The service and the adapter library have
// theirs in ToolServiceAdapter.h.
#pragma once

#include "Platform/Bstr.h"
#include "TolvanestUtil/CodePageMonitor.h"

#include <cstddef>
#include <cstdint>

// The monitor's text fields: 512 bytes.
inline constexpr size_t kMonitorFieldSize = 512;

// copyBounded into a field of kMonitorFieldSize bytes, then the heap text
// overwritten with zeros and freed; a null text does nothing.
void copyBoundedWipeFree(char* buffer, char* text);

// padLeftFilled with the width and fill given (2 and '0' for the fields of the
// time stamps, 16 and blanks for the message time).
char* padLeft(const char* MainText, int width, char fill);

// bstrToUtf8 with the code page given rather than programCodePage.
char* bstrToUtf8(BSTR text, int32_t codePage);

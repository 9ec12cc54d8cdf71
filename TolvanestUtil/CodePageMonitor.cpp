// The monitor's code page: the program-wide one (see CodePageMonitor.h).
#include "TolvanestUtil/CodePageMonitor.h"

#include "Platform/WideText.h"
#include "TolvanestUtil/CodePage.h"

std::atomic<int32_t> programCodePage{static_cast<int32_t>(platform::kCodePageUtf8)};

uint32_t conversionCodePage() { return static_cast<uint32_t>(programCodePage.load()); }

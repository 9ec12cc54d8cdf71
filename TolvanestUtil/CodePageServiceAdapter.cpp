// The code page of the service and the adapter library: always UTF-8.
#include "TolvanestUtil/CodePage.h"

#include "Platform/WideText.h"

uint32_t conversionCodePage() { return platform::kCodePageUtf8; }

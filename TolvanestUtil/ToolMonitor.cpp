// The monitor's own variants of text utilities (see ToolMonitor.h); the
// service's and the adapter library's are in ToolServiceAdapter.cpp.
#include "TolvanestUtil/Tool.h"

#include "TolvanestUtil/CodePage.h"

void copyBoundedWipeFree(char* buffer, char* text)
{
    if (!text)
        return;
    copyBounded(buffer, kMonitorFieldSize, text);
    wipeFreeText(text);
}

char* padLeft(const char* MainText, int width, char fill) { return padLeftFilled(MainText, width, fill); }

char* bstrToUtf8(BSTR text, int32_t codePage)
{
    if (!text || !text[0])
        return nullptr;
    return narrowHeapText(static_cast<uint32_t>(codePage), text, allocZeroed);
}

int32_t hexTextToInt(const char* text)
{
    int32_t value = 0;
    if (!text || !readInt32(text, 16, value))
        return 0;
    return value;
}

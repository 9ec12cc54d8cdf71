// The service's and the adapter library's own variants of text utilities
// (see ToolServiceAdapter.h); the monitor's are in ToolMonitor.cpp.
#include "TolvanestUtil/Tool.h"

void copyBoundedWipeFree(char* buffer, size_t capacity, char* text)
{
    if (!text)
        return;
    copyBounded(buffer, capacity, text);
    wipeFreeText(text);
}

char* padLeft(const char* MainText) { return padLeftFilled(MainText, 16, ' '); }

int32_t hexTextToInt(const char* text)
{
    lastConvertError = 0;
    if (!text) {
        lastConvertError = kConvertNullText;
        return 0;
    }
    int32_t value = 0;
    if (!readInt32(text, 16, value)) {
        lastConvertError = kConvertNotANumber;
        return 0;
    }
    return value;
}

// Narrowing a wide text into a new heap text (see CodePage.h).
#include "TolvanestUtil/CodePage.h"

#include "Platform/WideText.h"

#include <cstdlib>

char* narrowHeapText(uint32_t codePage, const char16_t* text, char* (*allocate)(size_t size))
{
    if (!text)
        return nullptr;
    // An empty text skips the conversion: the one-byte block from allocate is the empty result.
    if (!text[0])
        return allocate(1);
    // The first call only asks for the needed size; zero or less means the text cannot be
    // converted.
    int size = platform::wideToNarrow(codePage, text, -1, nullptr, 0);
    if (size <= 0)
        return nullptr;
    char* out = allocate(static_cast<size_t>(size));
    if (!out)
        return nullptr;
    // When the second call writes a different count than the size it asked for, the block is freed
    // and null is returned.
    if (platform::wideToNarrow(codePage, text, -1, out, size) != size) {
        free(out);
        return nullptr;
    }
    return out;
}

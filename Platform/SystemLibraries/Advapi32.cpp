// "advapi32.dll": the system library the programs load by name for the
// system's random generator, exported as "SystemFunction036".
#include "Platform/SystemInfo.h"

#include <cstdint>

// Fills buffer with length random bytes; nonzero on success.
extern "C" __attribute__((visibility("default"))) unsigned char SystemFunction036(void* buffer, uint32_t length)
{
    if (length == 0)
        return 1;
    if (buffer == nullptr)
        return 0;
    return platform::randomBytes(buffer, length) ? 1 : 0;
}

// The state of one loaded copy of the adapter library, the missing-parameter
// check and the wiping of secrets (see AdapterState.h).
#include "AdapterProject/AdapterState.h"

#include "QelLog/QelLog.h"

#include <cstdlib>
#include <cstring>
#include <utility>

char* adapterResult = nullptr;
bool adapterInitialised = false;
IVellacorCAPIATLPtr componentInterface;
AdapterFunctionEntry* adapterIndexTable = nullptr;
int32_t componentFunctionCount = 0;

void releaseAdapterState()
{
    free(std::exchange(adapterResult, nullptr));
    releaseFunctionMap();
    adapterInitialised = false;
    closeLogMutex();
}

void releaseFunctionMap()
{
    freeAdapterMap(std::exchange(adapterMap, nullptr));
    free(std::exchange(adapterIndexTable, nullptr));
    componentFunctionCount = 0;
}

void setAdapterResult(char* text)
{
    // Comparing first keeps the same pointer passed twice from freeing the answer it has just
    // installed; null simply frees the previous answer.
    char* previous = std::exchange(adapterResult, text);
    if (previous != text)
        free(previous);
}

JsonKeyCheckScope::JsonKeyCheckScope()
{
    // The old error is cleared before the check is armed, so a code left by an earlier scope is
    // not read as this one's.
    jsonKeyError.store(0);
    jsonKeyCheckActive.store(true);
}

JsonKeyCheckScope::~JsonKeyCheckScope() { disarm(); }

void JsonKeyCheckScope::disarm()
{
    // The armed_ flag makes a second call a no-op, as when readParameters disarms and the
    // destructor runs afterwards.
    if (armed_) {
        jsonKeyCheckActive.store(false);
        armed_ = false;
    }
}

int32_t JsonKeyCheckScope::error() const { return jsonKeyError.load(); }

void wipeBstr(BSTR text)
{
    // SysStringByteLen counts bytes without the terminator: "ab" gives 4.
    if (text)
        explicit_bzero(text, SysStringByteLen(text));
}

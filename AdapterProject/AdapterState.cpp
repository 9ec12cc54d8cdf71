// The state of one loaded copy of the adapter library, the missing-parameter
// check and the wiping of secrets (see AdapterState.h).
#include "AdapterProject/AdapterState.h"

#include "Platform/KernelObjects.h"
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
    freeAdapterMap(std::exchange(adapterMap, nullptr));
    free(std::exchange(adapterIndexTable, nullptr));
    componentFunctionCount = 0;
    adapterInitialised = false;
    if (platform::Handle mutex = qelLogState.mutex.exchange(nullptr))
        platform::closeHandle(mutex);
}

void setAdapterResult(char* text)
{
    char* previous = std::exchange(adapterResult, text);
    if (previous != text)
        free(previous);
}

JsonKeyCheckScope::JsonKeyCheckScope()
{
    jsonKeyError.store(0);
    jsonKeyCheckActive.store(true);
}

JsonKeyCheckScope::~JsonKeyCheckScope() { disarm(); }

void JsonKeyCheckScope::disarm()
{
    if (armed_) {
        jsonKeyCheckActive.store(false);
        armed_ = false;
    }
}

int32_t JsonKeyCheckScope::error() const { return jsonKeyError.load(); }

void wipeBstr(BSTR text)
{
    if (text)
        explicit_bzero(text, SysStringByteLen(text));
}

void wipeBstr(const _bstr_t& text)
{
    wipeBstr(static_cast<BSTR>(text));
}

SecretBstr& SecretBstr::operator=(_bstr_t text)
{
    release();
    text_ = std::move(text);
    return *this;
}

void SecretBstr::release()
{
    wipeBstr(text_);
    text_ = _bstr_t();
}

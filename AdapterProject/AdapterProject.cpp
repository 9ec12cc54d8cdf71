// The adapter library's entry points: the exports callMethod and
// callJsonMapMethod, the one-time initialisation (log set-up, creation of the
// component, the function map), the dispatcher and the built-in functions.
//
// Every session of the service loads its own copy of this library, so all of
// this state belongs to one session. Nothing of any kind is thrown out of an
// export: an unexpected failure answers "61011" once every scope has cleaned
// up after itself.
#include "AdapterProject/AdapterProject.h"

#include "AdapterProject/AdapterConversions.h"
#include "AdapterProject/AdapterState.h"
#include "Platform/AsciiText.h"
#include "TolvanestUtil/Log.h"
#include "TolvanestUtil/OriginAllowList.h"
#include "TolvanestUtil/Tool.h"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <utility>

namespace {

constexpr char kAdapterName[] = "VellacorCAPIATLAdapter";
constexpr char kAdapterVersion[] = "1,1,20,1105";

struct JsonMapFree {
    void operator()(TolvanestJson* map) const { freeJsonMap(map); }
};
using JsonMapHolder = std::unique_ptr<TolvanestJson, JsonMapFree>;

void logBuildStamp()
{
    logNormal("Adatper compile date: ", __DATE__);
    logNormal("Adatper compile time: ", __TIME__);
}

// The start of every export call: the previous answer is freed.
void beginCall() { setAdapterResult(nullptr); }

// The end of every export call: the answer, the empty text when nothing
// answered (null only when not even that can be allocated).
char* finishCall()
{
    if (!adapterResult)
        setAdapterResult(allocZeroed(1));
    return adapterResult;
}

// An exception left a function: nothing of it may reach the host. The scopes
// it left have cleaned up; the check is disarmed in case a scope did not own it.
void answerUnexpectedFailure(const char* what) noexcept
{
    try {
        jsonKeyCheckActive.store(false);
        logError("Catch adapter exception: ", what ? what : "");
        setAdapterResult(intToResultText(kResultComponentFailed));
    } catch (...) {
        setAdapterResult(nullptr);
    }
}

// Runs the body of an export call and hands back its answer; whatever the
// body throws is answered as an unexpected failure.
template <typename Body>
char* runExportCall(Body body) noexcept
{
    try {
        body();
    } catch (const std::exception& error) {
        answerUnexpectedFailure(error.what());
    } catch (const _com_error& error) {
        answerUnexpectedFailure(error.ErrorMessage());
    } catch (...) {
        answerUnexpectedFailure(nullptr);
    }
    return finishCall();
}

// Creates the component: CoCreateInstance for IUnknown, OleRun, then the
// component's interface. The first failing HRESULT, or S_OK.
HRESULT createComponent()
{
    componentInterface = nullptr;
    _com_ptr_t<IUnknown> unknown;
    HRESULT hr =
        CoCreateInstance(CLSID_VellacorCAPIATL, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&unknown));
    if (SUCCEEDED(hr))
        hr = OleRun(unknown);
    if (SUCCEEDED(hr))
        hr = unknown->QueryInterface(IID_IVellacorCAPIATL, reinterpret_cast<void**>(&componentInterface));
    if (FAILED(hr))
        componentInterface = nullptr;
    return hr;
}

}  // namespace

// ---- the function map ---------------------------------------------------------------

bool buildFunctionMap(void (*registerComponents)())
{
    // A map left from an initialisation that stopped half-way goes first.
    releaseFunctionMap();

    adapterMap = newAdapterMap();
    if (!adapterMap) {
        LOG_ALLOC_FAILURE();
        return false;
    }
    if (registerComponents)
        registerComponents();

    const uint32_t registered = adapterMap->count;
    // At least one entry, so that a library without component functions
    // still gets its table.
    adapterIndexTable = reinterpret_cast<AdapterFunctionEntry*>(
        allocZeroed(sizeof(AdapterFunctionEntry) * (registered ? registered : 1)));
    if (!adapterIndexTable) {
        LOG_ALLOC_FAILURE();
        return false;
    }
    memcpy(adapterIndexTable, adapterMap->entries, sizeof(AdapterFunctionEntry) * registered);
    componentFunctionCount = int32_t(registered);

    registerAdapterFunction(Tolvanest_GetVersion, "Tolvanest_GetVersion");
    registerAdapterFunction(Tolvanest_Release, "Tolvanest_Release");
    registerAdapterFunction(Tolvanest_Unlock, "Tolvanest_Unlock");
    sortAdapterMap(adapterMap);
    return true;
}

bool initAdapter()
{
    if (adapterInitialised)
        return true;
    setLog(kAdapterName);
    logNormal("Init adapter: ", kAdapterName);
    logBuildStamp();

    // Apartment-threaded on this thread; a repeated call only counts up.
    CoInitialize(nullptr);

    if (FAILED(createComponent())) {
        logError("", "Component init error!");
        setAdapterResult(intToResultText(kResultComponentInit));
        return false;
    }

    if (!buildFunctionMap(registerComponentFunctions))
        return true;  // not initialised: the next call tries again

    logNormal("Success enable:", "");
    logNormalInt("\tComponent api: ", componentFunctionCount);
    logNormalInt("\tSystem api: ", int32_t(adapterMap->count) - componentFunctionCount);
    adapterInitialised = true;
    return true;
}

// ---- dispatch ---------------------------------------------------------------------------

void dispatchAdapterFunction(const TolvanestJson* map, const char* name)
{
    if (!map) {
        LOG_NULL_PARAMETER("JsonMap");
        return;
    }
    if (!name) {
        LOG_NULL_PARAMETER("FunctionName");
        return;
    }
    const int32_t index = getJsonInt(map, "TolvanestFunctionIndex");
    logNormalInt("FunctionIndex: ", index);
    switch (index) {
    case -3:
        Tolvanest_Release(map);
        return;
    case -2:
        Tolvanest_Unlock(map);
        return;
    case -1:
        Tolvanest_GetVersion(map);
        return;
    default:
        break;
    }

    if (index < -3 || index >= componentFunctionCount || !adapterIndexTable) {
        logWarning("FunctionIndex: ", "Out of range");
    } else {
        const AdapterFunctionEntry& entry = adapterIndexTable[index];
        if (platform::equalNoCase(entry.name, name)) {
            entry.handler(map);
            return;
        }
        logWarning("", "TolvanestFunctionIndex is not match with adapter");
        logWarning("FunctionName from web: ", name);
        logWarning("FunctionName in adapter: ", entry.name);
    }

    logWarning("FunctionIndex mode: ", "Fail");
    logNormal("Function search name mode: ", name);
    if (!adapterMap) {
        LOG_NULL_PARAMETER("inputTolvanestJson");
    } else if (AdapterFunction handler =
                   BinarySearchTolvanestAdapterMap(adapterMap, name, 0, int32_t(adapterMap->count) - 1)) {
        handler(map);
        return;
    }
    logWarning("Function name does not match: ", name);
    setAdapterResult(intToResultText(kResultFunctionNotFound));
}

// ---- built-in functions ---------------------------------------------------------------

void Tolvanest_GetVersion(const TolvanestJson*) { setAdapterResult(dupString(kAdapterVersion)); }

void Tolvanest_Unlock(const TolvanestJson* map)
{
    // The page origin must be on the installation's allow-list.
    HeapText origin(getJsonString(map, "url"));
    const bool allowed = isOriginAllowed(origin.get());
    setAdapterResult(intToResultText(allowed ? 0 : kResultOriginNotAllowed));
}

void Tolvanest_Release(const TolvanestJson*)
{
    releaseFunctionMap();
    setAdapterResult(nullptr);
    adapterInitialised = false;
    logNormal("TolvanestRelease", "");
}

// ---- exports --------------------------------------------------------------------------------

extern "C" char* callMethod(const char* JSONObj)
{
    return runExportCall([JSONObj] {
        logNormal("Into adapter: ", kAdapterName);
        logBuildStamp();
        beginCall();
        if (!JSONObj) {
            LOG_NULL_PARAMETER("JSONObj");
        } else if (JsonMapHolder map{parseJsonMap(JSONObj)}; !map) {
            LOG_ALLOC_FAILURE();
        } else {
            displayJsonParameters(map.get());
            HeapText name(getJsonString(map.get(), "FunctionName"));
            if (!name) {
                logWarning("Function name is null", "");
                setAdapterResult(intToResultText(kResultFunctionNotFound));
            } else if (initAdapter()) {
                dispatchAdapterFunction(map.get(), name.get());
            }
        }
    });
}

extern "C" char* callJsonMapMethod(TolvanestJson* JsonMap, const char* FunctionName)
{
    return runExportCall([JsonMap, FunctionName] {
        logNormal("Into json map adapter: ", kAdapterName);
        logBuildStamp();
        beginCall();
        if (!JsonMap)
            LOG_NULL_PARAMETER("JsonMap");
        if (!FunctionName)
            LOG_NULL_PARAMETER("FunctionName");
        if (JsonMap && FunctionName && initAdapter()) {
            dispatchAdapterFunction(JsonMap, FunctionName);
        }
    });
}

// The runner every component function goes through (see ComponentCall.h):
// log, read the parameters under the missing-key check, refuse with "61016"
// when the request asks for the check, call the method inside the guarded
// section, turn the answer into the result text, release the parameters.
#include "AdapterProject/ComponentCall.h"

#include "AdapterProject/AdapterConversions.h"
#include "AdapterProject/AdapterState.h"
#include "Platform/TestHooks.h"
#include "Platform/WideText.h"
#include "TolvanestUtil/Json.h"
#include "TolvanestUtil/Log.h"
#include "TolvanestUtil/Tool.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace {

// The name of this source file, for the "[Safe Line]" report.
constexpr const char* kThisFile = sourceFileName(__FILE__);

// A UTF-16 working copy overwritten with zeros before its buffer is freed.
struct WipedWide {
    std::u16string text;
    ~WipedWide() { explicit_bzero(text.data(), text.capacity() * sizeof(char16_t)); }
};

// getJsonBstr for a secret: the same answers (null string for a missing key,
// a value that cannot be decoded or a null argument; empty string for an
// empty value; the COM error for a value that cannot be converted), but no
// copy of the value is left behind in freed memory: the looked-up copy, the
// decoded text and the UTF-16 working copy of the conversion are all
// overwritten before they are released.
BSTR readSecretBstr(const TolvanestJson* map, const char* key)
{
    WipedHeapText value(getJsonString(map, key));  // wipes the looked-up copy itself
    if (!value)
        return nullptr;
    if (platform::injectedFailure(platform::FaultSite::ComConversion))
        _com_issue_error(DISP_E_TYPEMISMATCH);
    const size_t length = strlen(value.get());
    WipedWide wide;
    // UTF-8 never needs more UTF-16 units than it has bytes, so this one
    // buffer is never reallocated (a reallocation would free a copy unwiped).
    wide.text.reserve(length);
    platform::utf8ToUtf16(std::string_view(value.get(), length), wide.text);
    BSTR text = SysAllocStringLen(wide.text.data(), UINT(wide.text.size()));
    if (!text)
        _com_issue_error(E_OUTOFMEMORY);
    return text;
}

// The result text of a successful call, by the row's result kind. Runs inside
// the guarded section: a failing copy or conversion raises the COM error.
char* answerText(ResultKind kind, ComponentAnswer& answer)
{
    switch (kind) {
    case ResultKind::None:
        return intToResultText(0);
    case ResultKind::Long:
        return intToText(answer.number);
    case ResultKind::Text: {
        BSTR text = answer.text;
        answer.text = nullptr;
        return bstrToUtf8NonEmpty(_bstr_t(text, false));
    }
    case ResultKind::Variant: {
        // variantToUtf8 consumes what it is given, so it gets a copy; the
        // returned VARIANT itself is cleared with the answer.
        _variant_t copy(static_cast<const VARIANT&>(answer.variant));
        return variantToUtf8(copy.Detach());
    }
    }
    return nullptr;
}

// Reads the parameters. False when the call is refused ("61016" left as the
// result): a checked key is missing and "AdapterJsonKeyCheck" is "true".
bool readParameters(const ComponentFunction& function, const TolvanestJson* map, ComponentArguments& arguments)
{
    if (function.keyCheck == KeyCheck::Unchecked) {
        arguments.read(map);
        return true;
    }
    int32_t keyError = 0;
    {
        JsonKeyCheckScope check;
        arguments.read(map);
        check.disarm();
        keyError = check.error();
    }
    // Read with the check off, so its own absence is no error.
    if (keyError != 0 && getJsonBool(map, "AdapterJsonKeyCheck")) {
        setAdapterResult(intToResultText(keyError));
        return false;
    }
    return true;
}

}  // namespace

// ---- ComponentArguments --------------------------------------------------------------

ComponentArguments::ComponentArguments(const ComponentParameter* parameters, int32_t count) noexcept
    : parameters_(parameters), count_(count < kMaxComponentParameters ? count : kMaxComponentParameters)
{
    for (Value& value : values_)
        VariantInit(&value.variant);
}

ComponentArguments::~ComponentArguments()
{
    // Secrets first, so nothing else is freed while one still lies in memory.
    for (int32_t i = 0; i < count_; ++i)
        if (parameters_[i].kind == ParameterKind::Secret)
            release(i);
    for (int32_t i = 0; i < count_; ++i)
        if (parameters_[i].kind != ParameterKind::Secret)
            release(i);
}

void ComponentArguments::release(int32_t i) noexcept
{
    Value& value = values_[i];
    if (parameters_[i].kind == ParameterKind::Secret)
        wipeBstr(value.text);
    SysFreeString(value.text);
    value.text = nullptr;
    VariantClear(&value.variant);
}

void ComponentArguments::read(const TolvanestJson* map)
{
    for (int32_t i = 0; i < count_; ++i) {
        const ComponentParameter& parameter = parameters_[i];
        Value& value = values_[i];
        switch (parameter.kind) {
        case ParameterKind::Text:
            value.text = getJsonBstr(map, parameter.key).Detach();
            break;
        case ParameterKind::Secret:
            value.text = readSecretBstr(map, parameter.key);
            break;
        case ParameterKind::Int:
            value.number = getJsonInt(map, parameter.key);
            break;
        case ParameterKind::TextAsVariant: {
            _variant_t text = getJsonVariantText(map, parameter.key);
            value.variant = text.Detach();
            break;
        }
        }
    }
}

ComponentAnswer::~ComponentAnswer()
{
    SysFreeString(text);
    VariantClear(&variant);
}

// ---- the runner ----------------------------------------------------------------------

void runComponentFunction(const ComponentFunction& function, const TolvanestJson* map)
{
    logNormal("Into adapter function: ComponentAPI_", function.name);

    // Released (secrets wiped first) however this function is left.
    ComponentArguments arguments(function.parameters, function.parameterCount);
    int32_t caughtLine = 0;
    try {
        // Functions without parameters skip the whole step: they neither arm
        // nor clear the check and never read "AdapterJsonKeyCheck".
        if (function.parameterCount > 0 && !readParameters(function, map, arguments))
            return;

        logNormal("Ready into component func: ", function.name);
        IVellacorCAPIATL* component = componentInterface.GetInterfacePtr();
        if (!component)
            _com_issue_error(E_POINTER);
        ComponentAnswer answer;
        HRESULT hr = function.invoke(component, arguments, answer);
        if (FAILED(hr))
            _com_issue_errorex(hr, component, IID_IVellacorCAPIATL);
        logNormal("Finish component func: ", function.name);
        setAdapterResult(answerText(function.result, answer));
        return;
    } catch (const _com_error&) {
        caughtLine = __LINE__;
    }

    logWarning("", "Catch component exception");
    setAdapterResult(intToResultText(kResultComponentFailed));
    char safeLine[512] = {};
    snprintf(safeLine, sizeof safeLine, "Safe in ComponentAPI_%s at %d lines in %s", function.name, int(caughtLine),
             kThisFile);
    logError("[Safe Line] ", safeLine);
}

// The call pattern every component function follows, and the record that
// describes one of them.
//
// A component function reads its parameters from the request map, checks for
// missing keys, calls one method of IVellacorCAPIATL inside a guarded section
// that catches the component's COM errors, and leaves the answer as the
// adapter's result text. The 127 functions differ only in their row of the
// table (ComponentFunctions.cpp): registered name, the method and its slot, the JSON keys in argument order with their
// kinds, the result kind and whether missing keys are checked. One runner, runComponentFunction, carries out every row.
//
// The row names its method by member pointer; the template below reads the
// method's declaration, so the compiler checks each row's keys and result
// against the interface (count, order of BSTR / long / VARIANT, out type).
#pragma once

#include "AdapterProject/IVellacorCAPIATL.h"
#include "Platform/Com.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <tuple>
#include <type_traits>
#include <utility>

struct TolvanestJson;

// The most [in] arguments a method takes ("CAPISign": 9).
inline constexpr int32_t kMaxComponentParameters = 9;
inline constexpr int32_t kComponentFunctionCount = 127;

// How a parameter is read from the request map and passed to the method.
enum class ParameterKind : uint8_t {
    Text,           // getJsonBstr -> BSTR [in]; missing: null BSTR
    Int,            // getJsonInt -> long [in]; missing: 0
    Secret,         // as Text, and every copy of it is overwritten with zeros
                    // before it is freed (PINs, passwords, raw keys, PFX)
    TextAsVariant,  // getJsonString, UTF-8 -> VARIANT [in] of VT_BSTR; missing:
                    // VT_BSTR with a null string
};

// What the method hands back through its last argument, and the text it becomes.
enum class ResultKind : uint8_t {
    None,     // no out argument: "0" after a successful call
    Text,     // BSTR*: its UTF-8 text; the empty text for a null or empty string
    Long,     // long*: its decimal text
    Variant,  // VARIANT*: variantToUtf8 of a copy; the empty text when it gives none
};

// Whether a missing key can stop the call ("61016" when the request asks for
// the check with "AdapterJsonKeyCheck"). Functions without parameters never
// check; "GetVersion" reads its one key with the check off.
enum class KeyCheck : uint8_t { Checked, Unchecked };

struct ComponentParameter {
    const char* key;
    ParameterKind kind;
};

// The [in] argument types and the out type of a method, as its declaration has them.
enum class ArgumentType : uint8_t { Bstr, Long, Variant };
struct MethodSignature {
    int32_t argumentCount = 0;
    ArgumentType arguments[kMaxComponentParameters] = {};
    ResultKind result = ResultKind::None;
};

// ---- the values of one call -------------------------------------------------------

// The parameters as read for one call, in argument order. Owns every string,
// VARIANT and text it holds and releases them when it goes away, on every
// way out: secrets are overwritten and released first, the others after them.
class ComponentArguments {
public:
    ComponentArguments(const ComponentParameter* parameters, int32_t count) noexcept;
    ~ComponentArguments();
    ComponentArguments(const ComponentArguments&) = delete;
    ComponentArguments& operator=(const ComponentArguments&) = delete;

    // Reads every parameter in argument order with the reader of its kind.
    // May raise the COM error (no memory); what was read so far stays owned.
    void read(const TolvanestJson* map);

    BSTR bstrAt(int32_t i) const noexcept { return values_[i].text; }
    LONG longAt(int32_t i) const noexcept { return values_[i].number; }
    // By value, as COM passes a VARIANT [in]; this object keeps ownership.
    VARIANT variantAt(int32_t i) const noexcept { return values_[i].variant; }

private:
    struct Value {
        BSTR text = nullptr;   // Text, Secret
        LONG number = 0;       // Int
        VARIANT variant = {};  // TextAsVariant (VT_EMPTY until read)
    };
    void release(int32_t i) noexcept;

    const ComponentParameter* parameters_;
    int32_t count_;
    Value values_[kMaxComponentParameters];
};

// What the method hands back. Starts empty (null string, 0, VT_EMPTY), so a
// method that succeeds without writing its out value gives the empty text or
// "0"; whatever is left is released when it goes away.
struct ComponentAnswer {
    BSTR text = nullptr;
    LONG number = 0;
    VARIANT variant = {};
    ComponentAnswer() noexcept { VariantInit(&variant); }
    ~ComponentAnswer();
    ComponentAnswer(const ComponentAnswer&) = delete;
    ComponentAnswer& operator=(const ComponentAnswer&) = delete;
};

// Calls the row's method with the arguments in order and the out slot last.
using ComponentInvoker = HRESULT (*)(IVellacorCAPIATL* component, const ComponentArguments& arguments,
                                     ComponentAnswer& answer);

// One component function: a row of the table.
struct ComponentFunction {
    int32_t index;     // its "TolvanestFunctionIndex" = registration order
    const char* name;  // registered name; also named by "Ready into component func: ",
                       // and as "ComponentAPI_" + name by the runner's entry and failure lines
    int32_t slot;      // slot of the method in IVellacorCAPIATL's table
    int32_t parameterCount;
    ComponentParameter parameters[kMaxComponentParameters];
    ResultKind result;
    KeyCheck keyCheck;
    MethodSignature signature;  // taken from the method's declaration
    ComponentInvoker invoke;
};

// The table: row i is the function whose "TolvanestFunctionIndex" is i
// (ComponentFunctions.cpp).
extern const ComponentFunction kComponentFunctions[kComponentFunctionCount];

// Runs one component function with the request map; leaves its answer in
// adapterResult: the converted answer, "61016" (a missing key with the check
// asked for; no call), or "61011" (a COM error from the call or the
// conversion of its answer, a missing component, or a COM error while the
// parameters are read, e.g. no memory; then there is no call either). Other
// exceptions leave for the export to answer, after every parameter has been
// released (secrets wiped) and the key check switched off.
void runComponentFunction(const ComponentFunction& function, const TolvanestJson* map);

// ---- building a row from a method's declaration ------------------------------------------

namespace component_call_detail {

template <class T>
struct ArgumentTypeOf;
template <>
struct ArgumentTypeOf<BSTR> {
    static constexpr ArgumentType type = ArgumentType::Bstr;
};
template <>
struct ArgumentTypeOf<LONG> {
    static constexpr ArgumentType type = ArgumentType::Long;
};
template <>
struct ArgumentTypeOf<VARIANT> {
    static constexpr ArgumentType type = ArgumentType::Variant;
};

// Only these three pointer types are out arguments (a BSTR [in] is a pointer too).
template <class T>
struct ResultKindOf {
    static constexpr bool isOut = false;
};
template <>
struct ResultKindOf<BSTR*> {
    static constexpr bool isOut = true;
    static constexpr ResultKind kind = ResultKind::Text;
};
template <>
struct ResultKindOf<LONG*> {
    static constexpr bool isOut = true;
    static constexpr ResultKind kind = ResultKind::Long;
};
template <>
struct ResultKindOf<VARIANT*> {
    static constexpr bool isOut = true;
    static constexpr ResultKind kind = ResultKind::Variant;
};

template <class T>
T argumentAt(const ComponentArguments& arguments, int32_t i) noexcept;
template <>
inline BSTR argumentAt<BSTR>(const ComponentArguments& arguments, int32_t i) noexcept
{
    return arguments.bstrAt(i);
}
template <>
inline LONG argumentAt<LONG>(const ComponentArguments& arguments, int32_t i) noexcept
{
    return arguments.longAt(i);
}
template <>
inline VARIANT argumentAt<VARIANT>(const ComponentArguments& arguments, int32_t i) noexcept
{
    return arguments.variantAt(i);
}

inline BSTR* outSlot(ComponentAnswer& answer, BSTR*) noexcept { return &answer.text; }
inline LONG* outSlot(ComponentAnswer& answer, LONG*) noexcept { return &answer.number; }
inline VARIANT* outSlot(ComponentAnswer& answer, VARIANT*) noexcept { return &answer.variant; }

template <auto Method>
struct MethodTraits;

template <class... Args, HRESULT (STDMETHODCALLTYPE IVellacorCAPIATL::*Method)(Args...)>
struct MethodTraits<Method> {
    using All = std::tuple<Args...>;
    static constexpr size_t total = sizeof...(Args);
    using Last = typename std::tuple_element<total == 0 ? 0 : total - 1, std::tuple<Args..., void>>::type;
    static constexpr bool hasOut = total > 0 && ResultKindOf<Last>::isOut;
    static constexpr size_t inCount = total - (hasOut ? 1 : 0);
    static_assert(inCount <= size_t(kMaxComponentParameters), "more [in] arguments than a row holds");

    template <size_t I>
    using In = std::tuple_element_t<I, All>;

    static constexpr MethodSignature signature()
    {
        MethodSignature s;
        s.argumentCount = int32_t(inCount);
        fill(s, std::make_index_sequence<inCount>{});
        if constexpr (hasOut)
            s.result = ResultKindOf<Last>::kind;
        return s;
    }

    static HRESULT invoke(IVellacorCAPIATL* component, const ComponentArguments& arguments, ComponentAnswer& answer)
    {
        return call(component, arguments, answer, std::make_index_sequence<inCount>{});
    }

private:
    template <size_t... I>
    static constexpr void fill(MethodSignature& s, std::index_sequence<I...>)
    {
        ((s.arguments[I] = ArgumentTypeOf<In<I>>::type), ...);
    }

    template <size_t... I>
    static HRESULT call(IVellacorCAPIATL* component, const ComponentArguments& arguments, ComponentAnswer& answer,
                        std::index_sequence<I...>)
    {
        if constexpr (hasOut)
            return (component->*Method)(argumentAt<In<I>>(arguments, int32_t(I))...,
                                        outSlot(answer, static_cast<Last>(nullptr)));
        else
            return (component->*Method)(argumentAt<In<I>>(arguments, int32_t(I))...);
    }
};

}  // namespace component_call_detail

// One row: the method by member pointer with its slot, then the other
// columns of the table.
template <auto Method, int32_t Slot>
constexpr ComponentFunction componentFunction(int32_t index, const char* name,
                                              std::initializer_list<ComponentParameter> parameters, ResultKind result,
                                              KeyCheck keyCheck)
{
    using Traits = component_call_detail::MethodTraits<Method>;
    ComponentFunction row{};
    row.index = index;
    row.name = name;
    row.slot = Slot;
    row.parameterCount = int32_t(parameters.size());
    int32_t i = 0;
    for (const ComponentParameter& parameter : parameters) {
        if (i < kMaxComponentParameters)
            row.parameters[i] = parameter;
        ++i;
    }
    row.result = result;
    row.keyCheck = keyCheck;
    row.signature = Traits::signature();
    row.invoke = &Traits::invoke;
    return row;
}

// A row agrees with its method's declaration: as many keys as [in] arguments,
// each key's kind fits its argument's type, and the result kind is the out type.
constexpr bool rowMatchesMethod(const ComponentFunction& row)
{
    if (row.parameterCount != row.signature.argumentCount || row.result != row.signature.result)
        return false;
    for (int32_t i = 0; i < row.parameterCount; ++i) {
        ArgumentType type = row.signature.arguments[i];
        switch (row.parameters[i].kind) {
        case ParameterKind::Text:
        case ParameterKind::Secret:
            if (type != ArgumentType::Bstr)
                return false;
            break;
        case ParameterKind::Int:
            if (type != ArgumentType::Long)
                return false;
            break;
        case ParameterKind::TextAsVariant:
            if (type != ArgumentType::Variant)
                return false;
            break;
        }
    }
    return true;
}

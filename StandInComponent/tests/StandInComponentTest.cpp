// The component interface header against the stand-in component: every one
// of the 111 methods called through our declaration of IVellacorCAPIATL must
// reach the stand-in method of the same slot with its arguments in order (the
// stand-in journals the slot and method it ran), and come back with the
// stand-in's answer. Then the stand-in's own rules: properties, failures on
// demand, creation failures, rendering and the journal's format.
#include "AdapterProject/IVellacorCAPIATL.h"

#include "Platform/Bstr.h"
#include "Platform/SafeArray.h"
#include "Platform/WideText.h"
#include "tests/support/TestInstallation.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using tolvanest_test::TestInstallation;

namespace {

// Takes the BSTR's stored length rather than scanning for a terminator, so the whole string is
// converted even if it holds embedded nulls.
std::string utf8(BSTR text)
{
    std::string out;
    platform::utf16ToUtf8(std::u16string_view(text, SysStringLen(text)), out);
    return out;
}

// ---- fixture: a registry naming the stand-in, a journal, an apartment -------------

class StandInTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        journal_ = installation_.root() + "/journal.txt";
        registry_ =
            installation_.writeComRegistry("{7D98FA21-EB22-41CB-AA15-F659C1B5956B}=" STANDIN_COMPONENT_LIBRARY "\n");
        // An empty path means no registry was written, and every creation in the test would fail
        // for that reason instead of the one under test.
        ASSERT_NE(registry_, "");
        setenv("TOLVANEST_STANDIN_JOURNAL", journal_.c_str(), 1);
        unsetenv("TOLVANEST_STANDIN_FAIL");
        unsetenv("TOLVANEST_STANDIN_FAIL_CREATE");
        CoInitialize(nullptr);
        // Baselines for the leak check in TearDown, taken after CoInitialize so anything the
        // apartment allocates on start is not counted.
        bstrs_ = platform::liveBstrCount();
        arrays_ = platform::liveSafeArrayCount();
    }
    void TearDown() override
    {
        component_ = nullptr;
        CoUninitialize();
        for (const char* name : {"TOLVANEST_COM_REGISTRY", "TOLVANEST_STANDIN_JOURNAL", "TOLVANEST_STANDIN_FAIL",
                                 "TOLVANEST_STANDIN_FAIL_CREATE"})
            unsetenv(name);
        EXPECT_EQ(platform::liveBstrCount(), bstrs_);
        EXPECT_EQ(platform::liveSafeArrayCount(), arrays_);
    }

    // Creation as the adapter does it: CoCreateInstance for IUnknown, OleRun,
    // QueryInterface for the interface. The first failing HRESULT, or S_OK.
    HRESULT createComponent(IVellacorCAPIATLPtr& out)
    {
        // Each of the three stages can be made to fail on its own by
        // TOLVANEST_STANDIN_FAIL_CREATE; the smart pointer releases the IUnknown on every return
        // path.
        _com_ptr_t<IUnknown> unknown;
        HRESULT hr = CoCreateInstance(CLSID_VellacorCAPIATL, nullptr, CLSCTX_ALL, IID_IUnknown,
                                      reinterpret_cast<void**>(&unknown));
        if (FAILED(hr))
            return hr;
        hr = OleRun(unknown);
        if (FAILED(hr))
            return hr;
        return unknown->QueryInterface(IID_IVellacorCAPIATL, reinterpret_cast<void**>(&out));
    }
    // Creates the component at most once per test. A failed creation is recorded by EXPECT_EQ and
    // null is returned, so callers ASSERT_NE on the result.
    IVellacorCAPIATL* component()
    {
        if (!component_) {
            HRESULT hr = createComponent(component_);
            EXPECT_EQ(hr, S_OK);
        }
        return component_;
    }

    std::vector<std::string> journalLines() const
    {
        std::vector<std::string> lines;
        std::istringstream in(TestInstallation::readFile(journal_));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    // An empty string when nothing has been journalled, which no real line can equal because every
    // line starts with a slot number.
    std::string lastJournalLine() const
    {
        auto lines = journalLines();
        return lines.empty() ? std::string() : lines.back();
    }

    TestInstallation installation_;
    std::string registry_;
    std::string journal_;
    IVellacorCAPIATLPtr component_;
    long bstrs_ = 0;
    long arrays_ = 0;
};

// ---- calling any method with made-up arguments ------------------------------------
//
// Argument i of a method gets a value that shows its position: the string
// "a<i>", the long 100+i, or a VARIANT holding the string "v<i>".

template <class T>
struct Tag {
};

// Owns everything a call needs: each in-argument BSTR and VARIANT and the three out slots. All are
// freed in the destructor after the call, which keeps the leak check in TearDown balanced.
struct CallState {
    std::vector<BSTR> strings;
    std::vector<VARIANT> variants;
    BSTR outText = nullptr;
    LONG outLong = -1;
    VARIANT outVariant;

    CallState() { VariantInit(&outVariant); }
    ~CallState()
    {
        for (BSTR s : strings)
            SysFreeString(s);
        for (VARIANT& v : variants)
            VariantClear(&v);
        SysFreeString(outText);
        VariantClear(&outVariant);
    }
};

std::u16string wide(const std::string& text)
{
    std::u16string out;
    platform::utf8ToUtf16(text, out);
    return out;
}

// The index counts every parameter, out parameters included, so the third parameter gets "a2" even
// if an earlier one is a long.
BSTR argument(Tag<BSTR>, size_t i, CallState& state)
{
    std::u16string text = wide("a" + std::to_string(i));
    BSTR value = SysAllocStringLen(text.data(), UINT(text.size()));
    state.strings.push_back(value);
    return value;
}
// For example, the parameter at position 1 gets 101.
LONG argument(Tag<LONG>, size_t i, CallState&) { return LONG(100 + i); }
VARIANT argument(Tag<VARIANT>, size_t i, CallState& state)
{
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_BSTR;
    std::u16string text = wide("v" + std::to_string(i));
    value.bstrVal = SysAllocStringLen(text.data(), UINT(text.size()));
    state.variants.push_back(value);
    return value;  // passed by value, still owned by `state`
}
// Out parameters all point into `state`, so the outcome can be read back after the call.
BSTR* argument(Tag<BSTR*>, size_t, CallState& state) { return &state.outText; }
LONG* argument(Tag<LONG*>, size_t, CallState& state) { return &state.outLong; }
VARIANT* argument(Tag<VARIANT*>, size_t, CallState& state) { return &state.outVariant; }

// How the stand-in renders argument i ([out] arguments are not rendered).
std::optional<std::string> rendered(Tag<BSTR>, size_t i) { return "a" + std::to_string(i); }
std::optional<std::string> rendered(Tag<LONG>, size_t i) { return std::to_string(100 + i); }
std::optional<std::string> rendered(Tag<VARIANT>, size_t i) { return "v" + std::to_string(i); }
template <class T>
std::optional<std::string> rendered(Tag<T*>, size_t)
{
    return std::nullopt;
}

// Chosen from the type of the method's last parameter, which is where every result pointer sits in
// these methods.
enum class ResultKind { None, Text, Long, Variant };
template <class T>
constexpr ResultKind resultKindOf()
{
    if constexpr (std::is_same_v<T, BSTR*>)
        return ResultKind::Text;
    else if constexpr (std::is_same_v<T, LONG*>)
        return ResultKind::Long;
    else if constexpr (std::is_same_v<T, VARIANT*>)
        return ResultKind::Variant;
    else
        return ResultKind::None;
}

struct Outcome {
    HRESULT hr = E_UNEXPECTED;
    ResultKind kind = ResultKind::None;
    std::vector<std::string> arguments;  // as the stand-in should render them
    std::vector<bool> argumentIsLong;
    std::optional<std::string> text;        // ResultKind::Text (nullopt: null string)
    LONG number = -1;                       // ResultKind::Long
    std::vector<std::string> variantItems;  // ResultKind::Variant: "<vt>:<text>"
};

// For a method (BSTR, LONG, BSTR*): arguments become {"a0","101"}, argumentIsLong starts as
// {false,true,false} and loses its last entry to become {false,true}, and the call passes "a0",
// 101 and &state.outText.
template <class... A, size_t... I>
Outcome callMethod(IVellacorCAPIATL* component, HRESULT (STDMETHODCALLTYPE IVellacorCAPIATL::*method)(A...),
                   std::index_sequence<I...>)
{
    Outcome outcome;
    CallState state;
    // An initializer list of optionals in parameter order; the out parameter yields nullopt and is
    // skipped.
    for (const auto& text : {rendered(Tag<A>{}, I)...})
        if (text)
            outcome.arguments.push_back(*text);
    for (bool isLong : {std::is_same_v<A, LONG>...})
        outcome.argumentIsLong.push_back(isLong);
    // The guard keeps tuple_element off an empty tuple for a method without parameters, which
    // would not compile.
    if constexpr (sizeof...(A) > 0)
        outcome.kind = resultKindOf<std::tuple_element_t<sizeof...(A) - 1, std::tuple<A...>>>();
    if (outcome.kind != ResultKind::None)
        outcome.argumentIsLong.pop_back();

    // The order in which the arguments are evaluated is unspecified, but each value depends only
    // on its own index, so the call is the same either way; only the order of pushes into `state`
    // can vary.
    outcome.hr = (component->*method)(argument(Tag<A>{}, I, state)...);

    if (outcome.kind == ResultKind::Text && state.outText)
        outcome.text = utf8(state.outText);
    // Copied unconditionally; it is only checked when the kind is Long.
    outcome.number = state.outLong;
    // Anything other than an array of VARIANTs leaves variantItems empty, which then fails the
    // comparison in the main test.
    if (outcome.kind == ResultKind::Variant && state.outVariant.vt == (VT_ARRAY | VT_VARIANT)) {
        SAFEARRAY* array = state.outVariant.parray;
        // The defaults (1, 0) make the loop run zero times if either bound cannot be read.
        LONG lower = 1, upper = 0;
        SafeArrayGetLBound(array, 1, &lower);
        SafeArrayGetUBound(array, 1, &upper);
        EXPECT_EQ(lower, 0);
        for (LONG i = lower; i <= upper; ++i) {
            VARIANT item;
            // SafeArrayGetElement hands back a copy, which is why each item is cleared after use.
            if (FAILED(SafeArrayGetElement(array, &i, &item)))
                continue;
            // Items are encoded by type, so the method name appears as "s:CAPIEncode" and the long
            // 102 as "l:102".
            if (item.vt == VT_BSTR)
                outcome.variantItems.push_back("s:" + utf8(item.bstrVal));
            else if (item.vt == VT_I4)
                outcome.variantItems.push_back("l:" + std::to_string(item.lVal));
            else
                outcome.variantItems.push_back("?:" + std::to_string(item.vt));
            VariantClear(&item);
        }
    }
    return outcome;
}

// Hides each method's own signature behind a single callable, so all 111 methods can sit in one
// list.
struct SlotCase {
    int slot;
    const char* method;
    std::function<Outcome(IVellacorCAPIATL*)> call;
};

// Takes the parameter types from the member pointer, so one template serves every signature.
template <class... A>
SlotCase slotCase(int slot, const char* name, HRESULT (STDMETHODCALLTYPE IVellacorCAPIATL::*method)(A...))
{
    return {slot, name, [method](IVellacorCAPIATL* component) {
                return callMethod(component, method, std::index_sequence_for<A...>{});
            }};
}

#define SLOT_CASE(slot, method) slotCase(slot, #method, &IVellacorCAPIATL::method)

// The slots as the component's documentation numbers them.
const std::vector<SlotCase>& slotCases()
{
    static const std::vector<SlotCase> cases = {
        SLOT_CASE(7, SetCodePage),
        SLOT_CASE(8, CAPIEncrypt),
        SLOT_CASE(9, CAPIDecrypt),
        SLOT_CASE(10, CAPIExportPKCS12),
        SLOT_CASE(11, GetErrorCode),
        SLOT_CASE(12, CAPISymmetricEncrypt),
        SLOT_CASE(13, CAPISymmetricDecrypt),
        SLOT_CASE(14, CAPICertGetSerialNumber),
        SLOT_CASE(15, CheckKeyUsage),
        SLOT_CASE(16, GetVerifyRtnSignerInfo),
        SLOT_CASE(17, GetVerifyRtnCert),
        SLOT_CASE(18, CAPICertGetDigest),
        SLOT_CASE(19, CAPIShowCertificateDlg),
        SLOT_CASE(20, CAPISetLanguage),
        SLOT_CASE(21, CAPIImportPKCS12),
        SLOT_CASE(22, CAPIEncode),
        SLOT_CASE(23, CAPIDecode),
        SLOT_CASE(24, CAPICertGetSubject),
        SLOT_CASE(25, CAPICertGetIssuer),
        SLOT_CASE(26, CAPICertGetNotBefore),
        SLOT_CASE(27, CAPICertGetNotAfter),
        SLOT_CASE(28, CAPICertEncrypt),
        SLOT_CASE(29, CAPISetDisplayMessage),
        SLOT_CASE(30, CAPIPureSign),
        SLOT_CASE(31, CAPIGetRtnSignature),
        SLOT_CASE(32, CAPIGetRtnCert),
        SLOT_CASE(33, CAPIRegisterCertificate),
        SLOT_CASE(34, CAPIPKCS7GetUserCertificate),
        SLOT_CASE(35, CAPIGetCertSubject),
        SLOT_CASE(36, CAPIShowDebugMessage),
        SLOT_CASE(37, CAPIGetCertsEx),
        SLOT_CASE(38, CAPIRegisterCertificateEx),
        SLOT_CASE(39, CAPIFileSign),
        SLOT_CASE(40, CAPI_MultiSignInit),
        SLOT_CASE(41, CAPI_MultiSignEnd),
        SLOT_CASE(42, CAPISelectCert),
        SLOT_CASE(43, GetSignRtnContent),
        SLOT_CASE(44, CAPIFileEncryptByCert),
        SLOT_CASE(45, CAPIDecrypt2File),
        SLOT_CASE(46, CAPIPFXImportSC),
        SLOT_CASE(47, ssInit),
        SLOT_CASE(48, ssGetEncSessionKey),
        SLOT_CASE(49, CAPI_UsrCertGetProvName),
        SLOT_CASE(50, CAPI_DeleteUsrCert),
        SLOT_CASE(51, CAPI_XGetUserCertificate),
        SLOT_CASE(52, CAPI_AcceptPKCS7),
        SLOT_CASE(53, CAPICertGetPublicKey),
        SLOT_CASE(54, CAPI_ChangeP12Pwd),
        SLOT_CASE(55, CAPI_PFXSign),
        SLOT_CASE(56, CAPI_GetPFXCertCount),
        SLOT_CASE(57, GetVersion),
        SLOT_CASE(58, CAPI_ReadFile),
        SLOT_CASE(59, CAPI_GetFilePath),
        SLOT_CASE(60, CAPISign),
        SLOT_CASE(61, CAPIVerify),
        SLOT_CASE(62, CAPI_PKCS7GetSignerCert),
        SLOT_CASE(63, CAPIGetVerifiedContent),
        SLOT_CASE(64, CAPIVerifiedContent2File),
        SLOT_CASE(65, CAPIComposePKCS7),
        SLOT_CASE(66, GetTempPath),
        SLOT_CASE(67, get_HashAlgorithm),
        SLOT_CASE(68, put_HashAlgorithm),
        SLOT_CASE(69, get_providerType),
        SLOT_CASE(70, put_providerType),
        SLOT_CASE(71, get_providerName),
        SLOT_CASE(72, put_providerName),
        SLOT_CASE(73, get_KeySpec),
        SLOT_CASE(74, put_KeySpec),
        SLOT_CASE(75, get_GenKeyFlags),
        SLOT_CASE(76, put_GenKeyFlags),
        SLOT_CASE(77, get_DeleteRequestCert),
        SLOT_CASE(78, put_DeleteRequestCert),
        SLOT_CASE(79, get_WriteCertToCSP),
        SLOT_CASE(80, put_WriteCertToCSP),
        SLOT_CASE(81, enumProviders),
        SLOT_CASE(82, acceptPKCS7),
        SLOT_CASE(83, createPKCS10),
        SLOT_CASE(84, CAPI_PFXSignEx),
        SLOT_CASE(85, CAPI_CheckPFX),
        SLOT_CASE(86, CAPI_DeleteUsrCertEx),
        SLOT_CASE(87, CAPI_CheckPermission),
        SLOT_CASE(88, CAPIPureVerify),
        SLOT_CASE(89, CAPISetDisplayMessageFont),
        SLOT_CASE(90, CAPISignAndEncrypt),
        SLOT_CASE(91, CAPIDecryptAndVerify),
        SLOT_CASE(92, GetDecryptRtnCert),
        SLOT_CASE(93, CAPI_PFXPureSign),
        SLOT_CASE(94, CAPIUnRegisterCertificateEx),
        SLOT_CASE(95, acceptPKCS7Ex),
        SLOT_CASE(96, CAPISymmetricRawKeyEncrypt),
        SLOT_CASE(97, CAPISymmetricRawKeyDecrypt),
        SLOT_CASE(98, CAPIPKCS7GetEncryptedDigest),
        SLOT_CASE(99, createPKCS10Ex),
        SLOT_CASE(100, CAPI_InstallCert),
        SLOT_CASE(101, CAPI_WriteFile),
        SLOT_CASE(102, GetMyDocumentsPath),
        SLOT_CASE(103, CAPISymmetricEncryptFile),
        SLOT_CASE(104, CAPISymmetricDecryptFile),
        SLOT_CASE(105, CAPI_UsrCertGetContainerName),
        SLOT_CASE(106, CAPIPFXImportSCEx),
        SLOT_CASE(107, CAPIImportPKCS12Ex),
        SLOT_CASE(108, get_friendlyName),
        SLOT_CASE(109, put_friendlyName),
        SLOT_CASE(110, QelCAPIStockCertRegist),
        SLOT_CASE(111, QelCAPIStockCertConfig),
        SLOT_CASE(112, QelCAPIStockSign),
        SLOT_CASE(113, QelCAPIStockPureSign),
        SLOT_CASE(114, QelCAPIStockGetSN),
        SLOT_CASE(115, QelCAPIStockGetCert),
        SLOT_CASE(116, createFolder),
        SLOT_CASE(117, QUERYCATYPE),
    };
    return cases;
}

// For example, {"a0","101"} joined with "," gives "a0,101".
std::string join(const std::vector<std::string>& parts, const char* separator)
{
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i)
        out += (i ? separator : "") + parts[i];
    return out;
}

// The generated arguments never contain a tab or a line end, so the journal line can be expected
// without any escaping.
TEST_F(StandInTest, EveryMethodReachesItsSlot)
{
    ASSERT_EQ(slotCases().size(), 111u);
    IVellacorCAPIATL* c = component();
    ASSERT_NE(c, nullptr);
    for (const SlotCase& slotCase : slotCases()) {
        SCOPED_TRACE(std::to_string(slotCase.slot) + " " + slotCase.method);
        Outcome outcome = slotCase.call(c);
        // An ASSERT inside the loop stops the whole test at the first slot that fails.
        ASSERT_EQ(outcome.hr, S_OK);

        std::string expectedLine = std::to_string(slotCase.slot) + "\t" + slotCase.method;
        for (const std::string& argument : outcome.arguments)
            expectedLine += "\t" + argument;
        EXPECT_EQ(lastJournalLine(), expectedLine);

        // Every get_ in the table comes before its put_, so each getter reads a property that has
        // never been set: a null string or 0.
        std::string name = slotCase.method;
        bool getter = name.rfind("get_", 0) == 0;
        switch (outcome.kind) {
        case ResultKind::None:
            break;
        case ResultKind::Text:
            if (getter)
                EXPECT_FALSE(outcome.text.has_value()) << "a property never set reads as a null string";
            else
                EXPECT_EQ(outcome.text.value_or("<no string>"), name + "(" + join(outcome.arguments, ",") + ")");
            break;
        case ResultKind::Long:
            // A getter reads the unset value 0; any other method answers with its own slot number.
            EXPECT_EQ(outcome.number, getter ? 0 : slotCase.slot);
            break;
        case ResultKind::Variant: {
            std::vector<std::string> expected{"s:" + name};
            for (size_t i = 0; i < outcome.arguments.size(); ++i)
                expected.push_back((outcome.argumentIsLong[i] ? "l:" : "s:") + outcome.arguments[i]);
            EXPECT_EQ(outcome.variantItems, expected);
            break;
        }
        }
    }
    // Exactly one line per call, property calls included.
    EXPECT_EQ(journalLines().size(), 111u);
}

TEST_F(StandInTest, PropertiesAreStoredPerObject)
{
    IVellacorCAPIATL* c = component();
    ASSERT_NE(c, nullptr);
    _bstr_t sha("SHA256");
    ASSERT_EQ(c->put_HashAlgorithm(sha), S_OK);
    ASSERT_EQ(c->put_providerType(24), S_OK);
    // The stored UTF-16 is returned as it is, so non-ASCII text comes back unchanged.
    ASSERT_EQ(c->put_friendlyName(_bstr_t(u"n\u00e4me")), S_OK);

    _bstr_t text;
    ASSERT_EQ(c->get_HashAlgorithm(text.GetAddress()), S_OK);
    EXPECT_EQ(text, sha);
    LONG number = 0;
    ASSERT_EQ(c->get_providerType(&number), S_OK);
    EXPECT_EQ(number, 24);
    ASSERT_EQ(c->get_friendlyName(text.GetAddress()), S_OK);
    EXPECT_EQ(text, _bstr_t(u"n\u00e4me"));

    // A null string stores null; an empty one stays empty.
    ASSERT_EQ(c->put_HashAlgorithm(nullptr), S_OK);
    ASSERT_EQ(c->get_HashAlgorithm(text.GetAddress()), S_OK);
    // A null BSTR tests true with `!`.
    EXPECT_TRUE(!text);
    ASSERT_EQ(c->put_providerName(_bstr_t("")), S_OK);
    ASSERT_EQ(c->get_providerName(text.GetAddress()), S_OK);
    // An empty BSTR is not null, so it is stored and returned as empty text rather than reset.
    EXPECT_FALSE(!text);
    EXPECT_EQ(text.length(), 0u);

    // Another object has its own properties.
    IVellacorCAPIATLPtr other;
    // A new object starts with an empty map, so nothing set on `c` shows through.
    ASSERT_EQ(createComponent(other), S_OK);
    ASSERT_EQ(other->get_providerType(&number), S_OK);
    EXPECT_EQ(number, 0);
    ASSERT_EQ(other->get_friendlyName(text.GetAddress()), S_OK);
    EXPECT_TRUE(!text);
}

TEST_F(StandInTest, RenderingOfArguments)
{
    IVellacorCAPIATL* c = component();
    ASSERT_NE(c, nullptr);
    _bstr_t result;
    // A null string, non-ASCII text, a negative long.
    ASSERT_EQ(c->CAPICertGetSubject(nullptr, -7, result.GetAddress()), S_OK);
    EXPECT_EQ(result, _bstr_t("CAPICertGetSubject(<null>,-7)"));
    ASSERT_EQ(c->CAPICertGetIssuer(_bstr_t("\xE4\xB8\xAD"), 0, result.GetAddress()), S_OK);
    EXPECT_EQ(result, _bstr_t("CAPICertGetIssuer(\xE4\xB8\xAD,0)"));

    // A VARIANT argument as the text of its string; a null string as <null>.
    _variant_t title("CERTIFICATE");
    ASSERT_EQ(c->CAPIEncode(_bstr_t("data"), title, result.GetAddress()), S_OK);
    EXPECT_EQ(result, _bstr_t("CAPIEncode(data,CERTIFICATE)"));
    // A VT_BSTR whose string pointer is null renders as "<null>", the same as a null BSTR
    // argument.
    VARIANT nullTitle;
    VariantInit(&nullTitle);
    nullTitle.vt = VT_BSTR;
    ASSERT_EQ(c->CAPIDecode(_bstr_t(""), nullTitle, result.GetAddress()), S_OK);
    EXPECT_EQ(result, _bstr_t("CAPIDecode(,<null>)"));

    // Tabs and line ends are escaped in the journal only.
    ASSERT_EQ(c->CAPISetLanguage(_bstr_t("a\tb\nc"), nullptr), E_POINTER);
    // The tab and the line end in the argument appear escaped, so the journal line stays one line.
    EXPECT_EQ(lastJournalLine(), "20\tCAPISetLanguage\ta\\tb\\nc");
    ASSERT_EQ(c->createPKCS10(_bstr_t("x\ty"), nullptr, result.GetAddress()), S_OK);
    // The returned text keeps the raw tab; only the journal escapes.
    EXPECT_EQ(result, _bstr_t("createPKCS10(x\ty,<null>)"));
}

TEST_F(StandInTest, FailuresOnDemand)
{
    IVellacorCAPIATL* c = component();
    ASSERT_NE(c, nullptr);
    LONG number = 42;
    // The E_FAIL argument stops the call before any result is written, so `number` keeps 42.
    EXPECT_EQ(c->CAPIPureSign(_bstr_t("E_FAIL"), _bstr_t("s"), 1, 2, 3, &number), E_FAIL);
    EXPECT_EQ(number, 42) << "no output on failure";
    EXPECT_EQ(lastJournalLine(), "30\tCAPIPureSign\tE_FAIL\ts\t1\t2\t3") << "failing calls are journalled too";

    _bstr_t result;
    EXPECT_EQ(c->CAPIEncode(_bstr_t("d"), _variant_t("E_FAIL"), result.GetAddress()), E_FAIL);
    EXPECT_TRUE(!result);
    // Only the whole text counts.
    EXPECT_EQ(c->CAPIPureSign(_bstr_t("E_FAILED"), nullptr, 0, 0, 0, &number), S_OK);

    setenv("TOLVANEST_STANDIN_FAIL", "GetErrorCode, put_KeySpec", 1);
    EXPECT_EQ(c->GetErrorCode(&number), E_FAIL);
    EXPECT_EQ(c->put_KeySpec(2), E_FAIL);
    // get_KeySpec is not in the list, so it answers normally.
    EXPECT_EQ(c->get_KeySpec(&number), S_OK);
    EXPECT_EQ(number, 0) << "the failed put stored nothing";
    EXPECT_EQ(c->CAPI_CheckPermission(&number), S_OK);
    // 87 is the slot number of CAPI_CheckPermission, which shows the failure list affects only the
    // methods named in it.
    EXPECT_EQ(number, 87);

    // Stalls and windows answer normally (the stall's length is not timed here).
    ASSERT_EQ(c->CAPIGetCertSubject(_bstr_t("STALL 20"), _bstr_t("WINDOW Sign here"), 1, 2, nullptr), E_POINTER);
    ASSERT_EQ(c->CAPISelectCert(_bstr_t("STALL 20"), 0, 0, result.GetAddress()), S_OK);
    EXPECT_EQ(result, _bstr_t("CAPISelectCert(STALL 20,0,0)"));
}

TEST_F(StandInTest, CreationFailsAtTheStageAskedFor)
{
    struct Case {
        const char* stage;
        HRESULT expected;
    };
    // An empty stage matches none of the three stage names, so creation succeeds.
    const Case cases[] = {{"create", E_FAIL}, {"run", E_FAIL}, {"query", E_NOINTERFACE}, {"", S_OK}};
    for (const Case& c : cases) {
        setenv("TOLVANEST_STANDIN_FAIL_CREATE", c.stage, 1);
        IVellacorCAPIATLPtr created;
        EXPECT_EQ(createComponent(created), c.expected) << c.stage;
        // On failure the smart pointer stays empty, because each stage clears its out pointer or
        // never reaches it.
        EXPECT_EQ(bool(created), c.expected == S_OK) << c.stage;
    }
    // Each stage on its own: "run" does not stop creation, "query" does not
    // stop OleRun.
    setenv("TOLVANEST_STANDIN_FAIL_CREATE", "run", 1);
    IUnknown* unknown = nullptr;
    ASSERT_EQ(
        CoCreateInstance(CLSID_VellacorCAPIATL, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&unknown)),
        S_OK);
    EXPECT_EQ(OleRun(unknown), E_FAIL);
    setenv("TOLVANEST_STANDIN_FAIL_CREATE", "query", 1);
    // The "query" setting affects only the component's own interface ID; OleRun and IDispatch are
    // still served.
    EXPECT_EQ(OleRun(unknown), S_OK);
    IDispatch* dispatch = nullptr;
    EXPECT_EQ(unknown->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)), S_OK);
    dispatch->Release();
    // These raw pointers are released by hand here.
    unknown->Release();
}

TEST_F(StandInTest, NoJournalWithoutTheSetting)
{
    unsetenv("TOLVANEST_STANDIN_JOURNAL");
    IVellacorCAPIATL* c = component();
    ASSERT_NE(c, nullptr);
    LONG number = 0;
    ASSERT_EQ(c->GetErrorCode(&number), S_OK);
    EXPECT_TRUE(journalLines().empty());
}

TEST_F(StandInTest, BuildRegistersTheStandInInTheProgramFolder)
{
    // Points creation at the registry the build wrote, in place of the fixture's own.
    setenv("TOLVANEST_COM_REGISTRY", PROGRAM_FOLDER_REGISTRY, 1);
    IVellacorCAPIATLPtr created;
    ASSERT_EQ(createComponent(created), S_OK);
    LONG number = 0;
    ASSERT_EQ(created->GetErrorCode(&number), S_OK);
    EXPECT_EQ(number, 11);
}

TEST_F(StandInTest, CrashFaults)
{
    // The "threadsafe" style runs the statement in a freshly started copy of the test binary,
    // which creates its own component. "CRASH" writes to a page mapped with no access, and the
    // empty pattern accepts any output.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            IVellacorCAPIATL* c = component();
            LONG number = 0;
            c->CAPISetLanguage(_bstr_t("CRASH"), &number);
        },
        "");
}

}  // namespace

// The 127 component functions: one row each, in the order of their
// "TolvanestFunctionIndex" (the order initAdapter registers them in), each
// carried out by runComponentFunction (ComponentCall.cpp).
//
// A row reads like the function table it comes from:
//   componentFunction<&IVellacorCAPIATL::<method>, <slot>>(
//       <index>, "<registered name>",
//       {<JSON keys in the order of the method's arguments, with their kinds>},
//       <result kind>, <key check>),
// The registered name is also the one "Ready into component func: " and
// "Finish component func: " log ("ComponentAPI_<registered name>" in the
// runner's entry and failure lines). The compiler checks every row against the
// method's declaration (see the static_asserts below the table).
//
// Parameter kinds: kText, kInt, kTextAsVariant, and kSecret for parameters
// that carry a secret (PINs, passwords, raw keys, PFX contents): read like
// kText, and every copy of the value is overwritten with zeros before it is
// freed.
// Result kinds: kTextResult, kLongResult, kVariantResult, kNoResult ("0").
// Key check: kChecked functions answer "61016" without calling the component
// when a key is missing and "AdapterJsonKeyCheck" is "true"; kUnchecked ones
// (no parameters, and "GetVersion") never do.
//
// The eight properties are reachable under two pairs of names each:
// "TolvanestProperty_propput_X" / "TolvanestProperty_propget_X" (0-15) and
// "PutX" / "GetX" (76-89, 117-118); both pairs call the same two accessors.
#include "AdapterProject/ComponentCall.h"

#include "AdapterProject/AdapterState.h"
#include "TolvanestUtil/Adapter.h"

#include "Platform/AsciiText.h"

#include <array>
#include <cstddef>
#include <string_view>
#include <utility>

namespace {

// Each short name stands for one enum value so that a row of the table fits on a few lines.
// rowMatchesMethod accepts kText only where the method's argument at that position is a BSTR. If a
// row put kText where the declaration has a LONG, the static_assert on firstUnsoundRow would stop
// the build.
constexpr ParameterKind kText = ParameterKind::Text;
// kInt is accepted only against a LONG argument of the method. A missing key reads as 0, so an
// absent "iFlags" with the key check off reaches the component as 0.
constexpr ParameterKind kInt = ParameterKind::Int;
// kSecret fills the same BSTR argument as kText. firstUnsoundRow requires it on exactly the keys
// listed in kSecretKeys and on no other key. A new secret key therefore has to be added to that
// list and marked kSecret in its row, or the build stops.
constexpr ParameterKind kSecret = ParameterKind::Secret;
// kTextAsVariant is accepted only against a VARIANT argument. In this table it is used only for
// the "strPemTitle" key of CAPIEncode and CAPIDecode.
constexpr ParameterKind kTextAsVariant = ParameterKind::TextAsVariant;
// kNoResult matches a method whose last argument is not one of the three out pointer types, so
// MethodTraits leaves the signature's result as None. The runner then answers "0" after a
// successful call.
constexpr ResultKind kNoResult = ResultKind::None;
// kTextResult matches a method whose last argument is BSTR*. MethodTraits counts that argument as
// the out slot, not as an [in] argument.
constexpr ResultKind kTextResult = ResultKind::Text;
// kLongResult matches a method whose last argument is LONG*. The LONG written there becomes the
// decimal answer text.
constexpr ResultKind kLongResult = ResultKind::Long;
// kVariantResult matches a method whose last argument is VARIANT*. In this table only
// CAPIGetCertSubject and CAPIGetCertsEx use it.
constexpr ResultKind kVariantResult = ResultKind::Variant;
// kChecked is used by every row that has parameters, except GetVersion. firstUnsoundRow enforces
// only one direction of this rule: a row with no parameters must not be checked. A row with
// parameters may be either.
constexpr KeyCheck kChecked = KeyCheck::Checked;
// kUnchecked is used by every parameterless row and by GetVersion. GetVersion is the only row with
// a key that uses it, so a missing "flag" is read as 0 and never answers "61016".
constexpr KeyCheck kUnchecked = KeyCheck::Unchecked;

}  // namespace

// ---- the table ---------------------------------------------------------------------------

// clang-format off
extern constexpr ComponentFunction kComponentFunctions[kComponentFunctionCount] = {
    componentFunction<&IVellacorCAPIATL::put_HashAlgorithm, 68>(
        0, "TolvanestProperty_propput_HashAlgorithm",
        {{"pVal", kText}}, kNoResult, kChecked),
    componentFunction<&IVellacorCAPIATL::get_HashAlgorithm, 67>(
        1, "TolvanestProperty_propget_HashAlgorithm",
        {}, kTextResult, kUnchecked),
    componentFunction<&IVellacorCAPIATL::put_providerType, 70>(
        2, "TolvanestProperty_propput_providerType",
        {{"pVal", kInt}}, kNoResult, kChecked),
    componentFunction<&IVellacorCAPIATL::get_providerType, 69>(
        3, "TolvanestProperty_propget_providerType",
        {}, kLongResult, kUnchecked),
    componentFunction<&IVellacorCAPIATL::put_providerName, 72>(
        4, "TolvanestProperty_propput_providerName",
        {{"pVal", kText}}, kNoResult, kChecked),
    componentFunction<&IVellacorCAPIATL::get_providerName, 71>(
        5, "TolvanestProperty_propget_providerName",
        {}, kTextResult, kUnchecked),
    componentFunction<&IVellacorCAPIATL::put_KeySpec, 74>(
        6, "TolvanestProperty_propput_KeySpec",
        {{"pVal", kInt}}, kNoResult, kChecked),
    componentFunction<&IVellacorCAPIATL::get_KeySpec, 73>(
        7, "TolvanestProperty_propget_KeySpec",
        {}, kLongResult, kUnchecked),
    componentFunction<&IVellacorCAPIATL::put_GenKeyFlags, 76>(
        8, "TolvanestProperty_propput_GenKeyFlags",
        {{"pVal", kInt}}, kNoResult, kChecked),
    componentFunction<&IVellacorCAPIATL::get_GenKeyFlags, 75>(
        9, "TolvanestProperty_propget_GenKeyFlags",
        {}, kLongResult, kUnchecked),
    componentFunction<&IVellacorCAPIATL::put_DeleteRequestCert, 78>(
        10, "TolvanestProperty_propput_DeleteRequestCert",
        {{"pVal", kInt}}, kNoResult, kChecked),
    componentFunction<&IVellacorCAPIATL::get_DeleteRequestCert, 77>(
        11, "TolvanestProperty_propget_DeleteRequestCert",
        {}, kLongResult, kUnchecked),
    componentFunction<&IVellacorCAPIATL::put_WriteCertToCSP, 80>(
        12, "TolvanestProperty_propput_WriteCertToCSP",
        {{"pVal", kInt}}, kNoResult, kChecked),
    componentFunction<&IVellacorCAPIATL::get_WriteCertToCSP, 79>(
        13, "TolvanestProperty_propget_WriteCertToCSP",
        {}, kLongResult, kUnchecked),
    componentFunction<&IVellacorCAPIATL::put_friendlyName, 109>(
        14, "TolvanestProperty_propput_friendlyName",
        {{"pVal", kText}}, kNoResult, kChecked),
    componentFunction<&IVellacorCAPIATL::get_friendlyName, 108>(
        15, "TolvanestProperty_propget_friendlyName",
        {}, kTextResult, kUnchecked),
    componentFunction<&IVellacorCAPIATL::SetCodePage, 7>(
        16, "SetCodePage",
        {{"codepage", kInt}}, kNoResult, kChecked),
    componentFunction<&IVellacorCAPIATL::CAPIEncrypt, 8>(
        17, "CAPIEncrypt",
        {{"strSubject", kText}, {"istore", kInt}, {"iSelCertFlags", kInt}, {"bData", kText},
         {"Flags", kInt}, {"iKeyUsage", kInt}}, kTextResult, kChecked),
    componentFunction<&IVellacorCAPIATL::CAPIDecrypt, 9>(
        18, "CAPIDecrypt",
        {{"strCipher", kText}, {"Flags", kInt}, {"iKeyUsage", kInt}}, kTextResult, kChecked),
    componentFunction<&IVellacorCAPIATL::CAPIExportPKCS12, 10>(
        19, "CAPIExportPKCS12",
        {{"strSubject", kText}, {"Flags", kInt}, {"iKeyUsage", kInt}, {"strPassword", kSecret},
         {"strFilePath", kText}, {"strFileName", kText}}, kLongResult, kChecked),
    componentFunction<&IVellacorCAPIATL::GetErrorCode, 11>(
        20, "GetErrorCode",
        {}, kLongResult, kUnchecked),
    componentFunction<&IVellacorCAPIATL::CAPISymmetricEncrypt, 12>(
        21, "CAPISymmetricEncrypt",
        {{"iAlgor", kInt}, {"strPasswd", kSecret}, {"bData", kText}}, kTextResult, kChecked),
    componentFunction<&IVellacorCAPIATL::CAPISymmetricDecrypt, 13>(
        22, "CAPISymmetricDecrypt",
        {{"iAlgor", kInt}, {"strPasswd", kSecret}, {"cipher", kText}}, kTextResult, kChecked),
    componentFunction<&IVellacorCAPIATL::CAPICertGetSerialNumber, 14>(
        23, "CAPICertGetSerialNumber",
        {{"strCert", kText}, {"iFlags", kInt}}, kTextResult, kChecked),
    componentFunction<&IVellacorCAPIATL::CheckKeyUsage, 15>(
        24, "CheckKeyUsage",
        {{"iCheck", kInt}}, kNoResult, kChecked),
    componentFunction<&IVellacorCAPIATL::GetVerifyRtnSignerInfo, 16>(
        25, "GetVerifyRtnSignerInfo",
        {}, kTextResult, kUnchecked),
    componentFunction<&IVellacorCAPIATL::GetVerifyRtnCert, 17>(
        26, "GetVerifyRtnCert",
        {}, kTextResult, kUnchecked),
    componentFunction<&IVellacorCAPIATL::CAPICertGetDigest, 18>(
        27, "CAPICertGetDigest",
        {{"strCert", kText}, {"iFlags", kInt}}, kTextResult, kChecked),
    componentFunction<&IVellacorCAPIATL::CAPIShowCertificateDlg, 19>(
        28, "CAPIShowCertificateDlg",
        {{"strMsg", kText}, {"strCert", kText}}, kLongResult, kChecked),
    componentFunction<&IVellacorCAPIATL::CAPISetLanguage, 20>(
        29, "CAPISetLanguage",
        {{"strLanguage", kText}}, kLongResult, kChecked),
    componentFunction<&IVellacorCAPIATL::CAPIImportPKCS12, 21>(
        30, "CAPIImportPKCS12",
        {{"strPwd", kSecret}, {"strFilePath", kText}, {"strFileName", kText}, {"iFlags", kInt}},
        kLongResult, kChecked),
    componentFunction<&IVellacorCAPIATL::CAPIEncode, 22>(
        31, "CAPIEncode",
        {{"strData", kText}, {"strPemTitle", kTextAsVariant}}, kTextResult, kChecked),
    componentFunction<&IVellacorCAPIATL::CAPIDecode, 23>(
        32, "CAPIDecode",
        {{"strEncoded", kText}, {"strPemTitle", kTextAsVariant}}, kTextResult, kChecked),
    componentFunction<&IVellacorCAPIATL::CAPICertGetSubject, 24>(
        33, "CAPICertGetSubject",
        {{"strCert", kText}, {"iFlags", kInt}}, kTextResult, kChecked),
    componentFunction<&IVellacorCAPIATL::CAPICertGetIssuer, 25>(
        34, "CAPICertGetIssuer",
        {{"strCert", kText}, {"iFlags", kInt}}, kTextResult, kChecked),
    componentFunction<&IVellacorCAPIATL::CAPICertGetNotBefore, 26>(
        35, "CAPICertGetNotBefore",
        {{"strCert", kText}, {"iFlags", kInt}}, kTextResult, kChecked),
    componentFunction<&IVellacorCAPIATL::CAPICertGetNotAfter, 27>(
        36, "CAPICertGetNotAfter",
        {{"strCert", kText}, {"iFlags", kInt}}, kTextResult, kChecked),
    componentFunction<&IVellacorCAPIATL::CAPICertEncrypt, 28>(
        37, "CAPICertEncrypt",
        {{"strCert", kText}, {"bData", kText}, {"iFlags", kInt}}, kTextResult, kChecked),
    componentFunction<&IVellacorCAPIATL::CAPISetDisplayMessage, 29>(
        38, "CAPISetDisplayMessage",
        {{"strMessage", kText}}, kNoResult, kChecked),
    componentFunction<&IVellacorCAPIATL::CAPIPureSign, 30>(
        39, "CAPIPureSign",
        {{"strData", kText}, {"strSubject", kText}, {"iFlags", kInt}, {"iHashalg", kInt},
         {"iKeyUsage", kInt}}, kLongResult, kChecked),
    componentFunction<&IVellacorCAPIATL::CAPIGetRtnSignature, 31>(
        40, "CAPIGetRtnSignature",
        {}, kTextResult, kUnchecked),
    componentFunction<&IVellacorCAPIATL::CAPIGetRtnCert, 32>(
        41, "CAPIGetRtnCert",
        {}, kTextResult, kUnchecked),
    componentFunction<&IVellacorCAPIATL::CAPIRegisterCertificate, 33>(
        42, "CAPIRegisterCertificate",
        {{"strProvider", kText}}, kLongResult, kChecked),
    componentFunction<&IVellacorCAPIATL::CAPIPKCS7GetUserCertificate, 34>(
        43, "CAPIPKCS7GetUserCertificate",
        {{"p7cert", kText}}, kTextResult, kChecked),
    componentFunction<&IVellacorCAPIATL::CAPIGetCertSubject, 35>(
        44, "CAPIGetCertSubject",
        {{"subject", kText}, {"field", kText}, {"flag", kInt}, {"keyUsage", kInt}}, kVariantResult, kChecked),
    componentFunction<&IVellacorCAPIATL::CAPIShowDebugMessage, 36>(
        45, "CAPIShowDebugMessage",
        {{"bShow", kInt}}, kNoResult, kChecked),
    componentFunction<&IVellacorCAPIATL::CAPIGetCertsEx, 37>(
        46, "CAPIGetCertsEx",
        {{"provider", kText}, {"subject", kText}, {"flag", kInt}, {"keyUsage", kInt},
         {"disableATKeySpec", kInt}}, kVariantResult, kChecked),
    componentFunction<&IVellacorCAPIATL::CAPIRegisterCertificateEx, 38>(
        47, "CAPIRegisterCertificateEx",
        {{"strProvider", kText}, {"iDisableFlag", kInt}}, kLongResult, kChecked),
    componentFunction<&IVellacorCAPIATL::CAPIFileSign, 39>(
        48, "CAPIFileSign",
        {{"strFilePath", kText}, {"strSubject", kText}, {"strProvider", kText}, {"strPin", kSecret},
         {"iFlags", kInt}, {"iHashFlag", kInt}, {"iKeyUsage", kInt}}, kTextResult, kChecked),
    componentFunction<&IVellacorCAPIATL::CAPI_MultiSignInit, 40>(
        49, "CAPI_MultiSignInit",
        {{"strProvider", kText}, {"iFlags", kInt}}, kLongResult, kChecked),
    componentFunction<&IVellacorCAPIATL::CAPI_MultiSignEnd, 41>(
        50, "CAPI_MultiSignEnd",
        {{"iFlags", kInt}}, kNoResult, kChecked),
    componentFunction<&IVellacorCAPIATL::CAPISelectCert, 42>(
        51, "CAPISelectCert",
        {{"subject", kText}, {"Flags", kInt}, {"iKeyUsage", kInt}}, kTextResult, kChecked),
    componentFunction<&IVellacorCAPIATL::GetSignRtnContent, 43>(
        52, "GetSignRtnContent",
        {}, kTextResult, kUnchecked),
    componentFunction<&IVellacorCAPIATL::CAPIFileEncryptByCert, 44>(
        53, "CAPIFileEncryptByCert",
        {{"strCert", kText}, {"strFilePath", kText}, {"iFlags", kInt}}, kTextResult, kChecked),
    componentFunction<&IVellacorCAPIATL::CAPIDecrypt2File, 45>(
        54, "CAPIDecrypt2File",
        {{"strCipher", kText}, {"strOutFilePath", kText}, {"Flags", kInt}, {"iKeyUsage", kInt}},
        kLongResult, kChecked),
    componentFunction<&IVellacorCAPIATL::CAPIPFXImportSC, 46>(
        55, "CAPIPFXImportSC",
        {{"sPFXfilepath", kText}, {"strPasswd", kSecret}, {"strCSP", kText}, {"iFlags", kInt}},
        kLongResult, kChecked),
    componentFunction<&IVellacorCAPIATL::ssInit, 47>(
        56, "ssInit",
        {{"strCert", kText}, {"iFlags", kInt}}, kLongResult, kChecked),
    componentFunction<&IVellacorCAPIATL::ssGetEncSessionKey, 48>(
        57, "ssGetEncSessionKey",
        {{"iFlags", kInt}}, kTextResult, kChecked),
    componentFunction<&IVellacorCAPIATL::CAPI_UsrCertGetProvName, 49>(
        58, "CAPI_UsrCertGetProvName",
        {{"subject", kText}, {"Flags", kInt}, {"iKeyUsage", kInt}}, kTextResult, kChecked),
    componentFunction<&IVellacorCAPIATL::CAPI_DeleteUsrCert, 50>(
        59, "CAPI_DeleteUsrCert",
        {{"subject", kText}, {"flag", kInt}, {"keyUsage", kInt}}, kLongResult, kChecked),
    componentFunction<&IVellacorCAPIATL::CAPI_XGetUserCertificate, 51>(
        60, "CAPI_XGetUserCertificate",
        {{"strProvider", kText}, {"subject", kText}, {"Flags", kInt}, {"iKeyUsage", kInt}}, kTextResult, kChecked),
    componentFunction<&IVellacorCAPIATL::CAPI_AcceptPKCS7, 52>(
        61, "CAPI_AcceptPKCS7",
        {{"strCertificate", kText}, {"iFlags", kInt}}, kLongResult, kChecked),
    componentFunction<&IVellacorCAPIATL::CAPICertGetPublicKey, 53>(
        62, "CAPICertGetPublicKey",
        {{"strCert", kText}, {"iFlags", kInt}}, kTextResult, kChecked),
    componentFunction<&IVellacorCAPIATL::CAPI_ChangeP12Pwd, 54>(
        63, "CAPI_ChangeP12Pwd",
        {{"strPFXFilepath", kText}, {"strOldPwd", kSecret}, {"strNewPwd", kSecret}, {"iFlags", kInt}},
        kLongResult, kChecked),
    componentFunction<&IVellacorCAPIATL::CAPI_PFXSign, 55>(
        64, "CAPI_PFXSign",
        {{"sPFXfilepath", kText}, {"strPasswd", kSecret}, {"bData", kText}, {"iFlags", kInt},
         {"iHashFlags", kInt}, {"iKeyUsage", kInt}}, kTextResult, kChecked),
    componentFunction<&IVellacorCAPIATL::CAPI_GetPFXCertCount, 56>(
        65, "CAPI_GetPFXCertCount",
        {{"sPFXfilepath", kText}, {"strPasswd", kSecret}}, kLongResult, kChecked),
    componentFunction<&IVellacorCAPIATL::GetVersion, 57>(
        66, "GetVersion",
        {{"flag", kInt}}, kTextResult, kUnchecked),
    componentFunction<&IVellacorCAPIATL::CAPI_ReadFile, 58>(
        67, "CAPI_ReadFile",
        {{"strFilePath", kText}, {"Flags", kInt}}, kTextResult, kChecked),
    componentFunction<&IVellacorCAPIATL::CAPI_GetFilePath, 59>(
        68, "CAPI_GetFilePath",
        {{"title", kText}, {"typeDesc", kText}, {"fileType", kText}, {"initPath", kText},
         {"initFile", kText}}, kTextResult, kChecked),
    componentFunction<&IVellacorCAPIATL::CAPISign, 60>(
        69, "CAPISign",
        {{"strData", kText}, {"signcodepage", kText}, {"strSubject", kText}, {"bstrIssuer", kText},
         {"strProvider", kText}, {"strPin", kSecret}, {"iFlags", kInt}, {"iHashFlag", kInt},
         {"iKeyUsage", kInt}}, kTextResult, kChecked),
    componentFunction<&IVellacorCAPIATL::CAPIVerify, 61>(
        70, "CAPIVerify",
        {{"strSignature", kText}, {"bData", kText}, {"signcodepage", kText}, {"strSubject", kText},
         {"Flags", kInt}, {"iKeyUsage", kInt}, {"nTime", kInt}}, kLongResult, kChecked),
    componentFunction<&IVellacorCAPIATL::CAPI_PKCS7GetSignerCert, 62>(
        71, "CAPI_PKCS7GetSignerCert",
        {{"pkcs7signature", kText}, {"index", kInt}, {"Flags", kInt}}, kTextResult, kChecked),
    componentFunction<&IVellacorCAPIATL::CAPIGetVerifiedContent, 63>(
        72, "CAPIGetVerifiedContent",
        {{"pkcs7signature", kText}, {"reserved", kText}, {"Flags", kInt}}, kTextResult, kChecked),
    componentFunction<&IVellacorCAPIATL::CAPIVerifiedContent2File, 64>(
        73, "CAPIVerifiedContent2File",
        {{"pkcs7signature", kText}, {"reserved", kText}, {"Flags", kInt}, {"outfile", kText}},
        kLongResult, kChecked),
    componentFunction<&IVellacorCAPIATL::CAPIComposePKCS7, 65>(
        74, "CAPIComposePKCS7",
        {{"strCert", kText}, {"B64RawSignature", kText}, {"strData", kText}, {"iFlags", kInt}},
        kTextResult, kChecked),
    componentFunction<&IVellacorCAPIATL::GetTempPath, 66>(
        75, "GetTempPath",
        {}, kTextResult, kUnchecked),
    componentFunction<&IVellacorCAPIATL::get_HashAlgorithm, 67>(
        76, "GetHashAlgorithm",
        {}, kTextResult, kUnchecked),
    componentFunction<&IVellacorCAPIATL::put_HashAlgorithm, 68>(
        77, "PutHashAlgorithm",
        {{"pVal", kText}}, kNoResult, kChecked),
    componentFunction<&IVellacorCAPIATL::get_providerType, 69>(
        78, "GetproviderType",
        {}, kLongResult, kUnchecked),
    componentFunction<&IVellacorCAPIATL::put_providerType, 70>(
        79, "PutproviderType",
        {{"pVal", kInt}}, kNoResult, kChecked),
    componentFunction<&IVellacorCAPIATL::get_providerName, 71>(
        80, "GetproviderName",
        {}, kTextResult, kUnchecked),
    componentFunction<&IVellacorCAPIATL::put_providerName, 72>(
        81, "PutproviderName",
        {{"pVal", kText}}, kNoResult, kChecked),
    componentFunction<&IVellacorCAPIATL::get_KeySpec, 73>(
        82, "GetKeySpec",
        {}, kLongResult, kUnchecked),
    componentFunction<&IVellacorCAPIATL::put_KeySpec, 74>(
        83, "PutKeySpec",
        {{"pVal", kInt}}, kNoResult, kChecked),
    componentFunction<&IVellacorCAPIATL::get_GenKeyFlags, 75>(
        84, "GetGenKeyFlags",
        {}, kLongResult, kUnchecked),
    componentFunction<&IVellacorCAPIATL::put_GenKeyFlags, 76>(
        85, "PutGenKeyFlags",
        {{"pVal", kInt}}, kNoResult, kChecked),
    componentFunction<&IVellacorCAPIATL::get_DeleteRequestCert, 77>(
        86, "GetDeleteRequestCert",
        {}, kLongResult, kUnchecked),
    componentFunction<&IVellacorCAPIATL::put_DeleteRequestCert, 78>(
        87, "PutDeleteRequestCert",
        {{"pVal", kInt}}, kNoResult, kChecked),
    componentFunction<&IVellacorCAPIATL::get_WriteCertToCSP, 79>(
        88, "GetWriteCertToCSP",
        {}, kLongResult, kUnchecked),
    componentFunction<&IVellacorCAPIATL::put_WriteCertToCSP, 80>(
        89, "PutWriteCertToCSP",
        {{"pVal", kInt}}, kNoResult, kChecked),
    componentFunction<&IVellacorCAPIATL::enumProviders, 81>(
        90, "enumProviders",
        {{"dwIndex", kInt}, {"dwFlags", kInt}}, kTextResult, kChecked),
    componentFunction<&IVellacorCAPIATL::acceptPKCS7, 82>(
        91, "acceptPKCS7",
        {{"strCert", kText}}, kNoResult, kChecked),
    componentFunction<&IVellacorCAPIATL::createPKCS10, 83>(
        92, "createPKCS10",
        {{"dn", kText}, {"oid", kText}}, kTextResult, kChecked),
    componentFunction<&IVellacorCAPIATL::CAPI_PFXSignEx, 84>(
        93, "CAPI_PFXSignEx",
        {{"sB64PFX", kSecret}, {"strPasswd", kSecret}, {"bData", kText}, {"iFlags", kInt},
         {"iHashFlag", kInt}, {"iKeyUsage", kInt}}, kTextResult, kChecked),
    componentFunction<&IVellacorCAPIATL::CAPI_CheckPFX, 85>(
        94, "CAPI_CheckPFX",
        {{"sB64PFX", kSecret}, {"strPasswd", kSecret}, {"strSubject", kText}, {"iFlags", kInt},
         {"iKeyUsage", kInt}}, kLongResult, kChecked),
    componentFunction<&IVellacorCAPIATL::CAPI_DeleteUsrCertEx, 86>(
        95, "CAPI_DeleteUsrCertEx",
        {{"strProvider", kText}, {"subject", kText}, {"flag", kInt}, {"keyUsage", kInt}}, kLongResult, kChecked),
    componentFunction<&IVellacorCAPIATL::CAPI_CheckPermission, 87>(
        96, "CAPI_CheckPermission",
        {}, kLongResult, kUnchecked),
    componentFunction<&IVellacorCAPIATL::CAPIPureVerify, 88>(
        97, "CAPIPureVerify",
        {{"strSignature", kText}, {"strData", kText}, {"strSubject", kText}, {"iFlags", kInt},
         {"iHashalg", kInt}, {"iKeyUsage", kInt}}, kLongResult, kChecked),
    componentFunction<&IVellacorCAPIATL::CAPISetDisplayMessageFont, 89>(
        98, "CAPISetDisplayMessageFont",
        {{"font", kText}, {"size", kInt}}, kNoResult, kChecked),
    componentFunction<&IVellacorCAPIATL::CAPISignAndEncrypt, 90>(
        99, "CAPISignAndEncrypt",
        {{"bSignerSubject", kText}, {"bEncryptCert", kText}, {"bData", kText}, {"iFlags", kInt},
         {"iHashFlags", kInt}, {"iKeyUsage", kInt}}, kTextResult, kChecked),
    componentFunction<&IVellacorCAPIATL::CAPIDecryptAndVerify, 91>(
        100, "CAPIDecryptAndVerify",
        {{"bCipher", kText}, {"iSignerIndex", kInt}, {"iFlags", kInt}}, kTextResult, kChecked),
    componentFunction<&IVellacorCAPIATL::GetDecryptRtnCert, 92>(
        101, "GetDecryptRtnCert",
        {}, kTextResult, kUnchecked),
    componentFunction<&IVellacorCAPIATL::CAPI_PFXPureSign, 93>(
        102, "CAPI_PFXPureSign",
        {{"sPFXfilepath", kText}, {"strPasswd", kSecret}, {"bData", kText}, {"iFlags", kInt},
         {"iHashalg", kInt}, {"iKeyUsage", kInt}}, kLongResult, kChecked),
    componentFunction<&IVellacorCAPIATL::CAPIUnRegisterCertificateEx, 94>(
        103, "CAPIUnRegisterCertificateEx",
        {{"strProvider", kText}, {"iFlags", kInt}}, kLongResult, kChecked),
    componentFunction<&IVellacorCAPIATL::acceptPKCS7Ex, 95>(
        104, "acceptPKCS7Ex",
        {{"bCert", kText}, {"bPIN", kSecret}}, kNoResult, kChecked),
    componentFunction<&IVellacorCAPIATL::CAPISymmetricRawKeyEncrypt, 96>(
        105, "CAPISymmetricRawKeyEncrypt",
        {{"iAlgor", kInt}, {"strRawKey", kSecret}, {"strRawIV", kSecret}, {"bData", kText}}, kTextResult, kChecked),
    componentFunction<&IVellacorCAPIATL::CAPISymmetricRawKeyDecrypt, 97>(
        106, "CAPISymmetricRawKeyDecrypt",
        {{"iAlgor", kInt}, {"strRawKey", kSecret}, {"strRawIV", kSecret}, {"bCipher", kText}},
        kTextResult, kChecked),
    componentFunction<&IVellacorCAPIATL::CAPIPKCS7GetEncryptedDigest, 98>(
        107, "CAPIPKCS7GetEncryptedDigest",
        {{"pkcs7signature", kText}, {"Flags", kInt}}, kTextResult, kChecked),
    componentFunction<&IVellacorCAPIATL::createPKCS10Ex, 99>(
        108, "createPKCS10Ex",
        {{"dn", kText}, {"oid", kText}, {"bPIN", kSecret}}, kTextResult, kChecked),
    componentFunction<&IVellacorCAPIATL::CAPI_InstallCert, 100>(
        109, "CAPI_InstallCert",
        {{"strCertificate", kText}, {"iFlags", kInt}}, kLongResult, kChecked),
    componentFunction<&IVellacorCAPIATL::CAPI_WriteFile, 101>(
        110, "CAPI_WriteFile",
        {{"strB64Data", kText}, {"strFilePath", kText}, {"iFlags", kInt}}, kLongResult, kChecked),
    componentFunction<&IVellacorCAPIATL::GetMyDocumentsPath, 102>(
        111, "GetMyDocumentsPath",
        {}, kTextResult, kUnchecked),
    componentFunction<&IVellacorCAPIATL::CAPISymmetricEncryptFile, 103>(
        112, "CAPISymmetricEncryptFile",
        {{"iAlgor", kInt}, {"strPasswd", kSecret}, {"bSrcPath", kText}, {"bDstPath", kText}},
        kLongResult, kChecked),
    componentFunction<&IVellacorCAPIATL::CAPISymmetricDecryptFile, 104>(
        113, "CAPISymmetricDecryptFile",
        {{"iAlgor", kInt}, {"strPasswd", kSecret}, {"bSrcPath", kText}, {"bDstPath", kText}},
        kLongResult, kChecked),
    componentFunction<&IVellacorCAPIATL::CAPI_UsrCertGetContainerName, 105>(
        114, "CAPI_UsrCertGetContainerName",
        {{"subject", kText}, {"Flags", kInt}, {"iKeyUsage", kInt}}, kTextResult, kChecked),
    componentFunction<&IVellacorCAPIATL::CAPIPFXImportSCEx, 106>(
        115, "CAPIPFXImportSCEx",
        {{"sPFXfilepath", kText}, {"strPasswd", kSecret}, {"strCSP", kText}, {"strPin", kSecret},
         {"iFlags", kInt}}, kLongResult, kChecked),
    componentFunction<&IVellacorCAPIATL::CAPIImportPKCS12Ex, 107>(
        116, "CAPIImportPKCS12Ex",
        {{"strPwd", kSecret}, {"strFilePath", kText}, {"strFileName", kText}, {"strFriendlyName", kText},
         {"iFlags", kInt}}, kLongResult, kChecked),
    componentFunction<&IVellacorCAPIATL::get_friendlyName, 108>(
        117, "GetfriendlyName",
        {}, kTextResult, kUnchecked),
    componentFunction<&IVellacorCAPIATL::put_friendlyName, 109>(
        118, "PutfriendlyName",
        {{"pVal", kText}}, kNoResult, kChecked),
    componentFunction<&IVellacorCAPIATL::QelCAPIStockCertRegist, 110>(
        119, "QelCAPIStockCertRegist",
        {{"bUserID", kText}, {"bConsoleCode", kText}, {"bSubject", kText}, {"bCAPath", kText},
         {"bPassword", kSecret}}, kNoResult, kChecked),
    componentFunction<&IVellacorCAPIATL::QelCAPIStockCertConfig, 111>(
        120, "QelCAPIStockCertConfig",
        {{"bUserID", kText}, {"bConsoleCode", kText}, {"bSubject", kText}, {"iFlags", kInt}},
        kNoResult, kChecked),
    componentFunction<&IVellacorCAPIATL::QelCAPIStockSign, 112>(
        121, "QelCAPIStockSign",
        {{"bUserID", kText}, {"bConsoleCode", kText}, {"bSubject", kText}, {"bData", kText},
         {"iFlags", kInt}, {"iKeyUsage", kInt}}, kTextResult, kChecked),
    componentFunction<&IVellacorCAPIATL::QelCAPIStockPureSign, 113>(
        122, "QelCAPIStockPureSign",
        {{"bUserID", kText}, {"bConsoleCode", kText}, {"bSubject", kText}, {"bData", kText},
         {"iFlags", kInt}, {"iKeyUsage", kInt}}, kTextResult, kChecked),
    componentFunction<&IVellacorCAPIATL::QelCAPIStockGetSN, 114>(
        123, "QelCAPIStockGetSN",
        {}, kTextResult, kUnchecked),
    componentFunction<&IVellacorCAPIATL::QelCAPIStockGetCert, 115>(
        124, "QelCAPIStockGetCert",
        {}, kTextResult, kUnchecked),
    componentFunction<&IVellacorCAPIATL::createFolder, 116>(
        125, "createFolder",
        {{"bPath", kText}}, kLongResult, kChecked),
    componentFunction<&IVellacorCAPIATL::QUERYCATYPE, 117>(
        126, "QUERYCATYPE",
        {{"bID", kText}, {"bPage", kText}}, kTextResult, kChecked),
};
// clang-format on

// ---- checks of the table ------------------------------------------------------------

namespace {

// Keys whose values are secrets: every parameter under one of them is read
// as kSecret, and nothing else is.
constexpr const char* kSecretKeys[] = {"strPin",    "bPIN",      "strPassword", "strPasswd", "strPwd", "strOldPwd",
                                       "strNewPwd", "bPassword", "strRawKey",   "strRawIV",  "sB64PFX"};

// Runs at compile time inside firstUnsoundRow, as a linear search through kSecretKeys. The match
// is exact and case-sensitive, so a key spelled "strpin" would not count as a secret. A kSecret
// parameter under that key would then make its row fail the table check.
constexpr bool isSecretKey(const char* key)
{
    // Compares text through std::string_view rather than comparing pointers. Two equal string
    // literals need not share one address, so a pointer compare could miss a listed key.
    for (const char* secret : kSecretKeys)
        if (std::string_view(key) == secret)
            return true;
    // A key not in the list counts as not secret. A kSecret parameter under such a key makes its
    // row fail, and a kText parameter under it passes.
    return false;
}

// The index of the first row that breaks a rule, or -1: index = position,
// keys and result as the method declares them, no key check without
// parameters, secrets read as kSecret, names unique without regard to case.
// (A failing check shows the row's index.)
constexpr int32_t firstUnsoundRow()
{
    // Visits the rows in order and returns at the first rule that breaks. When several rows are
    // wrong, only the lowest index among them is reported.
    for (int32_t i = 0; i < kComponentFunctionCount; ++i) {
        // The table is constexpr, so this reference and everything read through it is evaluated by
        // the compiler, not at run time.
        const ComponentFunction& row = kComponentFunctions[i];
        // The position must equal the index, because componentHandler<Index> finds its row by
        // position. rowMatchesMethod then compares the key count with the [in] argument count,
        // each key's kind with its argument type, and the result kind with the out type. For
        // example, row 17 (CAPIEncrypt) has six keys, so the method must declare six [in]
        // arguments followed by a BSTR*.
        if (row.index != i || !rowMatchesMethod(row))
            return i;
        // A row with no keys must be Unchecked, matching the rule that functions without
        // parameters never check. Marking such a row kChecked fails here.
        if (row.parameterCount == 0 && row.keyCheck != KeyCheck::Unchecked)
            return i;
        // A key's presence in kSecretKeys must agree with its kind being Secret, in both
        // directions. For row 19 (CAPIExportPKCS12), "strPassword" is listed and is kSecret, so it
        // passes. "strFilePath" is not listed and is kText, so it passes too.
        for (int32_t p = 0; p < row.parameterCount; ++p)
            if (isSecretKey(row.parameters[p].key) != (row.parameters[p].kind == ParameterKind::Secret))
                return i;
        // Each name is compared with every earlier row, ignoring case, which is 127 × 126 / 2 =
        // 8001 comparisons at compile time. "PutHashAlgorithm" and
        // "TolvanestProperty_propput_HashAlgorithm" differ, so the two names for one accessor both
        // pass. A second "puthashalgorithm" would fail.
        for (int32_t j = 0; j < i; ++j)
            if (platform::equalNoCase(row.name, kComponentFunctions[j].name))
                return i;
    }
    // -1 means every row passed every rule above.
    return -1;
}

// The table is declared with kComponentFunctionCount elements, so this holds for the declared
// bound. Too many initialisers would already fail to compile.
static_assert(sizeof kComponentFunctions / sizeof kComponentFunctions[0] == size_t(kComponentFunctionCount));
// If the table had fewer than 127 initialisers, the remaining rows would be zero-filled. Each such
// row has index 0 at a position of at least 1, so this check would fail there. A row that
// disagrees with its method therefore stops the build instead of passing wrongly typed arguments
// through the COM call.
static_assert(firstUnsoundRow() == -1, "a row of the table disagrees with its method or the table's rules");

// ---- handlers and registration ----------------------------------------------------------

// The handler registered for row Index (the function map holds plain
// function pointers, one per function).
template <int32_t Index>
void componentHandler(const TolvanestJson* map)
{
    // The row number is a template argument, so each row gets its own plain function with no
    // captured state. That is what lets it be stored in the function map, which holds only
    // function pointers. The function receives the request map and hands both the row and the map
    // to the runner.
    runComponentFunction(kComponentFunctions[Index], map);
}

// Expands an index pack into an array holding one handler per index. The address of each
// componentHandler<I> must convert to AdapterFunction, so a handler with a different signature
// would not compile.
template <size_t... Index>
constexpr std::array<AdapterFunction, sizeof...(Index)> handlersFor(std::index_sequence<Index...>)
{
    // Each pack element instantiates the handler for one index. For example, index_sequence<0, 1,
    // 2> gives {&componentHandler<0>, &componentHandler<1>, &componentHandler<2>}, so element i is
    // always the handler of row i.
    return {&componentHandler<int32_t(Index)>...};
}

// Built at compile time with exactly kComponentFunctionCount entries. Position i holds the handler
// of row i, which is the pairing the registration loop depends on.
constexpr std::array<AdapterFunction, size_t(kComponentFunctionCount)> kComponentHandlers =
    handlersFor(std::make_index_sequence<size_t(kComponentFunctionCount)>{});

}  // namespace

// Registers the rows in order 0 to 126. Each function's "TolvanestFunctionIndex" is its
// registration order, so this order must match the row index that firstUnsoundRow checks against
// the row's position.
void registerComponentFunctions()
{
    // The handler and the name both come from position i, so each registered name runs its own
    // row. The two names of a property, for example row 0 and row 77 for put_HashAlgorithm, are
    // registered separately and run separate rows that call the same accessor.
    for (int32_t i = 0; i < kComponentFunctionCount; ++i)
        registerAdapterFunction(kComponentHandlers[size_t(i)], kComponentFunctions[i].name);
}

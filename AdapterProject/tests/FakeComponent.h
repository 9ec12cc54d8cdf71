// A component object for the tests of the adapter's internals: it answers
// every method of IVellacorCAPIATL in a fixed way and can be told to succeed
// without writing its out value or to fail. It keeps no copy of what it is
// given on the heap: it only compares the strings it receives with the ones a
// test watches for, so a test that looks for secrets in freed memory sees the
// adapter's copies alone.
#pragma once

#include "AdapterProject/IVellacorCAPIATL.h"

#include <cstddef>
#include <cstring>
#include <string>

// X(slot, method, (parameters), (out pointer or nullptr, [in] arguments)).
// clang-format off
#define FAKE_COMPONENT_METHODS(X) \
    X(7, SetCodePage, (LONG codepage), (nullptr, codepage)) \
    X(8, CAPIEncrypt, (BSTR strSubject, LONG istore, LONG iSelCertFlags, BSTR bData, LONG Flags, LONG iKeyUsage, BSTR* pResult), (pResult, strSubject, istore, iSelCertFlags, bData, Flags, iKeyUsage)) \
    X(9, CAPIDecrypt, (BSTR strCipher, LONG Flags, LONG iKeyUsage, BSTR* pResult), (pResult, strCipher, Flags, iKeyUsage)) \
    X(10, CAPIExportPKCS12, (BSTR strSubject, LONG Flags, LONG iKeyUsage, BSTR strPassword, BSTR strFilePath, BSTR strFileName, LONG* pResult), (pResult, strSubject, Flags, iKeyUsage, strPassword, strFilePath, strFileName)) \
    X(11, GetErrorCode, (LONG* pResult), (pResult)) \
    X(12, CAPISymmetricEncrypt, (LONG iAlgor, BSTR strPasswd, BSTR bData, BSTR* pResult), (pResult, iAlgor, strPasswd, bData)) \
    X(13, CAPISymmetricDecrypt, (LONG iAlgor, BSTR strPasswd, BSTR cipher, BSTR* pResult), (pResult, iAlgor, strPasswd, cipher)) \
    X(14, CAPICertGetSerialNumber, (BSTR strCert, LONG iFlags, BSTR* pResult), (pResult, strCert, iFlags)) \
    X(15, CheckKeyUsage, (LONG iCheck), (nullptr, iCheck)) \
    X(16, GetVerifyRtnSignerInfo, (BSTR* pResult), (pResult)) \
    X(17, GetVerifyRtnCert, (BSTR* pResult), (pResult)) \
    X(18, CAPICertGetDigest, (BSTR strCert, LONG iFlags, BSTR* pResult), (pResult, strCert, iFlags)) \
    X(19, CAPIShowCertificateDlg, (BSTR strMsg, BSTR strCert, LONG* pResult), (pResult, strMsg, strCert)) \
    X(20, CAPISetLanguage, (BSTR strLanguage, LONG* pResult), (pResult, strLanguage)) \
    X(21, CAPIImportPKCS12, (BSTR strPwd, BSTR strFilePath, BSTR strFileName, LONG iFlags, LONG* pResult), (pResult, strPwd, strFilePath, strFileName, iFlags)) \
    X(22, CAPIEncode, (BSTR strData, VARIANT strPemTitle, BSTR* pResult), (pResult, strData, strPemTitle)) \
    X(23, CAPIDecode, (BSTR strEncoded, VARIANT strPemTitle, BSTR* pResult), (pResult, strEncoded, strPemTitle)) \
    X(24, CAPICertGetSubject, (BSTR strCert, LONG iFlags, BSTR* pResult), (pResult, strCert, iFlags)) \
    X(25, CAPICertGetIssuer, (BSTR strCert, LONG iFlags, BSTR* pResult), (pResult, strCert, iFlags)) \
    X(26, CAPICertGetNotBefore, (BSTR strCert, LONG iFlags, BSTR* pResult), (pResult, strCert, iFlags)) \
    X(27, CAPICertGetNotAfter, (BSTR strCert, LONG iFlags, BSTR* pResult), (pResult, strCert, iFlags)) \
    X(28, CAPICertEncrypt, (BSTR strCert, BSTR bData, LONG iFlags, BSTR* pResult), (pResult, strCert, bData, iFlags)) \
    X(29, CAPISetDisplayMessage, (BSTR strMessage), (nullptr, strMessage)) \
    X(30, CAPIPureSign, (BSTR strData, BSTR strSubject, LONG iFlags, LONG iHashalg, LONG iKeyUsage, LONG* pResult), (pResult, strData, strSubject, iFlags, iHashalg, iKeyUsage)) \
    X(31, CAPIGetRtnSignature, (BSTR* pResult), (pResult)) \
    X(32, CAPIGetRtnCert, (BSTR* pResult), (pResult)) \
    X(33, CAPIRegisterCertificate, (BSTR strProvider, LONG* pResult), (pResult, strProvider)) \
    X(34, CAPIPKCS7GetUserCertificate, (BSTR p7cert, BSTR* pResult), (pResult, p7cert)) \
    X(35, CAPIGetCertSubject, (BSTR subject, BSTR field, LONG flag, LONG keyUsage, VARIANT* pResult), (pResult, subject, field, flag, keyUsage)) \
    X(36, CAPIShowDebugMessage, (LONG bShow), (nullptr, bShow)) \
    X(37, CAPIGetCertsEx, (BSTR provider, BSTR subject, LONG flag, LONG keyUsage, LONG disableATKeySpec, VARIANT* pResult), (pResult, provider, subject, flag, keyUsage, disableATKeySpec)) \
    X(38, CAPIRegisterCertificateEx, (BSTR strProvider, LONG iDisableFlag, LONG* pResult), (pResult, strProvider, iDisableFlag)) \
    X(39, CAPIFileSign, (BSTR strFilePath, BSTR strSubject, BSTR strProvider, BSTR strPin, LONG iFlags, LONG iHashFlag, LONG iKeyUsage, BSTR* pResult), (pResult, strFilePath, strSubject, strProvider, strPin, iFlags, iHashFlag, iKeyUsage)) \
    X(40, CAPI_MultiSignInit, (BSTR strProvider, LONG iFlags, LONG* pResult), (pResult, strProvider, iFlags)) \
    X(41, CAPI_MultiSignEnd, (LONG iFlags), (nullptr, iFlags)) \
    X(42, CAPISelectCert, (BSTR subject, LONG Flags, LONG iKeyUsage, BSTR* pResult), (pResult, subject, Flags, iKeyUsage)) \
    X(43, GetSignRtnContent, (BSTR* pResult), (pResult)) \
    X(44, CAPIFileEncryptByCert, (BSTR strCert, BSTR strFilePath, LONG iFlags, BSTR* pResult), (pResult, strCert, strFilePath, iFlags)) \
    X(45, CAPIDecrypt2File, (BSTR strCipher, BSTR strOutFilePath, LONG Flags, LONG iKeyUsage, LONG* pResult), (pResult, strCipher, strOutFilePath, Flags, iKeyUsage)) \
    X(46, CAPIPFXImportSC, (BSTR sPFXfilepath, BSTR strPasswd, BSTR strCSP, LONG iFlags, LONG* pResult), (pResult, sPFXfilepath, strPasswd, strCSP, iFlags)) \
    X(47, ssInit, (BSTR strCert, LONG iFlags, LONG* pResult), (pResult, strCert, iFlags)) \
    X(48, ssGetEncSessionKey, (LONG iFlags, BSTR* pResult), (pResult, iFlags)) \
    X(49, CAPI_UsrCertGetProvName, (BSTR subject, LONG Flags, LONG iKeyUsage, BSTR* pResult), (pResult, subject, Flags, iKeyUsage)) \
    X(50, CAPI_DeleteUsrCert, (BSTR subject, LONG flag, LONG keyUsage, LONG* pResult), (pResult, subject, flag, keyUsage)) \
    X(51, CAPI_XGetUserCertificate, (BSTR strProvider, BSTR subject, LONG Flags, LONG iKeyUsage, BSTR* pResult), (pResult, strProvider, subject, Flags, iKeyUsage)) \
    X(52, CAPI_AcceptPKCS7, (BSTR strCertificate, LONG iFlags, LONG* pResult), (pResult, strCertificate, iFlags)) \
    X(53, CAPICertGetPublicKey, (BSTR strCert, LONG iFlags, BSTR* pResult), (pResult, strCert, iFlags)) \
    X(54, CAPI_ChangeP12Pwd, (BSTR strPFXFilepath, BSTR strOldPwd, BSTR strNewPwd, LONG iFlags, LONG* pResult), (pResult, strPFXFilepath, strOldPwd, strNewPwd, iFlags)) \
    X(55, CAPI_PFXSign, (BSTR sPFXfilepath, BSTR strPasswd, BSTR bData, LONG iFlags, LONG iHashFlags, LONG iKeyUsage, BSTR* pResult), (pResult, sPFXfilepath, strPasswd, bData, iFlags, iHashFlags, iKeyUsage)) \
    X(56, CAPI_GetPFXCertCount, (BSTR sPFXfilepath, BSTR strPasswd, LONG* pResult), (pResult, sPFXfilepath, strPasswd)) \
    X(57, GetVersion, (LONG flag, BSTR* pResult), (pResult, flag)) \
    X(58, CAPI_ReadFile, (BSTR strFilePath, LONG Flags, BSTR* pResult), (pResult, strFilePath, Flags)) \
    X(59, CAPI_GetFilePath, (BSTR title, BSTR typeDesc, BSTR fileType, BSTR initPath, BSTR initFile, BSTR* pResult), (pResult, title, typeDesc, fileType, initPath, initFile)) \
    X(60, CAPISign, (BSTR strData, BSTR signcodepage, BSTR strSubject, BSTR bstrIssuer, BSTR strProvider, BSTR strPin, LONG iFlags, LONG iHashFlag, LONG iKeyUsage, BSTR* pResult), (pResult, strData, signcodepage, strSubject, bstrIssuer, strProvider, strPin, iFlags, iHashFlag, iKeyUsage)) \
    X(61, CAPIVerify, (BSTR strSignature, BSTR bData, BSTR signcodepage, BSTR strSubject, LONG Flags, LONG iKeyUsage, LONG nTime, LONG* pResult), (pResult, strSignature, bData, signcodepage, strSubject, Flags, iKeyUsage, nTime)) \
    X(62, CAPI_PKCS7GetSignerCert, (BSTR pkcs7signature, LONG index, LONG Flags, BSTR* pResult), (pResult, pkcs7signature, index, Flags)) \
    X(63, CAPIGetVerifiedContent, (BSTR pkcs7signature, BSTR reserved, LONG Flags, BSTR* pResult), (pResult, pkcs7signature, reserved, Flags)) \
    X(64, CAPIVerifiedContent2File, (BSTR pkcs7signature, BSTR reserved, LONG Flags, BSTR outfile, LONG* pResult), (pResult, pkcs7signature, reserved, Flags, outfile)) \
    X(65, CAPIComposePKCS7, (BSTR strCert, BSTR B64RawSignature, BSTR strData, LONG iFlags, BSTR* pResult), (pResult, strCert, B64RawSignature, strData, iFlags)) \
    X(66, GetTempPath, (BSTR* pResult), (pResult)) \
    X(67, get_HashAlgorithm, (BSTR* pVal), (pVal)) \
    X(68, put_HashAlgorithm, (BSTR pVal), (nullptr, pVal)) \
    X(69, get_providerType, (LONG* pVal), (pVal)) \
    X(70, put_providerType, (LONG pVal), (nullptr, pVal)) \
    X(71, get_providerName, (BSTR* pVal), (pVal)) \
    X(72, put_providerName, (BSTR pVal), (nullptr, pVal)) \
    X(73, get_KeySpec, (LONG* pVal), (pVal)) \
    X(74, put_KeySpec, (LONG pVal), (nullptr, pVal)) \
    X(75, get_GenKeyFlags, (LONG* pVal), (pVal)) \
    X(76, put_GenKeyFlags, (LONG pVal), (nullptr, pVal)) \
    X(77, get_DeleteRequestCert, (LONG* pVal), (pVal)) \
    X(78, put_DeleteRequestCert, (LONG pVal), (nullptr, pVal)) \
    X(79, get_WriteCertToCSP, (LONG* pVal), (pVal)) \
    X(80, put_WriteCertToCSP, (LONG pVal), (nullptr, pVal)) \
    X(81, enumProviders, (LONG dwIndex, LONG dwFlags, BSTR* pResult), (pResult, dwIndex, dwFlags)) \
    X(82, acceptPKCS7, (BSTR strCert), (nullptr, strCert)) \
    X(83, createPKCS10, (BSTR dn, BSTR oid, BSTR* pResult), (pResult, dn, oid)) \
    X(84, CAPI_PFXSignEx, (BSTR sB64PFX, BSTR strPasswd, BSTR bData, LONG iFlags, LONG iHashFlag, LONG iKeyUsage, BSTR* pResult), (pResult, sB64PFX, strPasswd, bData, iFlags, iHashFlag, iKeyUsage)) \
    X(85, CAPI_CheckPFX, (BSTR sB64PFX, BSTR strPasswd, BSTR strSubject, LONG iFlags, LONG iKeyUsage, LONG* pResult), (pResult, sB64PFX, strPasswd, strSubject, iFlags, iKeyUsage)) \
    X(86, CAPI_DeleteUsrCertEx, (BSTR strProvider, BSTR subject, LONG flag, LONG keyUsage, LONG* pResult), (pResult, strProvider, subject, flag, keyUsage)) \
    X(87, CAPI_CheckPermission, (LONG* pResult), (pResult)) \
    X(88, CAPIPureVerify, (BSTR strSignature, BSTR strData, BSTR strSubject, LONG iFlags, LONG iHashalg, LONG iKeyUsage, LONG* pResult), (pResult, strSignature, strData, strSubject, iFlags, iHashalg, iKeyUsage)) \
    X(89, CAPISetDisplayMessageFont, (BSTR font, LONG size), (nullptr, font, size)) \
    X(90, CAPISignAndEncrypt, (BSTR bSignerSubject, BSTR bEncryptCert, BSTR bData, LONG iFlags, LONG iHashFlags, LONG iKeyUsage, BSTR* pResult), (pResult, bSignerSubject, bEncryptCert, bData, iFlags, iHashFlags, iKeyUsage)) \
    X(91, CAPIDecryptAndVerify, (BSTR bCipher, LONG iSignerIndex, LONG iFlags, BSTR* pResult), (pResult, bCipher, iSignerIndex, iFlags)) \
    X(92, GetDecryptRtnCert, (BSTR* pResult), (pResult)) \
    X(93, CAPI_PFXPureSign, (BSTR sPFXfilepath, BSTR strPasswd, BSTR bData, LONG iFlags, LONG iHashalg, LONG iKeyUsage, LONG* pResult), (pResult, sPFXfilepath, strPasswd, bData, iFlags, iHashalg, iKeyUsage)) \
    X(94, CAPIUnRegisterCertificateEx, (BSTR strProvider, LONG iFlags, LONG* pResult), (pResult, strProvider, iFlags)) \
    X(95, acceptPKCS7Ex, (BSTR bCert, BSTR bPIN), (nullptr, bCert, bPIN)) \
    X(96, CAPISymmetricRawKeyEncrypt, (LONG iAlgor, BSTR strRawKey, BSTR strRawIV, BSTR bData, BSTR* pResult), (pResult, iAlgor, strRawKey, strRawIV, bData)) \
    X(97, CAPISymmetricRawKeyDecrypt, (LONG iAlgor, BSTR strRawKey, BSTR strRawIV, BSTR bCipher, BSTR* pResult), (pResult, iAlgor, strRawKey, strRawIV, bCipher)) \
    X(98, CAPIPKCS7GetEncryptedDigest, (BSTR pkcs7signature, LONG Flags, BSTR* pResult), (pResult, pkcs7signature, Flags)) \
    X(99, createPKCS10Ex, (BSTR dn, BSTR oid, BSTR bPIN, BSTR* pResult), (pResult, dn, oid, bPIN)) \
    X(100, CAPI_InstallCert, (BSTR strCertificate, LONG iFlags, LONG* pResult), (pResult, strCertificate, iFlags)) \
    X(101, CAPI_WriteFile, (BSTR strB64Data, BSTR strFilePath, LONG iFlags, LONG* pResult), (pResult, strB64Data, strFilePath, iFlags)) \
    X(102, GetMyDocumentsPath, (BSTR* pResult), (pResult)) \
    X(103, CAPISymmetricEncryptFile, (LONG iAlgor, BSTR strPasswd, BSTR bSrcPath, BSTR bDstPath, LONG* pResult), (pResult, iAlgor, strPasswd, bSrcPath, bDstPath)) \
    X(104, CAPISymmetricDecryptFile, (LONG iAlgor, BSTR strPasswd, BSTR bSrcPath, BSTR bDstPath, LONG* pResult), (pResult, iAlgor, strPasswd, bSrcPath, bDstPath)) \
    X(105, CAPI_UsrCertGetContainerName, (BSTR subject, LONG Flags, LONG iKeyUsage, BSTR* pResult), (pResult, subject, Flags, iKeyUsage)) \
    X(106, CAPIPFXImportSCEx, (BSTR sPFXfilepath, BSTR strPasswd, BSTR strCSP, BSTR strPin, LONG iFlags, LONG* pResult), (pResult, sPFXfilepath, strPasswd, strCSP, strPin, iFlags)) \
    X(107, CAPIImportPKCS12Ex, (BSTR strPwd, BSTR strFilePath, BSTR strFileName, BSTR strFriendlyName, LONG iFlags, LONG* pResult), (pResult, strPwd, strFilePath, strFileName, strFriendlyName, iFlags)) \
    X(108, get_friendlyName, (BSTR* pVal), (pVal)) \
    X(109, put_friendlyName, (BSTR pVal), (nullptr, pVal)) \
    X(110, QelCAPIStockCertRegist, (BSTR bUserID, BSTR bConsoleCode, BSTR bSubject, BSTR bCAPath, BSTR bPassword), (nullptr, bUserID, bConsoleCode, bSubject, bCAPath, bPassword)) \
    X(111, QelCAPIStockCertConfig, (BSTR bUserID, BSTR bConsoleCode, BSTR bSubject, LONG iFlags), (nullptr, bUserID, bConsoleCode, bSubject, iFlags)) \
    X(112, QelCAPIStockSign, (BSTR bUserID, BSTR bConsoleCode, BSTR bSubject, BSTR bData, LONG iFlags, LONG iKeyUsage, BSTR* pResult), (pResult, bUserID, bConsoleCode, bSubject, bData, iFlags, iKeyUsage)) \
    X(113, QelCAPIStockPureSign, (BSTR bUserID, BSTR bConsoleCode, BSTR bSubject, BSTR bData, LONG iFlags, LONG iKeyUsage, BSTR* pResult), (pResult, bUserID, bConsoleCode, bSubject, bData, iFlags, iKeyUsage)) \
    X(114, QelCAPIStockGetSN, (BSTR* pResult), (pResult)) \
    X(115, QelCAPIStockGetCert, (BSTR* pResult), (pResult)) \
    X(116, createFolder, (BSTR bPath, LONG* pResult), (pResult, bPath)) \
    X(117, QUERYCATYPE, (BSTR bID, BSTR bPage, BSTR* pResult), (pResult, bID, bPage))
// clang-format on

class FakeComponent final : public IVellacorCAPIATL {
public:
    // Chosen per test before the calls. Every mode still counts the call and looks at its string
    // arguments before returning.
    enum class Mode {
        Answer,             // S_OK with an out value: "fake answer", 4711, or ["fake", 5]
        SucceedWithoutOut,  // S_OK, out value left as the caller set it
        Fail,               // E_FAIL
    };

    // Starts in Answer, so an untouched fake writes the fixed out values.
    Mode mode = Mode::Answer;
    // Runs after the out value has been written (Mode::Answer).
    void (*afterAnswer)() = nullptr;
    // Counts every call through the method list, whatever the mode, including failing ones.
    int calls = 0;
    // Slot of the most recent call, the first field of the method list entries. A test can check
    // which interface method the adapter reached.
    int lastSlot = 0;
    // Strings to watch for among the [in] arguments (not owned).
    static constexpr int kWatchRoom = 4;
    // Up to four watched strings. Each seen flag turns true once an [in] BSTR with exactly that
    // text arrives, and stays true until watch resets it.
    const char16_t* watched[kWatchRoom] = {};
    bool seen[kWatchRoom] = {};

    // i must lie in 0 to kWatchRoom - 1; there is no bounds check. Setting a watch also clears its
    // seen flag, so earlier calls do not count for the new text. Passing nullptr turns the entry
    // off, since look skips null entries.
    void watch(int i, const char16_t* text)
    {
        watched[i] = text;
        seen[i] = false;
    }

    // A null out pointer gives E_POINTER before anything is written. Otherwise the out pointer is
    // cleared first, so a refused interface leaves it null.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override
    {
        if (!ppvObject)
            return E_POINTER;
        *ppvObject = nullptr;
        // Only IUnknown, IDispatch and the component interface are accepted. All three get the
        // same pointer, cast to the component interface.
        if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IDispatch) &&
            !IsEqualIID(riid, IID_IVellacorCAPIATL))
            return E_NOINTERFACE;
        *ppvObject = static_cast<IVellacorCAPIATL*>(this);
        // A successful QueryInterface hands out a reference, as COM requires, so the caller's
        // Release keeps the count balanced.
        AddRef();
        return S_OK;
    }
    // The object lives as long as the test; the count only shows balance.
    ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(++references); }
    // Never deletes the object, even at zero. references can drop below zero if the adapter
    // releases more than it acquired, which a test can check afterwards.
    ULONG STDMETHODCALLTYPE Release() override { return ULONG(--references); }
    // Reports zero type-information interfaces, so a caller learns that GetTypeInfo has nothing to
    // give.
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* pctinfo) override
    {
        if (pctinfo)
            *pctinfo = 0;
        return S_OK;
    }
    // The out pointer is cleared before refusing, so a caller that ignores the HRESULT still sees
    // null.
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo) override
    {
        if (ppTInfo)
            *ppTInfo = nullptr;
        return E_NOTIMPL;
    }
    // Name lookup is refused, so late-bound use fails.
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    // Dispatch calls are refused. The fake answers only calls made through the vtable methods
    // generated from the method list.
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
    {
        return E_NOTIMPL;
    }

// Removes the parentheses around an entry's argument group: FAKE_STRIP (pResult, strCert, iFlags)
// becomes pResult, strCert, iFlags.
#define FAKE_STRIP(...) __VA_ARGS__
// Each entry becomes an override that forwards its slot, the out pointer (or nullptr) and the [in]
// arguments to answer(). The entry for slot 9 gives CAPIDecrypt(...) returning answer(9, pResult,
// strCipher, Flags, iKeyUsage).
#define FAKE_IMPLEMENT(slot, method, parameters, arguments) \
    HRESULT STDMETHODCALLTYPE method parameters override { return answer(slot, FAKE_STRIP arguments); }
    // Expands the method list once, defining one override per entry. The two helper macros are
    // undefined right after, so the names do not leak into files that include this header.
    FAKE_COMPONENT_METHODS(FAKE_IMPLEMENT)
#undef FAKE_IMPLEMENT
#undef FAKE_STRIP

    long references = 0;

private:
    // Out is deduced from the entry: std::nullptr_t, BSTR*, LONG* or VARIANT*. That type picks the
    // fill overload, so a method's out type decides what it writes.
    template <class Out, class... Args>
    HRESULT answer(int slot, Out out, const Args&... args)
    {
        ++calls;
        lastSlot = slot;
        (look(args), ...);
        // Fail returns E_FAIL without touching the out value. SucceedWithoutOut returns S_OK and
        // leaves the out value exactly as the caller set it, so the adapter's own initialization
        // can be tested.
        if (mode == Mode::Fail)
            return E_FAIL;
        if (mode == Mode::SucceedWithoutOut)
            return S_OK;
        // afterAnswer runs only in Answer mode and only after fill has written, including when
        // fill reported E_OUTOFMEMORY. The fill result is what the caller gets.
        HRESULT hr = fill(out);
        if (afterAnswer)
            afterAnswer();
        return hr;
    }

    // A null BSTR can match nothing and is skipped. Only whole-string equality counts: the length
    // from SysStringLen must equal the watched text's length, and then the code units are
    // compared. A watched text that is only part of an argument is not seen. Nothing is copied.
    void look(BSTR text)
    {
        if (!text)
            return;
        for (int i = 0; i < kWatchRoom; ++i) {
            if (!watched[i])
                continue;
            size_t units = std::char_traits<char16_t>::length(watched[i]);
            if (SysStringLen(text) == units && std::memcmp(text, watched[i], units * sizeof(char16_t)) == 0)
                seen[i] = true;
        }
    }
    // LONG arguments are never watched.
    void look(LONG) {}
    // VARIANT arguments, such as the PEM title of CAPIEncode, are not inspected, so a watched text
    // passed inside a VARIANT is never seen.
    void look(const VARIANT&) {}

    // Chosen for entries whose out pointer is nullptr, the methods with no out value. There is
    // nothing to write, so it succeeds.
    static HRESULT fill(std::nullptr_t) { return S_OK; }
    // Writes a newly allocated BSTR that the caller owns and must free with SysFreeString. If
    // allocation fails, the out value is null and E_OUTOFMEMORY is returned.
    static HRESULT fill(BSTR* out)
    {
        *out = SysAllocString(u"fake answer");
        return *out ? S_OK : E_OUTOFMEMORY;
    }
    // Every long out value gets the same number, whichever method was called.
    static HRESULT fill(LONG* out)
    {
        *out = 4711;
        return S_OK;
    }
    static HRESULT fill(VARIANT* out)
    {
        // VariantInit comes first, so a failed array creation leaves the out value VT_EMPTY rather
        // than holding leftover contents.
        VariantInit(out);
        // A one-dimensional array of two VARIANTs with lower bound 0, so the elements sit at
        // indexes 0 and 1.
        SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, 2);
        if (!array)
            return E_OUTOFMEMORY;
        _variant_t first(u"fake");
        _variant_t second(LONG(5));
        LONG index = 0;
        // SafeArrayPutElement stores copies of the VARIANTs, so the _variant_t locals can free
        // their own values at scope end. The array then holds its own "fake" string and the number
        // 5.
        SafeArrayPutElement(array, &index, &first);
        index = 1;
        SafeArrayPutElement(array, &index, &second);
        // The out VARIANT takes ownership of the array. The caller releases it, for example with
        // VariantClear.
        out->vt = VT_ARRAY | VT_VARIANT;
        out->parray = array;
        return S_OK;
    }
};

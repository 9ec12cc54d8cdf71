// The signing component's interface IVellacorCAPIATL, as the adapter calls
// it: the class and interface identifiers and the 111 methods in the order of
// their slots in the method table.
//
// The adapter reaches the component only through these slots (early binding,
// never IDispatch::Invoke), so the order below IS the contract: slots 0-2 are
// IUnknown's, 3-6 IDispatch's, and the first method here is slot 7. Never
// reorder, insert or overload. Every method returns an HRESULT (negative =
// failure); [in] strings may be null; the caller owns what comes back through
// the last pointer argument ([out, retval]: frees the string, clears the
// VARIANT).
#pragma once

#include "Platform/Com.h"

// Class VellacorCAPIATL {7D98FA21-EB22-41CB-AA15-F659C1B5956B}, created with CLSCTX_ALL.
inline constexpr CLSID CLSID_VellacorCAPIATL = {
    0x7D98FA21, 0xEB22, 0x41CB, {0xAA, 0x15, 0xF6, 0x59, 0xC1, 0xB5, 0x95, 0x6B}};
// Interface IVellacorCAPIATL {1D0FB8A1-241F-41D4-A219-7E7A0C94B7E7}, a dual interface.
inline constexpr IID IID_IVellacorCAPIATL = {
    0x1D0FB8A1, 0x241F, 0x41D4, {0xA2, 0x19, 0x7E, 0x7A, 0x0C, 0x94, 0xB7, 0xE7}};

// The component class (coclass); it is only ever named through its CLSID.
class VellacorCAPIATL;

// Because the struct derives from IDispatch, its first declared method lands right after the seven
// inherited slots: SetCodePage is slot 7, and QUERYCATYPE, the last, is slot 117, which gives 117
// − 7 + 1 = 111 methods. Each property takes two adjacent slots, getter first, as
// get_HashAlgorithm (67) and put_HashAlgorithm (68) do. Every method is pure virtual and uses
// STDMETHODCALLTYPE, so the calling convention matches the component's own table entry for entry.
// A method with an extra parameter, or a changed parameter type, would make the caller push
// arguments the component does not read.
struct IVellacorCAPIATL : IDispatch {
    // slot 7
    virtual HRESULT STDMETHODCALLTYPE SetCodePage(LONG codepage) = 0;
    // slot 8
    virtual HRESULT STDMETHODCALLTYPE CAPIEncrypt(BSTR strSubject, LONG istore, LONG iSelCertFlags, BSTR bData,
                                                  LONG Flags, LONG iKeyUsage, BSTR* pResult) = 0;
    // slot 9
    virtual HRESULT STDMETHODCALLTYPE CAPIDecrypt(BSTR strCipher, LONG Flags, LONG iKeyUsage, BSTR* pResult) = 0;
    // slot 10
    virtual HRESULT STDMETHODCALLTYPE CAPIExportPKCS12(BSTR strSubject, LONG Flags, LONG iKeyUsage, BSTR strPassword,
                                                       BSTR strFilePath, BSTR strFileName, LONG* pResult) = 0;
    // slot 11
    virtual HRESULT STDMETHODCALLTYPE GetErrorCode(LONG* pResult) = 0;
    // slot 12
    virtual HRESULT STDMETHODCALLTYPE CAPISymmetricEncrypt(LONG iAlgor, BSTR strPasswd, BSTR bData, BSTR* pResult) = 0;
    // slot 13
    virtual HRESULT STDMETHODCALLTYPE CAPISymmetricDecrypt(LONG iAlgor, BSTR strPasswd, BSTR cipher, BSTR* pResult) = 0;
    // slot 14
    virtual HRESULT STDMETHODCALLTYPE CAPICertGetSerialNumber(BSTR strCert, LONG iFlags, BSTR* pResult) = 0;
    // slot 15
    virtual HRESULT STDMETHODCALLTYPE CheckKeyUsage(LONG iCheck) = 0;
    // slot 16
    virtual HRESULT STDMETHODCALLTYPE GetVerifyRtnSignerInfo(BSTR* pResult) = 0;
    // slot 17
    virtual HRESULT STDMETHODCALLTYPE GetVerifyRtnCert(BSTR* pResult) = 0;
    // slot 18
    virtual HRESULT STDMETHODCALLTYPE CAPICertGetDigest(BSTR strCert, LONG iFlags, BSTR* pResult) = 0;
    // slot 19
    virtual HRESULT STDMETHODCALLTYPE CAPIShowCertificateDlg(BSTR strMsg, BSTR strCert, LONG* pResult) = 0;
    // slot 20
    virtual HRESULT STDMETHODCALLTYPE CAPISetLanguage(BSTR strLanguage, LONG* pResult) = 0;
    // slot 21
    virtual HRESULT STDMETHODCALLTYPE CAPIImportPKCS12(BSTR strPwd, BSTR strFilePath, BSTR strFileName, LONG iFlags,
                                                       LONG* pResult) = 0;
    // slot 22
    virtual HRESULT STDMETHODCALLTYPE CAPIEncode(BSTR strData, VARIANT strPemTitle, BSTR* pResult) = 0;
    // slot 23
    virtual HRESULT STDMETHODCALLTYPE CAPIDecode(BSTR strEncoded, VARIANT strPemTitle, BSTR* pResult) = 0;
    // slot 24
    virtual HRESULT STDMETHODCALLTYPE CAPICertGetSubject(BSTR strCert, LONG iFlags, BSTR* pResult) = 0;
    // slot 25
    virtual HRESULT STDMETHODCALLTYPE CAPICertGetIssuer(BSTR strCert, LONG iFlags, BSTR* pResult) = 0;
    // slot 26
    virtual HRESULT STDMETHODCALLTYPE CAPICertGetNotBefore(BSTR strCert, LONG iFlags, BSTR* pResult) = 0;
    // slot 27
    virtual HRESULT STDMETHODCALLTYPE CAPICertGetNotAfter(BSTR strCert, LONG iFlags, BSTR* pResult) = 0;
    // slot 28
    virtual HRESULT STDMETHODCALLTYPE CAPICertEncrypt(BSTR strCert, BSTR bData, LONG iFlags, BSTR* pResult) = 0;
    // slot 29
    virtual HRESULT STDMETHODCALLTYPE CAPISetDisplayMessage(BSTR strMessage) = 0;
    // slot 30
    virtual HRESULT STDMETHODCALLTYPE CAPIPureSign(BSTR strData, BSTR strSubject, LONG iFlags, LONG iHashalg,
                                                   LONG iKeyUsage, LONG* pResult) = 0;
    // slot 31
    virtual HRESULT STDMETHODCALLTYPE CAPIGetRtnSignature(BSTR* pResult) = 0;
    // slot 32
    virtual HRESULT STDMETHODCALLTYPE CAPIGetRtnCert(BSTR* pResult) = 0;
    // slot 33
    virtual HRESULT STDMETHODCALLTYPE CAPIRegisterCertificate(BSTR strProvider, LONG* pResult) = 0;
    // slot 34
    virtual HRESULT STDMETHODCALLTYPE CAPIPKCS7GetUserCertificate(BSTR p7cert, BSTR* pResult) = 0;
    // slot 35
    virtual HRESULT STDMETHODCALLTYPE CAPIGetCertSubject(BSTR subject, BSTR field, LONG flag, LONG keyUsage,
                                                         VARIANT* pResult) = 0;
    // slot 36
    virtual HRESULT STDMETHODCALLTYPE CAPIShowDebugMessage(LONG bShow) = 0;
    // slot 37
    virtual HRESULT STDMETHODCALLTYPE CAPIGetCertsEx(BSTR provider, BSTR subject, LONG flag, LONG keyUsage,
                                                     LONG disableATKeySpec, VARIANT* pResult) = 0;
    // slot 38
    virtual HRESULT STDMETHODCALLTYPE CAPIRegisterCertificateEx(BSTR strProvider, LONG iDisableFlag, LONG* pResult) = 0;
    // slot 39
    virtual HRESULT STDMETHODCALLTYPE CAPIFileSign(BSTR strFilePath, BSTR strSubject, BSTR strProvider, BSTR strPin,
                                                   LONG iFlags, LONG iHashFlag, LONG iKeyUsage, BSTR* pResult) = 0;
    // slot 40
    virtual HRESULT STDMETHODCALLTYPE CAPI_MultiSignInit(BSTR strProvider, LONG iFlags, LONG* pResult) = 0;
    // slot 41
    virtual HRESULT STDMETHODCALLTYPE CAPI_MultiSignEnd(LONG iFlags) = 0;
    // slot 42
    virtual HRESULT STDMETHODCALLTYPE CAPISelectCert(BSTR subject, LONG Flags, LONG iKeyUsage, BSTR* pResult) = 0;
    // slot 43
    virtual HRESULT STDMETHODCALLTYPE GetSignRtnContent(BSTR* pResult) = 0;
    // slot 44
    virtual HRESULT STDMETHODCALLTYPE CAPIFileEncryptByCert(BSTR strCert, BSTR strFilePath, LONG iFlags,
                                                            BSTR* pResult) = 0;
    // slot 45
    virtual HRESULT STDMETHODCALLTYPE CAPIDecrypt2File(BSTR strCipher, BSTR strOutFilePath, LONG Flags, LONG iKeyUsage,
                                                       LONG* pResult) = 0;
    // slot 46
    virtual HRESULT STDMETHODCALLTYPE CAPIPFXImportSC(BSTR sPFXfilepath, BSTR strPasswd, BSTR strCSP, LONG iFlags,
                                                      LONG* pResult) = 0;
    // slot 47
    virtual HRESULT STDMETHODCALLTYPE ssInit(BSTR strCert, LONG iFlags, LONG* pResult) = 0;
    // slot 48
    virtual HRESULT STDMETHODCALLTYPE ssGetEncSessionKey(LONG iFlags, BSTR* pResult) = 0;
    // slot 49
    virtual HRESULT STDMETHODCALLTYPE CAPI_UsrCertGetProvName(BSTR subject, LONG Flags, LONG iKeyUsage,
                                                              BSTR* pResult) = 0;
    // slot 50
    virtual HRESULT STDMETHODCALLTYPE CAPI_DeleteUsrCert(BSTR subject, LONG flag, LONG keyUsage, LONG* pResult) = 0;
    // slot 51
    virtual HRESULT STDMETHODCALLTYPE CAPI_XGetUserCertificate(BSTR strProvider, BSTR subject, LONG Flags,
                                                               LONG iKeyUsage, BSTR* pResult) = 0;
    // slot 52
    virtual HRESULT STDMETHODCALLTYPE CAPI_AcceptPKCS7(BSTR strCertificate, LONG iFlags, LONG* pResult) = 0;
    // slot 53
    virtual HRESULT STDMETHODCALLTYPE CAPICertGetPublicKey(BSTR strCert, LONG iFlags, BSTR* pResult) = 0;
    // slot 54
    virtual HRESULT STDMETHODCALLTYPE CAPI_ChangeP12Pwd(BSTR strPFXFilepath, BSTR strOldPwd, BSTR strNewPwd,
                                                        LONG iFlags, LONG* pResult) = 0;
    // slot 55
    virtual HRESULT STDMETHODCALLTYPE CAPI_PFXSign(BSTR sPFXfilepath, BSTR strPasswd, BSTR bData, LONG iFlags,
                                                   LONG iHashFlags, LONG iKeyUsage, BSTR* pResult) = 0;
    // slot 56
    virtual HRESULT STDMETHODCALLTYPE CAPI_GetPFXCertCount(BSTR sPFXfilepath, BSTR strPasswd, LONG* pResult) = 0;
    // slot 57
    virtual HRESULT STDMETHODCALLTYPE GetVersion(LONG flag, BSTR* pResult) = 0;
    // slot 58
    virtual HRESULT STDMETHODCALLTYPE CAPI_ReadFile(BSTR strFilePath, LONG Flags, BSTR* pResult) = 0;
    // slot 59
    virtual HRESULT STDMETHODCALLTYPE CAPI_GetFilePath(BSTR title, BSTR typeDesc, BSTR fileType, BSTR initPath,
                                                       BSTR initFile, BSTR* pResult) = 0;
    // slot 60
    virtual HRESULT STDMETHODCALLTYPE CAPISign(BSTR strData, BSTR signcodepage, BSTR strSubject, BSTR bstrIssuer,
                                               BSTR strProvider, BSTR strPin, LONG iFlags, LONG iHashFlag,
                                               LONG iKeyUsage, BSTR* pResult) = 0;
    // slot 61
    virtual HRESULT STDMETHODCALLTYPE CAPIVerify(BSTR strSignature, BSTR bData, BSTR signcodepage, BSTR strSubject,
                                                 LONG Flags, LONG iKeyUsage, LONG nTime, LONG* pResult) = 0;
    // slot 62
    virtual HRESULT STDMETHODCALLTYPE CAPI_PKCS7GetSignerCert(BSTR pkcs7signature, LONG index, LONG Flags,
                                                              BSTR* pResult) = 0;
    // slot 63
    virtual HRESULT STDMETHODCALLTYPE CAPIGetVerifiedContent(BSTR pkcs7signature, BSTR reserved, LONG Flags,
                                                             BSTR* pResult) = 0;
    // slot 64
    virtual HRESULT STDMETHODCALLTYPE CAPIVerifiedContent2File(BSTR pkcs7signature, BSTR reserved, LONG Flags,
                                                               BSTR outfile, LONG* pResult) = 0;
    // slot 65
    virtual HRESULT STDMETHODCALLTYPE CAPIComposePKCS7(BSTR strCert, BSTR B64RawSignature, BSTR strData, LONG iFlags,
                                                       BSTR* pResult) = 0;
    // slot 66
    virtual HRESULT STDMETHODCALLTYPE GetTempPath(BSTR* pResult) = 0;
    // slot 67
    virtual HRESULT STDMETHODCALLTYPE get_HashAlgorithm(BSTR* pVal) = 0;
    // slot 68
    virtual HRESULT STDMETHODCALLTYPE put_HashAlgorithm(BSTR pVal) = 0;
    // slot 69
    virtual HRESULT STDMETHODCALLTYPE get_providerType(LONG* pVal) = 0;
    // slot 70
    virtual HRESULT STDMETHODCALLTYPE put_providerType(LONG pVal) = 0;
    // slot 71
    virtual HRESULT STDMETHODCALLTYPE get_providerName(BSTR* pVal) = 0;
    // slot 72
    virtual HRESULT STDMETHODCALLTYPE put_providerName(BSTR pVal) = 0;
    // slot 73
    virtual HRESULT STDMETHODCALLTYPE get_KeySpec(LONG* pVal) = 0;
    // slot 74
    virtual HRESULT STDMETHODCALLTYPE put_KeySpec(LONG pVal) = 0;
    // slot 75
    virtual HRESULT STDMETHODCALLTYPE get_GenKeyFlags(LONG* pVal) = 0;
    // slot 76
    virtual HRESULT STDMETHODCALLTYPE put_GenKeyFlags(LONG pVal) = 0;
    // slot 77
    virtual HRESULT STDMETHODCALLTYPE get_DeleteRequestCert(LONG* pVal) = 0;
    // slot 78
    virtual HRESULT STDMETHODCALLTYPE put_DeleteRequestCert(LONG pVal) = 0;
    // slot 79
    virtual HRESULT STDMETHODCALLTYPE get_WriteCertToCSP(LONG* pVal) = 0;
    // slot 80
    virtual HRESULT STDMETHODCALLTYPE put_WriteCertToCSP(LONG pVal) = 0;
    // slot 81
    virtual HRESULT STDMETHODCALLTYPE enumProviders(LONG dwIndex, LONG dwFlags, BSTR* pResult) = 0;
    // slot 82
    virtual HRESULT STDMETHODCALLTYPE acceptPKCS7(BSTR strCert) = 0;
    // slot 83
    virtual HRESULT STDMETHODCALLTYPE createPKCS10(BSTR dn, BSTR oid, BSTR* pResult) = 0;
    // slot 84
    virtual HRESULT STDMETHODCALLTYPE CAPI_PFXSignEx(BSTR sB64PFX, BSTR strPasswd, BSTR bData, LONG iFlags,
                                                     LONG iHashFlag, LONG iKeyUsage, BSTR* pResult) = 0;
    // slot 85
    virtual HRESULT STDMETHODCALLTYPE CAPI_CheckPFX(BSTR sB64PFX, BSTR strPasswd, BSTR strSubject, LONG iFlags,
                                                    LONG iKeyUsage, LONG* pResult) = 0;
    // slot 86
    virtual HRESULT STDMETHODCALLTYPE CAPI_DeleteUsrCertEx(BSTR strProvider, BSTR subject, LONG flag, LONG keyUsage,
                                                           LONG* pResult) = 0;
    // slot 87
    virtual HRESULT STDMETHODCALLTYPE CAPI_CheckPermission(LONG* pResult) = 0;
    // slot 88
    virtual HRESULT STDMETHODCALLTYPE CAPIPureVerify(BSTR strSignature, BSTR strData, BSTR strSubject, LONG iFlags,
                                                     LONG iHashalg, LONG iKeyUsage, LONG* pResult) = 0;
    // slot 89
    virtual HRESULT STDMETHODCALLTYPE CAPISetDisplayMessageFont(BSTR font, LONG size) = 0;
    // slot 90
    virtual HRESULT STDMETHODCALLTYPE CAPISignAndEncrypt(BSTR bSignerSubject, BSTR bEncryptCert, BSTR bData,
                                                         LONG iFlags, LONG iHashFlags, LONG iKeyUsage,
                                                         BSTR* pResult) = 0;
    // slot 91
    virtual HRESULT STDMETHODCALLTYPE CAPIDecryptAndVerify(BSTR bCipher, LONG iSignerIndex, LONG iFlags,
                                                           BSTR* pResult) = 0;
    // slot 92
    virtual HRESULT STDMETHODCALLTYPE GetDecryptRtnCert(BSTR* pResult) = 0;
    // slot 93
    virtual HRESULT STDMETHODCALLTYPE CAPI_PFXPureSign(BSTR sPFXfilepath, BSTR strPasswd, BSTR bData, LONG iFlags,
                                                       LONG iHashalg, LONG iKeyUsage, LONG* pResult) = 0;
    // slot 94
    virtual HRESULT STDMETHODCALLTYPE CAPIUnRegisterCertificateEx(BSTR strProvider, LONG iFlags, LONG* pResult) = 0;
    // slot 95
    virtual HRESULT STDMETHODCALLTYPE acceptPKCS7Ex(BSTR bCert, BSTR bPIN) = 0;
    // slot 96
    virtual HRESULT STDMETHODCALLTYPE CAPISymmetricRawKeyEncrypt(LONG iAlgor, BSTR strRawKey, BSTR strRawIV, BSTR bData,
                                                                 BSTR* pResult) = 0;
    // slot 97
    virtual HRESULT STDMETHODCALLTYPE CAPISymmetricRawKeyDecrypt(LONG iAlgor, BSTR strRawKey, BSTR strRawIV,
                                                                 BSTR bCipher, BSTR* pResult) = 0;
    // slot 98
    virtual HRESULT STDMETHODCALLTYPE CAPIPKCS7GetEncryptedDigest(BSTR pkcs7signature, LONG Flags, BSTR* pResult) = 0;
    // slot 99
    virtual HRESULT STDMETHODCALLTYPE createPKCS10Ex(BSTR dn, BSTR oid, BSTR bPIN, BSTR* pResult) = 0;
    // slot 100
    virtual HRESULT STDMETHODCALLTYPE CAPI_InstallCert(BSTR strCertificate, LONG iFlags, LONG* pResult) = 0;
    // slot 101
    virtual HRESULT STDMETHODCALLTYPE CAPI_WriteFile(BSTR strB64Data, BSTR strFilePath, LONG iFlags, LONG* pResult) = 0;
    // slot 102
    virtual HRESULT STDMETHODCALLTYPE GetMyDocumentsPath(BSTR* pResult) = 0;
    // slot 103
    virtual HRESULT STDMETHODCALLTYPE CAPISymmetricEncryptFile(LONG iAlgor, BSTR strPasswd, BSTR bSrcPath,
                                                               BSTR bDstPath, LONG* pResult) = 0;
    // slot 104
    virtual HRESULT STDMETHODCALLTYPE CAPISymmetricDecryptFile(LONG iAlgor, BSTR strPasswd, BSTR bSrcPath,
                                                               BSTR bDstPath, LONG* pResult) = 0;
    // slot 105
    virtual HRESULT STDMETHODCALLTYPE CAPI_UsrCertGetContainerName(BSTR subject, LONG Flags, LONG iKeyUsage,
                                                                   BSTR* pResult) = 0;
    // slot 106
    virtual HRESULT STDMETHODCALLTYPE CAPIPFXImportSCEx(BSTR sPFXfilepath, BSTR strPasswd, BSTR strCSP, BSTR strPin,
                                                        LONG iFlags, LONG* pResult) = 0;
    // slot 107
    virtual HRESULT STDMETHODCALLTYPE CAPIImportPKCS12Ex(BSTR strPwd, BSTR strFilePath, BSTR strFileName,
                                                         BSTR strFriendlyName, LONG iFlags, LONG* pResult) = 0;
    // slot 108
    virtual HRESULT STDMETHODCALLTYPE get_friendlyName(BSTR* pVal) = 0;
    // slot 109
    virtual HRESULT STDMETHODCALLTYPE put_friendlyName(BSTR pVal) = 0;
    // slot 110
    virtual HRESULT STDMETHODCALLTYPE QelCAPIStockCertRegist(BSTR bUserID, BSTR bConsoleCode, BSTR bSubject,
                                                             BSTR bCAPath, BSTR bPassword) = 0;
    // slot 111
    virtual HRESULT STDMETHODCALLTYPE QelCAPIStockCertConfig(BSTR bUserID, BSTR bConsoleCode, BSTR bSubject,
                                                             LONG iFlags) = 0;
    // slot 112
    virtual HRESULT STDMETHODCALLTYPE QelCAPIStockSign(BSTR bUserID, BSTR bConsoleCode, BSTR bSubject, BSTR bData,
                                                       LONG iFlags, LONG iKeyUsage, BSTR* pResult) = 0;
    // slot 113
    virtual HRESULT STDMETHODCALLTYPE QelCAPIStockPureSign(BSTR bUserID, BSTR bConsoleCode, BSTR bSubject, BSTR bData,
                                                           LONG iFlags, LONG iKeyUsage, BSTR* pResult) = 0;
    // slot 114
    virtual HRESULT STDMETHODCALLTYPE QelCAPIStockGetSN(BSTR* pResult) = 0;
    // slot 115
    virtual HRESULT STDMETHODCALLTYPE QelCAPIStockGetCert(BSTR* pResult) = 0;
    // slot 116
    virtual HRESULT STDMETHODCALLTYPE createFolder(BSTR bPath, LONG* pResult) = 0;
    // slot 117
    virtual HRESULT STDMETHODCALLTYPE QUERYCATYPE(BSTR bID, BSTR bPage, BSTR* pResult) = 0;
};

// The smart pointer the adapter holds the component by.
typedef _com_ptr_t<IVellacorCAPIATL> IVellacorCAPIATLPtr;

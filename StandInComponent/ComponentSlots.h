// The stand-in's own record of the signing component's method table: one
// line per slot, in slot order, with the method's name, the kind of its
// result and its arguments (the [out, retval] pointer last, named `out`).
// The component's interface class and its implementation are both generated
// from this list, so the slot numbers written here are the ones it answers
// and journals; a caller whose declaration puts a method in another slot
// reaches another method, and the journal shows which.
//
// SLOT(slot, method, result kind, (parameters), (out or nullptr, arguments))
// result kinds: NONE, BSTR, LONG, VARIANT.
#pragma once

// clang-format off
#define STANDIN_SLOT_TABLE(SLOT) \
    SLOT(7, SetCodePage, NONE, (LONG codepage), (nullptr, codepage)) \
    SLOT(8, CAPIEncrypt, BSTR, (BSTR strSubject, LONG istore, LONG iSelCertFlags, BSTR bData, LONG Flags, LONG iKeyUsage, BSTR* out), (out, strSubject, istore, iSelCertFlags, bData, Flags, iKeyUsage)) \
    SLOT(9, CAPIDecrypt, BSTR, (BSTR strCipher, LONG Flags, LONG iKeyUsage, BSTR* out), (out, strCipher, Flags, iKeyUsage)) \
    SLOT(10, CAPIExportPKCS12, LONG, (BSTR strSubject, LONG Flags, LONG iKeyUsage, BSTR strPassword, BSTR strFilePath, BSTR strFileName, LONG* out), (out, strSubject, Flags, iKeyUsage, strPassword, strFilePath, strFileName)) \
    SLOT(11, GetErrorCode, LONG, (LONG* out), (out)) \
    SLOT(12, CAPISymmetricEncrypt, BSTR, (LONG iAlgor, BSTR strPasswd, BSTR bData, BSTR* out), (out, iAlgor, strPasswd, bData)) \
    SLOT(13, CAPISymmetricDecrypt, BSTR, (LONG iAlgor, BSTR strPasswd, BSTR cipher, BSTR* out), (out, iAlgor, strPasswd, cipher)) \
    SLOT(14, CAPICertGetSerialNumber, BSTR, (BSTR strCert, LONG iFlags, BSTR* out), (out, strCert, iFlags)) \
    SLOT(15, CheckKeyUsage, NONE, (LONG iCheck), (nullptr, iCheck)) \
    SLOT(16, GetVerifyRtnSignerInfo, BSTR, (BSTR* out), (out)) \
    SLOT(17, GetVerifyRtnCert, BSTR, (BSTR* out), (out)) \
    SLOT(18, CAPICertGetDigest, BSTR, (BSTR strCert, LONG iFlags, BSTR* out), (out, strCert, iFlags)) \
    SLOT(19, CAPIShowCertificateDlg, LONG, (BSTR strMsg, BSTR strCert, LONG* out), (out, strMsg, strCert)) \
    SLOT(20, CAPISetLanguage, LONG, (BSTR strLanguage, LONG* out), (out, strLanguage)) \
    SLOT(21, CAPIImportPKCS12, LONG, (BSTR strPwd, BSTR strFilePath, BSTR strFileName, LONG iFlags, LONG* out), (out, strPwd, strFilePath, strFileName, iFlags)) \
    SLOT(22, CAPIEncode, BSTR, (BSTR strData, VARIANT strPemTitle, BSTR* out), (out, strData, strPemTitle)) \
    SLOT(23, CAPIDecode, BSTR, (BSTR strEncoded, VARIANT strPemTitle, BSTR* out), (out, strEncoded, strPemTitle)) \
    SLOT(24, CAPICertGetSubject, BSTR, (BSTR strCert, LONG iFlags, BSTR* out), (out, strCert, iFlags)) \
    SLOT(25, CAPICertGetIssuer, BSTR, (BSTR strCert, LONG iFlags, BSTR* out), (out, strCert, iFlags)) \
    SLOT(26, CAPICertGetNotBefore, BSTR, (BSTR strCert, LONG iFlags, BSTR* out), (out, strCert, iFlags)) \
    SLOT(27, CAPICertGetNotAfter, BSTR, (BSTR strCert, LONG iFlags, BSTR* out), (out, strCert, iFlags)) \
    SLOT(28, CAPICertEncrypt, BSTR, (BSTR strCert, BSTR bData, LONG iFlags, BSTR* out), (out, strCert, bData, iFlags)) \
    SLOT(29, CAPISetDisplayMessage, NONE, (BSTR strMessage), (nullptr, strMessage)) \
    SLOT(30, CAPIPureSign, LONG, (BSTR strData, BSTR strSubject, LONG iFlags, LONG iHashalg, LONG iKeyUsage, LONG* out), (out, strData, strSubject, iFlags, iHashalg, iKeyUsage)) \
    SLOT(31, CAPIGetRtnSignature, BSTR, (BSTR* out), (out)) \
    SLOT(32, CAPIGetRtnCert, BSTR, (BSTR* out), (out)) \
    SLOT(33, CAPIRegisterCertificate, LONG, (BSTR strProvider, LONG* out), (out, strProvider)) \
    SLOT(34, CAPIPKCS7GetUserCertificate, BSTR, (BSTR p7cert, BSTR* out), (out, p7cert)) \
    SLOT(35, CAPIGetCertSubject, VARIANT, (BSTR subject, BSTR field, LONG flag, LONG keyUsage, VARIANT* out), (out, subject, field, flag, keyUsage)) \
    SLOT(36, CAPIShowDebugMessage, NONE, (LONG bShow), (nullptr, bShow)) \
    SLOT(37, CAPIGetCertsEx, VARIANT, (BSTR provider, BSTR subject, LONG flag, LONG keyUsage, LONG disableATKeySpec, VARIANT* out), (out, provider, subject, flag, keyUsage, disableATKeySpec)) \
    SLOT(38, CAPIRegisterCertificateEx, LONG, (BSTR strProvider, LONG iDisableFlag, LONG* out), (out, strProvider, iDisableFlag)) \
    SLOT(39, CAPIFileSign, BSTR, (BSTR strFilePath, BSTR strSubject, BSTR strProvider, BSTR strPin, LONG iFlags, LONG iHashFlag, LONG iKeyUsage, BSTR* out), (out, strFilePath, strSubject, strProvider, strPin, iFlags, iHashFlag, iKeyUsage)) \
    SLOT(40, CAPI_MultiSignInit, LONG, (BSTR strProvider, LONG iFlags, LONG* out), (out, strProvider, iFlags)) \
    SLOT(41, CAPI_MultiSignEnd, NONE, (LONG iFlags), (nullptr, iFlags)) \
    SLOT(42, CAPISelectCert, BSTR, (BSTR subject, LONG Flags, LONG iKeyUsage, BSTR* out), (out, subject, Flags, iKeyUsage)) \
    SLOT(43, GetSignRtnContent, BSTR, (BSTR* out), (out)) \
    SLOT(44, CAPIFileEncryptByCert, BSTR, (BSTR strCert, BSTR strFilePath, LONG iFlags, BSTR* out), (out, strCert, strFilePath, iFlags)) \
    SLOT(45, CAPIDecrypt2File, LONG, (BSTR strCipher, BSTR strOutFilePath, LONG Flags, LONG iKeyUsage, LONG* out), (out, strCipher, strOutFilePath, Flags, iKeyUsage)) \
    SLOT(46, CAPIPFXImportSC, LONG, (BSTR sPFXfilepath, BSTR strPasswd, BSTR strCSP, LONG iFlags, LONG* out), (out, sPFXfilepath, strPasswd, strCSP, iFlags)) \
    SLOT(47, ssInit, LONG, (BSTR strCert, LONG iFlags, LONG* out), (out, strCert, iFlags)) \
    SLOT(48, ssGetEncSessionKey, BSTR, (LONG iFlags, BSTR* out), (out, iFlags)) \
    SLOT(49, CAPI_UsrCertGetProvName, BSTR, (BSTR subject, LONG Flags, LONG iKeyUsage, BSTR* out), (out, subject, Flags, iKeyUsage)) \
    SLOT(50, CAPI_DeleteUsrCert, LONG, (BSTR subject, LONG flag, LONG keyUsage, LONG* out), (out, subject, flag, keyUsage)) \
    SLOT(51, CAPI_XGetUserCertificate, BSTR, (BSTR strProvider, BSTR subject, LONG Flags, LONG iKeyUsage, BSTR* out), (out, strProvider, subject, Flags, iKeyUsage)) \
    SLOT(52, CAPI_AcceptPKCS7, LONG, (BSTR strCertificate, LONG iFlags, LONG* out), (out, strCertificate, iFlags)) \
    SLOT(53, CAPICertGetPublicKey, BSTR, (BSTR strCert, LONG iFlags, BSTR* out), (out, strCert, iFlags)) \
    SLOT(54, CAPI_ChangeP12Pwd, LONG, (BSTR strPFXFilepath, BSTR strOldPwd, BSTR strNewPwd, LONG iFlags, LONG* out), (out, strPFXFilepath, strOldPwd, strNewPwd, iFlags)) \
    SLOT(55, CAPI_PFXSign, BSTR, (BSTR sPFXfilepath, BSTR strPasswd, BSTR bData, LONG iFlags, LONG iHashFlags, LONG iKeyUsage, BSTR* out), (out, sPFXfilepath, strPasswd, bData, iFlags, iHashFlags, iKeyUsage)) \
    SLOT(56, CAPI_GetPFXCertCount, LONG, (BSTR sPFXfilepath, BSTR strPasswd, LONG* out), (out, sPFXfilepath, strPasswd)) \
    SLOT(57, GetVersion, BSTR, (LONG flag, BSTR* out), (out, flag)) \
    SLOT(58, CAPI_ReadFile, BSTR, (BSTR strFilePath, LONG Flags, BSTR* out), (out, strFilePath, Flags)) \
    SLOT(59, CAPI_GetFilePath, BSTR, (BSTR title, BSTR typeDesc, BSTR fileType, BSTR initPath, BSTR initFile, BSTR* out), (out, title, typeDesc, fileType, initPath, initFile)) \
    SLOT(60, CAPISign, BSTR, (BSTR strData, BSTR signcodepage, BSTR strSubject, BSTR bstrIssuer, BSTR strProvider, BSTR strPin, LONG iFlags, LONG iHashFlag, LONG iKeyUsage, BSTR* out), (out, strData, signcodepage, strSubject, bstrIssuer, strProvider, strPin, iFlags, iHashFlag, iKeyUsage)) \
    SLOT(61, CAPIVerify, LONG, (BSTR strSignature, BSTR bData, BSTR signcodepage, BSTR strSubject, LONG Flags, LONG iKeyUsage, LONG nTime, LONG* out), (out, strSignature, bData, signcodepage, strSubject, Flags, iKeyUsage, nTime)) \
    SLOT(62, CAPI_PKCS7GetSignerCert, BSTR, (BSTR pkcs7signature, LONG index, LONG Flags, BSTR* out), (out, pkcs7signature, index, Flags)) \
    SLOT(63, CAPIGetVerifiedContent, BSTR, (BSTR pkcs7signature, BSTR reserved, LONG Flags, BSTR* out), (out, pkcs7signature, reserved, Flags)) \
    SLOT(64, CAPIVerifiedContent2File, LONG, (BSTR pkcs7signature, BSTR reserved, LONG Flags, BSTR outfile, LONG* out), (out, pkcs7signature, reserved, Flags, outfile)) \
    SLOT(65, CAPIComposePKCS7, BSTR, (BSTR strCert, BSTR B64RawSignature, BSTR strData, LONG iFlags, BSTR* out), (out, strCert, B64RawSignature, strData, iFlags)) \
    SLOT(66, GetTempPath, BSTR, (BSTR* out), (out)) \
    SLOT(67, get_HashAlgorithm, BSTR, (BSTR* out), (out)) \
    SLOT(68, put_HashAlgorithm, NONE, (BSTR pVal), (nullptr, pVal)) \
    SLOT(69, get_providerType, LONG, (LONG* out), (out)) \
    SLOT(70, put_providerType, NONE, (LONG pVal), (nullptr, pVal)) \
    SLOT(71, get_providerName, BSTR, (BSTR* out), (out)) \
    SLOT(72, put_providerName, NONE, (BSTR pVal), (nullptr, pVal)) \
    SLOT(73, get_KeySpec, LONG, (LONG* out), (out)) \
    SLOT(74, put_KeySpec, NONE, (LONG pVal), (nullptr, pVal)) \
    SLOT(75, get_GenKeyFlags, LONG, (LONG* out), (out)) \
    SLOT(76, put_GenKeyFlags, NONE, (LONG pVal), (nullptr, pVal)) \
    SLOT(77, get_DeleteRequestCert, LONG, (LONG* out), (out)) \
    SLOT(78, put_DeleteRequestCert, NONE, (LONG pVal), (nullptr, pVal)) \
    SLOT(79, get_WriteCertToCSP, LONG, (LONG* out), (out)) \
    SLOT(80, put_WriteCertToCSP, NONE, (LONG pVal), (nullptr, pVal)) \
    SLOT(81, enumProviders, BSTR, (LONG dwIndex, LONG dwFlags, BSTR* out), (out, dwIndex, dwFlags)) \
    SLOT(82, acceptPKCS7, NONE, (BSTR strCert), (nullptr, strCert)) \
    SLOT(83, createPKCS10, BSTR, (BSTR dn, BSTR oid, BSTR* out), (out, dn, oid)) \
    SLOT(84, CAPI_PFXSignEx, BSTR, (BSTR sB64PFX, BSTR strPasswd, BSTR bData, LONG iFlags, LONG iHashFlag, LONG iKeyUsage, BSTR* out), (out, sB64PFX, strPasswd, bData, iFlags, iHashFlag, iKeyUsage)) \
    SLOT(85, CAPI_CheckPFX, LONG, (BSTR sB64PFX, BSTR strPasswd, BSTR strSubject, LONG iFlags, LONG iKeyUsage, LONG* out), (out, sB64PFX, strPasswd, strSubject, iFlags, iKeyUsage)) \
    SLOT(86, CAPI_DeleteUsrCertEx, LONG, (BSTR strProvider, BSTR subject, LONG flag, LONG keyUsage, LONG* out), (out, strProvider, subject, flag, keyUsage)) \
    SLOT(87, CAPI_CheckPermission, LONG, (LONG* out), (out)) \
    SLOT(88, CAPIPureVerify, LONG, (BSTR strSignature, BSTR strData, BSTR strSubject, LONG iFlags, LONG iHashalg, LONG iKeyUsage, LONG* out), (out, strSignature, strData, strSubject, iFlags, iHashalg, iKeyUsage)) \
    SLOT(89, CAPISetDisplayMessageFont, NONE, (BSTR font, LONG size), (nullptr, font, size)) \
    SLOT(90, CAPISignAndEncrypt, BSTR, (BSTR bSignerSubject, BSTR bEncryptCert, BSTR bData, LONG iFlags, LONG iHashFlags, LONG iKeyUsage, BSTR* out), (out, bSignerSubject, bEncryptCert, bData, iFlags, iHashFlags, iKeyUsage)) \
    SLOT(91, CAPIDecryptAndVerify, BSTR, (BSTR bCipher, LONG iSignerIndex, LONG iFlags, BSTR* out), (out, bCipher, iSignerIndex, iFlags)) \
    SLOT(92, GetDecryptRtnCert, BSTR, (BSTR* out), (out)) \
    SLOT(93, CAPI_PFXPureSign, LONG, (BSTR sPFXfilepath, BSTR strPasswd, BSTR bData, LONG iFlags, LONG iHashalg, LONG iKeyUsage, LONG* out), (out, sPFXfilepath, strPasswd, bData, iFlags, iHashalg, iKeyUsage)) \
    SLOT(94, CAPIUnRegisterCertificateEx, LONG, (BSTR strProvider, LONG iFlags, LONG* out), (out, strProvider, iFlags)) \
    SLOT(95, acceptPKCS7Ex, NONE, (BSTR bCert, BSTR bPIN), (nullptr, bCert, bPIN)) \
    SLOT(96, CAPISymmetricRawKeyEncrypt, BSTR, (LONG iAlgor, BSTR strRawKey, BSTR strRawIV, BSTR bData, BSTR* out), (out, iAlgor, strRawKey, strRawIV, bData)) \
    SLOT(97, CAPISymmetricRawKeyDecrypt, BSTR, (LONG iAlgor, BSTR strRawKey, BSTR strRawIV, BSTR bCipher, BSTR* out), (out, iAlgor, strRawKey, strRawIV, bCipher)) \
    SLOT(98, CAPIPKCS7GetEncryptedDigest, BSTR, (BSTR pkcs7signature, LONG Flags, BSTR* out), (out, pkcs7signature, Flags)) \
    SLOT(99, createPKCS10Ex, BSTR, (BSTR dn, BSTR oid, BSTR bPIN, BSTR* out), (out, dn, oid, bPIN)) \
    SLOT(100, CAPI_InstallCert, LONG, (BSTR strCertificate, LONG iFlags, LONG* out), (out, strCertificate, iFlags)) \
    SLOT(101, CAPI_WriteFile, LONG, (BSTR strB64Data, BSTR strFilePath, LONG iFlags, LONG* out), (out, strB64Data, strFilePath, iFlags)) \
    SLOT(102, GetMyDocumentsPath, BSTR, (BSTR* out), (out)) \
    SLOT(103, CAPISymmetricEncryptFile, LONG, (LONG iAlgor, BSTR strPasswd, BSTR bSrcPath, BSTR bDstPath, LONG* out), (out, iAlgor, strPasswd, bSrcPath, bDstPath)) \
    SLOT(104, CAPISymmetricDecryptFile, LONG, (LONG iAlgor, BSTR strPasswd, BSTR bSrcPath, BSTR bDstPath, LONG* out), (out, iAlgor, strPasswd, bSrcPath, bDstPath)) \
    SLOT(105, CAPI_UsrCertGetContainerName, BSTR, (BSTR subject, LONG Flags, LONG iKeyUsage, BSTR* out), (out, subject, Flags, iKeyUsage)) \
    SLOT(106, CAPIPFXImportSCEx, LONG, (BSTR sPFXfilepath, BSTR strPasswd, BSTR strCSP, BSTR strPin, LONG iFlags, LONG* out), (out, sPFXfilepath, strPasswd, strCSP, strPin, iFlags)) \
    SLOT(107, CAPIImportPKCS12Ex, LONG, (BSTR strPwd, BSTR strFilePath, BSTR strFileName, BSTR strFriendlyName, LONG iFlags, LONG* out), (out, strPwd, strFilePath, strFileName, strFriendlyName, iFlags)) \
    SLOT(108, get_friendlyName, BSTR, (BSTR* out), (out)) \
    SLOT(109, put_friendlyName, NONE, (BSTR pVal), (nullptr, pVal)) \
    SLOT(110, QelCAPIStockCertRegist, NONE, (BSTR bUserID, BSTR bConsoleCode, BSTR bSubject, BSTR bCAPath, BSTR bPassword), (nullptr, bUserID, bConsoleCode, bSubject, bCAPath, bPassword)) \
    SLOT(111, QelCAPIStockCertConfig, NONE, (BSTR bUserID, BSTR bConsoleCode, BSTR bSubject, LONG iFlags), (nullptr, bUserID, bConsoleCode, bSubject, iFlags)) \
    SLOT(112, QelCAPIStockSign, BSTR, (BSTR bUserID, BSTR bConsoleCode, BSTR bSubject, BSTR bData, LONG iFlags, LONG iKeyUsage, BSTR* out), (out, bUserID, bConsoleCode, bSubject, bData, iFlags, iKeyUsage)) \
    SLOT(113, QelCAPIStockPureSign, BSTR, (BSTR bUserID, BSTR bConsoleCode, BSTR bSubject, BSTR bData, LONG iFlags, LONG iKeyUsage, BSTR* out), (out, bUserID, bConsoleCode, bSubject, bData, iFlags, iKeyUsage)) \
    SLOT(114, QelCAPIStockGetSN, BSTR, (BSTR* out), (out)) \
    SLOT(115, QelCAPIStockGetCert, BSTR, (BSTR* out), (out)) \
    SLOT(116, createFolder, LONG, (BSTR bPath, LONG* out), (out, bPath)) \
    SLOT(117, QUERYCATYPE, BSTR, (BSTR bID, BSTR bPage, BSTR* out), (out, bID, bPage))
// clang-format on

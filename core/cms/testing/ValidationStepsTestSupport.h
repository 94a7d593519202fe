/*
 * Each function here has the name of a library step but lacks its first parameter, the validation
 * sources. It hands WithLibrarySources a lambda, which receives the sources and passes them on
 * with the caller's arguments in unchanged order, and the step's result comes back as the
 * function's own. The extra first argument makes the inner call pick the library's overload rather
 * than the wrapper itself. The wrappers keep no state, and they are inline so that several test
 * sources can include them.
 */
#ifndef OVSIGN_CMS_VALIDATIONSTEPSTESTSUPPORT_H
#define OVSIGN_CMS_VALIDATIONSTEPSTESTSUPPORT_H

// The time-stamp client's and the validation-data steps' positional forms
// for the tests: each runs the step in the library's sources, as a global
// export's frame would.

#include "cms/timestamps/TimeStampClient.h"
#include "cms/timestamps/ValidationDataSteps.h"
#include "cms/timestamps/ValidationSources.h"

// The one form here that returns BOOL; the others return DWORD, so a test cannot check them all in
// the same way.
inline BOOL CheckCertificateWithStoredRevocationData(IPKICertificate* pCertificate, IPKISignerInfo* pSigner,
                                                     const SYSTEMTIME* pCheckTime) {
  return WithLibrarySources([&](const ValidationSources& src) {
    return CheckCertificateWithStoredRevocationData(src, pCertificate, pSigner, pCheckTime);
  });
}

// The answer comes in two parts: the returned DWORD and the flag the step is given through
// pbComplete.
inline DWORD CheckTimeStampTokenValidationData(const Blob* pToken, BOOL* pbComplete) {
  return WithLibrarySources(
      [&](const ValidationSources& src) { return CheckTimeStampTokenValidationData(src, pToken, pbComplete); });
}

// Both the encoded signed data and a decoded object go to the step as they are; nothing here
// checks that the two belong together.
inline DWORD GetSignedDataSignType(DWORD dwSignerIndex, const Blob* pSignedData, ULONGLONG* pqwSignType,
                                   IPKISignedData* pDecoded) {
  return WithLibrarySources([&](const ValidationSources& src) {
    return GetSignedDataSignType(src, dwSignerIndex, pSignedData, pqwSignType, pDecoded);
  });
}

// The hash is described by a kind and a size before its pointer. The address and port are both
// strings, so swapping them would still compile.
inline DWORD GetTimeStampToken(IPKICertificate* pCertificate, ULONGLONG qwHashKind, DWORD dwHashSize,
                               const BYTE* pHash, Blob* pToken, SYSTEMTIME* pTokenTime, BOOL bCheckServer,
                               LPCSTR pszAddress, LPCSTR pszPort, BOOL bIncludeServerCertificate,
                               IPKICertificate** ppServerCertificate) {
  return WithLibrarySources([&](const ValidationSources& src) {
    return GetTimeStampToken(src, pCertificate, qwHashKind, dwHashSize, pHash, pToken, pTokenTime, bCheckServer,
                             pszAddress, pszPort, bIncludeServerCertificate, ppServerCertificate);
  });
}

// One number, dwHashBits, stands where GetTimeStampToken takes a kind and a size; the remaining
// parameters are the same and in the same order.
inline DWORD GetTimeStampTokenSHA(IPKICertificate* pCertificate, DWORD dwHashBits, const BYTE* pHash, Blob* pToken,
                                  SYSTEMTIME* pTokenTime, BOOL bCheckServer, LPCSTR pszAddress, LPCSTR pszPort,
                                  BOOL bIncludeServerCertificate, IPKICertificate** ppServerCertificate) {
  return WithLibrarySources([&](const ValidationSources& src) {
    return GetTimeStampTokenSHA(src, pCertificate, dwHashBits, pHash, pToken, pTokenTime, bCheckServer, pszAddress,
                                pszPort, bIncludeServerCertificate, ppServerCertificate);
  });
}

// The two serial pointers share a type, as do the three closing BOOLs, so the compiler does not
// notice a wrong order in a test's call or in the forwarding below.
inline DWORD CheckTimeStamp(LPCSTR pszIssuer, const BYTE* pServerSerial, const BYTE* pTokenSerial, const Blob* pToken,
                            SYSTEMTIME* pTime, DWORD* pdwImprintKind, DWORD* pdwImprintSize, BYTE* pImprint,
                            BOOL bFullCheck, BOOL bOption4, BOOL bOption8) {
  return WithLibrarySources([&](const ValidationSources& src) {
    return CheckTimeStamp(src, pszIssuer, pServerSerial, pTokenSerial, pToken, pTime, pdwImprintKind, pdwImprintSize,
                          pImprint, bFullCheck, bOption4, bOption8);
  });
}

// dwKind comes before qwSignLevel, and both are integers that convert silently; keep that order
// when changing the call.
inline DWORD AddSignedDataTimeStamp(IPKISignedData* pSignedData, IPKICertificate* pCertificate, DWORD dwKind,
                                    ULONGLONG qwSignLevel, ULONGLONG qwHashKind, DWORD dwHashSize) {
  return WithLibrarySources([&](const ValidationSources& src) {
    return AddSignedDataTimeStamp(src, pSignedData, pCertificate, dwKind, qwSignLevel, qwHashKind, dwHashSize);
  });
}

// No hash kind or size is taken here, unlike in AddSignedDataTimeStamp, so a test cannot choose
// them through this form.
inline DWORD AddSignedDataTimeStampRSA(IPKISignedData* pSignedData, IPKICertificate* pCertificate, DWORD dwKind,
                                       ULONGLONG qwSignLevel) {
  return WithLibrarySources([&](const ValidationSources& src) {
    return AddSignedDataTimeStampRSA(src, pSignedData, pCertificate, dwKind, qwSignLevel);
  });
}

// The parameters match the RSA form exactly, so only the name decides which step runs.
inline DWORD AddSignedDataTimeStampECDSA(IPKISignedData* pSignedData, IPKICertificate* pCertificate, DWORD dwKind,
                                         ULONGLONG qwSignLevel) {
  return WithLibrarySources([&](const ValidationSources& src) {
    return AddSignedDataTimeStampECDSA(src, pSignedData, pCertificate, dwKind, qwSignLevel);
  });
}

// The token is read through a const pointer and the result goes to a separate blob, pOut.
inline DWORD AddTimeStampTokenValidationData(const Blob* pToken, Blob* pOut, ULONGLONG qwSignLevel,
                                             ULONGLONG qwHashKind, DWORD dwHashSize) {
  return WithLibrarySources([&](const ValidationSources& src) {
    return AddTimeStampTokenValidationData(src, pToken, pOut, qwSignLevel, qwHashKind, dwHashSize);
  });
}

// The Ex form leaves out the hash kind and size that the form above passes on.
inline DWORD AddTimeStampTokenValidationDataEx(const Blob* pToken, Blob* pOut, ULONGLONG qwSignLevel) {
  return WithLibrarySources(
      [&](const ValidationSources& src) { return AddTimeStampTokenValidationDataEx(src, pToken, pOut, qwSignLevel); });
}

#endif

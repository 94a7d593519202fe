// Time-stamp structures: the request's imprint and nonce, the token's time
// and policy, its single signer, the TSTInfo an authority issues for a
// request, and the digest code a key kind and hash size call for.

#include <cstring>

#include "formats/SPKIFormatsCms.h"
#include "formats/SPKIFormatsDigestCodes.h"
#include "formats/SPKIFormatsText.h"
#include "formats/cms/TimeStampRecords.h"

using namespace spkicms;

namespace {

// The policy an authority states, by the imprint's hash kind and size.
const char* PolicyFor(DWORD dwHashKind, DWORD dwHashSize) {
  // For kind 3 the size in bytes picks the policy, so kind 3 with 48 gives the one ending in
  // 4.2.1; kinds 1 and 2 have one policy each, whatever the size. A null result makes BuildTSTInfo
  // refuse the request.
  switch (dwHashKind) {
    case 1: return "1.2.804.2.1.1.1.2.3.1";
    case 2: return "0.4.0.2023.1.1";
    case 3:
      switch (dwHashSize) {
        case 32: return "1.2.804.2.1.1.1.2.3.4.1.1";
        case 48: return "1.2.804.2.1.1.1.2.3.4.2.1";
        case 64: return "1.2.804.2.1.1.1.2.3.4.3.1";
        default: return nullptr;
      }
    default: return nullptr;
  }
}

// The hash kind of an imprint's algorithm; 0 for one not known here.
DWORD HashKindOf(const char* oid, DWORD dwHashSize) {
  // The size selects the identifier to compare with, so an identifier and a size that do not
  // belong together end in 0. SHAOid is asked in bits and DSTU7564Oid in bytes, hence the factor
  // of 8: a 32-byte hash is looked up as 256.
  if (strcmp(oid, kGOST34311Oid) == 0) return dwHashSize == 32 ? 1 : 0;
  if (const char* sha = SHAOid(dwHashSize * 8))
    if (strcmp(oid, sha) == 0) return 2;
  if (const char* dstu = DSTU7564Oid(dwHashSize))
    if (strcmp(oid, dstu) == 0) return 3;
  return 0;
}

// The imprint's algorithm for a hash kind and size; null for none.
const char* ImprintOid(DWORD dwHashKind, DWORD dwHashSize) {
  switch (dwHashKind) {
    case 1: return dwHashSize == 32 ? kGOST34311Oid : nullptr;
    case 2: return SHAOid(dwHashSize * 8);
    case 3: return DSTU7564Oid(dwHashSize);
    default: return nullptr;
  }
}

}  // namespace

// Every output pointer may be null. Outputs are filled in turn, so a FALSE return can leave
// pImprint, pbCertReq or pbNoncePresent already written. pNonce is emptied first and receives a
// blob only on success, which the caller then has to free.
BOOL SPKIFormats::ReadTimeStampRequest(IPKITimeStampRequest* pRequest, TimeStampImprint* pImprint, BOOL* pbCertReq,
                                       BOOL* pbNoncePresent, Blob* pNonce) {
  if (pNonce) *pNonce = {0, nullptr};
  if (!pRequest) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    if (pImprint) {
      char oid[kSPKIOidBytes] = {0};
      // The size goes in as the buffer's capacity, 64, and is read afterwards as the hash's real
      // length, which HashKindOf needs.
      TimeStampImprint imprint = {0, sizeof imprint.hash, {0}};
      if (pRequest->GetImprint(oid, sizeof oid, imprint.hash, &imprint.dwHashSize) != 0) return FALSE;
      imprint.dwHashKind = HashKindOf(oid, imprint.dwHashSize);
      if (!imprint.dwHashKind) return FALSE;
      *pImprint = imprint;
    }
    if (pbCertReq && pRequest->GetCertReq(pbCertReq) != 0) return FALSE;
    DWORD length = 0;
    // Asks for the length alone. A request without a nonce is valid, so PKI_E_ABSENT is not a
    // failure here, and a nonce of zero length counts as absent.
    DWORD r = pRequest->GetNonce(nullptr, &length);
    if (r != 0 && r != PKI_E_ABSENT) return FALSE;
    BOOL present = r == 0 && length > 0;
    if (pbNoncePresent) *pbNoncePresent = present;
    if (pNonce && present) {
      // Exactly the nonce's length.
      Blob nonce = {0, nullptr};
      if (!AllocBlob(&nonce, length)) return FALSE;
      DWORD got = length;
      // The second call must report the length that was allocated for; otherwise the blob would
      // hold bytes that are not part of the nonce.
      if (pRequest->GetNonce(nonce.data, &got) != 0 || got != length) {
        FreeBlob(&nonce);
        return FALSE;
      }
      *pNonce = nonce;
    }
    return TRUE;
  });
}

// Answers with the request's own imprint and nonce, and takes the time and serial number from the
// caller. The imprint has to map to both a policy and an algorithm identifier.
BOOL SPKIFormats::BuildTSTInfo(IPKITimeStampRequest* pRequest, const SYSTEMTIME* pGenTime, const BYTE* pSerial,
                               Blob* pTSTInfo) {
  if (!pRequest || !pGenTime || !pSerial || !pTSTInfo) return FALSE;
  *pTSTInfo = {0, nullptr};
  return SPKIGuard(FALSE, [&]() -> BOOL {
    TimeStampImprint imprint;
    BOOL hasNonce = FALSE;
    Blob nonce = {0, nullptr};
    if (!ReadTimeStampRequest(pRequest, &imprint, nullptr, &hasNonce, &nonce)) return FALSE;
    // The TSTInfo keeps a nonce of at most 20 bytes, right-aligned; a longer
    // one cannot be answered.
    BYTE nonce20[20] = {0};
    BOOL nonceFits = !hasNonce || nonce.length <= sizeof nonce20;
    // An 8-byte nonce lands at offsets 12 to 19, with twelve zero bytes before it.
    if (hasNonce && nonceFits) memcpy(nonce20 + sizeof nonce20 - nonce.length, nonce.data, nonce.length);
    // Freed before the checks below, so that none of their exits has to do it.
    FreeBlob(&nonce);
    const char* policy = PolicyFor(imprint.dwHashKind, imprint.dwHashSize);
    const char* oid = ImprintOid(imprint.dwHashKind, imprint.dwHashSize);
    PKIRef<IPKITSTInfo> info;
    return nonceFits && policy && oid &&
           NewObject(m_pLibrary, PKI_CLASS_TST_INFO, PKI_IID_TST_INFO, info.outVoid()) &&
           info->SetPolicy(policy) == 0 && info->SetGenTime(pGenTime, FALSE) == 0 &&
           info->SetSerialNumber(pSerial) == 0 && (!hasNonce || info->SetNonce(nonce20) == 0) &&
           info->SetImprint(oid, imprint.hash, imprint.dwHashSize) == 0 && info->Encode(pTSTInfo) == 0;
  });
}

BOOL SPKIFormats::CreateTimeStampRequestObject(DWORD dwHashKind, DWORD dwHashSize, const BYTE* pHash,
                                               Blob* pRequest) {
  // Requests are built for kind 3 only, and the size must be one DSTU7564Oid knows.
  if (!pHash || !pRequest || dwHashKind != 3) return FALSE;
  const char* oid = DSTU7564Oid(dwHashSize);
  if (!oid) return FALSE;
  *pRequest = {0, nullptr};
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKITimeStampRequest> request;
    return NewObject(m_pLibrary, PKI_CLASS_TIME_STAMP_REQUEST, PKI_IID_TIME_STAMP_REQUEST, request.outVoid()) &&
           request->SetImprint(oid, pHash, dwHashSize) == 0 && request->Encode(pRequest) == 0;
  });
}

BOOL SPKIFormats::VerifyTimeStampSigner(IPKISignedData* pToken, LPSTR pszIssuer, BYTE* pSerial) {
  if (!pToken) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    DWORD signers = 0;
    PKIRef<IPKISignerInfo> signer;
    // A token with no signer or with several is refused before any identifier is read.
    return pToken->GetSignerCount(&signers) == 0 && signers == 1 && pToken->GetSigner(0, signer.out()) == 0 &&
           GetSignerIssuerTextAndSerial(signer.get(), pToken, pszIssuer, pSerial);
  });
}

BOOL SPKIFormats::GetTimeStampGenTime(IPKISignedData* pToken, SYSTEMTIME* pTime) {
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKITSTInfo> info;
    SYSTEMTIME time;
    BOOL fraction = FALSE;
    // Read into a local first, so pTime stays untouched on failure.
    if (!GetTSTInfoFromToken(pToken, info.out()) || info->GetGenTime(&time, &fraction) != 0) return FALSE;
    if (pTime) *pTime = time;
    return TRUE;
  });
}

BOOL SPKIFormats::GetTimeStampPolicy(IPKISignedData* pToken, LPSTR pszPolicy) {
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKITSTInfo> info;
    char policy[kSPKIOidBytes] = {0};
    if (!GetTSTInfoFromToken(pToken, info.out()) || info->GetPolicy(policy, sizeof policy) != 0) return FALSE;
    // The caller's buffer must hold the text and its terminator, up to kSPKIOidBytes.
    if (pszPolicy) strcpy(pszPolicy, policy);
    return TRUE;
  });
}

DWORD SPKIFormats::GetHashAlgorithmCodeForKey(DWORD dwKeyKind, DWORD dwFamily, DWORD dwHashSize, DWORD dwFlag) {
  if (dwKeyKind == PKI_KEY_RSA || dwKeyKind == PKI_KEY_ECDSA) return SHADigestCodeOfLength(dwHashSize);
  if (dwKeyKind == PKI_KEY_NATIONAL) {
    switch (dwHashSize) {
      case 64: return 9;
      case 48: return 8;
      // A 32-byte hash gives code 1 only for family 1 with flag 0; other combinations give 0, like
      // the sizes and key kinds not listed.
      case 32: return dwFamily == 1 && dwFlag == 0 ? 1 : 0;
      default: return 0;
    }
  }
  return 0;
}

/*
 * Raises a CMS signer to a requested signing level by adding a time stamp, OCSP revocation data
 * and issuer certificates to it, and works out which level an existing signature has reached. The
 * upgrade decodes a signer, adds or completes its time stamp, then handles revocation data and
 * then certificate data, and encodes the signer only if every step succeeded. The RSA and ECDSA
 * variants pick the certificate of the key kind and a SHA size, then run the same two core steps
 * as national signers. Those core steps do nothing and return 0 when time stamping is off or the
 * level is too low. Inspection goes the other way: it walks from the signer's certificate to a
 * root using only the stored certificates and responses, and its three flags decide the level.
 * ValidationSources carries the formats, lists and settings through all of this.
 */
#include "cms/timestamps/ValidationDataSteps.h"

#include <string.h>

#include <string>
#include <vector>

#include "RefHolder.h"
#include "formats/AdapterBlob.h"
#include "certificates/ChainBuilding.h"
#include "certificates/IssuerSearch.h"
#include "certificates/OCSPChecks.h"
#include "certificates/TrustedListChecks.h"
#include "cms/CryptoOperationsStartup.h"
#include "cms/verification/SignatureVerification.h"
#include "cms/signing/SignedDataBuilder.h"
#include "cms/signing/SignerAttributes.h"
#include "cms/timestamps/TimeStampClient.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "ovsign.h"
#include "settings/SettingsStartup.h"

namespace {

using CertificateRef = ov::RefHolder<IPKICertificate>;
using SignedDataRef = ov::RefHolder<IPKISignedData>;
using SignerRef = ov::RefHolder<IPKISignerInfo>;
using ResponseRef = ov::RefHolder<IPKIOCSPResponse>;

// The OCSP hash codes of the certificate hash-algorithm numbering.
constexpr DWORD kCodeGOST34311 = 1;
constexpr DWORD kCodeSHA1 = 2;
// RSA and ECDSA references never use less than SHA-256.
constexpr DWORD kLeastSHABits = 256;

// Whether the steps run at all: time stamping on (its error returned).
DWORD StepsWanted(const ValidationSources& src, BOOL* pbOn) {
  *pbOn = FALSE;
  // Being switched off is not an error: r stays 0 and *pbOn stays FALSE. Callers therefore test
  // both and return r, which ends their step quietly.
  DWORD r = IsTimeStampingOn(src, pbOn);
  if (r != 0)
    return r;
  // Held until LoadSettings has returned.
  SettingsLock lock;
  return LoadSettings(FALSE);
}

// Both flags are read under one lock, so they belong to the same state of the settings. Offline
// mode wins over an enabled OCSP setting.
BOOL OCSPInUse(const ValidationSources& src) {
  SettingsLock lock;
  return src.scope.settings.pCaches->OCSP.bUse && !src.scope.settings.pCaches->Mode.bOffline;
}

// OCSPHashCode: the hash code of the request's certificate identifier for
// a hash kind and size. SHA signers ask with SHA-1: responders are matched
// by the key identifiers authorities publish, which are SHA-1 ones; their
// references still use their own digest.
DWORD OCSPHashCode(ULONGLONG qwHashKind, DWORD dwHashSize) {
  if (qwHashKind == HASH_KIND_GOST34311)
    return kCodeGOST34311;
  // Sizes here are 32, 48 or 64, while SHA sizes in this unit are compared with 256. An unlisted
  // size leaves the switch and ends at SHA-1.
  if (qwHashKind == HASH_KIND_DSTU7564)
    switch (dwHashSize) {
      case 32: return 7;
      case 48: return 8;
      case 64: return 9;
      default: break;
    }
  return kCodeSHA1;
}

// The signer's own digest kind and size (0 when it cannot be read).
void SignerDigestOf(SPKIFormats* pFormats, IPKISignerInfo* pSigner, ULONGLONG* pqwKind, DWORD* pdwSize) {
  // A kind of 0 tells the callers that the digest could not be read; no error is returned.
  DWORD dwKind = 0, dwSize = 0;
  if (!pFormats->GetSignerDigestInfo(pSigner, TRUE, &dwKind, &dwSize))
    dwKind = dwSize = 0;
  *pqwKind = dwKind;
  *pdwSize = dwSize;
}

// The SHA digest of an RSA or ECDSA signer for its references.
void InternationalDigestOf(SPKIFormats* pFormats, IPKISignerInfo* pSigner, DWORD* pdwBits) {
  // Gives the larger of the signer's SHA size and 256: a 384 signer keeps 384, a 160 one is raised
  // to 256, and a signer with an unreadable or non-SHA digest also gets 256.
  ULONGLONG qwKind = 0;
  DWORD dwBits = 0;
  SignerDigestOf(pFormats, pSigner, &qwKind, &dwBits);
  *pdwBits = qwKind == HASH_KIND_SHA && dwBits > kLeastSHABits ? dwBits : kLeastSHABits;
}

// CertificateOfKind: the certificate itself when of the key kind, else its
// linked one of that kind (held in `hold` when a reference was added).
IPKICertificate* CertificateOfKind(SPKIFormats* pFormats, DWORD dwKeyKind, IPKICertificate* pCertificate,
                                   CertificateRef& hold) {
  // The result is borrowed: it lives as long as pCertificate, or as long as `hold` when that was
  // filled. Callers keep `hold` in scope until they are done with the pointer.
  DWORD dwKind = 0;
  if (pCertificate == nullptr || pCertificate->GetPublicKeyKind(&dwKind) != 0)
    return nullptr;
  if (dwKind == dwKeyKind)
    return pCertificate;
  if (dwKeyKind == PKI_KEY_ECDSA)
    return pFormats->GetLinkedCertificate(pCertificate);
  // Reached for every kind other than ECDSA. That is right only because callers ask for RSA or
  // ECDSA, never for the national kind.
  return pCertificate->GetRSACertificate(hold.out()) == 0 ? hold.get() : nullptr;
}

BOOL IsSelfSigned(SPKIFormats* pFormats, IPKICertificate* pCertificate) {
  return pFormats->IsSelfSignedCertificateChecked(pCertificate);
}

// ForEachIssuer runs the step on each issuer up the chain, below the first
// self-signed certificate; a missing issuer ends the walk without error.
template <class Step>
DWORD ForEachIssuer(const ValidationSources& src, SPKIFormats* pFormats, IPKICertificate* pCertificate, Step&& step) {
  // The holder takes over one reference, so one is added first. Without it, moving up the chain
  // would release the caller's certificate.
  CertificateRef current;
  pCertificate->AddRef();
  current = CertificateRef(pCertificate);
  // For a chain of signer, CA 1, CA 2 and root, the step runs on CA 1 and CA 2 but not on the
  // signer or the root. The depth limit stops certificates that issue each other in a circle, and
  // reaching it counts as success.
  for (int depth = 0; depth < kMaxIssuerChainDepth; ++depth) {
    if (IsSelfSigned(pFormats, current.get()))
      return 0;
    IPKICertificate* pIssuer = nullptr;
    DWORD r = FindIssuerCertificate(src.lists, current.get(), nullptr, &pIssuer, nullptr);
    if (r == OV_ERROR_END_OF_ENUM || r == OV_ERROR_CERTIFICATE_NOT_FOUND)
      return 0;
    if (r != 0)
      return r;
    // Held at once, so the issuer is released on each way out below.
    CertificateRef issuer(pIssuer);
    if (IsSelfSigned(pFormats, issuer.get()))
      return 0;
    r = step(issuer.get());
    if (r != 0)
      return r;
    // The walk moves up only after the step succeeded, and the previous certificate is released by
    // the move.
    current = std::move(issuer);
  }
  return 0;
}

// CheckedStatus: the response checked now (signature, responder, its
// times) and its status for the certificate: 0 good, 83 revoked, else the
// check's code.
DWORD CheckedStatus(IPKICertificate* pCertificate, IPKIOCSPResponse* pResponse, const SYSTEMTIME* pTime,
                    IPKISignerInfo* pSigner) {
  // A null time means now, which suits a response just fetched. Stored responses are checked at
  // the time the caller gives, such as the time stamp's, so that later expiry does not count
  // against them.
  SYSTEMTIME now;
  if (pTime == nullptr) {
    GetSystemTime(&now);
    pTime = &now;
  }
  // The call needs room for its answers, but they are dropped: only the return code is used.
  ULONGLONG statuses[OCSP_MAX_ANSWERS] = {}, kinds[OCSP_MAX_ANSWERS] = {}, reasons[OCSP_MAX_ANSWERS] = {};
  SYSTEMTIME times[OCSP_MAX_ANSWERS] = {};
  IPKICertificate* pChecked = pCertificate;
  return ProcessOCSPCertificateStatusOfSigner(nullptr, nullptr, nullptr, 0, &pChecked, pTime, nullptr, pSigner,
                                              pResponse, nullptr, statuses, kinds, reasons, times, TRUE, nullptr,
                                              nullptr, nullptr, nullptr, 0, FALSE);
}

// SignerOfCertificate finds the certificate's signer of a SignedData.
DWORD SignerOfCertificate(const ValidationSources& src, IPKISignedData* pSignedData, IPKICertificate* pCertificate,
                          SignerRef& signer) {
  SPKIFormats* pFormats = src.scope.pFormats;
  // A missing container and a signer that is not found give the same data format error.
  if (pFormats == nullptr || pSignedData == nullptr ||
      !pFormats->FindSignerByCertificate(pSignedData, pCertificate, signer.out()) || !signer)
    return OV_ERROR_DATA_FORMAT;
  return 0;
}

// Runs a step on the signer that belongs to the certificate. A null certificate means there is
// nothing to add and returns 0, but a certificate without a signer in the data is an error.
template <class Step>
DWORD OnSignerOf(const ValidationSources& src, IPKISignedData* pSignedData, IPKICertificate* pCertificate,
                 Step&& step) {
  if (!IsCryptoOperationsInitialized())
    return OV_ERROR_NOT_INITIALIZED;
  if (pCertificate == nullptr)
    return 0;
  SignerRef signer;
  if (DWORD r = SignerOfCertificate(src, pSignedData, pCertificate, signer))
    return r;
  return step(signer.get());
}

// The international steps: the certificate of the kind, the signer's SHA.
template <class Step>
DWORD OnCertificateOfKind(const ValidationSources& src, DWORD dwKeyKind, IPKISignerInfo* pSigner,
                          IPKICertificate* pCertificate, Step&& step) {
  // Resolves the certificate and digest size once, then calls the step with both. A null
  // certificate returns 0, yet a certificate that has no counterpart of the asked kind fails.
  if (!IsCryptoOperationsInitialized())
    return OV_ERROR_NOT_INITIALIZED;
  SPKIFormats* pFormats = src.scope.pFormats;
  if (pFormats == nullptr || pSigner == nullptr)
    return OV_ERROR_DATA_FORMAT;
  if (pCertificate == nullptr)
    return 0;
  // Must stay in scope until the step has returned, since pOfKind may point into it.
  CertificateRef hold;
  IPKICertificate* pOfKind = CertificateOfKind(pFormats, dwKeyKind, pCertificate, hold);
  if (pOfKind == nullptr)
    return OV_ERROR_DATA_FORMAT;
  DWORD dwBits = 0;
  InternationalDigestOf(pFormats, pSigner, &dwBits);
  return step(pOfKind, dwBits);
}

// The signer is looked up by the certificate of the asked kind, because a signer made with the
// linked RSA or ECDSA key would not match the certificate passed in. The step gets just the
// signer: its callers pass the original certificate on, and OnCertificateOfKind resolves it again.
template <class Step>
DWORD OnSignerOfKind(const ValidationSources& src, DWORD dwKeyKind, IPKISignedData* pSignedData,
                     IPKICertificate* pCertificate, Step&& step) {
  if (!IsCryptoOperationsInitialized())
    return OV_ERROR_NOT_INITIALIZED;
  SPKIFormats* pFormats = src.scope.pFormats;
  if (pFormats == nullptr)
    return OV_ERROR_DATA_FORMAT;
  if (pCertificate == nullptr)
    return 0;
  CertificateRef hold;
  IPKICertificate* pOfKind = CertificateOfKind(pFormats, dwKeyKind, pCertificate, hold);
  if (pOfKind == nullptr)
    return OV_ERROR_DATA_FORMAT;
  SignerRef signer;
  if (DWORD r = SignerOfCertificate(src, pSignedData, pOfKind, signer))
    return r;
  return step(signer.get());
}

// What a signer carries, by attribute.
bool HasAttribute(IPKISignerInfo* pSigner, const char* pszOid) {
  // An error while counting reads as absent, so a caller would then add the attribute.
  DWORD dwCount = 0;
  return pSigner->GetAttributeCount(pszOid, &dwCount) == 0 && dwCount > 0;
}

// The issuer of `pCertificate` among the signer's certificate values: the
// subject named by its issuer whose key verifies its signature.
IPKICertificate* IssuerAmongValues(SPKIFormats* pFormats, IPKISignerInfo* pSigner, IPKICertificate* pCertificate,
                                   const std::string& issuer) {
  // A matching name alone is not enough, since an authority can hold several certificates under
  // one name with different keys. The loop goes on until a key verifies the signature.
  DWORD dwCount = 0;
  if (pSigner->GetCertificateValueCount(&dwCount) != 0)
    return nullptr;
  for (DWORD i = 0; i < dwCount; ++i) {
    CertificateRef value;
    std::string subject;
    if (pSigner->GetCertificateValue(i, value.out()) != 0 || !value ||
        !ReadSubjectText(pFormats, value.get(), &subject, nullptr) || subject != issuer)
      continue;
    // Detach gives the reference to the caller, who has to hold it. Otherwise the certificate
    // would be released when `value` leaves scope.
    if (pFormats->VerifyCertificateByIssuer(pCertificate, value.get()))
      return value.Detach();
  }
  return nullptr;
}

// The time of a signer's signature time stamp, when it has one.
bool SignatureStampTime(IPKISignedData* pSignedData, DWORD dwSignerIndex, DWORD* pdwResult, SYSTEMTIME* pTime) {
  // False has two meanings that callers separate by *pdwResult: non-zero is a failed check, zero
  // means the signer has no time stamp.
  uint32_t dwAvailable = 0;
  *pdwResult = GetSignerSignatureTimeStampCore(pSignedData, dwSignerIndex, &dwAvailable, pTime, nullptr,
                                               kVerifyTimeStampsFully, nullptr, nullptr);
  return *pdwResult == 0 && dwAvailable != 0;
}

// Complete data needs references, a chain that reaches a root, and a stored response that checks
// for each certificate below that root.
bool Complete(const SignerValidationState& state) {
  return state.bHasReferences && state.bChainComplete && state.bChainValid;
}

} // namespace

ValidationSources ValidationSourcesOf(const OperationScope& scope) {
  return {scope, TrustedListServicesOf(scope)};
}

// Fetches one OCSP response for one certificate, checks it and stores it in the signer. Nothing is
// added to the signer until the response has passed, so a failed fetch or a revoked certificate
// leaves it unchanged.
DWORD AddCertificateOCSPData(const ValidationSources& src, IPKISignerInfo* pSigner, IPKICertificate* pCertificate,
                             ULONGLONG qwSignLevel, ULONGLONG qwHashKind, DWORD dwHashSize) {
  if (!IsCryptoOperationsInitialized())
    return OV_ERROR_NOT_INITIALIZED;
  SPKIFormats* pFormats = src.scope.pFormats;
  if (pFormats == nullptr || pSigner == nullptr || pCertificate == nullptr)
    return OV_ERROR_DATA_FORMAT;
  BOOL bOn = FALSE;
  DWORD r = StepsWanted(src, &bOn);
  if (r != 0 || !bOn)
    return r;
  const ULONGLONG qwLevel = EffectiveSignLevel(qwSignLevel);
  // Below this level, or with OCSP off or offline, there is nothing to store and the step still
  // succeeds.
  if (qwLevel < SIGN_LEVEL_VALUES || !OCSPInUse(src))
    return 0;
  ULONGLONG qwKind = qwHashKind;
  DWORD dwSize = dwHashSize;
  // Kind 0 asks for the signer's own digest. It is resolved here only to choose the hash of the
  // request; if it cannot be read, code 0 is passed.
  if (qwKind == 0)
    SignerDigestOf(pFormats, pSigner, &qwKind, &dwSize);
  const DWORD dwCode = qwKind == 0 ? 0 : OCSPHashCode(qwKind, dwSize);
  // The fetch and the check work on a copy, so the caller's certificate object is not the one
  // handed to them.
  CertificateRef copy;
  if (!pFormats->CloneCertificate(pCertificate, copy.out()) || !copy)
    return OV_ERROR_DATA_FORMAT;
  IPKIOCSPResponse* pFetched = nullptr;
  ULONGLONG qwTransport = 0;
  r = GetOCSPResponse(nullptr, nullptr, nullptr, dwCode, copy.get(), nullptr, nullptr, nullptr, &qwTransport, nullptr,
                      0, &pFetched, nullptr, nullptr, nullptr, nullptr);
  // Taken into the holder before the result is tested, so a response that comes back together with
  // an error is released too.
  ResponseRef response(pFetched);
  // An answer that came but was not successful is a bad answer.
  if (r != 0)
    return r == OV_ERROR_OCSP && qwTransport == 1 ? OV_ERROR_OCSP_RESPONSE : r;
  if (!response)
    return OV_ERROR_OCSP_RESPONSE;
  // Only a response that checks and says good is kept: a revoked
  // certificate ends signing with 83.
  r = CheckedStatus(copy.get(), response.get(), nullptr, nullptr);
  if (r != 0)
    return r;
  // Has to come before the response is stored in the signer, so that what is stored already
  // carries the responder's certificate.
  if (!AddOCSPResponderCertificate(src, response.get(), qwLevel))
    return OV_ERROR_DATA_FORMAT;
  // Passes the caller's kind and size, not the resolved ones: 0 stays 0 here even though the
  // request used the signer's digest.
  return pFormats->AddSignerOCSPResponse(pSigner, response.get(), (DWORD)qwHashKind, dwHashSize)
             ? 0
             : OV_ERROR_DATA_FORMAT;
}

// The certificate itself comes first and its issuers follow in chain order, because the references
// are matched by position. The issuers are included only when the level has the token validation
// bit.
DWORD AddSignerRevocationData(const ValidationSources& src, IPKISignerInfo* pSigner, IPKICertificate* pCertificate,
                              ULONGLONG qwSignLevel, ULONGLONG qwHashKind, DWORD dwHashSize) {
  if (!IsCryptoOperationsInitialized())
    return OV_ERROR_NOT_INITIALIZED;
  if (pCertificate == nullptr)
    return 0;
  SPKIFormats* pFormats = src.scope.pFormats;
  if (pFormats == nullptr)
    return OV_ERROR_DATA_FORMAT;
  DWORD r = AddCertificateOCSPData(src, pSigner, pCertificate, qwSignLevel, qwHashKind, dwHashSize);
  // A bit test on the effective level, unlike the threshold comparisons used elsewhere.
  if (r != 0 || !(EffectiveSignLevel(qwSignLevel) & SIGN_LEVEL_TOKEN_VALIDATION_BIT))
    return r;
  return ForEachIssuer(src, pFormats, pCertificate, [&](IPKICertificate* pIssuer) {
    return AddCertificateOCSPData(src, pSigner, pIssuer, qwSignLevel, qwHashKind, dwHashSize);
  });
}

// Builds the chain above the certificate and stores references to it, plus the certificates
// themselves when the level has the values bit. The chain comes from the known certificate lists,
// not from what the signer already carries.
DWORD AddSignerCertificateData(const ValidationSources& src, IPKISignerInfo* pSigner, IPKICertificate* pCertificate,
                               ULONGLONG qwSignLevel, ULONGLONG qwHashKind, DWORD dwHashSize) {
  if (!IsCryptoOperationsInitialized())
    return OV_ERROR_NOT_INITIALIZED;
  if (pCertificate == nullptr)
    return 0;
  SPKIFormats* pFormats = src.scope.pFormats;
  if (pFormats == nullptr || pSigner == nullptr)
    return OV_ERROR_DATA_FORMAT;
  BOOL bOn = FALSE;
  DWORD r = StepsWanted(src, &bOn);
  if (r != 0 || !bOn)
    return r;
  const ULONGLONG qwLevel = EffectiveSignLevel(qwSignLevel);
  if (qwLevel < SIGN_LEVEL_CERTIFICATE_REFS)
    return 0;
  // Two SignedData objects with the PKCS #7 data content type serve as plain certificate lists:
  // one receives the whole chain, the other the part to be referenced.
  SignedDataRef chain, list;
  if (!pFormats->CreateSignedDataEx("1.2.840.113549.1.7.1", nullptr, TRUE, chain.out()) || !chain ||
      !pFormats->CreateSignedDataEx("1.2.840.113549.1.7.1", nullptr, TRUE, list.out()) || !list)
    return OV_ERROR_DATA_FORMAT;
  r = BuildCertificateChain(src.lists, pCertificate, chain.get(), TRUE, FALSE, FALSE, FALSE);
  if (r != 0)
    return r;
  // The signer's own certificate is the chain's first: the references are
  // to the certificates above it.
  DWORD dwCount = 0;
  if (chain->GetCertificateCount(&dwCount) != 0 || dwCount == 0)
    return OV_ERROR_DATA_FORMAT;
  // Starts at 1 to leave out the signer's own certificate. A chain of signer, CA and root gives a
  // list of CA and root; a chain of one leaves the list empty.
  for (DWORD i = 1; i < dwCount; ++i) {
    CertificateRef entry;
    if (chain->GetCertificate(i, entry.out()) != 0 || !entry || list->AddCertificate(entry.get()) != 0)
      return OV_ERROR_DATA_FORMAT;
  }
  if (!pFormats->AddSignerCertificateRefs(pSigner, list.get(), (DWORD)qwHashKind, dwHashSize))
    return OV_ERROR_DATA_FORMAT;
  // SIGN_LEVEL_VALUES is tested as a bit here but compared as a threshold elsewhere, so its value
  // has to serve both uses. When the option excludes CA certificates the call is still made, with
  // a null list.
  if ((qwLevel & SIGN_LEVEL_VALUES) &&
      !pFormats->AddSignerCertificateValues(pSigner, SignIncludeCACertificatesOption() ? list.get() : nullptr))
    return OV_ERROR_DATA_FORMAT;
  return 0;
}

// Same as AddSignerRevocationData, for callers that have the whole SignedData and not the signer.
DWORD AddSignedDataRevocationData(const ValidationSources& src, IPKISignedData* pSignedData,
                                  IPKICertificate* pCertificate, ULONGLONG qwSignLevel, ULONGLONG qwHashKind,
                                  DWORD dwHashSize) {
  return OnSignerOf(src, pSignedData, pCertificate, [&](IPKISignerInfo* pSigner) {
    return AddSignerRevocationData(src, pSigner, pCertificate, qwSignLevel, qwHashKind, dwHashSize);
  });
}

DWORD AddSignedDataCertificateData(const ValidationSources& src, IPKISignedData* pSignedData,
                                   IPKICertificate* pCertificate, ULONGLONG qwSignLevel, ULONGLONG qwHashKind,
                                   DWORD dwHashSize) {
  return OnSignerOf(src, pSignedData, pCertificate, [&](IPKISignerInfo* pSigner) {
    return AddSignerCertificateData(src, pSigner, pCertificate, qwSignLevel, qwHashKind, dwHashSize);
  });
}

// Passes an explicit SHA kind and size, so the signer's digest is not looked up again. The OCSP
// request is still made with SHA-1, while the references use dwBits, at least 256.
DWORD AddSignerRevocationDataRSA(const ValidationSources& src, IPKISignerInfo* pSigner, IPKICertificate* pCertificate,
                                 ULONGLONG qwSignLevel) {
  return OnCertificateOfKind(src, PKI_KEY_RSA, pSigner, pCertificate, [&](IPKICertificate* pOfKind, DWORD dwBits) {
    return AddSignerRevocationData(src, pSigner, pOfKind, qwSignLevel, HASH_KIND_SHA, dwBits);
  });
}

DWORD AddSignerCertificateDataRSA(const ValidationSources& src, IPKISignerInfo* pSigner, IPKICertificate* pCertificate,
                                  ULONGLONG qwSignLevel) {
  return OnCertificateOfKind(src, PKI_KEY_RSA, pSigner, pCertificate, [&](IPKICertificate* pOfKind, DWORD dwBits) {
    return AddSignerCertificateData(src, pSigner, pOfKind, qwSignLevel, HASH_KIND_SHA, dwBits);
  });
}

// Like the RSA variant, but works with the linked ECDSA certificate when the given one is of
// another kind.
DWORD AddSignerRevocationDataECDSA(const ValidationSources& src, IPKISignerInfo* pSigner, IPKICertificate* pCertificate,
                                   ULONGLONG qwSignLevel) {
  return OnCertificateOfKind(src, PKI_KEY_ECDSA, pSigner, pCertificate, [&](IPKICertificate* pOfKind, DWORD dwBits) {
    return AddSignerRevocationData(src, pSigner, pOfKind, qwSignLevel, HASH_KIND_SHA, dwBits);
  });
}

DWORD AddSignerCertificateDataECDSA(const ValidationSources& src, IPKISignerInfo* pSigner,
                                    IPKICertificate* pCertificate, ULONGLONG qwSignLevel) {
  return OnCertificateOfKind(src, PKI_KEY_ECDSA, pSigner, pCertificate, [&](IPKICertificate* pOfKind, DWORD dwBits) {
    return AddSignerCertificateData(src, pSigner, pOfKind, qwSignLevel, HASH_KIND_SHA, dwBits);
  });
}

// The certificate passed on is the original one, not the RSA one used to find the signer; the
// inner call makes the same choice again.
DWORD AddSignedDataRevocationDataRSA(const ValidationSources& src, IPKISignedData* pSignedData,
                                     IPKICertificate* pCertificate, ULONGLONG qwSignLevel) {
  return OnSignerOfKind(src, PKI_KEY_RSA, pSignedData, pCertificate, [&](IPKISignerInfo* pSigner) {
    return AddSignerRevocationDataRSA(src, pSigner, pCertificate, qwSignLevel);
  });
}

DWORD AddSignedDataCertificateDataRSA(const ValidationSources& src, IPKISignedData* pSignedData,
                                      IPKICertificate* pCertificate, ULONGLONG qwSignLevel) {
  return OnSignerOfKind(src, PKI_KEY_RSA, pSignedData, pCertificate, [&](IPKISignerInfo* pSigner) {
    return AddSignerCertificateDataRSA(src, pSigner, pCertificate, qwSignLevel);
  });
}

DWORD AddSignedDataRevocationDataECDSA(const ValidationSources& src, IPKISignedData* pSignedData,
                                       IPKICertificate* pCertificate, ULONGLONG qwSignLevel) {
  return OnSignerOfKind(src, PKI_KEY_ECDSA, pSignedData, pCertificate, [&](IPKISignerInfo* pSigner) {
    return AddSignerRevocationDataECDSA(src, pSigner, pCertificate, qwSignLevel);
  });
}

DWORD AddSignedDataCertificateDataECDSA(const ValidationSources& src, IPKISignedData* pSignedData,
                                        IPKICertificate* pCertificate, ULONGLONG qwSignLevel) {
  return OnSignerOfKind(src, PKI_KEY_ECDSA, pSignedData, pCertificate, [&](IPKISignerInfo* pSigner) {
    return AddSignerCertificateDataECDSA(src, pSigner, pCertificate, qwSignLevel);
  });
}

BOOL AddOCSPResponderCertificate(const ValidationSources& src, IPKIOCSPResponse* pResponse, ULONGLONG qwSignLevel) {
  SPKIFormats* pFormats = src.scope.pFormats;
  if (pFormats == nullptr || pResponse == nullptr)
    return FALSE;
  // Lower levels store no response, so there is nothing to complete and the call succeeds.
  if (EffectiveSignLevel(qwSignLevel) < SIGN_LEVEL_VALUES)
    return TRUE;
  IPKICertificate* pFound = nullptr;
  if (GetOCSPServerCertificate(pResponse, nullptr, &pFound, nullptr, nullptr, 0) != 0 || pFound == nullptr)
    return FALSE;
  CertificateRef responder(pFound);
  DWORD dwCount = 0;
  // An unreadable count is taken as no certificates, which leads to the responder's being added.
  if (pResponse->GetCertificateCount(&dwCount) != 0)
    dwCount = 0;
  // Compares whole encodings, so a responder certificate already in the response is not added a
  // second time.
  for (DWORD i = 0; i < dwCount; ++i) {
    CertificateRef held;
    BOOL bSame = FALSE;
    if (pResponse->GetCertificate(i, held.out()) == 0 && held &&
        pFormats->CompareCertificateEncodings(held.get(), responder.get(), &bSame) && bSame)
      return TRUE;
  }
  // The certificate set lies outside what the responder signed.
  ov::RefHolder<IPKIOCSPResponseSigning> signing;
  return pResponse->QueryInterface(PKI_IID_OCSP_RESPONSE_SIGNING, reinterpret_cast<void**>(signing.out())) == 0 &&
         signing && signing->AddCertificate(responder.get()) == 0;
}

// Keeps the response the signer already holds for its own certificate and fetches new ones for the
// issuers, which a lower level did not store. The certificate must already be of the signer's key
// kind.
DWORD RefreshSignerRevocationData(const ValidationSources& src, IPKISignerInfo* pSigner, IPKICertificate* pCertificate,
                                  ULONGLONG qwSignLevel) {
  SPKIFormats* pFormats = src.scope.pFormats;
  if (pFormats == nullptr || pSigner == nullptr || pCertificate == nullptr)
    return OV_ERROR_DATA_FORMAT;
  DWORD dwKeyKind = 0;
  if (pSigner->GetKeyKind(&dwKeyKind) != 0)
    return OV_ERROR_DATA_FORMAT;
  DWORD dwKind = 0;
  IPKIOCSPResponse* pHeld = nullptr;
  if (!pFormats->GetCertificateValidationData(pSigner, pCertificate, 7, &dwKind, &pHeld, nullptr) || pHeld == nullptr)
    return OV_ERROR_DATA_FORMAT;
  // Held before the kind is tested, so the refusal below releases it as well.
  ResponseRef response(pHeld);
  if (dwKind != 1)
    return OV_ERROR_DATA_FORMAT;
  // The held response must have been read out before this, since it is stored in these attributes.
  // From here on a failure leaves the signer without its old revocation data, so a caller must
  // drop the signer on error.
  if (!RemoveSignerAttributes(pSigner, {kRevocationRefsOid, kRevocationValuesOid}))
    return OV_ERROR_DATA_FORMAT;
  // Stored first again, ahead of the issuers' responses, to keep the references in chain order.
  if (!AddOCSPResponderCertificate(src, response.get(), qwSignLevel) ||
      !pFormats->AddSignerOCSPResponse(pSigner, response.get(), 0, 0))
    return OV_ERROR_DATA_FORMAT;
  const bool bInternational = dwKeyKind == PKI_KEY_RSA || dwKeyKind == PKI_KEY_ECDSA;
  DWORD dwBits = 0;
  if (bInternational)
    InternationalDigestOf(pFormats, pSigner, &dwBits);
  return ForEachIssuer(src, pFormats, pCertificate, [&](IPKICertificate* pIssuer) {
    return bInternational ? AddCertificateOCSPData(src, pSigner, pIssuer, qwSignLevel, HASH_KIND_SHA, dwBits)
                          : AddCertificateOCSPData(src, pSigner, pIssuer, qwSignLevel, 0, 0);
  });
}

// Works in a fixed order: time stamp, revocation data, certificate data. What is already present
// is kept unless the level asks for more. The signer is changed in place and may be half upgraded
// after an error, so the result is usable only when 0 is returned.
DWORD UpgradeSignerValidationData(const ValidationSources& src, IPKISignerInfo* pSigner, IPKICertificate* pCertificate,
                                  ULONGLONG qwSignLevel) {
  if (!IsCryptoOperationsInitialized())
    return OV_ERROR_NOT_INITIALIZED;
  SPKIFormats* pFormats = src.scope.pFormats;
  if (pFormats == nullptr || pSigner == nullptr)
    return OV_ERROR_DATA_FORMAT;
  const ULONGLONG qwLevel = EffectiveSignLevel(qwSignLevel);
  DWORD dwKeyKind = 0;
  if (pSigner->GetKeyKind(&dwKeyKind) != 0 ||
      (dwKeyKind != PKI_KEY_NATIONAL && dwKeyKind != PKI_KEY_RSA && dwKeyKind != PKI_KEY_ECDSA))
    return OV_ERROR_DATA_FORMAT;
  const bool bNational = dwKeyKind == PKI_KEY_NATIONAL;
  DWORD r = 0;
  if (!HasAttribute(pSigner, kSignatureTimeStampOid)) {
    r = bNational ? AddSignerTimeStamp(src, pSigner, pCertificate, TIME_STAMP_SIGNATURE, qwLevel, FALSE, 0, 0)
        : dwKeyKind == PKI_KEY_RSA
            ? AddSignerTimeStampRSA(src, pSigner, pCertificate, TIME_STAMP_SIGNATURE, qwLevel, FALSE)
            : AddSignerTimeStampECDSA(src, pSigner, pCertificate, TIME_STAMP_SIGNATURE, qwLevel, FALSE);
    if (r != 0)
      return r;
  } else if (pCertificate != nullptr && (qwLevel & SIGN_LEVEL_TOKEN_VALIDATION_BIT)) {
    // The signer already has a time stamp, so only the validation data inside the token may need
    // completing.
    AdapterBlob token;
    DWORD dwCount = 0;
    if (!pFormats->ReadSignerTimeStampToken(pSigner, &dwCount, &token.b) || dwCount == 0 || token.b.data == nullptr)
      return OV_ERROR_DATA_FORMAT;
    BOOL bComplete = FALSE;
    // A token that cannot be checked is treated like an incomplete one: both get new validation
    // data instead of ending the upgrade.
    if (CheckTimeStampTokenValidationData(src, &token.b, &bComplete) != 0 || !bComplete) {
      AdapterBlob upgraded;
      r = bNational ? AddTimeStampTokenValidationData(src, &token.b, &upgraded.b, qwLevel, 0, 0)
                    : AddTimeStampTokenValidationDataEx(src, &token.b, &upgraded.b, qwLevel);
      if (r != 0)
        return r;
      // The upgraded token takes the place of the old one. It is set only after it has been built,
      // so a failed build leaves the old token in the signer.
      if (!RemoveSignerAttributes(pSigner, {kSignatureTimeStampOid}) ||
          !pFormats->SetSignerSignatureTimeStamp(pSigner, &upgraded.b))
        return OV_ERROR_DATA_FORMAT;
    }
  }
  // Chooses the variant by key kind. National signers pass hash kind 0, which means their own
  // digest, while the other two work out a SHA size.
  auto revocation = [&]() {
    return bNational                  ? AddSignerRevocationData(src, pSigner, pCertificate, qwLevel, 0, 0)
           : dwKeyKind == PKI_KEY_RSA ? AddSignerRevocationDataRSA(src, pSigner, pCertificate, qwLevel)
                                      : AddSignerRevocationDataECDSA(src, pSigner, pCertificate, qwLevel);
  };
  auto certificates = [&]() {
    return bNational                  ? AddSignerCertificateData(src, pSigner, pCertificate, qwLevel, 0, 0)
           : dwKeyKind == PKI_KEY_RSA ? AddSignerCertificateDataRSA(src, pSigner, pCertificate, qwLevel)
                                      : AddSignerCertificateDataECDSA(src, pSigner, pCertificate, qwLevel);
  };
  // Set when the revocation data was refreshed. The certificate data is then built anew as well,
  // so that both describe the same chain.
  bool bRebuild = false;
  // Existing references are kept as they are unless the level has the token validation bit and the
  // response values are there to reuse.
  if (HasAttribute(pSigner, kRevocationRefsOid)) {
    if (pCertificate != nullptr && (qwLevel & SIGN_LEVEL_TOKEN_VALIDATION_BIT) && HasAttribute(pSigner, kRevocationValuesOid)) {
      CertificateRef hold;
      // RefreshSignerRevocationData uses the certificate as given, so the one matching the
      // signer's key has to be chosen here.
      IPKICertificate* pOfKind = bNational ? pCertificate : CertificateOfKind(pFormats, dwKeyKind, pCertificate, hold);
      if (pOfKind == nullptr)
        return OV_ERROR_DATA_FORMAT;
      r = RefreshSignerRevocationData(src, pSigner, pOfKind, qwLevel);
      if (r != 0)
        return r;
      bRebuild = true;
    }
  } else {
    r = revocation();
    if (r != 0)
      return r;
  }
  // References and values are removed and rebuilt as a pair. If only the values are missing, the
  // references go too, so the two cannot come from different chains.
  if (bRebuild || !HasAttribute(pSigner, kCertificateRefsOid) || !HasAttribute(pSigner, kCertificateValuesOid)) {
    if (!RemoveSignerAttributes(pSigner, {kCertificateRefsOid, kCertificateValuesOid}))
      return OV_ERROR_DATA_FORMAT;
    r = certificates();
  }
  return r;
}

// Works on a decoded signer, so the caller's encoded bytes stay as they were. Output is written
// only after the whole upgrade succeeded, which keeps a half upgraded signer from getting out.
DWORD AddSignerValidationData(const ValidationSources& src, const Blob* pSigner, const Blob* pCertificate, Blob* pOut,
                              ULONGLONG qwSignLevel) {
  if (!IsCryptoOperationsInitialized())
    return OV_ERROR_NOT_INITIALIZED;
  SPKIFormats* pFormats = src.scope.pFormats;
  if (pFormats == nullptr || pSigner == nullptr || pSigner->data == nullptr || pOut == nullptr)
    return OV_ERROR_DATA_FORMAT;
  SignerRef signer;
  if (!pFormats->DecodeSignerInfo(pSigner, signer.out()) || !signer)
    return OV_ERROR_DATA_FORMAT;
  CertificateRef certificate;
  // A certificate is optional, but a given one must decode and have the signer's key kind: an RSA
  // certificate with an ECDSA signer is refused here and no linked certificate is tried.
  if (pCertificate != nullptr && pCertificate->data != nullptr) {
    DWORD dwSignerKind = 0, dwKind = 0;
    if (!pFormats->DecodeCertificate(pCertificate, certificate.out()) || !certificate ||
        signer->GetKeyKind(&dwSignerKind) != 0 || certificate->GetPublicKeyKind(&dwKind) != 0 ||
        dwKind != dwSignerKind)
      return OV_ERROR_DATA_FORMAT;
  }
  DWORD r = UpgradeSignerValidationData(src, signer.get(), certificate.get(), qwSignLevel);
  if (r != 0)
    return r;
  return signer->EncodeSignerInfo(pOut) == 0 ? 0 : OV_ERROR_DATA_FORMAT;
}

BOOL CheckCertificateWithStoredRevocationData(const ValidationSources& src, IPKICertificate* pCertificate,
                                              IPKISignerInfo* pSigner, const SYSTEMTIME* pCheckTime) {
  SPKIFormats* pFormats = src.scope.pFormats;
  // The position of the certificate's reference is also the position of its revocation reference.
  // That shared index is what ties the stored response to this certificate.
  DWORD dwIndex = 0;
  if (pFormats == nullptr || pCertificate == nullptr || pSigner == nullptr ||
      !pFormats->GetCertificateRefIndex(pSigner, pCertificate, &dwIndex))
    return FALSE;
  // Only an OCSP response counts, and only when it checks: data the signer
  // merely carries proves nothing.
  IPKIOCSPResponse* pHeld = nullptr;
  if (!pFormats->FindOCSPResponseForRef(pSigner, dwIndex, &pHeld) || pHeld == nullptr)
    return FALSE;
  ResponseRef response(pHeld);
  return CheckedStatus(pCertificate, response.get(), pCheckTime, pSigner) == 0;
}

// FALSE means the signer could not be inspected at all. TRUE means it was, and the flags tell how
// far the data reached: TRUE with all three flags FALSE is a signer without usable references.
BOOL InspectSignerValidationData(const ValidationSources& src, DWORD dwSignerIndex, IPKISignedData* pSignedData,
                                 const SYSTEMTIME* pCheckTime, SignerValidationState* pState) {
  SPKIFormats* pFormats = src.scope.pFormats;
  if (pState == nullptr)
    return FALSE;
  *pState = {FALSE, FALSE, FALSE};
  SignerRef signer;
  if (pFormats == nullptr || pSignedData == nullptr || pSignedData->GetSigner(dwSignerIndex, signer.out()) != 0 ||
      !signer)
    return FALSE;
  IPKICertificate* pFound = nullptr;
  // The signer must verify first. The certificate this returns is where the walk begins.
  if (VerifySignerCore(pSignedData, dwSignerIndex, nullptr, &pFound, nullptr, nullptr, 0) != 0 || pFound == nullptr)
    return FALSE;
  CertificateRef current(pFound);
  DWORD dwIndex = 0;
  if (!HasAttribute(signer.get(), kCertificateRefsOid) ||
      !pFormats->GetCertificateRefIndex(signer.get(), current.get(), &dwIndex))
    return TRUE;
  pState->bHasReferences = TRUE;
  // A failed response check is remembered but does not stop the walk, so a chain can be found
  // complete and yet not valid.
  bool bValid = true;
  // For signer, CA and root, the first two passes check a stored response and move to the issuer
  // among the stored values. The third finds issuer and subject equal and sets the last two flags.
  // The root's own revocation is not checked.
  for (int depth = 0; depth < kMaxIssuerChainDepth; ++depth) {
    std::string issuer, subject;
    if (!ReadIssuerText(pFormats, current.get(), &issuer, nullptr, nullptr) ||
        !ReadSubjectText(pFormats, current.get(), &subject, nullptr))
      return TRUE;
    if (issuer == subject) {
      // A root ends the walk; it must at least be its own issuer.
      pState->bChainComplete = TRUE;
      pState->bChainValid = bValid && IsSelfSigned(pFormats, current.get());
      return TRUE;
    }
    if (!CheckCertificateWithStoredRevocationData(src, current.get(), signer.get(), pCheckTime))
      bValid = false;
    CertificateRef next(IssuerAmongValues(pFormats, signer.get(), current.get(), issuer));
    // The issuer is not among the stored values: the walk ends with bChainComplete still FALSE.
    if (!next)
      return TRUE;
    current = std::move(next);
  }
  // The depth limit was reached without a root, which also counts as an incomplete chain.
  return TRUE;
}

// A time stamp token is itself a SignedData with one signer, so signer 0 is inspected like any
// other. Incomplete data is not an error: it returns 0 with *pbComplete FALSE.
DWORD CheckTimeStampTokenValidationData(const ValidationSources& src, const Blob* pToken, BOOL* pbComplete) {
  SPKIFormats* pFormats = src.scope.pFormats;
  if (pbComplete != nullptr)
    *pbComplete = FALSE;
  SignedDataRef token;
  SYSTEMTIME time = {};
  if (pFormats == nullptr || pToken == nullptr || pToken->data == nullptr ||
      !pFormats->DecodeSignedDataAny(0, pToken, token.out(), nullptr, nullptr) || !token ||
      !pFormats->GetTimeStampGenTime(token.get(), &time))
    return OV_ERROR_DATA_FORMAT;
  SignerValidationState state;
  // Checked at the token's own generation time, not now, so stored responses are judged at the
  // moment the stamp was made.
  if (!InspectSignerValidationData(src, 0, token.get(), &time, &state))
    return OV_ERROR_DATA_FORMAT;
  if (pbComplete != nullptr)
    *pbComplete = Complete(state);
  return 0;
}

// Tests the levels from lowest to highest and stops at the first one not met. Missing or invalid
// validation data lowers the answer, while a time stamp that fails its check is returned as an
// error.
DWORD GetSignedDataSignType(const ValidationSources& src, DWORD dwSignerIndex, const Blob* pSignedData,
                            ULONGLONG* pqwSignType, IPKISignedData* pDecoded) {
  if (!IsCryptoOperationsInitialized())
    return OV_ERROR_NOT_INITIALIZED;
  SPKIFormats* pFormats = src.scope.pFormats;
  if (pFormats == nullptr || pqwSignType == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  SignedDataRef held;
  // Encoded data wins over pDecoded when both are given. The decoded object stays in `held` for
  // the rest of the call, because pSd only borrows it.
  IPKISignedData* pSd = pDecoded;
  if (pSignedData != nullptr) {
    if (pSignedData->data == nullptr || !pFormats->DecodeSignedDataAny(0, pSignedData, held.out(), nullptr, nullptr) ||
        !held)
      return OV_ERROR_DATA_FORMAT;
    pSd = held.get();
  }
  SignerRef signer;
  if (pSd == nullptr || pSd->GetSigner(dwSignerIndex, signer.out()) != 0 || !signer)
    return OV_ERROR_DATA_FORMAT;
  DWORD r = 0;
  SYSTEMTIME stampTime = {};
  if (!SignatureStampTime(pSd, dwSignerIndex, &r, &stampTime)) {
    if (r != 0)
      return r;
    *pqwSignType = SIGN_LEVEL_BASIC;
    return 0;
  }
  SignerValidationState state;
  // A failed inspection gives the same answer as missing references: the time stamp has been
  // checked by now, so that level stands.
  if (!InspectSignerValidationData(src, dwSignerIndex, pSd, &stampTime, &state) || !state.bHasReferences) {
    *pqwSignType = SIGN_LEVEL_TIME_STAMP;
    return 0;
  }
  if (!state.bChainComplete) {
    *pqwSignType = SIGN_LEVEL_CERTIFICATE_REFS;
    return 0;
  }
  *pqwSignType = SIGN_LEVEL_VALUES;
  // The level was already set to values, so a complete chain with a response that fails its check
  // stays there and the token is not looked at.
  if (!state.bChainValid)
    return 0;
  AdapterBlob token;
  DWORD dwCount = 0;
  if (!pFormats->ReadSignerTimeStampToken(signer.get(), &dwCount, &token.b) || dwCount == 0)
    return OV_ERROR_DATA_FORMAT;
  BOOL bComplete = FALSE;
  r = CheckTimeStampTokenValidationData(src, &token.b, &bComplete);
  // *pqwSignType already holds the values level at this point, so callers must go by the return
  // code before using it.
  if (r != 0)
    return r;
  // The top level needs complete data twice: for the signer's own chain and for the chain of the
  // time stamp's signer.
  if (bComplete)
    *pqwSignType = SIGN_LEVEL_FULL;
  return 0;
}

// ov: own unit (file-local names shared with other files)
// The signature verification core, its four helpers and the wrappers the
// exports call.

#include "cms/verification/SignatureVerification.h"

#include <cstring>
#include <string>

#include "RefHolder.h"
#include "SecureWipe.h"
#include "certificates/CertificateCheck.h"
#include "certificates/CertificateFinders.h"
#include "certificates/TrustedListChecks.h"
#include "cms/CryptoOperationsStartup.h"
#include "cms/timestamps/TimeStampClient.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "formats/SPKIFormatsText.h"
#include "ovsign.h"
#include "settings/CAEventsLog.h"

namespace {

using CertificateRef = ov::RefHolder<IPKICertificate>;
using SignedDataRef = ov::RefHolder<IPKISignedData>;
using SignerRef = ov::RefHolder<IPKISignerInfo>;

constexpr DWORD kVerificationEvent = 5;
// Zero is success throughout, and each failure is one of these codes or one passed up from a
// called check. Mostly, kDataFormat means input that cannot be read or does not fit the call, and
// kBadSignature means a check that ran and did not match.
constexpr DWORD kNotInitialized = OV_ERROR_NOT_INITIALIZED;
constexpr DWORD kBadParameter = OV_ERROR_BAD_PARAMETER;
constexpr DWORD kDataFormat = OV_ERROR_DATA_FORMAT;
constexpr DWORD kBadSignature = OV_ERROR_BAD_SIGNATURE;
constexpr DWORD kBadCertificate = OV_ERROR_BAD_CERTIFICATE;
constexpr DWORD kNotFound = OV_ERROR_CERTIFICATE_NOT_FOUND;

// The formats adapter while the crypto-operations layer runs; null otherwise.
SPKIFormats* RunningFormats() {
  // The public functions that work through the adapter ask here first and turn null into
  // kNotInitialized, so the helpers they call take pFormats as non-null without testing it.
  return IsCryptoOperationsInitialized() ? ThePKIFormats() : nullptr;
}

// An adapter blob freed (and wiped) at scope end.
struct AdapterBlob {
  SPKIFormats* pFormats;
  Blob b = {0, nullptr};
  // The destructor calls through pFormats without a test, so build this only after RunningFormats
  // has given a non-null adapter.
  explicit AdapterBlob(SPKIFormats* p) : pFormats(p) {}
  AdapterBlob(const AdapterBlob&) = delete;
  AdapterBlob& operator=(const AdapterBlob&) = delete;
  ~AdapterBlob() { pFormats->FreeBlob(&b); }
};

DWORD CertificateKeyKind(IPKICertificate* pCertificate, DWORD* pdwKind) {
  // A null certificate and a failed read give the same kBadCertificate, so callers need no null
  // test of their own. The kind is meaningful only when the result is 0.
  return pCertificate != nullptr && pCertificate->GetPublicKeyKind(pdwKind) == 0 ? 0 : kBadCertificate;
}

// The hash code a certificate check gets for the signer's certificate
// reference, by the signer's digest family.
DWORD ReferenceHashCode(DWORD dwFamily) {
  switch (dwFamily) {
    case 1: return 1;
    case 2: return 2;
    // The code is not always the family number: family 3 becomes 7, and an unlisted family becomes
    // 0, the value VerifySignerCore also passes when it already holds the certificate.
    case 3: return 7;
    default: return 0;
  }
}

// The signed data of a call: the blob decoded here (released at scope end)
// or the caller's object.
struct SignedDataOfCall {
  SignedDataRef decoded;
  // Borrowed in both cases: it points into decoded or at the caller's object, so it must not be
  // used after this struct goes out of scope, nor released through this pointer.
  IPKISignedData* p = nullptr;
  BOOL bContent = FALSE;

  DWORD Take(SPKIFormats* pFormats, const Blob* pBlob, IPKISignedData* pGiven, VerificationFlags flags) {
    // The blob wins when both sources are given; pGiven is looked at only when pBlob is null.
    // Either way bContent ends up saying whether the signed data carries its own content.
    if (pBlob != nullptr) {
      if (!pFormats->DecodeSignedDataAny((flags & kVerifyBareSignedData) ? 1 : 0, pBlob, decoded.out(), &bContent,
                                         nullptr) ||
          !decoded)
        return kDataFormat;
      p = decoded.get();
      return 0;
    }
    if (pGiven == nullptr || pGiven->HasContent(&bContent) != 0)
      return kDataFormat;
    p = pGiven;
    return 0;
  }
};

// Signer N's issuer text and serial.
DWORD SignerIssuerAndSerial(SPKIFormats* pFormats, IPKISignedData* pSignedData, DWORD dwIndex, char* pszIssuer,
                            BYTE* pSerial) {
  return pFormats->GetSignerInfoAtIndex(pSignedData, dwIndex, pszIssuer, pSerial, nullptr, nullptr, nullptr,
                                        nullptr)
             ? 0
             : kDataFormat;
}

// The owner's key-agreement certificate: the certificate itself when it
// also agrees keys, else one of the same subject and key kind the
// SignedData carries.
DWORD FindCompanion(SPKIFormats* pFormats, IPKISignedData* pSignedData, IPKICertificate* pCertificate,
                    IPKICertificate** ppCompanion) {
  DWORD dwKind = 0;
  // The adapter writes a C string into this fixed-size buffer, so the text ends at the first zero
  // byte. Use c_str(), as the search below does, because size() stays the whole buffer length.
  std::string subject(kSPKITextBytes, '\0');
  if (CertificateKeyKind(pCertificate, &dwKind) != 0 ||
      !pFormats->GetCertificateSubjectInfo(pCertificate, &subject[0], nullptr, nullptr, nullptr, nullptr, nullptr,
                                           nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                           nullptr, nullptr))
    return kBadCertificate;
  uint32_t dwBoth = 0;
  // A failed usage read is not an error here; it falls through to the search, just as a
  // certificate without both usages does.
  if (pFormats->CertificateHasSignatureAndAgreementUsage(pCertificate, &dwBoth) && dwBoth)
    return pFormats->CloneCertificate(pCertificate, ppCompanion) ? 0 : kNotFound;
  ULONGLONG qwIndex = 0;
  // The search covers only certificates inside the SignedData, so an agreement certificate held
  // elsewhere gives kNotFound.
  if (!pFormats->FindCertificateWithKeyUsage(pSignedData, subject.c_str(), dwKind, 0x10, &qwIndex) ||
      !pFormats->GetSignedDataCertificate(pSignedData, (DWORD)qwIndex, ppCompanion))
    return kNotFound;
  return 0;
}

// The signature checks, one per signer key family.
struct SignatureCheckInput {
  SPKIFormats* pFormats;
  IPKISignedData* pSignedData;
  DWORD dwIndex;
  IPKICertificate* pCertificate;
  bool bDataMode;
  const Blob* pContent;
  // Used only when bDataMode is false. CheckInternationalSignature shortens its length in place,
  // so this struct is passed by non-const reference and serves one check.
  Blob hash;
};

// A signer check of the formats object over the content or a hash.
using SignerVerify = BOOL (SPKIFormats::*)(IPKISignedData* pSignedData, DWORD dwIndex, const Blob* pContent,
                                           IPKICertificate* pCertificate, const Blob* pHash);

// RSA and ECDSA: over the data, or over a zero-padded 64-byte hash buffer of
// which the signer's SHA digest says how much is the hash.
DWORD CheckInternationalSignature(SignatureCheckInput& in, SignerVerify verify) {
  // In hash mode the caller passes a fixed 64 bytes, and the real length comes from the signer.
  // With a 256-bit digest, 256 / 8 = 32, so only the first 32 bytes are compared. The limits on
  // dwBits keep the length whole, above zero and within the 64 bytes; a family other than 2 is
  // refused.
  if (!in.bDataMode) {
    DWORD dwFamily = 0, dwBits = 0;
    if (in.hash.length != 64 ||
        !in.pFormats->GetSignerDigestInfoByIndex(in.pSignedData, in.dwIndex, in.pCertificate, TRUE, &dwFamily,
                                                 &dwBits) ||
        dwFamily != 2 || dwBits == 0 || dwBits > 512 || dwBits % 8 != 0)
      return kDataFormat;
    in.hash.length = dwBits / 8;
  }
  return (in.pFormats->*verify)(in.pSignedData, in.dwIndex, in.pContent, in.pCertificate,
                                in.bDataMode ? nullptr : &in.hash)
             ? 0
             : kBadSignature;
}

// National: GOST 34.311 (a 32-byte hash) or DSTU 7564 of the signer's size.
DWORD CheckNationalSignature(SignatureCheckInput& in, SignerVerify verify) {
  // The digest info is needed in data mode too, because the family decides which adapter call
  // runs. The size is compared directly with the hash length in bytes here, whereas
  // CheckInternationalSignature receives bits and divides by 8.
  DWORD dwFamily = 0, dwSize = 0;
  if (!in.pFormats->GetSignerDigestInfoByIndex(in.pSignedData, in.dwIndex, in.pCertificate, TRUE, &dwFamily, &dwSize))
    return kDataFormat;
  const Blob* pHashBlob = in.bDataMode ? nullptr : &in.hash;
  BOOL bGood = FALSE;
  if (dwFamily == 1) {
    if (!in.bDataMode && in.hash.length != 32)
      return kDataFormat;
    bGood = (in.pFormats->*verify)(in.pSignedData, in.dwIndex, in.pContent, in.pCertificate, pHashBlob);
  } else {
    // The hash must have exactly the signer's digest size, with no padding: for a size of 48, a
    // 64-byte buffer is refused with kDataFormat.
    if (!in.bDataMode && in.hash.length != dwSize)
      return kDataFormat;
    // The verify member from the table takes no family or size, so this digest goes through
    // VerifySignerFull, which does.
    bGood = in.pFormats->VerifySignerFull(in.pSignedData, in.dwIndex, in.pContent, in.pCertificate, dwFamily, dwSize,
                                          pHashBlob);
  }
  return bGood ? 0 : kBadSignature;
}

// The signer's key family chooses the road.
const struct {
  // CheckSignatureValue scans for the first row with this key kind. A new key family needs a row
  // here, and its content digest also needs a branch in CheckTimeStampImprint if it uses SHA.
  DWORD dwKeyKind;
  DWORD (*Check)(SignatureCheckInput& in, SignerVerify verify);
  SignerVerify verify;
} kSignatureChecks[] = {
    {PKI_KEY_NATIONAL, CheckNationalSignature, &SPKIFormats::VerifySignerWithData},
    {PKI_KEY_RSA, CheckInternationalSignature, &SPKIFormats::VerifySignerWithDataRSA},
    {PKI_KEY_ECDSA, CheckInternationalSignature, &SPKIFormats::VerifySignerWithDataECDSA},
};

// The signature check of step 10, by the certificate's key family.
DWORD CheckSignatureValue(SPKIFormats* pFormats, IPKISignedData* pSignedData, DWORD dwIndex,
                          IPKICertificate* pCertificate, DWORD dwKeyKind, bool bDataMode, const Blob* pData,
                          const BYTE* pHash, DWORD dwHashSize) {
  // Hash mode without a hash is refused before any adapter call; the length is left to the
  // family's check, since the accepted sizes differ.
  if (!bDataMode && pHash == nullptr)
    return kDataFormat;
  // Content and hash exclude each other: hash mode passes null content, and data mode leaves the
  // hash unused. The const_cast is there only because Blob holds a non-const pointer; the checks
  // here change the blob's length, not the caller's bytes.
  SignatureCheckInput in = {pFormats,  pSignedData, dwIndex, pCertificate, bDataMode, bDataMode ? pData : nullptr,
                            {dwHashSize, const_cast<BYTE*>(pHash)}};
  for (const auto& road : kSignatureChecks)
    if (road.dwKeyKind == dwKeyKind)
      return road.Check(in, road.verify);
  return kDataFormat;
}

// DropFound releases, unless kept, a certificate a core found and put where
// the caller had none.
struct DropFound {
  IPKICertificate** pp;
  // The certificate the caller supplied, or null. A slot that still equals it is left alone,
  // because that reference belongs to the caller.
  IPKICertificate* pGiven;
  bool bKeep = false;
  // The slot is cleared after the release so that the caller cannot release the same certificate
  // again. Set bKeep only once nothing further can fail.
  ~DropFound() {
    if (!bKeep && *pp != nullptr && *pp != pGiven) {
      (*pp)->Release();
      *pp = nullptr;
    }
  }
};

// Runs one verification in order: get the signed data, settle the signer index, check time stamps
// and certificate, check the signature value, then hand out the content. The order matters because
// the signature check needs the certificate and key kind found before it, and the content goes out
// only after the signature has passed.
DWORD VerifyCoreSteps(SPKIFormats* pFormats, const Blob* pSignedData, IPKISignedData* pDecoded, DWORD dwIndex,
                      VerificationFlags flags, Blob* pData, const BYTE* pHash, DWORD dwHashSize,
                      IPKICertificate** ppCertificate, uint32_t* pdwIsTimeStamp, SYSTEMTIME* pTime,
                      Blob* pEncodedCertificate, IPKICertificate** ppCompanion, const SYSTEMTIME* pGivenTime,
                      IPKICertificate** ppLogged) {
  SignedDataOfCall sd;
  if (DWORD r = sd.Take(pFormats, pSignedData, pDecoded, flags))
    return r;
  // Without kVerifyData the call is in hash mode, and pHash with dwHashSize stands in for the
  // data.
  const bool bDataMode = (flags & kVerifyData) != 0;
  const bool bExternalData = pData != nullptr && pData->length != 0;
  // Signed data with its own content takes neither a hash nor outside data. For example, attached
  // content with a 10-byte pData is refused, while attached content with an empty pData passes and
  // pData is filled at the end.
  if (sd.bContent && (!bDataMode || bExternalData))
    return kDataFormat;

  IPKICertificate* pGiven = *ppCertificate;
  // This special index means the signer that matches the given certificate, so it needs a
  // certificate in the slot. It is replaced by a real index here, since the later steps look
  // signers up by number.
  if (dwIndex == kSignerOfCertificate) {
    if (pGiven == nullptr)
      return kBadParameter;
    if (!pFormats->FindSignerIndexByCertificate(sd.p, pGiven, 0, &dwIndex))
      return kDataFormat;
  }
  DWORD dwKeyKind = 0;
  if (DWORD rc = CheckSignerBeforeSignature(sd.p, dwIndex, flags, pGivenTime, ppCertificate, pdwIsTimeStamp, pTime,
                                            pEncodedCertificate, ppCompanion, &dwKeyKind))
    return rc;
  // From here on a certificate found by the core is dropped on failure.
  IPKICertificate* pCertificate = *ppCertificate;
  // Until this point CheckSignerBeforeSignature has dropped its own find on failure. Once it
  // returns 0 the reference is in the slot, and the failures below have to release it.
  DropFound drop{ppCertificate, pGiven};

  if (DWORD rc = CheckSignatureValue(pFormats, sd.p, dwIndex, pCertificate, dwKeyKind, bDataMode, pData, pHash,
                                     dwHashSize))
    return rc;
  // Applies to attached content only; for detached data pData holds the caller's input and is left
  // as it is. A failed read here fails the whole call, although the signature itself matched.
  if (pData != nullptr && sd.bContent && !pFormats->GetSignedDataContent(sd.p, pData))
    return kDataFormat;
  drop.bKeep = true;
  *ppLogged = pCertificate;
  return 0;
}

// The tail every verification wrapper shares.
struct WrapperTail {
  // May be null, in which case RunWrapper releases a certificate that was found instead of handing
  // it out.
  IPKICertificate** ppCertificate;
  uint32_t* pdwIsTimeStamp;
  SYSTEMTIME* pTime;
  OrvelSignInfo* pInfo;
  Blob* pEncodedCertificate;
  DWORD dwSignerIndex;
  const SYSTEMTIME* pGivenTime;
  BOOL bOffline;
  BOOL bSecondOption;

  // Gives only the two option flags. Each wrapper adds kVerifyData itself when it works on data;
  // leaving it out selects hash mode.
  VerificationFlags Options() const {
    return (bOffline ? kVerifyOffline : 0) | (bSecondOption ? kVerifySecondOption : 0);
  }
};

// Runs the core for a wrapper and fills the sign info. A certificate the
// caller gives stays the caller's; one found goes out through the tail or is
// released.
DWORD RunWrapper(const Blob* pSign, VerificationFlags flags, Blob* pData, const BYTE* pHash, DWORD dwHashSize,
                 IPKICertificate* pGiven, const WrapperTail& tail) {
  if (!IsCryptoOperationsInitialized())
    return kNotInitialized;
  // Cleared before the core runs, so a failed verification leaves the record marked as not filled.
  // The not-initialized return above comes earlier and does not touch it.
  if (tail.pInfo != nullptr)
    tail.pInfo->isFilled = 0;
  // The core works on local copies, so the caller's time and time stamp flag are written only
  // after success. The encoded certificate is the exception: its pointer goes straight to the
  // core.
  IPKICertificate* pCertificate = pGiven;
  uint32_t dwIsTimeStamp = 0;
  SYSTEMTIME time = {};
  DWORD r = VerifySignedDataCore(pSign, nullptr, tail.dwSignerIndex, flags, pData, pHash, dwHashSize, &pCertificate,
                                 &dwIsTimeStamp, &time, tail.pEncodedCertificate, nullptr, tail.pGivenTime);
  if (r != 0)
    return r;
  if (tail.pdwIsTimeStamp)
    *tail.pdwIsTimeStamp = dwIsTimeStamp;
  if (tail.pTime)
    *tail.pTime = time;
  // Failing to fill the record does not fail the verification; the caller sees it only through
  // isFilled being 0.
  if (tail.pInfo != nullptr)
    tail.pInfo->isFilled = FillSignInfoRecord(tail.pInfo, pCertificate, TRUE, dwIsTimeStamp, &time) ? 1 : 0;
  // The core leaves a given certificate in the slot unchanged, so a different pointer means one
  // was found and its reference must be handed on or released here.
  if (pCertificate != pGiven) {
    if (tail.ppCertificate != nullptr)
      *tail.ppCertificate = pCertificate;
    else
      pCertificate->Release();
  }
  return 0;
}

}  // namespace

// Does everything about a signer that comes before its signature value: reads both time stamps,
// picks the moment to judge the certificate at, finds or matches the certificate, then compares
// the stamps' imprints with the signer. On success *ppCertificate and *pdwKeyKind are ready for
// the signature check; on failure a certificate found here is released and the slot cleared.
DWORD CheckSignerBeforeSignature(IPKISignedData* pSignedData, DWORD dwIndex, VerificationFlags flags,
                                 const SYSTEMTIME* pGivenTime, IPKICertificate** ppCertificate,
                                 uint32_t* pdwIsTimeStamp, SYSTEMTIME* pTime, Blob* pEncodedCertificate,
                                 IPKICertificate** ppCompanion, DWORD* pdwKeyKind) {
  SPKIFormats* pFormats = RunningFormats();
  if (pFormats == nullptr)
    return kNotInitialized;
  if (pSignedData == nullptr || ppCertificate == nullptr || pdwKeyKind == nullptr)
    return kDataFormat;
  IPKICertificate* pGiven = *ppCertificate;
  // The signature time stamp first: its time, when there is one, is the
  // moment the certificate is judged at.
  uint32_t dwStampAvailable = 0, dwStampVerified = 0;
  SYSTEMTIME stampTime = {};
  TimeStampImprint stampImprint = {};
  CertificateRef tsa;
  if (DWORD r = GetSignerSignatureTimeStampCore(pSignedData, dwIndex, &dwStampAvailable, &stampTime, &stampImprint,
                                                flags | kVerifyTimeStampsFully, tsa.out(), &dwStampVerified))
    return r;

  uint32_t dwTimeAvailable = 0, dwIsTimeStamp = 0, dwTimeVerified = 0;
  SYSTEMTIME time = {};
  TimeStampImprint contentImprint = {};
  // The server certificate from the signature time stamp, if there was one, is lent to the check
  // of the content time stamp. That is why tsa is reset only after this call.
  DWORD r = GetSignerTimeCore(pSignedData, dwIndex, &dwTimeAvailable, &dwIsTimeStamp, &time, &contentImprint, pGivenTime,
                              flags | kVerifyTimeStampsFully, tsa.get(), &dwTimeVerified);
  tsa.Reset();
  if (r != 0)
    return r;
  // The reported time and the time of judgement can differ. With a signing time of 10:00 and a
  // signature time stamp of 10:05, 10:00 is reported but the certificate is judged at 10:05. The
  // stamp's time is reported only when the signer has no time of its own.
  if (dwStampAvailable && !dwTimeAvailable)
    time = stampTime;
  // A time reported as a time stamp's is one whose token was checked.
  if (dwIsTimeStamp && !dwTimeVerified)
    dwIsTimeStamp = 0;
  // These outputs are set before the certificate is checked, so a later failure can leave them
  // written. Callers must look at the return code first.
  if (pdwIsTimeStamp)
    *pdwIsTimeStamp = dwIsTimeStamp;
  if (pTime)
    *pTime = time;

  const SYSTEMTIME checkTime = dwStampAvailable ? stampTime : time;
  // A certificate that is looked up is always put through CheckCertificate. For one the caller
  // gave, the caller's own flags decide.
  const VerificationFlags signerFlags = pGiven != nullptr ? flags : flags | kVerifyCheckCertificate;
  if (DWORD rc = VerifySignerCore(pSignedData, dwIndex, &checkTime, ppCertificate, pEncodedCertificate, ppCompanion,
                                  signerFlags))
    return rc;
  // From here on a certificate found by the core is dropped on failure.
  IPKICertificate* pCertificate = *ppCertificate;
  DropFound drop{ppCertificate, pGiven};

  DWORD dwKeyKind = 0;
  if (CertificateKeyKind(pCertificate, &dwKeyKind) != 0)
    return kBadCertificate;
  // The imprints wait until now because the hashing calls take the signer's certificate. This step
  // ties each token to this signer: a stamp taken over something else gives kBadSignature.
  if (dwStampAvailable)
    if (DWORD rc = CheckTimeStampImprint(pSignedData, dwIndex, pCertificate, kSignatureTimeStamp, stampImprint, dwKeyKind))
      return rc;
  // The hash kind is tested as well, so the imprint of a content stamp is still compared if
  // dwIsTimeStamp was cleared above.
  if (dwIsTimeStamp || contentImprint.dwHashKind != 0)
    if (DWORD rc = CheckTimeStampImprint(pSignedData, dwIndex, pCertificate, kContentTimeStamp, contentImprint, dwKeyKind))
      return rc;

  *pdwKeyKind = dwKeyKind;
  drop.bKeep = true;
  return 0;
}

// The common entry for verification over data or a hash: it supplies a certificate slot when the
// caller has none, runs VerifyCoreSteps and logs the outcome, success or failure. Only the
// not-initialized return goes unlogged.
DWORD VerifySignedDataCore(const Blob* pSignedData, IPKISignedData* pDecoded, DWORD dwSignerIndex,
                           VerificationFlags flags, Blob* pData, const BYTE* pHash, DWORD dwHashSize,
                           IPKICertificate** ppCertificate, uint32_t* pdwIsTimeStamp, SYSTEMTIME* pTime,
                           Blob* pEncodedCertificate, IPKICertificate** ppCompanion, const SYSTEMTIME* pGivenTime) {
  SPKIFormats* pFormats = RunningFormats();
  if (pFormats == nullptr)
    return kNotInitialized;
  IPKICertificate* pLocal = nullptr;
  // The steps below need a slot to work with. With pLocal as the slot, a certificate that is found
  // lives only for this call.
  IPKICertificate** pp = ppCertificate != nullptr ? ppCertificate : &pLocal;
  IPKICertificate* pLogged = nullptr;
  const DWORD r = VerifyCoreSteps(pFormats, pSignedData, pDecoded, dwSignerIndex, flags, pData, pHash, dwHashSize, pp,
                                  pdwIsTimeStamp, pTime, pEncodedCertificate, ppCompanion, pGivenTime, &pLogged);
  // Must come before the release of pLocal, because pLogged is a borrowed pointer that may name
  // the same certificate. After a failure pLogged is still null, so the event carries only the
  // result code.
  LogCertificateEvent(kVerificationEvent, r, nullptr, pLogged);
  if (pLocal != nullptr)
    pLocal->Release();
  return r;
}

namespace {

// The SignedData's first certificate of the issuer and serial, as the list
// search and the certificate read would give it, in one pass: each
// certificate is decoded once, and the one found is kept.
bool SignedDataCertificateOf(SPKIFormats* pFormats, IPKISignedData* pSignedData, const char* pszIssuer,
                             const BYTE* pSerial, CertificateRef& found) {
  DWORD dwCount = 0;
  if (pSignedData->GetCertificateCount(&dwCount) != 0)
    return false;
  std::string text(kSPKITextBytes, '\0');
  // The first match wins when several certificates share issuer and serial. The text buffer is
  // reused between rounds, which works because strcmp stops at the terminating zero and ignores
  // what an earlier, longer name left behind.
  for (DWORD i = 0; i < dwCount; ++i) {
    CertificateRef item;
    BYTE serial[20];
    // An item that cannot be read is not the one asked for.
    if (pSignedData->GetCertificate(i, item.out()) != 0 || !item ||
        !pFormats->GetCertificateIssuerAndSerial(item.get(), &text[0], serial, nullptr))
      continue;
    if (strcmp(text.c_str(), pszIssuer) != 0 || memcmp(serial, pSerial, 20) != 0)
      continue;
    // A match that does not give the wanted interface ends the search with false rather than
    // trying later items; the caller then resets found and looks elsewhere.
    return item->QueryInterface(PKI_IID_CERTIFICATE, found.outVoid()) == 0 && found;
  }
  return false;
}

} // namespace

// Matches a given certificate to the signer, or finds one by issuer and serial: first in the
// SignedData, then in the store if no check was asked for, and last through CheckCertificate by
// name. A certificate goes to the caller only at the very end, so on any failure *ppCertificate is
// unchanged.
DWORD VerifySignerCore(IPKISignedData* pSignedData, DWORD dwSignerIndex, const SYSTEMTIME* pCheckTime,
                       IPKICertificate** ppCertificate, Blob* pEncodedCertificate, IPKICertificate** ppCompanion,
                       VerificationFlags flags) {
  SPKIFormats* pFormats = RunningFormats();
  if (pFormats == nullptr)
    return kNotInitialized;
  if (pSignedData == nullptr || ppCertificate == nullptr)
    return kDataFormat;

  SYSTEMTIME ownTime = {};
  // With no time given, the signature time stamp is preferred and the signer's own time comes
  // second, the same preference CheckSignerBeforeSignature uses for its check time. The full time
  // stamp check flag is removed for these reads.
  if (pCheckTime == nullptr) {
    const VerificationFlags quick = flags & ~kVerifyTimeStampsFully;
    uint32_t dwAvailable = 0, dwIsTimeStamp = 0;
    if (DWORD r = GetSignerSignatureTimeStampCore(pSignedData, dwSignerIndex, &dwAvailable, &ownTime, nullptr, quick,
                                                  nullptr, nullptr))
      return r;
    if (!dwAvailable)
      if (DWORD r = GetSignerTimeCore(pSignedData, dwSignerIndex, nullptr, &dwIsTimeStamp, &ownTime, nullptr, nullptr,
                                      quick, nullptr, nullptr))
        return r;
    pCheckTime = &ownTime;
  }

  SignerRef signer;
  if (pSignedData->GetSigner(dwSignerIndex, signer.out()) != 0 || !signer)
    return kDataFormat;

  CertificateRef found;  // a certificate obtained here
  IPKICertificate* pGiven = *ppCertificate;
  bool bFromSignedData = false;
  std::string issuer(kSPKIIssuerTextBytes, '\0');
  BYTE serial[20] = {};
  DWORD dwHashCode = 0;
  if (pGiven != nullptr) {
    // A given certificate must belong to this very signer; a mismatch is reported as kDataFormat,
    // not as a bad signature.
    if (!pFormats->CompareSignerWithCertificate(signer.get(), pGiven))
      return kDataFormat;
  } else {
    if (DWORD r = SignerIssuerAndSerial(pFormats, pSignedData, dwSignerIndex, &issuer[0], serial))
      return r;
    if (SignedDataCertificateOf(pFormats, pSignedData, issuer.c_str(), serial, found)) {
      bFromSignedData = true;
    } else {
      found.Reset();
      // The encoded form is handed out only for a certificate the SignedData carries, so a request
      // for it ends the search here. With a given certificate the blob is simply not written.
      if (pEncodedCertificate != nullptr)
        return kNotFound;
      bool bInStore = false;
      // When a check is wanted the store is skipped, because CheckCertificate below takes the
      // issuer and serial and supplies the certificate itself.
      if (!(flags & kVerifyCheckCertificate)) {
        IPKICertificate* pStored = nullptr;
        if (FindCertificateByIssuerAndSerial(TheTrustedListServices(), issuer.c_str(), serial, &pStored, TRUE,
                                             pCheckTime, 0, nullptr, FALSE) == 0 &&
            pStored != nullptr) {
          *found.out() = pStored;
          bInStore = true;
        }
      }
      if (!bInStore) {
        DWORD dwFamily = 0;
        if (!pFormats->GetSignerDigestInfo(signer.get(), TRUE, &dwFamily, nullptr))
          return kDataFormat;
        dwHashCode = ReferenceHashCode(dwFamily);
        // The flag is forced even if the caller did not set it, since CheckCertificate is the last
        // way left to obtain the certificate.
        flags |= kVerifyCheckCertificate;
      }
    }
  }

  if (flags & kVerifyCheckCertificate) {
    // By name, the slot starts null and CheckCertificate fills it; otherwise it holds the
    // certificate to check and no name is passed. The slot is a local copy, so the caller's
    // pointer is not touched.
    const bool bByName = pGiven == nullptr && !found;
    IPKICertificate* pSlot = pGiven != nullptr ? pGiven : found.get();
    const DWORD r = CheckCertificate(bByName ? issuer.c_str() : nullptr, bByName ? serial : nullptr, dwHashCode,
                                     &pSlot, pCheckTime, 0, nullptr, (flags & kVerifyOffline) ? TRUE : FALSE,
                                     (flags & kVerifySecondOption) ? TRUE : FALSE, nullptr, signer.get());
    if (r != 0)
      return r;
    // The reference obtained by name is put into found, which then releases it if a later step
    // fails.
    if (bByName)
      *found.out() = pSlot;
  }

  IPKICertificate* pCertificate = pGiven != nullptr ? pGiven : found.get();
  if (pEncodedCertificate != nullptr && bFromSignedData && pCertificate->Encode(pEncodedCertificate) != 0)
    return kDataFormat;
  if (ppCompanion != nullptr)
    if (DWORD r = FindCompanion(pFormats, pSignedData, pCertificate, ppCompanion))
      return r;
  // Detach passes the reference to the caller. It comes after the last step that can fail, so
  // earlier returns let found release the certificate.
  if (pGiven == nullptr)
    *ppCertificate = found.Detach();
  return 0;
}

// Chooses the signer's time in a fixed order: a content time stamp, then the current time if
// kVerifyNowWithoutStamp is set, then the signing time, then pGivenTime. Availability is 1 only
// for the stamp and the signing time. So with neither of them and a given time, the call succeeds
// with that time and availability 0.
DWORD GetSignerTimeCore(IPKISignedData* pSignedData, DWORD dwSignerIndex, uint32_t* pdwTimeAvailable,
                        uint32_t* pdwIsTimeStamp, SYSTEMTIME* pTime, TimeStampImprint* pImprint,
                        const SYSTEMTIME* pGivenTime, VerificationFlags flags, IPKICertificate* pTSACertificate,
                        uint32_t* pdwVerified) {
  SPKIFormats* pFormats = RunningFormats();
  if (pFormats == nullptr)
    return kNotInitialized;
  if (pSignedData == nullptr)
    return kDataFormat;
  uint32_t dwAvailable = 0, dwIsTimeStamp = 0, dwVerified = 0;
  SYSTEMTIME time = {};
  std::string issuer(kSPKIIssuerTextBytes, '\0');
  BYTE serial[20] = {};
  // Only the time is used from this read; it is the value kept below when the signer has a signing
  // time. The issuer and serial are just buffers for the call.
  if (!pFormats->GetSignerInfoAtIndex(pSignedData, dwSignerIndex, &issuer[0], serial, &time, nullptr, nullptr,
                                      nullptr))
    return kDataFormat;

  SignerRef signer;
  BOOL bStamped = FALSE;
  AdapterBlob token(pFormats);
  if (pSignedData->GetSigner(dwSignerIndex, signer.out()) != 0 || !signer ||
      !pFormats->GetSignerTimeStampTokenInfo(signer.get(), &bStamped, &token.b))
    return kDataFormat;
  if (bStamped) {
    // A copy of the pointer, so the address passed to the token check is not the caller's. With no
    // certificate to lend, null is passed instead of the address of a null pointer.
    IPKICertificate* pTSA = pTSACertificate;
    TimeStampImprint imprint = {};
    DWORD r = CheckTimeStampToken(nullptr, nullptr, nullptr, &token.b, &time, &imprint.dwHashKind,
                                  &imprint.dwHashSize, imprint.hash, flags, pTSA != nullptr ? &pTSA : nullptr);
    if (r != 0)
      return r;
    if (pImprint)
      *pImprint = imprint;
    dwIsTimeStamp = 1;
    dwAvailable = 1;
    // The token check verifies the token's signature and its server's certificate.
    dwVerified = 1;
  } else if (flags & kVerifyNowWithoutStamp) {
    // GetSystemTime gives UTC. Availability stays 0, which tells the caller that this time does
    // not come from the signer; CheckSignerBeforeSignature then prefers a signature time stamp's
    // time for its report.
    GetSystemTime(&time);
  } else {
    BOOL bSigningTime = FALSE;
    if (!pFormats->HasSignerSigningTime(pSignedData, dwSignerIndex, &bSigningTime))
      return kDataFormat;
    if (bSigningTime)
      dwAvailable = 1;
    else if (pGivenTime != nullptr)
      time = *pGivenTime;
  }
  if (pdwTimeAvailable)
    *pdwTimeAvailable = dwAvailable;
  if (pdwIsTimeStamp)
    *pdwIsTimeStamp = dwIsTimeStamp;
  if (pTime)
    *pTime = time;
  if (pdwVerified)
    *pdwVerified = dwVerified;
  return 0;
}

// Reads and checks the time stamp taken over the signer's signature. Having none is a success:
// availability is 0, while pTime and pImprint are not written, so callers should set them
// beforehand, as the ones here do.
DWORD GetSignerSignatureTimeStampCore(IPKISignedData* pSignedData, DWORD dwSignerIndex, uint32_t* pdwAvailable,
                                      SYSTEMTIME* pTime, TimeStampImprint* pImprint, VerificationFlags flags,
                                      IPKICertificate** ppTSACertificate, uint32_t* pdwVerified) {
  SPKIFormats* pFormats = RunningFormats();
  if (pFormats == nullptr)
    return kNotInitialized;
  if (ppTSACertificate != nullptr)
    *ppTSACertificate = nullptr;
  if (pdwVerified)
    *pdwVerified = 0;
  SignerRef signer;
  if (pSignedData == nullptr || pSignedData->GetSigner(dwSignerIndex, signer.out()) != 0 || !signer)
    return kDataFormat;
  DWORD dwCount = 0;
  AdapterBlob token(pFormats);
  if (!pFormats->ReadSignerTimeStampToken(signer.get(), &dwCount, &token.b))
    return kDataFormat;
  // Written before the token is checked, so it says that a stamp is present, not that it passed.
  if (pdwAvailable)
    *pdwAvailable = dwCount != 0 ? 1 : 0;
  if (dwCount == 0)
    return 0;
  TimeStampImprint imprint = {};
  const DWORD r = CheckTimeStampToken(nullptr, nullptr, nullptr, &token.b, pTime, &imprint.dwHashKind,
                                      &imprint.dwHashSize, imprint.hash, flags, ppTSACertificate);
  if (r != 0)
    return r;
  if (pImprint)
    *pImprint = imprint;
  if (pdwVerified)
    *pdwVerified = 1;
  return 0;
}

// Recomputes or reads the hash that the stamp should cover and compares it with the imprint from
// the token. dwKind selects the signer's signature or its content, and the imprint's hash kind
// selects the algorithm. A difference gives kBadSignature; an unknown kind or an unreadable hash
// gives kDataFormat.
DWORD CheckTimeStampImprint(IPKISignedData* pSignedData, DWORD dwSignerIndex, IPKICertificate* pCertificate,
                            DWORD dwKind, const TimeStampImprint& imprint, DWORD dwKeyKind) {
  SPKIFormats* pFormats = RunningFormats();
  if (pFormats == nullptr)
    return kNotInitialized;
  SignerRef signer;
  if (pSignedData == nullptr || pSignedData->GetSigner(dwSignerIndex, signer.out()) != 0 || !signer)
    return kDataFormat;
  BYTE hash[64] = {};
  // Starts out equal to the imprint's kind, so the family comparison at the end can fail only
  // where GetSignerMessageDigestEx replaces this value.
  DWORD dwFamily = imprint.dwHashKind, dwSize = 0;
  BOOL bRead = FALSE;
  const bool bSignature = dwKind == kSignatureTimeStamp;
  if (dwKind != kSignatureTimeStamp && dwKind != kContentTimeStamp)
    return kDataFormat;
  switch (imprint.dwHashKind) {
    case 1:
      dwSize = 32;
      bRead = bSignature ? pFormats->HashSignerSignature(signer.get(), pCertificate, hash)
                         : pFormats->GetSignerContentHash(signer.get(), pCertificate, hash);
      break;
    case 2: {
      if (bSignature) {
        dwSize = imprint.dwHashSize;
        // Sizes are in bytes in the imprint and in bits for this call: 32 becomes 256. The size
        // test comes first so that no more than the 64-byte buffer is asked for.
        bRead = dwSize <= sizeof hash && pFormats->HashSignerSignatureSHA(signer.get(), dwSize * 8, hash);
      } else {
        DWORD dwBits = 0;
        // The content digest is read by a different adapter call for each key family, so this is
        // the one place dwKeyKind matters; a key that is neither RSA nor ECDSA is refused for this
        // hash kind.
        if (dwKeyKind == PKI_KEY_ECDSA)
          bRead = pFormats->GetSignerMessageDigestECDSA(signer.get(), pCertificate, &dwBits, hash);
        else if (dwKeyKind == PKI_KEY_RSA)
          bRead = pFormats->GetSignerMessageDigestWithBits(signer.get(), pCertificate, &dwBits, hash);
        else
          return kDataFormat;
        dwSize = dwBits / 8;
      }
      break;
    }
    case 3:
      if (bSignature) {
        dwSize = imprint.dwHashSize;
        bRead = dwSize <= sizeof hash && pFormats->HashSignerSignatureEx(signer.get(), pCertificate, 3, dwSize, hash);
      } else {
        bRead = pFormats->GetSignerMessageDigestEx(signer.get(), pCertificate, &dwFamily, &dwSize, hash);
      }
      break;
    default:
      return kDataFormat;
  }
  // The size may come from the signer rather than the imprint, so it is bounded again before
  // memcmp uses it.
  if (!bRead || dwSize > sizeof hash)
    return kDataFormat;
  // Kind and size must agree before the bytes are compared; otherwise a shorter hash could match
  // on just its leading bytes.
  const bool bSame = dwFamily == imprint.dwHashKind && dwSize == imprint.dwHashSize &&
                     memcmp(hash, imprint.hash, dwSize) == 0;
  ov::SecureWipe(hash, sizeof hash);
  return bSame ? 0 : kBadSignature;
}

// Verifies over data, attached or passed in pData. ppCertificate is purely an output: whatever it
// holds is not read, so kSignerOfCertificate as the index ends in kBadParameter here.
DWORD VerifySignedData(const Blob* pSign, Blob* pData, IPKICertificate** ppCertificate, uint32_t* pdwIsTimeStamp,
                       SYSTEMTIME* pTime, OrvelSignInfo* pInfo, Blob* pEncodedCertificate, DWORD dwSignerIndex,
                       const SYSTEMTIME* pGivenTime, BOOL bOffline, BOOL bSecondOption) {
  const WrapperTail tail = {ppCertificate, pdwIsTimeStamp, pTime,      pInfo,        pEncodedCertificate,
                            dwSignerIndex, pGivenTime,     bOffline,   bSecondOption};
  return RunWrapper(pSign, kVerifyData | tail.Options(), pData, nullptr, 0, nullptr, tail);
}

// The variant for a certificate the caller already has. It stays the caller's and is matched to
// the signer, and CheckCertificate runs on it only if bCheckCertificate is set. This is also the
// wrapper where kSignerOfCertificate can be used as the index.
DWORD VerifySignedDataWithParams(const Blob* pSign, Blob* pData, IPKICertificate* pCertificate,
                                 const VerificationOptions& options, const VerificationResults& results) {
  if (pCertificate == nullptr)
    return IsCryptoOperationsInitialized() ? kBadParameter : kNotInitialized;
  const WrapperTail tail = {nullptr,
                            results.pdwIsTimeStamp,
                            results.pTime,
                            results.pInfo,
                            nullptr,
                            options.dwSignerIndex,
                            options.pGivenTime,
                            options.bOffline ? TRUE : FALSE,
                            options.bSecondOption ? TRUE : FALSE};
  const VerificationFlags flags =
      kVerifyData | tail.Options() | (options.bCheckCertificate ? kVerifyCheckCertificate : 0);
  return RunWrapper(pSign, flags, pData, nullptr, 0, pCertificate, tail);
}

// Fixes the size at 32 bytes, so it suits signers with a national key and a 32-byte digest; RSA
// and ECDSA signers need a 64-byte buffer and give kDataFormat.
DWORD VerifySignedDataHashValue(const Blob* pSign, const BYTE* pHash, IPKICertificate** ppCertificate,
                                uint32_t* pdwIsTimeStamp, SYSTEMTIME* pTime, OrvelSignInfo* pInfo,
                                Blob* pEncodedCertificate, DWORD dwSignerIndex, const SYSTEMTIME* pGivenTime,
                                BOOL bOffline, BOOL bSecondOption) {
  return VerifySignedDataHash(pSign, pHash, 32, ppCertificate, pdwIsTimeStamp, pTime, pInfo, pEncodedCertificate,
                              dwSignerIndex, pGivenTime, bOffline, bSecondOption);
}

// The size to pass depends on the signer's key: 64 for RSA and ECDSA whatever the digest, and
// exactly the digest size for national keys. Signed data that carries its own content is refused,
// since no kVerifyData flag is set.
DWORD VerifySignedDataHash(const Blob* pSign, const BYTE* pHash, DWORD dwHashSize, IPKICertificate** ppCertificate,
                           uint32_t* pdwIsTimeStamp, SYSTEMTIME* pTime, OrvelSignInfo* pInfo,
                           Blob* pEncodedCertificate, DWORD dwSignerIndex, const SYSTEMTIME* pGivenTime,
                           BOOL bOffline, BOOL bSecondOption) {
  const WrapperTail tail = {ppCertificate, pdwIsTimeStamp, pTime,    pInfo,        pEncodedCertificate,
                            dwSignerIndex, pGivenTime,     bOffline, bSecondOption};
  return RunWrapper(pSign, tail.Options(), nullptr, pHash, dwHashSize, nullptr, tail);
}

DWORD VerifySignedDataHashRSA(const Blob* pSign, const BYTE* pHash64, IPKICertificate** ppCertificate,
                              uint32_t* pdwIsTimeStamp, SYSTEMTIME* pTime, OrvelSignInfo* pInfo,
                              Blob* pEncodedCertificate, DWORD dwSignerIndex, const SYSTEMTIME* pGivenTime,
                              BOOL bOffline, BOOL bSecondOption) {
  // The hash starts the 64-byte buffer, so a 32-byte SHA-256 value fills its first half. The same
  // size also serves ECDSA signers.
  return VerifySignedDataHash(pSign, pHash64, 64, ppCertificate, pdwIsTimeStamp, pTime, pInfo, pEncodedCertificate,
                              dwSignerIndex, pGivenTime, bOffline, bSecondOption);
}

// Reports the signer's time without verifying the signature. A content stamp's token is checked,
// but its imprint is not compared with the signer here; CheckSignerBeforeSignature does that.
DWORD GetSignerTime(const Blob* pSign, uint32_t* pdwIsTimeStamp, SYSTEMTIME* pTime, DWORD dwSignerIndex,
                    uint32_t* pdwTimeAvailable, IPKISignedData* pDecoded, uint32_t* pdwVerified) {
  SPKIFormats* pFormats = RunningFormats();
  if (pFormats == nullptr)
    return kNotInitialized;
  SignedDataOfCall sd;
  if (DWORD r = sd.Take(pFormats, pSign, pDecoded, 0))
    return r;
  return GetSignerTimeCore(sd.p, dwSignerIndex, pdwTimeAvailable, pdwIsTimeStamp, pTime, nullptr, nullptr, 0, nullptr,
                           pdwVerified);
}

// Reports the signature time stamp alone, with the same limit as GetSignerTime: the imprint is
// dropped rather than compared. A certificate returned in ppTSACertificate is for the caller to
// release.
DWORD GetSignerSignatureTimeStamp(const Blob* pSign, DWORD dwSignerIndex, IPKISignedData* pDecoded,
                                  uint32_t* pdwAvailable, SYSTEMTIME* pTime, IPKICertificate** ppTSACertificate,
                                  uint32_t* pdwVerified) {
  SPKIFormats* pFormats = RunningFormats();
  if (pFormats == nullptr)
    return kNotInitialized;
  SignedDataOfCall sd;
  if (DWORD r = sd.Take(pFormats, pSign, pDecoded, 0))
    return r;
  return GetSignerSignatureTimeStampCore(sd.p, dwSignerIndex, pdwAvailable, pTime, nullptr, 0, ppTSACertificate,
                                         pdwVerified);
}

DWORD GetSignedDataSignerCertificate(const Blob* pSign, IPKICertificate** ppCertificate, DWORD dwSignerIndex,
                                     IPKISignedData* pDecoded) {
  SPKIFormats* pFormats = RunningFormats();
  if (pFormats == nullptr)
    return kNotInitialized;
  // The slot is then cleared so that VerifySignerCore takes it as empty and searches. A reference
  // the caller left there is overwritten, not released.
  if (ppCertificate == nullptr)
    return kBadParameter;
  *ppCertificate = nullptr;
  SignedDataOfCall sd;
  if (DWORD r = sd.Take(pFormats, pSign, pDecoded, 0))
    return r;
  // With no flags set, a certificate found in the SignedData or the store is returned without a
  // CheckCertificate call; only one obtained by name goes through it. The signature value is not
  // checked.
  return VerifySignerCore(sd.p, dwSignerIndex, nullptr, ppCertificate, nullptr, nullptr, 0);
}

// Answers with an error code, not a truth value: 0 means the blob decodes as signed data, so do
// not test the result as a BOOL.
DWORD IsSignedDataBlob(const Blob* pBlob) {
  SPKIFormats* pFormats = RunningFormats();
  if (pFormats == nullptr)
    return kNotInitialized;
  return pBlob != nullptr && pFormats->DecodeSignedDataAny(0, pBlob, nullptr, nullptr, nullptr) ? 0 : kDataFormat;
}

DWORD IsSignedDataDetached(const Blob* pBlob, BOOL* pbDetached) {
  SPKIFormats* pFormats = RunningFormats();
  if (pFormats == nullptr)
    return kNotInitialized;
  BOOL bContent = FALSE;
  // Detached is the reverse of carrying content. *pbDetached is written only on success, so the
  // return code has to be tested first.
  if (pBlob == nullptr || pbDetached == nullptr ||
      !pFormats->DecodeSignedDataAny(0, pBlob, nullptr, &bContent, nullptr))
    return kDataFormat;
  *pbDetached = bContent ? FALSE : TRUE;
  return 0;
}

// Returns FALSE both when the layer is not running and when the adapter cannot fill the record.
// isFilled is not set here; RunWrapper sets it from this result.
BOOL FillSignInfoRecord(OrvelSignInfo* pInfo, IPKICertificate* pCertificate, BOOL bTimeAvailable, BOOL bIsTimeStamp,
                        const SYSTEMTIME* pTime) {
  SPKIFormats* pFormats = RunningFormats();
  if (pFormats == nullptr)
    return FALSE;
  return pFormats->FillSignInfo(pInfo, pCertificate, bTimeAvailable, bIsTimeStamp, pTime);
}

void FreeSignInfoRecord(OrvelSignInfo* pInfo) {
  // Does nothing once the crypto-operations layer has stopped, so records should be freed while it
  // is still running.
  if (SPKIFormats* pFormats = RunningFormats())
    pFormats->FreeSignInfo(pInfo);
}

// ov: own unit (file-local names shared with other files)
#include "cms/streaming/StreamSigning.h"

#include "RefHolder.h"
#include "certificates/CertificateCheck.h"
#include "cms/CryptoOperationsStartup.h"
#include "cms/signing/SignedDataBuilder.h"
#include "cms/timestamps/TimeStampClient.h"
#include "cms/timestamps/ValidationDataSteps.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "ovsign.h"

namespace {

using CertificateRef = ov::RefHolder<IPKICertificate>;
using SignedDataRef = ov::RefHolder<IPKISignedData>;
using SignerRef = ov::RefHolder<IPKISignerInfo>;

// The digest a national stream runs: kind and size.
struct Digest {
  ULONGLONG qwKind;
  // Matters for HASH_KIND_DSTU7564 when a stream begins; the steps used there for
  // HASH_KIND_GOST34311 take no size.
  DWORD dwSize;
};

// The adapter operations and steps of one key kind.
struct Road {
  // The tables below fill these members by position, so a new member needs an entry at the same
  // place in all three. The compiler will not catch every mix-up: add and signNow share one type,
  // and so do splitContentInfo and splitSignedData.
  DWORD dwKeyKind;
  BOOL (SPKIFormats::*create)(IPKIPrivateKey*, IPKICertificate*, IPKISignedData**);
  BOOL (SPKIFormats::*add)(IPKISignedData*, IPKIPrivateKey*, IPKICertificate*);
  BOOL (SPKIFormats::*sign)(IPKISignedData*, IPKIPrivateKey*, IPKICertificate*, BOOL);
  BOOL (SPKIFormats::*signNow)(IPKISignedData*, IPKIPrivateKey*, IPKICertificate*);
  BOOL (SPKIFormats::*encode)(IPKISignedData*, IPKIPrivateKey*, IPKICertificate*, Blob*);
  BOOL (SPKIFormats::*splitContentInfo)(IPKISignedData*, IPKIPrivateKey*, IPKICertificate*, ULONGLONG, Blob*,
                                        ULONGLONG*);
  BOOL (SPKIFormats::*splitSignedData)(IPKISignedData*, IPKIPrivateKey*, IPKICertificate*, ULONGLONG, Blob*,
                                       ULONGLONG*);
};

const Road kNational = {PKI_KEY_NATIONAL,
                        &SPKIFormats::CreateSignedDataForStream,
                        &SPKIFormats::AddSignerForStream,
                        &SPKIFormats::SignLastSigner,
                        &SPKIFormats::SignLastSignerNow,
                        &SPKIFormats::EncodeSignedData,
                        &SPKIFormats::SignAndSplitContentInfo,
                        &SPKIFormats::SignAndSplitSignedData};
const Road kRSA = {PKI_KEY_RSA,
                   &SPKIFormats::CreateSignedDataForStreamRSA,
                   &SPKIFormats::AddSignerForStreamRSA,
                   &SPKIFormats::SignLastSignerRSA,
                   &SPKIFormats::SignLastSignerNowRSA,
                   &SPKIFormats::EncodeSignedDataRSA,
                   &SPKIFormats::SignAndSplitContentInfoRSA,
                   &SPKIFormats::SignAndSplitSignedDataRSA};
const Road kECDSA = {PKI_KEY_ECDSA,
                     &SPKIFormats::CreateSignedDataForStreamECDSA,
                     &SPKIFormats::AddSignerForStreamECDSA,
                     &SPKIFormats::SignLastSignerECDSA,
                     &SPKIFormats::SignLastSignerNowECDSA,
                     &SPKIFormats::EncodeSignedDataECDSA,
                     &SPKIFormats::SignAndSplitContentInfoECDSA,
                     &SPKIFormats::SignAndSplitSignedDataECDSA};

// The certificate of the road's key kind: the given one, else its linked
// one (held in `hold` when a reference was added); null when none.
IPKICertificate* RoadCertificate(SPKIFormats* pFormats, const Road& road, IPKICertificate* pCertificate,
                                 CertificateRef& hold) {
  // National keys take the given certificate as it is, even null. For RSA and ECDSA a certificate
  // already of that kind is returned itself; otherwise its linked one is looked up. An RSA result
  // may belong to `hold`, so the caller must keep `hold` alive as long as it uses the returned
  // pointer.
  DWORD dwKind = 0;
  if (road.dwKeyKind == PKI_KEY_NATIONAL || pCertificate == nullptr || pCertificate->GetPublicKeyKind(&dwKind) != 0)
    return road.dwKeyKind == PKI_KEY_NATIONAL ? pCertificate : nullptr;
  if (dwKind == road.dwKeyKind)
    return pCertificate;
  if (road.dwKeyKind == PKI_KEY_ECDSA)
    return pFormats->GetLinkedCertificate(pCertificate);
  return pCertificate->GetRSACertificate(hold.out()) == 0 ? hold.get() : nullptr;
}

DWORD CheckSigner(IPKICertificate* pCertificate) {
  // The check takes the address of a pointer, so it gets a local copy and the caller's own pointer
  // cannot be changed.
  IPKICertificate* pChecked = pCertificate;
  return CheckCertificate(nullptr, nullptr, 0, &pChecked, nullptr, 0, nullptr, FALSE, FALSE, nullptr, nullptr);
}

// Ready: the layer runs and the arguments are there.
DWORD Ready(SPKIFormats** ppFormats, const void* pRequired, IPKICertificate* pCertificate) {
  // The startup checks come before the argument check, so a call with bad arguments before startup
  // reports OV_ERROR_NOT_INITIALIZED. The key is not looked at here, because an end may run
  // without one.
  if (!IsCryptoOperationsInitialized())
    return OV_ERROR_NOT_INITIALIZED;
  *ppFormats = ThePKIFormats();
  if (*ppFormats == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  return pRequired == nullptr || pCertificate == nullptr ? OV_ERROR_BAD_PARAMETER : 0;
}

// Once Ready has passed, the output is null until the last step, so a caller that gets a later
// error finds null there. On success the caller owns the reference. The certificate is checked
// before the SignedData is created.
DWORD Begin(const Road& road, IPKIPrivateKey* pKey, IPKICertificate* pCertificate, IPKISignedData** ppStreamSigner,
            const Digest& digest) {
  SPKIFormats* pFormats = nullptr;
  if (DWORD r = Ready(&pFormats, ppStreamSigner, pCertificate))
    return r;
  *ppStreamSigner = nullptr;
  // Only the national road reads the digest. RSA and ECDSA pass {0, 0}, which this test would
  // refuse if it were not limited to national keys.
  if (road.dwKeyKind == PKI_KEY_NATIONAL && digest.qwKind != HASH_KIND_GOST34311 &&
      digest.qwKind != HASH_KIND_DSTU7564)
    return OV_ERROR_BAD_PARAMETER;
  if (DWORD r = CheckSigner(pCertificate))
    return r;
  SignedDataRef sd;
  // HASH_KIND_DSTU7564 needs a digest size, which the road's create member has no parameter for,
  // so it has its own call. Example: kNational with HASH_KIND_GOST34311 goes through road.create,
  // and kRSA does so whatever the digest says.
  const BOOL bCreated = road.dwKeyKind == PKI_KEY_NATIONAL && digest.qwKind == HASH_KIND_DSTU7564
                            ? pFormats->CreateSignedDataForDataWithDigest(3, digest.dwSize, pKey, pCertificate,
                                                                          sd.out())
                            : (pFormats->*road.create)(pKey, pCertificate, sd.out());
  if (!bCreated || !sd)
    return OV_ERROR_DATA_FORMAT;
  *ppStreamSigner = sd.Detach();
  return 0;
}

// Adds the new signer to the caller's own SignedData and takes no reference to it. The add is the
// last step, so a refused digest, certificate or duplicate signer returns before it is tried.
DWORD AppendOnSignedData(const Road& road, IPKIPrivateKey* pKey, IPKICertificate* pCertificate,
                         IPKISignedData* pSignedData, const Digest& digest) {
  SPKIFormats* pFormats = nullptr;
  if (DWORD r = Ready(&pFormats, pSignedData, pCertificate))
    return r;
  if (road.dwKeyKind == PKI_KEY_NATIONAL && digest.qwKind != HASH_KIND_GOST34311 &&
      digest.qwKind != HASH_KIND_DSTU7564)
    return OV_ERROR_BAD_PARAMETER;
  CertificateRef hold;
  IPKICertificate* pOfKind = RoadCertificate(pFormats, road, pCertificate, hold);
  if (pOfKind == nullptr)
    return OV_ERROR_DATA_FORMAT;
  // The check runs on the certificate the caller gave, while the duplicate search and the add use
  // the one of the road's kind.
  if (DWORD r = CheckSigner(pCertificate))
    return r;
  // A certificate signs a SignedData at most once.
  SignerRef existing;
  // TRUE means a signer was found, so success of this call is the refusal. The found signer is
  // released by its holder.
  if (pFormats->FindSignerByCertificate(pSignedData, pOfKind, existing.out()))
    return OV_ERROR_DATA_FORMAT;
  const BOOL bAdded = road.dwKeyKind == PKI_KEY_NATIONAL && digest.qwKind == HASH_KIND_DSTU7564
                          ? pFormats->AddSignerForStreamEx(pSignedData, 3, digest.dwSize, pKey, pOfKind)
                          : (pFormats->*road.add)(pSignedData, pKey, pOfKind);
  return bAdded ? 0 : OV_ERROR_DATA_FORMAT;
}

// Decodes an existing signature into a new SignedData and lets AppendOnSignedData add the signer
// to it. If that fails, the holder releases the decoded object and the output stays null.
DWORD Append(const Road& road, IPKIPrivateKey* pKey, IPKICertificate* pCertificate, const Blob* pSignature,
             IPKISignedData** ppStreamSigner, const Digest& digest) {
  SPKIFormats* pFormats = nullptr;
  if (DWORD r = Ready(&pFormats, ppStreamSigner, pCertificate))
    return r;
  *ppStreamSigner = nullptr;
  SignedDataRef sd;
  if (pSignature == nullptr || pSignature->data == nullptr ||
      !pFormats->DecodeSignedDataAny(0, pSignature, sd.out(), nullptr, nullptr) || !sd)
    return OV_ERROR_DATA_FORMAT;
  if (DWORD r = AppendOnSignedData(road, pKey, pCertificate, sd.get(), digest))
    return r;
  *ppStreamSigner = sd.Detach();
  return 0;
}

// The steps of an end before the encoding: the digest closed, the content
// time stamp, the certificate, then (with a key) the signature and what
// follows it.
DWORD Finish(const ValidationSources& src, SPKIFormats* pFormats, const Road& road, IPKISignedData* pSd,
             IPKIPrivateKey* pKey, IPKICertificate* pCertificate, IPKICertificate* pOfKind, BOOL bAddCertificate,
             ULONGLONG qwLevel, BOOL bNoContentTimeStamp, BOOL bKeepTime, BOOL bSignNow, const Digest& digest) {
  // The order of the steps matters. The digest must be closed before its value can be used, and
  // the content time stamp has to be in place before the signing step. A failure returns at once
  // and nothing done so far is undone, so the SignedData may be left partly finished.
  if (!pFormats->FinishLastSignerHash(pSd))
    return OV_ERROR_DATA_FORMAT;
  const bool bNational = road.dwKeyKind == PKI_KEY_NATIONAL;
  // Picks the time stamp call of the road; only the national one is told the digest. Example:
  // kECDSA with TIME_STAMP_SIGNATURE ends in AddSignedDataTimeStampECDSA with that kind and
  // qwLevel.
  auto stamp = [&](DWORD dwKind) {
    return bNational ? AddSignedDataTimeStamp(src, pSd, pCertificate, dwKind, qwLevel, digest.qwKind, digest.dwSize)
           : road.dwKeyKind == PKI_KEY_RSA ? AddSignedDataTimeStampRSA(src, pSd, pCertificate, dwKind, qwLevel)
                                           : AddSignedDataTimeStampECDSA(src, pSd, pCertificate, dwKind, qwLevel);
  };
  if (!bNoContentTimeStamp)
    if (DWORD r = stamp(TIME_STAMP_CONTENT))
      return r;
  // Exactly one of the three kind flags is true: kRSA, for example, passes false, FALSE, true,
  // false.
  if (bAddCertificate)
    if (DWORD r = AddSignedDataCertificates(pSd, pCertificate, bNational, FALSE, road.dwKeyKind == PKI_KEY_RSA,
                                            road.dwKeyKind == PKI_KEY_ECDSA))
      return r;
  // Success without a key means the digest is closed and the time stamp and certificate steps are
  // done, but nothing was signed by this call. End still encodes the structure in that state.
  if (pKey == nullptr)
    return 0;
  // signNow has no parameter for bKeepTime, so that flag counts only when bSignNow is FALSE.
  const BOOL bSigned = bSignNow ? (pFormats->*road.signNow)(pSd, pKey, pOfKind)
                                : (pFormats->*road.sign)(pSd, pKey, pOfKind, bKeepTime);
  if (!bSigned)
    return OV_ERROR_DATA_FORMAT;
  // This stamp is for the signature, so it can only follow the signing. It is called at every
  // level, with qwLevel handed down.
  if (DWORD r = stamp(TIME_STAMP_SIGNATURE))
    return r;
  // Revocation data goes in before certificate data on every road, and an error in the first skips
  // the second.
  if (bNational) {
    if (DWORD r = AddSignedDataRevocationData(src, pSd, pCertificate, qwLevel, digest.qwKind, digest.dwSize))
      return r;
    return AddSignedDataCertificateData(src, pSd, pCertificate, qwLevel, digest.qwKind, digest.dwSize);
  }
  const bool bRSA = road.dwKeyKind == PKI_KEY_RSA;
  if (DWORD r = bRSA ? AddSignedDataRevocationDataRSA(src, pSd, pCertificate, qwLevel)
                     : AddSignedDataRevocationDataECDSA(src, pSd, pCertificate, qwLevel))
    return r;
  return bRSA ? AddSignedDataCertificateDataRSA(src, pSd, pCertificate, qwLevel)
              : AddSignedDataCertificateDataECDSA(src, pSd, pCertificate, qwLevel);
}

// Finishes the stream and encodes it whole. pOut is written only on success, and its buffer then
// belongs to the caller. A null pKey is allowed, but the certificate is still required.
DWORD End(const Road& road, IPKISignedData* pSd, IPKIPrivateKey* pKey, IPKICertificate* pCertificate, Blob* pOut,
          BOOL bAddCertificate, ULONGLONG qwLevel, BOOL bNoContentTimeStamp, BOOL bKeepTime, const Digest& digest) {
  SPKIFormats* pFormats = nullptr;
  if (DWORD r = Ready(&pFormats, pSd, pCertificate))
    return r;
  if (pOut == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  CertificateRef hold;
  IPKICertificate* pOfKind = RoadCertificate(pFormats, road, pCertificate, hold);
  if (pOfKind == nullptr)
    return OV_ERROR_DATA_FORMAT;
  // A named local, so it outlives the Finish call that works with the sources taken from it.
  const OperationScope scope = LibraryOperationScope();
  if (DWORD r = Finish(ValidationSourcesOf(scope), pFormats, road, pSd, pKey, pCertificate, pOfKind, bAddCertificate,
                       qwLevel, bNoContentTimeStamp, bKeepTime, FALSE, digest))
    return r;
  Blob encoded = {0, nullptr};
  // The key is null because Finish has done the signing and this call is only to encode. The
  // national road passes no certificate either; the other two pass the one of their kind.
  if (!(pFormats->*road.encode)(pSd, nullptr, road.dwKeyKind == PKI_KEY_NATIONAL ? nullptr : pOfKind, &encoded))
    return OV_ERROR_DATA_FORMAT;
  *pOut = encoded;
  return 0;
}

// The end for content that is not held in memory: it yields the encoding around the content and
// the offset where the content belongs. Both outputs are written only after the split has
// succeeded.
DWORD EndSplit(const Road& road, IPKISignedData* pSd, IPKIPrivateKey* pKey, IPKICertificate* pCertificate,
               ULONGLONG qwContentLength, Blob* pOut, ULONGLONG* pqwContentOffset, BOOL bAddCertificate, BOOL bBare,
               ULONGLONG qwLevel, const Digest& digest) {
  SPKIFormats* pFormats = nullptr;
  if (DWORD r = Ready(&pFormats, pSd, pCertificate))
    return r;
  if (pOut == nullptr || pqwContentOffset == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  CertificateRef hold;
  IPKICertificate* pOfKind = RoadCertificate(pFormats, road, pCertificate, hold);
  if (pOfKind == nullptr)
    return OV_ERROR_DATA_FORMAT;
  const OperationScope scope = LibraryOperationScope();
  // The three flags are bNoContentTimeStamp, bKeepTime and bSignNow: a split end always asks for
  // the content time stamp and signs through signNow.
  if (DWORD r = Finish(ValidationSourcesOf(scope), pFormats, road, pSd, pKey, pCertificate, pOfKind, bAddCertificate,
                       qwLevel, FALSE, FALSE, TRUE, digest))
    return r;
  // Signed above: the split encodes only, around the declared length.
  if (pSd->DeclareContentLength(qwContentLength) != 0)
    return OV_ERROR_DATA_FORMAT;
  // Example of use: with a content length of 52428800, an offset of 100 and an encoding of 3000
  // bytes, the caller writes bytes 0 to 99, then the content, then bytes 100 to 2999, which makes
  // 52431800 bytes.
  Blob encoded = {0, nullptr};
  ULONGLONG qwOffset = 0;
  // bBare gives the SignedData alone; otherwise it comes wrapped in its ContentInfo. The offset
  // counts from the start of whichever was encoded.
  const BOOL bSplit =
      bBare ? (pFormats->*road.splitSignedData)(pSd, nullptr, pOfKind, qwContentLength, &encoded, &qwOffset)
            : (pFormats->*road.splitContentInfo)(pSd, nullptr, pOfKind, qwContentLength, &encoded, &qwOffset);
  if (!bSplit)
    return OV_ERROR_DATA_FORMAT;
  *pOut = encoded;
  *pqwContentOffset = qwOffset;
  return 0;
}

// Feeds one piece to the digest of the last signer. No key or certificate is involved, so one
// function serves all three roads. Pieces must come in content order, since a digest depends on
// it.
DWORD Continue(IPKISignedData* pStreamSigner, const Blob* pData) {
  SPKIFormats* pFormats = nullptr;
  if (!IsCryptoOperationsInitialized() || (pFormats = ThePKIFormats()) == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  // An empty piece may have a null pointer: {0, null} is accepted, while {5, null} is a bad
  // parameter.
  if (pStreamSigner == nullptr || pData == nullptr || (pData->data == nullptr && pData->length != 0))
    return OV_ERROR_BAD_PARAMETER;
  // Gives an empty piece a non-null address to pass on; its length stays 0.
  static BYTE s_bNone = 0;
  const Blob piece = {pData->length, pData->data != nullptr ? pData->data : &s_bNone};
  return pFormats->UpdateLastSignerHash(pStreamSigner, &piece) ? 0 : OV_ERROR_DATA_FORMAT;
}

// Fills the digest argument for RSA and ECDSA, where Begin, AppendOnSignedData and Finish do not
// read it.
const Digest kNoDigest = {0, 0};

} // namespace

// The hash kind and size are not stored here. SignDataStreamEnd takes them again for its time
// stamps and validation data, so the caller has to keep them until then.
DWORD SignDataStreamBegin(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, IPKISignedData** ppStreamSigner,
                          ULONGLONG qwHashKind, DWORD dwHashSize) {
  return Begin(kNational, pKey, pCertificate, ppStreamSigner, {qwHashKind, dwHashSize});
}

DWORD SignDataRSAStreamBegin(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, IPKISignedData** ppStreamSigner) {
  return Begin(kRSA, pKey, pCertificate, ppStreamSigner, kNoDigest);
}

DWORD SignDataECDSAStreamBegin(IPKIPrivateKey* pKey, IPKICertificate* pCertificate,
                               IPKISignedData** ppStreamSigner) {
  return Begin(kECDSA, pKey, pCertificate, ppStreamSigner, kNoDigest);
}

// The new signer becomes the last one, so the continue calls feed its digest. The encoded
// signature passed in is not changed; the result is a separate object that the caller owns.
DWORD AppendSignStreamBegin(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, const Blob* pSignature,
                            IPKISignedData** ppStreamSigner, ULONGLONG qwHashKind, DWORD dwHashSize) {
  return Append(kNational, pKey, pCertificate, pSignature, ppStreamSigner, {qwHashKind, dwHashSize});
}

DWORD AppendSignRSAStreamBegin(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, const Blob* pSignature,
                               IPKISignedData** ppStreamSigner) {
  return Append(kRSA, pKey, pCertificate, pSignature, ppStreamSigner, kNoDigest);
}

DWORD AppendSignECDSAStreamBegin(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, const Blob* pSignature,
                                 IPKISignedData** ppStreamSigner) {
  return Append(kECDSA, pKey, pCertificate, pSignature, ppStreamSigner, kNoDigest);
}

// Unlike AppendSignStreamBegin, this returns no new object: the caller's SignedData itself becomes
// the stream signer to pass to the continue and end calls, and the caller still owns it.
DWORD AppendSignStreamBeginOnSignedData(IPKIPrivateKey* pKey, IPKICertificate* pCertificate,
                                        IPKISignedData* pSignedData, ULONGLONG qwHashKind, DWORD dwHashSize) {
  return AppendOnSignedData(kNational, pKey, pCertificate, pSignedData, {qwHashKind, dwHashSize});
}

// The certificate may be of another kind if it has a linked RSA one; without one the result is
// OV_ERROR_DATA_FORMAT.
DWORD AppendSignRSAStreamBeginOnSignedData(IPKIPrivateKey* pKey, IPKICertificate* pCertificate,
                                           IPKISignedData* pSignedData) {
  return AppendOnSignedData(kRSA, pKey, pCertificate, pSignedData, kNoDigest);
}

DWORD AppendSignECDSAStreamBeginOnSignedData(IPKIPrivateKey* pKey, IPKICertificate* pCertificate,
                                             IPKISignedData* pSignedData) {
  return AppendOnSignedData(kECDSA, pKey, pCertificate, pSignedData, kNoDigest);
}

// The stream stays usable for further pieces until an end closes its digest.
DWORD SignDataStreamContinue(IPKISignedData* pStreamSigner, const Blob* pData) {
  return Continue(pStreamSigner, pData);
}

DWORD SignDataRSAStreamContinue(IPKISignedData* pStreamSigner, const Blob* pData) {
  return Continue(pStreamSigner, pData);
}

DWORD SignDataECDSAStreamContinue(IPKISignedData* pStreamSigner, const Blob* pData) {
  return Continue(pStreamSigner, pData);
}

// Does not release pStreamSigner, on success or failure; that reference stays with the caller. The
// same holds for the RSA and ECDSA ends and for the split ends.
DWORD SignDataStreamEnd(IPKISignedData* pStreamSigner, IPKIPrivateKey* pKey, IPKICertificate* pCertificate,
                        Blob* pOut, BOOL bAddCertificate, ULONGLONG qwSignLevel, BOOL bNoContentTimeStamp,
                        BOOL bKeepTime, ULONGLONG qwHashKind, DWORD dwHashSize) {
  return End(kNational, pStreamSigner, pKey, pCertificate, pOut, bAddCertificate, qwSignLevel, bNoContentTimeStamp,
             bKeepTime, {qwHashKind, dwHashSize});
}

DWORD SignDataRSAStreamEnd(IPKISignedData* pStreamSigner, IPKIPrivateKey* pKey, IPKICertificate* pCertificate,
                           Blob* pOut, BOOL bAddCertificate, ULONGLONG qwSignLevel, BOOL bNoContentTimeStamp,
                           BOOL bKeepTime) {
  return End(kRSA, pStreamSigner, pKey, pCertificate, pOut, bAddCertificate, qwSignLevel, bNoContentTimeStamp,
             bKeepTime, kNoDigest);
}

DWORD SignDataECDSAStreamEnd(IPKISignedData* pStreamSigner, IPKIPrivateKey* pKey, IPKICertificate* pCertificate,
                             Blob* pOut, BOOL bAddCertificate, ULONGLONG qwSignLevel, BOOL bNoContentTimeStamp,
                             BOOL bKeepTime) {
  return End(kECDSA, pStreamSigner, pKey, pCertificate, pOut, bAddCertificate, qwSignLevel, bNoContentTimeStamp,
             bKeepTime, kNoDigest);
}

// qwContentLength must be the number of bytes fed through the continue calls: it is declared in
// the encoding, while the digest covers what was really fed. Nothing here compares the two.
DWORD SignDataStreamEndSplit(IPKISignedData* pStreamSigner, IPKIPrivateKey* pKey, IPKICertificate* pCertificate,
                             ULONGLONG qwContentLength, Blob* pOut, ULONGLONG* pqwContentOffset,
                             BOOL bAddCertificate, BOOL bBare, ULONGLONG qwSignLevel, ULONGLONG qwHashKind,
                             DWORD dwHashSize) {
  return EndSplit(kNational, pStreamSigner, pKey, pCertificate, qwContentLength, pOut, pqwContentOffset,
                  bAddCertificate, bBare, qwSignLevel, {qwHashKind, dwHashSize});
}

// Has no flags for the content time stamp or the signing time, because EndSplit fixes both.
DWORD SignDataRSAStreamEndSplit(IPKISignedData* pStreamSigner, IPKIPrivateKey* pKey, IPKICertificate* pCertificate,
                                ULONGLONG qwContentLength, Blob* pOut, ULONGLONG* pqwContentOffset,
                                BOOL bAddCertificate, BOOL bBare, ULONGLONG qwSignLevel) {
  return EndSplit(kRSA, pStreamSigner, pKey, pCertificate, qwContentLength, pOut, pqwContentOffset, bAddCertificate,
                  bBare, qwSignLevel, kNoDigest);
}

// As in the other ends, pCertificate may be one whose linked ECDSA certificate is used for signing
// and encoding, while the time stamp and validation steps get the given one.
DWORD SignDataECDSAStreamEndSplit(IPKISignedData* pStreamSigner, IPKIPrivateKey* pKey, IPKICertificate* pCertificate,
                                  ULONGLONG qwContentLength, Blob* pOut, ULONGLONG* pqwContentOffset,
                                  BOOL bAddCertificate, BOOL bBare, ULONGLONG qwSignLevel) {
  return EndSplit(kECDSA, pStreamSigner, pKey, pCertificate, qwContentLength, pOut, pqwContentOffset,
                  bAddCertificate, bBare, qwSignLevel, kNoDigest);
}

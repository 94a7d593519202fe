// ov: own unit (file-local names shared with other files)
#include "cms/signing/Signers.h"

#include <cstring>
#include <string>
#include <vector>

#include "RefHolder.h"
#include "SecureWipe.h"
#include "certificates/CertificateCheck.h"
#include "certificates/CertificateFinders.h"
#include "certificates/TrustedListChecks.h"
#include "cms/CryptoOperationsStartup.h"
#include "cms/signing/InternationalSigning.h"
#include "cms/signing/SignedDataBuilder.h"
#include "cms/timestamps/TimeStampClient.h"
#include "cms/timestamps/ValidationDataSteps.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "formats/SPKIFormatsText.h"
#include "ovsign.h"

namespace {

using AttributeRef = ov::RefHolder<IPKIAttribute>;
using CertificateRef = ov::RefHolder<IPKICertificate>;
using SignedDataRef = ov::RefHolder<IPKISignedData>;
using SignerRef = ov::RefHolder<IPKISignerInfo>;

// Builds CMS signatures in pieces: an empty SignedData, single encoded SignerInfo values, and the
// joining of the two. National signers go through CreateSignerCore, while RSA and ECDSA signers
// share one sequence driven by a table of functions. Both keep the same order: content time stamp,
// signature, signature time stamp, revocation data, certificate data. For a key outside the
// library, CreateSignerBegin and CreateSignerEnd split that order around the signature, and the
// encoded signer carries the state between them. Encoded results are held in a local blob and
// copied to the caller only once the last step that can fail has succeeded.
const char kDataOid[] = "1.2.840.113549.1.7.1";
const char kGOST34311Oid[] = "1.2.804.2.1.1.1.1.2.1";
const char kDSTU4145Oid[] = "1.2.804.2.1.1.1.1.3.1.1";

// The ECDSA signature algorithm of a SHA digest.
const char* ECDSASignatureOid(DWORD dwHashBits) {
  // The size is in bits, so 256 gives ecdsa-with-SHA256. Callers also use the null result as the
  // test for an unsupported size, and CreateInternationalSigner does so for RSA too: dropping a
  // case here would refuse that digest for both kinds.
  switch (dwHashBits) {
    case 160: return "1.2.840.10045.4.1";
    case 224: return "1.2.840.10045.4.3.1";
    case 256: return "1.2.840.10045.4.3.2";
    case 384: return "1.2.840.10045.4.3.3";
    case 512: return "1.2.840.10045.4.3.4";
    default: return nullptr;
  }
}

// Null stands for "not initialized" even if a formats object exists, so callers need a single test
// before they return OV_ERROR_NOT_INITIALIZED.
SPKIFormats* RunningFormats() {
  return IsCryptoOperationsInitialized() ? ThePKIFormats() : nullptr;
}

// The same gate for callers that already hold a scope: the adapter comes from that scope, as their
// validation sources do, rather than from a second global lookup.
SPKIFormats* RunningFormats(const OperationScope& scope) {
  return IsCryptoOperationsInitialized() ? scope.pFormats : nullptr;
}

// Returns 0 when the certificate passes; callers hand any other code back unchanged. The check
// receives the address of a local copy, so nothing it stores there can change the caller's
// pointer.
DWORD CheckSigner(IPKICertificate* pCertificate) {
  IPKICertificate* pChecked = pCertificate;
  return CheckCertificate(nullptr, nullptr, 0, &pChecked, nullptr, 0, nullptr, FALSE, FALSE, nullptr, nullptr);
}

// Either of the two key usages is enough. A null certificate answers false before the adapter is
// asked.
bool CanSign(SPKIFormats* pFormats, IPKICertificate* pCertificate) {
  return pCertificate != nullptr &&
         (pFormats->CertificateHasKeyUsage(1, pCertificate) || pFormats->CertificateHasKeyUsage(2, pCertificate));
}

using EncodeSignedDataOp = BOOL (SPKIFormats::*)(IPKISignedData*, IPKIPrivateKey*, IPKICertificate*, Blob*);

// An empty signature: `create` makes the SignedData around the data, an
// empty content for empty data, or none when detached (or no data).
template <class Create>
DWORD MakeEmpty(const Blob* pData, BOOL bDetached, Blob* pOut, bool bArguments, EncodeSignedDataOp encode,
                Create&& create) {
  // The initialization test comes before the argument test, so a call with bad arguments still
  // reports OV_ERROR_NOT_INITIALIZED while the library is not running.
  SPKIFormats* pFormats = RunningFormats();
  if (pFormats == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  if (pOut == nullptr || !bArguments)
    return OV_ERROR_BAD_PARAMETER;
  // Gives the empty content a non-null address, so that zero bytes of content stay distinct from
  // no content at all.
  static BYTE s_bEmpty = 0;
  const Blob empty = {0, &s_bEmpty};
  // Null content means detached. With bDetached FALSE, a null pData gives null, a blob whose data
  // pointer is null gives the zero-length content whatever its length field says, and any other
  // blob is used as it is.
  const Blob* pContent = bDetached || pData == nullptr ? nullptr : pData->data != nullptr ? pData : &empty;
  SignedDataRef sd;
  Blob encoded = {0, nullptr};
  // A creator that reports success but leaves the holder empty counts as a failure. Key and
  // certificate are null for the encoding because there is no signer to sign for.
  if (!create(pFormats, pContent, sd.out()) || !sd || !(pFormats->*encode)(sd.get(), nullptr, nullptr, &encoded))
    return OV_ERROR_DATA_FORMAT;
  *pOut = encoded;
  return 0;
}

// The operations of an international signer road.
struct SignerRoad {
  // Selects the certificate that CertificateOfKind looks for, starting from the one the caller
  // gave.
  DWORD dwKeyKind;
  BOOL (SPKIFormats::*create)(IPKICertificate*, IPKIPrivateKey*, LPCSTR, const Blob*, DWORD, const Blob*,
                              IPKISignerInfo**);
  // A plain function rather than a member pointer, because the RSA and ECDSA signing methods take
  // different argument lists and need small adapters to share one type.
  BOOL (*sign)(SPKIFormats*, IPKISignerInfo*, IPKIPrivateKey*, IPKICertificate*);
  BOOL (SPKIFormats::*encode)(IPKISignerInfo*, IPKIPrivateKey*, IPKICertificate*, Blob*);
  // Runs up to twice for a signer, first with TIME_STAMP_CONTENT and then with
  // TIME_STAMP_SIGNATURE. Like the two members below, it returns 0 or the code that ends the whole
  // operation.
  DWORD (*stamp)(const ValidationSources&, IPKISignerInfo*, IPKICertificate*, DWORD, ULONGLONG, BOOL);
  DWORD (*revocation)(const ValidationSources&, IPKISignerInfo*, IPKICertificate*, ULONGLONG);
  DWORD (*certificates)(const ValidationSources&, IPKISignerInfo*, IPKICertificate*, ULONGLONG);
};

BOOL SignRSASignerNow(SPKIFormats* pFormats, IPKISignerInfo* pSigner, IPKIPrivateKey* pKey,
                      IPKICertificate* pCertificate) {
  return pFormats->SignSignerNowRSA(pSigner, pKey, pCertificate);
}

// Supplies the extra last argument of the ECDSA method, so that the signature matches
// SignerRoad::sign.
BOOL SignECDSASignerNow(SPKIFormats* pFormats, IPKISignerInfo* pSigner, IPKIPrivateKey* pKey,
                        IPKICertificate* pCertificate) {
  return pFormats->SignSignerECDSAAlt(pSigner, pKey, pCertificate, FALSE);
}

DWORD CreateInternationalSigner(const SignerRoad& road, IPKIPrivateKey* pKey, IPKICertificate* pCertificate,
                                DWORD dwHashBits, const BYTE* pHash, Blob* pOut, BOOL bNoTimeStamps,
                                BOOL bNoContentTimeStamp, ULONGLONG qwSignLevel, BOOL bIncludeServerCertificate) {
  // One scope is taken for the whole operation, and both the adapter and the validation sources
  // are derived from it.
  const OperationScope scope = LibraryOperationScope();
  const ValidationSources src = ValidationSourcesOf(scope);
  SPKIFormats* pFormats = RunningFormats(scope);
  if (pFormats == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  // The OID itself is dropped here; the call only limits dwHashBits to 160, 224, 256, 384 or 512,
  // for RSA as well as ECDSA.
  if (pKey == nullptr || pCertificate == nullptr || pHash == nullptr || pOut == nullptr ||
      ECDSASignatureOid(dwHashBits) == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  CertificateRef hold;
  // Two certificates are in play from here on. pOfKind, the one with the wanted key kind, is used
  // to create, sign and encode; pCertificate, as given, is used for the check, the time stamps and
  // the validation data. The holder lives until the function returns, past the last use of
  // pOfKind.
  IPKICertificate* pOfKind = CertificateOfKind(pCertificate, road.dwKeyKind, hold);
  if (pOfKind == nullptr)
    return OV_ERROR_DATA_FORMAT;
  if (DWORD r = CheckSigner(pCertificate))
    return r;
  // Bits become bytes: 256 gives a length of 32, and pHash must point to at least that many. The
  // cast is needed because Blob holds a non-const pointer; the hash is input only.
  const Blob hash = {dwHashBits / 8, const_cast<BYTE*>(pHash)};
  SignerRef signer;
  if (!(pFormats->*road.create)(pOfKind, pKey, kDataOid, nullptr, dwHashBits, &hash, signer.out()) || !signer)
    return OV_ERROR_DATA_FORMAT;
  // The content time stamp is a signed attribute, so it has to be in place before the signature is
  // made; added later, it would change the bytes the signature covers. Either flag suppresses it.
  if (!bNoTimeStamps && !bNoContentTimeStamp)
    if (DWORD r =
            road.stamp(src, signer.get(), pCertificate, TIME_STAMP_CONTENT, qwSignLevel, bIncludeServerCertificate))
      return r;
  if (!road.sign(pFormats, signer.get(), pKey, pOfKind))
    return OV_ERROR_DATA_FORMAT;
  // This stamp covers the signature value, so it can only follow the signing. bNoContentTimeStamp
  // has no effect on it.
  if (!bNoTimeStamps)
    if (DWORD r =
            road.stamp(src, signer.get(), pCertificate, TIME_STAMP_SIGNATURE, qwSignLevel, bIncludeServerCertificate))
      return r;
  // The validation data steps run whatever the time stamp flags say. The level is passed on to
  // them and not examined here.
  if (DWORD r = road.revocation(src, signer.get(), pCertificate, qwSignLevel))
    return r;
  if (DWORD r = road.certificates(src, signer.get(), pCertificate, qwSignLevel))
    return r;
  // The key is null because the signature is already in the signer; this step only turns the
  // finished object into bytes.
  Blob encoded = {0, nullptr};
  if (!(pFormats->*road.encode)(signer.get(), nullptr, pOfKind, &encoded))
    return OV_ERROR_DATA_FORMAT;
  *pOut = encoded;
  return 0;
}

DWORD AppendSigner(const Blob* pSignedData, const Blob* pSigner, IPKICertificate* pCertificate, DWORD dwKeyKind,
                   Blob* pOut) {
  SPKIFormats* pFormats = RunningFormats();
  if (pFormats == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  if (pSignedData == nullptr || pSigner == nullptr || pOut == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  // The work is done on decoded objects, and pOut is written last, so a failure at any step leaves
  // the caller's output blob as it was.
  SignedDataRef sd;
  SignerRef signer;
  if (!pFormats->DecodeSignedDataAny(0, pSignedData, sd.out(), nullptr, nullptr) || !sd ||
      !pFormats->DecodeSignerInfo(pSigner, signer.out()) || !signer)
    return OV_ERROR_DATA_FORMAT;
  // The signer and its digest algorithm go in together: a reader that hashes the content in one
  // pass relies on the SignedData's digest list to know which hashes to prepare.
  if (sd->AddSigner(signer.get()) != 0 || !AddSignerDigestAlgorithm(sd.get(), signer.get()))
    return OV_ERROR_DATA_FORMAT;
  // The key kind becomes a set of flags of which at most one is TRUE: PKI_KEY_RSA gives FALSE,
  // FALSE, TRUE, FALSE. Without a certificate the signer is still appended, and the certificate
  // set is left alone.
  if (pCertificate != nullptr)
    if (DWORD r = AddSignedDataCertificates(sd.get(), pCertificate, dwKeyKind == PKI_KEY_NATIONAL, FALSE,
                                            dwKeyKind == PKI_KEY_RSA, dwKeyKind == PKI_KEY_ECDSA))
      return r;
  Blob encoded = {0, nullptr};
  // One encoder serves the three key kinds here, with no key or certificate, since the signers
  // bring their signatures with them.
  if (!pFormats->EncodeSignedData(sd.get(), nullptr, nullptr, &encoded))
    return OV_ERROR_DATA_FORMAT;
  *pOut = encoded;
  return 0;
}

// The signer of a signature made elsewhere checked with its certificate:
// in a SignedData of its own, over its signed attributes only.
BOOL VerifyLoneSigner(SPKIFormats* pFormats, IPKISignerInfo* pSigner, IPKICertificate* pCertificate,
                      DWORD dwKeyKind) {
  // The temporary SignedData is detached and has no content, so only the signer itself can be
  // tested. It holds a single signer, hence index 0 in the calls below.
  SignedDataRef sd;
  if (!pFormats->CreateSignedDataEx(kDataOid, nullptr, TRUE, sd.out()) || !sd || sd->AddSigner(pSigner) != 0)
    return FALSE;
  if (dwKeyKind == PKI_KEY_ECDSA)
    return pFormats->VerifySignerWithCertificateECDSA(sd.get(), 0, pCertificate);
  // The first element receives the hash kind. DSTU 7564 needs its own verification call; any other
  // kind, or a failure to read the algorithm, falls through to the ordinary national one.
  uint32_t info[2] = {0, 0};
  if (pSigner->GetDigestAlgorithmInfo(info) == 0 && info[0] == HASH_KIND_DSTU7564)
    return pFormats->VerifySignerBeginEx(sd.get(), 0, pCertificate);
  return pFormats->VerifySignerWithCertificate(sd.get(), 0, pCertificate);
}

}  // namespace

BOOL AddSignerDigestAlgorithm(IPKISignedData* pSignedData, IPKISignerInfo* pSigner) {
  // An empty name is treated as a failure, so an algorithm without an OID is never added to the
  // list.
  char digest[128] = {};
  if (pSigner->GetAlgorithms(digest, sizeof digest, nullptr, 0) != 0 || digest[0] == 0)
    return FALSE;
  DWORD dwCount = 0;
  if (pSignedData->GetDigestAlgorithmCount(&dwCount) != 0)
    return FALSE;
  // Keeps the list free of duplicates: appending a second signer with the same digest OID finds
  // the first entry and adds nothing. An entry that cannot be read counts as no match, and the
  // search goes on.
  for (DWORD i = 0; i < dwCount; ++i) {
    char listed[128] = {};
    if (pSignedData->GetDigestAlgorithm(i, listed, sizeof listed) == 0 && strcmp(listed, digest) == 0)
      return TRUE;
  }
  return pSignedData->AddDigestAlgorithm(digest) == 0;
}

// The empty signature names no digest algorithm: each signer appended
// brings its own, and a reader that prepares every digest listed (openssl
// does) would refuse one that no signer uses.
DWORD CreateEmptySignedData(const Blob* pData, BOOL bDetached, Blob* pOut) {
  return CreateEmptySignedDataEx(pData, bDetached, pOut);
}

DWORD CreateEmptySignedDataEx(const Blob* pData, BOOL bDetached, Blob* pOut) {
  // The argument test is passed as true because this form takes no certificate that could be
  // missing.
  return MakeEmpty(pData, bDetached, pOut, true, &SPKIFormats::EncodeSignedData,
                   [&](SPKIFormats* pFormats, const Blob* pContent, IPKISignedData** ppSignedData) {
                     // Detached is derived from pContent rather than bDetached, so a null pData
                     // also gives a detached signature when the caller did not ask for one.
                     return pFormats->CreateSignedDataEx(kDataOid, pContent, pContent == nullptr, ppSignedData);
                   });
}

DWORD CreateEmptySignedDataRSA(const Blob* pData, IPKICertificate* pCertificate, BOOL bDetached, Blob* pOut) {
  // A null certificate is turned into the argument flag, so MakeEmpty reports it as
  // OV_ERROR_BAD_PARAMETER, but only after its initialization test. The ECDSA form does the same.
  return MakeEmpty(pData, bDetached, pOut, pCertificate != nullptr, &SPKIFormats::EncodeSignedDataRSA,
                   [&](SPKIFormats* pFormats, const Blob* pContent, IPKISignedData** ppSignedData) {
                     return pFormats->CreateSignedDataForDataRSA(pContent, 0, nullptr, pContent == nullptr, nullptr,
                                                                 pCertificate, ppSignedData);
                   });
}

DWORD CreateEmptySignedDataECDSA(const Blob* pData, IPKICertificate* pCertificate, BOOL bDetached, Blob* pOut) {
  return MakeEmpty(pData, bDetached, pOut, pCertificate != nullptr, &SPKIFormats::EncodeSignedDataECDSA,
                   [&](SPKIFormats* pFormats, const Blob* pContent, IPKISignedData** ppSignedData) {
                     return pFormats->CreateSignedDataForDataECDSA(pContent, 0, nullptr, pContent == nullptr,
                                                                   nullptr, pCertificate, ppSignedData);
                   });
}

DWORD CreateSignerCore(IPKIPrivateKey* pKey, AlgorithmParametersBinding* pBinding, IPKICertificate* pCertificate,
                       ULONGLONG qwHashKind, DWORD dwHashSize, const BYTE* pHash, Blob* pOut, BOOL bNoTimeStamps,
                       BOOL bNoContentTimeStamp, ULONGLONG qwSignLevel, BOOL bIncludeServerCertificate) {
  const OperationScope scope = LibraryOperationScope();
  const ValidationSources src = ValidationSourcesOf(scope);
  SPKIFormats* pFormats = scope.pFormats;
  if (pFormats == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  // pKey and pBinding are deliberately not tested: both being null is a valid request for an
  // unsigned signer. Callers that need a signature must refuse null themselves.
  if (pCertificate == nullptr || pHash == nullptr || pOut == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  SignerRef signer;
  if (qwHashKind == HASH_KIND_GOST34311) {
    // The length is fixed for this hash kind and dwHashSize does not affect it, although
    // dwHashSize is still passed on to the time stamp and validation steps.
    const Blob hash = {32, const_cast<BYTE*>(pHash)};
    if (!pFormats->CreateSignerInfo(pCertificate, pKey, kDataOid, nullptr, &hash, signer.out()) || !signer)
      return OV_ERROR_DATA_FORMAT;
  } else if (qwHashKind == HASH_KIND_DSTU7564) {
    // dwHashSize is in bytes here, so a 256-bit hash is passed as 32, unlike the RSA and ECDSA
    // functions, which take bits.
    const Blob hash = {dwHashSize, const_cast<BYTE*>(pHash)};
    if (!pFormats->CreateSignerInfoEx(3, dwHashSize, pCertificate, pKey, kDataOid, nullptr, &hash, signer.out()) ||
        !signer)
      return OV_ERROR_DATA_FORMAT;
  } else {
    return OV_ERROR_BAD_PARAMETER;
  }
  // This comes before the branch on the key, so even a signer returned unsigned can carry a
  // content time stamp; as a signed attribute it could not be added after signing.
  if (!bNoTimeStamps && !bNoContentTimeStamp)
    if (DWORD r = AddSignerTimeStamp(src, signer.get(), pCertificate, TIME_STAMP_CONTENT, qwSignLevel,
                                     bIncludeServerCertificate, qwHashKind, dwHashSize))
      return r;
  Blob encoded = {0, nullptr};
  // Without a signature there is nothing for a signature time stamp to cover, so the function ends
  // here and skips the later steps.
  if (pKey == nullptr && pBinding == nullptr) {
    if (!pFormats->SignSignerAndEncode(signer.get(), nullptr, pCertificate, &encoded))
      return OV_ERROR_DATA_FORMAT;
    *pOut = encoded;
    return 0;
  }
  // The private key wins when both a key and a binding are given.
  const BOOL bSigned = pKey != nullptr ? pFormats->SignSignerNow(signer.get(), pKey, pCertificate)
                                       : pFormats->SignSignerWithBinding(signer.get(), pBinding, pCertificate);
  if (!bSigned)
    return OV_ERROR_DATA_FORMAT;
  if (!bNoTimeStamps)
    if (DWORD r = AddSignerTimeStamp(src, signer.get(), pCertificate, TIME_STAMP_SIGNATURE, qwSignLevel,
                                     bIncludeServerCertificate, qwHashKind, dwHashSize))
      return r;
  if (DWORD r = AddSignerRevocationData(src, signer.get(), pCertificate, qwSignLevel, qwHashKind, dwHashSize))
    return r;
  if (DWORD r = AddSignerCertificateData(src, signer.get(), pCertificate, qwSignLevel, qwHashKind, dwHashSize))
    return r;
  // With a null key this call encodes the signer as it stands, now with the unsigned attributes
  // gathered since the signing.
  if (!pFormats->SignSignerAndEncode(signer.get(), nullptr, pCertificate, &encoded))
    return OV_ERROR_DATA_FORMAT;
  *pOut = encoded;
  return 0;
}

DWORD CreateSignerForHashValue(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, const BYTE* pHash, Blob* pOut,
                               BOOL bNoTimeStamps, BOOL bNoContentTimeStamp, ULONGLONG qwSignLevel,
                               BOOL bIncludeServerCertificate) {
  return CreateSignerForHash(pKey, pCertificate, HASH_KIND_GOST34311, 32, pHash, pOut, bNoTimeStamps,
                             bNoContentTimeStamp, qwSignLevel, bIncludeServerCertificate);
}

DWORD CreateSignerForHash(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, ULONGLONG qwHashKind,
                          DWORD dwHashSize, const BYTE* pHash, Blob* pOut, BOOL bNoTimeStamps,
                          BOOL bNoContentTimeStamp, ULONGLONG qwSignLevel, BOOL bIncludeServerCertificate) {
  // CreateSignerCore tests only the adapter pointer, so the test that crypto operations are
  // running has to be made here.
  if (RunningFormats() == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  // A null key must stop here: CreateSignerCore would take it, with the null binding passed below,
  // as a request for an unsigned signer and return success. pHash and pOut are left to
  // CreateSignerCore, so a null there is reported only once the certificate has passed its check.
  if (pKey == nullptr || pCertificate == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  if (DWORD r = CheckSigner(pCertificate))
    return r;
  return CreateSignerCore(pKey, nullptr, pCertificate, qwHashKind, dwHashSize, pHash, pOut, bNoTimeStamps,
                          bNoContentTimeStamp, qwSignLevel, bIncludeServerCertificate);
}

DWORD CreateSignerForHashValueWithKeyBinding(AlgorithmParametersBinding* pBinding, IPKICertificate* pCertificate,
                                             const BYTE* pHash, Blob* pOut, BOOL bNoTimeStamps,
                                             BOOL bNoContentTimeStamp, ULONGLONG qwSignLevel,
                                             BOOL bIncludeServerCertificate, BOOL bSkipCertificateCheck) {
  return CreateSignerForHashWithKeyBinding(pBinding, pCertificate, HASH_KIND_GOST34311, 32, pHash, pOut,
                                           bNoTimeStamps, bNoContentTimeStamp, qwSignLevel,
                                           bIncludeServerCertificate, bSkipCertificateCheck);
}

DWORD CreateSignerForHashWithKeyBinding(AlgorithmParametersBinding* pBinding, IPKICertificate* pCertificate,
                                        ULONGLONG qwHashKind, DWORD dwHashSize, const BYTE* pHash, Blob* pOut,
                                        BOOL bNoTimeStamps, BOOL bNoContentTimeStamp, ULONGLONG qwSignLevel,
                                        BOOL bIncludeServerCertificate, BOOL bSkipCertificateCheck) {
  if (RunningFormats() == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  // As with the key form, a null binding passed on would yield an unsigned signer with a success
  // code.
  if (pBinding == nullptr || pCertificate == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  if (!bSkipCertificateCheck)
    if (DWORD r = CheckSigner(pCertificate))
      return r;
  // The null key makes CreateSignerCore sign through the binding.
  return CreateSignerCore(nullptr, pBinding, pCertificate, qwHashKind, dwHashSize, pHash, pOut, bNoTimeStamps,
                          bNoContentTimeStamp, qwSignLevel, bIncludeServerCertificate);
}

DWORD CreateSignerRSA(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, DWORD dwHashBits, const BYTE* pHash,
                      Blob* pOut, BOOL bNoTimeStamps, BOOL bNoContentTimeStamp, ULONGLONG qwSignLevel,
                      BOOL bIncludeServerCertificate) {
  // The entries are matched to the SignerRoad members by position. The last two have the same
  // type, so swapping them would compile and silently change the order of the validation steps.
  static const SignerRoad s_road = {PKI_KEY_RSA,
                                    &SPKIFormats::CreateSignerInfoRSA,
                                    SignRSASignerNow,
                                    &SPKIFormats::SignSignerAndEncodeRSA,
                                    AddSignerTimeStampRSA,
                                    AddSignerRevocationDataRSA,
                                    AddSignerCertificateDataRSA};
  return CreateInternationalSigner(s_road, pKey, pCertificate, dwHashBits, pHash, pOut, bNoTimeStamps,
                                   bNoContentTimeStamp, qwSignLevel, bIncludeServerCertificate);
}

DWORD CreateSignerECDSA(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, DWORD dwHashBits, const BYTE* pHash,
                        Blob* pOut, BOOL bNoTimeStamps, BOOL bNoContentTimeStamp, ULONGLONG qwSignLevel,
                        BOOL bIncludeServerCertificate) {
  static const SignerRoad s_road = {PKI_KEY_ECDSA,
                                    &SPKIFormats::CreateSignerInfoECDSA,
                                    SignECDSASignerNow,
                                    &SPKIFormats::SignSignerAndEncodeECDSA,
                                    AddSignerTimeStampECDSA,
                                    AddSignerRevocationDataECDSA,
                                    AddSignerCertificateDataECDSA};
  return CreateInternationalSigner(s_road, pKey, pCertificate, dwHashBits, pHash, pOut, bNoTimeStamps,
                                   bNoContentTimeStamp, qwSignLevel, bIncludeServerCertificate);
}

DWORD AppendSignerToSignedData(const Blob* pSignedData, const Blob* pSigner, IPKICertificate* pCertificate,
                               Blob* pOut) {
  // The kind only decides which certificate flag AppendSigner sets; it is not compared with the
  // kind of the signer being appended.
  return AppendSigner(pSignedData, pSigner, pCertificate, PKI_KEY_NATIONAL, pOut);
}

DWORD AppendSignerToSignedDataRSA(const Blob* pSignedData, const Blob* pSigner, IPKICertificate* pCertificate,
                                  Blob* pOut) {
  return AppendSigner(pSignedData, pSigner, pCertificate, PKI_KEY_RSA, pOut);
}

DWORD AppendSignerToSignedDataECDSA(const Blob* pSignedData, const Blob* pSigner, IPKICertificate* pCertificate,
                                    Blob* pOut) {
  return AppendSigner(pSignedData, pSigner, pCertificate, PKI_KEY_ECDSA, pOut);
}

DWORD AppendSignerUnsignedAttributeCore(const Blob* pSigner, LPCSTR pszAttributeTypeOID, const Blob* pValue,
                                        Blob* pOut) {
  SPKIFormats* pFormats = ThePKIFormats();
  if (pFormats == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  SignerRef signer;
  AttributeRef attribute;
  Blob encoded = {0, nullptr};
  // The steps rely on left-to-right short-circuiting: each uses what an earlier one tested or
  // produced. Unsigned attributes lie outside the bytes the signature covers, so the signer can be
  // encoded again without a key and an existing signature stays valid.
  if (pSigner == nullptr || pszAttributeTypeOID == nullptr || pValue == nullptr || pValue->data == nullptr ||
      pOut == nullptr || !pFormats->DecodeSignerInfo(pSigner, signer.out()) || !signer ||
      !pFormats->CreateAttribute(pszAttributeTypeOID, pValue, attribute.out()) || !attribute ||
      signer->AddUnsignedAttribute(attribute.get()) != 0 ||
      !pFormats->SignSignerAndEncode(signer.get(), nullptr, nullptr, &encoded))
    return OV_ERROR_DATA_FORMAT;
  *pOut = encoded;
  return 0;
}

DWORD CreateSignerBegin(IPKICertificate* pCertificate, ULONGLONG qwHashKind, DWORD dwHashSize, const BYTE* pHash,
                        BOOL bNoSigningTime, BOOL bNoContentTimeStamp, Blob* pSigner, BYTE* pAttributesHash,
                        DWORD* pdwAttributesHashLength) {
  const OperationScope scope = LibraryOperationScope();
  const ValidationSources src = ValidationSourcesOf(scope);
  SPKIFormats* pFormats = RunningFormats(scope);
  if (pFormats == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  if (pCertificate == nullptr || pHash == nullptr || pSigner == nullptr || pAttributesHash == nullptr ||
      pdwAttributesHashLength == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  // The hash kind chooses the path for the whole function, and with it the unit of dwHashSize:
  // bits for SHA, bytes for DSTU 7564.
  const bool bECDSA = qwHashKind == HASH_KIND_SHA;
  if (bECDSA && ECDSASignatureOid(dwHashSize) == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  if (!bECDSA && qwHashKind != HASH_KIND_GOST34311 && qwHashKind != HASH_KIND_DSTU7564)
    return OV_ERROR_BAD_PARAMETER;
  // This comes ahead of the certificate check, so an ECDSA certificate with neither key usage
  // gives OV_ERROR_DATA_FORMAT whatever that check would have said.
  if (bECDSA && !CanSign(pFormats, pCertificate))
    return OV_ERROR_DATA_FORMAT;
  if (DWORD r = CheckSigner(pCertificate))
    return r;
  // Brings the three conventions to bytes: SHA with 384 gives 48, GOST 34.311 gives 32 whatever
  // dwHashSize holds, and DSTU 7564 with 64 stays 64. The same length is later reported for the
  // attributes hash, which is made with the same algorithm.
  const DWORD dwHashLength = bECDSA ? dwHashSize / 8 : qwHashKind == HASH_KIND_GOST34311 ? 32 : dwHashSize;
  const Blob hash = {dwHashLength, const_cast<BYTE*>(pHash)};
  SignerRef signer;
  BOOL bCreated = FALSE;
  // The signer is created with a null private key in all three branches, since the signature is
  // made outside the library.
  if (bECDSA)
    bCreated = pFormats->CreateSignerInfoECDSA(pCertificate, nullptr, kDataOid, nullptr, dwHashSize, &hash,
                                               signer.out());
  else if (qwHashKind == HASH_KIND_GOST34311)
    bCreated = pFormats->CreateSignerInfo(pCertificate, nullptr, kDataOid, nullptr, &hash, signer.out());
  else
    bCreated = pFormats->CreateSignerInfoEx(3, dwHashSize, pCertificate, nullptr, kDataOid, nullptr, &hash,
                                            signer.out());
  if (!bCreated || !signer)
    return OV_ERROR_DATA_FORMAT;
  // Must come before the attributes are hashed: the content time stamp is one of them, and the
  // external signature will cover exactly that hash.
  if (!bNoContentTimeStamp) {
    const DWORD r = bECDSA ? AddSignerTimeStampECDSA(src, signer.get(), pCertificate, TIME_STAMP_CONTENT, 0, FALSE)
                           : AddSignerTimeStamp(src, signer.get(), pCertificate, TIME_STAMP_CONTENT, 0, FALSE,
                                                qwHashKind, dwHashSize);
    if (r != 0)
      return r;
  }
  // A signing time already there stays only when none is wanted now.
  BOOL bHashed = FALSE;
  // The signed attributes are final after this step; a later change to them would make the
  // returned hash useless. The hash goes straight into the caller's buffer, while pSigner and the
  // length are set at the very end, so callers must go by the return code before using any of
  // them.
  if (bECDSA)
    bHashed = CanSign(pFormats, pCertificate) &&
              pFormats->HashSignedAttributesECDSA(signer.get(), dwHashSize, pAttributesHash, bNoSigningTime);
  else if (qwHashKind == HASH_KIND_GOST34311)
    bHashed = pFormats->HashSignedAttributes(signer.get(), pCertificate, pAttributesHash, bNoSigningTime);
  else
    bHashed = pFormats->HashSignedAttributesEx(signer.get(), pCertificate, 3, dwHashSize, pAttributesHash,
                                               bNoSigningTime);
  if (!bHashed)
    return OV_ERROR_DATA_FORMAT;
  // The signer names its algorithms before it is signed, so that it can be
  // carried as a SignerInfo to the end step.
  char digest[128] = {};
  // A signer that does not name its digest yet is given the GOST 34.311 OID.
  if (signer->GetAlgorithms(digest, sizeof digest, nullptr, 0) != 0 || digest[0] == 0)
    strcpy(digest, kGOST34311Oid);
  Blob encoded = {0, nullptr};
  // The ECDSA OID cannot be null here because the size was tested at the start. Both national hash
  // kinds are paired with the DSTU 4145 signature algorithm.
  if (signer->SetAlgorithms(digest, bECDSA ? ECDSASignatureOid(dwHashSize) : kDSTU4145Oid) != 0 ||
      !pFormats->SignSignerAndEncode(signer.get(), nullptr, nullptr, &encoded))
    return OV_ERROR_DATA_FORMAT;
  *pSigner = encoded;
  *pdwAttributesHashLength = dwHashLength;
  return 0;
}

DWORD CreateSignerEnd(const Blob* pSigner, const Blob* pSignature, Blob* pOut) {
  const OperationScope scope = LibraryOperationScope();
  const ValidationSources src = ValidationSourcesOf(scope);
  SPKIFormats* pFormats = RunningFormats(scope);
  if (pFormats == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  if (pSigner == nullptr || pSignature == nullptr || pSignature->data == nullptr || pSignature->length == 0 ||
      pOut == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  // The encoded signer is all that comes back from CreateSignerBegin, so the key kind, issuer,
  // serial number and digest are read from it again rather than asked of the caller.
  SignerRef signer;
  DWORD dwKind = 0;
  if (!pFormats->DecodeSignerInfo(pSigner, signer.out()) || !signer || signer->GetKeyKind(&dwKind) != 0)
    return OV_ERROR_DATA_FORMAT;
  if (dwKind != PKI_KEY_NATIONAL && dwKind != PKI_KEY_ECDSA)
    return OV_ERROR_BAD_PARAMETER;
  // A national value comes as r || s; the signer stores it as an OCTET
  // STRING, as its own national signing does.
  std::vector<BYTE> value(pSignature->data, pSignature->data + pSignature->length);
  if (dwKind == PKI_KEY_NATIONAL) {
    // The length encoding below has at most two length bytes, so 65535 is the longest value it can
    // express.
    if (value.size() > 0xFFFF)
      return OV_ERROR_BAD_PARAMETER;
    std::vector<BYTE> header{0x04};
    // DER wants the shortest length form: 64 bytes get the header 04 40, 128 bytes get 04 81 80,
    // and 300 bytes get 04 82 01 2C.
    if (value.size() < 0x80) {
      header.push_back((BYTE)value.size());
    } else if (value.size() < 0x100) {
      header.insert(header.end(), {0x81, (BYTE)value.size()});
    } else {
      header.insert(header.end(), {0x82, (BYTE)(value.size() >> 8), (BYTE)value.size()});
    }
    value.insert(value.begin(), header.begin(), header.end());
  }
  // The value has to be in the signer before verification, because VerifyLoneSigner checks the
  // signer object and takes no separate signature.
  if (signer->SetSignature(value.data(), (DWORD)value.size()) != 0)
    return OV_ERROR_DATA_FORMAT;
  // The value goes in only when it is the signature over these attributes
  // by the signer's own key.
  std::string issuer(kSPKIIssuerTextBytes, '\0');
  // Twenty bytes is the longest serial number the X.509 profile for the Internet allows.
  BYTE serial[20] = {};
  // The issuer text is written into the string's preallocated buffer, so the string keeps its full
  // size. The lookup below therefore passes c_str(), which ends at the first zero byte.
  if (!pFormats->GetSignerIssuerTextAndSerial(signer.get(), nullptr, &issuer[0], serial))
    return OV_ERROR_DATA_FORMAT;
  CertificateRef certificate;
  if (FindCertificateByIssuerAndSerial(src.lists, issuer.c_str(), serial, certificate.out(), FALSE, nullptr, 0, nullptr,
                                       FALSE) != 0 ||
      !certificate)
    return OV_ERROR_CERTIFICATE_NOT_FOUND;
  // Verification comes before the time stamp and validation data, so no stamp is requested for a
  // value that does not match the signer.
  if (!VerifyLoneSigner(pFormats, signer.get(), certificate.get(), dwKind))
    return OV_ERROR_BAD_SIGNATURE;
  uint32_t info[2] = {0, 0};
  if (signer->GetDigestAlgorithmInfo(info) != 0)
    return OV_ERROR_DATA_FORMAT;
  // Each step runs only while r is still 0, so the first failure skips the rest and its code is
  // the one returned.
  DWORD r = 0;
  if (dwKind == PKI_KEY_ECDSA) {
    r = AddSignerTimeStampECDSA(src, signer.get(), certificate.get(), TIME_STAMP_SIGNATURE, 0, FALSE);
    if (r == 0)
      r = AddSignerRevocationDataECDSA(src, signer.get(), certificate.get(), 0);
    if (r == 0)
      r = AddSignerCertificateDataECDSA(src, signer.get(), certificate.get(), 0);
  } else {
    const ULONGLONG qwHashKind = info[0];
    // The signer reports the size in bits, while the national steps take bytes for DSTU 7564: 384
    // becomes 48. Any other kind passes 0.
    const DWORD dwHashSize = info[0] == HASH_KIND_DSTU7564 ? info[1] / 8 : 0;
    r = AddSignerTimeStamp(src, signer.get(), certificate.get(), TIME_STAMP_SIGNATURE, 0, FALSE, qwHashKind,
                           dwHashSize);
    if (r == 0)
      r = AddSignerRevocationData(src, signer.get(), certificate.get(), 0, qwHashKind, dwHashSize);
    if (r == 0)
      r = AddSignerCertificateData(src, signer.get(), certificate.get(), 0, qwHashKind, dwHashSize);
  }
  if (r != 0)
    return r;
  Blob encoded = {0, nullptr};
  if (!pFormats->SignSignerAndEncode(signer.get(), nullptr, nullptr, &encoded))
    return OV_ERROR_DATA_FORMAT;
  *pOut = encoded;
  return 0;
}

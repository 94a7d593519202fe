// ov: own unit (file-local names shared with other files)
#include "cms/signing/SignedDataBuilder.h"

#include <string.h>

#include "RefHolder.h"
#include "certificates/CertificateCheck.h"
#include "cms/CryptoOperationsStartup.h"
#include "cms/signing/SigningExportFrame.h"
#include "cms/timestamps/TimeStampClient.h"
#include "cms/timestamps/ValidationDataSteps.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "ovsign.h"
#include "settings/CAEventsLog.h"
#include "settings/SettingsStartup.h"

namespace {

using CertificateRef = ov::RefHolder<IPKICertificate>;
using SignedDataRef = ov::RefHolder<IPKISignedData>;
using SignerRef = ov::RefHolder<IPKISignerInfo>;

// Builds a CMS SignedData with one new signer, either from scratch or by appending to an existing
// one. The exported cores turn their switches into flags and pass through RunCore, which checks
// the startup state and the certificate, and then call MakeSignedData. That function has
// BuildSignedData assemble and sign the structure, encodes the result and logs the outcome. The
// order inside is fixed by what the signature covers: the content time stamp goes in before
// signing, the signature time stamp and validation data after it. The signer is a private key
// object or, for keys reached through a provider, a binding.
const DWORD kSigningEvent = 4;
// The standard CMS content type for plain data.
const char kDataOid[] = "1.2.840.113549.1.7.1";
const char kGOST34311Oid[] = "1.2.804.2.1.1.1.1.2.1";

// Reads one signing option under the settings lock and returns a copy, so callers hold no lock.
// The index is not checked; the accessors below use 0 to 2.
UINT SignOption(size_t index) {
  SettingsLock lock;
  return TheSettingsCaches().SignOptions[index];
}

// Certificates go into the set as their encodings. A certificate object
// already is a decoded one, so its encoding is taken as it stands rather
// than decoded once more to be added.
DWORD AddEncodedCertificate(IPKISignedData* pSignedData, IPKICertificate* pCertificate) {
  // Whatever code the object gives, callers see just OV_ERROR_DATA_FORMAT.
  return pSignedData->AddCertificate(pCertificate) == 0 ? 0 : OV_ERROR_DATA_FORMAT;
}

// The signer, its certificates and its time stamps; the SignedData that
// comes out is signed but not yet encoded.
DWORD BuildSignedData(const ValidationSources& src, SPKIFormats* pFormats, IPKIPrivateKey* pKey,
                      AlgorithmParametersBinding* pBinding, IPKICertificate* pCertificate, ULONGLONG qwSignLevel,
                      ULONGLONG qwFlags, ULONGLONG qwHashKind, DWORD dwHashSize, const Blob* pData, const BYTE* pHash,
                      const Blob* pSignedData, SignedDataRef& signedData) {
  if (qwHashKind != HASH_KIND_GOST34311 && qwHashKind != HASH_KIND_DSTU7564)
    return OV_ERROR_BAD_PARAMETER;
  // Two modes run through this function: in data mode the content is given and pData may be null
  // for empty content; otherwise a finished hash is given and must not be null.
  const bool bDataMode = (qwFlags & SIGNED_DATA_DATA_MODE) != 0;
  if (!bDataMode && pHash == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  if (qwFlags & SIGNED_DATA_APPEND) {
    if (pSignedData == nullptr || pSignedData->data == nullptr)
      return OV_ERROR_BAD_PARAMETER;
    // The bare flag selects which encoding the existing SignedData is read as.
    if (!pFormats->DecodeSignedDataAny((qwFlags & SIGNED_DATA_BARE) ? 1 : 0, pSignedData, signedData.out(), nullptr,
                                       nullptr))
      return OV_ERROR_DATA_FORMAT;
    // A certificate signs a SignedData at most once.
    SignerRef existing;
    // Finding the signer is the error here. The lookup by certificate further down relies on there
    // being a single signer with this certificate.
    if (pFormats->FindSignerByCertificate(signedData.get(), pCertificate, existing.out()))
      return OV_ERROR_DATA_FORMAT;
  } else {
    if (bDataMode && (qwFlags & SIGNED_DATA_BARE) && (qwFlags & SIGNED_DATA_DETACHED))
      return OV_ERROR_BAD_PARAMETER;
    // With just a hash there is no content to embed, so the result is made detached and the bare
    // form is dropped. qwFlags is a local copy; MakeSignedData tests its own flags again when it
    // chooses the encoding.
    if (!bDataMode)
      qwFlags = (qwFlags | SIGNED_DATA_DETACHED) & ~ULONGLONG(SIGNED_DATA_BARE);
    const bool bDetached = (qwFlags & SIGNED_DATA_DETACHED) != 0;
    // Empty content is passed as a valid pointer with length 0, because a null content pointer is
    // what the detached form uses.
    static BYTE s_bEmpty = 0;
    Blob empty = {0, &s_bEmpty};
    const Blob* pContent = bDetached ? nullptr : (pData != nullptr ? pData : &empty);
    if (!pFormats->CreateSignedDataEx(kDataOid, pContent, bDetached, signedData.out()) || !signedData)
      return OV_ERROR_DATA_FORMAT;
    // A new SignedData has to list its digest algorithm; GOST 34.311 goes in by its identifier,
    // DSTU 7564 through the adapter with its size in bytes.
    if (qwHashKind == HASH_KIND_GOST34311 && signedData->AddDigestAlgorithm(kGOST34311Oid) != 0)
      return OV_ERROR_DATA_FORMAT;
    if (qwHashKind == HASH_KIND_DSTU7564 && !pFormats->AddDigestAlgorithmEx(signedData.get(), 3, dwHashSize))
      return OV_ERROR_DATA_FORMAT;
  }
  // The signer is given the data or the hash according to the mode, and the other pointer stays
  // null.
  const Blob* pSignedOver = bDataMode ? pData : nullptr;
  // GOST 34.311 hashes are 32 bytes whatever dwHashSize says, so callers can pass 0 for it. Blob
  // has a non-const pointer, hence the cast.
  Blob hash = {qwHashKind == HASH_KIND_GOST34311 ? 32u : dwHashSize, const_cast<BYTE*>(pHash)};
  const Blob* pHashBlob = bDataMode ? nullptr : &hash;
  // Adds the signer without its signature yet; the signature is made further down, once the signed
  // attributes are complete. pKey is null here when a binding signs.
  BOOL bAdded = qwHashKind == HASH_KIND_GOST34311
                    ? pFormats->AddSigner(signedData.get(), pKey, pCertificate, pSignedOver, pHashBlob)
                    : pFormats->AddSignerEx(signedData.get(), 3, dwHashSize, pSignedOver, pHashBlob, pKey,
                                            pCertificate);
  if (!bAdded)
    return OV_ERROR_DATA_FORMAT;
  DWORD r = 0;
  if (qwFlags & (SIGNED_DATA_ADD_CERTIFICATE | SIGNED_DATA_ADD_LINKED_CERTIFICATE)) {
    r = AddSignedDataCertificates(signedData.get(), pCertificate, (qwFlags & SIGNED_DATA_ADD_CERTIFICATE) != 0,
                                  (qwFlags & SIGNED_DATA_ADD_LINKED_CERTIFICATE) != 0, FALSE, FALSE);
    if (r != 0)
      return r;
  }
  // The signer is found once for the steps below: a certificate signs a
  // SignedData at most once, and signing changes the signer in place.
  SignerRef signer;
  if (!pFormats->FindSignerByCertificate(signedData.get(), pCertificate, signer.out()) || !signer)
    return OV_ERROR_DATA_FORMAT;
  // The content time stamp is a signed attribute: it goes in before the
  // signature.
  if (!(qwFlags & SIGNED_DATA_NO_CONTENT_TIME_STAMP)) {
    // A failure to get the stamp ends the whole operation; no signature is made without it unless
    // the caller set the flag.
    r = AddSignerTimeStamp(src, signer.get(), pCertificate, TIME_STAMP_CONTENT, qwSignLevel, FALSE, qwHashKind,
                           dwHashSize);
    if (r != 0)
      return r;
  }
  // The private key wins when both are given. MakeSignedData has made sure that at least one of
  // the two is there.
  BOOL bSigned = pKey != nullptr ? pFormats->SignLastSignerNow(signedData.get(), pKey, pCertificate)
                                 : pFormats->SignLastSignerWithBinding(signedData.get(), pBinding, pCertificate);
  if (!bSigned)
    return OV_ERROR_DATA_FORMAT;
  // This stamp is made over the signature value, so it cannot come before signing. Revocation and
  // certificate data follow in that order, and the first failure stops the rest.
  r = AddSignerTimeStamp(src, signer.get(), pCertificate, TIME_STAMP_SIGNATURE, qwSignLevel, FALSE, qwHashKind,
                         dwHashSize);
  if (r == 0)
    r = AddSignerRevocationData(src, signer.get(), pCertificate, qwSignLevel, qwHashKind, dwHashSize);
  if (r == 0)
    r = AddSignerCertificateData(src, signer.get(), pCertificate, qwSignLevel, qwHashKind, dwHashSize);
  return r;
}

// CheckSigner: the certificate's validity and status now.
DWORD CheckSigner(IPKICertificate* pCertificate) {
  // CheckCertificate takes the address of a certificate pointer; the local copy keeps the caller's
  // own pointer out of its reach.
  IPKICertificate* pChecked = pCertificate;
  return CheckCertificate(nullptr, nullptr, 0, &pChecked, nullptr, 0, nullptr, FALSE, FALSE, nullptr, nullptr);
}

// Note the opposite senses: the certificate goes in when asked for, while the content time stamp
// goes in unless it is declined.
ULONGLONG CoreFlags(BOOL bAddCertificate, BOOL bNoContentTimeStamp) {
  return (bAddCertificate ? SIGNED_DATA_ADD_CERTIFICATE : 0) |
         (bNoContentTimeStamp ? SIGNED_DATA_NO_CONTENT_TIME_STAMP : 0);
}

// RunCore: the frame of the key-held cores.
template <class Make>
DWORD RunCore(IPKICertificate* pCertificate, BOOL bCheck, Make&& make) {
  // The checks run in a set order: startup first, then the certificate pointer, then the
  // certificate's status if asked. A refusal here returns before MakeSignedData, so it leaves no
  // signing event from there.
  if (!IsCryptoOperationsInitialized())
    return OV_ERROR_NOT_INITIALIZED;
  if (pCertificate == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  if (bCheck) {
    DWORD r = CheckSigner(pCertificate);
    if (r != 0)
      return r;
  }
  return make();
}

} // namespace

ULONGLONG SignTypeOption() {
  return SignOption(1);
}

BOOL SignIncludeContentTimeStampOption() {
  return SignOption(0) != 0;
}

BOOL SignIncludeCACertificatesOption() {
  return SignOption(2) != 0;
}

ULONGLONG EffectiveSignLevel(ULONGLONG qwSignLevel) {
  // Zero stands for "not chosen" and gives way to the configured type.
  return qwSignLevel != 0 ? qwSignLevel : SignTypeOption();
}

BOOL GetSignHashAlgorithm(IPKICertificate* pCertificate, ULONGLONG* pqwHashKind, DWORD* pdwHashSize,
                          BOOL bForceGOST34311) {
  SPKIFormats* pFormats = ThePKIFormats();
  DWORD dwCode = 0;
  // A certificate whose hash algorithm cannot be read gives FALSE, and the outputs keep their old
  // values.
  if (pFormats == nullptr || pCertificate == nullptr ||
      !pFormats->GetCertificateHashAlgorithm(pCertificate, &dwCode, nullptr))
    return FALSE;
  ULONGLONG qwKind = HASH_KIND_GOST34311;
  DWORD dwSize = 0;
  if (dwCode >= 7 && dwCode <= 9 && !bForceGOST34311) {
    // The key's field degree decides, as for every DSTU 7564 hash of a
    // certificate's key in the library.
    PKIDSTU4145Curve curve = {};
    // The size depends on the degree m of the key's curve, so a curve that cannot be read or has
    // degree 0 is refused rather than given a default size.
    if (!pFormats->GetCertificateKeyParameters(pCertificate, &curve, nullptr, nullptr, nullptr, nullptr, nullptr) ||
        curve.m == 0)
      return FALSE;
    qwKind = HASH_KIND_DSTU7564;
    // Steps at 384 and 512: m = 257 gives 32 bytes, m = 431 gives 48 and m = 571 gives 64.
    dwSize = curve.m < 384 ? 32 : curve.m < 512 ? 48 : 64;
  } else if (dwCode != 1 && !(dwCode >= 7 && dwCode <= 9)) {
    return FALSE;
  }
  // Either output may be null when the caller does not need it.
  if (pqwHashKind != nullptr)
    *pqwHashKind = qwKind;
  if (pdwHashSize != nullptr)
    *pdwHashSize = dwSize;
  return TRUE;
}

DWORD MakeSignedData(const OperationScope& scope, IPKIPrivateKey* pKey, AlgorithmParametersBinding* pBinding,
                       IPKICertificate* pCertificate, ULONGLONG qwSignLevel, ULONGLONG qwFlags, ULONGLONG qwHashKind,
                       DWORD dwHashSize, const Blob* pData, const BYTE* pHash, const Blob* pSignedData, Blob* pOut) {
  // Parameter errors are collected in r instead of returned at once, so that they reach the log
  // call at the end too.
  SPKIFormats* pFormats = scope.pFormats;
  DWORD r = 0;
  if (pFormats == nullptr)
    r = OV_ERROR_NOT_INITIALIZED;
  else if ((pKey == nullptr && pBinding == nullptr) || pCertificate == nullptr || pOut == nullptr)
    r = OV_ERROR_BAD_PARAMETER;
  if (r == 0) {
    SignedDataRef signedData;
    r = BuildSignedData(ValidationSourcesOf(scope), pFormats, pKey, pBinding, pCertificate, qwSignLevel, qwFlags,
                        qwHashKind, dwHashSize, pData, pHash, pSignedData, signedData);
    if (r == 0) {
      Blob encoded = {0, nullptr};
      // The raw encoding is used for a bare result in data mode or when appending. A new signature
      // over a hash falls to the full encoding even with the bare flag, which matches
      // BuildSignedData dropping that flag in this case.
      BOOL bEncoded = (qwFlags & SIGNED_DATA_BARE) && (qwFlags & (SIGNED_DATA_DATA_MODE | SIGNED_DATA_APPEND))
                          ? pFormats->EncodeSignedDataRaw(signedData.get(), nullptr, nullptr, &encoded)
                          : pFormats->EncodeSignedData(signedData.get(), nullptr, nullptr, &encoded);
      // pOut is written on success alone; after a failure it keeps what the caller had in it.
      if (bEncoded)
        *pOut = encoded;
      else
        r = OV_ERROR_DATA_FORMAT;
    }
  }
  // Success and failure are both logged, with the result code. The certificate may be null here
  // when that was the error.
  LogCertificateEvent(kSigningEvent, r, nullptr, pCertificate);
  return r;
}

DWORD MakeSignedData(IPKIPrivateKey* pKey, AlgorithmParametersBinding* pBinding, IPKICertificate* pCertificate,
                     ULONGLONG qwSignLevel, ULONGLONG qwFlags, ULONGLONG qwHashKind, DWORD dwHashSize,
                     const Blob* pData, const BYTE* pHash, const Blob* pSignedData, Blob* pOut) {
  // For callers without a scope of their own: takes the library's and lives until the call below
  // returns.
  const OperationScope scope = LibraryOperationScope();
  return MakeSignedData(scope, pKey, pBinding, pCertificate, qwSignLevel, qwFlags, qwHashKind, dwHashSize, pData,
                          pHash, pSignedData, pOut);
}

DWORD AddSignedDataCertificates(IPKISignedData* pSignedData, IPKICertificate* pCertificate, BOOL bCertificate,
                                BOOL bLinkedCertificate, BOOL bRSACertificate, BOOL bECDSACertificate) {
  if (!IsCryptoOperationsInitialized())
    return OV_ERROR_NOT_INITIALIZED;
  SPKIFormats* pFormats = ThePKIFormats();
  if (pFormats == nullptr || pSignedData == nullptr || pCertificate == nullptr)
    return OV_ERROR_DATA_FORMAT;
  DWORD r = 0;
  if (bCertificate)
    r = AddEncodedCertificate(pSignedData, pCertificate);
  if (r == 0 && bLinkedCertificate) {
    CertificateRef linked;
    // A certificate without a linked key agreement certificate is no error; nothing is added for
    // it.
    if (pCertificate->GetKeyAgreementCertificate(linked.out()) == 0 && linked)
      r = AddEncodedCertificate(pSignedData, linked.get());
  }
  DWORD dwKind = 0;
  // The key kind is asked for just when one of the last two switches needs it, so a certificate
  // whose kind cannot be read still works for the first two.
  if (r == 0 && (bRSACertificate || bECDSACertificate) && pCertificate->GetPublicKeyKind(&dwKind) != 0)
    r = OV_ERROR_DATA_FORMAT;
  if (r == 0 && bRSACertificate) {
    // An RSA certificate is added itself; for another kind of key its linked RSA certificate is
    // taken, if there is one.
    if (dwKind == PKI_KEY_RSA) {
      r = AddEncodedCertificate(pSignedData, pCertificate);
    } else {
      CertificateRef linked;
      if (pCertificate->GetRSACertificate(linked.out()) == 0 && linked)
        r = AddEncodedCertificate(pSignedData, linked.get());
    }
  }
  if (r == 0 && bECDSACertificate) {
    // The linked ECDSA certificate stays the certificate's own.
    IPKICertificate* pECDSA = dwKind == PKI_KEY_ECDSA ? pCertificate : pFormats->GetLinkedCertificate(pCertificate);
    if (pECDSA != nullptr)
      r = AddEncodedCertificate(pSignedData, pECDSA);
  }
  return r;
}

DWORD SignDataWithKey(const SigningKey& key, const Blob* pData, const SignDataOptions& options, Blob* pOut) {
  return RunCore(key.pCertificate, TRUE, [&] {
    const ULONGLONG qwFlags = SIGNED_DATA_DATA_MODE | (options.bDetached ? SIGNED_DATA_DETACHED : 0) |
                              CoreFlags(options.bAddCertificate, options.bNoContentTimeStamp);
    // The null is the binding, so a null key is refused by MakeSignedData. Level 0 leaves the
    // choice of level to the settings.
    return MakeSignedData(*key.pScope, key.pKey, nullptr, key.pCertificate, 0, qwFlags, key.qwHashKind,
                            key.dwHashSize, pData, nullptr, nullptr, pOut);
  });
}

DWORD SignDataWithKey(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, const Blob* pData, BOOL bDetached,
                      Blob* pOut, BOOL bAddCertificate, BOOL bNoContentTimeStamp, ULONGLONG qwHashKind,
                      DWORD dwHashSize) {
  const OperationScope scope = LibraryOperationScope();
  // The key record points to the local scope, which works because signing is finished before this
  // function returns.
  const SigningKey key = {pKey, pCertificate, qwHashKind, dwHashSize, &scope};
  return SignDataWithKey(key, pData, {bDetached != FALSE, bAddCertificate != FALSE, bNoContentTimeStamp != FALSE},
                         pOut);
}

DWORD SignHashValueWithKey(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, const BYTE* pHash, Blob* pOut,
                           BOOL bAddCertificate) {
  const OperationScope scope = LibraryOperationScope();
  // Size 0 is enough for GOST 34.311, since BuildSignedData takes 32 bytes for it.
  return SignHashWithKey(scope, pKey, pCertificate, HASH_KIND_GOST34311, 0, pHash, pOut, bAddCertificate);
}

DWORD SignHashWithKey(const OperationScope& scope, IPKIPrivateKey* pKey, IPKICertificate* pCertificate,
                      ULONGLONG qwHashKind, DWORD dwHashSize, const BYTE* pHash, Blob* pOut, BOOL bAddCertificate) {
  return RunCore(pCertificate, TRUE, [&] {
    // Without SIGNED_DATA_DATA_MODE the hash is signed and the result is detached. FALSE means the
    // content time stamp is not declined.
    return MakeSignedData(scope, pKey, nullptr, pCertificate, 0, CoreFlags(bAddCertificate, FALSE), qwHashKind, dwHashSize,
                          nullptr, pHash, nullptr, pOut);
  });
}

DWORD AppendSignWithKey(const OperationScope& scope, IPKIPrivateKey* pKey, IPKICertificate* pCertificate,
                        const Blob* pData, BOOL bDetached, const Blob* pSignedData, Blob* pOut, BOOL bAddCertificate,
                        BOOL bNoContentTimeStamp, ULONGLONG qwHashKind, DWORD dwHashSize) {
  return RunCore(pCertificate, TRUE, [&] {
    // Append and data mode together: the existing SignedData is decoded first, and pData is what
    // the new signer signs.
    ULONGLONG qwFlags = SIGNED_DATA_APPEND | SIGNED_DATA_DATA_MODE | (bDetached ? SIGNED_DATA_DETACHED : 0) |
                        CoreFlags(bAddCertificate, bNoContentTimeStamp);
    return MakeSignedData(scope, pKey, nullptr, pCertificate, 0, qwFlags, qwHashKind, dwHashSize, pData, nullptr,
                          pSignedData, pOut);
  });
}

DWORD AppendSignHashValueWithKey(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, const BYTE* pHash,
                                 const Blob* pSignedData, Blob* pOut, BOOL bAddCertificate, BOOL bNoContentTimeStamp) {
  const OperationScope scope = LibraryOperationScope();
  return AppendSignHashWithKey(scope, pKey, pCertificate, HASH_KIND_GOST34311, 0, pHash, pSignedData, pOut, bAddCertificate,
                               bNoContentTimeStamp);
}

DWORD AppendSignHashWithKey(const OperationScope& scope, IPKIPrivateKey* pKey, IPKICertificate* pCertificate,
                            ULONGLONG qwHashKind, DWORD dwHashSize, const BYTE* pHash, const Blob* pSignedData,
                            Blob* pOut, BOOL bAddCertificate, BOOL bNoContentTimeStamp) {
  return RunCore(pCertificate, TRUE, [&] {
    return MakeSignedData(scope, pKey, nullptr, pCertificate, 0,
                          SIGNED_DATA_APPEND | CoreFlags(bAddCertificate, bNoContentTimeStamp), qwHashKind,
                          dwHashSize, nullptr, pHash, pSignedData, pOut);
  });
}

DWORD SignHashValueWithKeyBinding(AlgorithmParametersBinding* pBinding, IPKICertificate* pCertificate,
                                  const BYTE* pHash, Blob* pOut, BOOL bNoContentTimeStamp, BOOL bAddCertificate,
                                  BOOL bSkipCertificateCheck) {
  return SignHashWithKeyBinding(pBinding, pCertificate, HASH_KIND_GOST34311, 0, pHash, pOut, bNoContentTimeStamp,
                                bAddCertificate, bSkipCertificateCheck);
}

DWORD SignHashWithKeyBinding(AlgorithmParametersBinding* pBinding, IPKICertificate* pCertificate,
                             ULONGLONG qwHashKind, DWORD dwHashSize, const BYTE* pHash, Blob* pOut,
                             BOOL bNoContentTimeStamp, BOOL bAddCertificate, BOOL bSkipCertificateCheck) {
  // RunCore repeats this test, but it has to come before the binding is looked at, so that a
  // library not yet started answers with that code even for a null binding.
  if (!IsCryptoOperationsInitialized())
    return OV_ERROR_NOT_INITIALIZED;
  if (pBinding == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  // The switch is inverted: skipping the check means RunCore goes straight from the null test to
  // signing.
  return RunCore(pCertificate, !bSkipCertificateCheck, [&] {
    // The key is null, so BuildSignedData signs through the binding. This overload takes the
    // library's scope itself, after RunCore's checks have passed.
    return MakeSignedData(nullptr, pBinding, pCertificate, 0, CoreFlags(bAddCertificate, bNoContentTimeStamp),
                          qwHashKind, dwHashSize, nullptr, pHash, nullptr, pOut);
  });
}

/*
 * Builds CMS SignedData with an RSA or an ECDSA key, over data or over a finished hash, as a new
 * object or as one more signer of an existing one. A constant table per key kind holds the adapter
 * operations, so both kinds share one sequence. The key-held entry points check the certificate in
 * RunCore, turn their arguments into flags and pass through Logged into Build. Build prepares the
 * signer, adds the content time stamp, signs, adds what must follow the signature, and encodes.
 * Nothing is kept here between calls.
 */
#include "cms/signing/InternationalSigning.h"

#include "certificates/CertificateCheck.h"
#include "cms/CryptoOperationsStartup.h"
#include "cms/signing/SignedDataBuilder.h"
#include "cms/timestamps/TimeStampClient.h"
#include "cms/timestamps/ValidationDataSteps.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "ovsign.h"
#include "settings/CAEventsLog.h"

namespace {

using CertificateRef = ov::RefHolder<IPKICertificate>;
using SignedDataRef = ov::RefHolder<IPKISignedData>;
using SignerRef = ov::RefHolder<IPKISignerInfo>;

// Passed to LogCertificateEvent for successes and failures alike; the result code next to it tells
// them apart.
constexpr DWORD kSigningEvent = 4;

// The adapter operations and steps of one key kind.
struct Road {
  // The kind that CertificateOfKind must find in the certificate, or in one tied to it, before
  // anything is built.
  DWORD dwKeyKind;
  // Takes the content or the hash, and the other one is null. The hash length is in bits.
  BOOL (SPKIFormats::*create)(const Blob*, DWORD, const Blob*, BOOL, IPKIPrivateKey*, IPKICertificate*,
                              IPKISignedData**);
  BOOL (SPKIFormats::*add)(IPKISignedData*, IPKIPrivateKey*, IPKICertificate*, const Blob*, DWORD, const Blob*);
  // Called once the signed attributes are complete, since whatever is signed can't be added to
  // afterwards.
  BOOL (SPKIFormats::*sign)(IPKISignedData*, IPKIPrivateKey*, IPKICertificate*);
  // This and encodeBare have the same signature; SIGNED_DATA_BARE decides between them.
  BOOL (SPKIFormats::*encode)(IPKISignedData*, IPKIPrivateKey*, IPKICertificate*, Blob*);
  BOOL (SPKIFormats::*encodeBare)(IPKISignedData*, IPKIPrivateKey*, IPKICertificate*, Blob*);
  // Called with TIME_STAMP_CONTENT before signing and with TIME_STAMP_SIGNATURE after it. Like the
  // two steps below it returns 0 on success, while the adapter operations above return TRUE.
  DWORD (*stamp)(const ValidationSources&, IPKISignedData*, IPKICertificate*, DWORD, ULONGLONG);
  DWORD (*revocation)(const ValidationSources&, IPKISignedData*, IPKICertificate*, ULONGLONG);
  DWORD (*certificates)(const ValidationSources&, IPKISignedData*, IPKICertificate*, ULONGLONG);
};

// Filled by position, so the order must follow the fields of Road. The compiler would not notice
// encode and encodeBare swapped, or revocation and certificates, because their types are equal.
const Road kRSA = {PKI_KEY_RSA,
                   &SPKIFormats::CreateSignedDataForDataRSA,
                   &SPKIFormats::AddSignerRSA,
                   &SPKIFormats::SignLastSignerNowRSA,
                   &SPKIFormats::EncodeSignedDataRSA,
                   &SPKIFormats::EncodeSignedDataRawRSA,
                   AddSignedDataTimeStampRSA,
                   AddSignedDataRevocationDataRSA,
                   AddSignedDataCertificateDataRSA};
const Road kECDSA = {PKI_KEY_ECDSA,
                     &SPKIFormats::CreateSignedDataForDataECDSA,
                     &SPKIFormats::AddSignerECDSA,
                     &SPKIFormats::SignLastSignerNowECDSA,
                     &SPKIFormats::EncodeSignedDataECDSA,
                     &SPKIFormats::EncodeSignedDataRawECDSA,
                     AddSignedDataTimeStampECDSA,
                     AddSignedDataRevocationDataECDSA,
                     AddSignedDataCertificateDataECDSA};

// The signer of the road's certificate goes in, new or appended; the
// SignedData that comes out is not yet signed.
DWORD PrepareSignedData(SPKIFormats* pFormats, const Road& road, IPKIPrivateKey* pKey, IPKICertificate* pRoad,
                        const Blob* pData, const Blob* pHash, const Blob* pSignedData, ULONGLONG& qwFlags,
                        SignedDataRef& sd) {
  // Data mode signs pData; without it the caller has already hashed the content and only the hash
  // is known here.
  const bool bDataMode = (qwFlags & SIGNED_DATA_DATA_MODE) != 0;
  // Back from bytes to bits for the adapter: a 32-byte hash gives 256. In data mode pHash is null
  // and the count is 0.
  const DWORD dwHashBits = pHash != nullptr ? (DWORD)pHash->length * 8 : 0;
  // The append path returns before the flag rules further down, so it leaves qwFlags as the caller
  // set it.
  if (qwFlags & SIGNED_DATA_APPEND) {
    if (pSignedData == nullptr || pSignedData->data == nullptr)
      return OV_ERROR_BAD_PARAMETER;
    // The bare flag describes the input here and also picks the encoder in Build, so an appended
    // SignedData comes out in the form it came in.
    if (!pFormats->DecodeSignedDataAny((qwFlags & SIGNED_DATA_BARE) ? 1 : 0, pSignedData, sd.out(), nullptr,
                                       nullptr) ||
        !sd)
      return OV_ERROR_DATA_FORMAT;
    // A certificate signs a SignedData at most once.
    SignerRef existing;
    if (pFormats->FindSignerByCertificate(sd.get(), pRoad, existing.out()))
      return OV_ERROR_DATA_FORMAT;
    // Here a null pData is handed on as it is; the replacement by empty content below applies to a
    // new SignedData only.
    const BOOL bAdded = bDataMode ? (pFormats->*road.add)(sd.get(), pKey, pRoad, pData, 0, nullptr)
                                  : (pFormats->*road.add)(sd.get(), pKey, pRoad, nullptr, dwHashBits, pHash);
    return bAdded ? 0 : OV_ERROR_DATA_FORMAT;
  }
  // Bare and detached exclude each other for new data, so MakeSignedDataRSA with both set ends
  // with OV_ERROR_BAD_PARAMETER.
  if (bDataMode && (qwFlags & SIGNED_DATA_BARE) && (qwFlags & SIGNED_DATA_DETACHED))
    return OV_ERROR_BAD_PARAMETER;
  // With just a hash there is no content to embed, so the result must be detached, and the bare
  // form is dropped. qwFlags is a reference, so Build sees the change when it picks the encoder.
  // The cast widens the flag before it is inverted, so the mask covers all 64 bits.
  if (!bDataMode)
    qwFlags = (qwFlags | SIGNED_DATA_DETACHED) & ~ULONGLONG(SIGNED_DATA_BARE);
  // Gives the empty content a valid address, so that a null pData is signed as data of length zero
  // instead of looking like absent content.
  static BYTE s_bEmpty = 0;
  const Blob empty = {0, &s_bEmpty};
  const Blob* pContent = bDataMode ? (pData != nullptr ? pData : &empty) : nullptr;
  const BOOL bDetached = (qwFlags & SIGNED_DATA_DETACHED) != 0;
  if (!(pFormats->*road.create)(pContent, dwHashBits, bDataMode ? nullptr : pHash, bDetached, pKey, pRoad,
                                sd.out()) ||
      !sd)
    return OV_ERROR_DATA_FORMAT;
  return 0;
}

// A null pKey is allowed and means that the signer is put in but not signed: both the signature
// and its time stamp are left out. The result is 0 or an OV_ERROR code, and pOut is written only
// on success.
DWORD Build(const Road& road, IPKIPrivateKey* pKey, IPKICertificate* pCertificate, const Blob* pData,
            DWORD dwHashBits, const BYTE* pHash, const Blob* pSignedData, Blob* pOut, ULONGLONG qwFlags) {
  // Held until the function returns; the formats adapter and the validation sources used by all
  // the steps below come from this one scope.
  const OperationScope scope = LibraryOperationScope();
  const ValidationSources src = ValidationSourcesOf(scope);
  SPKIFormats* pFormats = scope.pFormats;
  if (pFormats == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  if (pCertificate == nullptr || pOut == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  const bool bDataMode = (qwFlags & SIGNED_DATA_DATA_MODE) != 0;
  // The length is in bits and must be whole bytes, up to 64 of them: 256 passes, while 0, 260 and
  // 520 are refused.
  if (!bDataMode && (pHash == nullptr || dwHashBits == 0 || dwHashBits > 512 || dwHashBits % 8 != 0))
    return OV_ERROR_BAD_PARAMETER;
  // Keeps the certificate behind pRoad alive when it was fetched for this call, so it must stay in
  // scope until the encoding is done.
  CertificateRef hold;
  // The certificate whose key fits the road, which may differ from pCertificate. The signer, the
  // signature and the encoding use pRoad, while the certificate, time stamp and revocation steps
  // get the caller's pCertificate.
  IPKICertificate* pRoad = CertificateOfKind(pCertificate, road.dwKeyKind, hold);
  if (pRoad == nullptr)
    return OV_ERROR_DATA_FORMAT;
  // Blob has a non-const pointer, hence the cast. In data mode this blob is not passed on.
  const Blob hash = {dwHashBits / 8, const_cast<BYTE*>(pHash)};
  SignedDataRef sd;
  // May change qwFlags, so the tests of the flags below must stay after this call.
  if (DWORD r = PrepareSignedData(pFormats, road, pKey, pRoad, pData, bDataMode ? nullptr : &hash, pSignedData,
                                  qwFlags, sd))
    return r;
  // The last two arguments name the key kind; exactly one of them is true for either road.
  if (qwFlags & SIGNED_DATA_ADD_CERTIFICATE)
    if (DWORD r = AddSignedDataCertificates(sd.get(), pCertificate, FALSE, FALSE, road.dwKeyKind == PKI_KEY_RSA,
                                            road.dwKeyKind == PKI_KEY_ECDSA))
      return r;
  // The content time stamp is a signed attribute: it goes in before the
  // signature.
  if (!(qwFlags & SIGNED_DATA_NO_CONTENT_TIME_STAMP))
    if (DWORD r = road.stamp(src, sd.get(), pCertificate, TIME_STAMP_CONTENT, 0))
      return r;
  if (pKey != nullptr) {
    // Must come before the signature time stamp, which is taken over the signature value and so
    // needs it to exist.
    if (!(pFormats->*road.sign)(sd.get(), pKey, pRoad))
      return OV_ERROR_DATA_FORMAT;
    if (DWORD r = road.stamp(src, sd.get(), pCertificate, TIME_STAMP_SIGNATURE, 0))
      return r;
  }
  // Both this step and the next run without a key as well. An error in either gives up the whole
  // result, even though the signature is already made.
  if (DWORD r = road.revocation(src, sd.get(), pCertificate, 0))
    return r;
  if (DWORD r = road.certificates(src, sd.get(), pCertificate, 0))
    return r;
  // Encoded into a local first, so a failure leaves the caller's blob as it was.
  Blob encoded = {0, nullptr};
  // The key argument is null because signing was done above as a step of its own. The flag is read
  // after PrepareSignedData, so a new SignedData over a hash goes to the normal encoder.
  const BOOL bEncoded = (qwFlags & SIGNED_DATA_BARE) ? (pFormats->*road.encodeBare)(sd.get(), nullptr, pRoad, &encoded)
                                                     : (pFormats->*road.encode)(sd.get(), nullptr, pRoad, &encoded);
  if (!bEncoded)
    return OV_ERROR_DATA_FORMAT;
  *pOut = encoded;
  return 0;
}

// Runs Build and records its result with the caller's certificate, whether it worked or not. The
// result code goes back unchanged.
DWORD Logged(const Road& road, IPKIPrivateKey* pKey, IPKICertificate* pCertificate, const Blob* pData,
             DWORD dwHashBits, const BYTE* pHash, const Blob* pSignedData, Blob* pOut, ULONGLONG qwFlags) {
  const DWORD r = Build(road, pKey, pCertificate, pData, dwHashBits, pHash, pSignedData, pOut, qwFlags);
  LogCertificateEvent(kSigningEvent, r, nullptr, pCertificate);
  return r;
}

// Turns the three switches shared by the wrappers into flags; they add data mode, append and bare
// themselves. Options(TRUE, FALSE, TRUE) gives SIGNED_DATA_DETACHED and
// SIGNED_DATA_ADD_CERTIFICATE, and since the time stamp switch is a negative one, FALSE there
// means that a content time stamp is asked for.
ULONGLONG Options(BOOL bDetached, BOOL bNoContentTimeStamp, BOOL bAddCertificate) {
  return (bDetached ? SIGNED_DATA_DETACHED : 0) | (bNoContentTimeStamp ? SIGNED_DATA_NO_CONTENT_TIME_STAMP : 0) |
         (bAddCertificate ? SIGNED_DATA_ADD_CERTIFICATE : 0);
}

// The frame of the key-held cores: the layer runs, the certificate checks
// now, then the wrapper.
template <class Make>
DWORD RunCore(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, Blob* pOut, Make&& make) {
  // Refusals in this function return before make() and so before Logged, which means that no
  // signing event is written for them here.
  if (!IsCryptoOperationsInitialized() || ThePKIFormats() == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  // The key is required here, although Build accepts null: these entry points promise a signature.
  // Data and hash are left for Build to judge.
  if (pKey == nullptr || pCertificate == nullptr || pOut == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  // The check gets the address of a copy, so make() works with the caller's certificate whatever
  // is done to this pointer.
  IPKICertificate* pChecked = pCertificate;
  if (DWORD r = CheckCertificate(nullptr, nullptr, 0, &pChecked, nullptr, 0, nullptr, FALSE, FALSE, nullptr, nullptr))
    return r;
  return make();
}

// Looks for a signer entry that belongs to the certificate, in an encoded SignedData or in one
// already decoded. If both are given, the encoded one counts. It tells that such a signer is
// listed and verifies no signature.
DWORD IsSignedBy(const Road& road, const Blob* pSignedData, IPKICertificate* pCertificate, BOOL* pbSigned,
                 IPKISignedData* pDecoded) {
  SPKIFormats* pFormats = ThePKIFormats();
  if (!IsCryptoOperationsInitialized() || pFormats == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  if (pbSigned == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  CertificateRef hold;
  // A certificate with no counterpart of the road's kind is an error here, not a "not signed"
  // answer.
  IPKICertificate* pRoad = pCertificate != nullptr ? CertificateOfKind(pCertificate, road.dwKeyKind, hold) : nullptr;
  if (pRoad == nullptr)
    return OV_ERROR_DATA_FORMAT;
  // Owns what is decoded below; pSD just borrows it, so this must live until the search is over.
  SignedDataRef decoded;
  IPKISignedData* pSD = pDecoded;
  if (pSignedData != nullptr) {
    // The 0 means that the bare form is not expected here, unlike the append path, which goes by
    // the flag.
    if (!pFormats->DecodeSignedDataAny(0, pSignedData, decoded.out(), nullptr, nullptr) || !decoded)
      return OV_ERROR_DATA_FORMAT;
    pSD = decoded.get();
  }
  if (pSD == nullptr)
    return OV_ERROR_DATA_FORMAT;
  // Receives the reference of the signer that was found and drops it on return. No match still
  // returns 0, with *pbSigned set to FALSE, so callers must look at both.
  SignerRef signer;
  *pbSigned = pFormats->FindSignerByCertificate(pSD, pRoad, signer.out()) ? TRUE : FALSE;
  return 0;
}

}  // namespace

// Returns the certificate itself if its key is of the wanted kind, otherwise its counterpart of
// that kind, or null. The pointer is borrowed: an RSA counterpart lives through hold, so the
// caller must keep hold as long as it uses the result.
IPKICertificate* CertificateOfKind(IPKICertificate* pCertificate, DWORD dwKeyKind, CertificateRef& hold) {
  SPKIFormats* pFormats = ThePKIFormats();
  DWORD dwKind = 0;
  // GetPublicKeyKind reports success as 0, so a nonzero result means that the kind is unknown.
  if (pFormats == nullptr || pCertificate == nullptr || pCertificate->GetPublicKeyKind(&dwKind) != 0)
    return nullptr;
  if (dwKind == dwKeyKind)
    return pCertificate;
  // The two kinds are found in different ways: the ECDSA counterpart comes from the adapter and
  // leaves hold untouched, the RSA one from the certificate itself. For another kind there is no
  // search and the result is null.
  IPKICertificate* pLinked = nullptr;
  if (dwKeyKind == PKI_KEY_ECDSA)
    pLinked = pFormats->GetLinkedCertificate(pCertificate);
  else if (dwKeyKind == PKI_KEY_RSA && pCertificate->GetRSACertificate(hold.out()) == 0)
    pLinked = hold.get();
  // The counterpart is asked for its own kind too, so a link to a certificate with some other key
  // isn't handed out.
  DWORD dwLinkedKind = 0;
  return pLinked != nullptr && pLinked->GetPublicKeyKind(&dwLinkedKind) == 0 && dwLinkedKind == dwKeyKind ? pLinked
                                                                                                         : nullptr;
}

// The direct way into Build: the caller chooses the flags and may pass a null key, and neither the
// certificate check of RunCore nor the event log takes part.
DWORD BuildSignedDataRSA(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, const Blob* pData, DWORD dwHashBits,
                         const BYTE* pHash, const Blob* pSignedData, Blob* pOut, ULONGLONG qwFlags) {
  return Build(kRSA, pKey, pCertificate, pData, dwHashBits, pHash, pSignedData, pOut, qwFlags);
}

DWORD BuildSignedDataECDSA(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, const Blob* pData, DWORD dwHashBits,
                           const BYTE* pHash, const Blob* pSignedData, Blob* pOut, ULONGLONG qwFlags) {
  return Build(kECDSA, pKey, pCertificate, pData, dwHashBits, pHash, pSignedData, pOut, qwFlags);
}

// Signs data into a new SignedData. There is no hash and no input SignedData, so those arguments
// are 0 and null.
DWORD MakeSignedDataRSA(BOOL bBare, IPKIPrivateKey* pKey, IPKICertificate* pCertificate, const Blob* pData,
                        Blob* pOut, BOOL bDetached, BOOL bNoContentTimeStamp, BOOL bAddCertificate) {
  return Logged(kRSA, pKey, pCertificate, pData, 0, nullptr, nullptr, pOut,
                SIGNED_DATA_DATA_MODE | (bBare ? SIGNED_DATA_BARE : 0) |
                    Options(bDetached, bNoContentTimeStamp, bAddCertificate));
}

DWORD MakeSignedDataECDSA(BOOL bBare, IPKIPrivateKey* pKey, IPKICertificate* pCertificate, const Blob* pData,
                          Blob* pOut, BOOL bDetached, BOOL bNoContentTimeStamp, BOOL bAddCertificate) {
  return Logged(kECDSA, pKey, pCertificate, pData, 0, nullptr, nullptr, pOut,
                SIGNED_DATA_DATA_MODE | (bBare ? SIGNED_DATA_BARE : 0) |
                    Options(bDetached, bNoContentTimeStamp, bAddCertificate));
}

// Hash mode is the absence of SIGNED_DATA_DATA_MODE. Detached is fixed to TRUE, as the content
// itself isn't at hand.
DWORD MakeSignedHashRSA(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, DWORD dwHashBits, const BYTE* pHash,
                        Blob* pOut, BOOL bNoContentTimeStamp, BOOL bAddCertificate) {
  return Logged(kRSA, pKey, pCertificate, nullptr, dwHashBits, pHash, nullptr, pOut,
                Options(TRUE, bNoContentTimeStamp, bAddCertificate));
}

DWORD MakeSignedHashECDSA(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, DWORD dwHashBits, const BYTE* pHash,
                          Blob* pOut, BOOL bNoContentTimeStamp, BOOL bAddCertificate) {
  return Logged(kECDSA, pKey, pCertificate, nullptr, dwHashBits, pHash, nullptr, pOut,
                Options(TRUE, bNoContentTimeStamp, bAddCertificate));
}

// Adds a signer to pSignedData for the same content, which the caller has hashed; Build refuses if
// this certificate has signed it already.
DWORD AppendSignedHashRSA(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, DWORD dwHashBits, const BYTE* pHash,
                          const Blob* pSignedData, Blob* pOut, BOOL bNoContentTimeStamp, BOOL bAddCertificate) {
  return Logged(kRSA, pKey, pCertificate, nullptr, dwHashBits, pHash, pSignedData, pOut,
                SIGNED_DATA_APPEND | Options(TRUE, bNoContentTimeStamp, bAddCertificate));
}

DWORD AppendSignedHashECDSA(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, DWORD dwHashBits,
                            const BYTE* pHash, const Blob* pSignedData, Blob* pOut, BOOL bNoContentTimeStamp,
                            BOOL bAddCertificate) {
  return Logged(kECDSA, pKey, pCertificate, nullptr, dwHashBits, pHash, pSignedData, pOut,
                SIGNED_DATA_APPEND | Options(TRUE, bNoContentTimeStamp, bAddCertificate));
}

// The last two switches stand in the opposite order in MakeSignedDataRSA. Both are BOOL, so a
// mix-up would compile and quietly swap the certificate and the time stamp options.
DWORD SignDataRSAWithKey(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, const Blob* pData, BOOL bDetached,
                         Blob* pOut, BOOL bAddCertificate, BOOL bNoContentTimeStamp) {
  return RunCore(pKey, pCertificate, pOut, [&] {
    return MakeSignedDataRSA(FALSE, pKey, pCertificate, pData, pOut, bDetached, bNoContentTimeStamp,
                             bAddCertificate);
  });
}

DWORD SignDataECDSAWithKey(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, const Blob* pData, BOOL bDetached,
                           Blob* pOut, BOOL bAddCertificate, BOOL bNoContentTimeStamp) {
  return RunCore(pKey, pCertificate, pOut, [&] {
    return MakeSignedDataECDSA(FALSE, pKey, pCertificate, pData, pOut, bDetached, bNoContentTimeStamp,
                               bAddCertificate);
  });
}

// Has no switch for the content time stamp; the FALSE passed on means that one is requested.
DWORD SignHashRSAWithKey(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, DWORD dwHashBits, const BYTE* pHash,
                         Blob* pOut, BOOL bAddCertificate) {
  return RunCore(pKey, pCertificate, pOut, [&] {
    return MakeSignedHashRSA(pKey, pCertificate, dwHashBits, pHash, pOut, FALSE, bAddCertificate);
  });
}

DWORD SignHashECDSAWithKey(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, DWORD dwHashBits,
                           const BYTE* pHash, Blob* pOut, BOOL bAddCertificate) {
  return RunCore(pKey, pCertificate, pOut, [&] {
    return MakeSignedHashECDSA(pKey, pCertificate, dwHashBits, pHash, pOut, FALSE, bAddCertificate);
  });
}

// Goes to Logged directly with data mode and append set together, so the new signer's hash is made
// from pData and not supplied by the caller.
DWORD AppendSignRSAWithKey(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, const Blob* pData, BOOL bDetached,
                           const Blob* pSignedData, Blob* pOut, BOOL bAddCertificate, BOOL bNoContentTimeStamp) {
  return RunCore(pKey, pCertificate, pOut, [&] {
    return Logged(kRSA, pKey, pCertificate, pData, 0, nullptr, pSignedData, pOut,
                  SIGNED_DATA_DATA_MODE | SIGNED_DATA_APPEND |
                      Options(bDetached, bNoContentTimeStamp, bAddCertificate));
  });
}

DWORD AppendSignECDSAWithKey(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, const Blob* pData,
                             BOOL bDetached, const Blob* pSignedData, Blob* pOut, BOOL bAddCertificate,
                             BOOL bNoContentTimeStamp) {
  return RunCore(pKey, pCertificate, pOut, [&] {
    return Logged(kECDSA, pKey, pCertificate, pData, 0, nullptr, pSignedData, pOut,
                  SIGNED_DATA_DATA_MODE | SIGNED_DATA_APPEND |
                      Options(bDetached, bNoContentTimeStamp, bAddCertificate));
  });
}

// As with a new hash signature, the content time stamp can't be switched off from here.
DWORD AppendSignHashRSAWithKey(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, DWORD dwHashBits,
                               const BYTE* pHash, const Blob* pSignedData, Blob* pOut, BOOL bAddCertificate) {
  return RunCore(pKey, pCertificate, pOut, [&] {
    return AppendSignedHashRSA(pKey, pCertificate, dwHashBits, pHash, pSignedData, pOut, FALSE, bAddCertificate);
  });
}

DWORD AppendSignHashECDSAWithKey(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, DWORD dwHashBits,
                                 const BYTE* pHash, const Blob* pSignedData, Blob* pOut, BOOL bAddCertificate) {
  return RunCore(pKey, pCertificate, pOut, [&] {
    return AppendSignedHashECDSA(pKey, pCertificate, dwHashBits, pHash, pSignedData, pOut, FALSE, bAddCertificate);
  });
}

// Pass either pSignedData or, with that null, an already decoded pDecoded; with neither the result
// is OV_ERROR_DATA_FORMAT.
DWORD IsSignedDataSignedByRSACertificate(const Blob* pSignedData, IPKICertificate* pCertificate, BOOL* pbSigned,
                                         IPKISignedData* pDecoded) {
  return IsSignedBy(kRSA, pSignedData, pCertificate, pbSigned, pDecoded);
}

DWORD IsSignedDataSignedByECDSACertificate(const Blob* pSignedData, IPKICertificate* pCertificate, BOOL* pbSigned,
                                           IPKISignedData* pDecoded) {
  return IsSignedBy(kECDSA, pSignedData, pCertificate, pbSigned, pDecoded);
}

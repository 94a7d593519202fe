/*
 * Signs data as CMS SignedData with an RSA or an ECDSA key through one shared sequence of steps.
 * The public functions pick a table of adapter calls, kRSA or kECDSA, and hand it to
 * SignDataOnRoad, which checks the library state, the arguments and the certificate before
 * BuildSignedData creates, signs, extends and encodes the message. The step order matters: the
 * content time stamp goes in before the signing, while the signature time stamp, revocation data
 * and certificate data follow it. The output blob reaches the caller only on success.
 */
#include "cms/InternationalSigning.h"

#include "RefHolder.h"
#include "certificates/CertificateCheck.h"
#include "cms/CryptoOperationsStartup.h"
#include "cms/SignedDataBuilder.h"
#include "cms/TimeStampClient.h"
#include "cms/ValidationDataSteps.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "ovsign.h"
#include "settings/CAEventsLog.h"

namespace {

constexpr DWORD kSigningEvent = 4;

// The adapter operations of one key kind.
struct Road {
  DWORD dwKeyKind;
  BOOL (SPKIFormats::*create)(const Blob*, DWORD, const Blob*, BOOL, IPKIPrivateKey*, IPKICertificate*,
                              IPKISignedData**);
  BOOL (SPKIFormats::*sign)(IPKISignedData*, IPKIPrivateKey*, IPKICertificate*);
  BOOL (SPKIFormats::*encode)(IPKISignedData*, IPKIPrivateKey*, IPKICertificate*, Blob*);
  BOOL (SPKIFormats::*encodeBare)(IPKISignedData*, IPKIPrivateKey*, IPKICertificate*, Blob*);
  DWORD (*stamp)(IPKISignedData*, IPKICertificate*, DWORD, ULONGLONG);
  DWORD (*revocation)(IPKISignedData*, IPKICertificate*, ULONGLONG);
  DWORD (*certificates)(IPKISignedData*, IPKICertificate*, ULONGLONG);
};

// Entries fill Road by position. encode and encodeBare have the same type, as have revocation and
// certificates, so swapping two of them would still compile and run the wrong step.
const Road kRSA = {PKI_KEY_RSA, &SPKIFormats::CreateSignedDataForDataRSA, &SPKIFormats::SignLastSignerNowRSA,
                   &SPKIFormats::EncodeSignedDataRSA, &SPKIFormats::EncodeSignedDataRawRSA, AddSignedDataTimeStampRSA, AddSignedDataRevocationDataRSA,
                   AddSignedDataCertificateDataRSA};
const Road kECDSA = {PKI_KEY_ECDSA, &SPKIFormats::CreateSignedDataForDataECDSA,
                     &SPKIFormats::SignLastSignerNowECDSA, &SPKIFormats::EncodeSignedDataECDSA,
                     &SPKIFormats::EncodeSignedDataRawECDSA,
                     AddSignedDataTimeStampECDSA, AddSignedDataRevocationDataECDSA,
                     AddSignedDataCertificateDataECDSA};

// The certificate of the road: the given one of its kind, else the one it links to.
IPKICertificate* RoadCertificate(SPKIFormats* pFormats, const Road& road, IPKICertificate* pCertificate,
                                 ov::RefHolder<IPKICertificate>& hold) {
  DWORD dwKind = 0;
  if (pCertificate->GetPublicKeyKind(&dwKind) != 0)
    return nullptr;
  if (dwKind == road.dwKeyKind)
    return pCertificate;
  // The linked certificate comes back as a plain pointer that nothing here releases; the RSA one
  // below arrives through hold, which must live as long as the result is used.
  if (road.dwKeyKind == PKI_KEY_ECDSA)
    return pFormats->GetLinkedCertificate(pCertificate);
  return pCertificate->GetRSACertificate(hold.out()) == 0 ? hold.get() : nullptr;
}

DWORD BuildSignedData(SPKIFormats* pFormats, const Road& road, IPKIPrivateKey* pKey, IPKICertificate* pCertificate,
                      const Blob* pData, BOOL bDetached, Blob* pOut, BOOL bAddCertificate, BOOL bNoContentTimeStamp,
                      BOOL bBare) {
  // Kept in scope to the end because pRoad may point at the certificate it holds, and the encoding
  // uses pRoad again.
  ov::RefHolder<IPKICertificate> hold;
  IPKICertificate* pRoad = RoadCertificate(pFormats, road, pCertificate, hold);
  ov::RefHolder<IPKISignedData> sd;
  if (pRoad == nullptr || !(pFormats->*road.create)(pData, 0, nullptr, bDetached, pKey, pRoad, sd.out()) || !sd)
    return OV_ERROR_DATA_FORMAT;
  if (bAddCertificate)
    if (DWORD r = AddSignedDataCertificates(sd.get(), pCertificate, FALSE, FALSE, road.dwKeyKind == PKI_KEY_RSA,
                                            road.dwKeyKind == PKI_KEY_ECDSA))
      return r;
  if (!bNoContentTimeStamp)
    if (DWORD r = road.stamp(sd.get(), pCertificate, TIME_STAMP_CONTENT, 0))
      return r;
  if (!(pFormats->*road.sign)(sd.get(), pKey, pRoad))
    return OV_ERROR_DATA_FORMAT;
  // This stamp needs the signature value, so it cannot move above the sign step. It gets the
  // caller's certificate, whereas create, sign and encode get pRoad.
  if (DWORD r = road.stamp(sd.get(), pCertificate, TIME_STAMP_SIGNATURE, 0))
    return r;
  if (DWORD r = road.revocation(sd.get(), pCertificate, 0))
    return r;
  if (DWORD r = road.certificates(sd.get(), pCertificate, 0))
    return r;
  return (pFormats->*(bBare ? road.encodeBare : road.encode))(sd.get(), nullptr, pRoad, pOut) ? 0
                                                                                          : OV_ERROR_DATA_FORMAT;
}

DWORD SignDataOnRoad(const Road& road, IPKIPrivateKey* pKey, IPKICertificate* pCertificate, const Blob* pData,
                     BOOL bDetached, Blob* pOut, BOOL bAddCertificate, BOOL bNoContentTimeStamp, BOOL bBare = FALSE) {
  SPKIFormats* pFormats = ThePKIFormats();
  // State is tested before the arguments, so a null key on an uninitialised library gives
  // OV_ERROR_NOT_INITIALIZED, not OV_ERROR_BAD_PARAMETER.
  if (!IsCryptoOperationsInitialized() || pFormats == nullptr)
    return OV_ERROR_NOT_INITIALIZED;
  if (pKey == nullptr || pCertificate == nullptr || pOut == nullptr)
    return OV_ERROR_BAD_PARAMETER;
  // The check gets the address of a copy, so pCertificate itself keeps its value for the signing
  // and the log.
  IPKICertificate* pChecked = pCertificate;
  if (DWORD r = CheckCertificate(nullptr, nullptr, 0, &pChecked, nullptr, 0, nullptr, FALSE, FALSE, nullptr, nullptr))
    return r;
  Blob out = {0, nullptr};
  const DWORD r =
      BuildSignedData(pFormats, road, pKey, pCertificate, pData, bDetached, &out, bAddCertificate, bNoContentTimeStamp,
                      bBare);
  LogCertificateEvent(kSigningEvent, r, nullptr, pCertificate);
  if (r != 0) {
    // out starts empty and is freed here whichever step failed; *pOut then keeps what the caller
    // had in it.
    pFormats->FreeBlob(&out);
    return r;
  }
  *pOut = out;
  return 0;
}

}  // namespace

DWORD SignDataRSAWithKey(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, const Blob* pData, BOOL bDetached,
                         Blob* pOut, BOOL bAddCertificate, BOOL bNoContentTimeStamp) {
  return SignDataOnRoad(kRSA, pKey, pCertificate, pData, bDetached, pOut, bAddCertificate, bNoContentTimeStamp);
}

// The flags come in another order than in SignDataOnRoad: bNoContentTimeStamp is ahead of
// bAddCertificate here. Both are BOOL, so the compiler would not catch a mix-up.
DWORD MakeSignedDataRSA(BOOL bBare, IPKIPrivateKey* pKey, IPKICertificate* pCertificate, const Blob* pData, Blob* pOut,
                        BOOL bDetached, BOOL bNoContentTimeStamp, BOOL bAddCertificate) {
  return SignDataOnRoad(kRSA, pKey, pCertificate, pData, bDetached, pOut, bAddCertificate, bNoContentTimeStamp, bBare);
}

DWORD SignDataECDSAWithKey(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, const Blob* pData, BOOL bDetached,
                           Blob* pOut, BOOL bAddCertificate, BOOL bNoContentTimeStamp) {
  return SignDataOnRoad(kECDSA, pKey, pCertificate, pData, bDetached, pOut, bAddCertificate, bNoContentTimeStamp);
}

// The C exports that describe a certificate of the store or an encoded one
// in the two info records.

// ov: own unit (file-local names shared with other files)
#include "certificates/CertificateInfo.h"
#include "certificates/ExportArguments.h"
#include "certificates/stores/FileStoreStartup.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "formats/SPKIFormatsGuard.h"
#include "frame/ExportGuard.h"
#include "frame/FrameText.h"
#include "frame/OperatorMessages.h"
#include "ovsign.h"

namespace {

// Decode's single failure code: with no formats object, a null pointer or a rejected encoding the
// result is 33, so a caller cannot tell these cases apart.
const DWORD kBadData = 33;

const char* InfoMessage() {
  return OV_TEXT("Виникла помилка при отриманні інформації про сертифікат");
}

const char* ParseMessage() {
  return OV_TEXT("Виникла помилка при розборі сертифіката");
}

// Returns the code it was given, so an export can report and leave in one statement and the caller
// gets the same number the operator was shown.
DWORD Fail(const char* pszMessage, DWORD dwCode) {
  ReportError(pszMessage, dwCode, FALSE);
  return dwCode;
}

// The store's certificate of the issuer and hexadecimal serial number.
DWORD FindByIssuerAndSerialText(LPCSTR pszIssuer, LPCSTR pszSerial, PKIRef<IPKICertificate>* pCertificate) {
  // The caller's holder receives the certificate, which is why no export below releases one by
  // hand.
  return FindStoreCertificateByText(pszIssuer, pszSerial, pCertificate->out());
}

DWORD Decode(const BYTE* pbCertificate, DWORD dwLength, PKIRef<IPKICertificate>* pCertificate) {
  SPKIFormats* pFormats = ThePKIFormats();
  // The blob borrows the caller's buffer, nothing is copied here; the cast is there because the
  // field is not const.
  Blob encoded = {dwLength, const_cast<BYTE*>(pbCertificate)};
  if (pFormats == nullptr || pbCertificate == nullptr || !pFormats->DecodeCertificate(&encoded, pCertificate->out()))
    return kBadData;
  return 0;
}

} // namespace

// The search runs even when pInfo is null, so such a call simply asks whether the store has the
// certificate: 0 when found, the search's code otherwise.
OV_EXPORT OVErrorCode OVGetCertificateInfo(const char* pszIssuer, const char* pszSerial, OrvelCertificateInfo* pInfo) {
  return OVExport([&]() -> DWORD {
    PKIRef<IPKICertificate> certificate;
    if (const DWORD r = FindByIssuerAndSerialText(pszIssuer, pszSerial, &certificate))
      return Fail(InfoMessage(), r);
    if (pInfo != nullptr)
      FillCertificateInfo(certificate.get(), pInfo);
    return 0;
  });
}

OV_EXPORT OVErrorCode OVParseCertificate(const BYTE* pbCertificate, DWORD dwCertificateLength,
                                         OrvelCertificateInfo* pInfo) {
  return OVExport({{pbCertificate, dwCertificateLength}}, [&]() -> DWORD {
    PKIRef<IPKICertificate> certificate;
    if (const DWORD r = Decode(pbCertificate, dwCertificateLength, &certificate))
      return Fail(ParseMessage(), r);
    if (pInfo != nullptr)
      FillCertificateInfo(certificate.get(), pInfo);
    return 0;
  });
}

// Frees the texts inside the record but not the record itself, which belongs to the caller in this
// plain form.
OV_EXPORT void OVFreeCertificateInfo(OrvelCertificateInfo* pInfo) {
  OVGuardVoid([&] { ClearCertificateInfo(pInfo); });
}

OV_EXPORT OVErrorCode OVGetCertificateInfoEx(const char* pszIssuer, const char* pszSerial,
                                             OrvelCertificateInfoEx** ppInfo) {
  return OVExport([&]() -> DWORD {
    PKIRef<IPKICertificate> certificate;
    if (const DWORD r = FindByIssuerAndSerialText(pszIssuer, pszSerial, &certificate))
      return Fail(InfoMessage(), r);
    // The record is built in a local pointer first, so *ppInfo is written only on success and
    // keeps its old value when the search or the filling fails.
    OrvelCertificateInfoEx* pInfo = nullptr;
    if (const DWORD r = NewCertificateInfoEx(certificate.get(), &pInfo))
      return Fail(InfoMessage(), r);
    // Ownership passes to the caller here. Without an output pointer nobody else could free the
    // record, so it is freed at once.
    if (ppInfo != nullptr)
      *ppInfo = pInfo;
    else
      FreeCertificateInfoEx(pInfo);
    return 0;
  });
}

// Both steps report the parse message, but the codes differ: 33 when decoding fails, 6 or 50 when
// the record cannot be made.
OV_EXPORT OVErrorCode OVParseCertificateEx(const BYTE* pbCertificate, DWORD dwCertificateLength,
                                           OrvelCertificateInfoEx** ppInfo) {
  return OVExport({{pbCertificate, dwCertificateLength}}, [&]() -> DWORD {
    PKIRef<IPKICertificate> certificate;
    if (const DWORD r = Decode(pbCertificate, dwCertificateLength, &certificate))
      return Fail(ParseMessage(), r);
    OrvelCertificateInfoEx* pInfo = nullptr;
    if (const DWORD r = NewCertificateInfoEx(certificate.get(), &pInfo))
      return Fail(ParseMessage(), r);
    if (ppInfo != nullptr)
      *ppInfo = pInfo;
    else
      FreeCertificateInfoEx(pInfo);
    return 0;
  });
}

// Takes the pointer given by either extended export and frees the record along with its texts, so
// it must not be used afterwards.
OV_EXPORT void OVFreeCertificateInfoEx(OrvelCertificateInfoEx* pInfo) {
  OVGuardVoid([&] { FreeCertificateInfoEx(pInfo); });
}

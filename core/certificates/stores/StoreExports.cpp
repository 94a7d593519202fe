// ov: own unit (file-local names shared with other files)
// The C exports that look into the file store, add to it, delete from it
// and re-read it; each is a thin layer over the store facade.

#include <string.h>

#include <string>

#include "certificates/CertificateInfo.h"
#include "certificates/ExportArguments.h"
#include "certificates/stores/FileStoreStartup.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "formats/SPKIFormatsGuard.h"
#include "formats/SPKIFormatsText.h"
#include "frame/ExportGuard.h"
#include "frame/FileHelpers.h"
#include "frame/FrameText.h"
#include "frame/OperatorMessages.h"
#include "ovsign.h"

namespace {

// Dotted text form of the PKCS #7 / CMS signedData content type, the same form GetType is asked
// for below, so a plain strcmp decides the match.
const char kSignedDataOID[] = "1.2.840.113549.1.7.2";

const char* InfoMessage() {
  return OV_TEXT("Виникла помилка при отриманні інформації про сертифікат");
}

// The caller's data as a blob of the formats object; false for none.
bool AsBlob(const BYTE* pbData, DWORD dwLength, Blob* pBlob) {
  // A null pointer and a zero length both count as no data, and *pBlob is then left as the caller
  // set it. The const_cast is needed because Blob holds a non-const pointer.
  if (pbData == nullptr || dwLength == 0)
    return false;
  *pBlob = {dwLength, const_cast<BYTE*>(pbData)};
  return true;
}

// Turns the caller's index into a first or next step. Only zero against nonzero matters: index 5
// does the same as index 1, because the number itself is not passed on. A caller therefore starts
// with 0 and goes on with nonzero values to walk the store. A zero dwType switches the filter off,
// so dwSubType alone does not select anything.
DWORD EnumStoreCertificates(DWORD dwIndex, DWORD dwType, DWORD dwSubType, IPKICertificate** ppCertificate) {
  const BOOL bFilter = dwType != 0;
  return dwIndex == 0 ? EnumStoreCertificatesFirst(bFilter, dwType, dwSubType, ppCertificate)
                      : EnumStoreCertificatesNext(bFilter, dwType, dwSubType, ppCertificate);
}

// A ContentInfo of signed data whose content opens as signed data.
bool IsSignedDataBundle(const BYTE* pbData, DWORD dwLength) {
  SPKIFormats* pFormats = ThePKIFormats();
  // Without a formats object there is no library to ask, and the answer is false, the same as for
  // empty data or data of another type.
  IPKIFormatsLibrary* pLibrary = pFormats != nullptr ? pFormats->GetPKIInterface() : nullptr;
  Blob data = {};
  if (pLibrary == nullptr || !AsBlob(pbData, dwLength, &data))
    return false;
  return SPKIGuard(false, [&] {
    PKIRef<IPKIContentInfo> info;
    char szType[kSPKIOidBytes] = {};
    PKIRef<IPKISignedData> signedData;
    // The order matters, as each step needs the one before it: the object is created, the bytes
    // are decoded into it, the type is read, and only a signed-data type has its content opened.
    // The first step that fails ends the chain with false. No signature is verified here; only the
    // structure is examined.
    return pLibrary->CreateInstance(PKI_CLASS_CONTENT_INFO, PKI_IID_CONTENT_INFO, info.outVoid()) == 0 && info &&
           info->Decode(&data) == 0 && info->GetType(szType, sizeof(szType)) == 0 &&
           strcmp(szType, kSignedDataOID) == 0 &&
           info->GetContent(PKI_CLASS_SIGNED_DATA, PKI_IID_SIGNED_DATA, signedData.outVoid()) == 0 && signedData;
  });
}

}  // namespace

OV_EXPORT OVErrorCode OVGetCertificatesCount(DWORD dwSubjectType, DWORD dwSubjectSubType, DWORD* pdwCount) {
  return OVExport([&]() -> DWORD {
    DWORD dwCount = 0;
    const DWORD r = GetStoreCertificatesCount(dwSubjectType != 0, dwSubjectType, dwSubjectSubType, &dwCount);
    if (r != 0)
      return ExportFailure(OV_TEXT("Виникла помилка при визначенні кількості сертифікатів у файловому сховищі"), r);
    // A null pdwCount is accepted: the count still runs, so the caller learns whether it succeeds.
    if (pdwCount != nullptr)
      *pdwCount = dwCount;
    return 0;
  });
}

OV_EXPORT OVErrorCode OVEnumCertificates(DWORD dwSubjectType, DWORD dwSubjectSubType, DWORD dwIndex,
                                         OrvelOwnerInfo* pInfo) {
  return OVExport([&]() -> DWORD {
    PKIRef<IPKICertificate> certificate;
    const DWORD r = EnumStoreCertificates(dwIndex, dwSubjectType, dwSubjectSubType, certificate.out());
    // The end of the enumeration goes back without passing through ExportFailure, since it is how
    // a caller's loop normally finishes and not an error with a message.
    if (r == OV_ERROR_END_OF_ENUM)
      return r;
    if (r != 0)
      return ExportFailure(InfoMessage(), r);
    // With no pInfo the step has still been taken, so the call serves to skip a certificate or to
    // test that there is one.
    if (pInfo == nullptr)
      return 0;
    // isFilled mirrors the outcome, and a failed fill is returned as OV_ERROR_MEMORY.
    pInfo->isFilled = ThePKIFormats()->FillOwnerInfo(pInfo, certificate.get()) ? 1 : 0;
    return pInfo->isFilled ? 0 : ExportFailure(InfoMessage(), OV_ERROR_MEMORY);
  });
}

OV_EXPORT OVErrorCode OVEnumCertificatesEx(DWORD dwSubjectType, DWORD dwSubjectSubType, DWORD dwKeyKind,
                                           DWORD dwKeyUsage, DWORD dwIndex, OrvelCertificateInfoEx** ppInfo,
                                           BYTE** ppData, DWORD* pdwLength) {
  return OVExport([&]() -> DWORD {
    SPKIFormats* pFormats = ThePKIFormats();
    // The caller's index is used for the first step only; after a certificate that does not match,
    // dwStep is 1 so that the walk moves on instead of starting over. With dwIndex 0 and a match
    // on the third certificate, the steps are 0, 1, 1. One call can thus pass several
    // certificates, and the caller's index does not equal a position in the store.
    for (DWORD dwStep = dwIndex;; dwStep = 1) {
      PKIRef<IPKICertificate> certificate;
      const DWORD r = EnumStoreCertificates(dwStep, dwSubjectType, dwSubjectSubType, certificate.out());
      if (r == OV_ERROR_END_OF_ENUM)
        return r;
      if (r != 0)
        return ExportFailure(InfoMessage(), r);
      DWORD dwKind = 0;
      ULONGLONG qwUsage = 0;
      // A certificate whose key kind or usage cannot be read ends the call with a format error; it
      // is not skipped like one that does not match.
      if (certificate->GetPublicKeyKind(&dwKind) != 0 || !pFormats->GetCertificateKeyUsage(certificate.get(), &qwUsage))
        return ExportFailure(InfoMessage(), OV_ERROR_DATA_FORMAT);
      // A zero dwKeyKind accepts any kind. For usage, all the requested bits must be present:
      // asking for 3 rejects a certificate with usage 1 (1 & 3 is 1) and accepts one with usage 7
      // (7 & 3 is 3). Asking for 0 accepts any usage.
      if ((dwKeyKind == 0 || dwKeyKind == dwKind) && (qwUsage & dwKeyUsage) == dwKeyUsage) {
        if (const DWORD rInfo = GetCertificateInfoExAndData(certificate.get(), ppInfo, ppData, pdwLength))
          return ExportFailure(InfoMessage(), rInfo);
        return 0;
      }
    }
  });
}

OV_EXPORT OVErrorCode OVGetCRLsCount(DWORD* pdwCount) {
  return OVExport([&]() -> DWORD {
    DWORD dwCount = 0;
    // The count goes to a local first, so *pdwCount keeps its old value when the store reports a
    // failure.
    if (const DWORD r = GetStoreCRLsCount(&dwCount))
      return ExportFailure(OV_TEXT("Виникла помилка при визначенні кількості СВС у файловому сховищі"), r);
    if (pdwCount != nullptr)
      *pdwCount = dwCount;
    return 0;
  });
}

OV_EXPORT OVErrorCode OVSaveCertificate(const BYTE* pbCertificate, DWORD dwLength) {
  return OVExport({{pbCertificate, dwLength}}, [&]() -> DWORD {
    Blob data = {};
    // Missing data never reaches the store and is reported as OV_ERROR_FILE_STORE, the code the
    // other save exports here also use for it.
    const DWORD r = AsBlob(pbCertificate, dwLength, &data) ? StoreSaveCertificate(&data) : OV_ERROR_FILE_STORE;
    return r != 0 ? ExportFailure(OV_TEXT("Виникла помилка при збереженні сертифіката у файлове сховище"), r) : 0;
  });
}

OV_EXPORT OVErrorCode OVSaveCertificates(const BYTE* pbCertificates, DWORD dwLength) {
  return OVExport({{pbCertificates, dwLength}}, [&]() -> DWORD {
    Blob data = {};
    const DWORD r = AsBlob(pbCertificates, dwLength, &data) ? StoreSaveCertificates(&data) : OV_ERROR_FILE_STORE;
    return r != 0 ? ExportFailure(OV_TEXT("Виникла помилка при імпорті сертифікатів"), r) : 0;
  });
}

OV_EXPORT OVErrorCode OVSaveCRL(BOOL bFull, const BYTE* pbCRL, DWORD dwLength) {
  return OVExport({{pbCRL, dwLength}}, [&]() -> DWORD {
    Blob data = {};
    // bFull is reduced to true or false, so any nonzero value asks for the same thing.
    const DWORD r = AsBlob(pbCRL, dwLength, &data) ? StoreSaveCRL(&data, bFull != 0) : OV_ERROR_FILE_STORE;
    return r != 0 ? ExportFailure(OV_TEXT("Виникла помилка при імпорті СВС"), r) : 0;
  });
}

OV_EXPORT OVErrorCode OVSaveTSL(const BYTE* pbList, DWORD dwLength) {
  return OVExport({{pbList, dwLength}}, [&]() -> DWORD {
    Blob data = {};
    const DWORD r = AsBlob(pbList, dwLength, &data) ? StoreSaveTSL(&data) : OV_ERROR_FILE_STORE;
    return r != 0 ? ExportFailure(OV_TEXT("Виникла помилка при імпорті довірчого списку"), r) : 0;
  });
}

OV_EXPORT OVErrorCode OVDeleteCertificate(const char* pszIssuer, const char* pszSerial) {
  return OVExport([&]() -> DWORD {
    const char* pszMessage = OV_TEXT("Виникла помилка при видаленні сертифіката");
    PKIRef<IPKICertificate> certificate;
    // Deletion takes two steps: issuer and serial text are resolved to a certificate, and that
    // certificate is handed to the store. A failed lookup returns before anything is deleted, with
    // the same message and its own code.
    if (const DWORD r = FindStoreCertificateByText(pszIssuer, pszSerial, certificate.out()))
      return ExportFailure(pszMessage, r);
    if (const DWORD r = StoreDeleteCertificate(certificate.get()))
      return ExportFailure(pszMessage, r);
    return 0;
  });
}

OV_EXPORT OVErrorCode OVRefreshFileStore(BOOL bReopen) {
  return OVExport([&]() -> DWORD {
    const DWORD r = FileStoreRefresh(bReopen != 0);
    return r != 0 ? ExportFailure(OV_TEXT("Виникла помилка при оновленні файлового сховища"), r) : 0;
  });
}

OV_EXPORT OVErrorCode OVGetCertificates(BYTE** ppData, DWORD* pdwLength) {
  return OVExport([&]() -> DWORD {
    const char* pszMessage = OV_TEXT("Виникла помилка при експорті сертифікатів");
    // Both outputs are checked before the bundle is built, so a bad call leaves no buffer without
    // an owner. They are written only on success, and *ppData then receives the bundle's own
    // pointer, not a copy.
    if (ppData == nullptr || pdwLength == nullptr)
      return ExportFailure(pszMessage, OV_ERROR_BAD_PARAMETER);
    Blob bundle = {0, nullptr};
    if (const DWORD r = GetStoreCertificatesBundle(&bundle))
      return ExportFailure(pszMessage, r);
    *ppData = bundle.data;
    *pdwLength = bundle.length;
    return 0;
  });
}

OV_EXPORT OVErrorCode OVIsCertificates(const BYTE* pbData, DWORD dwLength) {
  return OVExport({{pbData, dwLength}}, [&]() -> DWORD {
    // The answer is the return code: 0 means the data is a signed-data bundle, and
    // OV_ERROR_DATA_FORMAT stands for everything else, empty data included.
    if (!IsSignedDataBundle(pbData, dwLength))
      return ExportFailure(OV_TEXT("Виникла помилка при розборі файла з сертифікатами"), OV_ERROR_DATA_FORMAT);
    return 0;
  });
}

OV_EXPORT OVErrorCode OVIsCertificatesFile(const char* pszFileName) {
  return OVGuard([&]() -> DWORD {
    BYTE* pData = nullptr;
    DWORD dwSize = 0;
    // A null name stops the test before the read, leaving pData null, which delete[] accepts. A
    // file that reads well but is empty also fails here, so the buffer is released on this path
    // too.
    if (pszFileName == nullptr || !ReadFileData(pszFileName, &pData, &dwSize, 0) || dwSize == 0) {
      delete[] pData;
      ReportError(OV_TEXT("Виникла помилка при зчитуванні файла з сертифікатами"), 0, FALSE);
      return OV_ERROR_BAD_PARAMETER;
    }
    // The code is kept in r so the file buffer can be freed before returning; OVIsCertificates
    // reports its own failure, so none is added here.
    const DWORD r = OVIsCertificates(pData, dwSize);
    delete[] pData;
    return r;
  });
}

OV_EXPORT OVErrorCode OVSetOCSPResponseExpireTime(DWORD dwSeconds) {
  // The code is passed on as it comes, with no operator message added.
  return OVGuard([&]() -> DWORD { return SetOCSPResponseExpireTime(dwSeconds); });
}

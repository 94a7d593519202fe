// ov: own unit (file-local names shared with other files)
// The C exports that look into signed data in memory or in a file without
// verifying it, and the two that remove a signer, with the bodies they
// share with the context API (VerificationBodies.h). The data forms read a
// Base64 text or bytes, the file forms a DER file read whole; each calls a
// core and reports its failure with the operation's text.

#include <cstring>
#include <functional>

#include "RefHolder.h"
#include "certificates/CertificateInfo.h"
#include "cms/CryptoServices.h"
#include "cms/ExportInput.h"
#include "formats/AdapterBlob.h"
#include "cms/streaming/LargeFileSigning.h"
#include "cms/streaming/LargeFiles.h"
#include "cms/verification/SignatureVerification.h"
#include "cms/verification/SignedDataInspection.h"
#include "cms/verification/VerificationBodies.h"
#include "cms/signing/SigningExportFrame.h"
#include "cms/timestamps/ValidationDataSteps.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "frame/ExportGuard.h"
#include "frame/FileHelpers.h"
#include "frame/FrameText.h"
#include "frame/OperatorMessages.h"
#include "ovsign.h"

namespace {

using CertificateRef = ov::RefHolder<IPKICertificate>;

// Reports the operation's text together with the code and returns that same code, so a failing
// branch can report and leave in one return statement.
DWORD Fail(const char* pszMessage, DWORD dwCode) {
  ReportError(pszMessage, dwCode, FALSE);
  return dwCode;
}

// The texts of the operations.
const char* CountText() { return OV_TEXT("Виникла помилка при визначенні кількості підписів"); }
const char* SignerInfoText() { return OV_TEXT("Виникла помилка при отриманні інформації про підписувача"); }
const char* CertificateText() { return OV_TEXT("Виникла помилка при отриманні сертифіката"); }
const char* AlreadySignedText() { return OV_TEXT("Виникла помилка при отриманні інформації про підписувачів"); }
const char* OldFormatText() { return OV_TEXT("Виникла помилка при отриманні інформації про підпис"); }
const char* DataAvailableText() {
  return OV_TEXT("Виникла помилка при отриманні інформації про наявність даних в підписаних даних");
}
const char* DataText() { return OV_TEXT("Виникла помилка при отриманні даних з підписаних даних"); }
const char* TimeText() { return OV_TEXT("Виникла помилка при отриманні інформації про час підпису"); }
const char* HashText() {
  return OV_TEXT("Виникла помилка при отриманні інформації про геш значення даних з підписаних даних");
}
// The hash, removal and structure operations have a second text for their file forms. The other
// operations report one text whether the input was data or a file.
const char* FileHashText() {
  return OV_TEXT("Виникла помилка при отриманні інформації про геш значення даних з файла з підписом");
}
const char* SignTypeText() { return OV_TEXT("Виникла помилка при отриманні інформації про тип підпису"); }
const char* RemoveText() { return OV_TEXT("Виникла помилка при видаленні підпису"); }
const char* RemoveFileText() { return OV_TEXT("Виникла помилка при видаленні підпису з файла"); }
const char* StructText() { return OV_TEXT("Виникла помилка при перевірці структури даних"); }
const char* FileStructText() { return OV_TEXT("Виникла помилка при перевірці структури файла"); }

// A data form: the signature from the text or the bytes (33 reported when
// the text does not decode or nothing is given), then the body.
DWORD InspectData(const char* pszText, const char* pszSign, const BYTE* pSign, DWORD dwSignLength,
                  const SignedDataInspection& body) {
  // Leaves with the bare code and without the operation's text, before any input is decoded.
  if (!OVCheckInitialized())
    return OV_ERROR_NOT_INITIALIZED;
  // The body receives a pointer obtained from this local, so it has to finish with the blob before
  // it returns and must not keep it.
  ExportInput sign;
  // The order matters: Get() is dereferenced only once Read has succeeded. Input that reads
  // successfully but has length 0 is refused here too, so a body never sees an empty signature
  // from this path.
  if (!sign.Read(pszSign, pSign, dwSignLength) || sign.Get()->length == 0)
    return Fail(pszText, OV_ERROR_DATA_FORMAT);
  // The body's result goes back unchanged. Bodies report their own failures, so reporting again
  // here would double the message.
  return body(sign.Get());
}

// A signer's record by the library's "ResolveOIDs".
DWORD LibraryRecord(IPKICertificate* pCertificate, OrvelCertificateInfoEx** ppInfo, BYTE** ppData, DWORD* pdwLength) {
  // Has the shape DescribeSigner expects of its describer. The two signer-info exports pass it in,
  // while another caller of DescribeSigner can supply a different way to build the record.
  return GetCertificateInfoExAndData(pCertificate, ppInfo, ppData, pdwLength);
}

// Hands an adapter blob out as text or bytes and frees it.
DWORD HandOut(const char* pszText, Blob& out, char** ppszOut, BYTE** ppOut, DWORD* pdwOutLength) {
  // The result is kept rather than returned at once, because the blob has to be freed whether or
  // not the hand-out worked. Callers therefore must not touch or free the blob after this call.
  const DWORD r = HandOutResult(out.data, (DWORD)out.length, ppszOut, ppOut, pdwOutLength);
  ThePKIFormats()->FreeBlob(&out);
  return r == 0 ? 0 : Fail(pszText, r);
}

// Looks a certificate up by its index in the signed data and describes it. A caller can walk the
// certificates by raising the index until OV_ERROR_END_OF_ENUM comes back.
DWORD CertificateFromSignedData(DWORD dwIndex, const Blob* pSign, OrvelCertificateInfoEx** ppInfo,
                                BYTE** ppCertificate, DWORD* pdwCertificateLength) {
  CertificateRef certificate;
  DWORD r = GetSignedDataCertificateBlob(dwIndex, pSign, certificate.out(), nullptr);
  // Past the last certificate is how a caller learns the count: no report.
  if (r == OV_ERROR_END_OF_ENUM)
    return r;
  // This test has to stay after the end-of-enumeration one; placed first, it would report an error
  // at the normal end of every walk.
  if (r != 0)
    return Fail(CertificateText(), r);
  // The encoding's pointer and length count only as a pair. If a caller passes ppCertificate but a
  // null pdwCertificateLength, both go on as null and only the record in ppInfo is asked for.
  const bool bEncoding = ppCertificate != nullptr && pdwCertificateLength != nullptr;
  r = GetCertificateInfoExAndData(certificate.get(), ppInfo, bEncoding ? ppCertificate : nullptr,
                                  bEncoding ? pdwCertificateLength : nullptr);
  return r == 0 ? 0 : Fail(CertificateText(), r);
}

// Answers for the key currently held by the library: the signed data is searched for a signer with
// that key's certificate. Without a complete key there is nothing to compare, and the call fails
// instead of answering FALSE.
DWORD AlreadySigned(const Blob* pSign, BOOL* pbSigned) {
  // Held in a local for the whole body, because the certificate passed to the search below is
  // taken from it.
  const HeldKey held = TheSigningKeyEnvironment().HoldCurrentKey();
  if (!held.Complete()) {
    ReportError(OV_TEXT("Особистий ключ не зчитано"), 0, FALSE);
    return OV_ERROR_BAD_CERTIFICATE;
  }
  // Checked after the key, so a call that has neither a key nor an output gets
  // OV_ERROR_BAD_CERTIFICATE, not OV_ERROR_BAD_PARAMETER.
  if (pbSigned == nullptr)
    return Fail(AlreadySignedText(), OV_ERROR_BAD_PARAMETER);
  DWORD r = IsSignedDataSignedByCertificate(pSign, held.Certificate(), pbSigned, nullptr);
  return r == 0 ? 0 : Fail(AlreadySignedText(), r);
}

DWORD OldFormat(const Blob* pSign, BOOL* pbOldFormat) {
  DWORD r = IsSignedDataOldFormat(pSign, pbOldFormat);
  return r == 0 ? 0 : Fail(OldFormatText(), r);
}

// Gathers two separate times for one signer, the signer's own time and the time stamp on the
// signature, and merges them into one record. Each has its own availability flag, so a missing
// time is told apart from a failure to read it.
DWORD SignTimeInfo(DWORD dwSignerIndex, const Blob* pSign, OrvelTimeInfo** ppTimeInfo) {
  // Flags and times start at zero, so FillTimeInfo gets defined values even for a time that the
  // calls report as not available and leave unset.
  uint32_t dwAvailable = 0, dwIsTimeStamp = 0, dwStampAvailable = 0;
  SYSTEMTIME time = {}, stamp = {};
  DWORD r = GetSignerTime(pSign, &dwIsTimeStamp, &time, dwSignerIndex, &dwAvailable, nullptr, nullptr);
  // Runs only if the first read succeeded; the single check below then covers both calls and
  // reports whichever code came first.
  if (r == 0)
    r = GetSignerSignatureTimeStamp(pSign, dwSignerIndex, nullptr, &dwStampAvailable, &stamp, nullptr, nullptr);
  if (r != 0)
    return Fail(TimeText(), r);
  // A null output is accepted, not refused. Both reads have already run, so such a call still
  // tells whether the signer's times can be read.
  if (ppTimeInfo == nullptr)
    return 0;
  // Allocated through the formats object because the caller gives the record back to
  // OVFreeTimeInfo, which releases it with FreeMemory of that object. The two must stay paired.
  OrvelTimeInfo* pInfo = static_cast<OrvelTimeInfo*>(ThePKIFormats()->AllocMemory(sizeof(OrvelTimeInfo)));
  if (pInfo == nullptr)
    return Fail(TimeText(), OV_ERROR_MEMORY);
  // The record is filled before its pointer is handed over, so the caller's pointer is written
  // only on success and never refers to a half-filled record.
  FillTimeInfo(dwAvailable != 0, dwIsTimeStamp != 0, &time, dwStampAvailable != 0, &stamp, pInfo);
  *ppTimeInfo = pInfo;
  return 0;
}

// Takes the text as a parameter because the data and file exports report different messages for
// the same steps.
DWORD DataHash(const char* pszText, DWORD dwSignerIndex, const Blob* pSign, char** ppszHash, BYTE** ppHash,
               DWORD* pdwHashLength) {
  // The outputs are checked before the hash is taken, so no blob is allocated that could not be
  // delivered.
  if (!HasResultOutput(ppszHash, ppHash, pdwHashLength))
    return Fail(pszText, OV_ERROR_BAD_PARAMETER);
  Blob hash = {0, nullptr};
  if (DWORD r = GetSignedDataHash(pSign, &hash, dwSignerIndex, nullptr))
    return Fail(pszText, r);
  // HandOut frees the hash blob on both outcomes, which is why there is no FreeBlob here.
  return HandOut(pszText, hash, ppszHash, ppHash, pdwHashLength);
}

// Follows the same path as DataHash, but delivers the signer as raw data in text or bytes, where
// DescribeSigner gives a parsed certificate record.
DWORD Signer(DWORD dwSignerIndex, const Blob* pSign, char** ppszSigner, BYTE** ppSigner, DWORD* pdwSignerLength) {
  if (!HasResultOutput(ppszSigner, ppSigner, pdwSignerLength))
    return Fail(SignerInfoText(), OV_ERROR_BAD_PARAMETER);
  Blob signer = {0, nullptr};
  if (DWORD r = GetSignedDataSigner(pSign, &signer, dwSignerIndex, nullptr))
    return Fail(SignerInfoText(), r);
  return HandOut(SignerInfoText(), signer, ppszSigner, ppSigner, pdwSignerLength);
}

DWORD SignType(DWORD dwSignerIndex, const Blob* pSign, DWORD* pdwSignType) {
  if (pdwSignType == nullptr)
    return Fail(SignTypeText(), OV_ERROR_BAD_PARAMETER);
  // The core writes a 64-bit value, so it goes into a local first. The caller's DWORD is set from
  // it only after success and is left alone on failure.
  ULONGLONG qwSignType = 0;
  // ValidationSources holds its scope by reference, so the scope needs a named local that lives at
  // least as long as the sources are used.
  const OperationScope scope = LibraryOperationScope();
  if (DWORD r = GetSignedDataSignType(ValidationSourcesOf(scope), dwSignerIndex, pSign, &qwSignType, nullptr))
    return Fail(SignTypeText(), r);
  *pdwSignType = (DWORD)qwSignType;
  return 0;
}

// One DER element exactly: a header that does not parse is reported; one
// whose stated length misses the data's is not.
DWORD CheckStruct(const char* pszText, const Blob* pData, ULONGLONG qwTotalLength) {
  ULONGLONG qwHeader = 0, qwContent = 0;
  DWORD dwTag = 0, dwConstructed = 0, dwIndefinite = 0;
  // Null data is refused before the parser is called. The tag, constructed and indefinite outputs
  // are required by the call but play no part in the verdict: an element of any tag can pass.
  if (pData == nullptr || pData->data == nullptr ||
      !ThePKIFormats()->CheckDataStruct(pData, &qwHeader, &dwTag, &dwConstructed, &dwIndefinite, &qwContent))
    return Fail(pszText, OV_ERROR_DATA_FORMAT);
  // The element must fill the input exactly. A 4-byte header stating 1000 bytes of content passes
  // for 1004 bytes of input; with 1005 bytes, one trailing byte, the result is
  // OV_ERROR_DATA_FORMAT without a report. The sum is made in 64 bits.
  return qwHeader + qwContent == qwTotalLength ? 0 : OV_ERROR_DATA_FORMAT;
}

}  // namespace

// Gives a body the signature from a file by one of two routes: a large file has only its signature
// extracted, any other is read whole. With bWhole set, size is ignored and the body gets the
// file's full bytes, as the old-format check and signer removal ask for.
DWORD InspectSignedFile(const char* pszFileName, const SignedDataInspection& body, bool bWhole) {
  if (!OVCheckInitialized())
    return OV_ERROR_NOT_INITIALIZED;
  if (!bWhole && IsLargeFile(pszFileName)) {
    // Declared outside the file operation because the body runs after that operation has ended and
    // still needs the signature.
    AdapterBlob signature;
    if (DWORD r = RunFileOperation([&](const FileReport& report) {
          // The null argument is the place for the content-available flag, which
          // SignedFileContentAvailable asks for and the bodies run from here do not.
          return ReadLargeSignedFileSignature(pszFileName, &signature.b, nullptr, report);
        }))
      return r;
    return body(&signature.b);
  }
  WholeFile file;
  // A null name and a file that cannot be read end the same way: one message about reading, and
  // OV_ERROR_BAD_PARAMETER.
  if (pszFileName == nullptr || !file.Read(pszFileName, 0)) {
    ReportError(OV_TEXT("Виникла помилка при зчитуванні файла з підписом"), 0, FALSE);
    return OV_ERROR_BAD_PARAMETER;
  }
  // The blob borrows the buffer of the file local above and owns nothing, so it is valid only
  // until this function returns.
  const Blob sign = {file.dwSize, file.pData};
  return body(&sign);
}

DWORD CountSigners(const Blob* pSign, DWORD* pdwCount) {
  if (pdwCount == nullptr)
    return Fail(CountText(), OV_ERROR_BAD_PARAMETER);
  DWORD r = GetSignedDataSignsCount(pSign, pdwCount, nullptr);
  return r == 0 ? 0 : Fail(CountText(), r);
}

// Fetches the certificate of the signer at the index, then leaves building the record to the
// describer passed in. The certificate reference is held only for this call, so a describer must
// not keep the bare pointer.
DWORD DescribeSigner(DWORD dwSignerIndex, const Blob* pSign, OrvelCertificateInfoEx** ppInfo, BYTE** ppCertificate,
                     DWORD* pdwCertificateLength, const CertificateDescriber& describe) {
  CertificateRef certificate;
  if (DWORD r = GetSignedDataSignerCertificate(pSign, certificate.out(), dwSignerIndex, nullptr))
    return Fail(SignerInfoText(), r);
  // As in CertificateFromSignedData, the encoding is requested only when both its pointer and its
  // length can be stored.
  const bool bEncoding = ppCertificate != nullptr && pdwCertificateLength != nullptr;
  DWORD r = describe(certificate.get(), ppInfo, bEncoding ? ppCertificate : nullptr,
                     bEncoding ? pdwCertificateLength : nullptr);
  return r == 0 ? 0 : Fail(SignerInfoText(), r);
}

// bOutputs says whether the caller has somewhere to put the content, which lets a missing output
// be reported with the same text as a failed read. On success the blob's buffer is the caller's to
// pass on or free.
DWORD TakeContent(const Blob* pSign, bool bOutputs, Blob* pContent) {
  if (!bOutputs)
    return Fail(DataText(), OV_ERROR_BAD_PARAMETER);
  DWORD r = GetSignedDataContent(pSign, pContent);
  return r == 0 ? 0 : Fail(DataText(), r);
}

DWORD ContentAvailable(const Blob* pSign, BOOL* pbAvailable) {
  BOOL bDetached = TRUE;
  if (pbAvailable == nullptr)
    return Fail(DataAvailableText(), OV_ERROR_BAD_PARAMETER);
  // The core answers the opposite question, so the result is inverted: detached data gives FALSE,
  // data that carries its content gives TRUE. The output is written only after the core has
  // succeeded.
  if (DWORD r = IsSignedDataDetached(pSign, &bDetached))
    return Fail(DataAvailableText(), r);
  *pbAvailable = bDetached ? FALSE : TRUE;
  return 0;
}

DWORD SignedFileContentAvailable(const char* pszFileName, BOOL* pbAvailable) {
  // The large-file route is taken only when the library is initialized and there is an output.
  // Otherwise control falls through to InspectSignedFile and ContentAvailable, which return the
  // matching errors.
  if (OVCheckInitialized() && pbAvailable != nullptr && IsLargeFile(pszFileName)) {
    AdapterBlob signature;
    // The flag is written by the same pass that reads the signature, so ContentAvailable is not
    // run for a large file. The signature itself is dropped on return.
    return RunFileOperation([&](const FileReport& report) {
      return ReadLargeSignedFileSignature(pszFileName, &signature.b, pbAvailable, report);
    });
  }
  return InspectSignedFile(pszFileName, [&](const Blob* p) { return ContentAvailable(p, pbAvailable); });
}

// A large file is copied from file to file without passing through a memory blob; a smaller one is
// read whole, its content extracted and then written. pszText is used only on the second route,
// when extraction fails.
DWORD WriteSignedFileContent(const char* pszSignFile, const char* pszDataFile, const char* pszText) {
  if (OVCheckInitialized() && IsLargeFile(pszSignFile))
    return RunFileOperation(
        [&](const FileReport& report) { return GetDataFromLargeSignedFile(pszSignFile, pszDataFile, report); });
  return InspectSignedFile(pszSignFile, [&](const Blob* p) -> DWORD {
    Blob content = {0, nullptr};
    if (DWORD r = GetSignedDataContent(p, &content))
      return Fail(pszText, r);
    // The outcome is remembered so the content can be freed before either return. A null target
    // name counts as a failed write and is discovered only after the content has been extracted.
    const bool bWritten = pszDataFile != nullptr && WriteFileData(pszDataFile, content.data, content.length);
    ThePKIFormats()->FreeBlob(&content);
    if (bWritten)
      return 0;
    ReportError(OV_TEXT("Виникла помилка при записі файла з даними"), 0, FALSE);
    return OV_ERROR_BAD_PARAMETER;
  });
}

OV_EXPORT BOOL OVIsSignedData(const BYTE* pData, DWORD dwDataLength) {
  return OVGuardValue<BOOL>(FALSE, {{pData, dwDataLength}}, [&]() -> BOOL {
    if (!OVCheckInitialized())
      return FALSE;
    // Blob has a non-const data pointer, hence the cast. The blob borrows the caller's bytes and
    // is not freed.
    const Blob data = {dwDataLength, const_cast<BYTE*>(pData)};
    // IsSignedDataBlob returns an error code, so 0 means yes. Null or empty input is tested first
    // and gives FALSE without a decoding attempt.
    return pData != nullptr && dwDataLength != 0 && IsSignedDataBlob(&data) == 0 ? TRUE : FALSE;
  });
}

OV_EXPORT BOOL OVIsSignedFile(const char* pszFileName) {
  return OVGuardValue<BOOL>(FALSE, [&]() -> BOOL {
    if (!OVCheckInitialized())
      return FALSE;
    // Of a large file only the head around its content is decoded.
    if (pszFileName != nullptr && IsLargeFile(pszFileName)) {
      return RunFileOperation([&](const FileReport& report) {
               // The decoded header is not used further; only whether it could be read decides the
               // answer, with 0 turned into TRUE.
               ov::RefHolder<IPKISignedData> decoded;
               return ReadLargeSignedFileHeader(pszFileName, decoded.out(), report);
             }) == 0
                 ? TRUE
                 : FALSE;
    }
    WholeFile file;
    // An unreadable file simply gives FALSE here, without the message that InspectSignedFile
    // reports for the same failure.
    if (pszFileName == nullptr || !file.Read(pszFileName, 0))
      return FALSE;
    const Blob data = {file.dwSize, file.pData};
    return IsSignedDataBlob(&data) == 0 ? TRUE : FALSE;
  });
}

OV_EXPORT OVErrorCode OVGetSignsCount(const char* pszSign, const BYTE* pSign, DWORD dwSignLength, DWORD* pdwCount) {
  return OVGuard({{pSign, dwSignLength, pszSign}}, [&]() -> DWORD {
    return InspectData(CountText(), pszSign, pSign, dwSignLength,
                       [&](const Blob* p) { return CountSigners(p, pdwCount); });
  });
}

OV_EXPORT OVErrorCode OVGetFileSignsCount(const char* pszFileName, DWORD* pdwCount) {
  return OVGuard([&]() -> DWORD {
    return InspectSignedFile(pszFileName, [&](const Blob* p) { return CountSigners(p, pdwCount); });
  });
}

OV_EXPORT OVErrorCode OVGetSignerInfo(DWORD dwSignerIndex, const char* pszSign, const BYTE* pSign,
                                      DWORD dwSignLength, OrvelCertificateInfoEx** ppInfo, BYTE** ppCertificate,
                                      DWORD* pdwCertificateLength) {
  return OVGuard({{pSign, dwSignLength, pszSign}}, [&]() -> DWORD {
    return InspectData(SignerInfoText(), pszSign, pSign, dwSignLength, [&](const Blob* p) {
      return DescribeSigner(dwSignerIndex, p, ppInfo, ppCertificate, pdwCertificateLength, LibraryRecord);
    });
  });
}

OV_EXPORT OVErrorCode OVGetFileSignerInfo(DWORD dwSignerIndex, const char* pszFileName,
                                          OrvelCertificateInfoEx** ppInfo, BYTE** ppCertificate,
                                          DWORD* pdwCertificateLength) {
  return OVGuard([&]() -> DWORD {
    return InspectSignedFile(pszFileName, [&](const Blob* p) {
      return DescribeSigner(dwSignerIndex, p, ppInfo, ppCertificate, pdwCertificateLength, LibraryRecord);
    });
  });
}

OV_EXPORT OVErrorCode OVGetCertificateFromSignedData(DWORD dwCertificateIndex, const char* pszSign,
                                                     const BYTE* pSign, DWORD dwSignLength,
                                                     OrvelCertificateInfoEx** ppInfo, BYTE** ppCertificate,
                                                     DWORD* pdwCertificateLength) {
  return OVGuard({{pSign, dwSignLength, pszSign}}, [&]() -> DWORD {
    return InspectData(CertificateText(), pszSign, pSign, dwSignLength, [&](const Blob* p) {
      return CertificateFromSignedData(dwCertificateIndex, p, ppInfo, ppCertificate, pdwCertificateLength);
    });
  });
}

OV_EXPORT OVErrorCode OVGetCertificateFromSignedFile(DWORD dwCertificateIndex, const char* pszFileName,
                                                     OrvelCertificateInfoEx** ppInfo, BYTE** ppCertificate,
                                                     DWORD* pdwCertificateLength) {
  return OVGuard([&]() -> DWORD {
    return InspectSignedFile(pszFileName, [&](const Blob* p) {
      return CertificateFromSignedData(dwCertificateIndex, p, ppInfo, ppCertificate, pdwCertificateLength);
    });
  });
}

OV_EXPORT OVErrorCode OVIsAlreadySigned(const char* pszSign, const BYTE* pSign, DWORD dwSignLength,
                                        BOOL* pbSigned) {
  return OVGuard({{pSign, dwSignLength, pszSign}}, [&]() -> DWORD {
    return InspectData(AlreadySignedText(), pszSign, pSign, dwSignLength,
                       [&](const Blob* p) { return AlreadySigned(p, pbSigned); });
  });
}

OV_EXPORT OVErrorCode OVIsFileAlreadySigned(const char* pszFileName, BOOL* pbSigned) {
  return OVGuard([&]() -> DWORD {
    return InspectSignedFile(pszFileName, [&](const Blob* p) { return AlreadySigned(p, pbSigned); });
  });
}

OV_EXPORT OVErrorCode OVIsOldFormatSign(const char* pszSign, const BYTE* pSign, DWORD dwSignLength,
                                        BOOL* pbOldFormat) {
  return OVGuard({{pSign, dwSignLength, pszSign}}, [&]() -> DWORD {
    return InspectData(OldFormatText(), pszSign, pSign, dwSignLength,
                       [&](const Blob* p) { return OldFormat(p, pbOldFormat); });
  });
}

OV_EXPORT OVErrorCode OVIsOldFormatSignFile(const char* pszFileName, BOOL* pbOldFormat) {
  return OVGuard([&]() -> DWORD {
    // The final true makes even a large file be read whole, so the check sees the file's own bytes
    // and not an extracted signature.
    return InspectSignedFile(pszFileName, [&](const Blob* p) { return OldFormat(p, pbOldFormat); }, true);
  });
}

OV_EXPORT OVErrorCode OVIsDataInSignedDataAvailable(const char* pszSign, const BYTE* pSign, DWORD dwSignLength,
                                                    BOOL* pbAvailable) {
  return OVGuard({{pSign, dwSignLength, pszSign}}, [&]() -> DWORD {
    return InspectData(DataAvailableText(), pszSign, pSign, dwSignLength,
                       [&](const Blob* p) { return ContentAvailable(p, pbAvailable); });
  });
}

OV_EXPORT OVErrorCode OVIsDataInSignedFileAvailable(const char* pszFileName, BOOL* pbAvailable) {
  return OVGuard([&]() -> DWORD { return SignedFileContentAvailable(pszFileName, pbAvailable); });
}

OV_EXPORT OVErrorCode OVGetDataFromSignedData(const char* pszSign, const BYTE* pSign, DWORD dwSignLength,
                                              BYTE** ppData, DWORD* pdwDataLength) {
  return OVGuard({{pSign, dwSignLength, pszSign}}, [&]() -> DWORD {
    return InspectData(DataText(), pszSign, pSign, dwSignLength, [&](const Blob* p) -> DWORD {
      Blob content = {0, nullptr};
      // Both pointers are required. On success the buffer is not freed here: it passes to the
      // caller along with its length, and the outputs stay untouched on failure.
      if (DWORD r = TakeContent(p, ppData != nullptr && pdwDataLength != nullptr, &content))
        return r;
      *ppData = content.data;
      *pdwDataLength = content.length;
      return 0;
    });
  });
}

OV_EXPORT OVErrorCode OVGetDataFromSignedFile(const char* pszSignFile, const char* pszDataFile) {
  return OVGuard([&]() -> DWORD { return WriteSignedFileContent(pszSignFile, pszDataFile, DataText()); });
}

OV_EXPORT OVErrorCode OVGetSignTimeInfo(DWORD dwSignerIndex, const char* pszSign, const BYTE* pSign,
                                        DWORD dwSignLength, OrvelTimeInfo** ppTimeInfo) {
  return OVGuard({{pSign, dwSignLength, pszSign}}, [&]() -> DWORD {
    return InspectData(TimeText(), pszSign, pSign, dwSignLength,
                       [&](const Blob* p) { return SignTimeInfo(dwSignerIndex, p, ppTimeInfo); });
  });
}

OV_EXPORT OVErrorCode OVGetFileSignTimeInfo(DWORD dwSignerIndex, const char* pszFileName,
                                            OrvelTimeInfo** ppTimeInfo) {
  return OVGuard([&]() -> DWORD {
    return InspectSignedFile(pszFileName, [&](const Blob* p) { return SignTimeInfo(dwSignerIndex, p, ppTimeInfo); });
  });
}

OV_EXPORT void OVFreeTimeInfo(OrvelTimeInfo* pTimeInfo) {
  OVGuardVoid([&] {
    SPKIFormats* pFormats = ThePKIFormats();
    // The record can be released only while the library is initialized. A null pointer, or a call
    // made after the library has been shut down, does nothing, so records have to be freed before
    // shutdown.
    if (pTimeInfo == nullptr || !OVIsInitialized() || pFormats == nullptr)
      return;
    // The record's contents are cleared before its memory goes back to the allocator.
    memset(pTimeInfo, 0, sizeof *pTimeInfo);
    pFormats->FreeMemory(pTimeInfo);
  });
}

OV_EXPORT OVErrorCode OVGetDataHashFromSignedData(DWORD dwSignerIndex, const char* pszSign, const BYTE* pSign,
                                                  DWORD dwSignLength, char** ppszHash, BYTE** ppHash,
                                                  DWORD* pdwHashLength) {
  return OVGuard({{pSign, dwSignLength, pszSign}}, [&]() -> DWORD {
    return InspectData(HashText(), pszSign, pSign, dwSignLength, [&](const Blob* p) {
      return DataHash(HashText(), dwSignerIndex, p, ppszHash, ppHash, pdwHashLength);
    });
  });
}

OV_EXPORT OVErrorCode OVGetDataHashFromSignedFile(DWORD dwSignerIndex, const char* pszFileName, char** ppszHash,
                                                  BYTE** ppHash, DWORD* pdwHashLength) {
  return OVGuard([&]() -> DWORD {
    return InspectSignedFile(pszFileName, [&](const Blob* p) {
      return DataHash(FileHashText(), dwSignerIndex, p, ppszHash, ppHash, pdwHashLength);
    });
  });
}

OV_EXPORT OVErrorCode OVGetSigner(DWORD dwSignerIndex, const char* pszSign, const BYTE* pSign, DWORD dwSignLength,
                                  char** ppszSigner, BYTE** ppSigner, DWORD* pdwSignerLength) {
  return OVGuard({{pSign, dwSignLength, pszSign}}, [&]() -> DWORD {
    return InspectData(SignerInfoText(), pszSign, pSign, dwSignLength, [&](const Blob* p) {
      return Signer(dwSignerIndex, p, ppszSigner, ppSigner, pdwSignerLength);
    });
  });
}

OV_EXPORT OVErrorCode OVGetFileSigner(DWORD dwSignerIndex, const char* pszFileName, char** ppszSigner,
                                      BYTE** ppSigner, DWORD* pdwSignerLength) {
  return OVGuard([&]() -> DWORD {
    return InspectSignedFile(pszFileName, [&](const Blob* p) {
      return Signer(dwSignerIndex, p, ppszSigner, ppSigner, pdwSignerLength);
    });
  });
}

OV_EXPORT OVErrorCode OVGetSignType(DWORD dwSignerIndex, const char* pszSign, const BYTE* pSign, DWORD dwSignLength,
                                    DWORD* pdwSignType) {
  return OVGuard({{pSign, dwSignLength, pszSign}}, [&]() -> DWORD {
    return InspectData(SignTypeText(), pszSign, pSign, dwSignLength,
                       [&](const Blob* p) { return SignType(dwSignerIndex, p, pdwSignType); });
  });
}

OV_EXPORT OVErrorCode OVGetFileSignType(DWORD dwSignerIndex, const char* pszFileName, DWORD* pdwSignType) {
  return OVGuard([&]() -> DWORD {
    return InspectSignedFile(pszFileName, [&](const Blob* p) { return SignType(dwSignerIndex, p, pdwSignType); });
  });
}

OV_EXPORT OVErrorCode OVRemoveSign(DWORD dwSignerIndex, const char* pszSign, const BYTE* pSign, DWORD dwSignLength,
                                   char** ppszSign, BYTE** ppSign, DWORD* pdwSignLength) {
  return OVGuard({{pSign, dwSignLength, pszSign}}, [&]() -> DWORD {
    return InspectData(RemoveText(), pszSign, pSign, dwSignLength, [&](const Blob* p) -> DWORD {
      // Checked before the removal, so the signature is not rebuilt when there is nowhere to put
      // the result.
      if (!HasResultOutput(ppszSign, ppSign, pdwSignLength))
        return Fail(RemoveText(), OV_ERROR_BAD_PARAMETER);
      Blob out = {0, nullptr};
      // The reduced signature goes into a new blob, which HandOut then copies to the caller's form
      // and frees; the input blob is only read.
      if (DWORD r = RemoveSignerCore(dwSignerIndex, p, &out))
        return Fail(RemoveText(), r);
      return HandOut(RemoveText(), out, ppszSign, ppSign, pdwSignLength);
    });
  });
}

OV_EXPORT OVErrorCode OVRemoveSignFile(DWORD dwSignerIndex, const char* pszSignFile, const char* pszOutFile) {
  return OVGuard([&]() -> DWORD {
    // Called with bWhole set, because the output is written from the complete signed data, content
    // included, and not just from an extracted signature.
    return InspectSignedFile(pszSignFile, [&](const Blob* p) -> DWORD {
      Blob out = {0, nullptr};
      if (DWORD r = RemoveSignerCore(dwSignerIndex, p, &out))
        return Fail(RemoveFileText(), r);
      // Written beside and renamed: the output may be the signature file,
      // which must not be lost to a failed write.
      const bool bWritten = pszOutFile != nullptr && WriteFileDataReplacing(pszOutFile, out.data, out.length);
      // Freed before the outcome is examined, so the success and failure returns both leave
      // nothing allocated.
      ThePKIFormats()->FreeBlob(&out);
      if (bWritten)
        return 0;
      ReportError(OV_TEXT("Виникла помилка при записі файла з підписом"), 0, FALSE);
      return OV_ERROR_BAD_PARAMETER;
    }, true);
  });
}

OV_EXPORT OVErrorCode OVCheckDataStruct(const BYTE* pData, DWORD dwDataLength) {
  return OVExport({{pData, dwDataLength}}, [&]() -> DWORD {
    const Blob data = {dwDataLength, const_cast<BYTE*>(pData)};
    // The stated total is the caller's own length, so extra bytes after the element make the check
    // fail. Null data is passed on as it is, since CheckStruct refuses and reports it.
    return CheckStruct(StructText(), &data, dwDataLength);
  });
}

OV_EXPORT OVErrorCode OVCheckFileStruct(const char* pszFileName) {
  return OVExport([&]() -> DWORD {
    // A large file has its structure checked from disk under a file operation, and never reaches
    // the in-memory CheckStruct below.
    if (IsLargeFile(pszFileName))
      return RunFileOperation([&](const FileReport& report) { return CheckLargeFileStruct(pszFileName, report); });
    WholeFile file;
    if (pszFileName == nullptr || !file.Read(pszFileName, 0)) {
      ReportError(OV_TEXT("Виникла помилка при зчитуванні файла з підписом"), 0, FALSE);
      return OV_ERROR_BAD_PARAMETER;
    }
    const Blob data = {file.dwSize, file.pData};
    return CheckStruct(FileStructText(), &data, file.dwSize);
  });
}

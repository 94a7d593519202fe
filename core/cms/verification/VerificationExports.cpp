// The C exports that verify signatures over data in memory, a ready hash or
// files, and the sign-info display and free, with the bodies they share with
// the context API (VerificationBodies.h). Each body converts its arguments
// and calls a wrapper of the verification core.

#include <cstring>

#include "RefHolder.h"
#include "cms/CryptoServices.h"
#include "cms/streaming/LargeFileSigning.h"
#include "cms/streaming/LargeFiles.h"
#include "cms/verification/SignatureVerification.h"
#include "cms/verification/VerificationBodies.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "formats/codecs/TextCodecs.h"
#include "frame/ExportGuard.h"
#include "frame/FileHelpers.h"
#include "frame/FrameText.h"
#include "frame/GUIDialogs.h"
#include "frame/OperatorMessages.h"
#include "ovsign.h"

namespace {

using CertificateRef = ov::RefHolder<IPKICertificate>;

// Each body reports its failures through Fail under one of these three sentences. The file body
// has separate sentences for a file it cannot read or write, which it reports itself.
const char* DataMessage() { return OV_TEXT("Виникла помилка при перевірці підпису даних"); }
const char* HashMessage() { return OV_TEXT("Виникла помилка при перевірці підпису геша"); }
const char* FileMessage() { return OV_TEXT("Виникла помилка при перевірці підпису файла"); }

// Gives the code back, so a body reports and leaves in one statement: `return Fail(...)`. The
// bodies do their reporting here and the exports around them add none, so a new early return in a
// body has to go through it as well.
DWORD Fail(const char* pszMessage, DWORD dwCode) {
  ReportError(pszMessage, dwCode, FALSE);
  return dwCode;
}

// A Base64 text decoded into a blob of its own, or the caller's bytes.
class InputBlob {
 public:
  // Copying is forbidden because two copies with m_bDecoded set would both free the same decoded
  // blob.
  InputBlob() = default;
  InputBlob(const InputBlob&) = delete;
  InputBlob& operator=(const InputBlob&) = delete;
  // Only a decoded blob is freed. Bytes taken from the caller stay the caller's, and the object
  // must not outlive them.
  ~InputBlob() {
    if (m_bDecoded)
      ThePKIFormats()->FreeBlob(&m_blob);
  }
  // The text wins when both forms are given, and the bytes are then not looked at. A false return
  // means there is nothing to work with: a text that does not decode, a null pointer or a zero
  // length. The bodies turn that into OV_ERROR_DATA_FORMAT before any verification starts.
  bool Take(const char* pszText, const BYTE* pBytes, DWORD dwLength) {
    if (pszText != nullptr) {
      m_bDecoded = Base64Decode(pszText, &m_blob) != FALSE;
      return m_bDecoded && m_blob.data != nullptr;
    }
    // The caller's bytes are referenced, not copied. The cast is there only because Blob has a
    // non-const pointer.
    m_blob = {dwLength, const_cast<BYTE*>(pBytes)};
    return pBytes != nullptr && dwLength != 0;
  }
  const Blob* Get() const { return &m_blob; }

 private:
  Blob m_blob = {0, nullptr};
  // Tells who owns m_blob. It is set from the decoder's result even when the decoded data pointer
  // is null, so the destructor still releases what the decoder made.
  bool m_bDecoded = false;
};

// The content a verification copied out, freed at scope end.
struct ContentBlob {
  // Starts empty and is filled by plain assignment once a body knows that the core made the
  // memory. Assigning the caller's bytes or a new[] buffer here would hand foreign memory to
  // FreeBlob.
  Blob b = {0, nullptr};
  ContentBlob() = default;
  ContentBlob(const ContentBlob&) = delete;
  ContentBlob& operator=(const ContentBlob&) = delete;
  // Runs on every way out, also when nothing was assigned, so FreeBlob is called on an empty blob
  // as well.
  ~ContentBlob() { ThePKIFormats()->FreeBlob(&b); }
};

// The content of an attached signature goes to the data file only when
// the caller names one, and never replaces a file that holds other bytes.
bool WriteContentFile(const char* pszDataFile, const Blob& content) {
  // No name, or an empty one, counts as success: the signature was verified and the content is
  // simply dropped.
  if (pszDataFile == nullptr || pszDataFile[0] == 0)
    return true;
  BYTE* pExisting = nullptr;
  DWORD dwExisting = 0;
  // When the file can be read, its bytes alone decide the answer and it is left untouched. A
  // 4-byte file against 310 bytes of content gives false on the length alone. When it cannot be
  // read, control goes on to the creation below.
  if (ReadFileData(pszDataFile, &pExisting, &dwExisting, 1)) {
    // The comparison is skipped for empty content, whose data pointer may be null; memcmp must not
    // be given a null pointer even for zero bytes.
    const bool bSame = dwExisting == content.length &&
                       (content.length == 0 || memcmp(pExisting, content.data, content.length) == 0);
    delete[] pExisting;
    return bSame;
  }
  // Created only when absent: a file (or link) made meanwhile is not followed.
  HANDLE hFile = CreateFile(pszDataFile, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  // This also catches a file that exists but could not be read above: CREATE_NEW refuses a name
  // that is already taken, so such a file is neither truncated nor overwritten.
  if (hFile == INVALID_HANDLE_VALUE)
    return false;
  DWORD dwWritten = 0;
  // Empty content needs no write. dwWritten then stays 0, equals the length, and an empty file is
  // left as the correct result.
  const BOOL bOk = content.length == 0 || WriteFile(hFile, content.data, content.length, &dwWritten, nullptr);
  CloseHandle(hFile);
  // WriteFile may succeed with fewer bytes than asked, so the count is compared too. Otherwise a
  // cut-off file would pass for the signed content.
  if (bOk && dwWritten == content.length)
    return true;
  // The handle was opened with CREATE_NEW, so the partial file being removed is one this call
  // made, not one the caller had before.
  DeleteFile(pszDataFile);
  return false;
}

}  // namespace

// Works in a fixed order: mark the record unfilled, take the signature, convert the time, verify,
// take over any content the core copied, and only then hand that content out. Both the content and
// a filled record reach the caller only when the result is 0.
DWORD VerifyDataBody(const DataCall& call, DWORD dwSignerIndex, const char* pszSign, const BYTE* pSign,
                     DWORD dwSignLength, const SYSTEMTIME* pTime, BOOL bOffline, BOOL bSecondOption,
                     const BYTE* pCertificate, DWORD dwCertificateLength, BOOL bSkipCertificateCheck,
                     OrvelSignInfo* pInfo) {
  // Done before the first return, so that every failure leaves a record OVShowSignInfo treats as
  // absent. Only the flag is cleared: whatever an earlier call put into the record is not released
  // here, so the caller frees it with OVFreeSignInfo before using the record again.
  if (pInfo != nullptr)
    pInfo->isFilled = 0;
  InputBlob sign;
  if (!sign.Take(pszSign, pSign, dwSignLength))
    return Fail(DataMessage(), OV_ERROR_DATA_FORMAT);
  // utc is the storage for the converted time and pGiven is what the core receives. As pGiven may
  // point into utc, both have to live until the verification returns.
  SYSTEMTIME utc = {};
  const SYSTEMTIME* pGiven = nullptr;
  if (!CallersTimeToUTC(pTime, &utc, &pGiven))
    return Fail(DataMessage(), OV_ERROR_DATA_FORMAT);
  // The caller's data, or an empty blob the core puts a content copy in.
  Blob data = {call.bInternal ? 0 : call.dwDataLength, call.bInternal ? nullptr : const_cast<BYTE*>(call.pData)};
  ContentBlob copied;
  DWORD r = 0;
  // A non-null certificate pointer picks the road. Without one the signer comes from the index and
  // the signed data, and bSkipCertificateCheck is not looked at: VerifySignedData has no parameter
  // for it.
  if (pCertificate != nullptr) {
    Blob encoded = {dwCertificateLength, const_cast<BYTE*>(pCertificate)};
    CertificateRef certificate;
    // A certificate pointer with a zero length is an error, not the same as no certificate.
    // Falling back to the other road would verify without the restriction the caller asked for.
    if (dwCertificateLength == 0 || !ThePKIFormats()->DecodeCertificate(&encoded, certificate.out()) || !certificate)
      return Fail(DataMessage(), OV_ERROR_DATA_FORMAT);
    VerificationOptions options;
    options.dwSignerIndex = dwSignerIndex;
    options.pGivenTime = pGiven;
    options.bOffline = bOffline != FALSE;
    options.bSecondOption = bSecondOption != FALSE;
    // The sense is turned round: the exports take a "skip" flag and the core takes a "check" flag,
    // so a zero from the caller means that the certificate is checked.
    options.bCheckCertificate = bSkipCertificateCheck == FALSE;
    VerificationResults results;
    results.pInfo = pInfo;
    r = VerifySignedDataWithParams(sign.Get(), &data, certificate.get(), options, results);
  } else {
    r = VerifySignedData(sign.Get(), &data, nullptr, nullptr, nullptr, pInfo, nullptr, dwSignerIndex, pGiven,
                         bOffline, bSecondOption);
  }
  // Comes before the result is tested, so a copy made by a verification that then failed is freed
  // too. For a detached check data.data still equals call.pData, copied stays empty and the
  // caller's bytes are not freed. The Internal forms always take the blob over, as they pass in no
  // data of their own.
  if (data.data != call.pData || call.bInternal)
    copied.b = data;
  // The outputs are written only after success, and only when both are given. With either one
  // missing the call still succeeds and the content is dropped.
  if (r == 0 && call.bInternal && call.ppData != nullptr && call.pdwDataLength != nullptr) {
    // Empty content is a valid result, given as a null pointer with length 0.
    if (copied.b.length == 0) {
      *call.ppData = nullptr;
      *call.pdwDataLength = 0;
    } else {
      r = HandOutResult(copied.b.data, copied.b.length, nullptr, call.ppData, call.pdwDataLength);
    }
    // The verification had already succeeded and may have filled the record. Since the call as a
    // whole now fails, the record is released, keeping the rule that a failure leaves no filled
    // record.
    if (r != 0 && pInfo != nullptr)
      FreeSignInfoRecord(pInfo);
  }
  return r == 0 ? 0 : Fail(DataMessage(), r);
}

// Decodes the signature itself first, only to learn the signer's key kind and digest. With these
// it checks the hash length and picks one of three wrappers, each of which gets the encoded
// signature again rather than the decoded objects.
DWORD VerifyHashBody(const char* pszHash, const BYTE* pHash, DWORD dwHashLength, DWORD dwSignerIndex,
                     const char* pszSign, const BYTE* pSign, DWORD dwSignLength, const SYSTEMTIME* pTime,
                     BOOL bOffline, BOOL bSecondOption, OrvelSignInfo* pInfo) {
  if (pInfo != nullptr)
    pInfo->isFilled = 0;
  InputBlob hash, sign;
  if (!hash.Take(pszHash, pHash, dwHashLength) || !sign.Take(pszSign, pSign, dwSignLength))
    return Fail(HashMessage(), OV_ERROR_DATA_FORMAT);
  SPKIFormats* pFormats = ThePKIFormats();
  // Declared outside the block because only these three numbers outlive it; the decoded signed
  // data, certificate and signer are released at its end.
  DWORD dwKeyKind = 0, dwFamily = 0, dwDigestSize = 0;
  {
    ov::RefHolder<IPKISignedData> sd;
    if (!pFormats->DecodeSignedDataAny(0, sign.Get(), sd.out(), nullptr, nullptr) || !sd)
      return Fail(HashMessage(), OV_ERROR_DATA_FORMAT);
    CertificateRef certificate;
    // The index is first turned into a certificate and the signer is then looked up by that
    // certificate. The code of this step is passed on unchanged.
    if (DWORD r = GetSignedDataSignerCertificate(nullptr, certificate.out(), dwSignerIndex, sd.get()))
      return Fail(HashMessage(), r);
    ov::RefHolder<IPKISignerInfo> signer;
    if (!pFormats->FindSignerByCertificate(sd.get(), certificate.get(), signer.out()) || !signer ||
        signer->GetKeyKind(&dwKeyKind) != 0 ||
        !pFormats->GetSignerDigestInfo(signer.get(), TRUE, &dwFamily, &dwDigestSize))
      return Fail(HashMessage(), OV_ERROR_DATA_FORMAT);
  }
  SYSTEMTIME utc = {};
  const SYSTEMTIME* pGiven = nullptr;
  if (!CallersTimeToUTC(pTime, &utc, &pGiven))
    return Fail(HashMessage(), OV_ERROR_DATA_FORMAT);
  const DWORD n = hash.Get()->length;
  const BYTE* p = hash.Get()->data;
  DWORD r = 0;
  if (dwKeyKind == PKI_KEY_RSA || dwKeyKind == PKI_KEY_ECDSA) {
    // Two different refusals follow. A length outside this list is a bad parameter: 24 bytes, for
    // instance. A listed length that differs from the signer's digest, counted in bits, is a data
    // format error: 20 bytes give 160, which does not match a 256-bit digest.
    if (n != 20 && n != 28 && n != 32 && n != 48 && n != 64)
      return Fail(HashMessage(), OV_ERROR_BAD_PARAMETER);
    // A hash of another length than the signer's digest is not the one it signed.
    if (dwFamily != 2 || n * 8 != dwDigestSize)
      return Fail(HashMessage(), OV_ERROR_DATA_FORMAT);
    // The two wrappers below are given no length, so they get a buffer of the longest accepted
    // size instead of the caller's pointer. The list above caps n at 64, which keeps the copy
    // inside it; a 20-byte hash leaves 44 zero bytes behind it. Accepting a longer digest means
    // enlarging this buffer as well.
    BYTE padded[64] = {};
    memcpy(padded, p, n);
    r = dwKeyKind == PKI_KEY_RSA ? VerifySignedDataHashRSA(sign.Get(), padded, nullptr, nullptr, nullptr, pInfo,
                                                           nullptr, dwSignerIndex, pGiven, bOffline, bSecondOption)
                                 : VerifySignedDataHashECDSA(sign.Get(), padded, nullptr, nullptr, nullptr, pInfo,
                                                             nullptr, dwSignerIndex, pGiven, bOffline, bSecondOption);
  } else if (dwKeyKind == PKI_KEY_NATIONAL && (dwFamily == 1 || dwFamily == 3)) {
    // Here the length is passed to the wrapper, so no padding is needed. Family 1 has a single
    // length, while family 3 has three: 48 bytes are refused for the first and accepted for the
    // second.
    const bool bFits = dwFamily == 1 ? n == 32 : (n == 32 || n == 48 || n == 64);
    if (!bFits)
      return Fail(HashMessage(), OV_ERROR_BAD_PARAMETER);
    r = VerifySignedDataHash(sign.Get(), p, n, nullptr, nullptr, nullptr, pInfo, nullptr, dwSignerIndex, pGiven,
                             bOffline, bSecondOption);
  } else {
    // Reached by any other key kind, and by a national key whose signer uses a digest of another
    // family.
    return Fail(HashMessage(), OV_ERROR_BAD_PARAMETER);
  }
  return r == 0 ? 0 : Fail(HashMessage(), r);
}

// Picks between streaming and reading whole files. In the second case the signature itself decides
// what pszDataFile means: the input of a detached check, or the optional output for attached
// content.
DWORD VerifyFileBody(DWORD dwSignerIndex, const char* pszSignFile, const char* pszDataFile, const SYSTEMTIME* pTime,
                     BOOL bOffline, BOOL bSecondOption, OrvelSignInfo* pInfo) {
  if (pInfo != nullptr)
    pInfo->isFilled = 0;
  SYSTEMTIME utc = {};
  const SYSTEMTIME* pGiven = nullptr;
  if (!CallersTimeToUTC(pTime, &utc, &pGiven))
    return Fail(FileMessage(), OV_ERROR_DATA_FORMAT);
  // One large file is enough, since a small detached signature may cover a large data file.
  // pszDataFile may be null here when the caller wants no output.
  if (IsLargeFile(pszSignFile) || IsLargeFile(pszDataFile)) {
    LargeSignInfo holder;
    LargeVerifyOptions options;
    options.dwSignerIndex = dwSignerIndex;
    options.pTime = pGiven;
    options.bOffline = bOffline;
    options.bSecondOption = bSecondOption;
    options.bWriteData = TRUE;
    const DWORD r = RunFileOperation([&](const FileReport& report) {
      return VerifyLargeFile(pszSignFile, pszDataFile, pInfo != nullptr ? &holder : nullptr, options, report);
    });
    // The streaming code fills a local holder, and the caller's record is touched only on success.
    // After a failure it keeps the isFilled of 0 set at the top.
    if (r == 0 && pInfo != nullptr)
      *pInfo = holder.info;
    return r;
  }
  BYTE* pSign = nullptr;
  DWORD dwSign = 0;
  if (!ReadFileData(pszSignFile, &pSign, &dwSign, 0)) {
    ReportError(OV_TEXT("Виникла помилка при зчитуванні файла з підписом"), 0, FALSE);
    return OV_ERROR_BAD_PARAMETER;
  }
  // Both buffers come from ReadFileData and are released with delete[] on every return below.
  // Attached content is adapter memory and goes to a ContentBlob instead; the two kinds must not
  // be mixed.
  struct Buffers {
    BYTE* pSign;
    BYTE* pData = nullptr;
    ~Buffers() {
      delete[] pSign;
      delete[] pData;
    }
  } buffers{pSign};
  const Blob sign = {dwSign, pSign};
  BOOL bDetached = FALSE;
  if (DWORD r = IsSignedDataDetached(&sign, &bDetached))
    return Fail(FileMessage(), r);
  Blob data = {0, nullptr};
  if (bDetached) {
    DWORD dwData = 0;
    if (!ReadFileData(pszDataFile, &buffers.pData, &dwData, 1)) {
      ReportError(OV_TEXT("Виникла помилка при зчитуванні файла з даними"), 0, FALSE);
      return OV_ERROR_BAD_PARAMETER;
    }
    data = {dwData, buffers.pData};
  }
  // data works both ways: for a detached signature it brings in the file's bytes, for an attached
  // one it goes in empty and comes back holding the content.
  const DWORD r = VerifySignedData(&sign, &data, nullptr, nullptr, nullptr, pInfo, nullptr, dwSignerIndex, pGiven,
                                   bOffline, bSecondOption);
  ContentBlob content;
  // Taken over before r is tested, so the content is freed after a failure too. In the detached
  // case data points at buffers.pData, which Buffers already frees.
  if (!bDetached)
    content.b = data;
  if (r != 0)
    return Fail(FileMessage(), r);
  // Writing comes after the verification, so on this road content whose signature failed never
  // reaches the disk.
  if (!bDetached && !WriteContentFile(pszDataFile, content.b)) {
    // The signature was good but the call fails, so the record filled a moment ago is released
    // before the error is returned.
    if (pInfo != nullptr)
      FreeSignInfoRecord(pInfo);
    ReportError(OV_TEXT("Виникла помилка при записі файла з даними"), 0, FALSE);
    return OV_ERROR_BAD_PARAMETER;
  }
  return 0;
}

namespace {

// The shared road of the data exports that take no certificate. It passes a null certificate, and
// with it the skip flag has no effect.
DWORD VerifyData(const DataCall& call, DWORD dwSignerIndex, const char* pszSign, const BYTE* pSign,
                 DWORD dwSignLength, const SYSTEMTIME* pTime, BOOL bOffline, BOOL bSecondOption,
                 OrvelSignInfo* pInfo) {
  return OVExport({{call.pData, call.dwDataLength}, {pSign, dwSignLength, pszSign}}, [&]() -> DWORD {
    return VerifyDataBody(call, dwSignerIndex, pszSign, pSign, dwSignLength, pTime, bOffline, bSecondOption, nullptr,
                          0, FALSE, pInfo);
  });
}

}  // namespace

// The plain form stands for signer 0, no given time, and neither offline nor the second option.
// The other exports open up these defaults one by one.
OV_EXPORT OVErrorCode OVVerifyData(const BYTE* pData, DWORD dwDataLength, const char* pszSign, const BYTE* pSign,
                                   DWORD dwSignLength, OrvelSignInfo* pInfo) {
  return VerifyData({pData, dwDataLength, false, nullptr, nullptr}, 0, pszSign, pSign, dwSignLength, nullptr, FALSE,
                    FALSE, pInfo);
}

// The Internal forms pass a DataCall with no data and bInternal set, which is what makes the body
// hand the content out through ppData.
OV_EXPORT OVErrorCode OVVerifyDataInternal(const char* pszSign, const BYTE* pSign, DWORD dwSignLength, BYTE** ppData,
                                           DWORD* pdwDataLength, OrvelSignInfo* pInfo) {
  return VerifyData({nullptr, 0, true, ppData, pdwDataLength}, 0, pszSign, pSign, dwSignLength, nullptr, FALSE, FALSE,
                    pInfo);
}

OV_EXPORT OVErrorCode OVVerifyDataSpecific(const BYTE* pData, DWORD dwDataLength, DWORD dwSignerIndex,
                                           const char* pszSign, const BYTE* pSign, DWORD dwSignLength,
                                           OrvelSignInfo* pInfo) {
  return VerifyData({pData, dwDataLength, false, nullptr, nullptr}, dwSignerIndex, pszSign, pSign, dwSignLength,
                    nullptr, FALSE, FALSE, pInfo);
}

OV_EXPORT OVErrorCode OVVerifyDataInternalSpecific(DWORD dwSignerIndex, const char* pszSign, const BYTE* pSign,
                                                   DWORD dwSignLength, BYTE** ppData, DWORD* pdwDataLength,
                                                   OrvelSignInfo* pInfo) {
  return VerifyData({nullptr, 0, true, ppData, pdwDataLength}, dwSignerIndex, pszSign, pSign, dwSignLength, nullptr,
                    FALSE, FALSE, pInfo);
}

// Goes straight to VerifyDataBody, because VerifyData has no room for the certificate and the skip
// flag.
OV_EXPORT OVErrorCode OVVerifyDataWithParams(const BYTE* pData, DWORD dwDataLength, DWORD dwSignerIndex,
                                             const char* pszSign, const BYTE* pSign, DWORD dwSignLength,
                                             const SYSTEMTIME* pTime, BOOL bOffline, BOOL bSecondOption,
                                             const BYTE* pCertificate, DWORD dwCertificateLength,
                                             BOOL bSkipCertificateCheck, OrvelSignInfo* pInfo) {
  return OVExport({{pData, dwDataLength}, {pSign, dwSignLength, pszSign}, {pCertificate, dwCertificateLength}},
                  [&]() -> DWORD {
                    return VerifyDataBody({pData, dwDataLength, false, nullptr, nullptr}, dwSignerIndex, pszSign,
                                          pSign, dwSignLength, pTime, bOffline, bSecondOption, pCertificate,
                                          dwCertificateLength, bSkipCertificateCheck, pInfo);
                  });
}

OV_EXPORT OVErrorCode OVVerifyDataInternalWithParams(DWORD dwSignerIndex, const char* pszSign, const BYTE* pSign,
                                                     DWORD dwSignLength, const SYSTEMTIME* pTime, BOOL bOffline,
                                                     BOOL bSecondOption, const BYTE* pCertificate,
                                                     DWORD dwCertificateLength, BOOL bSkipCertificateCheck,
                                                     BYTE** ppData, DWORD* pdwDataLength, OrvelSignInfo* pInfo) {
  return OVExport({{pSign, dwSignLength, pszSign}, {pCertificate, dwCertificateLength}}, [&]() -> DWORD {
    return VerifyDataBody({nullptr, 0, true, ppData, pdwDataLength}, dwSignerIndex, pszSign, pSign, dwSignLength,
                          pTime, bOffline, bSecondOption, pCertificate, dwCertificateLength, bSkipCertificateCheck,
                          pInfo);
  });
}

// Giving a time also makes the check offline, through `pTime != nullptr`. With a null pTime the
// call equals OVVerifyDataSpecific. Callers who want a given time and online checks use the Ex
// form, which takes the two separately.
OV_EXPORT OVErrorCode OVVerifyDataOnTime(const BYTE* pData, DWORD dwDataLength, DWORD dwSignerIndex,
                                         const char* pszSign, const BYTE* pSign, DWORD dwSignLength,
                                         const SYSTEMTIME* pTime, OrvelSignInfo* pInfo) {
  return VerifyData({pData, dwDataLength, false, nullptr, nullptr}, dwSignerIndex, pszSign, pSign, dwSignLength,
                    pTime, pTime != nullptr, FALSE, pInfo);
}

OV_EXPORT OVErrorCode OVVerifyDataOnTimeEx(const BYTE* pData, DWORD dwDataLength, DWORD dwSignerIndex,
                                           const char* pszSign, const BYTE* pSign, DWORD dwSignLength,
                                           const SYSTEMTIME* pTime, BOOL bOffline, BOOL bSecondOption,
                                           OrvelSignInfo* pInfo) {
  return VerifyData({pData, dwDataLength, false, nullptr, nullptr}, dwSignerIndex, pszSign, pSign, dwSignLength,
                    pTime, bOffline, bSecondOption, pInfo);
}

OV_EXPORT OVErrorCode OVVerifyDataInternalOnTime(DWORD dwSignerIndex, const char* pszSign, const BYTE* pSign,
                                                 DWORD dwSignLength, const SYSTEMTIME* pTime, BYTE** ppData,
                                                 DWORD* pdwDataLength, OrvelSignInfo* pInfo) {
  return VerifyData({nullptr, 0, true, ppData, pdwDataLength}, dwSignerIndex, pszSign, pSign, dwSignLength, pTime,
                    pTime != nullptr, FALSE, pInfo);
}

OV_EXPORT OVErrorCode OVVerifyDataInternalOnTimeEx(DWORD dwSignerIndex, const char* pszSign, const BYTE* pSign,
                                                   DWORD dwSignLength, const SYSTEMTIME* pTime, BOOL bOffline,
                                                   BOOL bSecondOption, BYTE** ppData, DWORD* pdwDataLength,
                                                   OrvelSignInfo* pInfo) {
  return VerifyData({nullptr, 0, true, ppData, pdwDataLength}, dwSignerIndex, pszSign, pSign, dwSignLength, pTime,
                    bOffline, bSecondOption, pInfo);
}

// The other three hash exports call this one, so the guard and the argument list are written once
// for all of them.
OV_EXPORT OVErrorCode OVVerifyHashOnTimeEx(const char* pszHash, const BYTE* pHash, DWORD dwHashLength,
                                           DWORD dwSignerIndex, const char* pszSign, const BYTE* pSign,
                                           DWORD dwSignLength, const SYSTEMTIME* pTime, BOOL bOffline,
                                           BOOL bSecondOption, OrvelSignInfo* pInfo) {
  return OVExport({{pHash, dwHashLength, pszHash}, {pSign, dwSignLength, pszSign}}, [&]() -> DWORD {
    return VerifyHashBody(pszHash, pHash, dwHashLength, dwSignerIndex, pszSign, pSign, dwSignLength, pTime, bOffline,
                          bSecondOption, pInfo);
  });
}

OV_EXPORT OVErrorCode OVVerifyHash(const char* pszHash, const BYTE* pHash, DWORD dwHashLength, const char* pszSign,
                                   const BYTE* pSign, DWORD dwSignLength, OrvelSignInfo* pInfo) {
  return OVVerifyHashOnTimeEx(pszHash, pHash, dwHashLength, 0, pszSign, pSign, dwSignLength, nullptr, FALSE, FALSE,
                              pInfo);
}

OV_EXPORT OVErrorCode OVVerifyHashSpecific(const char* pszHash, const BYTE* pHash, DWORD dwHashLength,
                                           DWORD dwSignerIndex, const char* pszSign, const BYTE* pSign,
                                           DWORD dwSignLength, OrvelSignInfo* pInfo) {
  return OVVerifyHashOnTimeEx(pszHash, pHash, dwHashLength, dwSignerIndex, pszSign, pSign, dwSignLength, nullptr,
                              FALSE, FALSE, pInfo);
}

OV_EXPORT OVErrorCode OVVerifyHashOnTime(const char* pszHash, const BYTE* pHash, DWORD dwHashLength,
                                         DWORD dwSignerIndex, const char* pszSign, const BYTE* pSign,
                                         DWORD dwSignLength, const SYSTEMTIME* pTime, OrvelSignInfo* pInfo) {
  return OVVerifyHashOnTimeEx(pszHash, pHash, dwHashLength, dwSignerIndex, pszSign, pSign, dwSignLength, pTime,
                              pTime != nullptr, FALSE, pInfo);
}

// The remaining file exports end here. OVExport gets no list of buffers, as the inputs are only
// names and the files are opened inside the body.
OV_EXPORT OVErrorCode OVVerifyFileOnTimeEx(DWORD dwSignerIndex, const char* pszSignFile, const char* pszDataFile,
                                           const SYSTEMTIME* pTime, BOOL bOffline, BOOL bSecondOption,
                                           OrvelSignInfo* pInfo) {
  return OVExport([&]() -> DWORD {
    return VerifyFileBody(dwSignerIndex, pszSignFile, pszDataFile, pTime, bOffline, bSecondOption, pInfo);
  });
}

OV_EXPORT OVErrorCode OVVerifyFile(const char* pszSignFile, const char* pszDataFile, OrvelSignInfo* pInfo) {
  return OVVerifyFileOnTimeEx(0, pszSignFile, pszDataFile, nullptr, FALSE, FALSE, pInfo);
}

OV_EXPORT OVErrorCode OVVerifyFileSpecific(DWORD dwSignerIndex, const char* pszSignFile, const char* pszDataFile,
                                           OrvelSignInfo* pInfo) {
  return OVVerifyFileOnTimeEx(dwSignerIndex, pszSignFile, pszDataFile, nullptr, FALSE, FALSE, pInfo);
}

OV_EXPORT OVErrorCode OVVerifyFileOnTime(DWORD dwSignerIndex, const char* pszSignFile, const char* pszDataFile,
                                         const SYSTEMTIME* pTime, OrvelSignInfo* pInfo) {
  return OVVerifyFileOnTimeEx(dwSignerIndex, pszSignFile, pszDataFile, pTime, pTime != nullptr, FALSE, pInfo);
}

// Returns nothing, so a missing record is told to the user through ReportError. In a library that
// is not initialised the call ends silently.
OV_EXPORT void OVShowSignInfo(OrvelSignInfo* pInfo) {
  OVGuardVoid([&] {
    if (!OVCheckInitialized())
      return;
    // Relies on the flag each body clears at its start, so a record left by a failed verification
    // is reported as absent instead of being shown.
    if (pInfo == nullptr || pInfo->isFilled == 0) {
      ReportError(OV_TEXT("Інформація про підписувача відсутня"), 0, FALSE);
      return;
    }
    ShowSignInfoDialog(pInfo, 1, nullptr, nullptr);
  });
}

// Unlike OVShowSignInfo it does not test for initialisation, and it hands even a null pointer on
// to FreeSignInfoRecord.
OV_EXPORT void OVFreeSignInfo(OrvelSignInfo* pInfo) {
  OVGuardVoid([&] { FreeSignInfoRecord(pInfo); });
}

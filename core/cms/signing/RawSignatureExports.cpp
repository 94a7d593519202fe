// ov: own unit (file-local names shared with other files)
// The C exports of raw signatures: signing data, a hash or a file with the
// current key in the signing-export frame, and checking a raw signature
// against a given certificate or the store's.

#include <cstring>
#include <memory>

#include "RefHolder.h"
#include "SecureWipe.h"
#include "cms/signing/RawSignatures.h"
#include "cms/signing/SigningExportFrame.h"
#include "cms/verification/SignatureVerification.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "formats/codecs/TextCodecs.h"
#include "frame/ExportGuard.h"
#include "frame/FileHelpers.h"
#include "frame/FrameText.h"
#include "frame/OperatorMessages.h"
#include "ovsign.h"

namespace {

// Funnels the signing exports through RawSign and the checking exports through RawVerify; in both,
// a null data blob selects the hash form. Signing runs as a callback of RunSigningExport, which
// hands over the key, certificate and scope that MakeRawSignature needs. Checking first turns the
// signature, and the hash if there is one, into bytes through RawInput, then calls
// VerifyRawSignature and fills the caller's sign info. The file exports load the data file whole
// and join the same paths, with the signature file holding the text form.
const char* VerifyDataMessage() { return OV_TEXT("Виникла помилка при перевірці підпису даних"); }
const char* VerifyHashMessage() { return OV_TEXT("Виникла помилка при перевірці підпису геша"); }

// Gives the code back unchanged, so a caller reports and returns in one statement.
DWORD Fail(const char* pszMessage, DWORD dwCode) {
  ReportError(pszMessage, dwCode, FALSE);
  return dwCode;
}

// An input given as Base64 text or as bytes; a decoded one is wiped and
// freed at scope end.
class RawInput {
 public:
  RawInput() = default;
  // A copy would hold the same m_decoded pointer, and both destructors would free it.
  RawInput(const RawInput&) = delete;
  RawInput& operator=(const RawInput&) = delete;
  ~RawInput() {
    // Only the decoded buffer is owned. Bytes given by the caller are reached through m_view alone
    // and are neither wiped nor freed here.
    if (m_decoded.data != nullptr) {
      ov::SecureWipe(m_decoded.data, m_decoded.length);
      CodecFreeMemory(m_decoded.data);
    }
  }
  // FALSE when the text does not decode.
  bool Take(const char* pszText, const BYTE* pBytes, DWORD dwLength) {
    // Text wins when both forms are given; the bytes and their length are then ignored.
    if (pszText != nullptr) {
      if (!Base64Decode(pszText, &m_decoded))
        return false;
      m_view = m_decoded;
      return true;
    }
    // The cast is there only because Blob has a non-const pointer. No copy is made, so the
    // caller's bytes must outlive this object.
    m_view = {dwLength, const_cast<BYTE*>(pBytes)};
    return true;
  }
  // The view may point into the decoded buffer, so it must not be used after this object is gone.
  const Blob* Get() const { return &m_view; }

 private:
  Blob m_view = {0, nullptr};
  Blob m_decoded = {0, nullptr};
};

// The 32-byte hash of the hash forms: 0, or 33.
DWORD ReadHash(const char* pszHash, const BYTE* pHash, DWORD dwHashLength, BYTE* pOut) {
  RawInput hash;
  // Take succeeds even for null bytes, so the pointer is tested apart from the length. A 31-byte
  // or 33-byte hash is refused just as undecodable text is.
  if (!hash.Take(pszHash, pHash, dwHashLength) || hash.Get()->data == nullptr ||
      hash.Get()->length != kGOST34311HashSize)
    return OV_ERROR_DATA_FORMAT;
  // Copied out because a decoded hash is wiped and freed when this function returns; pOut must
  // have room for kGOST34311HashSize bytes.
  memcpy(pOut, hash.Get()->data, kGOST34311HashSize);
  return 0;
}

// Shared by the data, hash and file exports. With pData set the hash arguments are unused; with
// pData null they must give the hash. The signature comes back through whichever output pointers
// are passed on to the frame.
DWORD RawSign(SigningOperation operation, const Blob* pData, const char* pszHash, const BYTE* pHash,
              DWORD dwHashLength, char** ppszSign, BYTE** ppSign, DWORD* pdwSignLength) {
  return RunSigningExport(
      operation, FALSE, TRUE,
      [&](const SigningKey& k, Blob* pOut) -> DWORD {
        if (pData != nullptr)
          return MakeRawSignature(*k.pScope, k.pKey, k.pCertificate, pData, nullptr, pOut);
        BYTE hash[kGOST34311HashSize];
        // Read inside the callback, so a malformed hash leaves through the signing frame like a
        // failure of the signing itself.
        if (DWORD r = ReadHash(pszHash, pHash, dwHashLength, hash))
          return r;
        return MakeRawSignature(*k.pScope, k.pKey, k.pCertificate, nullptr, hash, pOut);
      },
      ppszSign, ppSign, pdwSignLength);
}

// The verification of every form: the signature given, the check, the sign
// info. The search's and check's codes are theirs to report.
DWORD RawVerify(const char* pszMessage, const Blob* pCertificate, const Blob* pData, const char* pszHash,
                const BYTE* pHash, DWORD dwHashLength, const char* pszSign, const BYTE* pSign, DWORD dwSignLength,
                OrvelSignInfo* pInfo) {
  // Cleared before the first check, so that on every error return the caller finds the record
  // marked as empty.
  if (pInfo != nullptr)
    pInfo->isFilled = 0;
  // A missing signature is a bad parameter, while one that is present but does not decode is a
  // format error below.
  if (pszSign == nullptr && (pSign == nullptr || dwSignLength == 0))
    return Fail(pszMessage, OV_ERROR_BAD_PARAMETER);
  RawInput signature;
  if (!signature.Take(pszSign, pSign, dwSignLength))
    return Fail(pszMessage, OV_ERROR_DATA_FORMAT);
  BYTE hash[kGOST34311HashSize];
  // In the data form the hash buffer stays unset, which is why the check below gets a null hash
  // pointer instead of it.
  if (pData == nullptr)
    if (DWORD r = ReadHash(pszHash, pHash, dwHashLength, hash))
      return Fail(pszMessage, r);
  // Holds only pointers to the arguments and to locals of this function, which live until the
  // verification has returned.
  const RawCheck check = {pData, pData == nullptr ? hash : nullptr, signature.Get(), pCertificate};
  SYSTEMTIME signingTime = {};
  ov::RefHolder<IPKICertificate> signer;
  BOOL bLookupCode = FALSE;
  // bLookupCode tells the two kinds of failure apart: when it is set the code is returned without
  // a message here, otherwise it is reported with pszMessage.
  if (DWORD r = VerifyRawSignature(LibraryOperationScope(), check, &signingTime, signer.out(), &bLookupCode))
    return bLookupCode ? r : Fail(pszMessage, r);
  // A failure to fill the record does not undo the verification: the result is still 0, with
  // isFilled left at 0.
  if (pInfo != nullptr)
    pInfo->isFilled = FillSignInfoRecord(pInfo, signer.get(), TRUE, FALSE, &signingTime) ? 1 : 0;
  return 0;
}

}  // namespace

OV_EXPORT OVErrorCode OVRawSignData(const BYTE* pData, DWORD dwDataLength, char** ppszSign, BYTE** ppSign,
                                    DWORD* pdwSignLength) {
  return OVGuard({{pData, dwDataLength}}, [&]() -> DWORD {
    // The blob's address is never null, even if pData is, so RawSign takes the data form and does
    // not look for a hash.
    const Blob data = {dwDataLength, const_cast<BYTE*>(pData)};
    return RawSign(SigningOperation::Data, &data, nullptr, nullptr, 0, ppszSign, ppSign, pdwSignLength);
  });
}

OV_EXPORT OVErrorCode OVRawSignHash(const char* pszHash, const BYTE* pHash, DWORD dwHashLength, char** ppszSign,
                                    BYTE** ppSign, DWORD* pdwSignLength) {
  return OVGuard({{pHash, dwHashLength, pszHash}}, [&]() -> DWORD {
    return RawSign(SigningOperation::Hash, nullptr, pszHash, pHash, dwHashLength, ppszSign, ppSign, pdwSignLength);
  });
}

OV_EXPORT OVErrorCode OVRawSignFile(const char* pszDataFile, const char* pszSignFile) {
  return OVGuard([&]() -> DWORD {
    // Tested before the data file is read, so an uninitialized library gives its own code and not
    // a file error.
    if (!OVCheckInitialized())
      return OV_ERROR_NOT_INITIALIZED;
    WholeFile data;
    if (pszDataFile == nullptr || !data.Read(pszDataFile, 1)) {
      ReportError(OV_TEXT("Виникла помилка при зчитуванні файла з даними"), 0, FALSE);
      return OV_ERROR_BAD_PARAMETER;
    }
    const Blob blob = {data.dwSize, data.pData};
    // Only the text form is asked for. It belongs to this function afterwards and is released with
    // OVFreeMemory below.
    char* pszSign = nullptr;
    if (DWORD r = RawSign(SigningOperation::File, &blob, nullptr, nullptr, 0, &pszSign, nullptr, nullptr))
      return r;
    // A null path counts as a failed write. The length comes from strlen, so the terminating zero
    // is not written to the file.
    const bool bWritten = pszSignFile != nullptr &&
                          WriteFileData(pszSignFile, reinterpret_cast<const BYTE*>(pszSign), strlen(pszSign));
    // Freed before the result is examined, so that both the success and the failure return leave
    // nothing allocated.
    OVFreeMemory(pszSign);
    if (bWritten)
      return 0;
    ReportError(OV_TEXT("Виникла помилка при записі файла з підписом"), 0, FALSE);
    return OV_ERROR_BAD_PARAMETER;
  });
}

OV_EXPORT OVErrorCode OVRawVerifyDataEx(const BYTE* pCertificate, DWORD dwCertificateLength, const BYTE* pData,
                                        DWORD dwDataLength, const char* pszSign, const BYTE* pSign,
                                        DWORD dwSignLength, OrvelSignInfo* pInfo) {
  return OVExport({{pCertificate, dwCertificateLength}, {pData, dwDataLength}, {pSign, dwSignLength, pszSign}},
                  [&]() -> DWORD {
                    const Blob data = {dwDataLength, const_cast<BYTE*>(pData)};
                    const Blob certificate = {dwCertificateLength, const_cast<BYTE*>(pCertificate)};
                    // A null pointer or a zero length means no certificate was given; RawVerify
                    // then gets null and the signer is searched for by the serial tail in the
                    // signature.
                    const bool bGiven = pCertificate != nullptr && dwCertificateLength != 0;
                    return RawVerify(VerifyDataMessage(), bGiven ? &certificate : nullptr, &data, nullptr, nullptr, 0,
                                     pszSign, pSign, dwSignLength, pInfo);
                  });
}

OV_EXPORT OVErrorCode OVRawVerifyData(const BYTE* pData, DWORD dwDataLength, const char* pszSign, const BYTE* pSign,
                                      DWORD dwSignLength, OrvelSignInfo* pInfo) {
  // The empty certificate selects the search for the signer.
  return OVRawVerifyDataEx(nullptr, 0, pData, dwDataLength, pszSign, pSign, dwSignLength, pInfo);
}

OV_EXPORT OVErrorCode OVRawVerifyHash(const char* pszHash, const BYTE* pHash, DWORD dwHashLength,
                                      const char* pszSign, const BYTE* pSign, DWORD dwSignLength,
                                      OrvelSignInfo* pInfo) {
  return OVExport({{pHash, dwHashLength, pszHash}, {pSign, dwSignLength, pszSign}}, [&]() -> DWORD {
    // The null data blob makes RawVerify read the hash arguments.
    return RawVerify(VerifyHashMessage(), nullptr, nullptr, pszHash, pHash, dwHashLength, pszSign, pSign,
                     dwSignLength, pInfo);
  });
}

OV_EXPORT OVErrorCode OVRawVerifyFile(const char* pszSignFile, const char* pszDataFile, OrvelSignInfo* pInfo) {
  return OVExport([&]() -> DWORD {
    char* pszSign = nullptr;
    if (pszSignFile == nullptr || !ReadTextFile(pszSignFile, &pszSign)) {
      ReportError(OV_TEXT("Виникла помилка при зчитуванні файла з підписом"), 0, FALSE);
      return OV_ERROR_BAD_PARAMETER;
    }
    // Takes ownership at once, so the early return for an unreadable data file frees the text as
    // well.
    std::unique_ptr<char[]> sign(pszSign);
    WholeFile data;
    if (pszDataFile == nullptr || !data.Read(pszDataFile, 1)) {
      ReportError(OV_TEXT("Виникла помилка при зчитуванні файла з даними"), 0, FALSE);
      return OV_ERROR_BAD_PARAMETER;
    }
    // The signature goes in as text, with null bytes and length 0, and is decoded in RawVerify.
    // Errors from here on carry the message for data, not one for files.
    return OVRawVerifyDataEx(nullptr, 0, data.pData, data.dwSize, sign.get(), nullptr, 0, pInfo);
  });
}

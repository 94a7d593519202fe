// The C exports that sign with the current key on the RSA and ECDSA roads:
// data (RSA or ECDSA), a ready SHA hash and a file (RSA). They run in the
// international signing-export frame around a key-held core; the current
// key's certificate of the road's kind signs (its own or the one it links
// to).

#include <cstring>

#include "SecureWipe.h"
#include "cms/signing/InternationalSigning.h"
#include "cms/signing/SigningExportFrame.h"
#include "cms/streaming/LargeFileSigning.h"
#include "cms/streaming/LargeFiles.h"
#include "frame/ExportGuard.h"
#include "frame/FileHelpers.h"
#include "frame/FrameText.h"
#include "frame/OperatorMessages.h"
#include "ovsign.h"

namespace {

// A SHA hash in the 64-byte zero-filled buffer the cores take, wiped at
// scope end.
struct ShaHash {
  // The cores get just a pointer and take the length from dwBits, so the bytes past the hash stay
  // zero: a 20-byte hash leaves 44 zero bytes behind it.
  BYTE bytes[64] = {};
  DWORD dwBits = 0;
  ShaHash() = default;
  ShaHash(const ShaHash&) = delete;
  ShaHash& operator=(const ShaHash&) = delete;
  ~ShaHash() { ov::SecureWipe(bytes, sizeof bytes); }
};

// Accepts the byte lengths of the 160, 224, 256, 384 and 512-bit hashes. The largest, 64, is also
// the size of ShaHash::bytes, so a length accepted here fits that buffer.
bool IsShaLength(size_t length) {
  return length == 20 || length == 28 || length == 32 || length == 48 || length == 64;
}

// Shared body of the two data exports. dwKind goes to the frame and also picks the core inside the
// callback, so the key kind the frame works with and the signing road agree. Reporting and the
// text or binary output are left to the frame.
DWORD SignData(DWORD dwKind, const BYTE* pData, DWORD dwDataLength, BOOL bAddCertificate, BOOL bExternal,
               char** ppszSign, BYTE** ppSign, DWORD* pdwSignLength) {
  // Borrows the caller's memory without a copy. The cast is there because Blob holds a non-const
  // pointer; the cores take it as a const Blob.
  const Blob data = {dwDataLength, const_cast<BYTE*>(pData)};
  return RunInternationalSigningExport(
      SigningOperation::Data, dwKind, FALSE,
      [&](const SigningKey& k, Blob* pOut) {
        const BOOL bAdd = bAddCertificate ? TRUE : FALSE, bDetached = bExternal ? TRUE : FALSE;
        // The closing FALSE is bNoContentTimeStamp: these exports have no parameter for it, so a
        // content time stamp stays allowed.
        return dwKind == PKI_KEY_RSA ? SignDataRSAWithKey(k.pKey, k.pCertificate, &data, bDetached, pOut, bAdd, FALSE)
                                     : SignDataECDSAWithKey(k.pKey, k.pCertificate, &data, bDetached, pOut, bAdd,
                                                            FALSE);
      },
      ppszSign, ppSign, pdwSignLength);
}

}  // namespace

OV_EXPORT OVErrorCode OVSignDataRSA(const BYTE* pData, DWORD dwDataLength, BOOL bAddCertificate, BOOL bExternal,
                                    char** ppszSign, BYTE** ppSign, DWORD* pdwSignLength) {
  return OVGuard({{pData, dwDataLength}}, [&]() -> DWORD {
    return SignData(PKI_KEY_RSA, pData, dwDataLength, bAddCertificate, bExternal, ppszSign, ppSign, pdwSignLength);
  });
}

OV_EXPORT OVErrorCode OVSignDataECDSA(const BYTE* pData, DWORD dwDataLength, BOOL bAddCertificate, BOOL bExternal,
                                      char** ppszSign, BYTE** ppSign, DWORD* pdwSignLength) {
  return OVGuard({{pData, dwDataLength}}, [&]() -> DWORD {
    return SignData(PKI_KEY_ECDSA, pData, dwDataLength, bAddCertificate, bExternal, ppszSign, ppSign,
                    pdwSignLength);
  });
}

OV_EXPORT OVErrorCode OVSignHashRSA(const char* pszHash, const BYTE* pHash, DWORD dwHashLength, char** ppszSign,
                                    BYTE** ppSign, DWORD* pdwSignLength) {
  return OVExport({{pHash, dwHashLength, pszHash}}, [&]() -> DWORD {
    const char* pszFailure = SigningTextsOf(SigningOperation::Hash).pszFailure;
    // Lives outside the inner block because the signing callback below reads it by reference after
    // the input object has gone.
    ShaHash hash;
    {
      // The decoded input is confined to this block: it is destroyed before signing starts, and
      // just the copy in `hash` is carried on.
      SigningInput input;
      if (DWORD r = input.Read(SigningOperation::Hash, pszHash, pHash, dwHashLength))
        return r;
      // Must come before the copy: it rejects missing data and keeps memcpy within the 64 bytes. A
      // 33-byte input, for example, ends here with OV_ERROR_DATA_FORMAT.
      if (input.Get()->data == nullptr || !IsShaLength(input.Get()->length)) {
        ReportError(pszFailure, OV_ERROR_DATA_FORMAT, FALSE);
        return OV_ERROR_DATA_FORMAT;
      }
      memcpy(hash.bytes, input.Get()->data, input.Get()->length);
      // The cores count in bits: 32 bytes become 256.
      hash.dwBits = (DWORD)input.Get()->length * 8;
    }
    return RunInternationalSigningExport(
        SigningOperation::Hash, PKI_KEY_RSA, FALSE,
        [&](const SigningKey& k, Blob* pOut) {
          // TRUE adds the certificate to the signature, since this export gives its caller no
          // choice. The signature is detached, as hash mode has no data to put inside.
          return SignHashRSAWithKey(k.pKey, k.pCertificate, hash.dwBits, hash.bytes, pOut, TRUE);
        },
        ppszSign, ppSign, pdwSignLength);
  });
}

OV_EXPORT OVErrorCode OVSignFileRSA(const char* pszDataFile, const char* pszSignFile, BOOL bExternal) {
  return OVExport([&]() -> DWORD {
    // Large files branch off before anything is read into memory; the code below holds the whole
    // file at once.
    if (IsLargeFile(pszDataFile))
      return SignLargeFileExport(PKI_KEY_RSA, pszDataFile, pszSignFile, nullptr, bExternal ? TRUE : FALSE, FALSE);
    WholeFile data;
    if (!data.Read(pszDataFile, 1)) {
      ReportError(OV_TEXT("Виникла помилка при зчитуванні файла з даними"), 0, FALSE);
      return OV_ERROR_BAD_PARAMETER;
    }
    // Points into the memory of `data`, so `data` has to outlive the SignIntoFile call that runs
    // the callbacks.
    const Blob blob = {data.dwSize, data.pData};
    return SignIntoFile(
        [&](BYTE** ppSign, DWORD* pdwSign) {
          // Two nested callbacks: SignIntoFile supplies the places for the binary signature, the
          // frame fills them from the core's blob. The null text output means no text form is
          // asked for.
          return RunInternationalSigningExport(
              SigningOperation::File, PKI_KEY_RSA, FALSE,
              [&](const SigningKey& k, Blob* pOut) {
                return SignDataRSAWithKey(k.pKey, k.pCertificate, &blob, bExternal ? TRUE : FALSE, pOut, TRUE, FALSE);
              },
              nullptr, ppSign, pdwSign);
        },
        pszSignFile);
  });
}

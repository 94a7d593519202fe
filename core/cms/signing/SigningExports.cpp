// The one-shot C exports that sign with the library's current key under the
// national algorithm (OVSignData also with an RSA or ECDSA key): data, a
// ready GOST 34.311 hash, a file, and the append forms that add the current key's signer to an existing signature. Each
// runs in the signing-export frame around a key-held core. Inputs are read
// before the frame, so that a bad input is reported once, with its own text.

#include <cstring>

#include "SecureWipe.h"
#include "cms/CryptoServices.h"
#include "cms/protection/DataProtection.h"
#include "cms/signing/InternationalSigning.h"
#include "cms/signing/SignedDataBuilder.h"
#include "cms/signing/SigningExportFrame.h"
#include "cms/streaming/LargeFileSigning.h"
#include "cms/streaming/LargeFiles.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "frame/ExportGuard.h"
#include "frame/FileHelpers.h"
#include "frame/FrameText.h"
#include "frame/OperatorMessages.h"
#include "ovsign.h"

namespace {

// Implements exported calls that sign data, files and ready hashes, or add a signer to an existing
// signature. Each body runs inside OVGuard, gathers its input into blobs and passes a lambda to
// the signing frame, which picks the key, calls the lambda and hands out or stores the result;
// large files go to the streaming code instead. The lambdas capture locals by reference, which
// holds because the frame calls them before the export returns. The exports differ mainly in the
// flags they pass: whether the usability check may be skipped, whether the GOST 34.311 hash is
// forced, and whether the data stands apart from the signature.
constexpr DWORD kHashLength = 32;

// The operator's report carries code 0 while the caller gets OV_ERROR_BAD_PARAMETER, matching what
// SignIntoFile does when a write fails.
DWORD ReportFileError(const char* pszMessage) {
  ReportError(pszMessage, 0, FALSE);
  return OV_ERROR_BAD_PARAMETER;
}

// A hash wiped at scope end.
struct SecretHash {
  BYTE bytes[kHashLength] = {};
  // Copying is deleted so that no second copy of the hash can escape the wipe.
  SecretHash() = default;
  SecretHash(const SecretHash&) = delete;
  SecretHash& operator=(const SecretHash&) = delete;
  // Being a destructor, this also covers the early returns, such as a previous signature that
  // fails to decode in OVAppendSignHash.
  ~SecretHash() { ov::SecureWipe(bytes, sizeof bytes); }
};

// The hash of the hash exports: 32 bytes, from the text or the bytes; a
// failure is reported with the hash operation's text.
DWORD ReadHash(const char* pszHash, const BYTE* pHash, DWORD dwHashLength, BYTE* pOut) {
  // The decoded copy belongs to this local object and goes away on return, so the hash lives on
  // only in the caller's pOut, which must have room for 32 bytes.
  SigningInput hash;
  if (DWORD r = hash.Read(SigningOperation::Hash, pszHash, pHash, dwHashLength))
    return r;
  // The length is tested after decoding, so one test serves both forms: a Base64 text of 44
  // characters that decodes to 32 bytes passes, while 31 or 33 bytes are refused. It also catches
  // a call with neither text nor bytes, and it makes the fixed-size copy below valid.
  if (hash.Get()->data == nullptr || hash.Get()->length != kHashLength) {
    ReportError(SigningTextsOf(SigningOperation::Hash).pszFailure, OV_ERROR_DATA_FORMAT, FALSE);
    return OV_ERROR_DATA_FORMAT;
  }
  memcpy(pOut, hash.Get()->data, kHashLength);
  return 0;
}

// The frame's result written to a file instead of handed out.
DWORD SignNationalIntoFile(SigningOperation operation, BOOL bSkipUsableInOCSPFirstMode, const SigningCore& core,
                           const char* pszSignFile) {
  return ::SignIntoFile(
      [&](BYTE** ppSign, DWORD* pdwSign) {
        // A null text output makes the frame hand out raw bytes, which is what goes into the file;
        // the pointers come from SignIntoFile, which also frees the buffer.
        return RunSigningExport(operation, bSkipUsableInOCSPFirstMode, FALSE, core, nullptr, ppSign, pdwSign);
      },
      pszSignFile);
}

// The key kind of the current key's own certificate; 0 without one.
DWORD CurrentCertificateKind() {
  // This hold serves just the question of the kind and ends on return. The frame takes the current
  // key anew and tests that one itself.
  const HeldKey held = TheSigningKeyEnvironment().HoldCurrentKey();
  DWORD dwKind = 0;
  // A missing certificate and a failed query both give 0, which sends OVSignData down the national
  // road, where the frame reports a missing key with the proper text.
  if (held.Certificate() == nullptr || held.Certificate()->GetPublicKeyKind(&dwKind) != 0)
    return 0;
  return dwKind;
}

// OVSignData with an RSA or ECDSA current key: detached, with the
// certificate, the frame's key steps without the national hash choice.
DWORD SignDataInternational(DWORD dwKind, const Blob& data, char** ppszSign, BYTE** ppSign, DWORD* pdwSignLength) {
  return RunInternationalSigningExport(
      SigningOperation::Data, dwKind, TRUE,
      [&](const SigningKey& k, Blob* pOut) {
        // Two branches suffice because OVSignData calls this only for the RSA and ECDSA kinds; a
        // further kind would silently be signed as ECDSA.
        return dwKind == PKI_KEY_RSA ? SignDataRSAWithKey(k.pKey, k.pCertificate, &data, TRUE, pOut, TRUE, FALSE)
                                     : SignDataECDSAWithKey(k.pKey, k.pCertificate, &data, TRUE, pOut, TRUE, FALSE);
      },
      ppszSign, ppSign, pdwSignLength);
}

}  // namespace

OV_EXPORT OVErrorCode OVSignData(const BYTE* pData, DWORD dwDataLength, char** ppszSign, BYTE** ppSign,
                                 DWORD* pdwSignLength) {
  return OVGuard({{pData, dwDataLength}}, [&]() -> DWORD {
    // The frame tests this as well, but CurrentCertificateKind reaches into the key environment
    // before the frame starts, so the test has to come first here.
    if (!OVCheckInitialized())
      return OV_ERROR_NOT_INITIALIZED;
    const Blob data = {dwDataLength, const_cast<BYTE*>(pData)};
    // The kind picks the road. Without this choice an RSA or ECDSA key would reach the national
    // frame and be refused with OV_ERROR_NOT_SUPPORTED.
    const DWORD dwKind = CurrentCertificateKind();
    if (dwKind == PKI_KEY_RSA || dwKind == PKI_KEY_ECDSA)
      return SignDataInternational(dwKind, data, ppszSign, ppSign, pdwSignLength);
    return RunSigningExport(
        SigningOperation::Data, TRUE, FALSE,
        [&](const SigningKey& k, Blob* pOut) {
          return SignDataWithKey(k, &data, SignDataOptions{}, pOut);
        },
        ppszSign, ppSign, pdwSignLength);
  });
}

// Has no initialisation test of its own, since nothing ahead of the frame depends on library
// state. Unlike OVSignData it always takes the national road, so an RSA or ECDSA key is refused
// here.
OV_EXPORT OVErrorCode OVSignDataInternal(BOOL bAddCertificate, const BYTE* pData, DWORD dwDataLength,
                                         char** ppszSign, BYTE** ppSign, DWORD* pdwSignLength) {
  return OVGuard({{pData, dwDataLength}}, [&]() -> DWORD {
    const Blob data = {dwDataLength, const_cast<BYTE*>(pData)};
    return RunSigningExport(
        SigningOperation::Data, TRUE, FALSE,
        [&](const SigningKey& k, Blob* pOut) {
          SignDataOptions options;
          // Not detached: the signature carries the data itself.
          options.bDetached = false;
          // Comparing with FALSE turns any nonzero BOOL, for example 2, into true.
          options.bAddCertificate = bAddCertificate != FALSE;
          return SignDataWithKey(k, &data, options, pOut);
        },
        ppszSign, ppSign, pdwSignLength);
  });
}

OV_EXPORT OVErrorCode OVSignFile(const char* pszDataFile, const char* pszSignFile, BOOL bExternal) {
  return OVGuard([&]() -> DWORD {
    if (!OVCheckInitialized())
      return OV_ERROR_NOT_INITIALIZED;
    // The size is asked before the file is read, so a large file is never loaded whole into
    // memory; the leading 0 selects the national road.
    if (IsLargeFile(pszDataFile))
      return SignLargeFileExport(0, pszDataFile, pszSignFile, nullptr, bExternal ? TRUE : FALSE, FALSE);
    WholeFile data;
    if (!data.Read(pszDataFile, 1))
      return ReportFileError(OV_TEXT("Виникла помилка при зчитуванні файла з даними"));
    // The blob borrows the memory of `data`, so the WholeFile must stay in scope until the signing
    // call below has returned.
    const Blob blob = {data.dwSize, data.pData};
    // FALSE keeps the usability check on even in online-OCSP-first mode, the same as the
    // large-file frame does in RunSigningFileExport.
    return SignNationalIntoFile(
        SigningOperation::File, FALSE,
        [&](const SigningKey& k, Blob* pOut) {
          SignDataOptions options;
          options.bDetached = bExternal != FALSE;
          return SignDataWithKey(k, &blob, options, pOut);
        },
        pszSignFile);
  });
}

OV_EXPORT OVErrorCode OVSignHash(const char* pszHash, const BYTE* pHash, DWORD dwHashLength, char** ppszSign,
                                 BYTE** ppSign, DWORD* pdwSignLength) {
  return OVGuard({{pHash, dwHashLength, pszHash}}, [&]() -> DWORD {
    if (!OVCheckInitialized())
      return OV_ERROR_NOT_INITIALIZED;
    // Declared outside the lambda because the core reads it by reference during the run; it is
    // wiped once the frame has returned.
    SecretHash hash;
    if (DWORD r = ReadHash(pszHash, pHash, dwHashLength, hash.bytes))
      return r;
    // The TRUE for the forced GOST 34.311 hash goes together with the fixed hash kind given to the
    // core: the caller's hash is already computed, so the certificate's own choice cannot apply.
    return RunSigningExport(
        SigningOperation::Hash, FALSE, TRUE,
        [&](const SigningKey& k, Blob* pOut) {
          return SignHashWithKey(*k.pScope, k.pKey, k.pCertificate, HASH_KIND_GOST34311, kHashLength, hash.bytes, pOut, TRUE);
        },
        ppszSign, ppSign, pdwSignLength);
  });
}

OV_EXPORT OVErrorCode OVAppendSign(const BYTE* pData, DWORD dwDataLength, const char* pszPreviousSign,
                                   const BYTE* pPreviousSign, DWORD dwPreviousSignLength, char** ppszSign,
                                   BYTE** ppSign, DWORD* pdwSignLength) {
  return OVGuard({{pData, dwDataLength}, {pPreviousSign, dwPreviousSignLength, pszPreviousSign}}, [&]() -> DWORD {
    if (!OVCheckInitialized())
      return OV_ERROR_NOT_INITIALIZED;
    const Blob data = {dwDataLength, const_cast<BYTE*>(pData)};
    SigningInput previous;
    // `previous` may point straight into the caller's buffer when bytes are given, or own the
    // decoded text; either way it has to outlive the run that reads it through Get().
    if (DWORD r = previous.Read(SigningOperation::Data, pszPreviousSign, pPreviousSign, dwPreviousSignLength))
      return r;
    return RunSigningExport(
        SigningOperation::Data, TRUE, FALSE,
        [&](const SigningKey& k, Blob* pOut) {
          // The new signer uses the hash kind and size the frame derived from the current
          // certificate, not values taken from the previous signature here.
          return AppendSignWithKey(*k.pScope, k.pKey, k.pCertificate, &data, TRUE, previous.Get(), pOut, TRUE, FALSE,
                                   k.qwHashKind, k.dwHashSize);
        },
        ppszSign, ppSign, pdwSignLength);
  });
}

OV_EXPORT OVErrorCode OVAppendSignInternal(BOOL bAddCertificate, const char* pszPreviousSign,
                                           const BYTE* pPreviousSign, DWORD dwPreviousSignLength, char** ppszSign,
                                           BYTE** ppSign, DWORD* pdwSignLength) {
  return OVGuard({{pPreviousSign, dwPreviousSignLength, pszPreviousSign}}, [&]() -> DWORD {
    if (!OVCheckInitialized())
      return OV_ERROR_NOT_INITIALIZED;
    SigningInput previous;
    if (DWORD r = previous.Read(SigningOperation::Data, pszPreviousSign, pPreviousSign, dwPreviousSignLength))
      return r;
    // The skip flag is FALSE here but TRUE in OVAppendSign, so this form checks the key's
    // usability even in online-OCSP-first mode.
    return RunSigningExport(
        SigningOperation::Data, FALSE, FALSE,
        [&](const SigningKey& k, Blob* pOut) {
          // No separate data is passed, so the content to sign has to come from within the
          // previous signature.
          return AppendSignWithKey(*k.pScope, k.pKey, k.pCertificate, nullptr, FALSE, previous.Get(), pOut,
                                   bAddCertificate ? TRUE : FALSE, FALSE, k.qwHashKind, k.dwHashSize);
        },
        ppszSign, ppSign, pdwSignLength);
  });
}

OV_EXPORT OVErrorCode OVAppendSignFile(const char* pszDataFile, const char* pszPreviousSignFile,
                                       const char* pszSignFile, BOOL bExternal) {
  return OVGuard([&]() -> DWORD {
    if (!OVCheckInitialized())
      return OV_ERROR_NOT_INITIALIZED;
    // A large data file (detached) or a large signed file (attached) is
    // streamed.
    if (bExternal ? IsLargeFile(pszDataFile) : IsLargeFile(pszPreviousSignFile))
      return SignLargeFileExport(0, pszDataFile, pszSignFile, pszPreviousSignFile, bExternal ? TRUE : FALSE, TRUE);
    // Both files stay loaded until the signing below ends, as the blobs only point into them.
    WholeFile data, previous;
    // The data file is read only for a detached signature. For an attached one this path never
    // opens it, so its name does not matter here.
    if (bExternal && !data.Read(pszDataFile, 1))
      return ReportFileError(OV_TEXT("Виникла помилка при зчитуванні файла з даними"));
    if (!previous.Read(pszPreviousSignFile, 0))
      return ReportFileError(OV_TEXT("Виникла помилка при зчитуванні файла з підписом"));
    // For an attached signature the first blob describes a file that was not read; the core
    // therefore gets nullptr instead of its address.
    const Blob blob = {data.dwSize, data.pData}, previousBlob = {previous.dwSize, previous.pData};
    return SignNationalIntoFile(
        SigningOperation::File, FALSE,
        [&](const SigningKey& k, Blob* pOut) {
          return AppendSignWithKey(*k.pScope, k.pKey, k.pCertificate, bExternal ? &blob : nullptr, bExternal ? TRUE : FALSE,
                                   &previousBlob, pOut, TRUE, FALSE, k.qwHashKind, k.dwHashSize);
        },
        pszSignFile);
  });
}

OV_EXPORT OVErrorCode OVAppendSignHash(const char* pszHash, const BYTE* pHash, DWORD dwHashLength,
                                       const char* pszPreviousSign, const BYTE* pPreviousSign,
                                       DWORD dwPreviousSignLength, char** ppszSign, BYTE** ppSign,
                                       DWORD* pdwSignLength) {
  return OVGuard(
      {{pHash, dwHashLength, pszHash}, {pPreviousSign, dwPreviousSignLength, pszPreviousSign}}, [&]() -> DWORD {
        if (!OVCheckInitialized())
          return OV_ERROR_NOT_INITIALIZED;
        SecretHash hash;
        SigningInput previous;
        // The hash is read first, so when both inputs are bad the operator sees just the report
        // about the hash.
        if (DWORD r = ReadHash(pszHash, pHash, dwHashLength, hash.bytes))
          return r;
        if (DWORD r = previous.Read(SigningOperation::Hash, pszPreviousSign, pPreviousSign, dwPreviousSignLength))
          return r;
        // As in OVSignHash, the forced hash matches the fixed kind and the 32-byte length given to
        // the core, so the hash fields of `k` are not used.
        return RunSigningExport(
            SigningOperation::Hash, FALSE, TRUE,
            [&](const SigningKey& k, Blob* pOut) {
              return AppendSignHashWithKey(*k.pScope, k.pKey, k.pCertificate, HASH_KIND_GOST34311, kHashLength, hash.bytes,
                                           previous.Get(), pOut, TRUE, FALSE);
            },
            ppszSign, ppSign, pdwSignLength);
      });
}

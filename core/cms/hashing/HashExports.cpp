// The C exports of GOST 34.311 hashing: one-shot over data or a file, a
// stream on the library's implicit hash context, and a stream on a caller's
// hash context; under the default parameters or those of a caller's
// certificate.

#include <string.h>

#include <mutex>
#include <utility>

#include "RefHolder.h"
#include "SecureWipe.h"
#include "cms/CryptoOperationsStartup.h"
#include "cms/CryptoServices.h"
#include "cms/hashing/HashStream.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "formats/keys/SigningKeyEnvironment.h"
#include "frame/ExportGuard.h"
#include "frame/FileHelpers.h"
#include "frame/FrameText.h"
#include "frame/OperatorMessages.h"
#include "ovsign.h"

namespace {

const int kHashStream = 3;

const char* HashMessage() {
  return OV_TEXT("Виникла помилка при гешуванні даних");
}

DWORD Fail(const char* pszMessage, DWORD dwCode) {
  ReportError(pszMessage, dwCode, FALSE);
  return dwCode;
}

using CertificateRef = ov::RefHolder<IPKICertificate>;

DWORD ReportFileUnread() {
  ReportError(OV_TEXT("Виникла помилка при зчитуванні файла з даними"), 0, FALSE);
  return OV_ERROR_BAD_PARAMETER;
}

// NamesNationalHash: whether the certificate's key calls for the national
// hash (codes 1 and 7 to 9), whose parameters it then carries.
bool NamesNationalHash(IPKICertificate* pCertificate) {
  SPKIFormats* pFormats = ThePKIFormats();
  DWORD dwCode = 0;
  return pCertificate != nullptr && pFormats != nullptr &&
         pFormats->GetCertificateHashAlgorithm(pCertificate, &dwCode, nullptr) &&
         (dwCode == 1 || (dwCode >= 7 && dwCode <= 9));
}

// HashCertificate decodes a caller's certificate whose key calls for GOST
// 34.311 (hash codes 1 and 7 to 9: the DSTU 7564 ones hash here with GOST
// 34.311 under the key's S-box). Decoding failures are reported with
// `pszDecodeMessage`, other hash codes with the hashing message; 33 either way.
DWORD HashCertificate(const BYTE* pCertificate, DWORD dwLength, const char* pszDecodeMessage,
                      CertificateRef* pOut) {
  SPKIFormats* pFormats = ThePKIFormats();
  Blob blob = {dwLength, const_cast<BYTE*>(pCertificate)};
  CertificateRef cert;
  if (pFormats == nullptr || pCertificate == nullptr || dwLength == 0 ||
      !pFormats->DecodeCertificate(&blob, cert.out()) || !cert)
    return Fail(pszDecodeMessage, OV_ERROR_DATA_FORMAT);
  if (!NamesNationalHash(cert.get()))
    return Fail(HashMessage(), OV_ERROR_DATA_FORMAT);
  *pOut = std::move(cert);
  return 0;
}

// WithOwnCertificate runs `hash` on the own certificate of the current key
// when its key is a national one, else on none (the default parameters):
// an RSA or ECDSA user's hashes stay what they are without a key.
template <class Hash>
DWORD WithOwnCertificate(Hash&& hash) {
  const HeldKey held = TheSigningKeyEnvironment().HoldCurrentKey();
  return hash(NamesNationalHash(held.Certificate()) ? held.Certificate() : nullptr);
}

// WithCallersCertificate runs `hash` on the caller's certificate of a
// one-shot export, released afterwards.
template <class Hash>
DWORD WithCallersCertificate(const BYTE* pCertificate, DWORD dwLength, Hash&& hash) {
  CertificateRef cert;
  DWORD r = HashCertificate(pCertificate, dwLength, OV_TEXT("Виникла помилка при розборі сертифіката"), &cert);
  return r != 0 ? r : hash(cert.get());
}

// HashAndHandOut: the hash of the data under the certificate's parameters
// (null: the default ones), handed out as the one-shot exports do; failures
// reported with the export's message.
DWORD HashAndHandOut(IPKICertificate* pCertificate, const BYTE* pData, DWORD dwLength, char** ppszHash,
                     BYTE** ppHash, DWORD* pdwHashLength, const char* pszMessage) {
  // Without an output the hash would be written through null pointers.
  if (!HasResultOutput(ppszHash, ppHash, pdwHashLength))
    return Fail(pszMessage, OV_ERROR_BAD_PARAMETER);
  BYTE bHash[kHashStreamSize] = {};
  DWORD r = HashDataGOST34311(pCertificate, pData, dwLength, bHash);
  if (r == 0)
    r = HandOutResult(bHash, kHashStreamSize, ppszHash, ppHash, pdwHashLength);
  ov::SecureWipe(bHash, sizeof(bHash));
  return r == 0 ? 0 : Fail(pszMessage, r);
}

// HashFileAndHandOut: as HashAndHandOut over a whole file, read to its end
// in pieces: never held whole, and its reported size is not trusted.
DWORD HashFileAndHandOut(IPKICertificate* pCertificate, const char* pszFileName, char** ppszHash, BYTE** ppHash,
                         DWORD* pdwHashLength) {
  const char* pszMessage = OV_TEXT("Виникла помилка при гешуванні файла");
  if (!HasResultOutput(ppszHash, ppHash, pdwHashLength))
    return Fail(pszMessage, OV_ERROR_BAD_PARAMETER);
  BYTE bSBox[64];
  void* hStream = nullptr;
  DWORD r = ReadCertificateSBox(pCertificate, bSBox);
  if (r == 0)
    r = HashStreamBegin(bSBox, &hStream);
  if (r != 0)
    return Fail(pszMessage, r);
  DWORD dwFed = 0;
  if (!ReadFileInPieces(pszFileName, [&](const BYTE* pPiece, DWORD dwPiece) {
        dwFed = HashStreamContinue(hStream, pPiece, dwPiece);
        return dwFed == 0;
      })) {
    HashStreamFree(hStream);
    return dwFed != 0 ? Fail(pszMessage, dwFed) : ReportFileUnread();
  }
  BYTE bHash[kHashStreamSize] = {};
  r = HashStreamEnd(hStream, bHash);
  if (r == 0)
    r = HandOutResult(bHash, kHashStreamSize, ppszHash, ppHash, pdwHashLength);
  ov::SecureWipe(bHash, sizeof(bHash));
  return r == 0 ? 0 : Fail(pszMessage, r);
}

DWORD ContinueCtx(void** phContext, const BYTE* pData, DWORD dwLength) {
  if (phContext == nullptr)
    return Fail(HashMessage(), OV_ERROR_BAD_PARAMETER);
  if (HasMissingInput({{pData, dwLength}}))
    return Fail(HashMessage(), OV_ERROR_DATA_FORMAT);
  if (*phContext == nullptr) {
    DWORD r = HashStreamBegin(nullptr, phContext);
    if (r != 0)
      return Fail(HashMessage(), r);
  }
  DWORD r = HashStreamContinue(*phContext, pData, dwLength);
  if (r != 0) {
    HashStreamFree(*phContext);
    *phContext = nullptr;
    return Fail(HashMessage(), r);
  }
  return 0;
}

DWORD EndCtx(void* hContext, char** ppszHash, BYTE** ppHash, DWORD* pdwHashLength) {
  BYTE bHash[kHashStreamSize] = {};
  DWORD r = HashStreamEnd(hContext, bHash);
  if (r != 0)
    return Fail(HashMessage(), r);
  if (ppszHash != nullptr || ppHash != nullptr) {
    DWORD dwIgnored = 0;
    r = HandOutResult(bHash, kHashStreamSize, ppszHash, ppHash, pdwHashLength ? pdwHashLength : &dwIgnored);
  }
  if (r == 0 && pdwHashLength != nullptr)
    *pdwHashLength = kHashStreamSize;
  ov::SecureWipe(bHash, sizeof(bHash));
  return r == 0 ? 0 : Fail(HashMessage(), r);
}

} // namespace

OV_EXPORT OVErrorCode OVHashData(const BYTE* pData, DWORD dwLength, char** ppszHash, BYTE** ppHash,
                                 DWORD* pdwHashLength) {
  return OVExport({{pData, dwLength}}, [&]() -> DWORD {
    return WithOwnCertificate([&](IPKICertificate* pOwn) {
      return HashAndHandOut(pOwn, pData, dwLength, ppszHash, ppHash, pdwHashLength, HashMessage());
    });
  });
}

OV_EXPORT OVErrorCode OVHashFile(const char* pszFileName, char** ppszHash, BYTE** ppHash, DWORD* pdwHashLength) {
  return OVExport([&]() -> DWORD {
    return WithOwnCertificate([&](IPKICertificate* pOwn) {
      return HashFileAndHandOut(pOwn, pszFileName, ppszHash, ppHash, pdwHashLength);
    });
  });
}

OV_EXPORT OVErrorCode OVHashDataWithParams(const BYTE* pCertificate, DWORD dwCertificateLength, const BYTE* pData,
                                           DWORD dwLength, char** ppszHash, BYTE** ppHash, DWORD* pdwHashLength) {
  return OVExport({{pCertificate, dwCertificateLength}, {pData, dwLength}}, [&]() -> DWORD {
    return WithCallersCertificate(pCertificate, dwCertificateLength, [&](IPKICertificate* pCert) {
      return HashAndHandOut(pCert, pData, dwLength, ppszHash, ppHash, pdwHashLength, HashMessage());
    });
  });
}

OV_EXPORT OVErrorCode OVHashFileWithParams(const BYTE* pCertificate, DWORD dwCertificateLength,
                                           const char* pszFileName, char** ppszHash, BYTE** ppHash,
                                           DWORD* pdwHashLength) {
  return OVExport({{pCertificate, dwCertificateLength}}, [&]() -> DWORD {
    return WithCallersCertificate(pCertificate, dwCertificateLength, [&](IPKICertificate* pCert) {
      return HashFileAndHandOut(pCert, pszFileName, ppszHash, ppHash, pdwHashLength);
    });
  });
}

// Without a certificate the stream takes the default parameters; one given
// empty is refused.
OV_EXPORT OVErrorCode OVHashDataBeginWithParamsCtx(const BYTE* pCertificate, DWORD dwCertificateLength,
                                                   void** phContext) {
  return OVExport({{pCertificate, dwCertificateLength}}, [&]() -> DWORD {
    if (phContext == nullptr)
      return Fail(HashMessage(), OV_ERROR_BAD_PARAMETER);
    BYTE bSBox[64];
    const BYTE* pSBox = nullptr;
    if (pCertificate != nullptr) {
      CertificateRef cert;
      DWORD r = HashCertificate(pCertificate, dwCertificateLength, HashMessage(), &cert);
      if (r != 0)
        return r;
      r = ReadCertificateSBox(cert.get(), bSBox);
      if (r != 0)
        return Fail(HashMessage(), r);
      pSBox = bSBox;
    }
    DWORD r = HashStreamBegin(pSBox, phContext);
    return r == 0 ? 0 : Fail(HashMessage(), r);
  });
}

// The implicit stream begun explicitly; refused while any implicit stream
// runs, a hash stream included.
OV_EXPORT OVErrorCode OVHashDataBeginWithParams(const BYTE* pCertificate, DWORD dwCertificateLength) {
  return OVExport({{pCertificate, dwCertificateLength}}, [&]() -> DWORD {
    std::lock_guard<std::mutex> lock(ImplicitStreamLock());
    int& nOperation = ImplicitStreamOperation();
    if (nOperation != 0)
      return Fail(HashMessage(), OV_ERROR_NOT_SUPPORTED);
    void*& hContext = ImplicitHashContext();
    DWORD r = OVHashDataBeginWithParamsCtx(pCertificate, dwCertificateLength, &hContext);
    if (r != 0) {
      HashStreamFree(hContext);
      hContext = nullptr;
    }
    nOperation = r == 0 ? kHashStream : 0;
    return r;
  });
}

OV_EXPORT OVErrorCode OVHashDataContinueCtx(void** phContext, const BYTE* pData, DWORD dwLength) {
  return OVExport([&]() -> DWORD { return ContinueCtx(phContext, pData, dwLength); });
}

OV_EXPORT OVErrorCode OVHashDataEndCtx(void* hContext, char** ppszHash, BYTE** ppHash, DWORD* pdwHashLength) {
  return OVExport([&]() -> DWORD { return EndCtx(hContext, ppszHash, ppHash, pdwHashLength); });
}

OV_EXPORT OVErrorCode OVHashDataContinue(const BYTE* pData, DWORD dwLength) {
  return OVExport([&]() -> DWORD {
    std::lock_guard<std::mutex> lock(ImplicitStreamLock());
    int& nOperation = ImplicitStreamOperation();
    if (nOperation != 0 && nOperation != kHashStream)
      return Fail(HashMessage(), OV_ERROR_NOT_SUPPORTED);
    void*& hContext = ImplicitHashContext();
    DWORD r = ContinueCtx(&hContext, pData, dwLength);
    nOperation = r == 0 ? kHashStream : 0;
    return r;
  });
}

// This one needs the library initialised too: after OVFinalize the
// context it would end is gone.
OV_EXPORT OVErrorCode OVHashDataEnd(char** ppszHash, BYTE** ppHash, DWORD* pdwHashLength) {
  return OVExport([&]() -> DWORD {
    std::lock_guard<std::mutex> lock(ImplicitStreamLock());
    int& nOperation = ImplicitStreamOperation();
    if (nOperation != kHashStream)
      return Fail(HashMessage(), OV_ERROR_NOT_SUPPORTED);
    void* hContext = ImplicitHashContext();
    nOperation = 0;
    ImplicitHashContext() = nullptr;
    return EndCtx(hContext, ppszHash, ppHash, pdwHashLength);
  });
}

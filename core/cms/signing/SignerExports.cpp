// ov: own unit (file-local names shared with other files)
// The C exports of signatures assembled from parts: the empty signature,
// the current key's signer over a hash, the two halves of a signer for a
// key outside the library, appending a signer and adding an unsigned
// attribute to one.

#include <cstring>

#include "RefHolder.h"
#include "SecureWipe.h"
#include "cms/CryptoServices.h"
#include "cms/ExportInput.h"
#include "cms/signing/SignedDataBuilder.h"
#include "cms/signing/Signers.h"
#include "cms/signing/SigningExportFrame.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "frame/ExportGuard.h"
#include "frame/FrameText.h"
#include "frame/OperatorMessages.h"
#include "ovsign.h"

namespace {

using CertificateRef = ov::RefHolder<IPKICertificate>;

// The three texts below are functions, so OV_TEXT is evaluated when a failure is reported. The
// export picks the text: this one covers building the empty signature and appending a signer, the
// next the two halves of a signer, the last the unsigned attribute.
const char* SignedDataFailure() { return OV_TEXT("Виникла помилка при формуванні підписаних даних"); }
const char* SignerFailure() { return OV_TEXT("Виникла помилка при створенні інформації про підписувача"); }
const char* AttributeFailure() {
  return OV_TEXT("Виникла помилка при додаванні непідписаного атрибуту до підпису");
}

// Returns the code it was given, so a body can report a failure and leave in one statement. The
// code must be nonzero, since 0 means success to the callers.
DWORD Fail(const char* pszMessage, DWORD dwCode) {
  ReportError(pszMessage, dwCode, FALSE);
  return dwCode;
}

// Hands an adapter blob out (as text or bytes) and frees it.
DWORD HandOut(const char* pszFailure, Blob& out, char** ppszOut, BYTE** ppOut, DWORD* pdwOutLength) {
  // Only the result of the hand-out is kept here. It is judged after the blob is freed, so a
  // failed hand-out does not leak the blob.
  const DWORD r = HandOutResult(out.data, (DWORD)out.length, ppszOut, ppOut, pdwOutLength);
  ThePKIFormats()->FreeBlob(&out);
  return r == 0 ? 0 : Fail(pszFailure, r);
}

// A hash wiped at scope end.
struct HashBuffer {
  // 64 bytes is the longest hash that either length check below accepts, so a longer algorithm
  // would need this array enlarged along with the checks.
  BYTE bytes[64] = {};
  HashBuffer() = default;
  // Copying is deleted so that a hash does not spread into a second buffer by accident.
  HashBuffer(const HashBuffer&) = delete;
  HashBuffer& operator=(const HashBuffer&) = delete;
  ~HashBuffer() { ov::SecureWipe(bytes, sizeof bytes); }
};

// Lengths are in bytes: 32, 48 and 64 stand for hashes of 256, 384 and 512 bits.
bool IsDSTU7564Length(size_t length) {
  return length == 32 || length == 48 || length == 64;
}

// Lengths are in bytes, from 20 for SHA-1 (160 bits) to 64 for SHA-512. The 28-byte form is
// accepted here but not by the DSTU 7564 check.
bool IsSHALength(size_t length) {
  return length == 20 || length == 28 || length == 32 || length == 48 || length == 64;
}

// Makes the unsigned signer and the hash of its attributes, which the outside key is to sign. The
// certificate's key kind decides the hash algorithm and which hash lengths are allowed. The four
// outputs are written together at the very end, so a failure leaves the caller's variables as they
// were.
DWORD CreateSignerBeginBody(const BYTE* pCertificate, DWORD dwCertificateLength, const BYTE* pHash,
                            DWORD dwHashLength, BOOL bNoSigningTime, BOOL bNoContentTimeStamp, BYTE** ppSigner,
                            DWORD* pdwSignerLength, BYTE** ppAttributesHash, DWORD* pdwAttributesHashLength) {
  SPKIFormats* pFormats = ThePKIFormats();
  if (ppSigner == nullptr || pdwSignerLength == nullptr || ppAttributesHash == nullptr ||
      pdwAttributesHashLength == nullptr || pHash == nullptr)
    return Fail(SignerFailure(), OV_ERROR_BAD_PARAMETER);
  const Blob encoded = {dwCertificateLength, const_cast<BYTE*>(pCertificate)};
  CertificateRef certificate;
  DWORD dwKind = 0;
  // The tests run left to right: an absent certificate is refused before decoding, and the key
  // kind is asked only of a certificate that was decoded. Each of these failures gives the same
  // data format code.
  if (pCertificate == nullptr || dwCertificateLength == 0 ||
      !pFormats->DecodeCertificate(&encoded, certificate.out()) || !certificate ||
      certificate->GetPublicKeyKind(&dwKind) != 0)
    return Fail(SignerFailure(), OV_ERROR_DATA_FORMAT);
  ULONGLONG qwHashKind = 0;
  DWORD dwHashSize = 0;
  // For an ECDSA key the algorithm is not read from the certificate: the length of the caller's
  // hash selects the SHA variant.
  if (dwKind == PKI_KEY_ECDSA) {
    if (!IsSHALength(dwHashLength))
      return Fail(SignerFailure(), OV_ERROR_BAD_PARAMETER);
    qwHashKind = HASH_KIND_SHA;
    // The SHA size is passed in bits: a 32-byte hash gives 32 * 8 = 256.
    dwHashSize = dwHashLength * 8;
  } else if (dwKind == PKI_KEY_NATIONAL) {
    // For a national key the certificate names the hash algorithm, and the caller's hash must then
    // have a length that fits it.
    if (!GetSignHashAlgorithm(certificate.get(), &qwHashKind, &dwHashSize, FALSE))
      return Fail(SignerFailure(), OV_ERROR_DATA_FORMAT);
    if ((qwHashKind == HASH_KIND_GOST34311 && dwHashLength != 32) ||
        (qwHashKind == HASH_KIND_DSTU7564 && !IsDSTU7564Length(dwHashLength)))
      return Fail(SignerFailure(), OV_ERROR_BAD_PARAMETER);
    // Replaces the size read from the certificate. DSTU 7564 takes the length of the hash actually
    // given, in bytes and not in bits as for SHA, so 48 bytes give 48; otherwise the size is 0.
    dwHashSize = qwHashKind == HASH_KIND_DSTU7564 ? dwHashLength : 0;
  } else {
    // Other key kinds have no begin step and are refused before a hash is copied.
    return Fail(SignerFailure(), OV_ERROR_NOT_SUPPORTED);
  }
  // Declared ahead of the remaining steps so that both hashes are wiped on each return from here
  // on.
  HashBuffer hash, attributesHash;
  memcpy(hash.bytes, pHash, dwHashLength);
  DWORD dwAttributesHashLength = 0;
  Blob signer = {0, nullptr};
  DWORD r = CreateSignerBegin(certificate.get(), qwHashKind, dwHashSize, hash.bytes, bNoSigningTime,
                              bNoContentTimeStamp, &signer, attributesHash.bytes, &dwAttributesHashLength);
  if (r != 0)
    return Fail(SignerFailure(), r);
  // The attributes' hash was written to a local buffer that is wiped on return, so the caller
  // needs a copy in memory of its own.
  Blob attributes = {0, nullptr};
  if (!pFormats->AllocBlob(&attributes, dwAttributesHashLength)) {
    // The signer has not been given to the caller yet, so it has to be freed here.
    pFormats->FreeBlob(&signer);
    return Fail(SignerFailure(), OV_ERROR_MEMORY);
  }
  memcpy(attributes.data, attributesHash.bytes, dwAttributesHashLength);
  *ppSigner = signer.data;
  *pdwSignerLength = signer.length;
  *ppAttributesHash = attributes.data;
  *pdwAttributesHashLength = attributes.length;
  return 0;
}

}  // namespace

// Starts a signature without signers, to which OVAppendSigner can add them. The result goes out as
// text or as bytes.
OV_EXPORT OVErrorCode OVCreateEmptySign(const BYTE* pData, DWORD dwDataLength, char** ppszSign, BYTE** ppSign,
                                        DWORD* pdwSignLength) {
  return OVExport({{pData, dwDataLength}}, [&]() -> DWORD {
    if (!HasResultOutput(ppszSign, ppSign, pdwSignLength))
      return Fail(SignedDataFailure(), OV_ERROR_BAD_PARAMETER);
    const Blob data = {dwDataLength, const_cast<BYTE*>(pData)};
    // Null data and data of zero length count alike as no data: the builder then gets a null blob
    // and TRUE for its flag.
    const bool bWithData = pData != nullptr && dwDataLength != 0;
    Blob out = {0, nullptr};
    if (DWORD r = CreateEmptySignedData(bWithData ? &data : nullptr, bWithData ? FALSE : TRUE, &out))
      return Fail(SignedDataFailure(), r);
    return HandOut(SignedDataFailure(), out, ppszSign, ppSign, pdwSignLength);
  });
}

// Signs with the current key a hash the caller has already computed, given as text or bytes.
// RunSigningExport supplies the key to the lambda and takes the signer from it, so whether the
// hash fits can be judged only inside, once the key's algorithm is known.
OV_EXPORT OVErrorCode OVCreateSignerEx(const char* pszHash, const BYTE* pHash, DWORD dwHashLength,
                                       BOOL bNoContentTimeStamp, DWORD dwSignType, char** ppszSigner,
                                       BYTE** ppSigner, DWORD* pdwSignerLength) {
  return OVExport({{pHash, dwHashLength, pszHash}}, [&]() -> DWORD {
    SigningInput hash;
    if (DWORD r = hash.Read(SigningOperation::Hash, pszHash, pHash, dwHashLength))
      return r;
    return RunSigningExport(
        SigningOperation::Hash, FALSE, FALSE,
        [&](const SigningKey& k, Blob* pOut) -> DWORD {
          const Blob* pHashBlob = hash.Get();
          // GOST 34.311 takes exactly 32 bytes, and a key of another hash kind takes 32, 48 or 64.
          // A 48-byte hash therefore passes with a DSTU 7564 key and fails with a GOST 34.311 one.
          const bool bFits = pHashBlob->data != nullptr &&
                             (k.qwHashKind == HASH_KIND_GOST34311 ? pHashBlob->length == 32
                                                                   : IsDSTU7564Length(pHashBlob->length));
          if (!bFits)
            return OV_ERROR_DATA_FORMAT;
          // The size matters only for DSTU 7564, which has several hash lengths, and is given in
          // bytes as in the begin step.
          const DWORD dwSize = k.qwHashKind == HASH_KIND_DSTU7564 ? (DWORD)pHashBlob->length : 0;
          return CreateSignerForHash(k.pKey, k.pCertificate, k.qwHashKind, dwSize, pHashBlob->data, pOut, FALSE,
                                     bNoContentTimeStamp ? TRUE : FALSE, dwSignType, FALSE);
        },
        ppszSigner, ppSigner, pdwSignerLength);
  });
}

// The plain form passes zeros: the content time stamp is not suppressed and the signature type is
// 0.
OV_EXPORT OVErrorCode OVCreateSigner(const char* pszHash, const BYTE* pHash, DWORD dwHashLength, char** ppszSigner,
                                     BYTE** ppSigner, DWORD* pdwSignerLength) {
  return OVCreateSignerEx(pszHash, pHash, dwHashLength, 0, 0, ppszSigner, ppSigner, pdwSignerLength);
}

// First half for a key outside the library. The caller signs the returned attributes' hash with
// that key, then passes the returned signer and the signature value to OVCreateSignerEnd. Inputs
// and outputs are bytes only, with no text form.
OV_EXPORT OVErrorCode OVCreateSignerBeginEx(const BYTE* pCertificate, DWORD dwCertificateLength, const BYTE* pHash,
                                            DWORD dwHashLength, BOOL bNoSigningTime, BOOL bNoContentTimeStamp,
                                            BYTE** ppSigner, DWORD* pdwSignerLength, BYTE** ppAttributesHash,
                                            DWORD* pdwAttributesHashLength) {
  return OVExport({{pCertificate, dwCertificateLength}, {pHash, dwHashLength}}, [&]() -> DWORD {
    // The flags are reduced to exactly TRUE or FALSE, so a value such as 5 counts as TRUE.
    return CreateSignerBeginBody(pCertificate, dwCertificateLength, pHash, dwHashLength,
                                 bNoSigningTime ? TRUE : FALSE, bNoContentTimeStamp ? TRUE : FALSE, ppSigner,
                                 pdwSignerLength, ppAttributesHash, pdwAttributesHashLength);
  });
}

// With both flags 0, neither the signing time nor the content time stamp is suppressed.
OV_EXPORT OVErrorCode OVCreateSignerBegin(const BYTE* pCertificate, DWORD dwCertificateLength, const BYTE* pHash,
                                          DWORD dwHashLength, BYTE** ppSigner, DWORD* pdwSignerLength,
                                          BYTE** ppAttributesHash, DWORD* pdwAttributesHashLength) {
  return OVCreateSignerBeginEx(pCertificate, dwCertificateLength, pHash, dwHashLength, 0, 0, ppSigner,
                               pdwSignerLength, ppAttributesHash, pdwAttributesHashLength);
}

// Second half: joins the signer from the begin step with the signature value made outside.
// CreateSignerEnd checks that value with the signer's certificate, which must be in the store by
// then; the tests expect a changed value and a missing certificate to be refused with different
// codes.
OV_EXPORT OVErrorCode OVCreateSignerEnd(const BYTE* pSigner, DWORD dwSignerLength, const BYTE* pSignature,
                                        DWORD dwSignatureLength, BYTE** ppSigner, DWORD* pdwSignerLength) {
  return OVExport({{pSigner, dwSignerLength}, {pSignature, dwSignatureLength}}, [&]() -> DWORD {
    if (pSigner == nullptr || ppSigner == nullptr || pdwSignerLength == nullptr)
      return Fail(SignerFailure(), OV_ERROR_BAD_PARAMETER);
    const Blob signer = {dwSignerLength, const_cast<BYTE*>(pSigner)};
    const Blob signature = {dwSignatureLength, const_cast<BYTE*>(pSignature)};
    Blob out = {0, nullptr};
    // The outputs are set only after success, and the blob's memory passes to the caller uncopied,
    // which is why it is not freed here.
    if (DWORD r = CreateSignerEnd(&signer, &signature, &out))
      return Fail(SignerFailure(), r);
    *ppSigner = out.data;
    *pdwSignerLength = out.length;
    return 0;
  });
}

// Adds a finished signer to an existing signature and returns the result as a new one. The signer
// and the previous signature may each be text or bytes; the certificate is optional and in bytes
// only.
OV_EXPORT OVErrorCode OVAppendSigner(const char* pszSigner, const BYTE* pSigner, DWORD dwSignerLength,
                                     const BYTE* pCertificate, DWORD dwCertificateLength,
                                     const char* pszPreviousSign, const BYTE* pPreviousSign,
                                     DWORD dwPreviousSignLength, char** ppszSign, BYTE** ppSign,
                                     DWORD* pdwSignLength) {
  return OVExport({{pSigner, dwSignerLength, pszSigner},
                   {pCertificate, dwCertificateLength},
                   {pPreviousSign, dwPreviousSignLength, pszPreviousSign}},
                  [&]() -> DWORD {
                    ExportInput signer, previous;
                    // Inputs are read before the outputs are checked, so a call wrong in both ways
                    // gets the data format code.
                    if (!signer.Read(pszSigner, pSigner, dwSignerLength) ||
                        !previous.Read(pszPreviousSign, pPreviousSign, dwPreviousSignLength))
                      return Fail(SignedDataFailure(), OV_ERROR_DATA_FORMAT);
                    if (!HasResultOutput(ppszSign, ppSign, pdwSignLength))
                      return Fail(SignedDataFailure(), OV_ERROR_BAD_PARAMETER);
                    CertificateRef certificate;
                    // Without a certificate the holder stays empty and the signer is appended
                    // without one. A certificate that is given but cannot be decoded ends the call
                    // instead of being treated as absent.
                    if (pCertificate != nullptr && dwCertificateLength != 0) {
                      const Blob encoded = {dwCertificateLength, const_cast<BYTE*>(pCertificate)};
                      if (!ThePKIFormats()->DecodeCertificate(&encoded, certificate.out()) || !certificate)
                        return Fail(SignedDataFailure(), OV_ERROR_BAD_CERTIFICATE);
                    }
                    Blob out = {0, nullptr};
                    if (DWORD r = AppendSignerToSignedData(previous.Get(), signer.Get(), certificate.get(), &out))
                      return Fail(SignedDataFailure(), r);
                    return HandOut(SignedDataFailure(), out, ppszSign, ppSign, pdwSignLength);
                  });
}

// Works on a lone signer, not on a whole signature: the result is again a signer, which
// OVAppendSigner can then put into a signature.
OV_EXPORT OVErrorCode OVAppendSignerUnsignedAttribute(const char* pszSigner, const BYTE* pSigner,
                                                      DWORD dwSignerLength, const char* pszAttributeTypeOID,
                                                      const BYTE* pAttributeValue, DWORD dwAttributeValueLength,
                                                      char** ppszSigner, BYTE** ppSigner, DWORD* pdwSignerLength) {
  return OVExport({{pSigner, dwSignerLength, pszSigner}, {pAttributeValue, dwAttributeValueLength}}, [&]() -> DWORD {
    ExportInput signer;
    if (!signer.Read(pszSigner, pSigner, dwSignerLength))
      return Fail(AttributeFailure(), OV_ERROR_DATA_FORMAT);
    if (!HasResultOutput(ppszSigner, ppSigner, pdwSignerLength))
      return Fail(AttributeFailure(), OV_ERROR_BAD_PARAMETER);
    const Blob value = {dwAttributeValueLength, const_cast<BYTE*>(pAttributeValue)};
    Blob out = {0, nullptr};
    // The core writes a new signer to out, and HandOut frees that blob once the caller's form of
    // it has been made.
    if (DWORD r = AppendSignerUnsignedAttributeCore(signer.Get(), pszAttributeTypeOID, &value, &out))
      return Fail(AttributeFailure(), r);
    return HandOut(AttributeFailure(), out, ppszSigner, ppSigner, pdwSignerLength);
  });
}

/*
 * Signs a JSON payload into a COSE_Sign1 message, verifies such a message, and copies or writes
 * the results for the callers. Signing runs from the certificate's hash, which supplies the key
 * identifier, through the hash of the to-be-signed bytes to the signature and the encoded message.
 * Verifying parses the message, settles on a certificate and checks it, takes key and curve from
 * it, and tests the signature before payload or signer record is handed out. COSESign handles the
 * message layout, SPKIFormats the certificates and CSPI the hashing and signature check; no state
 * is kept here between calls.
 */
#include "documents/COSECores.h"

#include <cstring>
#include <memory>

#include "RefHolder.h"
#include "SecureBuffer.h"
#include "algointl/IntlRecords.h"
#include "documents/COSESign.h"
#include "formats/AdapterBlob.h"
#include "formats/SPKIFormats.h"
#include "frame/FileHelpers.h"
#include "frame/FrameText.h"
#include "frame/OperatorMessages.h"
#include "ovsign.h"
#include "providers/AlgorithmParametersBinding.h"
#include "providers/CSPI.h"

const char* COSESignatureParseFailure() { return OV_TEXT("Виникла помилка при розборі підпису"); }

namespace {

using ov::RefHolder;

// A mask for the usage word, not a bit number.
const DWORD kKeyUsageDigitalSignature = 1;
const DWORD kCertificateHashBits = 256;

DWORD Fail(const char* pszMessage, DWORD dwCode) {
  ReportError(pszMessage, dwCode, FALSE);
  return dwCode;
}

const char* SignFailure() { return OV_TEXT("Виникла помилка при підписі даних"); }
const char* CertificateParseFailure() { return OV_TEXT("Виникла помилка при розборі сертифіката"); }
const char* CertificateSearchFailure() { return OV_TEXT("Виникла помилка при пошуку сертифіката"); }
const char* CertificateHashFailure() { return OV_TEXT("Виникла помилка при отриманні геш-значення сертифіката"); }
const char* SignedHashFailure() { return OV_TEXT("Виникла помилка при отриманні геш-значення від підписаних даних"); }

// SigningCertificate: the certificate that signs, the given one when it is
// an ECDSA certificate that may sign, else the ECDSA certificate it links
// to (owned by the given one). 0, 50 none that may sign, 33 unreadable.
DWORD SigningCertificate(SPKIFormats* pFormats, IPKICertificate* pCertificate, IPKICertificate** ppSigner) {
  uint32_t dwKind = 0;
  ULONGLONG qwUsage = 0;
  if (!pFormats->GetCertificateKeyKind(pCertificate, &dwKind))
    return OV_ERROR_DATA_FORMAT;
  // An ECDSA certificate without the signature usage does not end the search: like one of another
  // key kind, it falls through to the linked certificate.
  if (dwKind == PKI_KEY_ECDSA) {
    if (!pFormats->GetCertificateKeyUsage(pCertificate, &qwUsage))
      return OV_ERROR_DATA_FORMAT;
    if (qwUsage & kKeyUsageDigitalSignature) {
      *ppSigner = pCertificate;
      return 0;
    }
  }
  IPKICertificate* pLinked = pFormats->GetLinkedCertificate(pCertificate);
  if (pLinked == nullptr)
    return OV_ERROR_BAD_CERTIFICATE;
  if (!pFormats->GetCertificateKeyUsage(pLinked, &qwUsage))
    return OV_ERROR_DATA_FORMAT;
  if (!(qwUsage & kKeyUsageDigitalSignature))
    return OV_ERROR_BAD_CERTIFICATE;
  *ppSigner = pLinked;
  return 0;
}

// The digest length is in bits here, so pHash must have room for dwBits / 8 bytes: 64 for the
// longest hash used in this code.
bool HashBuffer(CSPI* pCSPI, IJSONMemoryBuffer* pBuffer, DWORD dwBits, BYTE* pHash) {
  return pCSPI->SHAHashData(pBuffer->GetData(), static_cast<DWORD>(pBuffer->GetSize()), dwBits, pHash) == CSP_OK;
}

// The provider's public-key record of an uncompressed point.
bool PublicKeyRecord(const BYTE* pPoint, DWORD dwFieldBits, const COSECurveSize& curve, BYTE* pKey) {
  // Field bits round up to whole bytes: 521 bits give 66, so the point takes 1 + 2 × 66 = 133
  // bytes, the 0x04 mark, then x, then y.
  const size_t coordinate = (dwFieldBits + 7) / 8;
  // The caller's record is uninitialised, so it is cleared first: bytes that a smaller curve's
  // words do not reach are then zero.
  memset(pKey, 0, INTL_ECDSA_PUBLIC_KEY_SIZE);
  // The length tests stand before the reads, which keeps both coordinates within the
  // PKI_ECDSA_KEY_MAX bytes of the caller's point.
  return coordinate != 0 && 1 + 2 * coordinate <= PKI_ECDSA_KEY_MAX && pPoint[0] == 0x04 &&
         intl::WordsFromBigEndian(pPoint + 1, coordinate, curve.dwWords, pKey) &&
         intl::WordsFromBigEndian(pPoint + 1 + coordinate, coordinate, curve.dwWords, pKey + INTL_EC_FIELD_SIZE);
}

}  // namespace

DWORD COSESignCore(const COSEServices& services, IPKIPrivateKey* pKey, IPKICertificate* pCertificate,
                   DWORD dwAlgorithm, const char* pszPayload, size_t cchPayload, IJSONMemoryBuffer** ppMessage) {
  SPKIFormats* pFormats = services.pFormats;
  CSPI* pCSPI = services.pCSPI;
  if (dwAlgorithm < 4 || dwAlgorithm > 6 || pFormats == nullptr || pCSPI == nullptr || pKey == nullptr ||
      pCertificate == nullptr || ppMessage == nullptr)
    return Fail(SignFailure(), OV_ERROR_BAD_PARAMETER);
  // Algorithms 4, 5 and 6 give 256, 384 and 512 bits. The range test must come first, as the
  // unsigned subtraction would wrap below 4.
  const DWORD dwHashBits = 256 + 128 * (dwAlgorithm - 4);

  // Borrowed: either pCertificate itself or a certificate it owns, so it is not released here.
  IPKICertificate* pSigner = nullptr;
  if (DWORD r = SigningCertificate(pFormats, pCertificate, &pSigner))
    return Fail(SignFailure(), r);
  AdapterBlob encoded(pFormats);
  // Used twice: first for the certificate's hash, whose first 8 bytes become the key identifier,
  // then for the digest to sign. COSESign must therefore not rely on the pointer given to Create
  // once the second hash is made.
  BYTE hash[64] = {};
  if (!pFormats->EncodeObject(pSigner, &encoded.b))
    return Fail(SignFailure(), OV_ERROR_DATA_FORMAT);
  // SHA-256 whatever the signing algorithm, because COSEVerifyCore compares the identifier with a
  // SHA-256 hash of the certificate bytes it is given.
  if (pCSPI->SHAHashData(encoded.b.data, encoded.b.length, kCertificateHashBits, hash) != CSP_OK)
    return Fail(CertificateHashFailure(), OV_ERROR_CRYPTO);

  COSESign* pMade = nullptr;
  RefHolder<IJSONMemoryBuffer> toBeSigned;
  if (!COSESign::Create(dwHashBits, hash, kCOSEKeyIDLength, pszPayload, cchPayload, &pMade))
    return Fail(OV_TEXT("Виникла помилка при формуванні підписаних даних"), OV_ERROR_DATA_FORMAT);
  std::unique_ptr<COSESign> sign(pMade);
  if (!sign->GetToBeSigned(toBeSigned.out()))
    return Fail(OV_TEXT("Виникла помилка при формуванні підписаних даних"), OV_ERROR_DATA_FORMAT);
  if (!HashBuffer(pCSPI, toBeSigned.get(), dwHashBits, hash))
    return Fail(SignedHashFailure(), OV_ERROR_CRYPTO);

  // Filled by ECDSASignHashRecord together with the signature; SetSignatureRS needs it for the
  // lengths of r and s.
  COSECurveSize curve;
  BYTE signature[INTL_ECDSA_SIGNATURE_SIZE] = {};
  if (DWORD r = ECDSASignHashRecord(pFormats, pCSPI, pKey, dwHashBits / 8, hash, signature, &curve))
    return Fail(SignFailure(), r);

  // The signature has to be set before encoding. ppMessage is not touched before this point, so an
  // earlier failure leaves the caller's pointer as it was.
  if (!sign->SetSignatureRS(curve, signature) || !sign->Encode(ppMessage))
    return Fail(OV_TEXT("Виникла помилка при формуванні підпису"), OV_ERROR_DATA_FORMAT);
  return 0;
}

DWORD COSEVerifyCore(const COSEServices& services, const BYTE* pMessage, size_t cbMessage,
                     const BYTE* pCertificate, size_t cbCertificate, IJSONMemoryBuffer** ppPayload,
                     OrvelSignInfo* pInfo) {
  SPKIFormats* pFormats = services.pFormats;
  CSPI* pCSPI = services.pCSPI;
  if (pFormats == nullptr || pCSPI == nullptr)
    return Fail(COSESignatureParseFailure(), OV_ERROR_BAD_PARAMETER);
  COSESign* pParsed = nullptr;
  if (!COSESign::Parse(pMessage, cbMessage, &pParsed))
    return Fail(COSESignatureParseFailure(), OV_ERROR_DATA_FORMAT);
  std::unique_ptr<COSESign> sign(pParsed);

  BYTE* pKeyID = nullptr;
  size_t cbKeyID = 0;
  if (!sign->GetKeyID(&pKeyID, &cbKeyID))
    return Fail(CertificateParseFailure(), OV_ERROR_DATA_FORMAT);
  // The identifier's bytes go back through JSONFreeMemory on every later return; a null pointer is
  // not passed to the deleter.
  std::unique_ptr<BYTE, void (*)(void*)> keyID(pKeyID, JSONFreeMemory);
  if (cbKeyID > kCOSEMaxKeyIDLength)
    return Fail(CertificateParseFailure(), OV_ERROR_DATA_FORMAT);

  RefHolder<IPKICertificate> certificate;
  if (pCertificate == nullptr) {
    // Only the identifier this library writes names a store certificate:
    // a shorter one could name any of many.
    if (cbKeyID != kCOSEKeyIDLength)
      return Fail(CertificateParseFailure(), OV_ERROR_DATA_FORMAT);
    // Any nonzero answer, a failing store included, is reported as a certificate not found.
    if (services.FindCertificateByKeyID == nullptr ||
        services.FindCertificateByKeyID(pKeyID, cbKeyID, certificate.out()) != 0 || !certificate)
      return Fail(CertificateSearchFailure(), OV_ERROR_CERTIFICATE_NOT_FOUND);
  } else {
    // With a certificate given the identifier is optional: an empty one skips the comparison, and
    // a present one must be a prefix of the hash. Lengths 33 to 64 pass the limit above but fail
    // here, since the hash has 32 bytes; testing the length first also keeps memcmp inside it.
    if (cbKeyID != 0) {
      BYTE hash[32];
      if (pCSPI->SHAHashData(pCertificate, static_cast<DWORD>(cbCertificate), kCertificateHashBits, hash) != CSP_OK)
        return Fail(CertificateHashFailure(), OV_ERROR_CRYPTO);
      if (cbKeyID > sizeof hash || memcmp(pKeyID, hash, cbKeyID) != 0)
        return Fail(CertificateSearchFailure(), OV_ERROR_BAD_CERTIFICATE);
    }
    const Blob given = {static_cast<DWORD>(cbCertificate), const_cast<BYTE*>(pCertificate)};
    if (!pFormats->DecodeCertificate(&given, certificate.out()) || !certificate)
      return Fail(CertificateParseFailure(), OV_ERROR_DATA_FORMAT);
  }
  // Both ways of getting the certificate meet here, before its key is used. A missing entry counts
  // as a failed check, not as a passed one.
  if (services.CheckCertificate == nullptr || services.CheckCertificate(certificate.get()) != 0)
    return Fail(OV_TEXT("Виникла помилка при перевірці сертифіката"), OV_ERROR_BAD_CERTIFICATE);

  BYTE point[PKI_ECDSA_KEY_MAX] = {};
  DWORD dwFieldBits = 0;
  IntlECDSAParameters domain = {};
  COSECurveSize curve;
  BYTE key[INTL_ECDSA_PUBLIC_KEY_SIZE];
  // The order matters: the curve size is derived from the domain parameters, and the key record is
  // laid out by that curve size.
  if (!pFormats->GetCertificateECDSAKeySize(certificate.get(), point, &dwFieldBits) ||
      !pFormats->GetCertificateECDSAParameters(certificate.get(), reinterpret_cast<BYTE*>(&domain)) ||
      !COSECurveSizeOf(reinterpret_cast<const BYTE*>(&domain), &curve) ||
      !PublicKeyRecord(point, dwFieldBits, curve, key))
    return Fail(CertificateParseFailure(), OV_ERROR_DATA_FORMAT);

  DWORD dwHashBits = 0;
  BYTE signature[INTL_ECDSA_SIGNATURE_SIZE];
  RefHolder<IJSONMemoryBuffer> toBeSigned;
  // The hash length comes from the message's algorithm, the curve from the certificate, so r and s
  // are read at the width of the certificate's curve.
  if (!sign->GetAlgorithm(&dwHashBits) || dwHashBits == 0 || !sign->GetSignatureRS(curve, signature) ||
      !sign->GetToBeSigned(toBeSigned.out()))
    return Fail(COSESignatureParseFailure(), OV_ERROR_DATA_FORMAT);
  BYTE hash[64];
  if (!HashBuffer(pCSPI, toBeSigned.get(), dwHashBits, hash))
    return Fail(SignedHashFailure(), OV_ERROR_CRYPTO);
  if (pCSPI->ECDSAVerifySignature(dwHashBits / 8, hash, reinterpret_cast<const BYTE*>(&domain), key, signature) !=
      CSP_OK)
    return Fail(OV_TEXT("Виникла помилка при перевірці підпису"), OV_ERROR_BAD_SIGNATURE);

  // The payload first: a record filled before a failure would be left to
  // a caller who is told only of the failure.
  if (ppPayload != nullptr && !sign->GetPayloadText(ppPayload))
    return Fail(OV_TEXT("Виникла помилка при отриманні підписаних даних"), OV_ERROR_DATA_FORMAT);
  // A record that cannot be filled does not undo the verification: the result stays 0 and isFilled
  // tells the caller.
  if (pInfo != nullptr)
    pInfo->isFilled = pFormats->FillSignInfo(pInfo, certificate.get(), FALSE, FALSE, nullptr) ? 1 : 0;
  return 0;
}

const char* COSEDataFileWriteFailure() { return OV_TEXT("Виникла помилка при записі файла з даними"); }

DWORD COSEHandOut(SPKIFormats* pFormats, IJSONMemoryBuffer* pBuffer, BYTE** ppData, DWORD* pdwLength) {
  // The added zero byte is not counted: a 5-byte payload takes 6 bytes of memory and reports
  // length 5. Without ppData nothing is allocated and the length alone is given.
  const size_t cb = static_cast<size_t>(pBuffer->GetSize());
  if (ppData != nullptr) {
    auto* p = pFormats != nullptr ? static_cast<BYTE*>(pFormats->AllocMemory(cb + 1)) : nullptr;
    if (p == nullptr) {
      ReportError(COSEDataFileWriteFailure(), 0, FALSE);
      return OV_ERROR_MEMORY;
    }
    // An empty buffer skips the copy and still yields a one-byte block holding the zero.
    if (cb != 0)
      memcpy(p, pBuffer->GetData(), cb);
    p[cb] = 0;
    *ppData = p;
  }
  if (pdwLength != nullptr)
    *pdwLength = static_cast<DWORD>(cb);
  return 0;
}

bool COSEWriteBuffer(const char* pszPath, IJSONMemoryBuffer* pBuffer) {
  return pszPath != nullptr &&
         WriteFileData(pszPath, pBuffer->GetData(), static_cast<DWORD>(pBuffer->GetSize())) != 0;
}

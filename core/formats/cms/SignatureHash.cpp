// ov: own unit (file-local names shared with other files)
// The hash of a signer's signature value that a signature time stamp is
// asked for, with the hash of the signer's key kind.

#include <cstring>
#include <vector>

#include "formats/SPKIFormatsCms.h"
#include "providers/CSP.h"
#include "providers/CSPI.h"

using namespace spkicms;

namespace {

// Reads a signer's signature value and hashes it with GOST 34.311, SHA or DSTU 7564 into the
// caller's buffer. The RSA and ECDSA forms first settle a bit length, from the certificate or a
// default, and then go through the SHA form. The forms that take signed data look up the signer
// belonging to a certificate and pass it to the matching direct form. Each path reads the
// signature through one helper that caps its length, and no signer is changed here.
const BYTE kZeroStartVector[32] = {0};

// The signature value into `value`, refused when longer than dwMax.
BOOL ReadSignature(IPKISignerInfo* pSigner, DWORD dwMax, std::vector<BYTE>& value) {
  DWORD length = 0;
  // The call with a null buffer asks for the length alone, so an empty or oversized value is
  // refused before any memory is allocated.
  if (pSigner->GetSignature(nullptr, &length) != 0 || length == 0 || length > dwMax) return FALSE;
  value.resize(length);
  // The second call may report fewer bytes than the first. The vector is then trimmed, so the hash
  // covers just the bytes written; a larger count fails. The comma expression lets the resize sit
  // inside the condition and yields true.
  return pSigner->GetSignature(value.data(), &length) == 0 && length <= value.size() && (value.resize(length), true);
}

// The SHA hash of the signature value at `dwBits` (0: the certificate gave
// none) and those bits for the caller.
BOOL HashSignerSignatureWithBits(SPKIFormats* pFormats, IPKISignerInfo* pSigner, DWORD dwBits, DWORD* pdwHashBits,
                                 BYTE* pHash) {
  if (!dwBits || !pFormats->HashSignerSignatureSHA(pSigner, dwBits, pHash)) return FALSE;
  // Written after the hash has succeeded, so on failure the caller's value stays as it was.
  if (pdwHashBits) *pdwHashBits = dwBits;
  return TRUE;
}

}  // namespace

BOOL SPKIFormats::HashSignerSignature(IPKISignerInfo* pSigner, IPKICertificate* pCertificate, BYTE* pHash) {
  if (!pSigner || !pHash || !m_pCSP) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    BYTE sbox[64];
    // GOST 34.311 depends on its S-box, so the same signature gives another hash under another
    // table. The certificate's own table is used, or standard table 0 when no certificate is
    // given.
    if (pCertificate ? !ReadCertificateSBox(pCertificate, sbox) : !m_pCSP->Parameters()->GetStandardSBox(0, sbox))
      return FALSE;
    std::vector<BYTE> value;
    return ReadSignature(pSigner, kNationalSignatureMax, value) &&
           m_pCSP->GOST34311HashData(value.data(), (DWORD)value.size(), sbox, kZeroStartVector, pHash) == 0;
  });
}

BOOL SPKIFormats::HashSignerSignatureSHA(IPKISignerInfo* pSigner, DWORD dwHashBits, BYTE* pHash) {
  if (!pSigner || !pHash || !m_pCSPI) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    std::vector<BYTE> value;
    return ReadSignature(pSigner, kSHASignatureMax, value) &&
           m_pCSPI->SHAHashData(value.data(), (DWORD)value.size(), dwHashBits, pHash) == 0;
  });
}

BOOL SPKIFormats::HashSignerSignatureRSA(IPKISignerInfo* pSigner, IPKICertificate* pCertificate, DWORD* pdwHashBits,
                                         BYTE* pHash) {
  if (!pSigner || !pHash) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    // 160 bits, the SHA-1 length, applies when there is no certificate at all. A certificate
    // without a usable RSA modulus gives 0 instead, which the helper refuses rather than falling
    // back to 160.
    DWORD bits = 160;
    if (pCertificate) {
      PKIRef<IPKICertificate> hold;
      DWORD modulusBits = CertificateRSABits(RSACertificate(pCertificate, hold));
      bits = modulusBits ? RSADigestBits(modulusBits) : 0;
    }
    return HashSignerSignatureWithBits(this, pSigner, bits, pdwHashBits, pHash);
  });
}

BOOL SPKIFormats::HashSignerSignatureECDSA(IPKISignerInfo* pSigner, IPKICertificate* pCertificate, DWORD* pdwHashBits,
                                           BYTE* pHash) {
  if (!pSigner || !pHash) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    DWORD bits = 160;
    if (pCertificate) {
      IPKICertificate* ecdsa = ECDSACertificate(this, pCertificate);
      // A certificate that leads to no ECDSA certificate ends as 0 bits and fails; the 160 above
      // is for a null certificate.
      bits = ecdsa ? ECDSAHashBits(ecdsa) : 0;
    }
    return HashSignerSignatureWithBits(this, pSigner, bits, pdwHashBits, pHash);
  });
}

BOOL SPKIFormats::HashSignerSignatureEx(IPKISignerInfo* pSigner, IPKICertificate* /*pCertificate*/, DWORD dwHashKind,
                                        DWORD dwHashLength, BYTE* pHash) {
  if (!pSigner || !pHash || !m_pCSP || dwHashKind != 3) return FALSE;
  // The length counts bytes, not bits as in the SHA forms: 32, 48 and 64 stand for 256, 384 and
  // 512 bits.
  if (dwHashLength != 32 && dwHashLength != 48 && dwHashLength != 64) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    std::vector<BYTE> value;
    return ReadSignature(pSigner, kNationalSignatureMax, value) &&
           m_pCSP->DSTU7564HashData(value.data(), (DWORD)value.size(), nullptr, dwHashLength, pHash) == 0;
  });
}

BOOL SPKIFormats::HashSignerSignatureByCertificate(IPKICertificate* pCertificate, IPKISignedData* pSignedData,
                                                   BYTE* pHash) {
  return SPKIGuard(FALSE, [&]() -> BOOL {
    return WithSignerOfCertificate(this, pSignedData, pCertificate, [&](IPKISignerInfo* pSigner) {
      return HashSignerSignature(pSigner, pCertificate, pHash);
    });
  });
}

BOOL SPKIFormats::HashSignerSignatureRSAByCertificate(IPKICertificate* pCertificate, IPKISignedData* pSignedData,
                                                      DWORD* pdwHashBits, BYTE* pHash) {
  return SPKIGuard(FALSE, [&]() -> BOOL {
    return WithSignerOfCertificate(this, pSignedData, pCertificate, [&](IPKISignerInfo* pSigner) {
      return HashSignerSignatureRSA(pSigner, pCertificate, pdwHashBits, pHash);
    });
  });
}

BOOL SPKIFormats::HashSignerSignatureECDSAByCertificate(IPKICertificate* pCertificate, IPKISignedData* pSignedData,
                                                        DWORD* pdwHashBits, BYTE* pHash) {
  return SPKIGuard(FALSE, [&]() -> BOOL {
    return WithSignerOfCertificate(this, pSignedData, pCertificate, [&](IPKISignerInfo* pSigner) {
      return HashSignerSignatureECDSA(pSigner, pCertificate, pdwHashBits, pHash);
    });
  });
}

BOOL SPKIFormats::HashSignerSignatureExByCertificate(IPKICertificate* pCertificate, IPKISignedData* pSignedData,
                                                     DWORD dwHashKind, DWORD dwHashLength, BYTE* pHash) {
  return SPKIGuard(FALSE, [&]() -> BOOL {
    return WithSignerOfCertificate(this, pSignedData, pCertificate, [&](IPKISignerInfo* pSigner) {
      return HashSignerSignatureEx(pSigner, pCertificate, dwHashKind, dwHashLength, pHash);
    });
  });
}

BOOL SPKIFormats::HashSignerSignatureForKeyKind(IPKICertificate* pCertificate, DWORD dwKeyKind,
                                                IPKISignedData* pSignedData, DWORD dwHashBits, BYTE* pHash) {
  if (!pCertificate) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    // The certificate of that key kind: this one or the one linked to it,
    // able to sign (digital signature, else non-repudiation).
    PKIRef<IPKICertificate> hold;
    IPKICertificate* chosen = nullptr;
    // A certificate already of the wanted kind is taken first, without looking for a linked one.
    // For a mismatch, RSA and ECDSA alone have a linked lookup, so any other kind leaves no choice
    // and fails.
    if (KeyKind(pCertificate) == dwKeyKind)
      chosen = pCertificate;
    else if (dwKeyKind == PKI_KEY_RSA)
      chosen = RSACertificate(pCertificate, hold);
    else if (dwKeyKind == PKI_KEY_ECDSA)
      chosen = ECDSACertificate(this, pCertificate);
    if (!chosen || !CanSign(chosen)) return FALSE;
    // The signer is searched by the chosen certificate, which may be the linked one rather than
    // the caller's. The hash length comes from the caller here, not from the key.
    return WithSignerOfCertificate(this, pSignedData, chosen, [&](IPKISignerInfo* pSigner) {
      return HashSignerSignatureSHA(pSigner, dwHashBits, pHash);
    });
  });
}

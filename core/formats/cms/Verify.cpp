// Verification of signers of the three key kinds and of DSTU 7564 signers,
// over content, over a hash and block by block, with the check of the
// signing-certificate reference; the message digest a signer states.

#include <cstring>
#include <cwchar>

#include "algointl/IntlRecords.h"
#include "formats/SPKIFormatsCms.h"

using namespace spkicms;

namespace {

// The identifier part of a reference against the signer's own.
bool SameIssuerSerial(BOOL withIssuerSerial, const WCHAR* refIssuer, const BYTE* refSerial, const WCHAR* issuer,
                      const BYTE* serial) {
  // A reference may leave out the issuer and serial number. Then there is nothing to compare, and
  // the certificate hash its callers check decides alone. When they are present, both must match.
  return !withIssuerSerial || (wcscmp(refIssuer, issuer) == 0 && memcmp(refSerial, serial, 20) == 0);
}

// Whether there is anything to verify over: a hash, the caller's content or
// the content the SignedData holds (told in *pbHasContent).
BOOL HasWhatToVerify(IPKISignedData* pSignedData, const Blob* pContent, const Blob* pHash, BOOL* pbHasContent) {
  // The flag is fetched even when a hash or content was passed, because the callers hand it on to
  // WithContent.
  return pSignedData->HasContent(pbHasContent) == 0 && (pHash || pContent || *pbHasContent);
}

// Whether the signer signed the type of content the SignedData holds. The
// encapsulated type itself is outside the signature; only the signer's
// content-type attribute binds it, so a signer with signed attributes must
// carry one and it must name that type (RFC 5652, 5.3 and 11.1). Without
// signed attributes the signature covers the content alone.
BOOL SignsTheContentType(SPKIFormats* pFormats, IPKISignedData* pSignedData, IPKISignerInfo* pSigner) {
  char stated[128], held[128];
  // Three outcomes matter: an attribute that can be read is compared below, an absent one is
  // acceptable only without signed attributes, and any other error means FALSE.
  const DWORD r = pSigner->GetContentType(stated, sizeof stated);
  if (r == PKI_E_ABSENT) {
    Blob attributes = {0, nullptr};
    // The encoding itself is not wanted, only whether there is something to encode. PKI_E_EMPTY
    // shows a signer with no signed attributes; success means it has some but lacks the content
    // type, so it is refused.
    const DWORD encoded = pSigner->EncodeSignedAttributes(&attributes);
    // Freed before the result is judged, so both outcomes release it.
    pFormats->FreeBlob(&attributes);
    return encoded == PKI_E_EMPTY;
  }
  return r == 0 && pSignedData->GetContentType(held, sizeof held) == 0 && strcmp(stated, held) == 0;
}

// The signer at dwIndex (the certificate's for the all-ones index), which
// must have signed the SignedData's content type. One that names its
// signing certificate must name this one (`names` checks that). With
// bRefuseUnnamedRecord, one that does not name it may not carry a time
// record: that record cannot be checked here.
template <class Names>
BOOL ReferencedSigner(SPKIFormats* pFormats, IPKISignedData* pSignedData, DWORD dwIndex, IPKICertificate* pCertificate,
                      BOOL bRefuseUnnamedRecord, Names&& names, PKIRef<IPKISignerInfo>& signer) {
  BOOL named = FALSE, record = FALSE;
  // The order matters: the signer has to be found before its content type and its reference can be
  // asked about. `signer` can already be set when FALSE is returned, so callers must go by the
  // result.
  if (!SignerAt(pFormats, pSignedData, dwIndex, pCertificate, signer.out()) ||
      !SignsTheContentType(pFormats, pSignedData, signer.get()) || signer->HasSigningCertificate(&named) != 0)
    return FALSE;
  // A signer that names its certificate is decided by the reference alone; the time record rule
  // applies to the unnamed case.
  if (named) return names(signer.get());
  // If the time record cannot be queried, the signer is refused as well.
  return !bRefuseUnnamedRecord || (signer->HasTimeRecord(&record) == 0 && !record);
}

// Runs `step` on every signer a verification has readied for its digest;
// FALSE when a step fails, the signers cannot be read, or none is ready.
template <class Step>
BOOL EachReadySigner(IPKISignedData* pSignedData, Step&& step) {
  // Shared by UpdateSignersHash and FinishSignersHash. The state lives with the signers in the
  // SignedData, so a signer readied by an earlier call is found again here by its index.
  DWORD count = 0, ran = 0;
  if (pSignedData->GetSignerCount(&count) != 0) return FALSE;
  for (DWORD i = 0; i < count; ++i) {
    PKIRef<IPKISignerInfo> signer;
    if (pSignedData->GetSigner(i, signer.out()) != 0) return FALSE;
    // Signers that were not readied are skipped, not failed, so a SignedData with three signers
    // can be checked for just one of them.
    if (signer->GetPreparedState() != 0) continue;
    // Stops at the first failure without undoing anything. If the second of three ready signers
    // fails, the first has already taken the step and the third has not, so repeating the call
    // would feed the first one twice.
    if (!step(signer.get())) return FALSE;
    ++ran;
  }
  // Without this test a SignedData in which no signer was readied would pass as verified.
  return ran > 0;
}

// Whether the hash kind and length a caller names are the signer's own
// digest (GOST 34.311 has one length only).
BOOL IsSignerDigest(IPKISignerInfoEx* pSigner, DWORD dwHashKind, DWORD dwHashLength) {
  DWORD kind = 0, length = 0;
  // For kind 1 the caller's length is ignored; for the others it must equal the signer's, in the
  // unit GetHashLength uses.
  return pSigner->GetHashKind(&kind) == 0 && pSigner->GetHashLength(&length) == 0 && kind == dwHashKind &&
         (kind == 1 || length == dwHashLength);
}

// An RSA public key with its buffer, so that the verifying methods can keep it on the stack.
struct RSAPublicKey {
  BYTE key[PKI_RSA_KEY_MAX];
  // Goes into Read as the buffer's capacity and is used afterwards as the key's length, so Read is
  // meant to be called once per object.
  DWORD length = sizeof key;

  BOOL Read(IPKICertificate* pRSACertificate) { return pRSACertificate->GetRSAPublicKey(key, &length) == 0; }
};

}  // namespace

// Checks that the certificate the signer names is pCertificate, by hash and, if stated, by issuer
// and serial number. It handles GOST and SHA entries; bSHAOnly leaves out the GOST attempt for RSA
// and ECDSA signers. CheckSigningCertificateAttribute is the variant that also knows DSTU 7564.
BOOL SPKIFormats::CheckSignerReference(IPKISignerInfo* pSigner, IPKISignedData* pSignedData,
                                       IPKICertificate* pCertificate, BOOL bSHAOnly) {
  WCHAR issuer[kIssuerChars], refIssuer[kIssuerChars];
  BYTE serial[20], refSerial[20];
  PKIRef<IPKIAttributes> refs;
  DWORD count = 0;
  // The signer's own issuer and serial number are read first, as the reference is compared with
  // them. Exactly one entry is accepted: with several it would not be clear which one names the
  // signing certificate.
  if (!GetSignerIdentifier(pSigner, pSignedData, issuer, serial) || pSigner->GetSigningCertificate(refs.out()) != 0 ||
      !refs || refs->GetCount(&count) != 0 || count != 1)
    return FALSE;
  BYTE stored[64], computed[64];
  DWORD chars = kIssuerChars;
  BOOL withIssuerSerial = FALSE;
  // Failing to read a GOST entry just means trying SHA next. Once one is read, though, its result
  // is final, and a mismatch does not fall through to the SHA attempt.
  if (!bSHAOnly && refs->GetGOSTEntry(stored, refIssuer, &chars, &withIssuerSerial, refSerial) == 0) {
    BYTE sbox[64];
    // GOST 34.311 depends on its S-box, so the hash is recomputed with the one from the
    // certificate. The result is 32 bytes.
    if (!ReadCertificateSBox(pCertificate, sbox) || refs->HashCertificateGOST(pCertificate, sbox, computed) != 0 ||
        memcmp(stored, computed, 32) != 0)
      return FALSE;
    return SameIssuerSerial(withIssuerSerial, refIssuer, refSerial, issuer, serial);
  }
  DWORD bits = 0;
  // Restored to the full capacity because the GOST attempt was given the same variable and may
  // have changed it.
  chars = kIssuerChars;
  // The limits protect the comparison below: fewer than 8 bits would compare zero bytes, which
  // matches anything, and more than 512 would run past the 64-byte buffers. A 256-bit entry
  // compares 32 bytes.
  if (refs->GetSHAEntry(stored, &bits, refIssuer, &chars, &withIssuerSerial, refSerial) != 0 || bits < 8 ||
      bits > 512 || refs->HashCertificateSHA(pCertificate, bits, computed) != 0 ||
      memcmp(stored, computed, bits / 8) != 0)
    return FALSE;
  return SameIssuerSerial(withIssuerSerial, refIssuer, refSerial, issuer, serial);
}

// Does the work of CheckSignerReference, but asks the attribute for its hash kind instead of
// trying one form after another. Each branch fills stored, computed and length, and the one
// comparison at the end serves all three kinds.
BOOL SPKIFormats::CheckSigningCertificateAttribute(IPKISignerInfo* pSigner, IPKISignedData* pSignedData,
                                                   IPKICertificate* pCertificate) {
  if (!pSigner || !pCertificate) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    WCHAR issuer[kIssuerChars], refIssuer[kIssuerChars];
    BYTE serial[20], refSerial[20];
    PKIRef<IPKIAttributes> refs;
    PKIRef<IPKIAttributesEx> refsEx;
    DWORD count = 0, kind = 0;
    if (!GetSignerIdentifier(pSigner, pSignedData, issuer, serial) || pSigner->GetSigningCertificate(refs.out()) != 0 ||
        !refs || refs->GetCount(&count) != 0 || count != 1 ||
        refs->QueryInterface(PKI_IID_ATTRIBUTES_EX, refsEx.outVoid()) != 0 || !refsEx ||
        refsEx->GetHashKind(&kind) != 0)
      return FALSE;
    BYTE stored[64], computed[64];
    DWORD chars = kIssuerChars, length = 0;
    BOOL withIssuerSerial = FALSE;
    if (kind == 3) {
      // Goes in as the buffer's capacity and must come back as one of the three DSTU 7564 lengths
      // before it is used for hashing and comparing.
      length = sizeof stored;
      if (refsEx->GetDSTUEntry(stored, &length, refIssuer, &chars, &withIssuerSerial, refSerial) != 0 ||
          (length != 32 && length != 48 && length != 64) ||
          refsEx->HashCertificateDSTU(pCertificate, 3, length, computed) != 0)
        return FALSE;
    } else if (kind == 2) {
      DWORD bits = 0;
      if (refs->GetSHAEntry(stored, &bits, refIssuer, &chars, &withIssuerSerial, refSerial) != 0 || bits < 8 ||
          bits > 512 || refs->HashCertificateSHA(pCertificate, bits, computed) != 0)
        return FALSE;
      // The entry states bits and the comparison needs bytes, so 384 becomes 48. The limits above
      // keep this between 1 and 64.
      length = bits / 8;
    } else if (kind == 1) {
      BYTE sbox[64];
      if (refs->GetGOSTEntry(stored, refIssuer, &chars, &withIssuerSerial, refSerial) != 0 ||
          !ReadCertificateSBox(pCertificate, sbox) || refs->HashCertificateGOST(pCertificate, sbox, computed) != 0)
        return FALSE;
      // A GOST 34.311 hash has this one length, so the entry does not state it.
      length = 32;
    } else {
      // An unknown hash kind is a failure; no certificate can be matched through it.
      return FALSE;
    }
    // The hash must match even if issuer and serial number agree, since those alone do not
    // identify the certificate's contents.
    return memcmp(stored, computed, length) == 0 &&
           SameIssuerSerial(withIssuerSerial, refIssuer, refSerial, issuer, serial);
  });
}

// ---- National signers ----

BOOL SPKIFormats::VerifySignerWithData(IPKISignedData* pSignedData, DWORD dwIndex, const Blob* pContent,
                                       IPKICertificate* pCertificate, const Blob* pHash) {
  if (!pSignedData || !pCertificate) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    BOOL hasContent = FALSE;
    // The cheap refusals come first: a certificate not meant for signing, or nothing to verify
    // over.
    if (!CanSign(pCertificate) || !HasWhatToVerify(pSignedData, pContent, pHash, &hasContent)) return FALSE;
    NationalPublicKey key;
    PKIRef<IPKISignerInfo> signer;
    auto names = [&](IPKISignerInfo* pSigner) {
      // FALSE for bSHAOnly, because a national signer may name its certificate with a GOST hash.
      return CheckSignerReference(pSigner, pSignedData, pCertificate, FALSE);
    };
    // TRUE here refuses a signer that carries a time record but does not name its certificate.
    if (!key.Read(pCertificate) || !ReferencedSigner(this, pSignedData, dwIndex, pCertificate, TRUE, names, signer))
      return FALSE;
    // A hash takes precedence: if both pHash and pContent are given, the content is not looked at.
    if (pHash) return signer->VerifyHash(pHash, key.key, key.length, key.parameters.get()) == 0;
    // WithContent receives both the caller's content and the flag for the content held in the
    // SignedData, and runs the check on the blob it supplies.
    return WithContent(this, pSignedData, hasContent, pContent, [&](const Blob* pSigned) {
      return signer->VerifyContent(pSigned, key.key, key.length, key.parameters.get()) == 0;
    });
  });
}

// Opens a block-by-block check. TRUE means that the signature over the signed attributes holds and
// the digest has started; the content is not checked until the data has passed through
// UpdateSignersHash and FinishSignersHash has returned TRUE.
BOOL SPKIFormats::VerifySignerWithCertificate(IPKISignedData* pSignedData, DWORD dwIndex,
                                              IPKICertificate* pCertificate) {
  if (!pSignedData || !pCertificate) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    if (!CanSign(pCertificate)) return FALSE;
    NationalPublicKey key;
    PKIRef<IPKISignerInfo> signer;
    auto names = [&](IPKISignerInfo* pSigner) {
      return CheckSignerReference(pSigner, pSignedData, pCertificate, FALSE);
    };
    // The digest is started last, so a signer that fails an earlier check is not readied by this
    // call and the later steps do not count it.
    return key.Read(pCertificate) && ReferencedSigner(this, pSignedData, dwIndex, pCertificate, TRUE, names, signer) &&
           signer->VerifySignedAttributes(key.key, key.length, key.parameters.get()) == 0 &&
           signer->StartDigest(key.parameters.get()) == 0;
  });
}

// Feeds one block to each readied signer, whatever its key kind: the RSA, ECDSA and DSTU 7564
// openings rely on this same method. Blocks must arrive in content order, because the digest runs
// on from one call to the next.
BOOL SPKIFormats::UpdateSignersHash(IPKISignedData* pSignedData, const Blob* pData) {
  if (!pSignedData || !pData) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    return EachReadySigner(pSignedData, [&](IPKISignerInfo* pSigner) { return pSigner->UpdateDigest(pData) == 0; });
  });
}

// Ends a block-by-block check. Closing the digest proves nothing by itself; comparing it with the
// signer's message digest attribute is what ties the data to the signature verified at the
// opening.
BOOL SPKIFormats::FinishSignersHash(IPKISignedData* pSignedData) {
  if (!pSignedData) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    return EachReadySigner(pSignedData, [&](IPKISignerInfo* pSigner) {
      // The digest must be finished before it can be compared.
      return pSigner->FinishDigest(FALSE) == 0 && pSigner->CompareMessageDigest() == 0;
    });
  });
}

// ---- RSA signers ----

BOOL SPKIFormats::VerifySignerWithDataRSA(IPKISignedData* pSignedData, DWORD dwIndex, const Blob* pContent,
                                          IPKICertificate* pCertificate, const Blob* pHash) {
  if (!pSignedData || !pCertificate) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    // Declared out here so that it stays in scope for as long as rsa is used.
    PKIRef<IPKICertificate> hold;
    IPKICertificate* rsa = RSACertificate(pCertificate, hold);
    BOOL hasContent = FALSE;
    if (!rsa || !CanSign(rsa) || !HasWhatToVerify(pSignedData, pContent, pHash, &hasContent)) return FALSE;
    RSAPublicKey key;
    PKIRef<IPKISignerInfo> signer;
    // TRUE limits the reference to SHA entries.
    auto names = [&](IPKISignerInfo* pSigner) { return CheckSignerReference(pSigner, pSignedData, rsa, TRUE); };
    // FALSE, unlike for national signers: a signer that does not name its certificate is accepted
    // even with a time record.
    if (!key.Read(rsa) || !ReferencedSigner(this, pSignedData, dwIndex, rsa, FALSE, names, signer)) return FALSE;
    if (pHash) {
      uint32_t record[2];
      // A bare hash does not tell its algorithm, so the signer's own digest record goes with it.
      return signer->GetRSADigestRecord(record) == 0 && signer->VerifyHashRSA(record, pHash, key.key, key.length) == 0;
    }
    return WithContent(this, pSignedData, hasContent, pContent, [&](const Blob* pSigned) {
      return signer->VerifyContentRSA(pSigned, key.key, key.length) == 0;
    });
  });
}

// Opens a block-by-block check for an RSA signer. UpdateSignersHash and FinishSignersHash complete
// it, as for national signers.
BOOL SPKIFormats::VerifySignerWithCertificateRSA(IPKISignedData* pSignedData, DWORD dwIndex,
                                                 IPKICertificate* pCertificate) {
  if (!pSignedData || !pCertificate) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKICertificate> hold;
    IPKICertificate* rsa = RSACertificate(pCertificate, hold);
    if (!rsa || !CanSign(rsa)) return FALSE;
    RSAPublicKey key;
    PKIRef<IPKISignerInfo> signer;
    uint32_t record[2];
    auto names = [&](IPKISignerInfo* pSigner) { return CheckSignerReference(pSigner, pSignedData, rsa, TRUE); };
    // The digest record is read before the digest starts, because it tells StartDigestRSA which
    // one the signer used. As before, the start comes after the signature check.
    return key.Read(rsa) && ReferencedSigner(this, pSignedData, dwIndex, rsa, FALSE, names, signer) &&
           signer->GetRSADigestRecord(record) == 0 && signer->VerifySignedAttributesRSA(key.key, key.length) == 0 &&
           signer->StartDigestRSA(record) == 0;
  });
}

// ---- ECDSA signers ----

BOOL SPKIFormats::ReadECDSAKeyAndDomain(IPKICertificate* pCertificate, BYTE* pKey, DWORD* pdwLength, BYTE* pDomain) {
  // The key length arrives as a ULONGLONG, and the verifying calls take a DWORD. pKey needs
  // PKI_ECDSA_KEY_MAX bytes and pDomain room for an IntlECDSAParameters, as both callers provide;
  // *pdwLength is set on success only.
  ULONGLONG length = 0;
  if (!pCertificate || !ReadECDSAPublicKey(pCertificate, pKey, &length) ||
      !GetCertificateECDSAParameters(pCertificate, pDomain))
    return FALSE;
  *pdwLength = (DWORD)length;
  return TRUE;
}

// Follows VerifySignerWithDataRSA, but the curve's domain parameters travel with the key, and the
// verifying calls are on a separate ECDSA interface of the signer.
BOOL SPKIFormats::VerifySignerWithDataECDSA(IPKISignedData* pSignedData, DWORD dwIndex, const Blob* pContent,
                                            IPKICertificate* pCertificate, const Blob* pHash) {
  if (!pSignedData || !pCertificate) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    IPKICertificate* ecdsa = ECDSACertificate(this, pCertificate);
    BOOL hasContent = FALSE;
    if (!ecdsa || !CanSign(ecdsa) || !HasWhatToVerify(pSignedData, pContent, pHash, &hasContent)) return FALSE;
    BYTE key[PKI_ECDSA_KEY_MAX];
    DWORD length = 0;
    IntlECDSAParameters domain;
    PKIRef<IPKISignerInfo> signer;
    PKIRef<IPKISignerInfoECDSA> ecdsaSigner;
    auto names = [&](IPKISignerInfo* pSigner) { return CheckSignerReference(pSigner, pSignedData, ecdsa, TRUE); };
    if (!ReadECDSAKeyAndDomain(ecdsa, key, &length, (BYTE*)&domain) ||
        !ReferencedSigner(this, pSignedData, dwIndex, ecdsa, FALSE, names, signer) ||
        signer->QueryInterface(PKI_IID_SIGNER_INFO_ECDSA, ecdsaSigner.outVoid()) != 0 || !ecdsaSigner)
      return FALSE;
    const BYTE* d = (const BYTE*)&domain;
    if (pHash) {
      uint32_t info[2];
      // The second word of the algorithm info is what the ECDSA calls take to identify the digest;
      // the first is not used here.
      return signer->GetDigestAlgorithmInfo(info) == 0 &&
             ecdsaSigner->VerifyHashECDSA(info[1], pHash, key, length, d) == 0;
    }
    return WithContent(this, pSignedData, hasContent, pContent, [&](const Blob* pSigned) {
      return ecdsaSigner->VerifyContentECDSA(pSigned, key, length, d) == 0;
    });
  });
}

// Opens a block-by-block check for an ECDSA signer, to be completed by UpdateSignersHash and
// FinishSignersHash.
BOOL SPKIFormats::VerifySignerWithCertificateECDSA(IPKISignedData* pSignedData, DWORD dwIndex,
                                                   IPKICertificate* pCertificate) {
  if (!pSignedData || !pCertificate) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    IPKICertificate* ecdsa = ECDSACertificate(this, pCertificate);
    if (!ecdsa || !CanSign(ecdsa)) return FALSE;
    BYTE key[PKI_ECDSA_KEY_MAX];
    DWORD length = 0;
    IntlECDSAParameters domain;
    PKIRef<IPKISignerInfo> signer;
    PKIRef<IPKISignerInfoECDSA> ecdsaSigner;
    uint32_t info[2];
    auto names = [&](IPKISignerInfo* pSigner) { return CheckSignerReference(pSigner, pSignedData, ecdsa, TRUE); };
    return ReadECDSAKeyAndDomain(ecdsa, key, &length, (BYTE*)&domain) &&
           ReferencedSigner(this, pSignedData, dwIndex, ecdsa, FALSE, names, signer) &&
           signer->QueryInterface(PKI_IID_SIGNER_INFO_ECDSA, ecdsaSigner.outVoid()) == 0 && ecdsaSigner &&
           ecdsaSigner->VerifySignedAttributesECDSA(key, length, (const BYTE*)&domain) == 0 &&
           signer->GetDigestAlgorithmInfo(info) == 0 && ecdsaSigner->StartDigestSHA(info[1]) == 0;
  });
}

// ---- DSTU 7564 signers ----

BOOL SPKIFormats::VerifySignerFull(IPKISignedData* pSignedData, DWORD dwIndex, const Blob* pContent,
                                   IPKICertificate* pCertificate, DWORD dwHashKind, DWORD dwHashLength,
                                   const Blob* pHash) {
  if (!pSignedData || !pCertificate) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    BOOL hasContent = FALSE;
    if (!CanSign(pCertificate) || !HasWhatToVerify(pSignedData, pContent, pHash, &hasContent)) return FALSE;
    PKIRef<IPKISignerInfo> signer;
    PKIRef<IPKISignerInfoEx> ex;
    NationalPublicKey key;
    auto names = [&](IPKISignerInfo* pSigner) {
      // This variant is used because a reference here may hold a DSTU 7564 hash, which
      // CheckSignerReference does not read.
      return CheckSigningCertificateAttribute(pSigner, pSignedData, pCertificate);
    };
    if (!ReferencedSigner(this, pSignedData, dwIndex, pCertificate, FALSE, names, signer) ||
        signer->QueryInterface(PKI_IID_SIGNER_INFO_EX, ex.outVoid()) != 0 || !ex ||
        !IsSignerDigest(ex.get(), dwHashKind, dwHashLength) || !key.Read(pCertificate))
      return FALSE;
    if (pHash) return ex->VerifyHashEx(dwHashKind, dwHashLength, pHash, key.key, key.length, key.parameters.get()) == 0;
    return WithContent(this, pSignedData, hasContent, pContent, [&](const Blob* pSigned) {
      return ex->VerifyContentEx(pSigned, key.key, key.length, key.parameters.get()) == 0;
    });
  });
}

// Opens a block-by-block check like VerifySignerWithCertificate, but with the digest the signer
// itself states. UpdateSignersHash and FinishSignersHash complete it.
BOOL SPKIFormats::VerifySignerBeginEx(IPKISignedData* pSignedData, DWORD dwIndex, IPKICertificate* pCertificate) {
  if (!pSignedData || !pCertificate) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    if (!CanSign(pCertificate)) return FALSE;
    PKIRef<IPKISignerInfo> signer;
    PKIRef<IPKISignerInfoEx> ex;
    NationalPublicKey key;
    DWORD kind = 0, hashLength = 0;
    auto names = [&](IPKISignerInfo* pSigner) {
      return CheckSigningCertificateAttribute(pSigner, pSignedData, pCertificate);
    };
    return ReferencedSigner(this, pSignedData, dwIndex, pCertificate, FALSE, names, signer) &&
           key.Read(pCertificate) && signer->VerifySignedAttributes(key.key, key.length, key.parameters.get()) == 0 &&
           signer->QueryInterface(PKI_IID_SIGNER_INFO_EX, ex.outVoid()) == 0 && ex && ex->GetHashKind(&kind) == 0 &&
           ex->GetHashLength(&hashLength) == 0 && ex->StartDigestEx(kind, hashLength) == 0;
  });
}

// ---- Message digests ----

BOOL SPKIFormats::GetSignerMessageDigestEx(IPKISignerInfo* pSigner, IPKICertificate* /*pCertificate*/,
                                           DWORD* pdwHashKind, DWORD* pdwHashLength, BYTE* pHash) {
  // pHash must have room for 64 bytes, since its size is not passed. The kind and length outputs
  // are optional and are written on success only.
  if (!pSigner || !pHash) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    BOOL present = FALSE;
    PKIRef<IPKISignerInfoEx> ex;
    DWORD kind = 0, length = 0;
    // The length is asked for first, without a buffer, so that a digest longer than 64 bytes is
    // refused before anything is written to pHash. Signers of a hash kind other than 3 are refused
    // here too.
    if (pSigner->HasProperty(kMessageDigestProperty, &present) != 0 || !present ||
        pSigner->QueryInterface(PKI_IID_SIGNER_INFO_EX, ex.outVoid()) != 0 || !ex || ex->GetHashKind(&kind) != 0 ||
        kind != 3 || pSigner->GetMessageDigest(nullptr, &length) != 0 || length > 64)
      return FALSE;
    if (pSigner->GetMessageDigest(pHash, &length) != 0) return FALSE;
    if (pdwHashKind) *pdwHashKind = kind;
    if (pdwHashLength) *pdwHashLength = length;
    return TRUE;
  });
}

BOOL SPKIFormats::GetSignerMessageDigestExByCertificate(IPKICertificate* pCertificate, IPKISignedData* pSignedData,
                                                        DWORD* pdwHashKind, DWORD* pdwHashLength, BYTE* pHash) {
  return SPKIGuard(FALSE, [&]() -> BOOL {
    // WithSignerOfCertificate picks the signer that belongs to the certificate, and the lambda's
    // result becomes the answer.
    return WithSignerOfCertificate(this, pSignedData, pCertificate, [&](IPKISignerInfo* pSigner) {
      return GetSignerMessageDigestEx(pSigner, pCertificate, pdwHashKind, pdwHashLength, pHash);
    });
  });
}

namespace {

// A SHA message digest of at most 64 bytes and its length in bits.
BOOL CopySHADigest(IPKISignerInfo* pSigner, DWORD* pdwHashBits, BYTE* pHash) {
  BOOL present = FALSE;
  DWORD length = 0;
  // Length first, bytes second, so pHash is not touched when the digest is absent or too long.
  if (pSigner->HasProperty(kMessageDigestProperty, &present) != 0 || !present ||
      pSigner->GetMessageDigest(nullptr, &length) != 0 || length > 64 || pSigner->GetMessageDigest(pHash, &length) != 0)
    return FALSE;
  // Reported in bits, so a 32-byte digest gives 256; GetSignerMessageDigestEx reports the length
  // as the signer gives it.
  if (pdwHashBits) *pdwHashBits = length * 8;
  return TRUE;
}

}  // namespace

BOOL SPKIFormats::GetSignerMessageDigestWithBits(IPKISignerInfo* pSigner, IPKICertificate* pCertificate,
                                                 DWORD* pdwHashBits, BYTE* pHash) {
  if (!pSigner || !pCertificate || !pHash) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKICertificate> hold;
    // The certificate serves as a gate only: it must yield an RSA certificate, but the digest
    // comes from the signer alone.
    return RSACertificate(pCertificate, hold) && CopySHADigest(pSigner, pdwHashBits, pHash);
  });
}

BOOL SPKIFormats::GetSignerMessageDigestForCertificateRSA(IPKICertificate* pCertificate, IPKISignedData* pSignedData,
                                                          DWORD* pdwHashBits, BYTE* pHash) {
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKICertificate> hold;
    IPKICertificate* rsa = RSACertificate(pCertificate, hold);
    // The signer is looked up by the RSA certificate, not by the one passed in, because that is
    // the one whose signer is wanted.
    return rsa && WithSignerOfCertificate(this, pSignedData, rsa, [&](IPKISignerInfo* pSigner) {
             return GetSignerMessageDigestWithBits(pSigner, rsa, pdwHashBits, pHash);
           });
  });
}

BOOL SPKIFormats::GetSignerMessageDigestECDSA(IPKISignerInfo* pSigner, IPKICertificate* pCertificate,
                                              DWORD* pdwHashBits, BYTE* pHash) {
  if (!pSigner || !pCertificate || !pHash) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    // As in the RSA case, the certificate just has to yield an ECDSA one; the copying is shared.
    return ECDSACertificate(this, pCertificate) && CopySHADigest(pSigner, pdwHashBits, pHash);
  });
}

BOOL SPKIFormats::GetSignerMessageDigestECDSAByCertificate(IPKICertificate* pCertificate, IPKISignedData* pSignedData,
                                                           DWORD* pdwHashBits, BYTE* pHash) {
  return SPKIGuard(FALSE, [&]() -> BOOL {
    IPKICertificate* ecdsa = ECDSACertificate(this, pCertificate);
    // The null test comes first, so the lookup does not run without an ECDSA certificate.
    return ecdsa && WithSignerOfCertificate(this, pSignedData, ecdsa, [&](IPKISignerInfo* pSigner) {
             return GetSignerMessageDigestECDSA(pSigner, ecdsa, pdwHashBits, pHash);
           });
  });
}

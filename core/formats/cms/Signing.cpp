// Signing a signer with a private key of any of the three kinds or through
// a parameters binding, the hash of the signed attributes for a signature
// made elsewhere, and the steps that sign, wrap, encode and split a
// SignedData once per key kind.

#include <cstring>

#include "algointl/IntlRecords.h"
#include "formats/SPKIFormatsCms.h"
#include "formats/cms/Split.h"

using namespace spkicms;

// Signs CMS signers with a private key object and turns the signed structure into bytes. A caller
// gives one signer or a SignedData, whose last signer is then taken. The signing routines check
// the certificate's key usage, set the signing time unless told to keep it, and sign last, because
// that time is among the signed attributes. The routines ending in OfKind pick the signing by
// SignKind and add wrapping, encoding or splitting, and the macro near the end gives each kind its
// public names over them.
BOOL SPKIFormats::CreateObject(DWORD dwClass, DWORD dwInterface, void** ppObject) {
  return NewObject(m_pLibrary, dwClass, dwInterface, ppObject);
}

// Gets the S-box through the key parameters, which come with the public key; the key bytes
// themselves are dropped. The two null arguments leave out the parts of the parameters not wanted
// here. A null certificate, or one whose national key cannot be read, gives FALSE.
BOOL SPKIFormats::ReadCertificateSBox(IPKICertificate* pCertificate, BYTE* pSBox) {
  BYTE key[PKI_NATIONAL_KEY_MAX];
  DWORD length = sizeof key;
  PKIRef<IPKIKeyParameters> parameters;
  return pCertificate && pCertificate->GetNationalPublicKey(key, &length, parameters.out()) == 0 && parameters &&
         parameters->GetParameters(nullptr, nullptr, pSBox) == 0;
}

// Either of the two usages is enough. A null certificate gives FALSE, so routines where the
// certificate is optional test for null before calling, while HashSignedAttributesEx relies on
// this to refuse null.
BOOL SPKIFormats::CanSign(IPKICertificate* pCertificate) {
  return pCertificate && (CertificateHasKeyUsage(1, pCertificate) || CertificateHasKeyUsage(2, pCertificate));
}

// Signs with the digest the signer itself states, so the caller passes no hash kind. The
// certificate serves only for the key usage check: null skips it, and it is not compared with
// pKey. With bKeepTime TRUE the signing time already in the signer is signed as it stands.
BOOL SPKIFormats::SignSigner(IPKISignerInfo* pSigner, IPKIPrivateKey* pKey, IPKICertificate* pCertificate,
                             BOOL bKeepTime) {
  if (!pSigner || !pKey) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    // Checked before the time is set, so a refused certificate leaves the signer as it was.
    if (pCertificate && !CanSign(pCertificate)) return FALSE;
    // This has to come before the signature: a time set afterwards would change the signed
    // attributes and the signature would no longer fit them.
    if (!bKeepTime && !SetSigningTimeNow(pSigner)) return FALSE;
    PKIRef<IPKISignerInfoEx> ex;
    DWORD kind = 0;
    // A signer that states no digest yet is a national one: its own signing takes GOST 34.311.
    if (pSigner->QueryInterface(PKI_IID_SIGNER_INFO_EX, ex.outVoid()) == 0 && ex && ex->GetHashKind(&kind) == 0) {
      // Kind 3 is DSTU 7564, which has several lengths, so the length is read from the signer: one
      // that states 48 bytes is signed with SignEx(pKey, 3, 48).
      if (kind == 3) {
        DWORD length = 0;
        return ex->GetHashLength(&length) == 0 && ex->SignEx(pKey, 3, length) == 0;
      }
      // Kind 1 goes on to the plain national signing below. Another stated kind, such as 2, is
      // refused, since signing it here would use a digest the signer does not name.
      if (kind != 1) return FALSE;
    }
    // From here the private key value lies in this stack buffer, so the code below must reach the
    // wipe before it returns.
    BYTE key[PKI_NATIONAL_KEY_MAX];
    DWORD length = sizeof key;
    PKIRef<IPKIKeyParameters> parameters;
    // The result is kept instead of returned at once, so the wipe runs after a failed signing as
    // well as a good one. If the key cannot be read, the signer is not called.
    BOOL ok = pKey->GetNationalKey(key, &length, parameters.out()) == 0 &&
              pSigner->SignNational(key, length, parameters.get()) == 0;
    ov::SecureWipe(key, sizeof key);
    return ok;
  });
}

// Same order as SignSigner, but the certificate is first resolved to an RSA one, which lets a
// national certificate with a linked RSA certificate be passed. A null certificate skips the
// resolving and the usage check together.
BOOL SPKIFormats::SignSignerRSA(IPKISignerInfo* pSigner, IPKIPrivateKey* pKey, IPKICertificate* pCertificate,
                                BOOL bKeepTime) {
  if (!pSigner || !pKey) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    if (pCertificate) {
      // Declared beside the raw pointer so that a reference placed in it lasts as long as rsa is
      // used.
      PKIRef<IPKICertificate> hold;
      IPKICertificate* rsa = RSACertificate(pCertificate, hold);
      // The usage is asked of the resolved RSA certificate, not of the one passed in, because the
      // two may allow different uses.
      if (!rsa || !CanSign(rsa)) return FALSE;
    }
    if (!bKeepTime && !SetSigningTimeNow(pSigner)) return FALSE;
    // A signer that accepts the key object is preferred, as the key value is then not copied out
    // here. Its answer is final: a failed SignRSAWithKey does not fall through to the copy below.
    PKIRef<IPKISignerInfoKey> withKey;
    if (pSigner->QueryInterface(PKI_IID_SIGNER_INFO_KEY, withKey.outVoid()) == 0 && withKey)
      return withKey->SignRSAWithKey(pKey, 0) == 0;
    // The copy goes on the heap, and length starts as the buffer's capacity for GetRSAKey.
    BYTE* key = new BYTE[kRSAKeyValueMax];
    DWORD length = kRSAKeyValueMax;
    uint32_t record[2] = {0, 0};
    BOOL ok = FALSE;
    if (pKey->GetRSAKey(key, &length, record) == 0) {
      // GetRSAKey receives the record first and the digest size is worked out from record[0], so
      // this line must stand between reading the key and SignRSA, which takes both values.
      record[1] = (uint32_t)RSADigestBits(record[0]);
      ok = pSigner->SignRSA(key, length, record) == 0;
    }
    // Wipe first, delete second: once freed, the memory may no longer be written. Both run whether
    // or not signing succeeded.
    ov::SecureWipe(key, kRSAKeyValueMax);
    delete[] key;
    return ok;
  });
}

// Follows the RSA routine, with two differences: the digest size is taken from the signer's own
// algorithm, and the fallback needs a further interface on the key as well as on the signer.
BOOL SPKIFormats::SignSignerECDSA(IPKISignerInfo* pSigner, IPKIPrivateKey* pKey, IPKICertificate* pCertificate,
                                  BOOL bKeepTime) {
  if (!pSigner || !pKey) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    if (pCertificate) {
      IPKICertificate* ecdsa = ECDSACertificate(this, pCertificate);
      // Null here means that no ECDSA certificate was found for the one given, so there is nothing
      // whose usage could be checked.
      if (!ecdsa || !CanSign(ecdsa)) return FALSE;
    }
    if (!bKeepTime && !SetSigningTimeNow(pSigner)) return FALSE;
    uint32_t info[2] = {0, 0};
    // Read before the path is chosen, so a signer whose digest cannot be read is refused on both.
    // Only info[1] is passed on, to SignECDSAWithKey.
    if (pSigner->GetDigestAlgorithmInfo(info) != 0) return FALSE;
    PKIRef<IPKISignerInfoKey> withKey;
    if (pSigner->QueryInterface(PKI_IID_SIGNER_INFO_KEY, withKey.outVoid()) == 0 && withKey)
      return withKey->SignECDSAWithKey(pKey, info[1]) == 0;
    PKIRef<IPKIPrivateKey2> key2;
    PKIRef<IPKISignerInfoECDSA> ecdsaSigner;
    // Both interfaces are obtained before the key is read, so no private value is copied when the
    // signer could not use it.
    if (pKey->QueryInterface(PKI_IID_PRIVATE_KEY2, key2.outVoid()) != 0 || !key2 ||
        pSigner->QueryInterface(PKI_IID_SIGNER_INFO_ECDSA, ecdsaSigner.outVoid()) != 0 || !ecdsaSigner)
      return FALSE;
    BYTE key[64];
    DWORD length = sizeof key;
    IntlECDSAParameters domain;
    // The first call fills the key and its domain parameters, the second signs with both, so their
    // order is fixed. The outcome is held in ok until the key is wiped.
    BOOL ok = key2->GetECDSAKey(key, &length, nullptr, nullptr, (BYTE*)&domain) == 0 &&
              ecdsaSigner->SignECDSA(key, length, (const BYTE*)&domain) == 0;
    ov::SecureWipe(key, sizeof key);
    return ok;
  });
}

// A second entry point to the same signing; a change in SignSignerECDSA shows through both names.
BOOL SPKIFormats::SignSignerECDSAAlt(IPKISignerInfo* pSigner, IPKIPrivateKey* pKey, IPKICertificate* pCertificate,
                                     BOOL bKeepTime) {
  return SignSignerECDSA(pSigner, pKey, pCertificate, bKeepTime);
}

// Works on the signer at the end of the list, so with several signers each is signed before the
// next is added, or it can no longer be reached this way. The local reference is released on
// return.
BOOL SPKIFormats::SignLastSigner(IPKISignedData* pSignedData, IPKIPrivateKey* pKey, IPKICertificate* pCertificate,
                                 BOOL bKeepTime) {
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKISignerInfo> signer;
    return LastSigner(pSignedData, signer.out()) && SignSigner(signer.get(), pKey, pCertificate, bKeepTime);
  });
}

// The RSA twin of SignLastSigner: finding the signer is the same, and the checks are those of
// SignSignerRSA.
BOOL SPKIFormats::SignLastSignerRSA(IPKISignedData* pSignedData, IPKIPrivateKey* pKey, IPKICertificate* pCertificate,
                                    BOOL bKeepTime) {
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKISignerInfo> signer;
    return LastSigner(pSignedData, signer.out()) && SignSignerRSA(signer.get(), pKey, pCertificate, bKeepTime);
  });
}

// The ECDSA twin of SignLastSigner, with the checks of SignSignerECDSA.
BOOL SPKIFormats::SignLastSignerECDSA(IPKISignedData* pSignedData, IPKIPrivateKey* pKey, IPKICertificate* pCertificate,
                                      BOOL bKeepTime) {
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKISignerInfo> signer;
    return LastSigner(pSignedData, signer.out()) && SignSignerECDSA(signer.get(), pKey, pCertificate, bKeepTime);
  });
}

// ---- Hash of the signed attributes ----

BOOL SPKIFormats::HashSignedAttributes(IPKISignerInfo* pSigner, IPKICertificate* pCertificate, BYTE* pHash,
                                       BOOL bKeepTime) {
  // The certificate is required here, unlike in SignSigner, because the parameters of its national
  // key go into the hash. pHash must have room for the 32 bytes of GOST 34.311.
  if (!pSigner || !pCertificate || !pHash || !m_pLibrary) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    ULONGLONG version = 0;
    // The key usage and the library version are settled before the time is set, so a refusal here
    // leaves the signer unchanged.
    if (!CanSign(pCertificate) || m_pLibrary->GetVersion(&version) != 0 || version < 258) return FALSE;
    // A new time gives a new hash. A caller who has the hash signed elsewhere must leave the time
    // alone from then on, passing TRUE if the hash is taken again.
    if (!bKeepTime && !SetSigningTimeNow(pSigner)) return FALSE;
    BYTE key[PKI_NATIONAL_KEY_MAX];
    DWORD length = sizeof key;
    PKIRef<IPKIKeyParameters> parameters;
    return pCertificate->GetNationalPublicKey(key, &length, parameters.out()) == 0 &&
           pSigner->HashSignedAttributesGOST(parameters.get(), pHash) == 0;
  });
}

BOOL SPKIFormats::HashSignedAttributesAlt(IPKISignerInfo* pSigner, IPKICertificate* pCertificate, BYTE* pHash,
                                          BOOL bKeepTime) {
  return HashSignedAttributes(pSigner, pCertificate, pHash, bKeepTime);
}

// No certificate is passed, so key usage is not checked on this path. The size is in bits, unlike
// the byte length of HashSignedAttributesEx: 256 here fills 32 bytes of pHash.
BOOL SPKIFormats::HashSignedAttributesECDSA(IPKISignerInfo* pSigner, DWORD dwHashBits, BYTE* pHash, BOOL bKeepTime) {
  if (!pSigner || !pHash) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKISignerInfoHash> hasher;
    // The interface is obtained before the time is set, so a signer without it is refused
    // unchanged.
    if (pSigner->QueryInterface(PKI_IID_SIGNER_INFO_HASH, hasher.outVoid()) != 0 || !hasher) return FALSE;
    if (!bKeepTime && !SetSigningTimeNow(pSigner)) return FALSE;
    return hasher->HashSignedAttributesSHA(dwHashBits, pHash) == 0;
  });
}

BOOL SPKIFormats::HashSignedAttributesECDSAAlt(IPKISignerInfo* pSigner, DWORD dwHashBits, BYTE* pHash, BOOL bKeepTime) {
  return HashSignedAttributesECDSA(pSigner, dwHashBits, pHash, bKeepTime);
}

// The caller names the hash kind and its length in bytes; they are not read from the signer, so
// they should be those it states.
BOOL SPKIFormats::HashSignedAttributesEx(IPKISignerInfo* pSigner, IPKICertificate* pCertificate, DWORD dwHashKind,
                                         DWORD dwHashLength, BYTE* pHash, BOOL bKeepTime) {
  if (!pSigner || !pHash) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    // This also refuses a null certificate, which the test above lets through.
    if (!CanSign(pCertificate)) return FALSE;
    if (!bKeepTime && !SetSigningTimeNow(pSigner)) return FALSE;
    PKIRef<IPKISignerInfoEx> ex;
    return pSigner->QueryInterface(PKI_IID_SIGNER_INFO_EX, ex.outVoid()) == 0 && ex &&
           ex->HashSignedAttributesEx(dwHashKind, dwHashLength, pHash) == 0;
  });
}

BOOL SPKIFormats::HashSignedAttributesExAlt(IPKISignerInfo* pSigner, IPKICertificate* pCertificate, DWORD dwHashKind,
                                            DWORD dwHashLength, BYTE* pHash, BOOL bKeepTime) {
  return HashSignedAttributesEx(pSigner, pCertificate, dwHashKind, dwHashLength, pHash, bKeepTime);
}

// ---- Sign, wrap, encode and split, once per key kind ----

BOOL SPKIFormats::SignLastSignerOfKind(SignKind kind, IPKISignedData* pSignedData, IPKIPrivateKey* pKey,
                                       IPKICertificate* pCertificate) {
  // Each branch passes FALSE for bKeepTime, so signing by kind takes the present time. A new
  // SignKind needs a branch here, or it ends at the FALSE below.
  switch (kind) {
    case SignKind::National: return SignLastSigner(pSignedData, pKey, pCertificate, FALSE);
    case SignKind::RSA: return SignLastSignerRSA(pSignedData, pKey, pCertificate, FALSE);
    case SignKind::ECDSA: return SignLastSignerECDSA(pSignedData, pKey, pCertificate, FALSE);
  }
  return FALSE;
}

// A null key means the signers are already as wanted, and the SignedData is wrapped without
// signing. On success the caller owns the returned reference; on failure it gets null, set before
// the work starts.
BOOL SPKIFormats::WrapSignedDataOfKind(SignKind kind, IPKISignedData* pSignedData, IPKIPrivateKey* pKey,
                                       IPKICertificate* pCertificate, IPKIContentInfo** ppContentInfo) {
  if (!pSignedData || !ppContentInfo || !m_pLibrary) return FALSE;
  *ppContentInfo = nullptr;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    // Signing comes first so that the wrapper receives a SignedData that already carries its
    // signature.
    if (pKey && !SignLastSignerOfKind(kind, pSignedData, pKey, pCertificate)) return FALSE;
    PKIRef<IPKIContentInfo> ci;
    if (m_pLibrary->CreateInstance(PKI_CLASS_CONTENT_INFO, PKI_IID_CONTENT_INFO, ci.outVoid()) != 0 ||
        ci->SetType(kSignedDataOid) != 0 || ci->SetContent(pSignedData) != 0)
      return FALSE;
    *ppContentInfo = ci.Detach();
    return TRUE;
  });
}

// bRaw TRUE gives the bare SignedData, FALSE the ContentInfo around it. The caller owns the bytes
// in pEncoded.
BOOL SPKIFormats::EncodeSignedDataOfKind(SignKind kind, BOOL bRaw, IPKISignedData* pSignedData, IPKIPrivateKey* pKey,
                                         IPKICertificate* pCertificate, Blob* pEncoded) {
  if (!pSignedData || !pEncoded) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    if (bRaw) {
      if (pKey && !SignLastSignerOfKind(kind, pSignedData, pKey, pCertificate)) return FALSE;
      return pSignedData->Encode(pEncoded) == 0;
    }
    PKIRef<IPKIContentInfo> ci;
    // WrapSignedDataOfKind does the signing itself, so either path signs at most once. The wrapper
    // is released on return and just its encoding remains.
    return WrapSignedDataOfKind(kind, pSignedData, pKey, pCertificate, ci.out()) && ci->Encode(pEncoded) == 0;
  });
}

// Prepares a ContentInfo whose content is written separately by the caller, so only its length is
// stated here.
BOOL SPKIFormats::WrapSignedDataForStreamOfKind(SignKind kind, IPKISignedData* pSignedData, IPKIPrivateKey* pKey,
                                                IPKICertificate* pCertificate, ULONGLONG qwContentLength,
                                                IPKIContentInfo** ppContentInfo) {
  if (!pSignedData || !ppContentInfo || !m_pLibrary) return FALSE;
  *ppContentInfo = nullptr;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    if (pKey && !SignLastSignerOfKind(kind, pSignedData, pKey, pCertificate)) return FALSE;
    PKIRef<IPKIContentInfo> ci;
    // The length must be declared before encoding because DER puts lengths ahead of the content,
    // and their own size varies: 100 bytes take one length byte, 200 take two (81 C8).
    if (pSignedData->DeclareContentLength(qwContentLength) != 0 ||
        m_pLibrary->CreateInstance(PKI_CLASS_CONTENT_INFO, PKI_IID_CONTENT_INFO, ci.outVoid()) != 0 ||
        ci->SetType(kSignedDataOid) != 0 || ci->SetSplitContent(pSignedData) != 0)
      return FALSE;
    *ppContentInfo = ci.Detach();
    return TRUE;
  });
}

// Returns the encoding without the content and the place where it belongs. With an offset of 60
// the caller writes the first 60 bytes, then exactly qwContentLength bytes of content, then the
// rest.
BOOL SPKIFormats::SplitContentInfoOfKind(SignKind kind, IPKISignedData* pSignedData, IPKIPrivateKey* pKey,
                                         IPKICertificate* pCertificate, ULONGLONG qwContentLength, Blob* pEncoded,
                                         ULONGLONG* pqwContentOffset) {
  if (!pEncoded || !pqwContentOffset) return FALSE;
  *pEncoded = {0, nullptr};
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKIContentInfo> ci;
    if (!WrapSignedDataForStreamOfKind(kind, pSignedData, pKey, pCertificate, qwContentLength, ci.out()) ||
        ci->EncodeSplit(pEncoded) != 0)
      return FALSE;
    // The encoding is already in pEncoded, so the wrapper is not needed while the offset is looked
    // up.
    ci.Reset();
    if (!spkisplit::ContentOffsetInContentInfo(m_pLibrary, PKI_CLASS_SIGNED_DATA, pEncoded, pqwContentOffset)) {
      // Without its offset the encoding cannot be joined with the content, so it is freed and the
      // caller has nothing to release.
      FreeBlob(pEncoded);
      return FALSE;
    }
    return TRUE;
  });
}

BOOL SPKIFormats::SplitSignedDataOfKind(SignKind kind, IPKISignedData* pSignedData, IPKIPrivateKey* pKey,
                                        IPKICertificate* pCertificate, ULONGLONG qwContentLength, Blob* pEncoded,
                                        ULONGLONG* pqwContentOffset) {
  if (!pSignedData || !pEncoded || !pqwContentOffset || !m_pLibrary) return FALSE;
  *pEncoded = {0, nullptr};
  return SPKIGuard(FALSE, [&]() -> BOOL {
    if (pKey && (!SignLastSignerOfKind(kind, pSignedData, pKey, pCertificate) ||
                 pSignedData->DeclareContentLength(qwContentLength) != 0))
      return FALSE;
    if (pSignedData->EncodeSplit(pEncoded) != 0) return FALSE;
    ULONGLONG start = 0, content = 0, end = 0, needed = 0;
    // A fresh SignedData reads the encoding just made and finds the content's place in it. The
    // call also returns start, end and needed, which are not used here.
    PKIRef<IPKISignedData> locator;
    if (m_pLibrary->CreateInstance(PKI_CLASS_SIGNED_DATA, PKI_IID_SIGNED_DATA, locator.outVoid()) != 0 ||
        locator->LocateContent(pEncoded, &start, &content, &end, &needed) != 0) {
      FreeBlob(pEncoded);
      return FALSE;
    }
    *pqwContentOffset = content;
    return TRUE;
  });
}

// Gives one signer's encoding by itself, outside a SignedData. With a null key it is encoded as it
// stands, signed or not.
BOOL SPKIFormats::SignSignerAndEncodeOfKind(SignKind kind, IPKISignerInfo* pSigner, IPKIPrivateKey* pKey,
                                            IPKICertificate* pCertificate, Blob* pEncoded) {
  if (!pSigner || !pEncoded) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    if (pKey) {
      // Whatever is neither National nor RSA is signed as ECDSA, so a new kind needs its own
      // branch here as well as in SignLastSignerOfKind.
      BOOL signedNow = kind == SignKind::National ? SignSigner(pSigner, pKey, pCertificate, FALSE)
                       : kind == SignKind::RSA    ? SignSignerRSA(pSigner, pKey, pCertificate, FALSE)
                                                  : SignSignerECDSA(pSigner, pKey, pCertificate, FALSE);
      if (!signedNow) return FALSE;
    }
    return pSigner->EncodeSignerInfo(pEncoded) == 0;
  });
}

// The seven operations each key kind offers, one row a kind: the shared
// steps above run with that kind's signing.
#define SPKI_SIGNED_DATA_FAMILY(Kind, SignNow, Wrap, Encode, EncodeRaw, WrapForStream, SplitContentInfo,               \
                                SplitSignedData, SignAndEncode)                                                        \
  BOOL SPKIFormats::SignNow(IPKISignedData* pSignedData, IPKIPrivateKey* pKey, IPKICertificate* pCertificate) {        \
    return SignLastSignerOfKind(SignKind::Kind, pSignedData, pKey, pCertificate);                                      \
  }                                                                                                                    \
  BOOL SPKIFormats::Wrap(IPKISignedData* pSignedData, IPKIPrivateKey* pKey, IPKICertificate* pCertificate,             \
                         IPKIContentInfo** ppContentInfo) {                                                            \
    return WrapSignedDataOfKind(SignKind::Kind, pSignedData, pKey, pCertificate, ppContentInfo);                       \
  }                                                                                                                    \
  BOOL SPKIFormats::Encode(IPKISignedData* pSignedData, IPKIPrivateKey* pKey, IPKICertificate* pCertificate,           \
                           Blob* pEncoded) {                                                                           \
    return EncodeSignedDataOfKind(SignKind::Kind, FALSE, pSignedData, pKey, pCertificate, pEncoded);                   \
  }                                                                                                                    \
  BOOL SPKIFormats::EncodeRaw(IPKISignedData* pSignedData, IPKIPrivateKey* pKey, IPKICertificate* pCertificate,        \
                              Blob* pEncoded) {                                                                        \
    return EncodeSignedDataOfKind(SignKind::Kind, TRUE, pSignedData, pKey, pCertificate, pEncoded);                    \
  }                                                                                                                    \
  BOOL SPKIFormats::WrapForStream(IPKISignedData* pSignedData, IPKIPrivateKey* pKey, IPKICertificate* pCertificate,    \
                                  ULONGLONG qwContentLength, IPKIContentInfo** ppContentInfo) {                        \
    return WrapSignedDataForStreamOfKind(SignKind::Kind, pSignedData, pKey, pCertificate, qwContentLength,             \
                                         ppContentInfo);                                                               \
  }                                                                                                                    \
  BOOL SPKIFormats::SplitContentInfo(IPKISignedData* pSignedData, IPKIPrivateKey* pKey, IPKICertificate* pCertificate, \
                                     ULONGLONG qwContentLength, Blob* pEncoded, ULONGLONG* pqwContentOffset) {         \
    return SplitContentInfoOfKind(SignKind::Kind, pSignedData, pKey, pCertificate, qwContentLength, pEncoded,          \
                                  pqwContentOffset);                                                                   \
  }                                                                                                                    \
  BOOL SPKIFormats::SplitSignedData(IPKISignedData* pSignedData, IPKIPrivateKey* pKey, IPKICertificate* pCertificate,  \
                                    ULONGLONG qwContentLength, Blob* pEncoded, ULONGLONG* pqwContentOffset) {          \
    return SplitSignedDataOfKind(SignKind::Kind, pSignedData, pKey, pCertificate, qwContentLength, pEncoded,           \
                                 pqwContentOffset);                                                                    \
  }                                                                                                                    \
  BOOL SPKIFormats::SignAndEncode(IPKISignerInfo* pSigner, IPKIPrivateKey* pKey, IPKICertificate* pCertificate,        \
                                  Blob* pEncoded) {                                                                    \
    return SignSignerAndEncodeOfKind(SignKind::Kind, pSigner, pKey, pCertificate, pEncoded);                           \
  }

// The names are matched by position. Encode and EncodeRaw have the same signature, as do the two
// split operations, so a swapped pair would still compile and return the other structure.
SPKI_SIGNED_DATA_FAMILY(National, SignLastSignerNow, WrapSignedData, EncodeSignedData, EncodeSignedDataRaw,
                        WrapSignedDataForStream, SignAndSplitContentInfo, SignAndSplitSignedData, SignSignerAndEncode)
SPKI_SIGNED_DATA_FAMILY(RSA, SignLastSignerNowRSA, WrapSignedDataRSA, EncodeSignedDataRSA, EncodeSignedDataRawRSA,
                        WrapSignedDataForStreamRSA, SignAndSplitContentInfoRSA, SignAndSplitSignedDataRSA,
                        SignSignerAndEncodeRSA)
SPKI_SIGNED_DATA_FAMILY(ECDSA, SignLastSignerNowECDSA, WrapSignedDataECDSA, EncodeSignedDataECDSA,
                        EncodeSignedDataRawECDSA, SignAndWrapSignedDataECDSA, SignAndSplitContentInfoECDSA,
                        SignAndSplitSignedDataECDSA, SignSignerAndEncodeECDSA)

#undef SPKI_SIGNED_DATA_FAMILY

// One signer signed now: an operation of the national and RSA kinds only.
BOOL SPKIFormats::SignSignerNow(IPKISignerInfo* pSigner, IPKIPrivateKey* pKey, IPKICertificate* pCertificate) {
  // FALSE replaces the signing time already in the signer, so a signer signed again carries a new
  // time.
  return SignSigner(pSigner, pKey, pCertificate, FALSE);
}
BOOL SPKIFormats::SignSignerNowRSA(IPKISignerInfo* pSigner, IPKIPrivateKey* pKey, IPKICertificate* pCertificate) {
  return SignSignerRSA(pSigner, pKey, pCertificate, FALSE);
}

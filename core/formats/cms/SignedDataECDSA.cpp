// SignedData for ECDSA keys: the national operations with the SHA digest of
// the key's domain, the key of a certificate that is not ECDSA taken from
// its linked certificate.

#include <cstring>

#include "algointl/IntlRecords.h"
#include "formats/SPKIFormatsCms.h"

using namespace spkicms;

namespace {

// The digest OID of a bit length in the table of twelve (160 to 512 in
// steps of 32); every entry without a SHA of its own is SHA-256.
const char* ECDSADigestOid(DWORD dwBits) {
  // For example, 200 leaves a remainder of 8 when divided by 32, so the lookup is skipped and
  // SHA-256 is returned. A value that passes the test can still have no OID, and it takes the same
  // fallback.
  const char* oid = dwBits % 32 == 0 && dwBits >= 160 && dwBits <= 512 ? SHAOid(dwBits) : nullptr;
  return oid ? oid : kSHA256Oid;
}

}  // namespace

BOOL SPKIFormats::GetCertificateECDSAParameters(IPKICertificate* pCertificate, BYTE* pParameters) {
  if (!pCertificate || !pParameters) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    // The library fills the record with the hash bits that the
    // international table pairs with the curve.
    PKIRef<IPKICertificate2> cert2;
    // The call returns the public key along with the parameters; the key is read into a local
    // buffer and dropped.
    BYTE key[PKI_ECDSA_KEY_MAX];
    WORD length = 0;
    return pCertificate->QueryInterface(PKI_IID_CERTIFICATE2, cert2.outVoid()) == 0 && cert2 &&
           cert2->GetECDSAPublicKey(key, &length, pParameters) == 0;
  });
}

BOOL SPKIFormats::GetCertificateECDSAKeySize(IPKICertificate* pCertificate, BYTE* pKey, DWORD* pdwFieldBits) {
  if (!pCertificate || !pKey || !pdwFieldBits) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    DWORD length = 0;
    IntlECDSAParameters domain;
    // The tag holds the field size on top of 0x10000, so 0x10100 gives 256 bits. A smaller tag is
    // refused first, because the unsigned subtraction would wrap to a huge size.
    if (!ReadECDSAKeyAndDomain(pCertificate, pKey, &length, (BYTE*)&domain) || domain.dwFieldTag < 0x10000)
      return FALSE;
    *pdwFieldBits = domain.dwFieldTag - 0x10000;
    return TRUE;
  });
}

BOOL SPKIFormats::CopyIssuerECDSAKeyToCertificate(IPKICertificate* pCertificate, IPKICertificate* pIssuer) {
  if (!pCertificate || !pIssuer) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    BYTE key[PKI_ECDSA_KEY_MAX];
    DWORD length = 0;
    IntlECDSAParameters domain;
    PKIRef<IPKICertificate2> checked;
    // Reads the issuer's public key and domain and has the certificate verified with them. The
    // return value is therefore the outcome of that check, and the key and domain buffers last
    // just for this call.
    return ReadECDSAKeyAndDomain(pIssuer, key, &length, (BYTE*)&domain) &&
           pCertificate->QueryInterface(PKI_IID_CERTIFICATE2, checked.outVoid()) == 0 && checked &&
           checked->VerifyECDSA(key, length, (const BYTE*)&domain) == 0;
  });
}

BOOL SPKIFormats::SetLinkedECDSACertificate(IPKICertificate* pCertificate, IPKICertificate* pECDSACertificate) {
  if (!pCertificate || !pECDSACertificate) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    DWORD kind = 0;
    PKIRef<IPKICertificate2> extended;
    // The certificate to be linked must itself hold an ECDSA key. It is stored under that key
    // kind, which is how it is told apart from links of other kinds.
    return pECDSACertificate->GetPublicKeyKind(&kind) == 0 && kind == PKI_KEY_ECDSA &&
           pCertificate->QueryInterface(PKI_IID_CERTIFICATE2, extended.outVoid()) == 0 && extended &&
           extended->SetLinkedCertificate(PKI_KEY_ECDSA, pECDSACertificate) == 0;
  });
}

// Returns 0 when the parameters can't be read, including for a null certificate. Callers treat 0
// as a refusal, so no digest is started with an unknown length.
DWORD SPKIFormats::ECDSAHashBits(IPKICertificate* pECDSACertificate) {
  IntlECDSAParameters domain;
  if (!GetCertificateECDSAParameters(pECDSACertificate, (BYTE*)&domain)) return 0;
  return domain.dwHashBits;
}

BOOL SPKIFormats::CreateSignerInfoECDSA(IPKICertificate* pCertificate, IPKIPrivateKey* /*pKey*/, LPCSTR pszContentType,
                                        const Blob* pContent, DWORD dwHashBits, const Blob* pHash,
                                        IPKISignerInfo** ppSigner) {
  if (!pCertificate || !pszContentType || !ppSigner || !m_pLibrary) return FALSE;
  *ppSigner = nullptr;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    // From here on the ECDSA certificate replaces the caller's: its hash, issuer and serial number
    // go into the signer, even when the caller passed a certificate that merely links to it.
    IPKICertificate* ecdsa = ECDSACertificate(this, pCertificate);
    if (!ecdsa) return FALSE;
    // These bits come from the key's domain and cover the certificate reference and any content
    // digested here. A ready hash keeps the caller's dwHashBits instead: with a 256-bit domain and
    // a 384-bit hash, the reference uses 256 and the digest 384.
    DWORD bits = ECDSAHashBits(ecdsa);
    PKIRef<IPKISignerInfo> signer;
    PKIRef<IPKISignerInfoECDSA> ecdsaSigner;
    auto reference = [&](IPKIAttributes* pRefs, IPKIName* pIssuer, const BYTE* pSerial) {
      BYTE hash[64];
      return pRefs->HashCertificateSHA(ecdsa, bits, hash) == 0 &&
             pRefs->AddSHAEntry(hash, bits, TRUE, pIssuer, pSerial) == 0;
    };
    // The bits are tested first, because the reference function above uses them as soon as the
    // signer is being built. The ECDSA interface is queried here, since setting or computing a SHA
    // digest goes through it.
    if (!bits ||
        !NewReferencingSigner<IPKISignerInfo, IPKIAttributes>(this, PKI_IID_SIGNER_INFO, PKI_IID_ATTRIBUTES, ecdsa,
                                                              pszContentType, reference, signer) ||
        signer->QueryInterface(PKI_IID_SIGNER_INFO_ECDSA, ecdsaSigner.outVoid()) != 0 || !ecdsaSigner)
      return FALSE;
    if (pHash) {
      if (ecdsaSigner->SetDigestSHA(dwHashBits, pHash) != 0) return FALSE;
    } else if (pContent) {
      if (ecdsaSigner->DigestContentSHA(bits, pContent) != 0) return FALSE;
    }
    *ppSigner = signer.Detach();
    return TRUE;
  });
}

BOOL SPKIFormats::CreateSignedDataECDSA(LPCSTR pszContentType, const Blob* pContent, DWORD dwHashBits,
                                        const Blob* pHash, BOOL bDetached, IPKIPrivateKey* pKey,
                                        IPKICertificate* pCertificate, IPKISignedData** ppSignedData) {
  if (!pszContentType || !ppSignedData) return FALSE;
  *ppSignedData = nullptr;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    IPKICertificate* ecdsa = ECDSACertificate(this, pCertificate);
    // The certificate may still be null at this point. ECDSAHashBits answers 0 for null, and the
    // next line refuses both cases. With a ready hash, the caller's length names the digest
    // algorithm.
    DWORD bits = pHash ? dwHashBits : ECDSAHashBits(ecdsa);
    if (!ecdsa || !bits) return FALSE;
    PKIRef<IPKISignedData> sd;
    if (!CreateObject(PKI_CLASS_SIGNED_DATA, PKI_IID_SIGNED_DATA, sd.outVoid()) ||
        sd->AddDigestAlgorithm(ECDSADigestOid(bits)) != 0 || sd->SetContentType(pszContentType) != 0)
      return FALSE;
    if (pKey) {
      PKIRef<IPKISignerInfo> signer;
      if (!CreateSignerInfoECDSA(ecdsa, pKey, pszContentType, pContent, dwHashBits, pHash, signer.out()) ||
          sd->AddSigner(signer.get()) != 0)
        return FALSE;
    }
    // As with national keys, a given hash or the detached flag leaves the content out; otherwise
    // content is required.
    if (!pHash && !bDetached && (!pContent || sd->SetContent(pContent) != 0)) return FALSE;
    *ppSignedData = sd.Detach();
    return TRUE;
  });
}

BOOL SPKIFormats::CreateSignedDataForDataECDSA(const Blob* pContent, DWORD dwHashBits, const Blob* pHash,
                                               BOOL bDetached, IPKIPrivateKey* pKey, IPKICertificate* pCertificate,
                                               IPKISignedData** ppSignedData) {
  return CreateSignedDataECDSA(kDataOid, pContent, dwHashBits, pHash, bDetached, pKey, pCertificate, ppSignedData);
}

namespace {

BOOL StartECDSADigest(IPKISignerInfo* pSigner, DWORD dwBits) {
  PKIRef<IPKISignerInfoECDSA> ecdsaSigner;
  // Zero bits, meaning the domain could not be read, stop this before the signer is touched.
  return dwBits && pSigner->QueryInterface(PKI_IID_SIGNER_INFO_ECDSA, ecdsaSigner.outVoid()) == 0 && ecdsaSigner &&
         ecdsaSigner->StartDigestSHA(dwBits) == 0;
}

}  // namespace

BOOL SPKIFormats::CreateSignedDataForStreamECDSA(IPKIPrivateKey* pKey, IPKICertificate* pCertificate,
                                                 IPKISignedData** ppSignedData) {
  if (!pKey || !ppSignedData) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    IPKICertificate* ecdsa = ECDSACertificate(this, pCertificate);
    // The container is made detached with an empty digest, then the block digest is opened with
    // the hash length of the key's domain. The blocks go through the same UpdateLastSignerHash and
    // FinishLastSignerHash as for national keys.
    return ecdsa &&
           NewStreamSignedData(
               [&](IPKISignedData** ppMade) {
                 return CreateSignedDataECDSA(kDataOid, nullptr, 0, nullptr, TRUE, pKey, ecdsa, ppMade);
               },
               [&](IPKISignerInfo* pSigner) { return StartECDSADigest(pSigner, ECDSAHashBits(ecdsa)); }, ppSignedData);
  });
}

BOOL SPKIFormats::AddSignerECDSA(IPKISignedData* pSignedData, IPKIPrivateKey* pKey, IPKICertificate* pCertificate,
                                 const Blob* pContent, DWORD dwHashBits, const Blob* pHash) {
  if (!pSignedData) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    return AddSignerMadeBy(this, pSignedData, pContent, pHash,
                           [&](LPCSTR type, const Blob* pSigned, const Blob* pSignedHash, IPKISignerInfo** ppSigner) {
                             // dwHashBits describes a ready hash; when content is digested
                             // instead, CreateSignerInfoECDSA uses the length from the key's
                             // domain.
                             return CreateSignerInfoECDSA(pCertificate, pKey, type, pSigned, dwHashBits, pSignedHash,
                                                          ppSigner);
                           });
  });
}

BOOL SPKIFormats::AddSignerAndPrepareStreamECDSA(IPKISignedData* pSignedData, IPKIPrivateKey* pKey,
                                                 IPKICertificate* pCertificate) {
  // Both ECDSA stream entry points share one path, whereas the national pair has two separate
  // bodies.
  return AddSignerForStreamECDSA(pSignedData, pKey, pCertificate);
}

BOOL SPKIFormats::AddSignerForStreamECDSA(IPKISignedData* pSignedData, IPKIPrivateKey* pKey,
                                          IPKICertificate* pCertificate) {
  if (!pSignedData) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    // Resolved once and used for both steps, so the signer and its digest length come from the
    // same certificate. The key is not tested for null, as CreateSignerInfoECDSA does not read it.
    IPKICertificate* ecdsa = ECDSACertificate(this, pCertificate);
    return ecdsa && AddStreamSigner(
                        pSignedData,
                        [&](LPCSTR type, IPKISignerInfo** ppSigner) {
                          return CreateSignerInfoECDSA(ecdsa, pKey, type, nullptr, 0, nullptr, ppSigner);
                        },
                        [&](IPKISignerInfo* pSigner) { return StartECDSADigest(pSigner, ECDSAHashBits(ecdsa)); });
  });
}

BOOL SPKIFormats::SetSignerContentTimeStampECDSA(IPKICertificate* pCertificate, IPKISignedData* pSignedData,
                                                 const Blob* pToken) {
  return SPKIGuard(FALSE, [&]() -> BOOL {
    IPKICertificate* ecdsa = ECDSACertificate(this, pCertificate);
    // The search uses the ECDSA certificate, because that is the one a signer made by
    // CreateSignerInfoECDSA refers to, not the certificate that links to it.
    return ecdsa && WithSignerOfCertificate(this, pSignedData, ecdsa, [&](IPKISignerInfo* pSigner) {
             return AddSignerContentTimeStamp(pSigner, pToken);
           });
  });
}

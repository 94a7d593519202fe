// SignedData for RSA keys: the national operations with SHA digests, the
// key of a certificate that is not RSA taken from its linked certificate.

#include <cstring>

#include "formats/SPKIFormatsCms.h"

using namespace spkicms;

// Builds RSA signer infos and the SignedData containers around them. The creation and streaming
// calls first pass the certificate through RSACertificate and work with its result, and the digest
// size follows from that certificate's modulus unless the caller supplies a finished hash.
// CreateSignerInfoRSA is the common base: CreateSignedDataRSA wraps its signer in a new container,
// while the AddSigner calls put one into an existing container. The stream variants create the
// signer without content or hash and then start its digest with StartRSADigest. No private key is
// used to sign here; in CreateSignedDataRSA its presence only decides whether a signer is added.
BOOL SPKIFormats::CreateSignerInfoRSA(IPKICertificate* pCertificate, IPKIPrivateKey* /*pKey*/, LPCSTR pszContentType,
                                      const Blob* pContent, DWORD dwHashBits, const Blob* pHash,
                                      IPKISignerInfo** ppSigner) {
  if (!pCertificate || !pszContentType || !ppSigner || !m_pLibrary) return FALSE;
  *ppSigner = nullptr;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKICertificate> hold;
    IPKICertificate* rsa = RSACertificate(pCertificate, hold);
    if (!rsa) return FALSE;
    DWORD modulusBits = CertificateRSABits(rsa);
    DWORD refBits = RSADigestBits(modulusBits);
    PKIRef<IPKISignerInfo> signer;
    // Handed to NewReferencingSigner as the step that fills the references: it hashes the RSA
    // certificate with refBits and stores that hash with the issuer and serial it receives. The
    // 64-byte buffer has room for a digest of up to 512 bits.
    auto reference = [&](IPKIAttributes* pRefs, IPKIName* pIssuer, const BYTE* pSerial) {
      BYTE hash[64];
      return pRefs->HashCertificateSHA(rsa, refBits, hash) == 0 &&
             pRefs->AddSHAEntry(hash, refBits, TRUE, pIssuer, pSerial) == 0;
    };
    // A modulus size of zero means the key size could not be determined, so nothing is created.
    if (!modulusBits || !NewReferencingSigner<IPKISignerInfo, IPKIAttributes>(
                            this, PKI_IID_SIGNER_INFO, PKI_IID_ATTRIBUTES, rsa, pszContentType, reference, signer))
      return FALSE;
    // A finished hash takes precedence over content. With neither, the signer is returned without
    // a digest and still counts as success, which the stream methods rely on.
    if (pHash) {
      // The record pairs modulus bits with digest bits. Here the second number is the caller's, so
      // a 2048-bit key with dwHashBits 384 gives {2048, 384}; the content branch uses the size
      // derived from the modulus instead.
      uint32_t record[2] = {(uint32_t)modulusBits, (uint32_t)dwHashBits};
      if (signer->SetDigestRSA(record, pHash) != 0) return FALSE;
    } else if (pContent) {
      uint32_t record[2] = {(uint32_t)modulusBits, (uint32_t)refBits};
      if (signer->DigestContentRSA(record, pContent) != 0) return FALSE;
    }
    *ppSigner = signer.Detach();
    return TRUE;
  });
}

BOOL SPKIFormats::CreateSignedDataRSA(LPCSTR pszContentType, const Blob* pContent, DWORD dwHashBits, const Blob* pHash,
                                      BOOL bDetached, IPKIPrivateKey* pKey, IPKICertificate* pCertificate,
                                      IPKISignedData** ppSignedData) {
  if (!pszContentType || !ppSignedData) return FALSE;
  *ppSignedData = nullptr;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKICertificate> hold;
    IPKICertificate* rsa = RSACertificate(pCertificate, hold);
    if (!rsa) return FALSE;
    const char* oid;
    DWORD bits = dwHashBits;
    // With a hash, the stated length selects the algorithm listed in the container. Without one,
    // dwHashBits has no say and the modulus decides, by the same RSADigestBits rule the signer
    // applies to content, so both name the same digest.
    if (pHash) {
      oid = SHAOid(bits);
      if (!oid) {
        // Any other stated length is taken as SHA-256, for the signer too.
        oid = kSHA256Oid;
        bits = 256;
      }
    } else {
      DWORD modulusBits = CertificateRSABits(rsa);
      if (!modulusBits) return FALSE;
      oid = SHAOid(RSADigestBits(modulusBits));
    }
    PKIRef<IPKISignedData> sd;
    if (!CreateObject(PKI_CLASS_SIGNED_DATA, PKI_IID_SIGNED_DATA, sd.outVoid()) || sd->AddDigestAlgorithm(oid) != 0 ||
        sd->SetContentType(pszContentType) != 0)
      return FALSE;
    // A null key yields a container with a digest algorithm and content type but no signer.
    if (pKey) {
      PKIRef<IPKISignerInfo> signer;
      // Passes bits, not dwHashBits, so a replaced length reaches the signer's record as well.
      if (!CreateSignerInfoRSA(rsa, pKey, pszContentType, pContent, bits, pHash, signer.out()) ||
          sd->AddSigner(signer.get()) != 0)
        return FALSE;
    }
    // Content is embedded only when it was not given as a hash and is not detached; then a null
    // pContent is an error. With pHash set, the call succeeds without content even if bDetached is
    // FALSE.
    if (!pHash && !bDetached && (!pContent || sd->SetContent(pContent) != 0)) return FALSE;
    *ppSignedData = sd.Detach();
    return TRUE;
  });
}

BOOL SPKIFormats::CreateSignedDataForDataRSA(const Blob* pContent, DWORD dwHashBits, const Blob* pHash, BOOL bDetached,
                                             IPKIPrivateKey* pKey, IPKICertificate* pCertificate,
                                             IPKISignedData** ppSignedData) {
  return CreateSignedDataRSA(kDataOid, pContent, dwHashBits, pHash, bDetached, pKey, pCertificate, ppSignedData);
}

namespace {

BOOL StartRSADigest(IPKISignerInfo* pSigner, IPKICertificate* pRSACertificate) {
  DWORD modulusBits = CertificateRSABits(pRSACertificate);
  // Same record layout and digest choice as the content branch of CreateSignerInfoRSA, so streamed
  // and one-piece content are digested alike.
  uint32_t record[2] = {(uint32_t)modulusBits, (uint32_t)RSADigestBits(modulusBits)};
  return modulusBits && pSigner->StartDigestRSA(record) == 0;
}

}  // namespace

BOOL SPKIFormats::CreateSignedDataForStreamRSA(IPKIPrivateKey* pKey, IPKICertificate* pCertificate,
                                               IPKISignedData** ppSignedData) {
  // The key is required because without it CreateSignedDataRSA would add no signer, and there
  // would be no digest to start.
  if (!pKey || !ppSignedData) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKICertificate> hold;
    IPKICertificate* rsa = RSACertificate(pCertificate, hold);
    return rsa && NewStreamSignedData(
                      [&](IPKISignedData** ppMade) {
                        // Detached must be TRUE: with neither content nor hash, an attached
                        // container would be refused.
                        return CreateSignedDataRSA(kDataOid, nullptr, 0, nullptr, TRUE, pKey, rsa, ppMade);
                      },
                      [&](IPKISignerInfo* pSigner) { return StartRSADigest(pSigner, rsa); }, ppSignedData);
  });
}

BOOL SPKIFormats::AddSignerRSA(IPKISignedData* pSignedData, IPKIPrivateKey* pKey, IPKICertificate* pCertificate,
                               const Blob* pContent, DWORD dwHashBits, const Blob* pHash) {
  if (!pSignedData) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    return AddSignerMadeBy(this, pSignedData, pContent, pHash,
                           [&](LPCSTR type, const Blob* pSigned, const Blob* pSignedHash, IPKISignerInfo** ppSigner) {
                             // The content type, content and hash come from AddSignerMadeBy, not
                             // from the outer arguments. dwHashBits goes through unchanged; the
                             // SHA-256 substitution belongs to CreateSignedDataRSA alone.
                             return CreateSignerInfoRSA(pCertificate, pKey, type, pSigned, dwHashBits, pSignedHash,
                                                       ppSigner);
                           });
  });
}

BOOL SPKIFormats::AddSignerAndPrepareStreamRSA(IPKISignedData* pSignedData, IPKIPrivateKey* pKey,
                                               IPKICertificate* pCertificate) {
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKICertificate> hold;
    IPKICertificate* rsa = RSACertificate(pCertificate, hold);
    PKIRef<IPKISignerInfo> signer;
    // The order matters: LastSigner must run right after the signer is added, so that the digest
    // is started on the new signer and not on an earlier one.
    return rsa && AddSignerRSA(pSignedData, pKey, rsa, nullptr, 0, nullptr) && LastSigner(pSignedData, signer.out()) &&
           StartRSADigest(signer.get(), rsa);
  });
}

BOOL SPKIFormats::AddSignerForStreamRSA(IPKISignedData* pSignedData, IPKIPrivateKey* pKey,
                                        IPKICertificate* pCertificate) {
  if (!pSignedData) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKICertificate> hold;
    IPKICertificate* rsa = RSACertificate(pCertificate, hold);
    return rsa && AddStreamSigner(
                      pSignedData,
                      [&](LPCSTR type, IPKISignerInfo** ppSigner) {
                        return CreateSignerInfoRSA(rsa, pKey, type, nullptr, 0, nullptr, ppSigner);
                      },
                      [&](IPKISignerInfo* pSigner) { return StartRSADigest(pSigner, rsa); });
  });
}

BOOL SPKIFormats::AddSignerContentTimeStampForCertificateRSA(IPKICertificate* pCertificate, IPKISignedData* pSignedData,
                                                             const Blob* pToken) {
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKICertificate> hold;
    IPKICertificate* rsa = RSACertificate(pCertificate, hold);
    // The search uses the RSA certificate because CreateSignerInfoRSA builds the signer from that
    // one, which may differ from the certificate the caller passed.
    return rsa && WithSignerOfCertificate(this, pSignedData, rsa, [&](IPKISignerInfo* pSigner) {
             return AddSignerContentTimeStamp(pSigner, pToken);
           });
  });
}

// SignedData for national keys: signers with GOST 34.311 digests (and the
// DSTU 7564 "Ex" signers), one-shot and block digests, added signers,
// content time stamps.

#include <cstring>

#include "formats/SPKIFormatsCms.h"

using namespace spkicms;

namespace {

// The key parameters a content digest runs under: the private key's, or
// without a key the certificate's.
BOOL DigestParameters(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, PKIRef<IPKIKeyParameters>& parameters) {
  // A key takes priority, and the certificate is then not consulted. A call that reports success
  // but yields no parameters object still counts as a failure.
  if (pKey) return pKey->GetParameters(parameters.out()) == 0 && parameters;
  // The public key bytes are read because the same call delivers the parameters; the bytes
  // themselves are dropped on return.
  BYTE key[PKI_NATIONAL_KEY_MAX];
  DWORD length = sizeof key;
  return pCertificate && pCertificate->GetNationalPublicKey(key, &length, parameters.out()) == 0 && parameters;
}

}  // namespace

// Makes a signer that refers to its certificate and, if possible, already carries its content
// digest. A given hash wins over content; with neither, the signer is returned without a digest,
// which the stream functions rely on to start a block digest later. The private key serves here
// just as the source of digest parameters, and no signature is made.
BOOL SPKIFormats::CreateSignerInfo(IPKICertificate* pCertificate, IPKIPrivateKey* pKey, LPCSTR pszContentType,
                                   const Blob* pContent, const Blob* pHash, IPKISignerInfo** ppSigner) {
  if (!pCertificate || !pszContentType || !ppSigner || !m_pLibrary) return FALSE;
  *ppSigner = nullptr;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    // The certificate itself must hold a national key. No linked certificate is tried, unlike in
    // the ECDSA counterpart.
    if (KeyKind(pCertificate) != PKI_KEY_NATIONAL) return FALSE;
    // The smart reference owns the signer until Detach passes it to the caller, so a failure on
    // the way releases it and leaves the output null.
    PKIRef<IPKISignerInfo> signer;
    // Builds the entry that ties the signer to its certificate: the certificate's hash, made with
    // the S-box read from that same certificate, together with the issuer and serial number.
    auto reference = [&](IPKIAttributes* pRefs, IPKIName* pIssuer, const BYTE* pSerial) {
      BYTE sbox[64], hash[32];
      return ReadCertificateSBox(pCertificate, sbox) && pRefs->HashCertificateGOST(pCertificate, sbox, hash) == 0 &&
             pRefs->AddGOSTEntry(hash, TRUE, pIssuer, pSerial) == 0;
    };
    if (!NewReferencingSigner<IPKISignerInfo, IPKIAttributes>(this, PKI_IID_SIGNER_INFO, PKI_IID_ATTRIBUTES,
                                                              pCertificate, pszContentType, reference, signer))
      return FALSE;
    if (pHash) {
      // The caller's hash is stored as it is, with its own length; nothing is computed from the
      // content even if that was passed too.
      if (!pHash->data || signer->SetMessageDigest(pHash->data, (DWORD)pHash->length) != 0) return FALSE;
    } else if (pContent) {
      PKIRef<IPKIKeyParameters> parameters;
      // The digest must run under the key's parameters, since they decide the GOST 34.311 result.
      if (!DigestParameters(pKey, pCertificate, parameters) || signer->DigestContent(pContent, parameters.get()) != 0)
        return FALSE;
    }
    *ppSigner = signer.Detach();
    return TRUE;
  });
}

// Assembles the container in order: digest algorithm and content type, then the signer, then the
// content if it is to be embedded. The output pointer is set at the very end, so a failed step
// returns null.
BOOL SPKIFormats::CreateSignedData(LPCSTR pszContentType, const Blob* pContent, const Blob* pHash, BOOL bDetached,
                                   IPKIPrivateKey* pKey, IPKICertificate* pCertificate, IPKISignedData** ppSignedData) {
  if (!pszContentType || !ppSignedData || !m_pLibrary) return FALSE;
  *ppSignedData = nullptr;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKISignedData> sd;
    if (!CreateObject(PKI_CLASS_SIGNED_DATA, PKI_IID_SIGNED_DATA, sd.outVoid()) ||
        sd->AddDigestAlgorithm(kGOST34311Oid) != 0 || sd->SetContentType(pszContentType) != 0)
      return FALSE;
    // Without a key the container is made with no signers, and the certificate is not looked at.
    if (pKey) {
      PKIRef<IPKISignerInfo> signer;
      if (!CreateSignerInfo(pCertificate, pKey, pszContentType, pContent, pHash, signer.out()) ||
          sd->AddSigner(signer.get()) != 0)
        return FALSE;
    }
    // Content is embedded when no hash was given and the data is not detached, and then it must be
    // present. A given hash skips this step even with bDetached FALSE, so the result carries no
    // content.
    if (!pHash && !bDetached && (!pContent || sd->SetContent(pContent) != 0)) return FALSE;
    *ppSignedData = sd.Detach();
    return TRUE;
  });
}

BOOL SPKIFormats::CreateSignedDataForData(const Blob* pContent, BOOL bDetached, IPKIPrivateKey* pKey,
                                          IPKICertificate* pCertificate, IPKISignedData** ppSignedData,
                                          const Blob* pHash) {
  return CreateSignedData(kDataOid, pContent, pHash, bDetached, pKey, pCertificate, ppSignedData);
}

BOOL SPKIFormats::CreateSignedDataForStream(IPKIPrivateKey* pKey, IPKICertificate* pCertificate,
                                            IPKISignedData** ppSignedData) {
  if (!pKey || !ppSignedData) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    // The signed data is made detached with neither content nor hash, so its signer has no digest
    // yet. The second function then opens a block digest on that signer. The blocks follow through
    // UpdateLastSignerHash, and FinishLastSignerHash closes the digest.
    return NewStreamSignedData(
        [&](IPKISignedData** ppMade) {
          return CreateSignedData(kDataOid, nullptr, nullptr, TRUE, pKey, pCertificate, ppMade);
        },
        [&](IPKISignerInfo* pSigner) {
          PKIRef<IPKIKeyParameters> parameters;
          return pKey->GetParameters(parameters.out()) == 0 && pSigner->StartDigest(parameters.get()) == 0;
        },
        ppSignedData);
  });
}

// Feeds one block to the digest of the last signer. That signer is looked up anew on each call, so
// a signer's blocks belong between its start and its finish, before another one is added. Blocks
// count in the order they are passed.
BOOL SPKIFormats::UpdateLastSignerHash(IPKISignedData* pSignedData, const Blob* pData) {
  if (!pData) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKISignerInfo> signer;
    return LastSigner(pSignedData, signer.out()) && signer->UpdateDigest(pData) == 0;
  });
}

// Ends the block digest of the last signer; call it once the final block has gone through
// UpdateLastSignerHash.
BOOL SPKIFormats::FinishLastSignerHash(IPKISignedData* pSignedData) {
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKISignerInfo> signer;
    return LastSigner(pSignedData, signer.out()) && signer->FinishDigest(TRUE) == 0;
  });
}

BOOL SPKIFormats::GetSignerContentHash(IPKISignerInfo* pSigner, IPKICertificate* pCertificate, BYTE* pHash) {
  if (!pSigner || !pHash) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    BOOL present = FALSE;
    if (pSigner->HasProperty(kMessageDigestProperty, &present) != 0) return FALSE;
    // A signer without a message digest property gets the hash of its signature value instead. The
    // certificate matters on this path alone, where it supplies the S-box.
    if (!present) return HashSignerSignature(pSigner, pCertificate, pHash);
    // The local buffer is larger than a national digest, so a longer one can be read and then
    // refused by length. For example, a 48-byte DSTU 7564 digest fits here but fails the test for
    // 32.
    BYTE digest[64];
    DWORD length = sizeof digest;
    // A national digest is 32 bytes; the caller's buffer holds no more.
    if (pSigner->GetMessageDigest(digest, &length) != 0 || length != 32) return FALSE;
    memcpy(pHash, digest, 32);
    return TRUE;
  });
}

BOOL SPKIFormats::GetSignerContentHashForCertificate(IPKICertificate* pCertificate, IPKISignedData* pSignedData,
                                                     BYTE* pHash) {
  // Null signer and buffer checks are left to GetSignerContentHash, which runs on the signer found
  // for the certificate.
  return SPKIGuard(FALSE, [&]() -> BOOL {
    return WithSignerOfCertificate(this, pSignedData, pCertificate, [&](IPKISignerInfo* pSigner) {
      return GetSignerContentHash(pSigner, pCertificate, pHash);
    });
  });
}

BOOL SPKIFormats::AddSignerContentTimeStampForCertificate(IPKICertificate* pCertificate, IPKISignedData* pSignedData,
                                                          const Blob* pToken) {
  return SPKIGuard(FALSE, [&]() -> BOOL {
    return WithSignerOfCertificate(this, pSignedData, pCertificate,
                                   [&](IPKISignerInfo* pSigner) { return AddSignerContentTimeStamp(pSigner, pToken); });
  });
}

BOOL SPKIFormats::AddSigner(IPKISignedData* pSignedData, IPKIPrivateKey* pKey, IPKICertificate* pCertificate,
                            const Blob* pContent, const Blob* pHash) {
  if (!pSignedData) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    // The function passed in builds the signer from the type, content and hash that
    // AddSignerMadeBy hands to it, not directly from this method's own arguments.
    return AddSignerMadeBy(this, pSignedData, pContent, pHash,
                           [&](LPCSTR type, const Blob* pSigned, const Blob* pSignedHash, IPKISignerInfo** ppSigner) {
                             return CreateSignerInfo(pCertificate, pKey, type, pSigned, pSignedHash, ppSigner);
                           });
  });
}

BOOL SPKIFormats::AddSignerAndPrepareStream(IPKISignedData* pSignedData, IPKIPrivateKey* pKey,
                                            IPKICertificate* pCertificate) {
  if (!pKey) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKISignerInfo> signer;
    PKIRef<IPKIKeyParameters> parameters;
    // The order matters: the new signer has to be in the signed data before LastSigner can fetch
    // it back, and its digest is started on that fetched object. The key is required because it
    // supplies the digest parameters.
    return AddSigner(pSignedData, pKey, pCertificate, nullptr, nullptr) && LastSigner(pSignedData, signer.out()) &&
           pKey->GetParameters(parameters.out()) == 0 && signer->StartDigest(parameters.get()) == 0;
  });
}

BOOL SPKIFormats::AddSignerForStream(IPKISignedData* pSignedData, IPKIPrivateKey* pKey, IPKICertificate* pCertificate) {
  if (!pSignedData || !pKey) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    // Same purpose as AddSignerAndPrepareStream, but creating the signer and starting its digest
    // are passed as two functions to AddStreamSigner. The content type comes from there too, and
    // the signer is made without content or hash.
    return AddStreamSigner(
        pSignedData,
        [&](LPCSTR type, IPKISignerInfo** ppSigner) {
          return CreateSignerInfo(pCertificate, pKey, type, nullptr, nullptr, ppSigner);
        },
        [&](IPKISignerInfo* pSigner) {
          PKIRef<IPKIKeyParameters> parameters;
          return pKey->GetParameters(parameters.out()) == 0 && pSigner->StartDigest(parameters.get()) == 0;
        });
  });
}

BOOL SPKIFormats::GetSignerTimeStampTokenByIssuerAndSerial(LPCSTR pszIssuer, const BYTE* pSerial,
                                                           IPKISignedData* pSignedData, Blob* pToken) {
  if (!pToken) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKISignerInfo> signer;
    // The signer is picked by issuer and serial number, so the caller needs no certificate object.
    return FindSignerByIssuerAndSerial(pSignedData, pszIssuer, pSerial, signer.out()) &&
           ReadSignerTimeStampToken(signer.get(), nullptr, pToken);
  });
}

// ---- DSTU 7564 signers ----

BOOL SPKIFormats::CreateSignerInfoEx(DWORD dwHashKind, DWORD dwHashLength, IPKICertificate* pCertificate,
                                     IPKIPrivateKey* /*pKey*/, LPCSTR pszContentType, const Blob* pContent,
                                     const Blob* pHash, IPKISignerInfo** ppSigner) {
  if (!pCertificate || !pszContentType || !ppSigner || !m_pLibrary) return FALSE;
  *ppSigner = nullptr;
  // Kind 3 is the one accepted value, and the length must have a DSTU 7564 OID. Both are tested
  // before any object is created.
  if (dwHashKind != 3 || !DSTU7564Oid(dwHashLength)) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    if (KeyKind(pCertificate) != PKI_KEY_NATIONAL) return FALSE;
    PKIRef<IPKISignerInfoEx> signer;
    auto reference = [&](IPKIAttributesEx* pRefs, IPKIName* pIssuer, const BYTE* pSerial) {
      // 64 bytes hold the longest DSTU 7564 digest, 512 bits. The certificate reference uses the
      // same digest length as the content, and unlike the GOST form it reads no S-box.
      BYTE hash[64];
      return pRefs->HashCertificateDSTU(pCertificate, 3, dwHashLength, hash) == 0 &&
             pRefs->AddDSTUEntry(3, hash, dwHashLength, TRUE, pIssuer, pSerial) == 0;
    };
    if (!NewReferencingSigner<IPKISignerInfoEx, IPKIAttributesEx>(this, PKI_IID_SIGNER_INFO_EX, PKI_IID_ATTRIBUTES_EX,
                                                                  pCertificate, pszContentType, reference, signer))
      return FALSE;
    // Same priority as in CreateSignerInfo: a given hash first, then content, and with neither the
    // digest stays open for StartDigestEx.
    if (pHash) {
      if (signer->SetDigestEx(3, dwHashLength, pHash) != 0) return FALSE;
    } else if (pContent) {
      if (signer->DigestContentEx(3, dwHashLength, pContent) != 0) return FALSE;
    }
    *ppSigner = signer.Detach();
    return TRUE;
  });
}

BOOL SPKIFormats::CreateSignedDataWithSigner(DWORD dwHashKind, DWORD dwHashLength, LPCSTR pszContentType,
                                             const Blob* pContent, const Blob* pHash, BOOL bDetached,
                                             IPKIPrivateKey* pKey, IPKICertificate* pCertificate,
                                             IPKISignedData** ppSignedData) {
  if (!ppSignedData) return FALSE;
  *ppSignedData = nullptr;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKISignedData> sd;
    // A given hash forces the detached form whatever bDetached says, since the content behind that
    // hash is not embedded.
    if (!CreateSignedDataEx(pszContentType, pContent, pHash ? TRUE : bDetached, sd.out())) return FALSE;
    // The key decides whether a signer is added at all. CreateSignerInfoEx takes it as a parameter
    // but does not read it.
    if (pKey) {
      PKIRef<IPKISignerInfo> signer;
      if (!CreateSignerInfoEx(dwHashKind, dwHashLength, pCertificate, pKey, pszContentType, pContent, pHash,
                              signer.out()) ||
          sd->AddSigner(signer.get()) != 0)
        return FALSE;
    }
    *ppSignedData = sd.Detach();
    return TRUE;
  });
}

BOOL SPKIFormats::CreateSignedDataForDataWithDigest(DWORD dwHashKind, DWORD dwHashLength, IPKIPrivateKey* pKey,
                                                    IPKICertificate* pCertificate, IPKISignedData** ppSignedData) {
  if (!ppSignedData) return FALSE;
  *ppSignedData = nullptr;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKISignedData> sd;
    PKIRef<IPKISignerInfo> signer;
    PKIRef<IPKISignerInfoEx> ex;
    // Starting the digest needs the extended interface, while adding needs the plain one, so the
    // same signer is held through both. The digest is started before the signer joins the signed
    // data, and the digest algorithm is listed last. One failed step drops the whole result,
    // because the output is set after the chain.
    if (!CreateSignedDataEx(kDataOid, nullptr, TRUE, sd.out()) ||
        !CreateSignerInfoEx(dwHashKind, dwHashLength, pCertificate, pKey, kDataOid, nullptr, nullptr, signer.out()) ||
        signer->QueryInterface(PKI_IID_SIGNER_INFO_EX, ex.outVoid()) != 0 || !ex ||
        ex->StartDigestEx(dwHashKind, dwHashLength) != 0 || sd->AddSigner(signer.get()) != 0 ||
        !AddDigestAlgorithmEx(sd.get(), dwHashKind, dwHashLength))
      return FALSE;
    *ppSignedData = sd.Detach();
    return TRUE;
  });
}

BOOL SPKIFormats::AddSignerEx(IPKISignedData* pSignedData, DWORD dwHashKind, DWORD dwHashLength, const Blob* pContent,
                              const Blob* pHash, IPKIPrivateKey* pKey, IPKICertificate* pCertificate) {
  if (!pSignedData) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    // The hash kind and length are captured from this call; type, content and hash arrive through
    // AddSignerMadeBy.
    return AddSignerMadeBy(this, pSignedData, pContent, pHash,
                           [&](LPCSTR type, const Blob* pSigned, const Blob* pSignedHash, IPKISignerInfo** ppSigner) {
                             return CreateSignerInfoEx(dwHashKind, dwHashLength, pCertificate, pKey, type, pSigned,
                                                       pSignedHash, ppSigner);
                           });
  });
}

BOOL SPKIFormats::AddSignerForStreamEx(IPKISignedData* pSignedData, DWORD dwHashKind, DWORD dwHashLength,
                                       IPKIPrivateKey* pKey, IPKICertificate* pCertificate) {
  if (!pSignedData) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    char type[128];
    PKIRef<IPKISignerInfo> signer;
    PKIRef<IPKISignerInfoEx> ex;
    // The content type is taken from the existing signed data, so the new signer names the same
    // type as the container. The signer is added once its digest has started, and its algorithm is
    // listed after that.
    return pSignedData->GetContentType(type, sizeof type) == 0 &&
           CreateSignerInfoEx(dwHashKind, dwHashLength, pCertificate, pKey, type, nullptr, nullptr, signer.out()) &&
           signer->QueryInterface(PKI_IID_SIGNER_INFO_EX, ex.outVoid()) == 0 && ex &&
           ex->StartDigestEx(dwHashKind, dwHashLength) == 0 && pSignedData->AddSigner(signer.get()) == 0 &&
           AddDigestAlgorithmEx(pSignedData, dwHashKind, dwHashLength);
  });
}

BOOL SPKIFormats::AddSignerForStreamExAlt(IPKISignedData* pSignedData, DWORD dwHashKind, DWORD dwHashLength,
                                          IPKIPrivateKey* pKey, IPKICertificate* pCertificate) {
  // An alternative entry point with the same arguments and the same behaviour; changes belong in
  // AddSignerForStreamEx.
  return AddSignerForStreamEx(pSignedData, dwHashKind, dwHashLength, pKey, pCertificate);
}

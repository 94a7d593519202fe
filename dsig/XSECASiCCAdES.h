#ifndef OVDSIG_XSECASICCADES_H
#define OVDSIG_XSECASICCADES_H

// The engine of ASiC-S and ASiC-E containers with CAdES signatures. ASiC-S
// holds one CMS signature file that signs its one data object; in ASiC-E
// each "META-INF/signature%03d.p7s" signs the ASiC manifest of its number,
// which lists the data objects with their digests. This library builds no
// CMS: signatures come from the signer's key, and a signature is read and
// verified by a CAdES signature store of the factory.
//
// Verification differs from XAdES containers: the manifest's digests are
// checked here first (9 before the CMS is looked at), then the store
// verifies the CMS over the manifest (ASiC-S: the data object) and judges
// the signer's certificate with the CMS layer's own check, at the time of
// the signer's time stamp or now; the trusted certificates a caller passes
// are not used, and there is no XAdES signature store check.

#include <cstdint>
#include <vector>

#include "XSECASiC.h"
#include "XSECASiCManifest.h"

class XSECASiCCAdES : public IXSECASiC {
 public:
  // Type 0 determines the container type on first use.
  XSECASiCCAdES(IXMLCryptoProviderFactory* pFactory, XSECASiCURIResolverImpl* pContainer, DWORD dwContainerType)
      : m_pFactory(pFactory), m_pContainer(pContainer), m_dwType(dwContainerType) {}
  ~XSECASiCCAdES() override;
  XSECASiCCAdES(const XSECASiCCAdES&) = delete;
  XSECASiCCAdES& operator=(const XSECASiCCAdES&) = delete;

  DWORD Release() override;
  BOOL Load(DWORD dwTypeHint, DWORD dwFlags) override;
  DWORD GetASiCType(DWORD* pdwType) override;
  DWORD GetSignType(DWORD* pdwType) override;
  DWORD Sign(IXMLPrivateKey* pKey, DWORD dwLevel) override;
  DWORD AppendSign(IXMLPrivateKey* pKey, DWORD dwLevel, const ASiCNames* pNames) override;
  // VerifySign: the certificate arguments are not used (see above).
  DWORD VerifySign(const BYTE* pbTrusted, uint64_t cbTrusted, uint64_t qwSigner,
                   IXMLSignatureStore** ppStore) override;
  DWORD GetSignsCount(uint64_t* pqwCount) override;
  DWORD GetSignatureStore(uint64_t qwSigner, IXMLSignatureStore** ppStore) override;
  DWORD IsAllContentCovered(IXMLSignatureStore* pStore, BOOL* pbCovered) override;
  DWORD Save(ZipBytes* ppbData, uint64_t* pcbData) override;
  // CreateSignerBegin: the digest of what the CMS is to sign (ASiC-S the
  // data object, ASiC-E a new manifest, stored at once); the signer's
  // certificate is not used. The hash selector: 1 and 2 SHA-256, 3 GOST
  // 34.311, 4 DSTU 7564-256; any other gives 32.
  DWORD CreateSignerBegin(IXMLCertificate* pSigner, DWORD dwHash, const ASiCNames* pNames, XMLCh* pszFileName,
                          BYTE** ppbToBeSigned, uint64_t* pcbToBeSigned) override;
  // CreateSignerEnd stores the CMS under the name the first step gave; 5
  // unless it holds exactly one signer, or for a name that is no new CMS
  // signature file.
  DWORD CreateSignerEnd(DWORD dwLevel, const XMLCh* pszFileName, const BYTE* pbValue, uint64_t cbValue) override;
  DWORD RemoveSign(uint64_t qwSigner) override;

 private:
  bool PassesTest(DWORD dwType, DWORD dwFlags) const;
  DWORD DetermineType(DWORD dwHint, DWORD dwFlags);
  DWORD NewStore();
  DWORD SelectSigner(uint64_t qwSigner);
  // CheckManifest: the selected signer's manifest (read by the selection)
  // against the container.
  DWORD CheckManifest();
  // NextNames: the signature file and (ASiC-E) manifest of a new signature.
  DWORD NextNames(ParserText* pSignature, ParserText* pManifest) const;
  // Content: the bytes the new signature signs, after the manifest is
  // written for ASiC-E.
  DWORD Content(unsigned uHashType, const ASiCNames* pNames, const XMLCh* pszSignature, const XMLCh* pszManifest,
                const XSECDataItem** ppContent);
  DWORD WriteManifest(unsigned uHashType, const ASiCNames* pNames, const XMLCh* pszSignature,
                      const XMLCh* pszManifest);
  DWORD SignInto(IXMLPrivateKey* pKey, DWORD dwLevel, const ASiCNames* pNames);

  IXMLCryptoProviderFactory* m_pFactory;
  XSECASiCURIResolverImpl* m_pContainer;
  IXMLCAdESSignatureStore* m_pStore = nullptr;
  const XSECDataItem* m_pSignatureFile = nullptr;
  const XSECDataItem* m_pManifest = nullptr;
  // The reader of every manifest; it holds the selected signer's last.
  XSECASiCManifest m_reader;
  // All ones: no signer counted yet.
  uint64_t m_qwLastSigner = ~uint64_t(0);
  DWORD m_dwType;
};

#endif

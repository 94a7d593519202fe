#ifndef OVDSIG_XSECASICXADES_H
#define OVDSIG_XSECASICXADES_H

// The engine of ASiC-S and ASiC-E containers with XAdES signatures. The
// signers of all signature files are numbered in one sequence (file order,
// then document order); every signer operation loads that signer's file
// into the XAdES engine, whose references resolve against the container.
// New signatures always go into new signature files.

#include <cstdint>
#include <memory>

#include "XSECASiC.h"
#include "XSECXAdES.h"
#include "XercesDOMParserWithoutNormalize.h"

class XSECASiCXAdES : public IXSECASiC {
 public:
  // Type 0 determines the container type on first use.
  XSECASiCXAdES(IXMLCryptoProviderFactory* pFactory, XSECASiCURIResolverImpl* pContainer, DWORD dwContainerType);
  ~XSECASiCXAdES() override = default;
  XSECASiCXAdES(const XSECASiCXAdES&) = delete;
  XSECASiCXAdES& operator=(const XSECASiCXAdES&) = delete;

  DWORD Release() override;
  BOOL Load(DWORD dwTypeHint, DWORD dwFlags) override;
  DWORD GetASiCType(DWORD* pdwType) override;
  DWORD GetSignType(DWORD* pdwType) override;
  DWORD Sign(IXMLPrivateKey* pKey, DWORD dwLevel) override;
  DWORD AppendSign(IXMLPrivateKey* pKey, DWORD dwLevel, const ASiCNames* pNames) override;
  DWORD VerifySign(const BYTE* pbTrusted, uint64_t cbTrusted, uint64_t qwSigner,
                   IXMLSignatureStore** ppStore) override;
  DWORD GetSignsCount(uint64_t* pqwCount) override;
  DWORD GetSignatureStore(uint64_t qwSigner, IXMLSignatureStore** ppStore) override;
  // IsAllContentCovered: 1 when every data object of the container is among
  // the names the signer's references reach.
  DWORD IsAllContentCovered(IXMLSignatureStore* pStore, BOOL* pbCovered) override;
  DWORD Save(ZipBytes* ppbData, uint64_t* pcbData) override;
  DWORD CreateSignerBegin(IXMLCertificate* pSigner, DWORD dwHash, const ASiCNames* pNames, XMLCh* pszFileName,
                          BYTE** ppbToBeSigned, uint64_t* pcbToBeSigned) override;
  DWORD CreateSignerEnd(DWORD dwLevel, const XMLCh* pszFileName, const BYTE* pbValue, uint64_t cbValue) override;
  // RemoveSign removes the signer's file when it holds that signer alone;
  // 7 when the file holds others too.
  DWORD RemoveSign(uint64_t qwSigner) override;

  // NextSignatureFileName: the name a new signature file gets.
  ParserText NextSignatureFileName() const;

 private:
  DWORD DetermineType(DWORD dwHint, DWORD dwFlags);
  bool PassesTest(DWORD dwType, DWORD dwFlags) const;
  DWORD LoadSignatureFile(const XSECDataItem* pEntry);
  DWORD SelectSigner(uint64_t qwSigner);
  DWORD ChooseDataObjects(const ASiCNames* pNames, XSECDataItems* pItems) const;
  // StartSignature: the data objects, and a new signatures document in the
  // XAdES engine.
  DWORD StartSignature(const ASiCNames* pNames, XSECDataItems* pItems);
  // StoreSignatureFile serialises the engine's document as the entry of
  // that name (an entry of that name before goes first).
  DWORD StoreSignatureFile(const XMLCh* pszName);
  // SignInto signs the data objects named (all with none) in a new file.
  DWORD SignInto(IXMLPrivateKey* pKey, DWORD dwLevel, const ASiCNames* pNames);

  IXMLCryptoProviderFactory* m_pFactory;
  XSECASiCURIResolverImpl* m_pContainer;
  // One parser for every signature file: it loads the schemas once.
  std::unique_ptr<XercesDOMParserWithoutNormalize> m_pParser;
  XMLParseErrors m_errors;
  const XSECDataItem* m_pLoadedFile = nullptr;
  XSECXAdES m_xades;
  // All ones: no signer counted yet.
  uint64_t m_qwLastSigner = ~uint64_t(0);
  uint64_t m_qwLocalSigner = 0;
  DWORD m_dwType;
};

#endif

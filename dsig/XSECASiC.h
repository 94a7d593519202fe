#ifndef OVDSIG_XSECASIC_H
#define OVDSIG_XSECASIC_H

// The container engines and their factory. An engine works on one
// container model for one IXML call; it holds the factory and the model by
// pointer and owns neither.

#include <cstdint>
#include <functional>
#include <vector>

#include "XMLText.h"
#include "XSECASiCURIResolverImpl.h"
#include "ovdsig/XMLProviders.h"
#include "winport.h"

// Signature types of a container; 0 in a request means either.
enum ASiCSignType : DWORD {
  ASiCSignAny = 0,
  ASiCSignCAdES = 1,
  ASiCSignXAdES = 2,
};

// Names of data objects to sign; null means all of them.
using ASiCNames = std::vector<ParserText>;

class IXSECASiC {
 public:
  // Release destroys the engine; 0.
  virtual DWORD Release() = 0;
  // Load determines the container type for the hint (0 any, 1, 2); flags
  // nonzero accept a container without signatures. 1 when it succeeds.
  virtual BOOL Load(DWORD dwTypeHint, DWORD dwFlags) = 0;
  virtual DWORD GetASiCType(DWORD* pdwType) = 0;
  virtual DWORD GetSignType(DWORD* pdwType) = 0;
  // Sign: the first signature, over all data objects.
  virtual DWORD Sign(IXMLPrivateKey* pKey, DWORD dwLevel) = 0;
  // AppendSign: a further signature in a new signature file.
  virtual DWORD AppendSign(IXMLPrivateKey* pKey, DWORD dwLevel, const ASiCNames* pNames) = 0;
  virtual DWORD VerifySign(const BYTE* pbTrusted, uint64_t cbTrusted, uint64_t qwSigner,
                           IXMLSignatureStore** ppStore) = 0;
  virtual DWORD GetSignsCount(uint64_t* pqwCount) = 0;
  virtual DWORD GetSignatureStore(uint64_t qwSigner, IXMLSignatureStore** ppStore) = 0;
  virtual DWORD IsAllContentCovered(IXMLSignatureStore* pStore, BOOL* pbCovered) = 0;
  virtual DWORD Save(ZipBytes* ppbData, uint64_t* pcbData) = 0;
  // CreateSignerBegin prepares a signature without its value in a new
  // signature file, whose name goes to the buffer (kZipNameChars units).
  virtual DWORD CreateSignerBegin(IXMLCertificate* pSigner, DWORD dwHash, const ASiCNames* pNames,
                                  XMLCh* pszFileName, BYTE** ppbToBeSigned, uint64_t* pcbToBeSigned) = 0;
  // CreateSignerEnd puts the value made elsewhere into that file.
  virtual DWORD CreateSignerEnd(DWORD dwLevel, const XMLCh* pszFileName, const BYTE* pbValue, uint64_t cbValue) = 0;
  virtual DWORD RemoveSign(uint64_t qwSigner) = 0;

 protected:
  virtual ~IXSECASiC() = default;
};

// ASiCStoreCoversAll: whether every data object of the container is among
// the names a signer's references reach (distinct names, not counts: a
// signature that names one object twice does not cover another); 6 for a
// name the code page cannot read.
DWORD ASiCStoreCoversAll(IXMLSignatureStore* pStore, const XSECASiCURIResolverImpl& container, BOOL* pbCovered);

// ASiCDetermineType sets an undetermined container type from the hint (0
// any, 1 ASiC-S, 2 ASiC-E) by the engine's type test, ASiC-E first; 5 when
// no type passes.
DWORD ASiCDetermineType(DWORD* pdwType, DWORD dwHint, const std::function<bool(DWORD)>& passes);

// The factory of engines over a container model.
class XSECASiC {
 public:
  XSECASiC(IXMLCryptoProviderFactory* pFactory, XSECASiCURIResolverImpl* pContainer)
      : m_pFactory(pFactory), m_pContainer(pContainer) {}
  virtual ~XSECASiC() = default;

  // Create starts a new container of a type from the data objects already
  // in the model: "mimetype", and for ASiC-E with XAdES the ODF manifest.
  DWORD Create(DWORD dwContainerType, DWORD dwSignType, IXSECASiC** ppEngine);
  // Open takes the engine of the first kind the hints allow that loads.
  DWORD Open(IXSECASiC** ppEngine, DWORD dwContainerTypeHint, DWORD dwSignTypeHint, DWORD dwFlags);

 private:
  IXMLCryptoProviderFactory* m_pFactory;
  XSECASiCURIResolverImpl* m_pContainer;
};

#endif

#ifndef OVDSIG_XSECTLXADES_H
#define OVDSIG_XSECTLXADES_H

// The trusted-list parser: reads a TrustServiceStatusList once (validated
// against the embedded schemas, no entity, DTD or schema fetched), tells
// whether it carries an enveloped XAdES signature, verifies that signature
// through the XAdES engine, and copies the list into the trusted-list model
// the provider factory makes (IXMLTSL and its parts). One object serves one
// IXML call on one thread.
//
// Results: 0 success; 5 the list does not parse or validate, or lacks a
// required element, attribute or value; 6 a value cannot be read or
// stored; 8 the list carries no signature; other codes as the model
// objects and the XAdES engine give them.

#include <cstdint>
#include <memory>
#include <vector>

#include <xercesc/dom/DOM.hpp>
#include <xercesc/sax/InputSource.hpp>

#include "XMLEntityResolverImpl.h"
#include "XSECXAdES.h"
#include "XercesDOMParserWithoutNormalize.h"
#include "ovdsig/XMLProviders.h"
#include "winport.h"

namespace xc = XERCES_CPP_NAMESPACE;

// Verification flags that may reach XSECTLXAdES::Verify: 2 no CRL check of
// the signer, 4 no trusted-list store behind the check. The flag that
// skips the signer check (1) is cleared whenever operator certificates are
// given: the signer is then checked against them, or the list is not
// trusted. Only without any does it skip the check, for a caller that vets
// the signer the store hands out itself.
constexpr uint64_t kXSECTLVerifyFlags = 6;

// IsOperatorCertificate: whether the DER certificate is one of the DER
// certificates given one after the other.
bool IsOperatorCertificate(const std::vector<BYTE>& certificate, const BYTE* pbOperators, uint64_t cbOperators);

class XSECTLXAdES {
 public:
  // The source is owned and deleted with the object; the factory is not.
  XSECTLXAdES(xc::InputSource* pSource, IXMLCryptoProviderFactory* pFactory);
  // Over bytes the caller keeps alive as long as the object.
  XSECTLXAdES(const BYTE* pbList, uint64_t cbList, IXMLCryptoProviderFactory* pFactory);
  virtual ~XSECTLXAdES();
  XSECTLXAdES(const XSECTLXAdES&) = delete;
  XSECTLXAdES& operator=(const XSECTLXAdES&) = delete;

  // Load parses the list once: 0 signed, 8 unsigned, 5 not a trusted list;
  // later calls answer from the first parse.
  DWORD Load();
  // Verify: Load, then the XAdES engine's check of the signer with the
  // scheme operator's certificates (DER, one after the other); flag 1 is
  // ignored when any are given (kXSECTLVerifyFlags). A signer that is not
  // one of those certificates gives 10, an unsigned list 8. With flag 1 and
  // none given only the signature is verified.
  DWORD Verify(const BYTE* pbTrusted, uint64_t cbTrusted, uint64_t qwSigner, uint64_t qwFlags,
               IXMLSignatureStore** ppStore);
  // GetTSL fills the model on first use (an unsigned list too) and hands it
  // out with a new reference (none for a null out pointer); a failed fill
  // leaves no model behind.
  DWORD GetTSL(IXMLTSL** ppList);

 private:
  DWORD Parse();
  DWORD ReadList(IXMLTSL* pList);
  std::vector<BYTE> SignerCertificate(uint64_t qwSigner);

  // 1, 2
  XMLEntityResolverImpl m_resolver;
  IXMLCryptoProviderFactory* m_pFactory;
  // 3, 4
  std::unique_ptr<xc::InputSource> m_pSource;
  std::unique_ptr<XercesDOMParserWithoutNormalize> m_pParser;
  // 5: null until found.
  xc::DOMElement* m_pList = nullptr;
  bool m_bLoaded = false;
  DWORD m_dwLoad = 0;
  // 6
  XSECXAdES m_engine;
  // 7: one reference held.
  IXMLTSL* m_pModel = nullptr;
};

#endif

#ifndef OVDSIG_XSECASICMANIFEST_H
#define OVDSIG_XSECASICMANIFEST_H

// The ASiC manifest of an ASiC-E signature with CAdES signatures: it names
// the signature file and lists the data objects it covers with their
// digests, and the CMS signature signs the manifest's bytes. URIs are
// written percent-encoded and read back decoded.

#include <cstdint>
#include <memory>

#include <xercesc/dom/DOM.hpp>

#include "XMLText.h"
#include "XercesDOMParserWithoutNormalize.h"
#include "winport.h"

namespace xc = XERCES_CPP_NAMESPACE;

class XSECASiCManifest {
 public:
  XSECASiCManifest() = default;
  ~XSECASiCManifest();
  XSECASiCManifest(const XSECASiCManifest&) = delete;
  XSECASiCManifest& operator=(const XSECASiCManifest&) = delete;

  // StartDocument begins a new manifest (the old one goes); 6 without one.
  DWORD StartDocument();
  // AddSigReference and AddDataObjectReference: 4 before StartDocument, 6
  // for a name that cannot be encoded.
  DWORD AddSigReference(const XMLCh* pszSignatureFile);
  DWORD AddDataObjectReference(const XMLCh* pszName, const XMLCh* pszMimeType, const XMLCh* pszDigestMethod,
                               const XMLCh* pszDigestValue);
  DWORD Serialize(BYTE** ppbData, uint64_t* pcbData);
  // Parse reads a manifest, validated against the ASiC schemas; 5 when it
  // does not parse or validate. One reader keeps its parser, which loads
  // the schemas once for all the manifests it reads.
  DWORD Parse(const BYTE* pbData, uint64_t cbData);
  // The read manifest: 5 when the manifest, the element or a required
  // attribute is missing. Outs are optional.
  DWORD GetSigReferenceURI(ParserText* pURI) const;
  DWORD GetDataObjectReferencesCount(uint64_t* pqwCount) const;
  DWORD GetDataObjectReference(uint64_t qwIndex, ParserText* pURI, ParserText* pMimeType, ParserText* pDigestMethod,
                               ParserText* pDigestValue) const;

 private:
  xc::DOMElement* ReadRoot() const;

  xc::DOMDocument* m_pWriting = nullptr;
  xc::DOMDocument* m_pRead = nullptr;
  std::unique_ptr<XercesDOMParserWithoutNormalize> m_pParser;
  XMLParseErrors m_errors;
};

#endif

// The signing side of the XAdES engine: the signature tree, its signed
// properties, the unsigned properties of the levels, two-step signing, and
// the document's lifecycle.

#include "XSECXAdES.h"

#include <xsec/dsig/DSIGSignature.hpp>
#include <xsec/framework/XSECProvider.hpp>

XSECXAdES::XSECXAdES(XSECURIResolver* pResolver, IXMLCryptoProviderFactory* pFactory)
    : m_pResolver(pResolver),
      m_pFactory(pFactory),
      m_pProvider(new XSECProvider()),
      m_pMemoryManager(xc::XMLPlatformUtils::fgMemoryManager) {}

XSECXAdES::~XSECXAdES() { SetDocument(nullptr, false, nullptr); }

DWORD XSECXAdES::SetDocument(xc::DOMDocument* pDocument, bool bOwned, xc::DOMNode* pSignaturesParent) {
  // The signature objects point into the old document: they go first.
  Reset();
  if (m_bOwnsDocument && m_pDocument != nullptr && m_pDocument != pDocument) m_pDocument->release();
  m_pDocument = pDocument;
  m_bOwnsDocument = pDocument != nullptr && bOwned;
  m_pSignaturesParent = pSignaturesParent;
  return XML_OK;
}

void XSECXAdES::Reset() {
  m_signatures.clear();
  m_pSignature = nullptr;
  m_pSignerCertificateElement = nullptr;
  m_pQualifyingProperties = m_pSignedProperties = m_pSignedSignatureProperties = nullptr;
  m_pSignedDataObjectProperties = m_pUnsignedProperties = m_pUnsignedSignatureProperties = nullptr;
  m_pSignatureTimeStamp = m_pCertificateValues = m_pRevocationValues = m_pOCSPValues = nullptr;
  m_pArchiveTimeStamp = nullptr;
  if (m_pSig != nullptr) m_pProvider->releaseSignature(m_pSig);
  m_pSig = nullptr;
  m_pKeyInfo = nullptr;
  if (m_pSignerCertificate != nullptr) m_pSignerCertificate->Release();
  m_pSignerCertificate = nullptr;
  m_signingTime = SYSTEMTIME{};
  m_signatureTimeStamp.reset();
  m_archiveTimeStamp.reset();
  m_certificateValues.clear();
  m_revocationValues.clear();
  m_referenceNames.clear();
  if (m_pStore != nullptr) m_pStore->Release();
  m_pStore = nullptr;
}


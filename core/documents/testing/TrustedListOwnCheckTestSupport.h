#ifndef OVSIGN_DOCUMENTS_TRUSTEDLISTOWNCHECKTESTSUPPORT_H
#define OVSIGN_DOCUMENTS_TRUSTEDLISTOWNCHECKTESTSUPPORT_H

// For the tests of the list store and the trusted-list checks without the
// XML library: the tests' own list reader and list-signature check
// (trustedlists/testing/) in the shapes the store and the checks take, the
// signer and signing time handed out in the library's own signature store
// as the XML library hands them.

#include <string>

#include "RefHolder.h"
#include "certificates/TrustedListChecks.h"
#include "certificates/stores/FSTSLs.h"
#include "documents/testing/TrustedListTestSupport.h"
#include "documents/xml/XMLCryptoObjects.h"
#include "formats/SPKIFormats.h"
#include "frame/RuntimeHooks.h"
#include "trustedlists/TrustedList.h"
#include "trustedlists/testing/OwnListSignature.h"
#include "trustedlists/testing/OwnTrustedListReader.h"

// The own reader with the library's own factory over a formats object
// (the started library's when null).
inline DWORD XMLParseTSL(const BYTE* pData, DWORD dwLength, IXMLTSL** ppList, ISPKIFormats* pFormats = nullptr) {
  XMLCryptoServices services = LibraryXMLCryptoServices();
  // The formats adapter has the one implementation.
  if (pFormats != nullptr) services.pFormats = static_cast<SPKIFormats*>(pFormats);
  CAXMLCryptoProviderFactory factory(services);
  return XMLParseTSL(&factory, pData, dwLength, ppList, services.pFormats != nullptr);
}

namespace tsltest {

// OwnParser: the core's parser over the formats object.
inline TSLParseFunction OwnParser(ISPKIFormats* pFormats) {
  return [pFormats](const BYTE* pbList, ULONGLONG qwList, IXMLTSL** ppList) -> DWORD {
    if (qwList > 0xFFFFFFFFull) return 2;
    return XMLParseTSL(pbList, (DWORD)qwList, ppList, pFormats);
  };
}

// OwnVerifier: the core's signature check over the formats object.
inline decltype(TrustedListServices::VerifyList) OwnVerifier(ISPKIFormats* pFormats) {
  return [pFormats](const BYTE* pbList, ULONGLONG qwList, IXMLSignatureStore** ppStore) -> DWORD {
    *ppStore = nullptr;
    const Blob list = {qwList, const_cast<BYTE*>(pbList)};
    IXMLListSignature* pSignature = nullptr;
    if (const DWORD rc = XMLVerifyTSL(nullptr, &list, nullptr, 1, &pSignature)) return rc;
    ov::RefHolder<IXMLListSignature> signature(pSignature);
    XMLCryptoServices services;
    services.pFormats = static_cast<SPKIFormats*>(pFormats);
    CAXMLCryptoProviderFactory factory(services);
    ov::RefHolder<IXMLSignatureStore> store;
    ov::RefHolder<IXMLCertificate> signer;
    const BYTE* pbSigner = nullptr;
    DWORD cbSigner = 0;
    if (factory.CreateSignatureStore(store.out()) != XML_OK || factory.CreateCertificate(signer.out()) != XML_OK ||
        !signature->GetSignerCertificate(&pbSigner, &cbSigner))
      return 33;
    const std::string text = Base64(std::vector<uint8_t>(pbSigner, pbSigner + cbSigner));
    if (signer->Load(text.c_str(), (DWORD)text.size()) != XML_OK || store->SetSignerCertificate(signer.get()) != XML_OK)
      return 33;
    SYSTEMTIME signedAt{};
    if (signature->GetSigningTime(&signedAt) && store->SetSigningTime(&signedAt) != XML_OK) return 33;
    *ppStore = store.Detach();
    return 0;
  };
}

// The same over the started library's formats object, in the hooks the
// XML library's binding fills, for the time an object lives: library tests
// that run without the XML library keep their lists parsed and verified.
inline DWORD OwnParserOfLibrary(const BYTE* pbList, ULONGLONG qwList, IXMLTSL** ppList) {
  return OwnParser(nullptr)(pbList, qwList, ppList);
}
inline DWORD OwnVerifierOfLibrary(const BYTE* pbList, ULONGLONG qwList, IXMLSignatureStore** ppStore) {
  return OwnVerifier(LibraryXMLCryptoServices().pFormats)(pbList, qwList, ppStore);
}
class OwnListChecksInHooks {
 public:
  OwnListChecksInHooks() : m_saved(TheRuntimeHooks()) {
    TheRuntimeHooks().ParseTSL = OwnParserOfLibrary;
    TheRuntimeHooks().VerifyTSL = OwnVerifierOfLibrary;
  }
  ~OwnListChecksInHooks() {
    TheRuntimeHooks().ParseTSL = m_saved.ParseTSL;
    TheRuntimeHooks().VerifyTSL = m_saved.VerifyTSL;
  }
  OwnListChecksInHooks(const OwnListChecksInHooks&) = delete;
  OwnListChecksInHooks& operator=(const OwnListChecksInHooks&) = delete;

 private:
  RuntimeHooks m_saved;
};

}  // namespace tsltest

#endif

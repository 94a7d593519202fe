#ifndef OVSIGN_TRUSTEDLISTS_TESTING_OWNLISTSIGNATURE_H
#define OVSIGN_TRUSTEDLISTS_TESTING_OWNLISTSIGNATURE_H

// A list-signature check of the tests' own, beside the XML library's: the
// enveloped signature (XAdES) of a trusted list made by an RSA or ECDSA
// signer whose certificate the signature's key information carries,
// verified with xml-security-c over Xerces-C.
//
// What is accepted, and why:
// - exactly one signature, a child of the list's root element;
// - one reference to the whole document (URI ""), transformed by the
//   enveloped-signature transform and at most canonicalisation, so what is
//   verified is the list itself and not some part of it;
// - every other reference names, by "#Id", an element inside the
//   signature (the XAdES signed properties), canonicalised only;
// - the signer is the first X509Certificate of the key information; the
//   signature is checked with that certificate's public key only, never
//   with a key named elsewhere;
// - the signing time is the XAdES SigningTime of signed properties that a
//   verified reference covers; elsewhere it is not taken.

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <vector>

#include <xercesc/dom/DOM.hpp>
#include <xercesc/util/XMLString.hpp>
#include <xsec/dsig/DSIGSignature.hpp>
#include <xsec/enc/XSECCryptoException.hpp>
#include <xsec/enc/XSECCryptoKey.hpp>
#include <xsec/enc/XSECCryptoProvider.hpp>
#include <xsec/enc/XSECCryptoX509.hpp>
#include <xsec/framework/XSECException.hpp>
#include <xsec/framework/XSECProvider.hpp>
#include <xsec/utils/XSECPlatformUtils.hpp>

#include "formats/ISPKIFormats.h"
#include "formats/codecs/TextCodecs.h"
#include "trustedlists/testing/XMLStrictParser.h"
#include "winport.h"

struct IPKICertificate;

// What a verified list's signature says: its signer and signing time.
class IXMLListSignature {
 public:
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;
  // The signer's certificate (DER); the bytes stay the store's.
  virtual BOOL GetSignerCertificate(const BYTE** ppData, DWORD* pdwLength) = 0;
  // GetSigningTime: TRUE with the signed signing time (UTC), FALSE (and
  // zeros) when the signature carries none.
  virtual BOOL GetSigningTime(SYSTEMTIME* pTime) = 0;

 protected:
  virtual ~IXMLListSignature() = default;
};

namespace ownsig {

// The reference count of a verified list's signature store: made with one
// reference, deleted at the last release.
template <class Interface>
class Counted : public Interface {
 public:
  ULONG AddRef() override { return ++m_nRefs; }
  ULONG Release() override {
    ULONG n = --m_nRefs;
    if (n == 0) delete this;
    return n;
  }

 protected:
  ~Counted() override = default;

 private:
  std::atomic<ULONG> m_nRefs{1};
};

namespace xc = XERCES_CPP_NAMESPACE;
using Bytes = std::vector<BYTE>;
using Text16 = std::u16string;

inline constexpr char16_t kDsig[] = u"http://www.w3.org/2000/09/xmldsig#";
inline constexpr char16_t kXades[] = u"http://uri.etsi.org/01903/v1.3.2#";
inline constexpr char16_t kEnveloped[] = u"http://www.w3.org/2000/09/xmldsig#enveloped-signature";
inline constexpr const char16_t* const kCanonical[] = {
    u"http://www.w3.org/TR/2001/REC-xml-c14n-20010315", u"http://www.w3.org/TR/2001/REC-xml-c14n-20010315#WithComments",
    u"http://www.w3.org/2001/10/xml-exc-c14n#",         u"http://www.w3.org/2001/10/xml-exc-c14n#WithComments",
    u"http://www.w3.org/2006/12/xml-c14n11",            u"http://www.w3.org/2006/12/xml-c14n11#WithComments"};

// The digests the XML security library is handed; it leaks on others.
inline constexpr const char16_t* const kDigests[] = {
    u"http://www.w3.org/2000/09/xmldsig#sha1",         u"http://www.w3.org/2001/04/xmldsig-more#sha224",
    u"http://www.w3.org/2001/04/xmlenc#sha256",        u"http://www.w3.org/2001/04/xmldsig-more#sha384",
    u"http://www.w3.org/2001/04/xmlenc#sha512"};

class SignatureStore final : public Counted<IXMLListSignature> {
 public:
  BOOL GetSignerCertificate(const BYTE** ppData, DWORD* pdwLength) override {
    if (!ppData || !pdwLength) return FALSE;
    *ppData = m_certificate.data();
    *pdwLength = (DWORD)m_certificate.size();
    return TRUE;
  }
  BOOL GetSigningTime(SYSTEMTIME* pTime) override {
    if (!pTime) return FALSE;
    *pTime = m_bTime ? m_time : SYSTEMTIME{};
    return m_bTime ? TRUE : FALSE;
  }

  Bytes m_certificate;
  bool m_bTime = false;
  SYSTEMTIME m_time{};

 private:
  ~SignatureStore() override = default;
};

// The list is not a signed list of the shape we accept.
struct BadShape {};

inline bool StartSignatureLibrary() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] {
    if (!xmlread::StartXMLParser()) return;
    try {
      XSECPlatformUtils::Initialise();
      ok = XSECPlatformUtils::g_cryptoProvider != nullptr;
    } catch (...) {
      ok = false;
    }
  });
  return ok;
}

inline bool Equals(const XMLCh* a, const char16_t* b) { return a && xc::XMLString::equals(a, b); }

template <size_t N>
inline bool OneOf(const XMLCh* algorithm, const char16_t* const (&known)[N]) {
  for (const char16_t* k : known)
    if (Equals(algorithm, k)) return true;
  return false;
}

inline bool Is(const xc::DOMNode* n, const char16_t* ns, const char16_t* local) {
  return n && n->getNodeType() == xc::DOMNode::ELEMENT_NODE && Equals(n->getNamespaceURI(), ns) &&
         Equals(n->getLocalName(), local);
}

inline std::vector<xc::DOMElement*> Children(xc::DOMElement* parent, const char16_t* ns, const char16_t* local) {
  std::vector<xc::DOMElement*> out;
  if (!parent) return out;
  for (xc::DOMNode* n = parent->getFirstChild(); n; n = n->getNextSibling())
    if (Is(n, ns, local)) out.push_back(static_cast<xc::DOMElement*>(n));
  return out;
}

inline xc::DOMElement* Child(xc::DOMElement* parent, const char16_t* ns, const char16_t* local) {
  auto list = Children(parent, ns, local);
  return list.empty() ? nullptr : list.front();
}

inline xc::DOMElement* Require(xc::DOMElement* parent, const char16_t* ns, const char16_t* local) {
  xc::DOMElement* e = Child(parent, ns, local);
  if (!e) throw BadShape{};
  return e;
}

// An element's text as plain ASCII, blanks dropped (base64 content).
inline std::string Ascii(const xc::DOMElement* e) {
  std::string out;
  const XMLCh* t = e->getTextContent();
  for (size_t i = 0; t && t[i]; ++i) {
    if (t[i] > 0x7F) throw BadShape{};
    if (t[i] != u' ' && t[i] != u'\t' && t[i] != u'\r' && t[i] != u'\n') out.push_back((char)t[i]);
  }
  return out;
}

inline bool Inside(const xc::DOMNode* node, const xc::DOMNode* ancestor) {
  for (const xc::DOMNode* n = node; n; n = n->getParentNode())
    if (n == ancestor) return true;
  return false;
}

// The Id attributes inside the signature become the document's IDs, so that
// "#Id" references resolve there and nowhere else; a repeated Id is refused
// (which of two would be verified is what wrapping attacks play on).
inline void MarkIds(xc::DOMElement* e, std::set<Text16>& seen) {
  if (e->hasAttribute(u"Id")) {
    if (!seen.insert(Text16(e->getAttribute(u"Id"))).second) throw BadShape{};
    e->setIdAttribute(u"Id", true);
  }
  for (xc::DOMNode* n = e->getFirstChild(); n; n = n->getNextSibling())
    if (n->getNodeType() == xc::DOMNode::ELEMENT_NODE) MarkIds(static_cast<xc::DOMElement*>(n), seen);
}

struct Shape {
  xc::DOMElement* signature = nullptr;
  std::string certificateBase64;
  xc::DOMElement* signedProperties = nullptr;
};

// Checks what the signature covers and finds its signer and properties.
inline Shape ReadShape(xc::DOMDocument* doc) {
  Shape shape;
  xc::DOMElement* root = doc->getDocumentElement();
  auto signatures = Children(root, kDsig, u"Signature");
  if (signatures.size() != 1) throw BadShape{};
  shape.signature = signatures.front();
  std::set<Text16> ids;
  MarkIds(shape.signature, ids);

  int whole = 0;
  xc::DOMElement* signedInfo = Require(shape.signature, kDsig, u"SignedInfo");
  if (!OneOf(Require(signedInfo, kDsig, u"CanonicalizationMethod")->getAttribute(u"Algorithm"), kCanonical))
    throw BadShape{};
  for (xc::DOMElement* ref : Children(signedInfo, kDsig, u"Reference")) {
    if (!ref->hasAttribute(u"URI")) throw BadShape{};
    if (!OneOf(Require(ref, kDsig, u"DigestMethod")->getAttribute(u"Algorithm"), kDigests)) throw BadShape{};
    const Text16 uri = ref->getAttribute(u"URI");
    bool enveloped = false;
    for (xc::DOMElement* t : Children(Child(ref, kDsig, u"Transforms"), kDsig, u"Transform")) {
      const XMLCh* algorithm = t->getAttribute(u"Algorithm");
      if (Equals(algorithm, kEnveloped) && !enveloped) {
        enveloped = true;
        continue;
      }
      if (!OneOf(algorithm, kCanonical)) throw BadShape{};
    }
    if (uri.empty()) {
      if (!enveloped) throw BadShape{};
      ++whole;
      continue;
    }
    if (uri[0] != u'#' || uri.size() < 2 || enveloped) throw BadShape{};
    xc::DOMElement* target = doc->getElementById(uri.c_str() + 1);
    if (!target || !Inside(target, shape.signature)) throw BadShape{};
    if (Is(target, kXades, u"SignedProperties")) shape.signedProperties = target;
  }
  if (whole != 1) throw BadShape{};

  xc::DOMElement* data = Require(Require(shape.signature, kDsig, u"KeyInfo"), kDsig, u"X509Data");
  shape.certificateBase64 = Ascii(Require(data, kDsig, u"X509Certificate"));
  if (shape.certificateBase64.empty()) throw BadShape{};
  return shape;
}

inline bool ReadSigningTime(xc::DOMElement* properties, SYSTEMTIME* pTime) {
  xc::DOMElement* time =
      Child(Child(properties, kXades, u"SignedSignatureProperties"), kXades, u"SigningTime");
  if (!time) return false;
  std::wstring text;
  const XMLCh* t = time->getTextContent();
  for (size_t i = 0; t && t[i]; ++i) {
    if (t[i] > 0x7F) throw BadShape{};
    if (t[i] != u' ' && t[i] != u'\t' && t[i] != u'\r' && t[i] != u'\n') text.push_back((wchar_t)t[i]);
  }
  if (!xmlread::ParseDateTime(text, pTime)) throw BadShape{};
  return true;
}

inline Bytes DecodeBase64(const std::string& text) {
  Blob blob = {0, nullptr};
  if (!Base64DecodeEx(text.c_str(), text.size(), &blob, FALSE) || !blob.data) throw BadShape{};
  Bytes out(blob.data, blob.data + blob.length);
  CodecFreeMemory(blob.data);
  return out;
}

// The signer's public key, from its certificate only.
inline XSECCryptoKey* SignerKey(const std::string& certificateBase64) {
  std::unique_ptr<XSECCryptoX509> x509(XSECPlatformUtils::g_cryptoProvider->X509());
  if (!x509) return nullptr;
  x509->loadX509Base64Bin(certificateBase64.data(), (unsigned int)certificateBase64.size());
  return x509->clonePublicKey();
}

// 0 when the signature verifies, else 33, 34 or 35 as XMLVerifyTSL says.
inline DWORD VerifySignature(xc::DOMDocument* doc, const Shape& shape) {
  XSECProvider provider;
  DSIGSignature* signature = nullptr;
  try {
    signature = provider.newSignatureFromDOM(doc, shape.signature);
    signature->setIdByAttributeName(false);
    signature->load();
  } catch (const XSECException&) {
    if (signature) provider.releaseSignature(signature);
    return 33;
  } catch (const XSECCryptoException&) {
    if (signature) provider.releaseSignature(signature);
    return 33;
  }
  DWORD rc = 35;
  try {
    XSECCryptoKey* key = SignerKey(shape.certificateBase64);
    if (!key) {
      rc = 34;
    } else {
      signature->setSigningKey(key);
      rc = signature->verify() ? 0 : 35;
    }
  } catch (const XSECException&) {
    rc = 34;
  } catch (const XSECCryptoException&) {
    rc = 34;
  }
  provider.releaseSignature(signature);
  return rc;
}

}  // namespace ownsig

// XMLVerifyTSL verifies the enveloped signature of a list's bytes: 0 with
// the signature information handed out (a new reference); 2 for a bad
// argument (detached data, a reserved argument, an option other than 1, no
// list or no output); 33 when the bytes are not XML, or carry no signature,
// or one not of the accepted shape, or no signer certificate; 34 when the
// signature's algorithms or the signer's key cannot be used; 35 when the
// signature does not verify; 6 when memory runs out; 65535 when the XML
// libraries cannot start. Nothing is handed out on failure.
inline DWORD XMLVerifyTSL(const Blob* pDetached, const Blob* pList, void* pReserved, DWORD dwOption,
                          IXMLListSignature** ppStore) {
  if (ppStore) *ppStore = nullptr;
  if (pDetached || pReserved || dwOption != 1 || !pList || !pList->data || pList->length == 0 || !ppStore) return 2;
  if (!ownsig::StartSignatureLibrary()) return 65535;
  try {
    xmlread::StrictParser parser;
    ownsig::xc::DOMDocument* doc = parser.Parse(pList->data, (size_t)pList->length);
    if (!doc) return 33;
    const ownsig::Shape shape = ownsig::ReadShape(doc);
    std::unique_ptr<ownsig::SignatureStore, void (*)(ownsig::SignatureStore*)> store(new ownsig::SignatureStore(),
                                                                    [](ownsig::SignatureStore* s) { s->Release(); });
    store->m_certificate = ownsig::DecodeBase64(shape.certificateBase64);
    if (shape.signedProperties) store->m_bTime = ownsig::ReadSigningTime(shape.signedProperties, &store->m_time);
    const DWORD rc = ownsig::VerifySignature(doc, shape);
    if (rc != 0) return rc;
    *ppStore = store.release();
    return 0;
  } catch (const std::bad_alloc&) {
    return 6;
  } catch (...) {
    return 33;
  }
}

// XMLCertificateGetObject: 0 with a new reference to the signer's
// certificate object; 2 for a null argument; 33 when the certificate does
// not decode.
inline DWORD XMLCertificateGetObject(ISPKIFormats* pFormats, IXMLListSignature* pStore, IPKICertificate** ppCertificate) {
  if (ppCertificate) *ppCertificate = nullptr;
  if (!pFormats || !pStore || !ppCertificate) return 2;
  const BYTE* data = nullptr;
  DWORD length = 0;
  if (!pStore->GetSignerCertificate(&data, &length) || length == 0) return 33;
  Blob blob = {length, const_cast<BYTE*>(data)};
  IPKICertificate* certificate = nullptr;
  if (!pFormats->DecodeCertificate(&blob, &certificate) || !certificate) return 33;
  *ppCertificate = certificate;
  return 0;
}

// XMLSignatureStoreGetSigningTime: 0 with the present flag and the time (a
// zero time when absent); 2 for a null argument.
inline DWORD XMLSignatureStoreGetSigningTime(IXMLListSignature* pStore, BOOL* pbPresent, SYSTEMTIME* pTime) {
  if (!pStore || !pbPresent || !pTime) return 2;
  *pbPresent = pStore->GetSigningTime(pTime);
  return 0;
}

#endif

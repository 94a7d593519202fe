/*
 * Verifies the enveloped XML signature of a trusted list and hands out its signer certificate and
 * signing time. XMLVerifyTSL parses the bytes, lets ReadShape refuse any signature of an
 * unaccepted form, fills a SignatureStore from the shape, and only then has VerifySignature do the
 * cryptography. The store reaches the caller only when that returns 0. Helpers report a refused
 * form by throwing BadShape, which the entry point turns into 33. The two remaining exported
 * functions read the certificate and the time back from a store.
 */
#include "trustedlists/TrustedListSignature.h"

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

#include "formats/codecs/TextCodecs.h"
#include "trustedlists/XMLCounted.h"
#include "trustedlists/XMLStrictParser.h"

namespace {

namespace xc = XERCES_CPP_NAMESPACE;
using Bytes = std::vector<BYTE>;
using Text16 = std::u16string;

const char16_t kDsig[] = u"http://www.w3.org/2000/09/xmldsig#";
const char16_t kXades[] = u"http://uri.etsi.org/01903/v1.3.2#";
const char16_t kEnveloped[] = u"http://www.w3.org/2000/09/xmldsig#enveloped-signature";
const char16_t* const kCanonical[] = {
    u"http://www.w3.org/TR/2001/REC-xml-c14n-20010315", u"http://www.w3.org/TR/2001/REC-xml-c14n-20010315#WithComments",
    u"http://www.w3.org/2001/10/xml-exc-c14n#",         u"http://www.w3.org/2001/10/xml-exc-c14n#WithComments",
    u"http://www.w3.org/2006/12/xml-c14n11",            u"http://www.w3.org/2006/12/xml-c14n11#WithComments"};

// The digests the XML security library is handed; it leaks on others.
const char16_t* const kDigests[] = {
    u"http://www.w3.org/2000/09/xmldsig#sha1",         u"http://www.w3.org/2001/04/xmldsig-more#sha224",
    u"http://www.w3.org/2001/04/xmlenc#sha256",        u"http://www.w3.org/2001/04/xmldsig-more#sha384",
    u"http://www.w3.org/2001/04/xmlenc#sha512"};

class SignatureStore final : public xmlread::Counted<IXMLListSignature> {
 public:
  // The pointer handed out leads into m_certificate, so it goes stale once the last reference to
  // the store is released.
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
  // Private, so a store ends through Release and not through delete; this is why XMLVerifyTSL
  // gives its unique_ptr a deleter of its own.
  ~SignatureStore() override = default;
};

// The list is not a signed list of the shape we accept.
struct BadShape {};

bool StartSignatureLibrary() {
  // The outcome of the first attempt is kept for the life of the process. Since the lambda
  // swallows exceptions, call_once counts a failed start as done and it is not tried again.
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] {
    // Xerces has to be running before the XML security library is initialised on top of it.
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

bool Equals(const XMLCh* a, const char16_t* b) { return a && xc::XMLString::equals(a, b); }

template <size_t N>
bool OneOf(const XMLCh* algorithm, const char16_t* const (&known)[N]) {
  for (const char16_t* k : known)
    if (Equals(algorithm, k)) return true;
  return false;
}

// Compares namespace and local name, so the prefix a list happens to use makes no difference.
bool Is(const xc::DOMNode* n, const char16_t* ns, const char16_t* local) {
  return n && n->getNodeType() == xc::DOMNode::ELEMENT_NODE && Equals(n->getNamespaceURI(), ns) &&
         Equals(n->getLocalName(), local);
}

// Looks at direct children only, in document order. A null parent gives an empty result, which
// lets callers nest these lookups without checking each optional level.
std::vector<xc::DOMElement*> Children(xc::DOMElement* parent, const char16_t* ns, const char16_t* local) {
  std::vector<xc::DOMElement*> out;
  if (!parent) return out;
  for (xc::DOMNode* n = parent->getFirstChild(); n; n = n->getNextSibling())
    if (Is(n, ns, local)) out.push_back(static_cast<xc::DOMElement*>(n));
  return out;
}

xc::DOMElement* Child(xc::DOMElement* parent, const char16_t* ns, const char16_t* local) {
  auto list = Children(parent, ns, local);
  return list.empty() ? nullptr : list.front();
}

xc::DOMElement* Require(xc::DOMElement* parent, const char16_t* ns, const char16_t* local) {
  xc::DOMElement* e = Child(parent, ns, local);
  if (!e) throw BadShape{};
  return e;
}

// An element's text as plain ASCII, blanks dropped (base64 content).
std::string Ascii(const xc::DOMElement* e) {
  std::string out;
  const XMLCh* t = e->getTextContent();
  for (size_t i = 0; t && t[i]; ++i) {
    if (t[i] > 0x7F) throw BadShape{};
    if (t[i] != u' ' && t[i] != u'\t' && t[i] != u'\r' && t[i] != u'\n') out.push_back((char)t[i]);
  }
  return out;
}

// A node counts as inside itself, since the walk upwards starts at the node.
bool Inside(const xc::DOMNode* node, const xc::DOMNode* ancestor) {
  for (const xc::DOMNode* n = node; n; n = n->getParentNode())
    if (n == ancestor) return true;
  return false;
}

// The Id attributes inside the signature become the document's IDs, so that
// "#Id" references resolve there and nowhere else; a repeated Id is refused
// (which of two would be verified is what wrapping attacks play on).
void MarkIds(xc::DOMElement* e, std::set<Text16>& seen) {
  if (e->hasAttribute(u"Id")) {
    if (!seen.insert(Text16(e->getAttribute(u"Id"))).second) throw BadShape{};
    e->setIdAttribute(u"Id", true);
  }
  for (xc::DOMNode* n = e->getFirstChild(); n; n = n->getNextSibling())
    if (n->getNodeType() == xc::DOMNode::ELEMENT_NODE) MarkIds(static_cast<xc::DOMElement*>(n), seen);
}

// The element pointers lead into the parsed document and are usable only as long as it lives.
struct Shape {
  xc::DOMElement* signature = nullptr;
  std::string certificateBase64;
  xc::DOMElement* signedProperties = nullptr;
};

// Checks what the signature covers and finds its signer and properties.
Shape ReadShape(xc::DOMDocument* doc) {
  Shape shape;
  xc::DOMElement* root = doc->getDocumentElement();
  auto signatures = Children(root, kDsig, u"Signature");
  // Only direct children of the root are counted; none and two are refused alike.
  if (signatures.size() != 1) throw BadShape{};
  shape.signature = signatures.front();
  std::set<Text16> ids;
  // Must come before the references are read: getElementById below finds only attributes that have
  // been marked as IDs.
  MarkIds(shape.signature, ids);

  int whole = 0;
  xc::DOMElement* signedInfo = Require(shape.signature, kDsig, u"SignedInfo");
  if (!OneOf(Require(signedInfo, kDsig, u"CanonicalizationMethod")->getAttribute(u"Algorithm"), kCanonical))
    throw BadShape{};
  for (xc::DOMElement* ref : Children(signedInfo, kDsig, u"Reference")) {
    // getAttribute gives an empty string for a missing attribute too, so without this check a
    // reference lacking a URI would pass for one to the whole document.
    if (!ref->hasAttribute(u"URI")) throw BadShape{};
    if (!OneOf(Require(ref, kDsig, u"DigestMethod")->getAttribute(u"Algorithm"), kDigests)) throw BadShape{};
    const Text16 uri = ref->getAttribute(u"URI");
    bool enveloped = false;
    // Transforms is optional; when it is absent the list is empty and the loop does nothing.
    for (xc::DOMElement* t : Children(Child(ref, kDsig, u"Transforms"), kDsig, u"Transform")) {
      const XMLCh* algorithm = t->getAttribute(u"Algorithm");
      // Only the first enveloped transform is accepted here. A second one falls through to the
      // canonicalisation check, is not among those names, and is refused.
      if (Equals(algorithm, kEnveloped) && !enveloped) {
        enveloped = true;
        continue;
      }
      if (!OneOf(algorithm, kCanonical)) throw BadShape{};
    }
    if (uri.empty()) {
      // Without the enveloped transform the digest would have to cover the signature that contains
      // it.
      if (!enveloped) throw BadShape{};
      ++whole;
      continue;
    }
    // A bare "#" is refused by the length test, while "#abc" goes on to look up "abc". The
    // enveloped transform is refused here because it would remove the very signature the target
    // lies in.
    if (uri[0] != u'#' || uri.size() < 2 || enveloped) throw BadShape{};
    xc::DOMElement* target = doc->getElementById(uri.c_str() + 1);
    if (!target || !Inside(target, shape.signature)) throw BadShape{};
    // Set only by way of a reference in SignedInfo, so properties that are merely present in the
    // signature never supply a signing time.
    if (Is(target, kXades, u"SignedProperties")) shape.signedProperties = target;
  }
  // Exactly one reference must cover the whole list: with none, the signature would say nothing
  // about the list's content.
  if (whole != 1) throw BadShape{};

  xc::DOMElement* data = Require(Require(shape.signature, kDsig, u"KeyInfo"), kDsig, u"X509Data");
  shape.certificateBase64 = Ascii(Require(data, kDsig, u"X509Certificate"));
  if (shape.certificateBase64.empty()) throw BadShape{};
  return shape;
}

bool ReadSigningTime(xc::DOMElement* properties, SYSTEMTIME* pTime) {
  xc::DOMElement* time =
      Child(Child(properties, kXades, u"SignedSignatureProperties"), kXades, u"SigningTime");
  // A missing time is allowed and gives false, but a time that is present and does not parse
  // refuses the whole list.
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

Bytes DecodeBase64(const std::string& text) {
  Blob blob = {0, nullptr};
  if (!Base64DecodeEx(text.c_str(), text.size(), &blob, FALSE) || !blob.data) throw BadShape{};
  // The decoder's buffer is copied and then given back through the codec's own free function.
  Bytes out(blob.data, blob.data + blob.length);
  CodecFreeMemory(blob.data);
  return out;
}

// The signer's public key, from its certificate only.
XSECCryptoKey* SignerKey(const std::string& certificateBase64) {
  std::unique_ptr<XSECCryptoX509> x509(XSECPlatformUtils::g_cryptoProvider->X509());
  if (!x509) return nullptr;
  x509->loadX509Base64Bin(certificateBase64.data(), (unsigned int)certificateBase64.size());
  // The clone outlives the certificate object, which is destroyed on return; the caller has to
  // pass on or free the key.
  return x509->clonePublicKey();
}

// 0 when the signature verifies, else 33, 34 or 35 as XMLVerifyTSL says.
DWORD VerifySignature(xc::DOMDocument* doc, const Shape& shape) {
  XSECProvider provider;
  DSIGSignature* signature = nullptr;
  try {
    signature = provider.newSignatureFromDOM(doc, shape.signature);
    // Keeps the library from looking up references by attribute name, so they resolve only through
    // the IDs that MarkIds set.
    signature->setIdByAttributeName(false);
    signature->load();
  } catch (const XSECException&) {
    if (signature) provider.releaseSignature(signature);
    return 33;
  } catch (const XSECCryptoException&) {
    if (signature) provider.releaseSignature(signature);
    return 33;
  }
  // Failures from here on concern the key or the algorithms and give 34, whereas an exception
  // while loading the signature above gives 33.
  DWORD rc = 35;
  try {
    XSECCryptoKey* key = SignerKey(shape.certificateBase64);
    if (!key) {
      rc = 34;
    } else {
      // The signature object takes ownership of the key, so the key is not deleted here.
      signature->setSigningKey(key);
      rc = signature->verify() ? 0 : 35;
    }
  } catch (const XSECException&) {
    rc = 34;
  } catch (const XSECCryptoException&) {
    rc = 34;
  }
  // The provider owns the signature object, so it is handed back here for every outcome of the
  // check.
  provider.releaseSignature(signature);
  return rc;
}

}  // namespace

DWORD XMLVerifyTSL(const Blob* pDetached, const Blob* pList, void* pReserved, DWORD dwOption,
                   IXMLListSignature** ppStore) {
  // Cleared before the arguments are checked, so the caller sees null after any failure, a bad
  // argument included.
  if (ppStore) *ppStore = nullptr;
  if (pDetached || pReserved || dwOption != 1 || !pList || !pList->data || pList->length == 0 || !ppStore) return 2;
  if (!StartSignatureLibrary()) return 65535;
  try {
    xmlread::StrictParser parser;
    xc::DOMDocument* doc = parser.Parse(pList->data, (size_t)pList->length);
    if (!doc) return 33;
    const Shape shape = ReadShape(doc);
    std::unique_ptr<SignatureStore, void (*)(SignatureStore*)> store(new SignatureStore(),
                                                                    [](SignatureStore* s) { s->Release(); });
    // Certificate and time are read before the signature is checked, so bad base64 or a malformed
    // time gives 33 even where verification would have given 35.
    store->m_certificate = DecodeBase64(shape.certificateBase64);
    if (shape.signedProperties) store->m_bTime = ReadSigningTime(shape.signedProperties, &store->m_time);
    const DWORD rc = VerifySignature(doc, shape);
    // On this return the unique_ptr releases the store, and the unverified certificate and time go
    // with it.
    if (rc != 0) return rc;
    *ppStore = store.release();
    return 0;
  } catch (const std::bad_alloc&) {
    return 6;
  } catch (...) {
    // BadShape ends up here, along with whatever else the parser or libraries throw, so no
    // exception crosses the interface.
    return 33;
  }
}

DWORD XMLCertificateGetObject(ISPKIFormats* pFormats, IXMLListSignature* pStore, IPKICertificate** ppCertificate) {
  if (ppCertificate) *ppCertificate = nullptr;
  if (!pFormats || !pStore || !ppCertificate) return 2;
  const BYTE* data = nullptr;
  DWORD length = 0;
  if (!pStore->GetSignerCertificate(&data, &length) || length == 0) return 33;
  // Blob takes a non-const pointer, hence the cast; the bytes still belong to the store.
  Blob blob = {length, const_cast<BYTE*>(data)};
  IPKICertificate* certificate = nullptr;
  if (!pFormats->DecodeCertificate(&blob, &certificate) || !certificate) return 33;
  *ppCertificate = certificate;
  return 0;
}

DWORD XMLSignatureStoreGetSigningTime(IXMLListSignature* pStore, BOOL* pbPresent, SYSTEMTIME* pTime) {
  if (!pStore || !pbPresent || !pTime) return 2;
  *pbPresent = pStore->GetSigningTime(pTime);
  return 0;
}

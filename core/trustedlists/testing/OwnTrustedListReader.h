#ifndef OVSIGN_TRUSTEDLISTS_TESTING_OWNTRUSTEDLISTREADER_H
#define OVSIGN_TRUSTEDLISTS_TESTING_OWNTRUSTEDLISTREADER_H

// A trusted-list reader of the tests' own over Xerces-C, beside the XML
// library's: it fills the model (trustedlists/XMLTrustedListModel.h) through
// a provider factory as that library's reader does, so the store, the
// checks and the qualification can be tested without the XML library.

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <xercesc/dom/DOM.hpp>
#include <xercesc/util/XMLString.hpp>

#include "RefHolder.h"
#include "formats/codecs/TextCodecs.h"
#include "ovdsig/XMLProviders.h"
#include "trustedlists/XMLTrustedListModel.h"
#include "trustedlists/testing/XMLStrictParser.h"
#include "winport.h"

namespace ownlist {

namespace xc = XERCES_CPP_NAMESPACE;

inline constexpr char16_t kTSLNamespace[] = u"http://uri.etsi.org/02231/v2#";

using Bytes = std::vector<BYTE>;

template <class T>
using Held = ov::RefHolder<T>;

// The model's failure inside the reader: the list is not one we accept.
struct NotATrustedList {};
// A certificate to decode and no formats object to decode it with.
struct NoFormats {};

// ---- DOM walking ---------------------------------------------------------

inline bool IsNamed(const xc::DOMNode* n, const char16_t* name) {
  if (!n || n->getNodeType() != xc::DOMNode::ELEMENT_NODE) return false;
  const XMLCh* local = n->getLocalName();
  return local && std::char_traits<char16_t>::compare(local, name, std::char_traits<char16_t>::length(name) + 1) == 0;
}

inline std::vector<const xc::DOMElement*> Children(const xc::DOMElement* parent, const char16_t* name) {
  std::vector<const xc::DOMElement*> out;
  if (!parent) return out;
  for (const xc::DOMNode* n = parent->getFirstChild(); n; n = n->getNextSibling())
    if (IsNamed(n, name)) out.push_back(static_cast<const xc::DOMElement*>(n));
  return out;
}

inline const xc::DOMElement* Child(const xc::DOMElement* parent, const char16_t* name) {
  auto list = Children(parent, name);
  return list.empty() ? nullptr : list.front();
}

inline const xc::DOMElement* Require(const xc::DOMElement* parent, const char16_t* name) {
  const xc::DOMElement* e = Child(parent, name);
  if (!e) throw NotATrustedList{};
  return e;
}

// UTF-16 from the parser into our 32-bit texts, spaces at both ends dropped.
inline std::wstring Wide(const XMLCh* t) {
  std::wstring out;
  for (size_t i = 0; t && t[i]; ++i) {
    char32_t c = t[i];
    if (c >= 0xD800 && c <= 0xDBFF && t[i + 1] >= 0xDC00 && t[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (t[i + 1] - 0xDC00);
      ++i;
    }
    out.push_back((wchar_t)c);
  }
  const wchar_t* blank = L" \t\r\n";
  size_t b = out.find_first_not_of(blank);
  if (b == std::wstring::npos) return std::wstring();
  return out.substr(b, out.find_last_not_of(blank) - b + 1);
}

inline std::wstring Text(const xc::DOMElement* e) { return e ? Wide(e->getTextContent()) : std::wstring(); }

// An attribute that must be there (an empty value counts as missing).
inline std::wstring RequiredAttribute(const xc::DOMElement* e, const char16_t* name) {
  const XMLCh* value = e->getAttribute(name);
  if (!value || !*value) throw NotATrustedList{};
  return Wide(value);
}

inline bool Boolean(const std::wstring& text) {
  if (text == L"true") return true;
  if (text == L"false") return false;
  throw NotATrustedList{};
}

inline Bytes Base64Bytes(const xc::DOMElement* e) {
  std::wstring w = Text(e);
  std::string narrow;
  for (wchar_t c : w) {
    if (c > 0x7F) throw NotATrustedList{};
    narrow.push_back((char)c);
  }
  Blob blob = {0, nullptr};
  if (!Base64DecodeEx(narrow.c_str(), narrow.size(), &blob, TRUE)) throw NotATrustedList{};
  Bytes out(blob.data, blob.data + blob.length);
  CodecFreeMemory(blob.data);
  return out;
}

inline SYSTEMTIME DateTime(const xc::DOMElement* e) {
  SYSTEMTIME t{};
  if (!xmlread::ParseDateTime(Text(e), &t)) throw NotATrustedList{};
  return t;
}

inline ULONGLONG Number(const xc::DOMElement* e) {
  const std::wstring s = Text(e);
  if (s.empty() || s.size() > 19) throw NotATrustedList{};
  ULONGLONG v = 0;
  for (wchar_t c : s) {
    if (c < L'0' || c > L'9') throw NotATrustedList{};
    v = v * 10 + (ULONGLONG)(c - L'0');
  }
  return v;
}

// The first Name of a multilingual name list.
inline std::wstring FirstName(const xc::DOMElement* names) { return Text(Child(names, u"Name")); }

// One KeyUsage criterion as the library's key-usage bits.
inline ULONGLONG KeyUsageMask(const xc::DOMElement* usage) {
  static const struct {
    const wchar_t* name;
    ULONGLONG bit;
  } kBits[] = {{L"digitalSignature", 1}, {L"nonRepudiation", 2}, {L"keyEncipherment", 4},
               {L"dataEncipherment", 8}, {L"keyAgreement", 16},  {L"keyCertSign", 32},
               {L"crlSign", 64},         {L"encipherOnly", 128}, {L"decipherOnly", 256}};
  ULONGLONG mask = 0;
  for (const xc::DOMElement* bit : Children(usage, u"KeyUsageBit")) {
    const std::wstring name = RequiredAttribute(bit, u"name");
    if (!Boolean(Text(bit))) continue;
    for (const auto& b : kBits)
      if (name == b.name) mask |= b.bit;
  }
  return mask;
}

// What the model's setters and adders answer, as the reader's failures.
struct NoMemory {};
inline void Stored(DWORD r) {
  if (r == XML_NO_MEMORY) throw NoMemory{};
  if (r != XML_OK) throw NotATrustedList{};
}

// Who makes the model's objects, and whether its certificates can decode.
struct Reader {
  IXMLCryptoProviderFactory* factory;
  bool bCertificates;

  template <class T, class Create>
  Held<T> Make(Create create) {
    T* p = nullptr;
    Stored((factory->*create)(&p));
    return Held<T>(p);
  }

  // The certificates of one ServiceDigitalIdentity element, in order; one
  // that does not decode is left out, a text that is not Base64 refuses the
  // list.
  template <class Take>
  void ReadIdentity(const xc::DOMElement* identity, Take take) {
    for (const xc::DOMElement* id : Children(identity, u"DigitalId")) {
      const xc::DOMElement* c = Child(id, u"X509Certificate");
      if (!c) continue;
      if (Base64Bytes(c).empty()) continue;
      if (!bCertificates) throw NoFormats{};
      std::string text;
      for (wchar_t ch : Text(c)) text.push_back((char)ch);
      Held<IXMLCertificate> certificate = Make<IXMLCertificate>(&IXMLCryptoProviderFactory::CreateCertificate);
      if (certificate->Load(text.c_str(), (DWORD)text.size()) != XML_OK) continue;
      if (!take(certificate.get())) return;
    }
  }

  Held<IXMLQualificationElement> ReadQualificationElement(const xc::DOMElement* element) {
    Held<IXMLQualificationElement> q =
        Make<IXMLQualificationElement>(&IXMLCryptoProviderFactory::CreateQualificationElement);
    for (const xc::DOMElement* qualifier : Children(Require(element, u"Qualifiers"), u"Qualifier"))
      Stored(q->AddQualifier(RequiredAttribute(qualifier, u"uri").c_str()));
    const xc::DOMElement* criteria = Require(element, u"CriteriaList");
    if (const XMLCh* assertion = criteria->getAttribute(u"assert"); assertion && *assertion)
      Stored(q->SetCriteriaAssert(Wide(assertion).c_str()));
    // A set without identifiers counts for nothing and takes no number.
    for (const xc::DOMElement* set : Children(criteria, u"PolicySet")) {
      const DWORD number = q->GetPolicySetsCount();
      for (const xc::DOMElement* policy : Children(set, u"PolicyIdentifier")) {
        std::wstring id = Text(Require(policy, u"Identifier"));
        if (id.empty()) throw NotATrustedList{};
        Stored(q->AddPolicyIdentifier(number, id.c_str()));
      }
    }
    for (const xc::DOMElement* usage : Children(criteria, u"KeyUsage")) Stored(q->AddKeyUsage(KeyUsageMask(usage)));
    return q;
  }

  // The service information extensions by kind; a critical extension of a
  // kind we do not know refuses the list.
  void ReadExtensions(const xc::DOMElement* extensions, IXMLTSPService* s) {
    static const char16_t kXMLNamespace[] = u"http://www.w3.org/XML/1998/namespace";
    for (const xc::DOMElement* extension : Children(extensions, u"Extension")) {
      const bool critical = Boolean(RequiredAttribute(extension, u"Critical"));
      const xc::DOMElement* qualifications = Child(extension, u"Qualifications");
      const xc::DOMElement* additional = Child(extension, u"AdditionalServiceInformation");
      ULONGLONG kind = XML_EXTENSION_OTHER;
      if (Child(extension, u"ExpiredCertsRevocationInfo"))
        kind = XML_EXTENSION_EXPIRED_CERTS_REVOCATION_INFO;
      else if (qualifications)
        kind = XML_EXTENSION_QUALIFICATIONS;
      else if (Child(extension, u"TakenOverBy"))
        kind = XML_EXTENSION_TAKEN_OVER_BY;
      else if (additional)
        kind = XML_EXTENSION_ADDITIONAL_SERVICE_INFORMATION;
      else if (critical)
        throw NotATrustedList{};
      IXMLServiceInformationExtension* made = nullptr;
      Stored(factory->CreateServiceInformationExtension(critical, kind, &made));
      Held<IXMLServiceInformationExtension> e(made);
      if (kind == XML_EXTENSION_QUALIFICATIONS) {
        Held<IXMLQualifications> q;
        Stored(e->QueryInterface(kind, q.outVoid()));
        for (const xc::DOMElement* element : Children(qualifications, u"QualificationElement"))
          Stored(q->AddQualificationElement(ReadQualificationElement(element).get()));
      } else if (kind == XML_EXTENSION_ADDITIONAL_SERVICE_INFORMATION) {
        std::wstring english;
        for (const xc::DOMElement* uri : Children(additional, u"URI")) {
          const XMLCh* lang = uri->getAttributeNS(kXMLNamespace, u"lang");
          if (english.empty() && lang && xc::XMLString::equals(lang, u"en")) english = Text(uri);
        }
        if (english.empty()) throw NotATrustedList{};
        Held<IXMLAdditiomalServiceInformation> info;
        Stored(e->QueryInterface(kind, info.outVoid()));
        Stored(info->SetURI(english.c_str()));
      }
      Stored(s->AddServiceInformationExtension(e.get()));
    }
  }

  // A service's information or one of its history instances (same fields).
  Held<IXMLTSPService> ReadService(const xc::DOMElement* info) {
    Held<IXMLTSPService> s = Make<IXMLTSPService>(&IXMLCryptoProviderFactory::CreateTSPService);
    Stored(s->SetServiceTypeIdentifier(Text(Require(info, u"ServiceTypeIdentifier")).c_str()));
    Stored(s->SetServiceName(FirstName(Child(info, u"ServiceName")).c_str()));
    if (const xc::DOMElement* id = Child(info, u"ServiceDigitalIdentity"))
      ReadIdentity(id, [&](IXMLCertificate* c) {
        Stored(s->SetServiceDigitalIdentity(c));
        return false;
      });
    Stored(s->SetServiceStatus(Text(Require(info, u"ServiceStatus")).c_str()));
    const SYSTEMTIME start = DateTime(Require(info, u"StatusStartingTime"));
    Stored(s->SetStatusStartingTime(&start));
    ReadExtensions(Child(info, u"ServiceInformationExtensions"), s.get());
    return s;
  }

  Held<IXMLOtherTSLPointer> ReadPointer(const xc::DOMElement* p) {
    Held<IXMLOtherTSLPointer> pointer = Make<IXMLOtherTSLPointer>(&IXMLCryptoProviderFactory::CreateOtherTSLPointer);
    for (const xc::DOMElement* id : Children(Child(p, u"ServiceDigitalIdentities"), u"ServiceDigitalIdentity"))
      ReadIdentity(id, [&](IXMLCertificate* c) {
        Stored(pointer->AddServiceDigitalIdentity(c));
        return true;
      });
    if (const xc::DOMElement* location = Child(p, u"TSLLocation"))
      Stored(pointer->SetTSLLocation(Text(location).c_str()));
    for (const xc::DOMElement* other : Children(Child(p, u"AdditionalInformation"), u"OtherInformation")) {
      if (const xc::DOMElement* t = Child(other, u"SchemeTerritory")) Stored(pointer->SetSchemeTerritory(Text(t).c_str()));
      if (const xc::DOMElement* t = Child(other, u"TSLType")) Stored(pointer->SetTSLType(Text(t).c_str()));
      if (const xc::DOMElement* t = Child(other, u"MimeType")) Stored(pointer->SetMimeType(Text(t).c_str()));
    }
    return pointer;
  }

  void ReadSchemeInformation(const xc::DOMElement* scheme, IXMLTSL* list) {
    if (const xc::DOMElement* v = Child(scheme, u"TSLVersionIdentifier")) Stored(list->SetVersionIdentifier(Number(v)));
    Stored(list->SetSequenceNumber(Number(Require(scheme, u"TSLSequenceNumber"))));
    if (const xc::DOMElement* t = Child(scheme, u"TSLType")) Stored(list->SetTSLType(Text(t).c_str()));
    if (const xc::DOMElement* t = Child(scheme, u"SchemeTerritory")) Stored(list->SetSchemeTerritory(Text(t).c_str()));
    if (const xc::DOMElement* h = Child(scheme, u"HistoricalInformationPeriod"))
      Stored(list->SetHistoricalInformationPeriod(Number(h)));
    const SYSTEMTIME issued = DateTime(Require(scheme, u"ListIssueDateTime"));
    Stored(list->SetListIssueDateTime(&issued));
    // A closed list has the element without a time.
    if (const xc::DOMElement* next = Child(scheme, u"NextUpdate"))
      if (const xc::DOMElement* when = Child(next, u"dateTime")) {
        const SYSTEMTIME t = DateTime(when);
        Stored(list->SetNextUpdate(&t));
      }
    for (const xc::DOMElement* uri : Children(Child(scheme, u"DistributionPoints"), u"URI"))
      Stored(list->AddDistributionPoint(Text(uri).c_str()));
    for (const xc::DOMElement* p : Children(Child(scheme, u"PointersToOtherTSL"), u"OtherTSLPointer"))
      Stored(list->AddOtherTSLPointer(ReadPointer(p).get()));
  }

  void ReadProviders(const xc::DOMElement* providers, IXMLTSL* list) {
    for (const xc::DOMElement* p : Children(providers, u"TrustServiceProvider")) {
      Held<IXMLTrustServiceProvider> provider =
          Make<IXMLTrustServiceProvider>(&IXMLCryptoProviderFactory::CreateTrustServiceProvider);
      for (const xc::DOMElement* service : Children(Child(p, u"TSPServices"), u"TSPService")) {
        Held<IXMLTSPService> s = ReadService(Require(service, u"ServiceInformation"));
        for (const xc::DOMElement* h : Children(Child(service, u"ServiceHistory"), u"ServiceHistoryInstance"))
          Stored(s->AddServiceHistoryInstance(ReadService(h).get()));
        Stored(provider->AddTSPService(s.get()));
      }
      Stored(list->AddTrustServiceProvider(provider.get()));
    }
  }
};

inline DWORD ParseTSL(Reader reader, const BYTE* pData, DWORD dwLength, IXMLTSL** ppList) {
  if (!ppList) return 2;
  *ppList = nullptr;
  if (!reader.factory || !pData || dwLength == 0) return 2;
  if (!xmlread::StartXMLParser()) return 65535;
  try {
    Held<IXMLTSL> list = reader.Make<IXMLTSL>(&IXMLCryptoProviderFactory::CreateTSL);
    Stored(list->SetData(pData, dwLength));
    xmlread::StrictParser parser;
    const xc::DOMDocument* doc = parser.Parse(list->GetData(), list->GetDataLength());
    if (!doc) throw NotATrustedList{};
    const xc::DOMElement* root = doc->getDocumentElement();
    if (!IsNamed(root, u"TrustServiceStatusList") || !root->getNamespaceURI() ||
        !xc::XMLString::equals(root->getNamespaceURI(), kTSLNamespace))
      throw NotATrustedList{};
    reader.ReadSchemeInformation(Require(root, u"SchemeInformation"), list.get());
    reader.ReadProviders(Child(root, u"TrustServiceProviderList"), list.get());
    *ppList = list.Detach();
    return 0;
  } catch (const std::bad_alloc&) {
    return 6;
  } catch (const NoMemory&) {
    return 6;
  } catch (const NoFormats&) {
    return 65535;
  } catch (...) {
    return 33;
  }
}

}  // namespace ownlist

// XMLParseTSL reads a trusted list from {length, data} into objects made by
// the XML provider factory; 0 with a new list object that the caller
// releases; 2 for a null argument; 33 when the bytes are not a well-formed
// trusted list (no document type definitions, no external entities) or
// hold a value the model refuses (a territory longer than two characters,
// an address longer than 256); 6 when memory runs out. A service keeps the
// first of its certificates that decodes; one that does not decode is left
// out. Without bDecodesCertificates (a factory with no formats object) a
// list with a certificate gives 65535. Nothing is handed out on failure.
inline DWORD XMLParseTSL(IXMLCryptoProviderFactory* pFactory, const BYTE* pData, DWORD dwLength, IXMLTSL** ppList,
                         BOOL bDecodesCertificates = TRUE) {
  return ownlist::ParseTSL(ownlist::Reader{pFactory, bDecodesCertificates != FALSE}, pData, dwLength, ppList);
}

#endif

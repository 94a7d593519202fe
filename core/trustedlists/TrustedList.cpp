#include "trustedlists/TrustedList.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <xercesc/dom/DOM.hpp>
#include <xercesc/util/XMLString.hpp>

#include "RefHolder.h"
#include "trustedlists/TrustedListURIs.h"
#include "trustedlists/XMLTrustedListModel.h"
#include "formats/ISPKIFormats.h"
#include "formats/codecs/TextCodecs.h"
#include "trustedlists/XMLStrictParser.h"

namespace {

namespace xc = XERCES_CPP_NAMESPACE;

const char16_t kTSLNamespace[] = u"http://uri.etsi.org/02231/v2#";

using Bytes = std::vector<BYTE>;

template <class T>
using Held = ov::RefHolder<T>;

// The model's failure inside the reader: the list is not one we accept.
struct NotATrustedList {};
// A certificate to decode and no formats object to decode it with.
struct NoFormats {};

// ---- DOM walking ---------------------------------------------------------

bool IsNamed(const xc::DOMNode* n, const char16_t* name) {
  if (!n || n->getNodeType() != xc::DOMNode::ELEMENT_NODE) return false;
  const XMLCh* local = n->getLocalName();
  return local && std::char_traits<char16_t>::compare(local, name, std::char_traits<char16_t>::length(name) + 1) == 0;
}

std::vector<const xc::DOMElement*> Children(const xc::DOMElement* parent, const char16_t* name) {
  std::vector<const xc::DOMElement*> out;
  if (!parent) return out;
  for (const xc::DOMNode* n = parent->getFirstChild(); n; n = n->getNextSibling())
    if (IsNamed(n, name)) out.push_back(static_cast<const xc::DOMElement*>(n));
  return out;
}

const xc::DOMElement* Child(const xc::DOMElement* parent, const char16_t* name) {
  auto list = Children(parent, name);
  return list.empty() ? nullptr : list.front();
}

const xc::DOMElement* Require(const xc::DOMElement* parent, const char16_t* name) {
  const xc::DOMElement* e = Child(parent, name);
  if (!e) throw NotATrustedList{};
  return e;
}

// UTF-16 from the parser into our 32-bit texts, spaces at both ends dropped.
std::wstring Wide(const XMLCh* t) {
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

std::wstring Text(const xc::DOMElement* e) { return e ? Wide(e->getTextContent()) : std::wstring(); }

// An attribute that must be there (an empty value counts as missing).
std::wstring RequiredAttribute(const xc::DOMElement* e, const char16_t* name) {
  const XMLCh* value = e->getAttribute(name);
  if (!value || !*value) throw NotATrustedList{};
  return Wide(value);
}

bool Boolean(const std::wstring& text) {
  if (text == L"true") return true;
  if (text == L"false") return false;
  throw NotATrustedList{};
}

Bytes Base64Bytes(const xc::DOMElement* e) {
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

SYSTEMTIME DateTime(const xc::DOMElement* e) {
  SYSTEMTIME t{};
  if (!xmlread::ParseDateTime(Text(e), &t)) throw NotATrustedList{};
  return t;
}

ULONGLONG Number(const xc::DOMElement* e) {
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
std::wstring FirstName(const xc::DOMElement* names) { return Text(Child(names, u"Name")); }

// One KeyUsage criterion as the library's key-usage bits.
ULONGLONG KeyUsageMask(const xc::DOMElement* usage) {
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
void Stored(DWORD r) {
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

DWORD ParseTSL(Reader reader, const BYTE* pData, DWORD dwLength, IXMLTSL** ppList) {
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

}  // namespace

DWORD XMLParseTSL(IXMLCryptoProviderFactory* pFactory, const BYTE* pData, DWORD dwLength, IXMLTSL** ppList,
                  BOOL bDecodesCertificates) {
  return ParseTSL(Reader{pFactory, bDecodesCertificates != FALSE}, pData, dwLength, ppList);
}

DWORD XMLTSLGetService(IXMLTSL* pList, DWORD dwProvider, DWORD dwService, IXMLTSPService** ppService) {
  if (ppService) *ppService = nullptr;
  if (!pList) return 2;
  Held<IXMLTrustServiceProvider> provider;
  DWORD rc = pList->GetTrustServiceProvider(dwProvider, provider.out());
  if (rc != 0) return rc;
  return provider->GetTSPService(dwService, ppService);
}

DWORD XMLTSLFindOtherTSLPointer(IXMLTSL* pList, LPCWSTR pszTerritory, IXMLOtherTSLPointer** ppPointer) {
  if (ppPointer) *ppPointer = nullptr;
  if (!pList || !pszTerritory) return 2;
  for (DWORD i = 0, n = pList->GetOtherTSLPointersCount(); i < n; ++i) {
    IXMLOtherTSLPointer* p = nullptr;
    if (pList->GetOtherTSLPointer(i, &p) != 0) continue;
    LPCWSTR t = p->GetSchemeTerritory();
    if (t && wcscmp(t, pszTerritory) == 0) {
      if (ppPointer)
        *ppPointer = p;
      else
        p->Release();
      return 0;
    }
    p->Release();
  }
  return 7;
}

DWORD XMLTSLIsExpired(IXMLTSL* pList, BOOL* pbExpired) {
  if (!pList || !pbExpired) return 2;
  *pbExpired = FALSE;
  SYSTEMTIME next{}, now{};
  if (!pList->HasNextUpdate() || pList->GetNextUpdate(&next) != 0) return 0;
  GetSystemTime(&now);
  FILETIME a, b;
  if (!SystemTimeToFileTime(&now, &a) || !SystemTimeToFileTime(&next, &b)) return 33;
  *pbExpired = CompareFileTime(&a, &b) > 0;
  return 0;
}

DWORD XMLTSPServiceIsGrantedAt(IXMLTSPService* pService, const SYSTEMTIME* pTime, BOOL* pbGranted,
                               LPCWSTR pszNationalBase) {
  if (!pService || !pTime || !pbGranted) return 2;
  *pbGranted = FALSE;
  FILETIME at;
  if (!SystemTimeToFileTime(pTime, &at)) return 2;
  auto startsNotAfter = [&](IXMLTSPService* s) {
    SYSTEMTIME start{};
    FILETIME ft;
    return s->GetStatusStartingTime(&start) == 0 && SystemTimeToFileTime(&start, &ft) && CompareFileTime(&ft, &at) <= 0;
  };
  if (startsNotAfter(pService)) {
    *pbGranted = TSLIsGrantedStatus(pService->GetServiceStatus(), pszNationalBase);
    return 0;
  }
  for (DWORD i = 0, n = pService->GetServiceHistoryInstancesCount(); i < n; ++i) {
    IXMLTSPService* h = nullptr;
    if (pService->GetServiceHistoryInstance(i, &h) != 0) continue;
    bool inForce = startsNotAfter(h);
    if (inForce) *pbGranted = TSLIsGrantedStatus(h->GetServiceStatus(), pszNationalBase);
    h->Release();
    if (inForce) break;
  }
  return 0;
}

namespace {

// The formats library's object of a model certificate: 0 with a new
// reference, 33 when the certificate holds none.
DWORD CertificateObject(IXMLCertificate* pCertificate, IPKICertificate** ppCertificate) {
  void* p = nullptr;
  if (pCertificate->GetObject(XML_OBJECT_CERTIFICATE, &p) != XML_OK || !p) return 33;
  *ppCertificate = static_cast<IPKICertificate*>(p);
  return 0;
}

}  // namespace

DWORD XMLTSPServiceGetCertificate(ISPKIFormats* pFormats, IXMLTSPService* pService, IPKICertificate** ppCertificate) {
  if (ppCertificate) *ppCertificate = nullptr;
  if (!pFormats || !pService) return 2;
  Held<IXMLCertificate> identity;
  if (pService->GetServiceDigitalIdentity(identity.out()) != XML_OK || !identity) return 33;
  IPKICertificate* certificate = nullptr;
  if (const DWORD rc = CertificateObject(identity.get(), &certificate)) return rc;
  if (ppCertificate)
    *ppCertificate = certificate;
  else
    certificate->Release();
  return 0;
}

DWORD XMLOtherTSLPointerHasIdentity(ISPKIFormats* pFormats, IXMLOtherTSLPointer* pPointer,
                                    IPKICertificate* pCertificate, BOOL* pbHas) {
  if (pbHas) *pbHas = FALSE;
  if (!pFormats || !pPointer || !pCertificate || !pbHas) return 2;
  for (DWORD i = 0, n = pPointer->GetServiceDigitalIdentitiesCount(); i < n; ++i) {
    Held<IXMLCertificate> identity;
    if (pPointer->GetServiceDigitalIdentity(i, identity.out()) != XML_OK) return 33;
    IPKICertificate* other = nullptr;
    if (CertificateObject(identity.get(), &other) != 0) continue;
    BOOL equal = FALSE;
    BOOL ok = pFormats->CompareCertificateEncodings(other, pCertificate, &equal);
    other->Release();
    if (!ok) return 33;
    if (equal) {
      *pbHas = TRUE;
      return 0;
    }
  }
  return 0;
}

namespace {

// Whether a certificate of a service passes every given filter.
bool CertificateMatches(ISPKIFormats* f, IPKICertificate* c, LPCSTR issuer, const BYTE* serial, LPCSTR subject,
                        const BYTE* keyID, DWORD keyKind, ULONGLONG usageMask) {
  char issuerText[1024] = {}, subjectText[1024] = {};
  BYTE serialBytes[20] = {}, subjectKeyID[32] = {};
  if ((issuer || serial) && !f->GetCertificateIssuerAndSerial(c, issuerText, serialBytes, nullptr)) return false;
  if (issuer && strcmp(issuer, issuerText) != 0) return false;
  if (serial && memcmp(serial, serialBytes, 20) != 0) return false;
  if (subject || keyID) {
    char a[1024], b[1024], d[1024], e[1024], g[1024], h[1024], i[1024], j[1024], k[1024], l[1024], m[1024], n[1024];
    if (!f->GetCertificateSubjectInfo(c, subjectText, subjectKeyID, nullptr, nullptr, a, b, d, e, g, h, i, j, k, l, m,
                                      n))
      return false;
    if (subject && strcmp(subject, subjectText) != 0) return false;
    if (keyID && memcmp(keyID, subjectKeyID, 32) != 0) return false;
  }
  if (keyKind) {
    uint32_t kind = 0;
    if (!f->GetCertificateKeyKind(c, &kind) || kind != keyKind) return false;
  }
  if (usageMask) {
    ULONGLONG bits = 0;
    if (!f->GetCertificateKeyUsage(c, &bits) || (bits & usageMask) == 0) return false;
  }
  return true;
}

}  // namespace

DWORD XMLTSLFindIssuerService(ISPKIFormats* pFormats, LPCSTR pszIssuer, const BYTE* pSerial, LPCSTR pszSubject,
                              const BYTE* pKeyID, DWORD dwKeyKind, ULONGLONG qwUsageMask, DWORD dwType,
                              DWORD dwSubtype, const SYSTEMTIME* pTime, IXMLTSL* pList, IXMLTSPService** ppService,
                              LPCWSTR pszNationalBase) {
  if (ppService) *ppService = nullptr;
  if (!pFormats || !pList || !ppService) return 2;
  TSLServiceType wanted = TSLServiceType::Other;
  if (dwType == 1) wanted = TSLServiceType::CA;
  if (dwType == 2 && dwSubtype == 2) wanted = TSLServiceType::TSA;
  if (dwType == 2 && dwSubtype == 3) wanted = TSLServiceType::OCSP;
  for (DWORD p = 0, providers = pList->GetTrustServiceProvidersCount(); p < providers; ++p) {
    Held<IXMLTrustServiceProvider> provider;
    if (pList->GetTrustServiceProvider(p, provider.out()) != 0) continue;
    for (DWORD s = 0, services = provider->GetTSPServicesCount(); s < services; ++s) {
      IXMLTSPService* service = nullptr;
      if (provider->GetTSPService(s, &service) != 0) continue;
      ov::RefHolder<IXMLTSPService> hold(service);
      LPCWSTR type = service->GetServiceTypeIdentifier();
      if (TSLIsUnspecifiedServiceType(type, pszNationalBase)) continue;
      if (wanted != TSLServiceType::Other && TSLServiceTypeOf(type, pszNationalBase) != wanted) continue;
      IPKICertificate* certificate = nullptr;
      if (XMLTSPServiceGetCertificate(pFormats, service, &certificate) != 0) continue;
      const bool matches = CertificateMatches(pFormats, certificate, pszIssuer, pSerial, pszSubject, pKeyID,
                                              dwKeyKind, qwUsageMask);
      certificate->Release();
      if (!matches) continue;
      if (pTime) {
        BOOL granted = FALSE;
        if (XMLTSPServiceIsGrantedAt(service, pTime, &granted, pszNationalBase) != 0 || !granted) continue;
      }
      *ppService = hold.Detach();
      return 0;
    }
  }
  return 0;
}

DWORD XMLCertificateGetObject(IXMLSignatureStore* pStore, IPKICertificate** ppCertificate) {
  if (ppCertificate) *ppCertificate = nullptr;
  if (!pStore || !ppCertificate) return 2;
  void* p = nullptr;
  if (pStore->GetObject(XML_OBJECT_CERTIFICATE, &p) != XML_OK || !p) return 33;
  *ppCertificate = static_cast<IPKICertificate*>(p);
  return 0;
}

DWORD XMLSignatureStoreGetSigningTime(IXMLSignatureStore* pStore, BOOL* pbPresent, SYSTEMTIME* pTime) {
  if (pbPresent) *pbPresent = FALSE;
  if (pTime) *pTime = SYSTEMTIME{};
  if (!pStore) return 2;
  SYSTEMTIME t{};
  // A store keeps an all-zero time when the signature signed none.
  if (pStore->GetSigningTime(&t) != XML_OK || t.wYear == 0) return 0;
  if (pbPresent) *pbPresent = TRUE;
  if (pTime) *pTime = t;
  return 0;
}

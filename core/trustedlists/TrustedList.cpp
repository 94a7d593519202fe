#include "trustedlists/TrustedList.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include <xercesc/dom/DOM.hpp>
#include <xercesc/util/XMLString.hpp>

#include "RefHolder.h"
#include "formats/ISPKIFormats.h"
#include "formats/codecs/TextCodecs.h"
#include "trustedlists/XMLCounted.h"
#include "trustedlists/XMLStrictParser.h"

namespace {

namespace xc = XERCES_CPP_NAMESPACE;

const char16_t kTSLNamespace[] = u"http://uri.etsi.org/02231/v2#";

using xmlread::Counted;

using Bytes = std::vector<BYTE>;

BOOL GetBytes(const std::vector<Bytes>& list, DWORD i, const BYTE** ppData, DWORD* pdwLength) {
  if (i >= list.size() || !ppData || !pdwLength) return FALSE;
  *ppData = list[i].data();
  *pdwLength = (DWORD)list[i].size();
  return TRUE;
}

LPCWSTR TextOrNull(const std::wstring& s, bool present) { return present ? s.c_str() : nullptr; }

class Service final : public Counted<IXMLTSPService> {
 public:
  LPCWSTR GetServiceType() override { return m_type.c_str(); }
  LPCWSTR GetServiceName() override { return m_name.c_str(); }
  LPCWSTR GetStatus() override { return m_status.c_str(); }
  DWORD GetStatusStartingTime(SYSTEMTIME* pTime) override {
    if (!pTime) return 2;
    *pTime = m_start;
    return 0;
  }
  DWORD GetCertificatesCount() override { return (DWORD)m_certificates.size(); }
  BOOL GetCertificateData(DWORD i, const BYTE** ppData, DWORD* pdwLength) override {
    return GetBytes(m_certificates, i, ppData, pdwLength);
  }
  DWORD GetKeyIdentifiersCount() override { return (DWORD)m_keyIDs.size(); }
  BOOL GetKeyIdentifier(DWORD i, const BYTE** ppData, DWORD* pdwLength) override {
    return GetBytes(m_keyIDs, i, ppData, pdwLength);
  }
  DWORD GetHistoryCount() override { return (DWORD)m_history.size(); }
  DWORD GetHistoryInstance(DWORD i, IXMLTSPService** ppInstance) override {
    if (!ppInstance) return 2;
    *ppInstance = nullptr;
    if (i >= m_history.size()) return 7;
    m_history[i]->AddRef();
    *ppInstance = m_history[i];
    return 0;
  }

  const std::vector<XMLQualificationElement>* GetQualifications() override {
    return m_bQualifications ? &m_qualifications : nullptr;
  }

  std::wstring m_type, m_name, m_status;
  SYSTEMTIME m_start{};
  std::vector<Bytes> m_certificates, m_keyIDs;
  std::vector<Service*> m_history;
  bool m_bQualifications = false;
  std::vector<XMLQualificationElement> m_qualifications;

 private:
  ~Service() override {
    for (Service* s : m_history) s->Release();
  }
};

class OtherPointer final : public Counted<IXMLOtherTSLPointer> {
 public:
  LPCWSTR GetTSLLocation() override { return TextOrNull(m_location, m_bLocation); }
  LPCWSTR GetSchemeTerritory() override { return TextOrNull(m_territory, m_bTerritory); }
  DWORD GetIdentitiesCount() override { return (DWORD)m_identities.size(); }
  BOOL GetIdentity(DWORD i, const BYTE** ppData, DWORD* pdwLength) override {
    return GetBytes(m_identities, i, ppData, pdwLength);
  }

  std::wstring m_location, m_territory;
  bool m_bLocation = false, m_bTerritory = false;
  std::vector<Bytes> m_identities;

 private:
  ~OtherPointer() override = default;
};

struct Provider {
  std::wstring name;
  std::vector<Service*> services;
};

class TrustedList final : public Counted<IXMLTSL> {
 public:
  const BYTE* GetData() override { return m_raw.data(); }
  DWORD GetDataLength() override { return (DWORD)m_raw.size(); }
  ULONGLONG GetSequenceNumber() override { return m_sequence; }
  LPCWSTR GetSchemeTerritory() override { return TextOrNull(m_territory, m_bTerritory); }
  DWORD GetListIssueDateTime(SYSTEMTIME* pTime) override {
    if (!pTime) return 2;
    *pTime = m_issued;
    return 0;
  }
  DWORD GetNextUpdate(BOOL* pbPresent, SYSTEMTIME* pTime) override {
    if (!pbPresent || !pTime) return 2;
    *pbPresent = m_bNextUpdate;
    *pTime = m_bNextUpdate ? m_nextUpdate : SYSTEMTIME{};
    return 0;
  }
  DWORD GetDistributionPointsCount() override { return (DWORD)m_points.size(); }
  LPCWSTR GetDistributionPoint(DWORD i) override { return i < m_points.size() ? m_points[i].c_str() : nullptr; }
  DWORD GetOtherTSLPointersCount() override { return (DWORD)m_pointers.size(); }
  DWORD GetOtherTSLPointer(DWORD i, IXMLOtherTSLPointer** ppPointer) override {
    if (!ppPointer) return 2;
    *ppPointer = nullptr;
    if (i >= m_pointers.size()) return 7;
    m_pointers[i]->AddRef();
    *ppPointer = m_pointers[i];
    return 0;
  }
  DWORD GetProvidersCount() override { return (DWORD)m_providers.size(); }
  LPCWSTR GetProviderName(DWORD p) override { return p < m_providers.size() ? m_providers[p].name.c_str() : nullptr; }
  DWORD GetServicesCount(DWORD p) override { return p < m_providers.size() ? (DWORD)m_providers[p].services.size() : 0; }
  DWORD GetService(DWORD p, DWORD s, IXMLTSPService** ppService) override {
    if (!ppService) return 2;
    *ppService = nullptr;
    if (p >= m_providers.size() || s >= m_providers[p].services.size()) return 7;
    m_providers[p].services[s]->AddRef();
    *ppService = m_providers[p].services[s];
    return 0;
  }

  Bytes m_raw;
  ULONGLONG m_sequence = 0;
  std::wstring m_territory;
  bool m_bTerritory = false;
  SYSTEMTIME m_issued{};
  bool m_bNextUpdate = false;
  SYSTEMTIME m_nextUpdate{};
  std::vector<std::wstring> m_points;
  std::vector<OtherPointer*> m_pointers;
  std::vector<Provider> m_providers;

 private:
  ~TrustedList() override {
    for (OtherPointer* p : m_pointers) p->Release();
    for (Provider& p : m_providers)
      for (Service* s : p.services) s->Release();
  }
};

// The model's failure inside the reader: the list is not one we accept.
struct NotATrustedList {};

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

// The digital identities of one ServiceDigitalIdentity element.
void ReadIdentity(const xc::DOMElement* identity, std::vector<Bytes>& certificates, std::vector<Bytes>* keyIDs) {
  for (const xc::DOMElement* id : Children(identity, u"DigitalId")) {
    if (const xc::DOMElement* c = Child(id, u"X509Certificate")) certificates.push_back(Base64Bytes(c));
    if (keyIDs)
      if (const xc::DOMElement* k = Child(id, u"X509SKI")) keyIDs->push_back(Base64Bytes(k));
  }
}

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

XMLQualificationElement ReadQualificationElement(const xc::DOMElement* element) {
  XMLQualificationElement q;
  for (const xc::DOMElement* qualifier : Children(Require(element, u"Qualifiers"), u"Qualifier"))
    q.qualifiers.push_back(RequiredAttribute(qualifier, u"uri"));
  const xc::DOMElement* criteria = Require(element, u"CriteriaList");
  if (const XMLCh* assertion = criteria->getAttribute(u"assert"); assertion && *assertion) {
    q.criteriaAssert = Wide(assertion);
    q.hasAssert = true;
  }
  for (const xc::DOMElement* set : Children(criteria, u"PolicySet")) {
    q.policySets.emplace_back();
    for (const xc::DOMElement* policy : Children(set, u"PolicyIdentifier")) {
      std::wstring id = Text(Require(policy, u"Identifier"));
      if (id.empty()) throw NotATrustedList{};
      q.policySets.back().push_back(id);
    }
  }
  for (const xc::DOMElement* usage : Children(criteria, u"KeyUsage")) q.keyUsages.push_back(KeyUsageMask(usage));
  return q;
}

// The service information extensions: the first Qualifications extension
// is kept; a critical extension of a kind we do not know refuses the list.
void ReadExtensions(const xc::DOMElement* extensions, Service& s) {
  static const char16_t kXMLNamespace[] = u"http://www.w3.org/XML/1998/namespace";
  for (const xc::DOMElement* extension : Children(extensions, u"Extension")) {
    const bool critical = Boolean(RequiredAttribute(extension, u"Critical"));
    if (Child(extension, u"ExpiredCertsRevocationInfo")) continue;
    if (const xc::DOMElement* qualifications = Child(extension, u"Qualifications")) {
      std::vector<XMLQualificationElement> elements;
      for (const xc::DOMElement* e : Children(qualifications, u"QualificationElement"))
        elements.push_back(ReadQualificationElement(e));
      if (!s.m_bQualifications) {
        s.m_qualifications = std::move(elements);
        s.m_bQualifications = true;
      }
      continue;
    }
    if (Child(extension, u"TakenOverBy")) continue;
    if (const xc::DOMElement* additional = Child(extension, u"AdditionalServiceInformation")) {
      bool english = false;
      for (const xc::DOMElement* uri : Children(additional, u"URI")) {
        const XMLCh* lang = uri->getAttributeNS(kXMLNamespace, u"lang");
        english = english || (lang && xc::XMLString::equals(lang, u"en") && !Text(uri).empty());
      }
      if (!english) throw NotATrustedList{};
      continue;
    }
    if (critical) throw NotATrustedList{};
  }
}

// A service's information or one of its history instances (same fields).
Service* ReadService(const xc::DOMElement* info) {
  std::unique_ptr<Service, void (*)(Service*)> s(new Service(), [](Service* p) { p->Release(); });
  s->m_type = Text(Require(info, u"ServiceTypeIdentifier"));
  s->m_name = FirstName(Child(info, u"ServiceName"));
  if (const xc::DOMElement* id = Child(info, u"ServiceDigitalIdentity")) ReadIdentity(id, s->m_certificates, &s->m_keyIDs);
  s->m_status = Text(Require(info, u"ServiceStatus"));
  s->m_start = DateTime(Require(info, u"StatusStartingTime"));
  ReadExtensions(Child(info, u"ServiceInformationExtensions"), *s);
  return s.release();
}

void ReadSchemeInformation(const xc::DOMElement* scheme, TrustedList& list) {
  list.m_sequence = Number(Require(scheme, u"TSLSequenceNumber"));
  if (const xc::DOMElement* t = Child(scheme, u"SchemeTerritory")) {
    list.m_territory = Text(t);
    list.m_bTerritory = true;
  }
  list.m_issued = DateTime(Require(scheme, u"ListIssueDateTime"));
  // A closed list has the element without a time.
  if (const xc::DOMElement* next = Child(scheme, u"NextUpdate"))
    if (const xc::DOMElement* when = Child(next, u"dateTime")) {
      list.m_nextUpdate = DateTime(when);
      list.m_bNextUpdate = true;
    }
  for (const xc::DOMElement* uri : Children(Child(scheme, u"DistributionPoints"), u"URI"))
    list.m_points.push_back(Text(uri));
  for (const xc::DOMElement* p : Children(Child(scheme, u"PointersToOtherTSL"), u"OtherTSLPointer")) {
    OtherPointer* pointer = new OtherPointer();
    list.m_pointers.push_back(pointer);
    for (const xc::DOMElement* id : Children(Child(p, u"ServiceDigitalIdentities"), u"ServiceDigitalIdentity"))
      ReadIdentity(id, pointer->m_identities, nullptr);
    if (const xc::DOMElement* location = Child(p, u"TSLLocation")) {
      pointer->m_location = Text(location);
      pointer->m_bLocation = true;
    }
    for (const xc::DOMElement* other : Children(Child(p, u"AdditionalInformation"), u"OtherInformation"))
      if (const xc::DOMElement* t = Child(other, u"SchemeTerritory")) {
        pointer->m_territory = Text(t);
        pointer->m_bTerritory = true;
      }
  }
}

void ReadProviders(const xc::DOMElement* providers, TrustedList& list) {
  for (const xc::DOMElement* p : Children(providers, u"TrustServiceProvider")) {
    list.m_providers.emplace_back();
    Provider& provider = list.m_providers.back();
    provider.name = FirstName(Child(Child(p, u"TSPInformation"), u"TSPName"));
    for (const xc::DOMElement* service : Children(Child(p, u"TSPServices"), u"TSPService")) {
      Service* s = ReadService(Require(service, u"ServiceInformation"));
      provider.services.push_back(s);
      for (const xc::DOMElement* h : Children(Child(service, u"ServiceHistory"), u"ServiceHistoryInstance"))
        s->m_history.push_back(ReadService(h));
    }
  }
}

}  // namespace

DWORD XMLParseTSL(const BYTE* pData, DWORD dwLength, IXMLTSL** ppList) {
  if (!ppList) return 2;
  *ppList = nullptr;
  if (!pData || dwLength == 0) return 2;
  if (!xmlread::StartXMLParser()) return 65535;
  TrustedList* list = new (std::nothrow) TrustedList();
  if (!list) return 6;
  DWORD rc = 33;
  try {
    list->m_raw.assign(pData, pData + dwLength);
    xmlread::StrictParser parser;
    const xc::DOMDocument* doc = parser.Parse(list->m_raw.data(), list->m_raw.size());
    if (!doc) throw NotATrustedList{};
    const xc::DOMElement* root = doc->getDocumentElement();
    if (!IsNamed(root, u"TrustServiceStatusList") || !root->getNamespaceURI() ||
        !xc::XMLString::equals(root->getNamespaceURI(), kTSLNamespace))
      throw NotATrustedList{};
    ReadSchemeInformation(Require(root, u"SchemeInformation"), *list);
    ReadProviders(Child(root, u"TrustServiceProviderList"), *list);
    *ppList = list;
    return 0;
  } catch (const std::bad_alloc&) {
    rc = 6;
  } catch (...) {
    rc = 33;
  }
  list->Release();
  return rc;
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
  BOOL present = FALSE;
  SYSTEMTIME next{}, now{};
  DWORD rc = pList->GetNextUpdate(&present, &next);
  if (rc != 0) return rc;
  if (!present) return 0;
  GetSystemTime(&now);
  FILETIME a, b;
  if (!SystemTimeToFileTime(&now, &a) || !SystemTimeToFileTime(&next, &b)) return 33;
  *pbExpired = CompareFileTime(&a, &b) > 0;
  return 0;
}

BOOL XMLIsGrantedStatus(LPCWSTR pszStatus) {
  if (!pszStatus) return FALSE;
  // The statuses of both list generations share their last segment.
  static const wchar_t* const kPrefixes[] = {L"http://uri.etsi.org/TrstSvc/TrustedList/Svcstatus/",
                                             L"http://uri.etsi.org/TrstSvc/eSigDir-1999-93-EC-TrustedList/Svcstatus/"};
  static const wchar_t* const kGranted[] = {L"undersupervision", L"supervisionincessation", L"accredited",
                                            L"setbynationallaw", L"granted",           L"recognisedatnationallevel"};
  for (const wchar_t* prefix : kPrefixes) {
    size_t n = wcslen(prefix);
    if (wcsncmp(pszStatus, prefix, n) != 0) continue;
    for (const wchar_t* g : kGranted)
      if (wcscmp(pszStatus + n, g) == 0) return TRUE;
  }
  return FALSE;
}

DWORD XMLTSPServiceIsGrantedAt(IXMLTSPService* pService, const SYSTEMTIME* pTime, BOOL* pbGranted) {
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
    *pbGranted = XMLIsGrantedStatus(pService->GetStatus());
    return 0;
  }
  for (DWORD i = 0, n = pService->GetHistoryCount(); i < n; ++i) {
    IXMLTSPService* h = nullptr;
    if (pService->GetHistoryInstance(i, &h) != 0) continue;
    bool inForce = startsNotAfter(h);
    if (inForce) *pbGranted = XMLIsGrantedStatus(h->GetStatus());
    h->Release();
    if (inForce) break;
  }
  return 0;
}

DWORD XMLTSPServiceGetCertificate(ISPKIFormats* pFormats, IXMLTSPService* pService, IPKICertificate** ppCertificate) {
  if (ppCertificate) *ppCertificate = nullptr;
  if (!pFormats || !pService) return 2;
  const BYTE* data = nullptr;
  DWORD length = 0;
  if (!pService->GetCertificateData(0, &data, &length)) return 33;
  Blob blob = {length, const_cast<BYTE*>(data)};
  IPKICertificate* certificate = nullptr;
  if (!pFormats->DecodeCertificate(&blob, &certificate) || !certificate) return 33;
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
  for (DWORD i = 0, n = pPointer->GetIdentitiesCount(); i < n; ++i) {
    const BYTE* data = nullptr;
    DWORD length = 0;
    if (!pPointer->GetIdentity(i, &data, &length)) return 33;
    Blob blob = {length, const_cast<BYTE*>(data)};
    IPKICertificate* other = nullptr;
    if (!pFormats->DecodeCertificate(&blob, &other) || !other) continue;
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

// What a service type identifier says the service is: 1 a certification
// authority, 2 time stamping, 3 OCSP, 0 anything else, -1 unspecified.
int ServiceKind(LPCWSTR type) {
  static const wchar_t kPrefix[] = L"http://uri.etsi.org/TrstSvc/Svctype/";
  const size_t n = wcslen(kPrefix);
  if (!type || wcsncmp(type, kPrefix, n) != 0) return 0;
  const wchar_t* rest = type + n;
  if (wcscmp(rest, L"unspecified") == 0) return -1;
  if (wcsncmp(rest, L"CA/", 3) == 0 || wcsncmp(rest, L"NationalRootCA", 14) == 0) return 1;
  if (wcsncmp(rest, L"TSA", 3) == 0) return 2;
  if (wcsncmp(rest, L"Certstatus/OCSP", 15) == 0) return 3;
  return 0;
}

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
                              DWORD dwSubtype, const SYSTEMTIME* pTime, IXMLTSL* pList, IXMLTSPService** ppService) {
  if (ppService) *ppService = nullptr;
  if (!pFormats || !pList || !ppService) return 2;
  int wanted = 0;
  if (dwType == 1) wanted = 1;
  if (dwType == 2 && dwSubtype == 2) wanted = 2;
  if (dwType == 2 && dwSubtype == 3) wanted = 3;
  for (DWORD p = 0, providers = pList->GetProvidersCount(); p < providers; ++p)
    for (DWORD s = 0, services = pList->GetServicesCount(p); s < services; ++s) {
      IXMLTSPService* service = nullptr;
      if (pList->GetService(p, s, &service) != 0) continue;
      ov::RefHolder<IXMLTSPService> hold(service);
      const int kind = ServiceKind(service->GetServiceType());
      if (kind < 0 || (wanted && kind != wanted)) continue;
      bool matches = false;
      for (DWORD c = 0, n = service->GetCertificatesCount(); c < n && !matches; ++c) {
        const BYTE* data = nullptr;
        DWORD length = 0;
        if (!service->GetCertificateData(c, &data, &length)) continue;
        Blob blob = {length, const_cast<BYTE*>(data)};
        IPKICertificate* certificate = nullptr;
        if (!pFormats->DecodeCertificate(&blob, &certificate) || !certificate) continue;
        matches = CertificateMatches(pFormats, certificate, pszIssuer, pSerial, pszSubject, pKeyID, dwKeyKind,
                                     qwUsageMask);
        certificate->Release();
      }
      if (!matches) continue;
      if (pTime) {
        BOOL granted = FALSE;
        if (XMLTSPServiceIsGrantedAt(service, pTime, &granted) != 0 || !granted) continue;
      }
      *ppService = hold.Detach();
      return 0;
    }
  return 0;
}

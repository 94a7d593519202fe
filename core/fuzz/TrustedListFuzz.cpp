// Any input is read as a trusted list by the tests' own reader into the
// model the library keeps; what reads is walked through every part of the
// model and the library's operations over it, which must hold together.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cwchar>

#include "trustedlists/TrustedList.h"
#include "trustedlists/TrustedListQualification.h"
#include "trustedlists/XMLTrustedListModel.h"
#include "trustedlists/testing/OwnTrustedListReader.h"

namespace {

// A certificate that takes any text: the reader's paths past a certificate
// run without the formats library.
class AnyCertificate final : public IXMLCertificate {
 public:
  DWORD GetVersion() override { return kVersion; }
  // The count is copied first because the member is gone once the object deletes itself.
  ULONGLONG Release() override {
    const ULONGLONG n = --m_qwRefs;
    if (n == 0) delete this;
    return n;
  }
  DWORD GetObject(DWORD, void**) override { return XML_UNSUPPORTED; }
  DWORD GetKeyType() override { return XML_KEY_UNKNOWN; }
  DWORD GetEncoded(char**, DWORD*) override { return XML_UNSUPPORTED; }
  // Any text that is not null counts as a certificate and is not kept, which is why the getters
  // have nothing to answer.
  DWORD Load(const char* pszText, DWORD) override { return pszText ? XML_OK : XML_BAD_DATA; }
  DWORD GetDigest(char**, DWORD*) override { return XML_UNSUPPORTED; }
  DWORD GetIssuerName(LPWSTR, DWORD) override { return XML_UNSUPPORTED; }
  DWORD GetSerialNumber(char**) override { return XML_UNSUPPORTED; }
  DWORD GetDigestEx(DWORD, char**, DWORD*) override { return XML_UNSUPPORTED; }
  DWORD GetIssuerCertificate(IXMLCertificate**) override { return XML_UNSUPPORTED; }
  ULONGLONG AddRef() override { return ++m_qwRefs; }
  DWORD GetHashAlgorithm(DWORD*) override { return XML_UNSUPPORTED; }

 private:
  // Private, so the object can be neither put on the stack nor deleted from outside; the last
  // Release is the way it ends.
  ~AnyCertificate() override = default;
  // Starts at one, the reference that CreateCertificate passes to its caller.
  ULONGLONG m_qwRefs = 1;
};

// The model's makers and the certificate above; nothing else is made.
class ModelFactory final : public IXMLCryptoProviderFactory {
 public:
  DWORD GetVersion() override { return kVersion; }
  // This factory and its certificate hand out no raw memory, so there is nothing to free.
  DWORD FreeMemory(void*, ULONGLONG) override { return XML_OK; }
  DWORD CreateHash(DWORD, IXMLHash**) override { return XML_UNSUPPORTED; }
  DWORD CreatePrivateKey(const XMLPrivateKeyInfo*, IXMLPrivateKey**) override { return XML_UNSUPPORTED; }
  DWORD CreateCertificate(IXMLCertificate** pp) override { return Made(new AnyCertificate(), pp); }
  DWORD CreateSignatureStore(IXMLSignatureStore**) override { return XML_UNSUPPORTED; }
  DWORD CreateCAdESSignatureStore(IXMLCAdESSignatureStore**) override { return XML_UNSUPPORTED; }
  DWORD CreatePRNGenerator(IXMLPRNGenerator**) override { return XML_UNSUPPORTED; }
  DWORD CreateCAServices(IXMLCAServices**) override { return XML_UNSUPPORTED; }
  DWORD CreateBASE64Coder(IXMLBASE64Coder**) override { return XML_UNSUPPORTED; }
  DWORD CreateOtherTSLPointer(IXMLOtherTSLPointer** pp) override { return Made(NewXMLOtherTSLPointer(), pp); }
  DWORD CreateServiceInformationExtension(BOOL bCritical, ULONGLONG qwKind,
                                          IXMLServiceInformationExtension** pp) override {
    return Made(NewXMLServiceInformationExtension(bCritical, qwKind), pp);
  }
  DWORD CreateQualificationElement(IXMLQualificationElement** pp) override {
    return Made(NewXMLQualificationElement(), pp);
  }
  DWORD CreateTSPService(IXMLTSPService** pp) override { return Made(NewXMLTSPService(), pp); }
  DWORD CreateTrustServiceProvider(IXMLTrustServiceProvider** pp) override {
    return Made(NewXMLTrustServiceProvider(), pp);
  }
  DWORD CreateTSL(IXMLTSL** pp) override { return Made(NewXMLTSL(), pp); }
  ~ModelFactory() override = default;

 private:
  // U is what a maker returns and T the interface asked for; the assignment converts one to the
  // other. The object's first reference goes to the caller.
  template <class T, class U>
  static DWORD Made(U* p, T** pp) {
    // A maker that yields null becomes XML_NO_MEMORY, and *pp is left untouched.
    if (!p) return XML_NO_MEMORY;
    *pp = p;
    return XML_OK;
  }
};

// Checks one service and, by recursion, its history instances, aborting on the first broken rule.
// The service is borrowed: only objects fetched in here are released.
void WalkService(IXMLTSPService* s, const SYSTEMTIME& at) {
  if (!s->GetServiceTypeIdentifier() || !s->GetServiceStatus() || !s->GetServiceName()) abort();
  SYSTEMTIME start;
  if (s->GetStatusStartingTime(&start) != 0) abort();
  IXMLCertificate* identity = nullptr;
  // An identity is optional, but a call that reports success must deliver an object.
  if (s->GetServiceDigitalIdentity(&identity) == 0) {
    if (!identity) abort();
    identity->Release();
  }
  // Either answer is accepted; what must hold is that the question can be answered for any service
  // that was read.
  BOOL granted = FALSE;
  if (XMLTSPServiceIsGrantedAt(s, &at, &granted, L"http://national.test") != 0) abort();
  // What the reader keeps of a Qualifications extension has every required part.
  IXMLQualifications* qualifications = nullptr;
  if (XMLTSPServiceGetQualifications(s, &qualifications) == 0) {
    for (DWORD i = 0; i < qualifications->GetQualificationElementsCount(); ++i) {
      IXMLQualificationElement* e = nullptr;
      if (qualifications->GetQualificationElement(i, &e) != 0 || !e) abort();
      for (DWORD q = 0; q < e->GetQualifiersCount(); ++q)
        if (!e->GetQualifier(q) || !*e->GetQualifier(q)) abort();
      // The criteria assert may be absent, but when present it must not be empty.
      if (e->GetCriteriaAssert() && !*e->GetCriteriaAssert()) abort();
      for (DWORD set = 0; set < e->GetPolicySetsCount(); ++set) {
        // A policy set without identifiers must not survive reading.
        if (e->GetPolicyIdentifiersCount(set) == 0) abort();
        for (DWORD id = 0; id < e->GetPolicyIdentifiersCount(set); ++id)
          if (!e->GetPolicyIdentifier(set, id) || !*e->GetPolicyIdentifier(set, id)) abort();
      }
      // A key usage must fit in nine bits: 511 (0x1FF) passes, 512 aborts.
      for (DWORD u = 0; u < e->GetKeyUsagesCount(); ++u)
        if (e->GetKeyUsage(u) > 511) abort();
      e->Release();
    }
    qualifications->Release();
  }
  // A history instance is a service too and obeys the same rules; the recursion ends at instances
  // that have no history of their own.
  for (DWORD i = 0; i < s->GetServiceHistoryInstancesCount(); ++i) {
    IXMLTSPService* h = nullptr;
    if (s->GetServiceHistoryInstance(i, &h) != 0 || !h) abort();
    WalkService(h, at);
    h->Release();
  }
}

}  // namespace

// A rejected input is a normal outcome and returns 0; a finding shows as an abort or a crash.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ModelFactory factory;
  IXMLTSL* list = nullptr;
  if (XMLParseTSL(&factory, data, (DWORD)size, &list) != 0) {
    // A failed parse must not leave a half-built list behind, since the caller would not know to
    // release it.
    if (list) abort();
    return 0;
  }
  // The list must report the length of the whole input, not just of the part that was understood.
  if (!list || list->GetDataLength() != size) abort();
  // The list's own issue time is the moment at which its services are judged below, so that check
  // does not depend on the clock.
  SYSTEMTIME at;
  if (list->GetListIssueDateTime(&at) != 0) abort();
  BOOL expired = FALSE;
  if (XMLTSLIsExpired(list, &expired) != 0) abort();
  // A territory may be absent, otherwise it has at most two characters: two pass, three abort.
  if (const LPCWSTR t = list->GetSchemeTerritory())
    if (wcslen(t) > 2) abort();
  for (DWORD i = 0; i < list->GetDistributionPointsCount(); ++i)
    if (!list->GetDistributionPoint(i)) abort();
  for (DWORD i = 0; i < list->GetOtherTSLPointersCount(); ++i) {
    IXMLOtherTSLPointer* p = nullptr;
    if (list->GetOtherTSLPointer(i, &p) != 0 || !p) abort();
    // A territory read from a pointer must be found again by the lookup over the same list. Only
    // the answer matters, so no object is asked for, and with duplicate territories any match will
    // do.
    if (LPCWSTR t = p->GetSchemeTerritory())
      if (XMLTSLFindOtherTSLPointer(list, t, nullptr) != 0) abort();
    // A location may be absent, otherwise 256 characters pass and 257 abort.
    if (LPCWSTR l = p->GetTSLLocation())
      if (wcslen(l) > 256) abort();
    p->Release();
  }
  for (DWORD p = 0; p < list->GetTrustServiceProvidersCount(); ++p) {
    IXMLTrustServiceProvider* provider = nullptr;
    if (list->GetTrustServiceProvider(p, &provider) != 0 || !provider) abort();
    for (DWORD s = 0; s < provider->GetTSPServicesCount(); ++s) {
      IXMLTSPService* service = nullptr;
      // Fetched through the list by both indexes, though the count comes from the provider, so the
      // two views of the model must agree.
      if (XMLTSLGetService(list, p, s, &service) != 0 || !service) abort();
      WalkService(service, at);
      service->Release();
    }
    provider->Release();
  }
  list->Release();
  return 0;
}

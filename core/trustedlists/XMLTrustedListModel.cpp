// ov: own unit (file-local names shared with other files)
// The trusted-list model objects. Child lists are locked lists of object
// pointers that hold one reference each, so a tree may be read from several
// threads once it is built; the text setters take no lock and are used
// only while it is built.

#include "trustedlists/XMLTrustedListModel.h"

#include <atomic>
#include <climits>
#include <cstring>
#include <cwchar>
#include <new>

#include "GenericList.h"

namespace {

// Both limits count characters without the terminator, so the territory "DE" fits and "DEU" is
// refused.
const size_t kLongestTerritory = 2;
const size_t kLongestURI = 256;

// A held copy of a wide text, or none.
class WideText {
 public:
  WideText() = default;
  // A copy would leave two objects deleting the same array.
  WideText(const WideText&) = delete;
  WideText& operator=(const WideText&) = delete;
  ~WideText() { delete[] m_p; }
  LPCWSTR Get() const { return m_p; }
  // Set: 0; 32 for a text longer than the limit (the held one kept); 6 when
  // no copy can be made.
  DWORD Set(LPCWSTR pszText, size_t cchLongest = SIZE_MAX) {
    // Stays null for a null text, which therefore clears the held one and succeeds.
    wchar_t* copy = nullptr;
    if (pszText != nullptr) {
      size_t n = 0;
      while (pszText[n] != L'\0') {
        // Reached only for a character that is not the terminator. With a limit of 2, "DE" ends
        // the loop at n = 2, while "DEU" still has a character there and is refused. The scan
        // never goes further than one character past the limit.
        if (n == cchLongest)
          return XML_BAD_PARAMETER;
        ++n;
      }
      copy = new (std::nothrow) wchar_t[n + 1];
      if (copy == nullptr)
        return XML_NO_MEMORY;
      memcpy(copy, pszText, (n + 1) * sizeof(wchar_t));
    }
    // The old text goes only after the new copy is complete, so a failed allocation keeps it, and
    // passing in the pointer that Get returned also works.
    delete[] m_p;
    m_p = copy;
    return XML_OK;
  }

 private:
  wchar_t* m_p = nullptr;
};

// A setter's value, kept.
template <class T>
DWORD Keep(T& held, T value) {
  held = value;
  return XML_OK;
}

// A null time is refused and the held one stays as it was.
DWORD SetTime(SYSTEMTIME& held, const SYSTEMTIME* pTime) {
  if (pTime == nullptr)
    return XML_BAD_PARAMETER;
  held = *pTime;
  return XML_OK;
}

GenericListItem* ItemAt(GenericList& list, DWORD dwIndex) {
  // GetItem takes an int, so an index above INT_MAX is turned away before the cast could make it
  // negative. Callers read null as "no such entry".
  return dwIndex > (DWORD)INT_MAX ? nullptr : list.GetItem((int)dwIndex);
}

// Objects of one interface, one reference each, released when the list is
// cleared.
template <class Interface>
class ObjectList {
 public:
  // The list knows only bytes; this callback is what gives back each entry's reference.
  ObjectList() : m_list(&ReleaseEntry) {}
  DWORD Add(Interface* pObject) {
    if (pObject == nullptr)
      return XML_BAD_PARAMETER;
    // The reference is taken before the pointer is stored, so an entry never exists without one;
    // it is given back if storing fails.
    pObject->AddRef();
    // What is stored is the pointer's own bytes, not the object, hence the address of the
    // parameter and the size of a pointer.
    if (m_list.AddItem(&pObject, sizeof pObject) == nullptr) {
      pObject->Release();
      return XML_NO_MEMORY;
    }
    return XML_OK;
  }
  DWORD Count() const { return (DWORD)m_list.GetCount(); }
  DWORD Get(DWORD dwIndex, Interface** ppObject) {
    GenericListItem* item = ItemAt(m_list, dwIndex);
    // The index is judged before the out pointer, so a call with a null out pointer can test
    // whether an entry exists, and a bad index answers 32 either way.
    if (item == nullptr)
      return XML_BAD_PARAMETER;
    if (ppObject != nullptr) {
      Interface* p = Entry(item->pData);
      // The reference handed out is the caller's to release; the list keeps its own.
      p->AddRef();
      *ppObject = p;
    }
    return XML_OK;
  }

 private:
  static Interface* Entry(const void* pData) {
    Interface* p = nullptr;
    // Entries are raw bytes to the list, so the pointer is copied out rather than read through a
    // cast, which would depend on the storage's alignment and type.
    memcpy(&p, pData, sizeof p);
    return p;
  }
  // Drops the list's reference only; the child lives on if someone else still holds one.
  static void ReleaseEntry(void* pData, size_t) { Entry(pData)->Release(); }
  GenericList m_list;
};

// Appends a copy of a text with its terminator: 0, 32 for a null text, 6
// when it cannot be stored.
DWORD AddText(GenericList& list, LPCWSTR pszText) {
  if (pszText == nullptr)
    return XML_BAD_PARAMETER;
  // The terminator is counted in, because the getters hand the stored bytes out directly as a C
  // string.
  return list.AddItem(pszText, (wcslen(pszText) + 1) * sizeof(wchar_t)) != nullptr ? XML_OK : XML_NO_MEMORY;
}

// Copies of wide texts.
class TextList {
 public:
  DWORD Add(LPCWSTR pszText) { return AddText(m_list, pszText); }
  DWORD Count() const { return (DWORD)m_list.GetCount(); }
  LPCWSTR Get(DWORD dwIndex) {
    GenericListItem* item = ItemAt(m_list, dwIndex);
    // Points into the list's own storage, so it is good only as long as the list keeps the entry;
    // the caller must not free it.
    return item != nullptr ? static_cast<LPCWSTR>(item->pData) : nullptr;
  }

 private:
  GenericList m_list;
};

// The count every object of the model shares.
template <class Interface>
class Counted : public Interface {
 public:
  DWORD GetVersion() override { return Interface::kVersion; }
  ULONGLONG AddRef() override { return ++m_qwRefs; }
  ULONGLONG Release() override {
    // The result is kept in a local because the members are gone after the delete. The atomic
    // decrement lets exactly one thread see zero, so the object is deleted once.
    const ULONGLONG n = --m_qwRefs;
    if (n == 0)
      delete this;
    return n;
  }

 protected:
  // Virtual so that the delete in Release runs the concrete class's destructor, and with it the
  // release of the children.
  virtual ~Counted() = default;

 private:
  // Starts at one, the reference that belongs to whoever called the maker; adding the object to a
  // parent takes a second one.
  std::atomic<ULONGLONG> m_qwRefs{1};
};

// The root of the tree. It holds its pointers and providers by reference, so its last release
// drops one reference of each, and the parts nobody else holds go with it, level by level.
class CAXMLTSL final : public Counted<IXMLTSL> {
 public:
  const BYTE* GetData() override { return m_pData; }
  DWORD GetDataLength() override { return m_cbData; }
  DWORD SetData(const BYTE* pData, DWORD cbData) override {
    BYTE* copy = nullptr;
    if (pData != nullptr && cbData != 0) {
      // Allocated before the old buffer is touched, so a failure leaves data and length as they
      // were. Null data or a zero length skips this and clears both.
      copy = new (std::nothrow) BYTE[cbData];
      if (copy == nullptr)
        return XML_NO_MEMORY;
      memcpy(copy, pData, cbData);
    }
    delete[] m_pData;
    m_pData = copy;
    // Keeps the pair in step: the length is 0 exactly when the pointer is null.
    m_cbData = copy != nullptr ? cbData : 0;
    return XML_OK;
  }
  ULONGLONG GetVersionIdentifier() override { return m_qwVersion; }
  DWORD SetVersionIdentifier(ULONGLONG qwValue) override { return Keep(m_qwVersion, qwValue); }
  ULONGLONG GetSequenceNumber() override { return m_qwSequence; }
  DWORD SetSequenceNumber(ULONGLONG qwValue) override { return Keep(m_qwSequence, qwValue); }
  LPCWSTR GetTSLType() override { return m_type.Get(); }
  DWORD SetTSLType(LPCWSTR pszText) override { return m_type.Set(pszText); }
  LPCWSTR GetSchemeTerritory() override { return m_territory.Get(); }
  DWORD SetSchemeTerritory(LPCWSTR pszText) override { return m_territory.Set(pszText, kLongestTerritory); }
  ULONGLONG GetHistoricalInformationPeriod() override { return m_qwHistoryPeriod; }
  DWORD SetHistoricalInformationPeriod(ULONGLONG qwValue) override { return Keep(m_qwHistoryPeriod, qwValue); }
  DWORD AddOtherTSLPointer(IXMLOtherTSLPointer* pPointer) override { return m_pointers.Add(pPointer); }
  DWORD GetOtherTSLPointersCount() override { return m_pointers.Count(); }
  DWORD GetOtherTSLPointer(DWORD dwIndex, IXMLOtherTSLPointer** ppPointer) override {
    return m_pointers.Get(dwIndex, ppPointer);
  }
  DWORD GetListIssueDateTime(SYSTEMTIME* pTime) override {
    // Unlike the next update, an issue time that was never set is not reported; the caller gets an
    // all-zero SYSTEMTIME and 0.
    if (pTime != nullptr)
      *pTime = m_issued;
    return XML_OK;
  }
  DWORD SetListIssueDateTime(const SYSTEMTIME* pTime) override { return SetTime(m_issued, pTime); }
  BOOL HasNextUpdate() override { return m_bNextUpdate; }
  DWORD GetNextUpdate(SYSTEMTIME* pTime) override {
    // The separate flag tells "never set" from a stored time, and the caller's structure is left
    // untouched in that case.
    if (!m_bNextUpdate)
      return XML_EMPTY;
    if (pTime != nullptr)
      *pTime = m_nextUpdate;
    return XML_OK;
  }
  DWORD SetNextUpdate(const SYSTEMTIME* pTime) override {
    const DWORD r = SetTime(m_nextUpdate, pTime);
    // Raised only when a time was really taken, so a null argument changes neither the time nor
    // the flag. No setter lowers it again.
    if (r == XML_OK)
      m_bNextUpdate = TRUE;
    return r;
  }
  DWORD AddDistributionPoint(LPCWSTR pszURI) override { return m_points.Add(pszURI); }
  DWORD GetDistributionPointsCount() override { return m_points.Count(); }
  LPCWSTR GetDistributionPoint(DWORD dwIndex) override { return m_points.Get(dwIndex); }
  DWORD AddTrustServiceProvider(IXMLTrustServiceProvider* pProvider) override { return m_providers.Add(pProvider); }
  DWORD GetTrustServiceProvidersCount() override { return m_providers.Count(); }
  DWORD GetTrustServiceProvider(DWORD dwIndex, IXMLTrustServiceProvider** ppProvider) override {
    return m_providers.Get(dwIndex, ppProvider);
  }
  // Only the raw buffer needs freeing by hand; the texts and lists clean up in their own
  // destructors.
  ~CAXMLTSL() override { delete[] m_pData; }

 private:
  BYTE* m_pData = nullptr;
  DWORD m_cbData = 0;
  ULONGLONG m_qwVersion = 0;
  ULONGLONG m_qwSequence = 0;
  WideText m_type;
  WideText m_territory;
  ULONGLONG m_qwHistoryPeriod = 0;
  ObjectList<IXMLOtherTSLPointer> m_pointers;
  SYSTEMTIME m_issued{};
  BOOL m_bNextUpdate = FALSE;
  SYSTEMTIME m_nextUpdate{};
  TextList m_points;
  ObjectList<IXMLTrustServiceProvider> m_providers;
};

// Describes where another list is found, with the certificates given for it. It is a child of
// CAXMLTSL and in turn holds one reference of each certificate.
class CAXMLOtherTSLPointer final : public Counted<IXMLOtherTSLPointer> {
 public:
  LPCWSTR GetTSLLocation() override { return m_location.Get(); }
  DWORD SetTSLLocation(LPCWSTR pszText) override { return m_location.Set(pszText, kLongestURI); }
  LPCWSTR GetTSLType() override { return m_type.Get(); }
  DWORD SetTSLType(LPCWSTR pszText) override { return m_type.Set(pszText); }
  LPCWSTR GetSchemeTerritory() override { return m_territory.Get(); }
  DWORD SetSchemeTerritory(LPCWSTR pszText) override { return m_territory.Set(pszText, kLongestTerritory); }
  LPCWSTR GetMimeType() override { return m_mimeType.Get(); }
  DWORD SetMimeType(LPCWSTR pszText) override { return m_mimeType.Set(pszText); }
  DWORD AddServiceDigitalIdentity(IXMLCertificate* pCertificate) override { return m_identities.Add(pCertificate); }
  DWORD GetServiceDigitalIdentitiesCount() override { return m_identities.Count(); }
  DWORD GetServiceDigitalIdentity(DWORD dwIndex, IXMLCertificate** ppCertificate) override {
    return m_identities.Get(dwIndex, ppCertificate);
  }
  ~CAXMLOtherTSLPointer() override = default;

 private:
  WideText m_location;
  WideText m_type;
  WideText m_territory;
  WideText m_mimeType;
  ObjectList<IXMLCertificate> m_identities;
};

// The level between the list and its services; it keeps nothing but the services.
class CAXMLTrustServiceProvider final : public Counted<IXMLTrustServiceProvider> {
 public:
  DWORD AddTSPService(IXMLTSPService* pService) override { return m_services.Add(pService); }
  DWORD GetTSPServicesCount() override { return m_services.Count(); }
  DWORD GetTSPService(DWORD dwIndex, IXMLTSPService** ppService) override {
    return m_services.Get(dwIndex, ppService);
  }
  ~CAXMLTrustServiceProvider() override = default;

 private:
  ObjectList<IXMLTSPService> m_services;
};

// Serves both as a current service and as one of its own history entries, so services can nest.
// Since a parent holds a reference on each entry, a service must not be put into its own history,
// directly or through another: such a ring would never reach a count of zero.
class CAXMLTSPService final : public Counted<IXMLTSPService> {
 public:
  LPCWSTR GetServiceTypeIdentifier() override { return m_type.Get(); }
  DWORD SetServiceTypeIdentifier(LPCWSTR pszText) override { return m_type.Set(pszText); }
  LPCWSTR GetServiceName() override { return m_name.Get(); }
  DWORD SetServiceName(LPCWSTR pszText) override { return m_name.Set(pszText); }
  DWORD GetServiceDigitalIdentity(IXMLCertificate** ppCertificate) override {
    // A null out pointer answers 0 even when no identity is held; the next test, for a missing
    // identity, answers 6 and leaves the out pointer alone.
    if (ppCertificate == nullptr)
      return XML_OK;
    if (m_pIdentity == nullptr)
      return XML_NO_MEMORY;
    m_pIdentity->AddRef();
    *ppCertificate = m_pIdentity;
    return XML_OK;
  }
  DWORD SetServiceDigitalIdentity(IXMLCertificate* pCertificate) override {
    // The new certificate is taken before the old one is released. If both are the same object
    // with a count of 1, the count goes 1, 2, 1 instead of reaching 0 and deleting it.
    if (pCertificate != nullptr)
      pCertificate->AddRef();
    if (m_pIdentity != nullptr)
      m_pIdentity->Release();
    m_pIdentity = pCertificate;
    return XML_OK;
  }
  LPCWSTR GetServiceStatus() override { return m_status.Get(); }
  DWORD SetServiceStatus(LPCWSTR pszText) override { return m_status.Set(pszText); }
  DWORD GetStatusStartingTime(SYSTEMTIME* pTime) override {
    if (pTime != nullptr)
      *pTime = m_start;
    return XML_OK;
  }
  DWORD SetStatusStartingTime(const SYSTEMTIME* pTime) override { return SetTime(m_start, pTime); }
  DWORD AddServiceInformationExtension(IXMLServiceInformationExtension* pExtension) override {
    return m_extensions.Add(pExtension);
  }
  DWORD GetServiceInformationExtensionsCount() override { return m_extensions.Count(); }
  DWORD GetServiceInformationExtension(DWORD dwIndex, IXMLServiceInformationExtension** ppExtension) override {
    return m_extensions.Get(dwIndex, ppExtension);
  }
  DWORD AddServiceHistoryInstance(IXMLTSPService* pInstance) override { return m_history.Add(pInstance); }
  DWORD GetServiceHistoryInstancesCount() override { return m_history.Count(); }
  DWORD GetServiceHistoryInstance(DWORD dwIndex, IXMLTSPService** ppInstance) override {
    return m_history.Get(dwIndex, ppInstance);
  }
  ~CAXMLTSPService() override {
    if (m_pIdentity != nullptr)
      m_pIdentity->Release();
  }

 private:
  WideText m_type;
  WideText m_name;
  // The one child kept as a bare pointer: null or exactly one reference, which the setter and the
  // destructor give back by hand.
  IXMLCertificate* m_pIdentity = nullptr;
  WideText m_status;
  SYSTEMTIME m_start{};
  ObjectList<IXMLServiceInformationExtension> m_extensions;
  ObjectList<IXMLTSPService> m_history;
};

// The base fields of every extension, over the interface the class
// implements; its own kind (0 for the plain class) is what QueryInterface
// answers besides kind 1.
template <class Interface, ULONGLONG qwOwnKind>
class Extension : public Counted<Interface> {
 public:
  DWORD QueryInterface(ULONGLONG qwKind, void** ppObject) override {
    // The plain class has own kind 0, and the test for it keeps a request for kind 0 from
    // matching. A Qualifications object answers kinds 1 and 3 and refuses 5; a plain one answers
    // only kind 1, whatever GetKind says.
    if (qwKind != XML_EXTENSION_OTHER && (qwOwnKind == 0 || qwKind != qwOwnKind))
      return XML_BAD_PARAMETER;
    if (ppObject != nullptr) {
      // The pointer leaves as void*, so the caller must cast it to the interface it asked for. For
      // kind 1 that is the base interface, which therefore has to sit at the same address as the
      // derived one.
      this->AddRef();
      *ppObject = static_cast<Interface*>(this);
    }
    return XML_OK;
  }
  ULONGLONG GetKind() override { return m_qwKind; }
  DWORD SetKind(ULONGLONG qwKind) override { return Keep(m_qwKind, qwKind); }
  BOOL IsCritical() override { return m_bCritical; }
  DWORD SetCritical(BOOL bCritical) override { return Keep(m_bCritical, bCritical); }

 private:
  // The kind as stored by SetKind. QueryInterface goes by the template argument instead, so
  // changing this does not change which interfaces are answered.
  ULONGLONG m_qwKind = 0;
  BOOL m_bCritical = FALSE;
};

class CAXMLServiceInformationExtension final : public Extension<IXMLServiceInformationExtension, 0> {
 public:
  ~CAXMLServiceInformationExtension() override = default;
};

// Holds one reference of each qualification element; handed out as its own interface for kind 3.
class CAXMLQualifications final : public Extension<IXMLQualifications, XML_EXTENSION_QUALIFICATIONS> {
 public:
  DWORD AddQualificationElement(IXMLQualificationElement* pElement) override { return m_elements.Add(pElement); }
  DWORD GetQualificationElementsCount() override { return m_elements.Count(); }
  DWORD GetQualificationElement(DWORD dwIndex, IXMLQualificationElement** ppElement) override {
    return m_elements.Get(dwIndex, ppElement);
  }
  ~CAXMLQualifications() override = default;

 private:
  ObjectList<IXMLQualificationElement> m_elements;
};

class CAXMLAdditiomalServiceInformation final
    : public Extension<IXMLAdditiomalServiceInformation, XML_EXTENSION_ADDITIONAL_SERVICE_INFORMATION> {
 public:
  LPCWSTR GetURI() override { return m_uri.Get(); }
  DWORD SetURI(LPCWSTR pszText) override { return m_uri.Set(pszText, kLongestURI); }
  ~CAXMLAdditiomalServiceInformation() override = default;

 private:
  WideText m_uri;
};

class CAXMLQualificationElement final : public Counted<IXMLQualificationElement> {
 public:
  // The outer list stores pointers to inner lists that it owns, so its entries need DeleteSet
  // where the key usages need no callback.
  CAXMLQualificationElement() : m_policySets(&DeleteSet) {}
  DWORD AddQualifier(LPCWSTR pszURI) override { return m_qualifiers.Add(pszURI); }
  DWORD GetQualifiersCount() override { return m_qualifiers.Count(); }
  LPCWSTR GetQualifier(DWORD dwIndex) override { return m_qualifiers.Get(dwIndex); }
  LPCWSTR GetCriteriaAssert() override { return m_assert.Get(); }
  DWORD SetCriteriaAssert(LPCWSTR pszText) override { return m_assert.Set(pszText); }
  DWORD AddPolicyIdentifier(DWORD dwSet, LPCWSTR pszIdentifier) override {
    // Tested before a set is looked up or made, so a refused identifier cannot leave an empty set
    // behind.
    if (pszIdentifier == nullptr)
      return XML_BAD_PARAMETER;
    // A number that names no set opens one at the end and is itself forgotten: with one set
    // present, adding to 5 creates set 1. Callers must then use the real position, as a second add
    // to 5 would open yet another set.
    GenericList* set = Set(dwSet);
    if (set == nullptr) {
      set = new (std::nothrow) GenericList();
      if (set == nullptr)
        return XML_NO_MEMORY;
      if (m_policySets.AddItem(&set, sizeof set) == nullptr) {
        // The outer list did not take the new set, so it still belongs to this method and must be
        // freed here.
        delete set;
        return XML_NO_MEMORY;
      }
    }
    return AddText(*set, pszIdentifier);
  }
  DWORD GetPolicySetsCount() override { return (DWORD)m_policySets.GetCount(); }
  DWORD GetPolicyIdentifiersCount(DWORD dwSet) override {
    GenericList* set = Set(dwSet);
    // A missing set reads as an empty one, not as an error.
    return set != nullptr ? (DWORD)set->GetCount() : 0;
  }
  LPCWSTR GetPolicyIdentifier(DWORD dwSet, DWORD dwIndex) override {
    GenericList* set = Set(dwSet);
    GenericListItem* item = set != nullptr ? ItemAt(*set, dwIndex) : nullptr;
    return item != nullptr ? static_cast<LPCWSTR>(item->pData) : nullptr;
  }
  DWORD AddKeyUsage(ULONGLONG qwUsage) override {
    return m_keyUsages.AddItem(&qwUsage, sizeof qwUsage) != nullptr ? XML_OK : XML_NO_MEMORY;
  }
  DWORD GetKeyUsagesCount() override { return (DWORD)m_keyUsages.GetCount(); }
  ULONGLONG GetKeyUsage(DWORD dwIndex) override {
    GenericListItem* item = ItemAt(m_keyUsages, dwIndex);
    ULONGLONG v = 0;
    if (item != nullptr)
      memcpy(&v, item->pData, sizeof v);
    // A missing index gives 0, the same as a stored 0, so callers tell them apart by
    // GetKeyUsagesCount.
    return v;
  }
  ~CAXMLQualificationElement() override = default;

 private:
  static GenericList* SetOf(const void* pData) {
    GenericList* p = nullptr;
    memcpy(&p, pData, sizeof p);
    return p;
  }
  // Deletes the inner list, whose own destructor then frees the identifiers.
  static void DeleteSet(void* pData, size_t) { delete SetOf(pData); }
  GenericList* Set(DWORD dwSet) {
    GenericListItem* item = ItemAt(m_policySets, dwSet);
    return item != nullptr ? SetOf(item->pData) : nullptr;
  }
  TextList m_qualifiers;
  WideText m_assert;
  GenericList m_policySets;
  GenericList m_keyUsages;
};

}  // namespace

// The makers throw nothing for a failed allocation of the object; null tells the caller instead.
IXMLTSL* NewXMLTSL() { return new (std::nothrow) CAXMLTSL(); }
IXMLOtherTSLPointer* NewXMLOtherTSLPointer() { return new (std::nothrow) CAXMLOtherTSLPointer(); }
IXMLTrustServiceProvider* NewXMLTrustServiceProvider() { return new (std::nothrow) CAXMLTrustServiceProvider(); }
IXMLTSPService* NewXMLTSPService() { return new (std::nothrow) CAXMLTSPService(); }
IXMLQualificationElement* NewXMLQualificationElement() { return new (std::nothrow) CAXMLQualificationElement(); }

// The kind picks the concrete class, and so what QueryInterface will answer later. Kinds without a
// class of their own, such as 4, still keep their number in the plain object.
IXMLServiceInformationExtension* NewXMLServiceInformationExtension(BOOL bCritical, ULONGLONG qwKind) {
  IXMLServiceInformationExtension* p = nullptr;
  if (qwKind == XML_EXTENSION_QUALIFICATIONS)
    p = new (std::nothrow) CAXMLQualifications();
  else if (qwKind == XML_EXTENSION_ADDITIONAL_SERVICE_INFORMATION)
    p = new (std::nothrow) CAXMLAdditiomalServiceInformation();
  else
    p = new (std::nothrow) CAXMLServiceInformationExtension();
  // Null is passed straight on to the caller when the allocation failed.
  if (p != nullptr) {
    p->SetCritical(bCritical);
    p->SetKind(qwKind);
  }
  return p;
}

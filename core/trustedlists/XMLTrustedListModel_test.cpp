// The trusted-list model objects as ovdsig's list parser fills them through
// the factory: the lengths they refuse, what their getters hand out, and
// that a tree holds and drops exactly one reference of each part.

#include "trustedlists/XMLTrustedListModel.h"

#include <gtest/gtest.h>

#include <string>

#include "RefHolder.h"
#include "documents/xml/XMLCryptoObjects.h"

namespace {

// The holder takes over the reference it is given without adding one, which the exact counts below
// depend on.
template <class T>
using Held = ov::RefHolder<T>;

// Gives each test a fresh factory and makes the objects through it, so the factory's create calls
// are tested along with the model.
class Model : public ::testing::Test {
 protected:
  // T is deduced from the create method passed in, so a call names only the method. The new
  // object's first reference goes to the holder.
  template <class T>
  Held<T> Make(DWORD (IXMLCryptoProviderFactory::*create)(T**)) {
    T* p = nullptr;
    EXPECT_EQ((m_factory.*create)(&p), 0u);
    return Held<T>(p);
  }
  // A new extension of a kind, through its own interface.
  template <class T>
  Held<T> MakeExtension(BOOL bCritical, ULONGLONG qwKind) {
    IXMLServiceInformationExtension* made = nullptr;
    EXPECT_EQ(m_factory.CreateServiceInformationExtension(bCritical, qwKind, &made), 0u);
    // Owns the first reference. QueryInterface adds a second for the typed holder, and this one is
    // released on return, so the caller ends up with a count of 1. On failure the returned holder
    // is empty, which is why callers assert on it.
    Held<IXMLServiceInformationExtension> extension(made);
    Held<T> own;
    if (extension) {
      EXPECT_EQ(extension->QueryInterface(qwKind, own.outVoid()), 0u);
    }
    return own;
  }
  // The count an object has now, read without changing it.
  template <class T>
  static ULONGLONG Count(T* p) {
    // Release answers the count that remains, so adding one and dropping it again yields the
    // current value. The caller must hold a reference of its own, or the Release would delete the
    // object.
    p->AddRef();
    return p->Release();
  }
  CAXMLCryptoProviderFactory m_factory{XMLCryptoServices()};
};

// Each limited text: one character more than the limit is refused and the
// held text kept; the limit itself is taken.
TEST_F(Model, LengthLimitsOfTheLimitedTexts) {
  Held<IXMLTSL> list = Make(&IXMLCryptoProviderFactory::CreateTSL);
  Held<IXMLOtherTSLPointer> pointer = Make(&IXMLCryptoProviderFactory::CreateOtherTSLPointer);
  Held<IXMLAdditiomalServiceInformation> info = MakeExtension<IXMLAdditiomalServiceInformation>(FALSE, 5);
  ASSERT_TRUE(info);

  // One row for each limited setter. The lambdas capture nothing and so convert to plain function
  // pointers; each casts the void* back to the very interface type its object was stored as.
  const struct {
    const char* what;
    size_t limit;
    DWORD (*set)(void* object, LPCWSTR text);
    LPCWSTR (*get)(void* object);
    void* object;
  } rows[] = {
      {"list territory", 2,
       [](void* o, LPCWSTR t) { return static_cast<IXMLTSL*>(o)->SetSchemeTerritory(t); },
       [](void* o) { return static_cast<IXMLTSL*>(o)->GetSchemeTerritory(); }, list.get()},
      {"pointer territory", 2,
       [](void* o, LPCWSTR t) { return static_cast<IXMLOtherTSLPointer*>(o)->SetSchemeTerritory(t); },
       [](void* o) { return static_cast<IXMLOtherTSLPointer*>(o)->GetSchemeTerritory(); }, pointer.get()},
      {"pointer location", 256,
       [](void* o, LPCWSTR t) { return static_cast<IXMLOtherTSLPointer*>(o)->SetTSLLocation(t); },
       [](void* o) { return static_cast<IXMLOtherTSLPointer*>(o)->GetTSLLocation(); }, pointer.get()},
      {"additional information URI", 256,
       [](void* o, LPCWSTR t) { return static_cast<IXMLAdditiomalServiceInformation*>(o)->SetURI(t); },
       [](void* o) { return static_cast<IXMLAdditiomalServiceInformation*>(o)->GetURI(); }, info.get()},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(r.get(r.object), nullptr);
    // A short text is set first so that the refusal below has something to preserve; without it, a
    // setter that cleared on failure could not be told from one that kept.
    EXPECT_EQ(r.set(r.object, L"U"), 0u);
    const std::wstring longest(r.limit, L'x'), tooLong(r.limit + 1, L'y');
    EXPECT_EQ(r.set(r.object, tooLong.c_str()), 32u);
    EXPECT_STREQ(r.get(r.object), L"U");
    EXPECT_EQ(r.set(r.object, longest.c_str()), 0u);
    // Compares contents, not addresses, since one side is a std::wstring.
    EXPECT_EQ(r.get(r.object), longest);
    // A null text is accepted and clears the field, unlike a text that is too long.
    EXPECT_EQ(r.set(r.object, nullptr), 0u);
    EXPECT_EQ(r.get(r.object), nullptr);
  }
  // Unlimited texts take any length.
  const std::wstring type(5000, L't');
  // 5000 characters is far beyond both limits, so a limit applied to this setter by mistake would
  // show.
  EXPECT_EQ(list->SetTSLType(type.c_str()), 0u);
  EXPECT_EQ(list->GetTSLType(), type);
}

TEST_F(Model, ListFieldsNextUpdateAndBytes) {
  Held<IXMLTSL> list = Make(&IXMLCryptoProviderFactory::CreateTSL);
  SYSTEMTIME t{};
  EXPECT_FALSE(list->HasNextUpdate());
  // 4 is the answer for a next update that was never set, as opposed to 32 for a bad argument.
  EXPECT_EQ(list->GetNextUpdate(&t), 4u);
  SYSTEMTIME next{};
  next.wYear = 2030;
  next.wMonth = 2;
  next.wDay = 3;
  EXPECT_EQ(list->SetNextUpdate(&next), 0u);
  EXPECT_TRUE(list->HasNextUpdate());
  ASSERT_EQ(list->GetNextUpdate(&t), 0u);
  EXPECT_EQ(t.wYear, 2030);
  // The getter tolerates a null out pointer, while the setter on the next line has nothing to
  // store and refuses.
  EXPECT_EQ(list->GetListIssueDateTime(nullptr), 0u);
  EXPECT_EQ(list->SetListIssueDateTime(nullptr), 32u);

  const BYTE bytes[] = {1, 2, 3};
  EXPECT_EQ(list->SetData(bytes, 3), 0u);
  ASSERT_EQ(list->GetDataLength(), 3u);
  // Compares addresses: the list must not depend on the caller's buffer after the call.
  EXPECT_NE(list->GetData(), bytes) << "a copy";
  EXPECT_EQ(list->GetData()[2], 3);
  // The pointer is valid here and only the length is zero; that alone must clear both data and
  // length.
  EXPECT_EQ(list->SetData(bytes, 0), 0u);
  EXPECT_EQ(list->GetDataLength(), 0u);
  EXPECT_EQ(list->GetData(), nullptr);

  EXPECT_EQ(list->AddDistributionPoint(L"http://tsl.test/a.xml"), 0u);
  EXPECT_EQ(list->AddDistributionPoint(nullptr), 32u);
  ASSERT_EQ(list->GetDistributionPointsCount(), 1u);
  EXPECT_STREQ(list->GetDistributionPoint(0), L"http://tsl.test/a.xml");
  EXPECT_EQ(list->GetDistributionPoint(1), nullptr);
  // Forty one-bits, so a value cut to 32 bits anywhere on the way would come back different.
  EXPECT_EQ(list->SetSequenceNumber(0xFFFFFFFFFFull), 0u);
  EXPECT_EQ(list->GetSequenceNumber(), 0xFFFFFFFFFFull);
}

// Getters past the count give 32 and nothing; a null out pointer hands out
// no reference.
TEST_F(Model, ChildGettersAndTheirReferences) {
  Held<IXMLTSL> list = Make(&IXMLCryptoProviderFactory::CreateTSL);
  Held<IXMLOtherTSLPointer> pointer = Make(&IXMLCryptoProviderFactory::CreateOtherTSLPointer);
  ASSERT_EQ(list->AddOtherTSLPointer(pointer.get()), 0u);
  // One reference is the test's holder, the other the list's.
  EXPECT_EQ(Count(pointer.get()), 2u);
  EXPECT_EQ(list->GetOtherTSLPointer(0, nullptr), 0u);
  EXPECT_EQ(Count(pointer.get()), 2u);
  // A dummy that is not null and is never followed; the successful call at index 0 replaces it
  // before it is used.
  IXMLOtherTSLPointer* out = reinterpret_cast<IXMLOtherTSLPointer*>(1);
  EXPECT_EQ(list->GetOtherTSLPointer(1, &out), 32u);
  ASSERT_EQ(list->GetOtherTSLPointer(0, &out), 0u);
  EXPECT_EQ(out, pointer.get());
  // The getter raised the count to 3, so giving its reference back must leave 2.
  EXPECT_EQ(out->Release(), 2u);
  EXPECT_EQ(list->AddOtherTSLPointer(nullptr), 32u);
  EXPECT_EQ(pointer->AddServiceDigitalIdentity(nullptr), 32u);

  Held<IXMLTSPService> service = Make(&IXMLCryptoProviderFactory::CreateTSPService);
  IXMLCertificate* certificate = reinterpret_cast<IXMLCertificate*>(1);
  // With no identity set the answer is 6, and the dummy pointer is not used before a later call
  // replaces it.
  EXPECT_EQ(service->GetServiceDigitalIdentity(&certificate), 6u);
  EXPECT_EQ(service->GetServiceDigitalIdentity(nullptr), 0u);
  Held<IXMLCertificate> identity = Make(&IXMLCryptoProviderFactory::CreateCertificate);
  ASSERT_EQ(service->SetServiceDigitalIdentity(identity.get()), 0u);
  EXPECT_EQ(Count(identity.get()), 2u);
  ASSERT_EQ(service->GetServiceDigitalIdentity(&certificate), 0u);
  EXPECT_EQ(certificate, identity.get());
  // Gives back the getter's reference, so that only the holder and the service are left for the
  // next check.
  certificate->Release();
  ASSERT_EQ(service->SetServiceDigitalIdentity(nullptr), 0u);
  // Setting null dropped the service's reference and left only the holder's.
  EXPECT_EQ(Count(identity.get()), 1u);
  // The bad index wins over the null out pointer; for an existing entry the same call would answer
  // 0.
  EXPECT_EQ(service->GetServiceHistoryInstance(0, nullptr), 32u);
}

TEST_F(Model, QualificationElementSetsAndUsages) {
  Held<IXMLQualificationElement> e = Make(&IXMLCryptoProviderFactory::CreateQualificationElement);
  EXPECT_EQ(e->AddQualifier(nullptr), 32u);
  EXPECT_EQ(e->AddQualifier(L"urn:q"), 0u);
  EXPECT_STREQ(e->GetQualifier(0), L"urn:q");
  EXPECT_EQ(e->GetQualifier(1), nullptr);
  EXPECT_EQ(e->GetCriteriaAssert(), nullptr);
  EXPECT_EQ(e->SetCriteriaAssert(L"atLeastOne"), 0u);
  EXPECT_STREQ(e->GetCriteriaAssert(), L"atLeastOne");
  // Set numbers at or past the count open a new set, whatever the number.
  EXPECT_EQ(e->AddPolicyIdentifier(0, L"1.1"), 0u);
  // Only set 0 exists, so number 5 opens the next one, which becomes set 1.
  EXPECT_EQ(e->AddPolicyIdentifier(5, L"2.1"), 0u);
  // Set 1 exists by now, so this joins "2.1" there instead of opening a third set.
  EXPECT_EQ(e->AddPolicyIdentifier(1, L"2.2"), 0u);
  ASSERT_EQ(e->GetPolicySetsCount(), 2u);
  // With two sets present, 7 opens set 2, where the identifier is then found.
  EXPECT_EQ(e->AddPolicyIdentifier(7, L"3.1"), 0u);
  ASSERT_EQ(e->GetPolicySetsCount(), 3u);
  EXPECT_STREQ(e->GetPolicyIdentifier(2, 0), L"3.1");
  EXPECT_EQ(e->GetPolicyIdentifiersCount(1), 2u);
  EXPECT_STREQ(e->GetPolicyIdentifier(1, 1), L"2.2");
  EXPECT_EQ(e->GetPolicyIdentifiersCount(3), 0u);
  EXPECT_EQ(e->GetPolicyIdentifier(1, 2), nullptr);
  // Neither a missing identifier nor a missing set is an error to the getter; both give null.
  EXPECT_EQ(e->GetPolicyIdentifier(9, 0), nullptr);
  EXPECT_EQ(e->AddPolicyIdentifier(0, nullptr), 32u);
  EXPECT_EQ(e->AddKeyUsage(511), 0u);
  EXPECT_EQ(e->AddKeyUsage(0), 0u);
  EXPECT_EQ(e->GetKeyUsagesCount(), 2u);
  EXPECT_EQ(e->GetKeyUsage(0), 511u);
  // Index 2 is past the two entries and gives 0, the same value as the real entry at index 1.
  EXPECT_EQ(e->GetKeyUsage(2), 0u);
}

TEST_F(Model, ExtensionInterfacesByKind) {
  IXMLServiceInformationExtension* made = nullptr;
  ASSERT_EQ(m_factory.CreateServiceInformationExtension(TRUE, 3, &made), 0u);
  Held<IXMLServiceInformationExtension> e(made);
  void* p = reinterpret_cast<void*>(1);
  // A Qualifications extension must not pass for an AdditionalServiceInformation, since the caller
  // would cast the void* to the wrong interface.
  EXPECT_EQ(e->QueryInterface(5, &p), 32u);
  EXPECT_EQ(e->QueryInterface(3, nullptr), 0u);
  EXPECT_EQ(Count(e.get()), 1u) << "nothing handed out for a null out pointer";
  ASSERT_EQ(e->QueryInterface(3, &p), 0u);
  Held<IXMLQualifications> q(static_cast<IXMLQualifications*>(p));
  // Cast up to the base before comparing, to show that both interfaces belong to one object and no
  // second one was made.
  EXPECT_EQ(static_cast<IXMLServiceInformationExtension*>(q.get()), e.get());
  // The holders e and q have one reference each.
  EXPECT_EQ(Count(e.get()), 2u);
  ASSERT_EQ(e->QueryInterface(1, &p), 0u);
  // Kind 1 also handed out a reference; it is dropped at once so the holders stay the only owners.
  static_cast<IXMLServiceInformationExtension*>(p)->Release();
  // The flag and kind given to the factory must be visible through the derived interface too.
  EXPECT_TRUE(q->IsCritical());
  EXPECT_EQ(q->GetKind(), 3u);
  EXPECT_EQ(q->AddQualificationElement(nullptr), 32u);
  EXPECT_EQ(q->GetQualificationElement(0, nullptr), 32u);

  // Kind 4 has no interface of its own, so the object reports 4 from GetKind but refuses a query
  // for 4 as well as for 3.
  ASSERT_EQ(m_factory.CreateServiceInformationExtension(FALSE, 4, &made), 0u);
  Held<IXMLServiceInformationExtension> plain(made);
  EXPECT_EQ(plain->QueryInterface(3, &p), 32u);
  EXPECT_EQ(plain->QueryInterface(4, &p), 32u);
  EXPECT_EQ(plain->GetKind(), 4u);
  EXPECT_FALSE(plain->IsCritical());
}

// Releasing the list releases every part it holds exactly once: each part
// we kept a reference of is back to that one reference, and goes at its
// release (the sanitizers see a second release or a leak).
TEST_F(Model, ReleasingTheListReleasesEachPartOnce) {
  // The tree built below: the list holds the pointer and the provider, the pointer its
  // certificate, the provider the service, and the service the identity, the history entry and the
  // qualifications, which hold the element. The identity is shared with the history entry.
  Held<IXMLTSL> list = Make(&IXMLCryptoProviderFactory::CreateTSL);
  Held<IXMLOtherTSLPointer> pointer = Make(&IXMLCryptoProviderFactory::CreateOtherTSLPointer);
  Held<IXMLTrustServiceProvider> provider = Make(&IXMLCryptoProviderFactory::CreateTrustServiceProvider);
  Held<IXMLTSPService> service = Make(&IXMLCryptoProviderFactory::CreateTSPService);
  Held<IXMLTSPService> history = Make(&IXMLCryptoProviderFactory::CreateTSPService);
  Held<IXMLQualificationElement> element = Make(&IXMLCryptoProviderFactory::CreateQualificationElement);
  Held<IXMLCertificate> identity = Make(&IXMLCryptoProviderFactory::CreateCertificate);
  Held<IXMLCertificate> pointerIdentity = Make(&IXMLCryptoProviderFactory::CreateCertificate);
  Held<IXMLQualifications> qualifications = MakeExtension<IXMLQualifications>(FALSE, 3);
  ASSERT_TRUE(qualifications);

  ASSERT_EQ(element->AddPolicyIdentifier(0, L"1.2.3"), 0u);
  ASSERT_EQ(qualifications->AddQualificationElement(element.get()), 0u);
  ASSERT_EQ(service->AddServiceInformationExtension(qualifications.get()), 0u);
  ASSERT_EQ(service->SetServiceDigitalIdentity(identity.get()), 0u);
  ASSERT_EQ(history->SetServiceDigitalIdentity(identity.get()), 0u);
  ASSERT_EQ(service->AddServiceHistoryInstance(history.get()), 0u);
  ASSERT_EQ(provider->AddTSPService(service.get()), 0u);
  ASSERT_EQ(pointer->AddServiceDigitalIdentity(pointerIdentity.get()), 0u);
  ASSERT_EQ(list->AddOtherTSLPointer(pointer.get()), 0u);
  ASSERT_EQ(list->AddTrustServiceProvider(provider.get()), 0u);

  // Three owners: the test, the service and the history entry. The parts checked next have the
  // test and a single parent, hence 2.
  EXPECT_EQ(Count(identity.get()), 3u);
  for (ULONGLONG n : {Count(pointer.get()), Count(provider.get()), Count(service.get()), Count(history.get()),
                      Count(element.get()), Count(qualifications.get()), Count(pointerIdentity.get())})
    EXPECT_EQ(n, 2u);
  // Each part drops to our one reference when the part that held it goes.
  const auto release = [](auto& held) { EXPECT_EQ(held.Detach()->Release(), 0u); };
  // The helper detaches the pointer from its holder without releasing it, so that the answer of
  // the last Release can be checked: 0 means the object was deleted. The order runs from the root
  // down, since a part reaches 0 only after its parent is gone.
  release(list);
  EXPECT_EQ(Count(pointer.get()), 1u);
  EXPECT_EQ(Count(provider.get()), 1u);
  release(pointer);
  EXPECT_EQ(Count(pointerIdentity.get()), 1u);
  release(provider);
  // The service's parent is gone, but the service and everything under it still stand on the
  // test's reference.
  EXPECT_EQ(Count(service.get()), 1u);
  release(service);
  EXPECT_EQ(Count(history.get()), 1u);
  EXPECT_EQ(Count(qualifications.get()), 1u);
  // The service gave up its reference; the test and the history entry, which the test keeps alive,
  // still have theirs.
  EXPECT_EQ(Count(identity.get()), 2u);
  release(history);
  EXPECT_EQ(Count(identity.get()), 1u);
  release(qualifications);
  // The element and the two certificates are left to their holders, which release them when the
  // test ends.
  EXPECT_EQ(Count(element.get()), 1u);
}

}  // namespace

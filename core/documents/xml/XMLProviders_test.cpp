// The provider interfaces as ovdsig calls them, by slot: every operation of
// the shared list sits in the table at its listed position, each object
// answers its version from slot 0, and the factory's creators keep their
// out-pointer rules.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "documents/xml/XMLCryptoObjects.h"
#include "documents/xml/XMLStores.h"

namespace {

// The table slot of a virtual operation, read from its member pointer
// (Itanium C++ ABI: one more than the byte offset into the table).
template <class Member>
long SlotOf(Member member) {
  // The copy below reads a pointer word and an adjustment word, so a member pointer of another
  // size must not compile.
  static_assert(sizeof(Member) == 2 * sizeof(ptrdiff_t), "a member function pointer");
  ptrdiff_t words[2];
  memcpy(words, &member, sizeof words);
  // A virtual member has an odd first word. With 8-byte pointers, slot 3 lies at byte offset 24
  // and is stored as 25, and (25 - 1) / 8 gives 3 again. An even word is the address of a
  // non-virtual function and gives -1.
  return (words[0] & 1) != 0 ? (long)((words[0] - 1) / (ptrdiff_t)sizeof(void*)) : -1;
}

// One row per operation: the position the shared list states beside the one read from the compiled
// class. The two names serve the failure message.
struct Slot {
  const char* owner;
  const char* name;
  long listed;
  long actual;
};

// The list is included here with macros that turn each operation, own or inherited, into one row.
// The begin, end and destructor macros expand to nothing; a destructor gets no row because C++ has
// no pointer to one.
const Slot kSlots[] = {
#define XMLP_IFACE_BEGIN(Name, version)
#define XMLP_OP(Name, position, Ret, Method, Params) {#Name, #Method, position, SlotOf(&Name::Method)},
#define XMLP_DESTRUCTOR(Name, position, Method)
#define XMLP_IFACE_END(Name)
#define XMLP_BASE_BEGIN(Name, version)
#define XMLP_BASE_END(Name)
#define XMLP_DERIVED_BEGIN(Name, Base, version)
#define XMLP_INHERITED(Name, position, Method) {#Name, #Method, position, SlotOf(&Name::Method)},
#include "ovdsig/XMLProviders.def"
#undef XMLP_IFACE_BEGIN
#undef XMLP_OP
#undef XMLP_DESTRUCTOR
#undef XMLP_IFACE_END
#undef XMLP_BASE_BEGIN
#undef XMLP_BASE_END
#undef XMLP_DERIVED_BEGIN
#undef XMLP_INHERITED
};

TEST(XMLProviders, EveryOperationSitsAtItsListedSlot) {
  // The rows are counted because an operation missing from the list would otherwise go unnoticed:
  // the loop can only compare rows that exist. The terms below add up to 233.
  size_t n = 0;
  for (const Slot& s : kSlots) {
    // EXPECT rather than ASSERT, so that one run names each misplaced operation.
    EXPECT_EQ(s.actual, s.listed) << s.owner << "::" << s.name;
    n++;
  }
  // The crypto objects, the services and stores, then the trusted-list
  // model (an extension's operations counted with those it inherits).
  EXPECT_EQ(n, 16u + 6 + 7 + 13 + 8 + 3 + 4 + 4 + 26 + 33 + 30 + 14 + 6 + 19 + 8 + 11 + 10 + 15);
}

// What ovdsig does first with every object: call slot 0 for the version.
template <class Object>
DWORD VersionFromSlotZero(Object* p) {
  using GetVersionSlot = DWORD (*)(Object*);
  // The first word of the object points to its table. Entry 0 is called as a plain function with
  // the object as its first argument, which is how this ABI passes it. The pointer must therefore
  // already have the interface type whose table is meant.
  return (*reinterpret_cast<GetVersionSlot* const*>(p))[0](p);
}

TEST(XMLProviders, EachObjectAnswersItsVersionFromSlotZero) {
  CAXMLCryptoProviderFactory factory{XMLCryptoServices()};
  // The interface is named explicitly so that the address is converted to it, instead of the
  // concrete class being deduced.
  EXPECT_EQ(VersionFromSlotZero<IXMLCryptoProviderFactory>(&factory), 16u);
  IXMLHash* hash = nullptr;
  IXMLCertificate* certificate = nullptr;
  IXMLPRNGenerator* prng = nullptr;
  IXMLBASE64Coder* coder = nullptr;
  IXMLPrivateKey* key = nullptr;
  // A record of version 1 with no key kind and no buffers still makes a key object, whose empty
  // answers are checked further down.
  const XMLPrivateKeyInfo info = {1, 0, nullptr, nullptr, 0, 0};
  // ASSERT stops the test here if a creator fails, before the null pointer it left would be used.
  ASSERT_EQ(factory.CreateHash(XML_HASH_SHA256, &hash), 0u);
  ASSERT_EQ(factory.CreateCertificate(&certificate), 0u);
  ASSERT_EQ(factory.CreatePRNGenerator(&prng), 0u);
  ASSERT_EQ(factory.CreateBASE64Coder(&coder), 0u);
  ASSERT_EQ(factory.CreatePrivateKey(&info, &key), 0u);
  EXPECT_EQ(VersionFromSlotZero(hash), 6u);
  EXPECT_EQ(VersionFromSlotZero(certificate), 13u);
  EXPECT_EQ(VersionFromSlotZero(prng), 3u);
  EXPECT_EQ(VersionFromSlotZero(coder), 4u);
  EXPECT_EQ(VersionFromSlotZero(key), 8u);
  // An empty key: no certificate to hand out, no key type, no hash choice.
  void* object = nullptr;
  // 4 is the answer for something that is not there; the signature store gives the same number as
  // XML_EMPTY.
  EXPECT_EQ(key->GetObject(XML_OBJECT_XML_CERTIFICATE, &object), 4u);
  EXPECT_EQ(key->GetKeyType(), 0u);
  EXPECT_EQ(key->GetHashAlgorithm(), 0u) << "a record of version 1 gives no hash family";
  hash->Release();
  certificate->Release();
  prng->Release();
  coder->Release();
  key->Release();
}

TEST(XMLProviders, CreatorsWithoutAnOutPointerAndThoseNotMadeYet) {
  CAXMLCryptoProviderFactory factory{XMLCryptoServices()};
  const XMLPrivateKeyInfo info = {2, PKI_KEY_RSA, nullptr, nullptr, 2, 32};
  // With a null out-pointer these creators answer 0, while the trusted-list creators further down
  // answer 32.
  EXPECT_EQ(factory.CreateHash(7, nullptr), 0u);
  EXPECT_EQ(factory.CreatePrivateKey(&info, nullptr), 0u);
  EXPECT_EQ(factory.CreateCertificate(nullptr), 0u);
  EXPECT_EQ(factory.CreatePRNGenerator(nullptr), 0u);
  EXPECT_EQ(factory.CreateBASE64Coder(nullptr), 0u);
  EXPECT_EQ(factory.CreateSignatureStore(nullptr), 0u);
  EXPECT_EQ(factory.CreateCAdESSignatureStore(nullptr), 0u);
  EXPECT_EQ(factory.CreateCAServices(nullptr), 0u);
  // A missing record is an error even when no object is asked for. The call above with a record
  // and no out-pointer answers 0, so the 4 comes from the record.
  EXPECT_EQ(factory.CreatePrivateKey(nullptr, nullptr), 4u);
  // The trusted-list model's creators need somewhere to put the object.
  EXPECT_EQ(factory.CreateOtherTSLPointer(nullptr), 32u);
  // Critical with kind 3 is a combination that succeeds in the next test, so the 32 here is due to
  // the out-pointer alone.
  EXPECT_EQ(factory.CreateServiceInformationExtension(TRUE, 3, nullptr), 32u);
  EXPECT_EQ(factory.CreateQualificationElement(nullptr), 32u);
  EXPECT_EQ(factory.CreateTSPService(nullptr), 32u);
  EXPECT_EQ(factory.CreateTrustServiceProvider(nullptr), 32u);
  EXPECT_EQ(factory.CreateTSL(nullptr), 32u);
}

// What the list parser gets from creators 10 to 15: each model object, of
// the class its kind asks for, answering its version from slot 0, with one
// reference.
TEST(XMLProviders, TrustedListCreatorsMakeTheModelObjects) {
  CAXMLCryptoProviderFactory factory{XMLCryptoServices()};
  IXMLTSL* list = nullptr;
  IXMLOtherTSLPointer* pointer = nullptr;
  IXMLTrustServiceProvider* provider = nullptr;
  IXMLTSPService* service = nullptr;
  IXMLQualificationElement* element = nullptr;
  ASSERT_EQ(factory.CreateTSL(&list), 0u);
  ASSERT_EQ(factory.CreateOtherTSLPointer(&pointer), 0u);
  ASSERT_EQ(factory.CreateTrustServiceProvider(&provider), 0u);
  ASSERT_EQ(factory.CreateTSPService(&service), 0u);
  ASSERT_EQ(factory.CreateQualificationElement(&element), 0u);
  EXPECT_EQ(VersionFromSlotZero(list), 29u);
  EXPECT_EQ(VersionFromSlotZero(pointer), 13u);
  EXPECT_EQ(VersionFromSlotZero(provider), 5u);
  EXPECT_EQ(VersionFromSlotZero(service), 18u);
  EXPECT_EQ(VersionFromSlotZero(element), 14u);
  // A result of 0 proves that the creator handed out exactly one reference; a second one would
  // leave 1 here.
  EXPECT_EQ(list->Release(), 0u);
  EXPECT_EQ(pointer->Release(), 0u);
  EXPECT_EQ(provider->Release(), 0u);
  EXPECT_EQ(service->Release(), 0u);
  EXPECT_EQ(element->Release(), 0u);
  // Kind 3 gives the class with qualifications and kind 5 the one with additional information,
  // each with its own version. The other kinds, 9 included, share a plain class of version 7.
  const struct {
    BOOL critical;
    ULONGLONG kind;
    DWORD version;
    bool qualifications, additional;
  } kinds[] = {{TRUE, 3, 3, true, false}, {FALSE, 5, 2, false, true}, {TRUE, 2, 7, false, false},
               {FALSE, 1, 7, false, false}, {FALSE, 9, 7, false, false}};
  for (const auto& k : kinds) {
    IXMLServiceInformationExtension* e = nullptr;
    ASSERT_EQ(factory.CreateServiceInformationExtension(k.critical, k.kind, &e), 0u);
    EXPECT_EQ(VersionFromSlotZero(e), k.version) << k.kind;
    EXPECT_EQ(e->GetKind(), k.kind);
    EXPECT_EQ(e->IsCritical(), k.critical);
    // The pointer starts as null so that the release below happens only when the query handed out
    // an object.
    void* q = nullptr;
    EXPECT_EQ(e->QueryInterface(3, &q), k.qualifications ? 0u : 32u) << k.kind;
    // The query's reference goes back before the last Release, which must reach 0. The cast names
    // the interface that was asked for, since a void pointer cannot be adjusted to another one.
    if (q) static_cast<IXMLQualifications*>(q)->Release();
    // Cleared again, or a second query that fails without touching the pointer would lead to
    // releasing the first object twice.
    q = nullptr;
    EXPECT_EQ(e->QueryInterface(5, &q), k.additional ? 0u : 32u) << k.kind;
    if (q) static_cast<IXMLAdditiomalServiceInformation*>(q)->Release();
    EXPECT_EQ(e->Release(), 0u);
  }
}

// The services and stores as ovdsig reaches them: their versions from slot
// 0, the extended store's own operations after its base's, and what an
// empty store answers.
TEST(XMLProviders, ServicesAndStoresBySlot) {
  CAXMLCryptoProviderFactory factory{XMLCryptoServices()};
  IXMLCAServices* services = nullptr;
  IXMLSignatureStore* store = nullptr;
  IXMLCAdESSignatureStore* cades = nullptr;
  ASSERT_EQ(factory.CreateCAServices(&services), 0u);
  ASSERT_EQ(factory.CreateSignatureStore(&store), 0u);
  ASSERT_EQ(factory.CreateCAdESSignatureStore(&cades), 0u);
  EXPECT_EQ(VersionFromSlotZero(services), 4u);
  EXPECT_EQ(VersionFromSlotZero(store), 26u);
  // The version is read through the base interface, as a caller holding either kind of store would
  // do it.
  EXPECT_EQ(VersionFromSlotZero<IXMLSignatureStore>(cades), 7u);
  // Slot 17 of either store: its kind.
  using StoreKindSlot = DWORD (*)(IXMLSignatureStore*);
  EXPECT_EQ((*reinterpret_cast<StoreKindSlot* const*>(store))[17](store), 2u);
  EXPECT_EQ((*reinterpret_cast<StoreKindSlot* const*>(static_cast<IXMLSignatureStore*>(cades)))[17](cades), 1u);
  using CountSlot = DWORD (*)(IXMLCAdESSignatureStore*);
  // Slot 26 follows the base store's operations, so this call would reach a wrong function if the
  // base gained or lost one.
  EXPECT_EQ((*reinterpret_cast<CountSlot* const*>(cades))[26](cades), 0u) << "no signers without a SignedData";
  SYSTEMTIME t = {};
  // 8 means that there is no time value: no token has been set, so neither stamp has a time.
  EXPECT_EQ(store->GetSignatureTimeStampTime(&t), 8u);
  EXPECT_EQ(store->GetArchiveTimeStampTime(&t), 8u);
  // 0 is not a success here. The call returns the hash algorithm of the token's imprint, and 0
  // stands for no usable token.
  EXPECT_EQ(store->VerifySignatureTimeStamp(), 0u);
  // The absent token is noticed before the digest is looked at, hence 4 and not a signature error.
  EXPECT_EQ(store->CheckSignatureTimeStamp(nullptr, 0), 4u);
  EXPECT_EQ(store->SetSigningTime(nullptr), 4u);
  EXPECT_EQ(store->AddReferenceName("#r1"), 0u);
  EXPECT_EQ(store->GetReferenceNamesCount(), 1u);
  EXPECT_STREQ(store->GetReferenceName(0), "#r1");
  EXPECT_EQ(store->GetReferenceName(1), nullptr);
  EXPECT_EQ(store->SetSignLevel(16), 0u);
  EXPECT_EQ(store->GetSignLevel(), 16u);
  void* self = nullptr;
  EXPECT_EQ(store->GetObject(1, &self), 4u) << "no signer certificate yet";
  // Kind 2 hands out the store itself with one more reference. That is why the Release below
  // answers 1 and the one at the end of the test 0.
  EXPECT_EQ(store->GetObject(2, &self), 0u);
  EXPECT_EQ(self, store);
  EXPECT_EQ(store->Release(), 1u);
  // The XAdES-only operations of the CAdES store.
  EXPECT_EQ(cades->CheckSigner(), 7u);
  EXPECT_EQ(cades->SetSignatureTimeStamp("", 0), 7u);
  EXPECT_EQ(cades->AddRevocationValue("", 0), 7u);
  EXPECT_EQ(cades->VerifySignatureTimeStamp(), 0u);
  EXPECT_EQ(cades->SelectSigner(0), 4u);
  EXPECT_EQ(cades->GetSignLevel(), 0u);
  EXPECT_EQ(services->GetTimeStamp(XML_HASH_UNSPECIFIED, nullptr, 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                                   nullptr),
            3u);
  EXPECT_EQ(services->GetCertificateStatus(nullptr, nullptr, nullptr, nullptr), 4u);
  EXPECT_EQ(services->Release(), 0u);
  EXPECT_EQ(store->Release(), 0u);
  EXPECT_EQ(cades->Release(), 0u);
}

TEST(XMLProviders, HashFamiliesOfTheSignerRecord) {
  CAXMLCryptoProviderFactory factory{XMLCryptoServices()};
  // The family and the hash size in bytes together choose the algorithm: size 32 is 3 in family 2
  // but 8 in family 3. Family 1 gives 6 even with size 0. A size the family lacks, such as 20 in
  // family 3, gives 0, as do the families 0 and 4.
  const struct {
    ULONGLONG family, size;
    DWORD expected;
  } rows[] = {{1, 32, 6}, {1, 0, 6},  {3, 32, 8},  {3, 48, 9},  {3, 64, 10}, {3, 20, 0}, {2, 20, 1},
              {2, 28, 2}, {2, 32, 3}, {2, 48, 4},  {2, 64, 5},  {2, 16, 0},  {4, 32, 0}, {0, 32, 0}};
  for (const auto& row : rows) {
    const XMLPrivateKeyInfo info = {2, PKI_KEY_RSA, nullptr, nullptr, row.family, row.size};
    IXMLPrivateKey* key = nullptr;
    ASSERT_EQ(factory.CreatePrivateKey(&info, &key), 0u);
    EXPECT_EQ(key->GetHashAlgorithm(), row.expected) << row.family << " " << row.size;
    // The key type must not depend on the hash fields, so it stays RSA even in the rows whose hash
    // is 0.
    EXPECT_EQ(key->GetKeyType(), (DWORD)XML_KEY_RSA);
    key->Release();
  }
  // The key kinds of the formats layer and the key types of the XML library are numbered
  // differently: kind 1 is type 3 and kind 4 is type 2. Kinds 3 and 5 have no type and give 0.
  for (const auto& kind : {std::pair<ULONGLONG, DWORD>{1, 3}, {2, 1}, {3, 0}, {4, 2}, {5, 0}})
    EXPECT_EQ(XMLKeyTypeOfKind(kind.first), kind.second) << kind.first;
}

}  // namespace

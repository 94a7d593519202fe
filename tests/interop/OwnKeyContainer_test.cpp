// The system's own key container: national keys on several curves written
// and opened again, the wrap flag, key lists, and the password.

#include "KeysFixture.h"
#include "TempFolder.h"
#include "VectorFile.h"

namespace {

using namespace keystest;
using OwnKeyContainer = OpenSSLKeys;

// Each curve goes the whole way: a request supplies the public key, its parameters and its
// identifier, and the private key is built from the matching scalar. It is then written as kind 2,
// opened and checked against the same request.
TEST_F(OwnKeyContainer, NationalKeysRoundTripOnSeveralCurves) {
  for (const char* name : {"M173_PB", "M257_PB", "M431_PB"}) {
    const ovtest::Dstu4145CurveRecord* curve = ovtest::Dstu4145CurveNamed(name);
    ASSERT_NE(curve, nullptr) << name;
    NationalSide national = NationalKeys(*curve);
    IPKICertificateRequest* request = Request(NationalRequest(*curve, national.point[0]));
    ASSERT_NE(request, nullptr) << name;
    BYTE id[32];
    ASSERT_TRUE(F()->GetRequestPublicKeyID(request, id)) << name;
    BYTE point[PKI_NATIONAL_KEY_MAX];
    DWORD pointLength = sizeof point;
    PKIRef<IPKIKeyParameters> parameters;
    ASSERT_EQ(request->GetNationalPublicKey(point, &pointLength, parameters.out()), 0u) << name;
    IPKIPrivateKey* key = NewKey();
    ASSERT_EQ(key->SetNationalKey(national.d[0].data(), (DWORD)national.d[0].size(), parameters.get()), 0u);
    ASSERT_EQ(key->SetKeyData(Identifier(id).get()), 0u);

    Blob container = {0, nullptr};
    ASSERT_TRUE(F()->WriteKeyContainerOfKind(2, key, "own pass", &container)) << name;
    // The bytes are copied out before FreeBlob releases the container, so the later opens read
    // memory the test owns.
    Bytes der(container.data, container.data + container.length);
    F()->FreeBlob(&container);
    Blob blob = AsBlob(der);

    struct Row {
      BOOL wrap;
      // Without the flag the single key itself comes back. With it the same container opens as a
      // key list that holds the key as entry 0.
      bool list;
    } rows[] = {{FALSE, false}, {TRUE, true}};
    for (const Row& r : rows) {
      PKIRef<IPKIPrivateKey> opened;
      DWORD kind = 0;
      ASSERT_TRUE(F()->OpenKeyContainerEx(&blob, "own pass", r.wrap, &kind, opened.out())) << name;
      EXPECT_EQ(kind, 2u) << name;
      // Comparing with FALSE turns the BOOL into a bool, so that any nonzero answer equals true in
      // r.list.
      EXPECT_EQ(F()->IsKeyList(opened.get()) != FALSE, r.list) << name;
      PKIRef<IPKIPrivateKey> single;
      if (r.list) {
        ASSERT_TRUE(F()->GetKeyContainerEntryByIndex(opened.get(), 0, single.out(), nullptr, nullptr, nullptr));
      } else {
        single = std::move(opened);
      }
      // The private scalar is proved by matching it with the public key in the request, so both
      // rows must yield the same usable key.
      EXPECT_TRUE(F()->CheckPrivateKeyMatchesRequest(FALSE, request, single.get())) << name;
    }
    // Only its own password opens it, and it is then tried as nothing else.
    PKIRef<IPKIPrivateKey> none;
    // The password here is the right one less its last letter, so a matching prefix must not be
    // enough. A missing password is refused as well.
    EXPECT_FALSE(F()->OpenKeyContainerEx(&blob, "own pas", TRUE, nullptr, none.out())) << name;
    EXPECT_FALSE(F()->OpenKeyContainerEx(&blob, nullptr, TRUE, nullptr, none.out())) << name;
  }
}

TEST_F(OwnKeyContainer, KeyListsKeepTheirKind) {
  IPKIPrivateKey* rsa = m_env.PrivateKeyInfo(s_dir->Read("rsaA.p8"));
  IPKIPrivateKey* ec = m_env.PrivateKeyInfo(s_dir->Read("ecA.p8"));
  IPKICertificate* ecCert = Cert(s_dir->Read("ecA.der"));
  ASSERT_TRUE(rsa && ec && ecCert);
  m_keys.emplace_back(rsa);
  m_keys.emplace_back(ec);
  IPKIPrivateKey* list = NewKey();
  PKIRef<IPKIPrivateKey3> list3;
  ASSERT_EQ(list->QueryInterface(PKI_IID_KEY_LIST, list3.outVoid()), 0u);
  // The first byte is 7 and the other 31 are zero. The second entry gets no identifier, so one
  // present and one absent are both carried through.
  BYTE id[32] = {7};
  ASSERT_EQ(list3->AddEntry(rsa, id), 0u);
  ASSERT_EQ(list3->AddEntry(ec, nullptr), 0u);

  Blob container = {0, nullptr};
  ASSERT_TRUE(F()->WriteKeyContainerOfKind(1, list, "list pass", &container));
  Bytes der(container.data, container.data + container.length);
  F()->FreeBlob(&container);
  Blob blob = AsBlob(der);
  // A container written from a list opens as kind 1 with the same two entries whether or not the
  // flag is set.
  for (BOOL wrap : {FALSE, TRUE}) {
    PKIRef<IPKIPrivateKey> opened;
    DWORD kind = 0;
    ASSERT_TRUE(F()->OpenKeyContainerEx(&blob, "list pass", wrap, &kind, opened.out()));
    EXPECT_EQ(kind, 1u);
    DWORD entryKind = 0;
    BOOL hasId = FALSE;
    BYTE entryId[32];
    // No key is asked for here, only the entry's kind and identifier. Entries keep the order they
    // were added in: RSA reads as 2 at index 0, EC as 4 at index 1.
    ASSERT_TRUE(F()->GetKeyContainerEntryByIndex(opened.get(), 0, nullptr, &entryKind, &hasId, entryId));
    EXPECT_EQ(entryKind, 2u);
    EXPECT_TRUE(hasId);
    EXPECT_EQ(memcmp(entryId, id, 32), 0);
    ASSERT_TRUE(F()->GetKeyContainerEntryByIndex(opened.get(), 1, nullptr, &entryKind, &hasId, entryId));
    EXPECT_EQ(entryKind, 4u);
    EXPECT_FALSE(hasId);
    // The positions set up before writing came back with it.
    EXPECT_TRUE(F()->CheckPrivateKeyMatchesCertificate(ecCert, opened.get()));
  }
}

}  // namespace

namespace {

// A container made outside this system, by python3's cryptography with the
// form the README states (an RSA key, password "fuzz"; also a fuzz seed).
TEST_F(OwnKeyContainer, OpensAContainerMadeElsewhere) {
  Bytes der = ovtest::ReadFile(ovtest::TestDataDir() + "/asnforms/corpus/own_container_rsa.der");
  ASSERT_FALSE(der.empty());
  Blob blob = AsBlob(der);
  PKIRef<IPKIPrivateKey> key;
  DWORD kind = 0;
  ASSERT_TRUE(F()->OpenKeyContainerEx(&blob, "fuzz", FALSE, &kind, key.out()));
  EXPECT_EQ(kind, 2u);
  // Both start at 9, a value neither check expects, so a call that left them untouched would fail
  // the test.
  DWORD national = 9, international = 9;
  ASSERT_TRUE(F()->GetPrivateKeyFlags(key.get(), &national, &international));
  EXPECT_EQ(national, 0u);
  EXPECT_EQ(international, 2u);
  // One changed byte of the ciphertext fails the integrity code.
  der[der.size() - 5] ^= 1;
  blob = AsBlob(der);
  PKIRef<IPKIPrivateKey> none;
  // The password is still the right one, so the refusal can only come from the changed byte.
  EXPECT_FALSE(F()->OpenKeyContainerEx(&blob, "fuzz", FALSE, &kind, none.out()));
}

}  // namespace

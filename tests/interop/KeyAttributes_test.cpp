// Attributes of key objects (cached public keys, kind and entry markers,
// values of the key media code) and the legacy key blob's "QL" form.

#include <cstdio>
#include <string>

#include "KeysFixture.h"

namespace {

using namespace keystest;

// Every test starts from one national key on the curve M257_PB. SetUp derives it, wraps its public
// point in a certificate request, and takes from that request the two things National() needs
// later: the key identifier and the parameters object. The ASSERT lines matter because the tests
// use m_curve and m_parameters without checking them again.
class KeyAttributes : public OpenSSLKeys {
 protected:
  void SetUp() override {
    OpenSSLKeys::SetUp();
    m_curve = ovtest::Dstu4145CurveNamed("M257_PB");
    ASSERT_NE(m_curve, nullptr);
    m_side = NationalKeys(*m_curve);
    IPKICertificateRequest* model = Request(NationalRequest(*m_curve, m_side.point[0]));
    ASSERT_NE(model, nullptr);
    ASSERT_TRUE(F()->GetRequestPublicKeyID(model, m_id));
    // The point read here is thrown away. The call is made for m_parameters, which SetNationalKey
    // needs with each private value.
    BYTE point[PKI_NATIONAL_KEY_MAX];
    DWORD length = sizeof point;
    ASSERT_EQ(model->GetNationalPublicKey(point, &length, m_parameters.out()), 0u);
  }
  // The national key whose public key is P.
  IPKIPrivateKey* National() {
    IPKIPrivateKey* k = NewKey();
    EXPECT_EQ(k->SetNationalKey(m_side.d[0].data(), (DWORD)m_side.d[0].size(), m_parameters.get()), 0u);
    EXPECT_EQ(k->SetKeyData(Identifier(m_id).get()), 0u);
    return k;
  }
  bool Set(IPKIPrivateKey* key, DWORD number, const Bytes& value) {
    Blob b = AsBlob(value);
    return F()->SetKeyContainerAttribute(key, number, &b) != FALSE;
  }
  Bytes Get(IPKIPrivateKey* key, DWORD number) {
    Blob b = {0, nullptr};
    // A failed read gives the two bytes FF FF, so a missing attribute is not mistaken for an empty
    // one and fails any comparison with the longer values the tests store.
    if (!F()->GetKeyContainerAttribute(key, number, &b)) return Bytes{0xFF, 0xFF};
    Bytes out(b.data, b.data + b.length);
    F()->FreeBlob(&b);
    return out;
  }

  const ovtest::Dstu4145CurveRecord* m_curve = nullptr;
  NationalSide m_side;
  BYTE m_id[32];
  PKIRef<IPKIKeyParameters> m_parameters;
};

TEST_F(KeyAttributes, PublicKeyIsComputedOnceAndThenReadBack) {
  IPKIPrivateKey* key = National();
  // The stored form is 76 bytes, longer than the point itself, so the point is compared as a
  // prefix and the whole buffer only against attribute 1.
  BYTE publicKey[76];
  DSTU4145Parameters p;
  ASSERT_TRUE(F()->GetCachedPublicKey(key, FALSE, nullptr, publicKey, &p, nullptr, nullptr));
  EXPECT_EQ(p.M, 257u);
  EXPECT_EQ(Bytes(publicKey, publicKey + m_side.point[0].size()), m_side.point[0]);
  EXPECT_EQ(Get(key, 1), Bytes(publicKey, publicKey + 76));
  // What is stored is what comes back, also when it is not the key's.
  Bytes other(76, 0x11);
  // 76 bytes of 0x11 are not this key's public key. Getting them back shows that the call reads
  // attribute 1 when it exists and does not compare it with the key.
  ASSERT_TRUE(Set(key, 1, other));
  ASSERT_TRUE(F()->GetCachedPublicKey(key, FALSE, nullptr, publicKey, nullptr, nullptr, nullptr));
  EXPECT_EQ(Bytes(publicKey, publicKey + 76), other);
  // A stored value of the wrong length is never computed again.
  ASSERT_TRUE(Set(key, 1, Bytes(75, 0x11)));
  // With 75 bytes stored the call fails instead of falling back to computing, whether or not the
  // parameters are asked for.
  EXPECT_FALSE(F()->GetCachedPublicKey(key, FALSE, nullptr, publicKey, nullptr, nullptr, nullptr));
  EXPECT_FALSE(F()->GetCachedPublicKey(key, FALSE, nullptr, publicKey, &p, nullptr, nullptr));
  // Removing attribute 1 is the way back: the next call finds nothing stored, computes the key
  // again and gives the original point.
  ASSERT_TRUE(F()->RemoveKeyContainerAttribute(key, 1));
  EXPECT_TRUE(F()->GetCachedPublicKey(key, FALSE, nullptr, publicKey, nullptr, nullptr, nullptr));
  EXPECT_EQ(Bytes(publicKey, publicKey + m_side.point[0].size()), m_side.point[0]);
}

TEST_F(KeyAttributes, MediaValuesMustHaveTheirLength) {
  IPKIPrivateKey* key = National();
  Bytes value(1024);
  // The cast wraps at 256, so value[256] is 0 again and the pattern runs four times through the
  // 1024 bytes.
  for (size_t i = 0; i < value.size(); ++i) value[i] = (BYTE)i;
  BYTE out[1024];
  ASSERT_TRUE(F()->SetKeyContainerAttribute6(key, value.data()));
  ASSERT_TRUE(F()->GetKeyContainerAttribute6(key, out));
  EXPECT_EQ(Bytes(out, out + 1024), value);
  // Attribute 7 fails twice for different reasons: first it is not set, then the general setter
  // has stored 1000 bytes, which the typed getter refuses because it wants 1024.
  EXPECT_FALSE(F()->GetKeyContainerAttribute7(key, out));
  ASSERT_TRUE(Set(key, 7, Bytes(1000, 1)));
  EXPECT_FALSE(F()->GetKeyContainerAttribute7(key, out));

  // The values go into the system's own container and come back with the key.
  Blob container = {0, nullptr};
  ASSERT_TRUE(F()->CreateKeyContainer(key, "secret", &container));
  PKIRef<IPKIPrivateKey> opened;
  DWORD kind = 0;
  ASSERT_TRUE(F()->OpenKeyContainerEx(&container, "secret", FALSE, &kind, opened.out()));
  // The opened key is read after the blob is released, so it must not depend on the blob's memory.
  F()->FreeBlob(&container);
  ASSERT_TRUE(F()->GetKeyContainerAttribute6(opened.get(), out));
  EXPECT_EQ(Bytes(out, out + 1024), value);
  EXPECT_EQ(Get(opened.get(), 7), Bytes(1000, 1));
}

TEST_F(KeyAttributes, ContainerKindFollowsKeysAndMarker) {
  IPKIPrivateKey* ec = m_env.PrivateKeyInfo(s_dir->Read("ecA.p8"));
  ASSERT_NE(ec, nullptr);
  m_keys.emplace_back(ec);
  IPKIPrivateKey* zero = National();
  // The marker is eight bytes. All zero counts the same as no marker and gives kind 2, while a 1
  // in the last byte gives kind 3.
  ASSERT_TRUE(Set(zero, 5, Bytes(8, 0)));
  IPKIPrivateKey* marked = National();
  ASSERT_TRUE(Set(marked, 5, Bytes{0, 0, 0, 0, 0, 0, 0, 1}));
  IPKIPrivateKey* plain = National();
  // The mask limits which keys may decide the kind. Mask 7 lets both sorts answer; 6 lacks the
  // lowest bit, so the marked national key gives 0, and 1 has only that bit, so the ECDSA key
  // gives 0.
  struct Row {
    const char* what;
    IPKIPrivateKey* key;
    DWORD mask, kind;
  } rows[] = {
      {"ECDSA only", ec, 7, 1},      {"national, zero marker", zero, 7, 2}, {"national, marker set", marked, 7, 3},
      {"national, no marker", plain, 7, 2}, {"national, not asked", marked, 6, 0}, {"ECDSA, not asked", ec, 1, 0},
  };
  for (const Row& r : rows) {
    // No row expects 9, so a call that succeeds without writing the kind is noticed.
    DWORD kind = 9;
    EXPECT_TRUE(F()->GetKeyContainerFormatKind(r.key, r.mask, &kind)) << r.what;
    EXPECT_EQ(kind, r.kind) << r.what;
  }
}

TEST_F(KeyAttributes, KeyListsAnswerByTheirEntries) {
  IPKIPrivateKey* rsa = m_env.PrivateKeyInfo(s_dir->Read("rsaA.p8"));
  ASSERT_NE(rsa, nullptr);
  m_keys.emplace_back(rsa);
  IPKIPrivateKey* national = National();
  IPKIPrivateKey* list = NewKey();
  PKIRef<IPKIPrivateKey3> list3;
  ASSERT_EQ(list->QueryInterface(PKI_IID_KEY_LIST, list3.outVoid()), 0u);
  ASSERT_EQ(list3->AddEntry(rsa, nullptr), 0u);
  ASSERT_EQ(list3->AddEntry(national, nullptr), 0u);
  DWORD mask = 0;
  ASSERT_TRUE(F()->GetKeyContainerKeyMask(list, &mask));
  // The RSA key and the national key each add their own bit, 1 | 2 = 3.
  EXPECT_EQ(mask, 3u);
  EXPECT_FALSE(F()->HasKeyContainerMarkedEntry(list));
  // The attribute is set on the entry after it was added, and the list sees the change. Four zero
  // bytes are no mark; one byte that is not zero, here the third, is enough.
  ASSERT_TRUE(Set(national, 8, Bytes{0, 0, 0, 0}));
  EXPECT_FALSE(F()->HasKeyContainerMarkedEntry(list));
  ASSERT_TRUE(Set(national, 8, Bytes{0, 0, 1, 0}));
  EXPECT_TRUE(F()->HasKeyContainerMarkedEntry(list));
}

// The legacy blob: form, key length, key, identifier length, identifier text.
Bytes Legacy(const char* form, const Bytes& key, const std::string& idText) {
  Bytes b{(BYTE)form[0], (BYTE)form[1]};
  auto put32 = [&](size_t v) {
    // Lengths are written lowest byte first: 40 becomes 28 00 00 00.
    for (int i = 0; i < 4; ++i) b.push_back((BYTE)(v >> (8 * i)));
  };
  put32(key.size());
  b.insert(b.end(), key.begin(), key.end());
  put32(idText.size());
  b.insert(b.end(), idText.begin(), idText.end());
  return b;
}

std::string Hex(const BYTE* id, size_t n) {
  std::string s;
  char two[3];
  for (size_t i = 0; i < n; ++i) {
    // Two digits with a leading zero, so 0x0A gives "0A" and 32 bytes always give 64 characters.
    snprintf(two, sizeof two, "%02X", id[i]);
    s += two;
  }
  return s;
}

TEST_F(KeyAttributes, LegacyBlobAroundAContainerOpensThroughIt) {
  Blob container = {0, nullptr};
  ASSERT_TRUE(F()->CreateKeyContainer(National(), "secret", &container));
  Bytes inner(container.data, container.data + container.length);
  F()->FreeBlob(&container);
  std::string text = Hex(m_id, 32) + " trailing text is ignored";
  Bytes blob = Legacy("QL", inner, text);
  Blob b = AsBlob(blob);
  PKIRef<IPKIPrivateKey> key;
  DWORD kind = 0;
  ASSERT_TRUE(F()->OpenKeyContainerEx(&b, "secret", TRUE, &kind, key.out()));
  // Kind 5 reports the legacy form, not the kind of the container inside it. The identifier then
  // comes back on entry 0.
  EXPECT_EQ(kind, 5u);
  BOOL hasId = FALSE;
  BYTE id[32];
  ASSERT_TRUE(F()->GetKeyContainerEntryByIndex(key.get(), 0, nullptr, nullptr, &hasId, id));
  EXPECT_TRUE(hasId);
  EXPECT_EQ(memcmp(id, m_id, 32), 0);

  // Each row breaks one condition. Dropping the first digit leaves 63 of 64, and the length bytes
  // FF FF 00 00 claim 65535 bytes where only five follow.
  struct Row {
    const char* what;
    Bytes blob;
    const char* password;
  } rows[] = {
      {"wrong password", blob, "wrong"},
      {"seven bytes that are no container", Legacy("QL", Bytes(7, 0x33), Hex(m_id, 32)), "secret"},
      {"identifier text of 63 characters", Legacy("QL", inner, Hex(m_id, 32).substr(1)), "secret"},
      {"the BZ form", Legacy("BZ", Bytes(40, 0x33), Hex(m_id, 32)), "secret"},
      {"key length past the end", Bytes{'Q', 'L', 0xFF, 0xFF, 0, 0, 1, 2, 3, 4, 5}, "secret"},
  };
  for (const Row& r : rows) {
    Blob rb = AsBlob(r.blob);
    PKIRef<IPKIPrivateKey> none;
    BYTE out[32];
    EXPECT_FALSE(F()->DecryptLegacyKeyBlob(&rb, r.password, none.out(), out)) << r.what;
    // A refused blob must also leave the output reference empty, not just return FALSE.
    EXPECT_FALSE(none) << r.what;
  }
}

}  // namespace

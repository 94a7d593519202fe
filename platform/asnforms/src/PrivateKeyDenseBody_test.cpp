// The dense keys' element of the key body: it travels with the rest, bodies
// made before it existed read and write to the same bytes, and a broken
// element is refused with a result.

#include <gtest/gtest.h>

#include <string>

#include "DenseParameters.h"
#include "DerBuilder.h"
#include "Dstu4145DenseRecord.h"
#include "KeyObjects.h"
#include "PrivateKey.h"
#include "TempFolder.h"
#include "VectorFile.h"

namespace {

using ovtest::Bytes;
using ovtest::Seq;
using ovtest::Tlv;

// Checks the dense element of the key body in three ways: a full object must survive encoding and
// decoding, stored bodies without the element must come out with the same bytes, and damaged
// elements must give an error. The helpers build DER by hand, so the broken bodies do not depend
// on the encoder under test. The tests that need dense parameters take them from one curve record.
Bytes Octets(const Bytes& b) { return Tlv(0x04, b); }

Bytes BodyOf(const asn::PrivateKey& key) {
  asn::SecretBytes body;
  EXPECT_EQ(key.EncodeBody(body), 0u);
  return Bytes(body.Data(), body.Data() + body.Size());
}

// Empty when the curve is not found, which the tests assert against before they use the record.
Bytes M257Record() {
  const ovtest::Dstu4145CurveRecord* c = ovtest::Dstu4145CurveNamed("M257_PB");
  return c ? ovtest::Dstu4145DenseRecord(*c) : Bytes();
}

asn::Ref<IPKIPublicValue> PublicValue(const Bytes& record) {
  asn::Ref<IPKIPublicValue> v;
  EXPECT_EQ(asn::NewPublicValue(record, v.out()), 0u);
  return v;
}

TEST(DenseKeyBody, DenseKeysTravelWithTheBody) {
  const Bytes record = M257Record();
  ASSERT_FALSE(record.empty());
  // Different fill bytes for the two keys, so that swapped positions would show.
  const Bytes signing(34, 0x5A), agreement(34, 0xA5), extra{1, 2, 3};
  asn::Ref<asn::PrivateKey> key(new asn::PrivateKey);
  ASSERT_EQ(key->SetDenseKey(signing.data(), (DWORD)signing.size(), PublicValue(record).get()), 0u);
  ASSERT_EQ(key->SetDenseKeyAgreementKey(agreement.data(), (DWORD)agreement.size(), PublicValue(record).get()), 0u);
  ASSERT_EQ(key->SetExtraValue(extra.data(), (DWORD)extra.size()), 0u);
  // No plain signing value is set, so this identifier has to travel inside the dense signing key.
  asn::Ref<IPKIKeyIdentifier> id;
  ASSERT_EQ(asn::DecodeBodyId(Bytes(32, 0x11), id.out()), 0u);
  ASSERT_EQ(key->SetKeyData(id.get()), 0u);
  const Bytes body = BodyOf(*key.get());

  asn::Ref<asn::PrivateKey> back(new asn::PrivateKey);
  ASSERT_EQ(back->DecodeBody(body.data(), body.size()), 0u);
  // Encoding the decoded object again compares all that the body carries in one step; the checks
  // below then read single values back through the getters.
  EXPECT_EQ(BodyOf(*back.get()), body);
  PKIBlob value = {0, nullptr};
  asn::Ref<IPKIPublicValue> parameters;
  ASSERT_EQ(back->GetDenseKeyAgreementKey(&value, parameters.out()), 0u);
  EXPECT_EQ(Bytes(value.data, value.data + value.length), agreement);
  asn::FreeLibraryBlob(&value);
  ASSERT_EQ(parameters->GetPublicValue(&value), 0u);
  EXPECT_EQ(Bytes(value.data, value.data + value.length), record);
  asn::FreeLibraryBlob(&value);
  DWORD flags = 0;
  ASSERT_EQ(back->GetKeyFlags(&flags), 0u);
  // Dense keys alone are enough for the object to report a national key.
  EXPECT_EQ(flags, (DWORD)PKI_KEY_NATIONAL);
}

TEST(DenseKeyBody, BodiesWithoutDenseKeysKeepTheirBytes) {
  // Bodies written before dense keys went into the body.
  for (const char* name : {"key_body_attributes.der", "key_body_oid_attributes.der"}) {
    SCOPED_TRACE(name);
    const Bytes body = ovtest::ReadFile(ovtest::TestDataDir() + "/asnforms/corpus/" + name);
    ASSERT_FALSE(body.empty());
    asn::Ref<asn::PrivateKey> key(new asn::PrivateKey);
    ASSERT_EQ(key->DecodeBody(body.data(), body.size()), 0u);
    EXPECT_EQ(BodyOf(*key.get()), body);
  }
}

// Each row breaks one rule of the element, and only a nonzero result is expected, not a particular
// one.
TEST(DenseKeyBody, BrokenDenseElementsAreRefused) {
  const Bytes record = M257Record();
  ASSERT_FALSE(record.empty());
  const Bytes value = Octets(Bytes(34, 0x5A));
  // 0xA9 is the constructed context tag 9 (0x80 + 0x20 + 9), and 0xA0 below is the signing key's
  // tag 0 inside it.
  auto body = [](const Bytes& dense) { return Seq({Tlv(0xA9, dense)}); };
  auto key = [&](const Bytes& k) { return Seq({Tlv(0xA0, k)}); };
  const Bytes good = Seq({value, Octets(record)});
  // Rows such as the repeated key and the unknown member hold a well-formed key, so they are
  // refused only because bytes are left over once the known members were read.
  struct Row {
    const char* what;
    Bytes body;
  } rows[] = {
      {"short record", body(key(Seq({value, Octets(Bytes(record.begin(), record.begin() + 31))})))},
      {"short identifier", body(key(Seq({value, Octets(record), Octets(Bytes(31, 1))})))},
      {"element after the identifier", body(key(Seq({value, Octets(record), Octets(Bytes(32, 1)), Octets({})})))},
      {"value not an octet string", body(key(Seq({Tlv(0x02, {1}), Octets(record)})))},
      {"empty element", body(Seq({}))},
      {"unknown member", body(Seq({Tlv(0xA0, good), Tlv(0xA3, good)}))},
      {"key twice", body(Seq({Tlv(0xA0, good), Tlv(0xA0, good)}))},
      {"primitive element", Seq({Tlv(0x89, good)})},
      {"extra constructed", body(Seq({Tlv(0xA2, Octets({1}))}))},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // A new object for each row, so nothing decoded earlier can influence the result.
    asn::Ref<asn::PrivateKey> k(new asn::PrivateKey);
    EXPECT_NE(k->DecodeBody(r.body.data(), r.body.size()), 0u);
  }
  // Every cut of the element, with its lengths made right again, is refused.
  const Bytes whole = Seq({Tlv(0xA0, good)});
  asn::Ref<asn::PrivateKey> full(new asn::PrivateKey);
  const Bytes fullBody = body(whole);
  // The uncut element must be accepted first; otherwise the refusals in the loop would prove
  // nothing about the cuts.
  ASSERT_EQ(full->DecodeBody(fullBody.data(), fullBody.size()), 0u);
  // Runs from an empty element to one byte short of the whole. The outer lengths are computed anew
  // for each cut, so only the inner SEQUENCE claims more bytes than it has.
  for (size_t n = 0; n < whole.size(); ++n) {
    const Bytes cut = body(Bytes(whole.begin(), whole.begin() + (long)n));
    asn::Ref<asn::PrivateKey> k(new asn::PrivateKey);
    EXPECT_NE(k->DecodeBody(cut.data(), cut.size()), 0u) << n;
  }
}

}  // namespace

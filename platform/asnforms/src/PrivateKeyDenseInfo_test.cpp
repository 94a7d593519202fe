// A dense national key as a PKCS #8 PrivateKeyInfo: it comes back dense with
// its whole record, and infos whose record, curve or value disagree are
// refused with a result.

#include <gtest/gtest.h>

#include <string>

#include "DenseParameters.h"
#include "DerBuilder.h"
#include "Dstu4145DenseRecord.h"
#include "KeyInfo.h"
#include "PrivateKey.h"

namespace {

using ovtest::Bytes;
using ovtest::Seq;
using ovtest::Tlv;

const char* const kRecordAttribute = "1.3.6.1.4.1.19398.2.12.4";

// An unknown curve name gives empty bytes, so a test has to check the record before it relies on
// it.
Bytes RecordOf(const char* curve) {
  const ovtest::Dstu4145CurveRecord* c = ovtest::Dstu4145CurveNamed(curve);
  return c ? ovtest::Dstu4145DenseRecord(*c) : Bytes();
}

// An info with `parameters`, the value and, when `record` is not empty, the
// record attribute.
Bytes Info(const Bytes& parameters, const Bytes& value, const Bytes& record) {
  Bytes attributes;
  if (!record.empty())
    attributes = Tlv(0xA0, Seq({ovtest::Oid(kRecordAttribute), Tlv(0x31, ovtest::Octets(record))}));
  // The value sits in two nested OCTET STRINGs: the outer one is the private key field of the
  // PrivateKeyInfo, the inner one is what LoadDense reads back.
  return Seq({ovtest::Int(0), Seq({ovtest::Oid(asn::oids::kDstu4145Le), parameters}),
              ovtest::Octets(ovtest::Octets(value)), attributes});
}

// The blob borrows the bytes of `info`; the const_cast is there because PKIBlob has a writable
// pointer.
DWORD Load(asn::PrivateKey& key, const Bytes& info) {
  PKIBlob b = {info.size(), const_cast<BYTE*>(info.data())};
  return key.LoadPrivateKeyInfo(&b);
}

TEST(DenseKeyInfo, ComesBackDenseWithItsRecord) {
  for (const char* curve : {"M257_PB", "M431_PB"}) {
    SCOPED_TRACE(curve);
    const Bytes record = RecordOf(curve);
    ASSERT_FALSE(record.empty());
    // LoadDense takes a value of exactly DenseScalarBytes(record) bytes, so the length is derived
    // from the record and not written out.
    const Bytes value(asn::DenseScalarBytes(record), 0x3C);
    asn::Ref<IPKIPublicValue> object;
    ASSERT_EQ(asn::NewPublicValue(record, object.out()), 0u);
    asn::Ref<asn::PrivateKey> key(new asn::PrivateKey);
    ASSERT_EQ(key->SetDenseKey(value.data(), (DWORD)value.size(), object.get()), 0u);
    asn::SecretBytes info;
    ASSERT_EQ(key->EncodePrivateKeyInfo(PKI_KEY_NATIONAL, info), 0u);
    Bytes parameters;
    ASSERT_TRUE(asn::EncodeDenseParameters(record, parameters));
    // The whole encoding is compared byte for byte with one put together by the test's own DER
    // helpers, so a change of field order or nesting fails here even if the key would still load.
    EXPECT_EQ(Bytes(info.Data(), info.Data() + info.Size()), Info(parameters, value, record));

    asn::Ref<asn::PrivateKey> back(new asn::PrivateKey);
    ASSERT_EQ(Load(*back.get(), Bytes(info.Data(), info.Data() + info.Size())), 0u);
    PKIBlob got = {0, nullptr};
    asn::Ref<IPKIPublicValue> gotParameters;
    ASSERT_EQ(back->GetDenseKey(&got, gotParameters.out()), 0u);
    EXPECT_EQ(Bytes(got.data, got.data + got.length), value);
    asn::FreeLibraryBlob(&got);
    Bytes gotRecord;
    ASSERT_EQ(asn::RecordOfPublicValue(gotParameters.get(), gotRecord), 0u);
    EXPECT_EQ(gotRecord, record);
    DWORD flags = 0;
    ASSERT_EQ(back->GetKeyFlags(&flags), 0u);
    EXPECT_TRUE(flags & PKI_KEY_NATIONAL);
  }
}

TEST(DenseKeyInfo, DisagreeingInfosAreRefused) {
  const Bytes record = RecordOf("M257_PB"), other = RecordOf("M431_PB");
  Bytes parameters, otherParameters;
  ASSERT_TRUE(asn::EncodeDenseParameters(record, parameters));
  ASSERT_TRUE(asn::EncodeDenseParameters(other, otherParameters));
  const Bytes value(asn::DenseScalarBytes(record), 0x3C);
  Bytes changedB = record;
  // Byte 32 lies outside bytes 20 to 27, which SameCurve leaves out of its comparison. A flip
  // inside that range would not make the record disagree with the parameters.
  changedB[32] ^= 1;  // the first byte of b
  // Each row departs from a loadable info in one part, so a row that loads points at the check
  // that let it through. The 24 bytes of the short record, for example, fail SameCurve on size.
  const struct {
    const char* name;
    Bytes info;
  } rows[] = {
      {"record of another curve", Info(parameters, value, other)},
      {"record with another b", Info(parameters, value, changedB)},
      {"short value", Info(parameters, Bytes(value.begin(), value.end() - 1), record)},
      {"empty value", Info(parameters, Bytes(), record)},
      {"short record", Info(parameters, value, Bytes(record.begin(), record.begin() + 24))},
      {"record of plain parameters", Info(ovtest::Oid("1.2.804.2.1.1.1.1.3.1.1.2.6"), value, record)},
      {"parameters of another curve", Info(otherParameters, value, record)},
  };
  for (const auto& row : rows) {
    asn::Ref<asn::PrivateKey> key(new asn::PrivateKey);
    EXPECT_NE(Load(*key.get(), row.info), 0u) << row.name;
    // A refused load must also leave no dense key behind in the object.
    PKIBlob got = {0, nullptr};
    EXPECT_NE(key->GetDenseKey(&got, nullptr), 0u) << row.name;
  }
}

TEST(DenseKeyInfo, KeyWithoutItsValueIsNotWritten) {
  const Bytes record = RecordOf("M257_PB");
  asn::Ref<IPKIPublicValue> object;
  ASSERT_EQ(asn::NewPublicValue(record, object.out()), 0u);
  asn::Ref<asn::PrivateKey> key(new asn::PrivateKey);
  // Parameters without a value are accepted, as for a key whose value stays on a device. Writing
  // such a key out then stops at the empty value in EncodeDenseInfo.
  ASSERT_EQ(key->SetDenseKey(nullptr, 0, object.get()), 0u);
  asn::SecretBytes info;
  EXPECT_EQ(key->EncodePrivateKeyInfo(PKI_KEY_NATIONAL, info), (DWORD)PKI_E_ABSENT);
}

}  // namespace

// The signature-value object keeps each form apart, round-trips through its
// DER encoding and refuses encodings of no form.

#include "SignatureValueObject.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace asn;
using der::Bytes;

namespace {

// Copies the encoding out before FreeLibraryBlob releases it, so the returned bytes belong to the
// test.
Bytes Encoded(SignatureValueObject& v) {
  PKIBlob out = {0, nullptr};
  EXPECT_EQ(v.Encode(&out), 0u);
  Bytes b(out.data, out.data + out.length);
  FreeLibraryBlob(&out);
  return b;
}

// The const_cast only fits PKIBlob's field type; Decode takes the blob as const.
DWORD DecodeBytes(SignatureValueObject& v, const Bytes& b) {
  PKIBlob in = {b.size(), const_cast<uint8_t*>(b.data())};
  return v.Decode(&in);
}

TEST(SignatureValueObject, FormsEncodeAsTheirAlternativesAndComeBack) {
  const BYTE bytes[3] = {0xA1, 0xB2, 0xC3};
  Ref<SignatureValueObject> v(new SignatureValueObject);
  ASSERT_EQ(v->SetNationalValue(bytes, 24), 0u);
  // Tag 0x80, four content bytes, a zero count of unused bits, then the value.
  EXPECT_EQ(Encoded(*v.get()), (Bytes{0x80, 0x04, 0x00, 0xA1, 0xB2, 0xC3}));
  // 20 bits need three bytes with 24 - 20 = 4 bits unused, so the last byte 0xC3 becomes 0xC0.
  ASSERT_EQ(v->SetRSAValue(bytes, 20), 0u);  // four unused bits, cleared
  Bytes rsa = Encoded(*v.get());
  EXPECT_EQ(rsa, (Bytes{0x81, 0x04, 0x04, 0xA1, 0xB2, 0xC0}));

  Ref<SignatureValueObject> back(new SignatureValueObject);
  ASSERT_EQ(DecodeBytes(*back.get(), rsa), 0u);
  BYTE out[3] = {0};
  DWORD length = sizeof out, bits = 0;
  EXPECT_EQ(back->GetNationalValue(out, &length, &bits), (DWORD)PKI_E_ABSENT);
  ASSERT_EQ(back->GetRSAValue(out, &length, &bits), 0u);
  EXPECT_EQ(bits, 20u);
  EXPECT_EQ(length, 3u);
  EXPECT_EQ(out[2], 0xC0);
  // A capacity of 2 is one short; the call fails but still stores the needed 3 in length.
  length = 2;
  EXPECT_EQ(back->GetRSAValue(out, &length, nullptr), (DWORD)PKI_E_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, 3u);

  BYTE record[SignatureValueObject::kECDSARecordSize];
  for (size_t i = 0; i < sizeof record; ++i) record[i] = (BYTE)i;
  ASSERT_EQ(v->SetECDSAValue(record), 0u);
  Bytes ecdsa = Encoded(*v.get());
  // The record is encoded without an unused-bits byte: 152 is above 127, so its length takes two
  // bytes (0x81 0x98), which with the tag makes a 3-byte header.
  ASSERT_EQ(ecdsa.size(), 3 + sizeof record);
  EXPECT_EQ(ecdsa[0], 0x82);
  // back still holds the RSA value here, so this also shows that a decode replaces the earlier
  // form.
  ASSERT_EQ(DecodeBytes(*back.get(), ecdsa), 0u);
  BYTE again[SignatureValueObject::kECDSARecordSize] = {0};
  ASSERT_EQ(back->GetECDSAValue(again), 0u);
  EXPECT_EQ(memcmp(again, record, sizeof record), 0);
}

TEST(SignatureValueObject, RefusesWhatIsNoForm) {
  const Bytes cases[] = {
      {0x03, 0x02, 0x00, 0x01},        // a plain BIT STRING
      {0x83, 0x02, 0x00, 0x01},        // an unknown alternative
      {0xA0, 0x02, 0x00, 0x01},        // a constructed one
      {0x80, 0x02, 0x00},              // cut short
      {0x80, 0x02, 0x01, 0x01},        // unused bits not zero
      {0x82, 0x02, 0x00, 0x01},        // an ECDSA record of the wrong size
      {0x80, 0x02, 0x00, 0x01, 0x00},  // bytes after the value
  };
  for (const Bytes& b : cases) {
    Ref<SignatureValueObject> v(new SignatureValueObject);
    // The first byte is printed to tell which case failed.
    EXPECT_NE(DecodeBytes(*v.get(), b), 0u) << (int)b[0];
    BYTE out[4];
    DWORD length = sizeof out;
    // A refused decode must leave a new object empty: PKI_E_ABSENT here would mean that some other
    // form had been stored.
    EXPECT_EQ(v->GetNationalValue(out, &length, nullptr), (DWORD)PKI_E_EMPTY);
  }
}

}  // namespace

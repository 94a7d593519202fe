// COSE_Sign1 messages as bytes: the layout written, the structure signed,
// messages read back, the ones refused, and the signature's r and s in the
// provider's records at each curve's order length.

#include "documents/COSESign.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "RefHolder.h"
#include "VectorFile.h"
#include "algointl/IntlRecords.h"

namespace {

using ov::RefHolder;
using Bytes = std::vector<BYTE>;

std::string BufferHex(IJSONMemoryBuffer* b) { return ovtest::ToLowerHex(b->GetData(), (size_t)b->GetSize()); }

const std::string kKeyID = "0102030405060708";
// Keys that are decimal strings in JSON travel as CBOR integers: "1" becomes 01 and "4" becomes
// 04. The number 86 is above 23, so it takes two bytes, 18 56. The whole is 12 bytes, hence the 4c
// in front of it below.
const std::string kPayload = "{\"1\":\"issuer\",\"4\":86}";
// The payload's CBOR and the protected header of ES256 with the key id.
const std::string kPayloadCBOR = "a2016669737375657204" "1856";
// a2 is a map of two, 01 26 the algorithm label with -7, and 04 48 the key identifier label with
// the head of an eight-byte string: 13 bytes, hence the 4d used below.
const std::string kHeader = "a201260448" + kKeyID;

// An empty keyID is passed as null and zero, which makes a message without a key identifier. The
// returned pointer is null if Create failed.
std::unique_ptr<COSESign> Made(DWORD algorithm, const std::string& keyID) {
  const Bytes id = ovtest::FromHex(keyID);
  COSESign* p = nullptr;
  EXPECT_TRUE(COSESign::Create(algorithm, id.empty() ? nullptr : id.data(), id.size(), kPayload.data(),
                               kPayload.size(), &p));
  return std::unique_ptr<COSESign>(p);
}

TEST(COSESign, TheMessageAndTheSignedStructureByteForByte) {
  auto sign = Made(256, kKeyID);
  ASSERT_TRUE(sign);
  RefHolder<IJSONMemoryBuffer> tbs;
  ASSERT_TRUE(sign->GetToBeSigned(tbs.out()));
  // The array head is 84, 6a opens the ten characters of Signature1, and 40 is the empty external
  // data between the header and the payload.
  EXPECT_EQ(BufferHex(tbs.get()), "84" "6a5369676e617475726531" "4d" + kHeader + "40" "4c" + kPayloadCBOR);
  RefHolder<IJSONMemoryBuffer> none;
  EXPECT_FALSE(sign->Encode(none.out())) << "no signature yet";
  const Bytes signature(64, 0xAB);
  ASSERT_TRUE(sign->SetSignature(signature.data(), signature.size()));
  RefHolder<IJSONMemoryBuffer> message;
  ASSERT_TRUE(sign->Encode(message.out()));
  EXPECT_EQ(BufferHex(message.get()), "d284" "4d" + kHeader + "a0" "4c" + kPayloadCBOR + "5840" + ovtest::ToLowerHex(signature.data(), 64));

  // Without a key id the header is the algorithm alone; each label.
  const struct {
    // A negative CBOR integer is stored as -1 minus its value: -7 gives 6 and fits the head as 26,
    // while -35 gives 34 and needs 38 22.
    DWORD algorithm;
    std::string header;
  } headers[] = {{256, "a10126"}, {384, "a1013822"}, {512, "a1013823"}};
  for (const auto& h : headers) {
    auto bare = Made(h.algorithm, "");
    ASSERT_TRUE(bare->GetToBeSigned(tbs.out()));
    const BYTE length = (BYTE)(0x40 + h.header.size() / 2);
    // The first 26 hex digits are 84, 6a, the ten characters and the header's length byte, 13
    // bytes in all; the rest of the compared part is the header.
    EXPECT_EQ(BufferHex(tbs.get()).substr(0, 26 + h.header.size()), "846a5369676e617475726531" + ovtest::ToLowerHex(&length, 1) + h.header)
        << h.algorithm;
  }
  // Create accepts 200; the failure comes when GetToBeSigned has to build the header.
  auto odd = Made(200, "");
  EXPECT_FALSE(odd->GetToBeSigned(tbs.out())) << "no label for the algorithm";
}

TEST(COSESign, AParsedMessageGivesBackWhatWasSigned) {
  const std::string signature = std::string(128, 'c');
  const Bytes message = ovtest::FromHex("d284" "4d" + kHeader + "a0" "4c" + kPayloadCBOR + "5840" + signature);
  COSESign* p = nullptr;
  ASSERT_TRUE(COSESign::Parse(message.data(), message.size(), &p));
  std::unique_ptr<COSESign> sign(p);
  DWORD algorithm = 0;
  ASSERT_TRUE(sign->GetAlgorithm(&algorithm));
  EXPECT_EQ(algorithm, 256u);
  BYTE* id = nullptr;
  size_t cb = 0;
  ASSERT_TRUE(sign->GetKeyID(&id, &cb));
  EXPECT_EQ(ovtest::ToLowerHex(id, cb), kKeyID);
  JSONFreeMemory(id);
  RefHolder<IJSONMemoryBuffer> text;
  ASSERT_TRUE(sign->GetPayloadText(text.out()));
  EXPECT_EQ(std::string((const char*)text->GetData(), (size_t)text->GetSize()), "{\"1\":\"issuer\",\"4\":86}");
  RefHolder<IJSONMemoryBuffer> again;
  // Encode writes the stored header, payload and signature without re-encoding their contents, so
  // the result matches the input byte for byte.
  ASSERT_TRUE(sign->Encode(again.out()));
  EXPECT_EQ(BufferHex(again.get()), ovtest::ToLowerHex(message.data(), message.size()));

  // A peer's header in another order is signed as it came.
  const std::string other = "a20448" + kKeyID + "0126";
  const Bytes peer = ovtest::FromHex("d284" "4d" + other + "a0" "4c" + kPayloadCBOR + "5840" + signature);
  ASSERT_TRUE(COSESign::Parse(peer.data(), peer.size(), &p));
  sign.reset(p);
  RefHolder<IJSONMemoryBuffer> tbs;
  ASSERT_TRUE(sign->GetToBeSigned(tbs.out()));
  EXPECT_NE(BufferHex(tbs.get()).find("4d" + other), std::string::npos);
  // A changed algorithm drops the header read.
  ASSERT_TRUE(sign->SetAlgorithm(384));
  ASSERT_TRUE(sign->GetToBeSigned(tbs.out()));
  // The rebuilt header puts the algorithm first again and has 14 bytes, hence 4e, because -35
  // takes one byte more than -7.
  EXPECT_NE(BufferHex(tbs.get()).find("4e" "a2013822" "0448" + kKeyID), std::string::npos);
}

TEST(COSESign, MessagesThatAreRefused) {
  const std::string sig = "5840" + std::string(128, 'c');
  const std::string payload = "4c" + kPayloadCBOR;
  // The rows break the layout at different points. In 43a10127 the value is -8, which AlgorithmOf
  // does not know; 58ff claims 255 header bytes where 13 follow, and 5841 claims 65 signature
  // bytes where 64 follow.
  const struct {
    const char* why;
    std::string hex;
  } rows[] = {
      {"no tag", "84" "4d" + kHeader + "a0" + payload + sig},
      {"another tag", "d184" "4d" + kHeader + "a0" + payload + sig},
      {"an array of three", "d283" "4d" + kHeader + "a0" + payload},
      {"an unprotected header", "d284" "4d" + kHeader + "a10126" + payload + sig},
      {"no unprotected header", "d284" "4d" + kHeader},
      {"an unknown algorithm", "d284" "43a10127" "a0" + payload + sig},
      {"an algorithm as text", "d284" "48a101654553323536" "a0" + payload + sig},
      {"another label", "d284" "43a10301" "a0" + payload + sig},
      {"the algorithm twice", "d284" "45a201260126" "a0" + payload + sig},
      {"the key id twice", "d284" "47a2044101044102" "a0" + payload + sig},
      {"bytes after the header map", "d284" "44a1012600" "a0" + payload + sig},
      {"a header that is no map", "d284" "4126" "a0" + payload + sig},
      {"an empty header string", "d284" "40" "a0" + payload + sig},
      {"a header longer than the message", "d284" "58ff" + kHeader},
      {"no signature", "d284" "4d" + kHeader + "a0" + payload},
      {"an empty signature", "d284" "4d" + kHeader + "a0" + payload + "40"},
      {"a detached payload", "d284" "4d" + kHeader + "a0" "f6" + sig},
      {"a signature past the end", "d284" "4d" + kHeader + "a0" + payload + "5841" + std::string(128, 'c')},
      {"nothing", ""},
  };
  for (const auto& row : rows) {
    const Bytes b = ovtest::FromHex(row.hex);
    COSESign* p = nullptr;
    EXPECT_FALSE(COSESign::Parse(b.data(), b.size(), &p)) << row.why;
  }
  // Bytes after the signature are not the message's.
  const Bytes tail = ovtest::FromHex("d284" "4d" + kHeader + "a0" + payload + sig + "ffff");
  COSESign* p = nullptr;
  ASSERT_TRUE(COSESign::Parse(tail.data(), tail.size(), &p));
  delete p;
  // A payload with bytes after its item is signed, but its text would not
  // be all that was signed.
  const Bytes trailing = ovtest::FromHex("d284" "4d" + kHeader + "a0" "4d" + kPayloadCBOR + "00" + sig);
  // Decode does not look inside the payload, so 4d with the 12-byte item and a 00 is accepted;
  // GetPayloadValue then finds 12 of 13 bytes used and fails.
  ASSERT_TRUE(COSESign::Parse(trailing.data(), trailing.size(), &p));
  std::unique_ptr<COSESign> sign(p);
  RefHolder<IJSONMemoryBuffer> text;
  EXPECT_FALSE(sign->GetPayloadText(text.out()));
}

// An ECDSA parameters record holding only what the sizes come from.
Bytes CurveRecord(DWORD fieldBits, const std::string& orderHex) {
  // The tag carries the field size in bits and bN the order as words, so 521 bits take 17 words of
  // four bytes.
  Bytes record(INTL_ECDSA_PARAMETERS_SIZE, 0);
  IntlECDSAParameters p = {};
  p.dwFieldTag = INTL_ECDSA_PRIME_FIELD_TAG + fieldBits;
  const Bytes order = ovtest::FromHex(orderHex);
  EXPECT_TRUE(intl::WordsFromBigEndian(order.data(), order.size(), intl::WordCount(fieldBits), p.bN));
  memcpy(record.data(), &p, sizeof p);
  return record;
}

const std::string kP256Order = "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551";
// 521 bits are 65 bytes and one bit, so the order has 66 bytes and its first is 01.
const std::string kP521Order = "01" + std::string(64, 'f') +
                               "fa51868783bf2f966b7fcc0148f709a5d03bb5c9b8899c47aebb6fb71e91386409";

TEST(COSESign, RAndSHaveTheLengthOfTheCurveOrder) {
  COSECurveSize p256, p521;
  ASSERT_TRUE(COSECurveSizeOf(CurveRecord(256, kP256Order).data(), &p256));
  ASSERT_TRUE(COSECurveSizeOf(CurveRecord(521, kP521Order).data(), &p521));
  EXPECT_EQ(p256.dwWords, 8u);
  EXPECT_EQ(p256.cbOrder, 32u);
  EXPECT_EQ(p521.dwWords, 17u);
  EXPECT_EQ(p521.cbOrder, 66u);  // ES512's r and s: 132 bytes in all
  COSECurveSize none;
  EXPECT_FALSE(COSECurveSizeOf(CurveRecord(256, "00").data(), &none));

  // r and s of P-521 with their top bits set survive both ways.
  auto sign = Made(512, kKeyID);
  // Both numbers are 66 bytes with a leading 01, which sets bit 520, the highest of the field;
  // their different contents would show r and s swapped.
  const std::string r = "01" + std::string(130, 'e'), s = "01" + std::string(128, '7') + "01";
  BYTE record[INTL_ECDSA_SIGNATURE_SIZE] = {};
  ASSERT_TRUE(intl::WordsFromBigEndian(ovtest::FromHex(r).data(), 66, 17, record));
  ASSERT_TRUE(intl::WordsFromBigEndian(ovtest::FromHex(s).data(), 66, 17, record + INTL_EC_FIELD_SIZE));
  ASSERT_TRUE(sign->SetSignatureRS(p521, record));
  RefHolder<IJSONMemoryBuffer> message;
  ASSERT_TRUE(sign->Encode(message.out()));
  const std::string hex = BufferHex(message.get());
  // The signature is last in the message: 58 84 and 132 bytes make 134 bytes, or twice as many hex
  // digits.
  EXPECT_EQ(hex.substr(hex.size() - 2 * 134), "5884" + r + s);
  // back starts uninitialised, so the full comparison also checks that GetSignatureRS zeroes the
  // space beyond the curve's words.
  BYTE back[INTL_ECDSA_SIGNATURE_SIZE];
  ASSERT_TRUE(sign->GetSignatureRS(p521, back));
  EXPECT_EQ(ovtest::ToLowerHex(back, sizeof back), ovtest::ToLowerHex(record, sizeof record));
  // Read for another curve, the signature has the wrong length.
  EXPECT_FALSE(sign->GetSignatureRS(p256, back));
  // A number longer than the order does not fit the message.
  BYTE wide[INTL_ECDSA_SIGNATURE_SIZE] = {};
  // These 67 bytes fit the record's 17 words, 68 bytes, but not the 66 bytes of the order's
  // length, so the conversion passes and SetSignatureRS must refuse.
  ASSERT_TRUE(intl::WordsFromBigEndian(ovtest::FromHex("02" + r).data(), 67, 17, wide));
  EXPECT_FALSE(sign->SetSignatureRS(p521, wide));
}

}  // namespace

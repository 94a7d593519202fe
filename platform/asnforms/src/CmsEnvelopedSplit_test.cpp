// Split EnvelopedData: encoded without its encrypted bytes, located again in
// every prefix of the encoding, set up from the prefix, and whole again once
// the encrypted bytes are put at the offset found.

#include <gtest/gtest.h>

#include "CmsContentInfo.h"
#include "CmsEnvelopedData.h"
#include "CmsSplitTestSupport.h"

namespace asn {
namespace {

using der::Bytes;
using splittest::Joined;
using splittest::Take;

Bytes AlgorithmDer(const char* oid, const Bytes& params) { return der::EncodeSequence({der::EncodeOidElement(oid), params}); }

// One key-transport recipient, AES-256-CBC, with or without originator
// certificates and with the encrypted bytes given (or none).
Bytes Envelope(bool originator, const Bytes* encrypted) {
  Bytes name = der::EncodeSequence({der::EncodeSet(
      {der::EncodeSequence({der::EncodeOidElement("2.5.4.3"), der::Encode(der::Universal(der::kUtf8String),
                                                                            (const uint8_t*)"Split CA", 8)})},
      true)});
  Bytes ktri = der::EncodeSequence({der::EncodeInteger(0), der::EncodeSequence({name, der::EncodeInteger(77)}),
                                    AlgorithmDer("1.2.840.113549.1.1.1", der::EncodeNull()),
                                    der::EncodeOctetString(Bytes(256, 0x11))});
  std::vector<Bytes> eci{der::EncodeOidElement("1.2.840.113549.1.7.1"),
                         AlgorithmDer("2.16.840.1.101.3.4.1.42", der::EncodeOctetString(Bytes(16, 0x0F)))};
  if (encrypted) eci.push_back(der::Encode(der::Context(0, false), *encrypted));
  std::vector<Bytes> parts{der::EncodeInteger(originator ? 2 : 0)};
  if (originator) {
    Bytes cert = der::EncodeSequence({der::EncodeInteger(1)});
    parts.push_back(der::Encode(der::Context(0, true), der::Encode(der::Context(0, true), cert)));
  }
  parts.push_back(der::EncodeSet({ktri}, false));
  parts.push_back(der::EncodeSequence(eci));
  return der::EncodeSequence(parts);
}

Bytes Encrypted(size_t n) {
  Bytes c(n);
  for (size_t i = 0; i < n; ++i) c[i] = (uint8_t)(i * 13 + 5);
  return c;
}

Ref<CmsEnvelopedData> Declared(bool originator, uint64_t length) {
  Bytes head = Envelope(originator, nullptr);
  Ref<CmsEnvelopedData> ed(new CmsEnvelopedData);
  PKIBlob b{(DWORD)head.size(), head.data()};
  EXPECT_EQ(ed->Decode(&b), 0u);
  EXPECT_EQ(ed->DeclareContentLength(length), 0u);
  return Ref<CmsEnvelopedData>(ed.Detach());
}

struct Case {
  size_t length;
  bool originator;
};

class SplitEnvelopedData : public ::testing::TestWithParam<Case> {};

TEST_P(SplitEnvelopedData, EncryptedBytesBelongAtTheOffsetFound) {
  const Bytes encrypted = Encrypted(GetParam().length);
  Ref<CmsEnvelopedData> ed = Declared(GetParam().originator, encrypted.size());
  PKIBlob b{0, nullptr};
  ASSERT_EQ(ed->Encode(&b), 0u);
  Bytes split = Take(b);

  Ref<CmsEnvelopedData> fresh(new CmsEnvelopedData);
  PKIBlob prefix{(DWORD)split.size(), split.data()};
  ULONGLONG start = 9, offset = 0, end = 0, needed = 9;
  ASSERT_EQ(fresh->LocateContent(&prefix, &start, &offset, &end, &needed), 0u);
  EXPECT_EQ(start, 0u);
  EXPECT_EQ(needed, 0u);
  EXPECT_EQ(end, split.size() + encrypted.size());
  // Set up on the prefix: its recipient and cipher are known.
  DWORD count = 0, kind = 0;
  EXPECT_EQ(fresh->GetRecipientInfoCount(&count), 0u);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(fresh->GetContentEncryptionKind(&kind), 0u);
  EXPECT_EQ(kind, (DWORD)PKI_CIPHER_AES256);

  // Joined, it is the envelope with those encrypted bytes, byte for byte.
  Bytes whole = Joined(split, offset, encrypted);
  EXPECT_EQ(whole, Envelope(GetParam().originator, &encrypted));

  // The declared object finds the same place; another length is refused.
  ULONGLONG offset2 = 0, end2 = 0;
  EXPECT_EQ(ed->LocateDeclared(&prefix, &offset2, &end2, &needed), 0u);
  EXPECT_EQ(offset2, offset);
  EXPECT_EQ(end2, end);
  Ref<CmsEnvelopedData> other = Declared(false, encrypted.size() + 1);
  EXPECT_EQ(other->LocateDeclared(&prefix, &offset2, &end2, &needed), (DWORD)PKI_E_BAD_ENCODING);
}

INSTANTIATE_TEST_SUITE_P(Lengths, SplitEnvelopedData,
                         ::testing::Values(Case{0, false}, Case{16, true}, Case{112, false}, Case{128, true},
                                           Case{304, false}, Case{70000, true}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::to_string(info.param.length) + (info.param.originator ? "_originator" : "");
                         });

TEST(SplitEnvelopedDataPrefix, EveryShortPrefixAsksForMore) {
  Ref<CmsEnvelopedData> ed = Declared(true, 1000);
  PKIBlob b{0, nullptr};
  ASSERT_EQ(ed->Encode(&b), 0u);
  splittest::ExpectEveryShortPrefixAsksForMore<CmsEnvelopedData>(Take(b));
}

TEST(SplitEnvelopedDataPrefix, RefusedForms) {
  ULONGLONG s, o, e, n;
  Ref<CmsEnvelopedData> fresh(new CmsEnvelopedData);
  // Without encrypted content there is nothing to find.
  Bytes detached = Envelope(false, nullptr);
  PKIBlob d{(DWORD)detached.size(), detached.data()};
  EXPECT_EQ(fresh->LocateContent(&d, &s, &o, &e, &n), (DWORD)PKI_E_ABSENT);
  EXPECT_EQ(fresh->LocateDeclared(&d, &o, &e, &n), (DWORD)PKI_E_EMPTY);
  // Indefinite lengths (a streamed envelope) hold the content in fragments.
  Bytes streamed = {0x30, 0x80, 0x02, 0x01, 0x00, 0x31, 0x00, 0x00, 0x00};
  PKIBlob st{(DWORD)streamed.size(), streamed.data()};
  EXPECT_EQ(fresh->LocateContent(&st, &s, &o, &e, &n), (DWORD)PKI_E_BAD_ENCODING);
  // A length whose end overflows 64 bits when added to the offset.
  Bytes huge = {0x30, 0x88, 0x3F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0x88,
                0x3F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  PKIBlob h{(DWORD)huge.size(), huge.data()};
  EXPECT_EQ(fresh->LocateContent(&h, &s, &o, &e, &n), (DWORD)PKI_E_MORE_INPUT);
  EXPECT_GT(n, 0u);
  // Encrypted content in fragments (a constructed [0]) is refused.
  const Bytes sixteen = Encrypted(16);
  Bytes fragmented = Envelope(false, &sixteen);
  ASSERT_EQ(fragmented[fragmented.size() - 18], 0x80);
  fragmented[fragmented.size() - 18] = 0xA0;
  PKIBlob p{(DWORD)fragmented.size(), fragmented.data()};
  EXPECT_EQ(fresh->LocateContent(&p, &s, &o, &e, &n), (DWORD)PKI_E_BAD_ENCODING);
}

TEST(SplitEnvelopedContentInfo, InnerOffsetPlusContentOffset) {
  const Bytes encrypted = Encrypted(4320);
  Ref<CmsEnvelopedData> ed = Declared(false, encrypted.size());
  splittest::SplitContentInfo split;
  ASSERT_NO_FATAL_FAILURE(splittest::EncodeSplitInContentInfo(cms::kEnvelopedData, ed.get(), encrypted, &split));
  Ref<IPKIEnvelopedData> inside;
  ASSERT_EQ(split.decoded->GetContent(PKI_CLASS_ENVELOPED_DATA, PKI_IID_ENVELOPED_DATA, inside.outVoid()), 0u);
  PKIBlob got{0, nullptr};
  ASSERT_EQ(inside->GetEncryptedContent(&got), 0u);
  EXPECT_EQ(Take(got), encrypted);

  // The located inner object of a prefix ending right after the header.
  Ref<IPKIEnvelopedData> located;
  ASSERT_EQ(split.reader->GetLocatedContent(PKI_CLASS_ENVELOPED_DATA, PKI_IID_ENVELOPED_DATA, located.outVoid()), 0u);
  DWORD count = 0;
  EXPECT_EQ(located->GetRecipientInfoCount(&count), 0u);
  EXPECT_EQ(count, 1u);
}

}  // namespace
}  // namespace asn

// Split encodings: a SignedData (bare or inside a ContentInfo) encoded
// without its content bytes, located again in every prefix of the encoding,
// and whole again once the content is put at the offset found.

#include <gtest/gtest.h>

#include <cstring>

#include "CmsContentInfo.h"
#include "CmsSignedData.h"
#include "CmsSignerInfo.h"
#include "CmsSplitTestSupport.h"
#include "Name.h"

namespace asn {
namespace {

using der::Bytes;
using splittest::Joined;
using splittest::Take;

Bytes Content(size_t n) {
  Bytes c(n);
  for (size_t i = 0; i < n; ++i) c[i] = (uint8_t)(i * 31 + 7);
  return c;
}

// A SignedData with one signer and a declared content length.
Ref<CmsSignedData> Declared(uint64_t length) {
  Ref<CmsSignedData> sd(new CmsSignedData);
  EXPECT_EQ(sd->AddDigestAlgorithm(cms::kSha256), 0u);
  EXPECT_EQ(sd->SetContentType(cms::kData), 0u);
  Ref<CmsSignerInfo> si(new CmsSignerInfo);
  Ref<IPKIName> issuer(new Name);
  EXPECT_EQ(issuer->SetText(L"C=UA, CN=Split CA"), 0u);
  BYTE serial[20] = {0};
  serial[19] = 9;
  EXPECT_EQ(si->SetIdentifier(3, issuer.get(), serial, nullptr), 0u);
  EXPECT_EQ(si->SetAlgorithms(cms::kSha256, "1.2.840.10045.4.3.2"), 0u);
  EXPECT_EQ(si->SetContentType(cms::kData), 0u);
  const BYTE sig[4] = {1, 2, 3, 4};
  EXPECT_EQ(si->SetSignature(sig, 4), 0u);
  EXPECT_EQ(sd->AddSigner(si.get()), 0u);
  EXPECT_EQ(sd->DeclareContentLength(length), 0u);
  return Ref<CmsSignedData>(sd.Detach());
}

class SplitSignedData : public ::testing::TestWithParam<size_t> {};

TEST_P(SplitSignedData, ContentBelongsAtTheOffsetFound) {
  const Bytes content = Content(GetParam());
  Ref<CmsSignedData> sd = Declared(content.size());
  PKIBlob b{0, nullptr};
  ASSERT_EQ(sd->EncodeSplit(&b), 0u);
  Bytes split = Take(b);

  Ref<CmsSignedData> fresh(new CmsSignedData);
  PKIBlob prefix{(DWORD)split.size(), split.data()};
  ULONGLONG start = 9, offset = 0, end = 0, needed = 9;
  ASSERT_EQ(fresh->LocateContent(&prefix, &start, &offset, &end, &needed), 0u);
  EXPECT_EQ(start, 0u);
  EXPECT_EQ(needed, 0u);
  EXPECT_EQ(end, split.size() + content.size());
  char type[64];
  ASSERT_EQ(fresh->GetContentType(type, sizeof type), 0u);
  EXPECT_STREQ(type, cms::kData);

  Bytes whole = Joined(split, offset, content);
  Ref<CmsSignedData> decoded(new CmsSignedData);
  PKIBlob wb{(DWORD)whole.size(), whole.data()};
  ASSERT_EQ(decoded->Decode(&wb), 0u);
  PKIBlob got{0, nullptr};
  ASSERT_EQ(decoded->GetContent(&got), 0u);
  EXPECT_EQ(Take(got), content);
  DWORD signers = 0;
  EXPECT_EQ(decoded->GetSignerCount(&signers), 0u);
  EXPECT_EQ(signers, 1u);

  // The declared object finds the same place.
  ULONGLONG offset2 = 0, end2 = 0;
  EXPECT_EQ(sd->LocateDeclared(&prefix, &offset2, &end2, &needed), 0u);
  EXPECT_EQ(offset2, offset);
  EXPECT_EQ(end2, end);
}

// Short, one-byte and multi-byte length forms of the content.
INSTANTIATE_TEST_SUITE_P(Lengths, SplitSignedData, ::testing::Values(0, 5, 127, 128, 300, 70000));

TEST(SplitSignedDataPrefix, EveryShortPrefixAsksForMore) {
  Ref<CmsSignedData> sd = Declared(1000);
  PKIBlob b{0, nullptr};
  ASSERT_EQ(sd->EncodeSplit(&b), 0u);
  splittest::ExpectEveryShortPrefixAsksForMore<CmsSignedData>(Take(b));
}

TEST(SplitSignedDataPrefix, DetachedAndUndeclared) {
  // Without a declared length the split encoding is the plain one.
  Ref<CmsSignedData> sd(new CmsSignedData);
  ASSERT_EQ(sd->SetContentType(cms::kData), 0u);
  PKIBlob a{0, nullptr}, b{0, nullptr};
  ASSERT_EQ(sd->Encode(&a), 0u);
  ASSERT_EQ(sd->EncodeSplit(&b), 0u);
  Bytes plain = Take(a), split = Take(b);
  EXPECT_EQ(plain, split);
  // A detached SignedData has no content to find.
  Ref<CmsSignedData> fresh(new CmsSignedData);
  PKIBlob prefix{(DWORD)plain.size(), plain.data()};
  ULONGLONG s, o, e, n;
  EXPECT_EQ(fresh->LocateContent(&prefix, &s, &o, &e, &n), (DWORD)PKI_E_ABSENT);
  EXPECT_EQ(fresh->LocateDeclared(&prefix, &o, &e, &n), (DWORD)PKI_E_EMPTY);
  // Garbage is no SignedData.
  Bytes junk = {0x04, 0x03, 1, 2, 3};
  PKIBlob j{(DWORD)junk.size(), junk.data()};
  EXPECT_EQ(fresh->LocateContent(&j, &s, &o, &e, &n), (DWORD)PKI_E_BAD_ENCODING);
}

TEST(SplitContentInfo, InnerOffsetPlusContentOffset) {
  const Bytes content = Content(4321);
  Ref<CmsSignedData> sd = Declared(content.size());
  splittest::SplitContentInfo split;
  ASSERT_NO_FATAL_FAILURE(splittest::EncodeSplitInContentInfo(cms::kSignedData, sd.get(), content, &split));
  Ref<IPKISignedData> inside;
  ASSERT_EQ(split.decoded->GetContent(PKI_CLASS_SIGNED_DATA, PKI_IID_SIGNED_DATA, inside.outVoid()), 0u);
  PKIBlob got{0, nullptr};
  ASSERT_EQ(inside->GetContent(&got), 0u);
  EXPECT_EQ(Take(got), content);

  // Taken from a prefix that ends right after the content's header.
  char type[64];
  ASSERT_EQ(split.reader->GetType(type, sizeof type), 0u);
  EXPECT_STREQ(type, cms::kSignedData);
  Ref<IPKISignedData> located;
  ASSERT_EQ(split.reader->GetLocatedContent(PKI_CLASS_SIGNED_DATA, PKI_IID_SIGNED_DATA, located.outVoid()), 0u);
  ASSERT_EQ(located->GetContentType(type, sizeof type), 0u);
  EXPECT_STREQ(type, cms::kData);

  // A prefix ending inside the ContentInfo's header asks for more.
  PKIBlob tiny{1, split.whole.data()};
  ULONGLONG start = 0, inner = 0, end = 0, needed = 0;
  EXPECT_EQ(split.reader->LocateContent(&tiny, &start, &inner, &end, &needed), (DWORD)PKI_E_MORE_INPUT);
  EXPECT_GT(needed, 0u);
}

TEST(SplitContentInfo, NeedsTypeAndInnerObject) {
  Ref<CmsContentInfo> ci(new CmsContentInfo);
  PKIBlob b{0, nullptr};
  EXPECT_EQ(ci->EncodeSplit(&b), (DWORD)PKI_E_EMPTY);
  Ref<CmsContentInfo> notSigned(new CmsContentInfo);
  EXPECT_EQ(ci->SetSplitContent(notSigned.get()), (DWORD)PKI_E_NOT_SUPPORTED);
}

}  // namespace
}  // namespace asn

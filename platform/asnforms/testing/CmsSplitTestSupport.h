#pragma once
// For the split-encoding tests: blobs taken over, content put back at the
// offset found, the short-prefix walk and a split object inside a
// ContentInfo, the same for every CMS type that can be split.

#include <gtest/gtest.h>

#include "CmsContentInfo.h"

namespace asn {
namespace splittest {

using der::Bytes;

inline Bytes Take(PKIBlob& b) {
  Bytes out(b.data, b.data + b.length);
  FreeLibraryBlob(&b);
  return out;
}

// The split encoding with `content` put at `offset`.
inline Bytes Joined(const Bytes& split, uint64_t offset, const Bytes& content) {
  Bytes whole(split.begin(), split.begin() + (ptrdiff_t)offset);
  whole.insert(whole.end(), content.begin(), content.end());
  whole.insert(whole.end(), split.begin() + (ptrdiff_t)offset, split.end());
  return whole;
}

// Every prefix of `split` shorter than the content's offset asks for more,
// never past that offset, and knows the end once the outer header is read.
template <class Inner>
void ExpectEveryShortPrefixAsksForMore(const Bytes& split) {
  ULONGLONG start, offset = 0, end = 0, needed;
  {
    Ref<Inner> probe(new Inner);
    PKIBlob whole{(DWORD)split.size(), const_cast<uint8_t*>(split.data())};
    ASSERT_EQ(probe->LocateContent(&whole, &start, &offset, &end, &needed), 0u);
  }
  for (size_t n = 0; n < offset; ++n) {
    Ref<Inner> fresh(new Inner);
    PKIBlob prefix{(DWORD)n, const_cast<uint8_t*>(split.data())};
    ULONGLONG o = 7, e = 7;
    needed = 0;
    EXPECT_EQ(fresh->LocateContent(&prefix, &start, &o, &e, &needed), (DWORD)PKI_E_MORE_INPUT) << n;
    EXPECT_GT(needed, 0u) << n;
    EXPECT_LE(n + needed, offset) << n;
    EXPECT_EQ(o, 0u);
    EXPECT_EQ(e, n >= 4 ? end : 0u) << n;
  }
}

// A ContentInfo of `type` around `inner`, encoded split; the inner object's
// offset and the content's offset inside it, found from the split encoding;
// the whole encoding with `content` put there, decoded; and a reader that
// took the object located in the prefix ending right after the content's
// header.
struct SplitContentInfo {
  Bytes split, whole;
  ULONGLONG inner = 0, offset = 0;
  Ref<CmsContentInfo> decoded, reader;
};

template <class Inner>
void EncodeSplitInContentInfo(const char* type, Inner* inner, const Bytes& content, SplitContentInfo* out) {
  Ref<CmsContentInfo> ci(new CmsContentInfo);
  ASSERT_EQ(ci->SetType(type), 0u);
  ASSERT_EQ(ci->SetSplitContent(inner), 0u);
  PKIBlob b{0, nullptr};
  ASSERT_EQ(ci->EncodeSplit(&b), 0u);
  out->split = Take(b);

  PKIBlob prefix{(DWORD)out->split.size(), out->split.data()};
  ULONGLONG start = 0, end = 0, needed = 0;
  ASSERT_EQ(ci->LocateContent(&prefix, &start, &out->inner, &end, &needed), 0u);
  EXPECT_EQ(end, out->split.size() + content.size());
  Ref<Inner> fresh(new Inner);
  PKIBlob rest{(DWORD)(out->split.size() - out->inner), out->split.data() + out->inner};
  ULONGLONG s = 0, e = 0;
  ASSERT_EQ(fresh->LocateContent(&rest, &s, &out->offset, &e, &needed), 0u);

  out->whole = Joined(out->split, out->inner + out->offset, content);
  out->decoded = Ref<CmsContentInfo>(new CmsContentInfo);
  PKIBlob wb{(DWORD)out->whole.size(), out->whole.data()};
  ASSERT_EQ(out->decoded->Decode(&wb), 0u);
  out->reader = Ref<CmsContentInfo>(new CmsContentInfo);
  PKIBlob head{(DWORD)(out->inner + out->offset), out->whole.data()};
  ASSERT_EQ(out->reader->TakeLocated(&head, 0), 0u);
}

}  // namespace splittest
}  // namespace asn

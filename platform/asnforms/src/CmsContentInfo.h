#pragma once
// ContentInfo (class 4879): a content type and its content, kept encoded.

#include "CmsCommon.h"
#include "Object.h"

namespace asn {

class CmsContentInfo : public RefCounted<IPKIContentInfo> {
 public:
  DWORD Encode(PKIBlob* out) override;
  DWORD Decode(const PKIBlob* in) override;
  DWORD GetType(LPSTR oid, DWORD oidBytes) override;
  DWORD SetType(LPCSTR oid) override;
  DWORD GetContent(DWORD classId, DWORD iid, void** content) override;
  DWORD SetContent(IPKIObject* content) override;
  DWORD EncodeSplit(PKIBlob* out) override;
  DWORD GetLocatedContent(DWORD classId, DWORD iid, void** content) override;
  DWORD SetSplitContent(IPKIObject* content) override;
  DWORD TakeLocated(const PKIBlob* prefix, ULONGLONG start) override;
  DWORD LocateContent(const PKIBlob* prefix, ULONGLONG* start, ULONGLONG* inner, ULONGLONG* end,
                      ULONGLONG* needed) override;

  bool FromBytes(const uint8_t* p, size_t n);
  cms::Bytes ToBytes() const;

 private:
  std::string m_type;
  cms::Bytes m_content;  // the element inside [0], or empty
  Ref<IPKISignedData> m_split;  // inner object of a split encoding: a SignedData
  Ref<IPKIObject> m_splitEnvelope;  // or an EnvelopedData
  cms::Bytes m_located;  // the inner object's bytes of a located prefix
  bool m_haveLocated = false;
};

}  // namespace asn

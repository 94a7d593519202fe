#pragma once
// A recognised CMS message (class 4874): one data content, SignedData or
// EnvelopedData, and its kind.

#include "CmsCommon.h"
#include "Object.h"

namespace asn {

class CmsMessage : public RefCounted<IPKICAMessage> {
 public:
  DWORD Encode(PKIBlob* out) override;
  DWORD Decode(const PKIBlob* in) override;
  DWORD GetMessageKind(DWORD* kind) override;
  DWORD GetMessageObject(DWORD iid, void** object) override;
  DWORD SetMessageObject(IPKIObject* object) override;

 private:
  Ref<IPKIObject> m_object;
  DWORD m_kind = 0;
};

}  // namespace asn

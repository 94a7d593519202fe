#pragma once
// One attribute of a signer (class 4866): its type and a single value.

#include "CmsCommon.h"

namespace asn {

class CmsAttribute : public RefCounted<IPKIAttribute> {
 public:
  CmsAttribute() = default;
  explicit CmsAttribute(const cms::Attr& a) : m_attr(a) {}

  DWORD GetType(LPSTR oid, DWORD oidBytes) override;
  DWORD SetType(LPCSTR oid) override;
  DWORD GetText(LPSTR text, DWORD* bytes) override;
  DWORD SetText(LPCSTR text) override;
  DWORD GetInteger(int32_t* value) override;
  DWORD SetInteger(int32_t value) override;
  DWORD GetData(PKIBlob* value) override;
  DWORD SetData(const PKIBlob* value) override;
  DWORD SetValue(const PKIBlob* value) override;

  // The attribute to store; false while it has no type or no value.
  bool Value(cms::Attr& out) const;

 private:
  cms::Attr m_attr;
};

}  // namespace asn

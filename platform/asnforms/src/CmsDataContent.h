#pragma once
// Content of type data (class 4901): one OCTET STRING.

#include "CmsCommon.h"

namespace asn {

class CmsDataContent : public RefCounted<IPKIDataContent> {
 public:
  DWORD Encode(PKIBlob* out) override;
  DWORD Decode(const PKIBlob* in) override;
  DWORD GetData(PKIBlob* data) override;
  DWORD SetData(const PKIBlob* data) override;

 private:
  cms::Bytes m_data;
};

}  // namespace asn

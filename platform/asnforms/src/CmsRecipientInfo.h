#pragma once
// One RecipientInfo on its own (class 4940): the record an envelope hands
// out for one of its recipients and takes back from another envelope.

#include "CmsEnvelopedData.h"

namespace asn {

class CmsRecipientInfo : public RefCounted<IPKIRecipientInfo> {
 public:
  CmsRecipientInfo() = default;
  explicit CmsRecipientInfo(cms::RecipientInfo info) : m_info(std::move(info)), m_set(true) {}

  DWORD Encode(PKIBlob* out) override;
  DWORD Decode(const PKIBlob* in) override;

  // The value of an object of this class that holds one; null otherwise.
  static const cms::RecipientInfo* ValueOf(IPKIRecipientInfo* info);

 private:
  cms::RecipientInfo m_info;
  bool m_set = false;
};

}  // namespace asn

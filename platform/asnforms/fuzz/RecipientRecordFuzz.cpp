// The input as one recipient record: decoded, written and read again, then
// put into an envelope and taken out once more.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "CmsEnvelopedData.h"
#include "CmsRecipientInfo.h"

void FuzzRecipientRecord(const uint8_t* data, size_t size) {
  PKIBlob in = {(DWORD)size, const_cast<BYTE*>(data)};
  asn::Ref<asn::CmsRecipientInfo> record(new asn::CmsRecipientInfo);
  if (record->Decode(&in) != 0) return;
  PKIBlob out = {0, nullptr};
  if (record->Encode(&out) != 0) abort();
  asn::Ref<asn::CmsRecipientInfo> again(new asn::CmsRecipientInfo);
  // What was written must read again.
  if (again->Decode(&out) != 0) abort();
  asn::FreeLibraryBlob(&out);
  asn::Ref<asn::CmsEnvelopedData> ed(new asn::CmsEnvelopedData);
  if (ed->AddRecipient(again.get()) != 0) abort();
  IPKIRecipientInfo* only = nullptr;
  if (ed->GetRecipient(nullptr, nullptr, nullptr, &only) == 0) only->Release();
  WCHAR issuer[] = L"CN=x";
  BYTE serial[20] = {0}, keyId[32] = {0};
  if (ed->GetRecipient(issuer, serial, keyId, &only) == 0) only->Release();
}

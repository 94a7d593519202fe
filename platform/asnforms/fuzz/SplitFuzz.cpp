// Fuzz input as a prefix of a split EnvelopedData and as a recognised CA
// message: whatever the locate operations report must lie inside the
// encoding they describe, and every prefix of the input reads without a
// fault.

#include <cstdlib>

#include "CmsContentInfo.h"
#include "CmsEnvelopedData.h"
#include "CmsMessage.h"

namespace {

void LocateEnvelope(const uint8_t* data, size_t size) {
  PKIBlob in = {(DWORD)size, const_cast<BYTE*>(data)};
  asn::Ref<asn::CmsEnvelopedData> ed(new asn::CmsEnvelopedData);
  ULONGLONG start = 0, content = 0, end = 0, needed = 0;
  if (ed->LocateContent(&in, &start, &content, &end, &needed) == 0) {
    if (content > size || content > end) abort();
    DWORD count = 0;
    ed->GetRecipientInfoCount(&count);
    ULONGLONG c2 = 0, e2 = 0;
    if (ed->LocateDeclared(&in, &c2, &e2, &needed) != 0 || c2 != content || e2 != end) abort();
  }
  // A prefix cut in the middle.
  PKIBlob half = {(DWORD)(size / 2), const_cast<BYTE*>(data)};
  asn::Ref<asn::CmsEnvelopedData> fresh(new asn::CmsEnvelopedData);
  fresh->LocateContent(&half, &start, &content, &end, &needed);
  asn::Ref<asn::CmsContentInfo> ci(new asn::CmsContentInfo);
  if (ci->TakeLocated(&in, 0) == 0) {
    IPKIEnvelopedData* located = nullptr;
    if (ci->GetLocatedContent(PKI_CLASS_ENVELOPED_DATA, PKI_IID_ENVELOPED_DATA, (void**)&located) == 0)
      located->Release();
  }
}

void ReadMessage(const uint8_t* data, size_t size) {
  PKIBlob in = {(DWORD)size, const_cast<BYTE*>(data)};
  asn::Ref<asn::CmsMessage> message(new asn::CmsMessage);
  if (message->Decode(&in) != 0) return;
  DWORD kind = 9;
  if (message->GetMessageKind(&kind) != 0 || kind > 2) abort();
  PKIBlob out = {0, nullptr};
  if (message->Encode(&out) == 0) asn::FreeLibraryBlob(&out);
}

}  // namespace

void FuzzSplitAndMessages(const uint8_t* data, size_t size) {
  LocateEnvelope(data, size);
  ReadMessage(data, size);
}

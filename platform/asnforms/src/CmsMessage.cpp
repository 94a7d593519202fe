/*
 * Holds one CMS object with a number for its kind, and converts the pair to and from a
 * ContentInfo. The object comes in either through a setter that probes its interfaces or through
 * decoding, which matches the content type OID. Both search the same table, and encoding uses it
 * the other way, from the kind back to the OID.
 */
#include "CmsMessage.h"

#include "CmsContentInfo.h"
#include "CmsEnvelopedData.h"

namespace asn {

namespace {

struct KindInfo {
  DWORD kind;
  const char* type;
  DWORD classId;
  DWORD iid;
};
// Each row's kind is also its index, because Encode reads kKinds[m_kind]; a new row goes at the
// end with the next number.
const KindInfo kKinds[] = {
    {0, cms::kData, PKI_CLASS_DATA_CONTENT, PKI_IID_DATA_CONTENT},
    {1, cms::kSignedData, PKI_CLASS_SIGNED_DATA, PKI_IID_SIGNED_DATA},
    {2, cms::kEnvelopedData, PKI_CLASS_ENVELOPED_DATA, PKI_IID_ENVELOPED_DATA},
};

}  // namespace

DWORD CmsMessage::SetMessageObject(IPKIObject* object) {
  return Guarded([&]() -> DWORD {
    if (!object) return PKI_E_INVALID_ARG;
    // The first row whose interface the object answers to decides the kind, so row order matters
    // for an object with several.
    for (const KindInfo& k : kKinds) {
      Ref<IPKIObject> held;
      if (object->QueryInterface(k.iid, held.outVoid()) != 0) continue;
      m_object.Reset();
      *m_object.out() = held.Detach();
      m_kind = k.kind;
      return PKI_OK;
    }
    return PKI_E_NOT_SUPPORTED;
  });
}

DWORD CmsMessage::GetMessageKind(DWORD* kind) {
  if (!kind) return PKI_E_INVALID_ARG;
  *kind = 0;
  if (!m_object) return PKI_E_EMPTY;
  *kind = m_kind;
  return PKI_OK;
}

DWORD CmsMessage::GetMessageObject(DWORD iid, void** object) {
  return Guarded([&]() -> DWORD {
    if (!object) return PKI_E_INVALID_ARG;
    *object = nullptr;
    if (!m_object) return PKI_E_EMPTY;
    return m_object->QueryInterface(iid, object);
  });
}

DWORD CmsMessage::Encode(PKIBlob* out) {
  return Guarded([&]() -> DWORD {
    if (!out) return PKI_E_INVALID_ARG;
    if (!m_object) return PKI_E_EMPTY;
    Ref<CmsContentInfo> ci(new CmsContentInfo);
    DWORD r = ci->SetType(kKinds[m_kind].type);
    if (!r) r = ci->SetContent(m_object.get());
    return r ? r : ci->Encode(out);
  });
}

DWORD CmsMessage::Decode(const PKIBlob* in) {
  return Guarded([&]() -> DWORD {
    if (!in || !in->data) return PKI_E_INVALID_ARG;
    Ref<CmsContentInfo> ci(new CmsContentInfo);
    DWORD r = ci->Decode(in);
    if (r) return r;
    char type[64] = {0};
    if ((r = ci->GetType(type, sizeof type)) != 0) return r;
    for (const KindInfo& k : kKinds) {
      if (std::string(type) != k.type) continue;
      Ref<IPKIObject> object;
      if ((r = ci->GetContent(k.classId, k.iid, object.outVoid())) != 0) return r;
      // The members change only once the content has been read, so a failed decode keeps the
      // earlier message.
      m_object.Reset();
      *m_object.out() = object.Detach();
      m_kind = k.kind;
      return PKI_OK;
    }
    return PKI_E_NOT_SUPPORTED;
  });
}

}  // namespace asn

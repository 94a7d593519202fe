/*
 * Holds a content type OID beside the encoded content element and converts between that pair and
 * the ContentInfo encoding. Typed objects pass through their encodings: GetContent decodes the
 * stored bytes into a new object, and SetContent stores the encoding of the object given. Two
 * other paths serve contents that are not in memory as a whole. SetSplitContent followed by
 * EncodeSplit writes the leading part of an encoding whose headers already count the content,
 * while TakeLocated followed by GetLocatedContent reads from a prefix. These paths keep their own
 * members, apart from m_content, and both encoders need a type to be set.
 */
#include "CmsContentInfo.h"

#include "CmsDataContent.h"
#include "CmsEnvelopedData.h"
#include "CmsSignedData.h"
#include "CmsSplit.h"

#include <algorithm>

namespace asn {

bool CmsContentInfo::FromBytes(const uint8_t* p, size_t n) {
  der::Reader r(p, n, der::Rules::BER), seq, inner;
  std::string type;
  // The sequence must fill the input exactly; bytes after it make the whole encoding invalid.
  if (!r.EnterSequence(seq) || !seq.ReadOid(type) || !r.AtEnd()) return false;
  cms::Bytes content;
  if (!seq.AtEnd()) {
    der::Element e;
    if (!seq.Enter(der::Context(0, true), inner) || !inner.Read(e) || !inner.AtEnd() || !seq.AtEnd()) return false;
    content = e.Raw();
  }
  // Members change only after the whole input has been accepted, so a rejected encoding leaves the
  // previous type and content in place.
  m_type = std::move(type);
  m_content = std::move(content);
  return true;
}

cms::Bytes CmsContentInfo::ToBytes() const {
  std::vector<cms::Bytes> parts{der::EncodeOidElement(m_type)};
  if (!m_content.empty()) parts.push_back(der::Encode(der::Context(0, true), m_content));
  return der::EncodeSequence(parts);
}

DWORD CmsContentInfo::Encode(PKIBlob* out) {
  return Guarded([&]() -> DWORD {
    if (!out) return PKI_E_INVALID_ARG;
    if (m_type.empty()) return PKI_E_EMPTY;
    // ToBytes' layout, with the content copied once, straight into the blob.
    const cms::Bytes oid = der::EncodeOidElement(m_type);
    cms::Bytes contentHeader, header;
    // Without content this header stays empty and the sequence ends after the OID. With an 11-byte
    // OID element and 200 bytes of content it takes 3 bytes (A0 81 C8), and the sequence length
    // below is 11 + 3 + 200 = 214.
    if (!m_content.empty()) der::AppendHeader(contentHeader, der::Context(0, true), m_content.size());
    der::AppendHeader(header, der::SequenceTag(), oid.size() + contentHeader.size() + m_content.size());
    return BlobFromSpans({{header.data(), header.size()},
                           {oid.data(), oid.size()},
                           {contentHeader.data(), contentHeader.size()},
                           {m_content.data(), m_content.size()}},
                          out);
  });
}

DWORD CmsContentInfo::Decode(const PKIBlob* in) {
  return Guarded([&]() -> DWORD {
    if (!in || !in->data) return PKI_E_INVALID_ARG;
    return FromBytes(in->data, in->length) ? PKI_OK : PKI_E_BAD_ENCODING;
  });
}

DWORD CmsContentInfo::GetType(LPSTR oid, DWORD oidBytes) {
  return Guarded([&]() -> DWORD {
    if (m_type.empty()) return PKI_E_EMPTY;
    return cms::CopyOid(m_type, oid, oidBytes);
  });
}

DWORD CmsContentInfo::SetType(LPCSTR oid) {
  return Guarded([&]() -> DWORD {
    cms::Bytes c;
    if (!oid || !der::EncodeOid(oid, c)) return PKI_E_INVALID_ARG;
    m_type = oid;
    return PKI_OK;
  });
}

DWORD CmsContentInfo::GetContent(DWORD classId, DWORD iid, void** content) {
  return Guarded([&]() -> DWORD {
    if (!content) return PKI_E_INVALID_ARG;
    *content = nullptr;
    if (m_content.empty()) return PKI_E_ABSENT;
    // The blob borrows m_content for the decoding below. The object made from it is new on each
    // call, so changes to it reach this ContentInfo only through SetContent.
    PKIBlob b{(DWORD)m_content.size(), m_content.data()};
    if (classId == PKI_CLASS_SIGNED_DATA) {
      Ref<CmsSignedData> sd(new CmsSignedData);
      DWORD r = sd->Decode(&b);
      // QueryInterface adds the caller's reference; the local one is released on return, which
      // also destroys the object when the interface is not supported.
      return r ? r : sd->QueryInterface(iid, content);
    }
    if (classId == PKI_CLASS_ENVELOPED_DATA) {
      Ref<CmsEnvelopedData> e(new CmsEnvelopedData);
      DWORD r = e->Decode(&b);
      return r ? r : e->QueryInterface(iid, content);
    }
    if (classId == PKI_CLASS_DATA_CONTENT) {
      Ref<CmsDataContent> d(new CmsDataContent);
      DWORD r = d->Decode(&b);
      return r ? r : d->QueryInterface(iid, content);
    }
    return PKI_E_NOT_SUPPORTED;
  });
}

// Stores the encoding as it is at the time of the call and leaves m_type alone, so the caller sets
// the matching type with SetType. If encoding fails the earlier content stays.
DWORD CmsContentInfo::SetContent(IPKIObject* content) {
  return Guarded([&]() -> DWORD {
    if (!content) return PKI_E_INVALID_ARG;
    // An envelope of this library encodes straight into place: its content
    // is most of the bytes.
    if (auto* own = dynamic_cast<CmsEnvelopedData*>(content)) {
      cms::Bytes b;
      DWORD r = own->EncodeInto(b);
      if (r) return r;
      m_content = std::move(b);
      return PKI_OK;
    }
    PKIBlob b{0, nullptr};
    DWORD r = content->Encode(&b);
    if (r) return r;
    m_content.assign(b.data, b.data + b.length);
    // The blob was allocated by the object's Encode and belongs to this function, so it is freed
    // once its bytes are copied.
    FreeLibraryBlob(&b);
    return PKI_OK;
  });
}

DWORD CmsContentInfo::SetSplitContent(IPKIObject* content) {
  return Guarded([&]() -> DWORD {
    if (!content) return PKI_E_INVALID_ARG;
    // A SignedData or an EnvelopedData declares a content length here.
    Ref<IPKISignedData> sd;
    Ref<IPKIEnvelopedData> ed;
    if (content->QueryInterface(PKI_IID_SIGNED_DATA, sd.outVoid()) != 0 &&
        content->QueryInterface(PKI_IID_ENVELOPED_DATA, ed.outVoid()) != 0)
      return PKI_E_NOT_SUPPORTED;
    // Both holders are emptied first so that at most one of them is set afterwards; EncodeSplit
    // relies on this when it picks its source.
    m_split.Reset();
    m_splitEnvelope.Reset();
    if (sd) *m_split.out() = sd.Detach();
    else *m_splitEnvelope.out() = ed.Detach();
    m_content.clear();
    return PKI_OK;
  });
}

DWORD CmsContentInfo::EncodeSplit(PKIBlob* out) {
  return Guarded([&]() -> DWORD {
    if (!out) return PKI_E_INVALID_ARG;
    if (m_type.empty() || (!m_split && !m_splitEnvelope)) return PKI_E_EMPTY;
    PKIBlob inner{0, nullptr};
    // An envelope with a declared length encodes split as it is.
    DWORD r = m_split ? m_split->EncodeSplit(&inner) : m_splitEnvelope->Encode(&inner);
    if (r) return r;
    // The inner encoding's full length, content included, is in its header.
    uint64_t end = 0;
    // The headers written here must count bytes that are not in `inner`, so the full length is
    // read from the inner header and inner.length is not used for it.
    r = cms::WholeLengthOf(inner.data, inner.length, end);
    if (r) {
      FreeLibraryBlob(&inner);
      return PKI_E_BAD_ENCODING;
    }
    cms::Bytes oid = der::EncodeOidElement(m_type);
    cms::Bytes explicit0 = cms::HeaderOf(0xA0, end);
    // For an 11-byte OID element and an inner object of 1000 bytes in full, the [0] header is A0
    // 82 03 E8 and the sequence length is 11 + 4 + 1000 = 1015, however few of the 1000 bytes
    // `inner` holds.
    cms::Bytes b = cms::HeaderOf(0x30, oid.size() + explicit0.size() + end);
    b.insert(b.end(), oid.begin(), oid.end());
    b.insert(b.end(), explicit0.begin(), explicit0.end());
    b.insert(b.end(), inner.data, inner.data + inner.length);
    FreeLibraryBlob(&inner);
    return BlobFromBytes(b.data(), b.size(), out);
  });
}

DWORD CmsContentInfo::LocateContent(const PKIBlob* prefix, ULONGLONG* start, ULONGLONG* inner, ULONGLONG* end,
                                    ULONGLONG* needed) {
  return Guarded([&]() -> DWORD {
    // Each output is optional and is zeroed before the arguments are checked, so a failing call
    // leaves no stale offsets behind.
    for (ULONGLONG* o : {start, inner, end, needed})
      if (o) *o = 0;
    if (!prefix || (!prefix->data && prefix->length)) return PKI_E_INVALID_ARG;
    cms::ContentInfoLayout layout;
    uint64_t more = 0;
    DWORD r = cms::LocateContentInfo(prefix->data, prefix->length, layout, more);
    // A prefix that is too short still tells the caller how much more to supply; the status stays
    // PKI_E_MORE_INPUT and the call is repeated with a longer prefix.
    if (r == PKI_E_MORE_INPUT) {
      // The end is known as soon as the outer header is.
      if (needed) *needed = more;
      if (end) *end = layout.end;
    }
    if (r) return r;
    if (inner) *inner = layout.inner;
    if (end) *end = layout.end;
    return PKI_OK;
  });
}

DWORD CmsContentInfo::TakeLocated(const PKIBlob* prefix, ULONGLONG start) {
  return Guarded([&]() -> DWORD {
    if (!prefix || !prefix->data || start >= prefix->length) return PKI_E_INVALID_ARG;
    // The ContentInfo begins `start` bytes into the prefix, and the offsets in `layout` count from
    // that point, not from the start of the blob.
    const uint8_t* p = prefix->data + start;
    size_t n = (size_t)(prefix->length - start);
    cms::ContentInfoLayout layout;
    uint64_t more = 0;
    DWORD r = cms::LocateContentInfo(p, n, layout, more);
    if (r) return r;
    m_type = layout.type;
    m_content.clear();
    // Keeps what the prefix holds of the inner object and cuts off anything after its end. With
    // inner 20, end 5000 and 1024 bytes at hand, bytes 20 to 1023 are kept; with end 900 the copy
    // stops at 899.
    m_located.assign(p + layout.inner, p + std::min<uint64_t>(n, layout.end));
    m_haveLocated = true;
    return PKI_OK;
  });
}

DWORD CmsContentInfo::GetLocatedContent(DWORD classId, DWORD iid, void** content) {
  return Guarded([&]() -> DWORD {
    if (!content) return PKI_E_INVALID_ARG;
    *content = nullptr;
    if (!m_haveLocated) return PKI_E_EMPTY;
    PKIBlob b{(DWORD)m_located.size(), m_located.data()};
    if (classId == PKI_CLASS_ENVELOPED_DATA) {
      Ref<CmsEnvelopedData> ed(new CmsEnvelopedData);
      // The stored bytes may stop before the content does, so the new object reads them with
      // LocateContent; Decode would demand the whole encoding.
      DWORD r = ed->LocateContent(&b, nullptr, nullptr, nullptr, nullptr);
      return r ? r : ed->QueryInterface(iid, content);
    }
    if (classId != PKI_CLASS_SIGNED_DATA) return PKI_E_NOT_SUPPORTED;
    Ref<CmsSignedData> sd(new CmsSignedData);
    DWORD r = sd->LocateContent(&b, nullptr, nullptr, nullptr, nullptr);
    return r ? r : sd->QueryInterface(iid, content);
  });
}

}  // namespace asn

/*
 * Builds and reads signed COSE messages, leaving the signing and checking to the caller. To make
 * one, Create encodes the JSON payload, the caller signs the bytes of GetToBeSigned, stores the
 * result with SetSignature or SetSignatureRS and calls Encode. To check one, Parse fills a fresh
 * object through Decode, and GetToBeSigned and GetSignatureRS give what a verifier needs. Both
 * routes share the protected header buffer, built on first need or kept as read; changing the
 * algorithm or setting the key identifier drops it, and the next use rebuilds it.
 */
#include "documents/COSESign.h"

#include <cstring>
#include <new>

#include "RefHolder.h"
#include "algointl/IntlRecords.h"
#include "documents/CBOR.h"

namespace {

using ov::RefHolder;

// A CBOR head byte holds the major type in its top three bits: 0xC0 (tag) plus 18 gives 0xD2, and
// 0x80 (array) plus 4 gives 0x84. Decode compares these bytes exactly, so longer forms of the same
// heads are refused.
const BYTE kTag18 = 0xD2;
const BYTE kArrayOfFour = 0x84;
const LONGLONG kLabelAlgorithm = 1;
const LONGLONG kLabelKeyID = 4;
const char kSignature1[] = "Signature1";

// The COSE algorithm labels by hash size.
LONGLONG LabelOf(DWORD dwAlgorithm) {
  switch (dwAlgorithm) {
    case 256: return -7;
    case 384: return -35;
    case 512: return -36;
    default: return 0;
  }
}

DWORD AlgorithmOf(LONGLONG nLabel) {
  switch (nLabel) {
    case -7: return 256;
    case -35: return 384;
    case -36: return 512;
    default: return 0;
  }
}

// Memory comes from JSONAllocMemory because Clear and the callers of GetKeyID release it with
// JSONFreeMemory. Callers pass lengths above zero, so null means a failed allocation.
BYTE* CopyOf(const BYTE* p, size_t cb) {
  auto* q = static_cast<BYTE*>(JSONAllocMemory(cb));
  if (q != nullptr)
    memcpy(q, p, cb);
  return q;
}

BOOL WriteBuffer(IJSONMemoryBuffer* pContent, IJSONMemoryBuffer* pBuffer) {
  return CBORWriteByteString(pContent->GetData(), static_cast<size_t>(pContent->GetSize()), pBuffer);
}

// The protected header map: each label once, the map all of the header.
bool ReadProtectedHeader(const BYTE* p, size_t cb, DWORD* pdwAlgorithm, BYTE** ppKeyID, size_t* pcbKeyID) {
  ULONGLONG count = 0;
  size_t at = 0;
  if (cb == 0 || (p[0] & 0xE0) != CBOR_MAP || !CBORReadHead(p, cb, &count, &at))
    return false;
  bool bAlgorithm = false, bKeyID = false;
  // For a2 01 26 04 48 and eight key bytes, the first pass moves at from 1 to 3 and the second
  // ends at 13, the header's size. A huge count does no harm: a third entry must repeat a label or
  // bring a foreign one, and fails.
  for (ULONGLONG i = 0; i < count; ++i) {
    LONGLONG key = 0;
    size_t n = 0;
    if (!CBORReadInteger(p + at, cb - at, &key, nullptr, &n))
      return false;
    at += n;
    if (key == kLabelAlgorithm && !bAlgorithm) {
      LONGLONG label = 0;
      bAlgorithm = true;
      if (!CBORReadInteger(p + at, cb - at, &label, nullptr, &n) || (*pdwAlgorithm = AlgorithmOf(label)) == 0)
        return false;
    } else if (key == kLabelKeyID && !bKeyID) {
      // Refusing a second key identifier also keeps *ppKeyID from being overwritten while it holds
      // the first allocation.
      bKeyID = true;
      if (!CBORReadByteString(p + at, cb - at, ppKeyID, pcbKeyID, &n))
        return false;
    } else {
      return false;
    }
    at += n;
  }
  return at == cb;
}

bool UsableCurve(const COSECurveSize& curve) { return ECDSACurveUsable(curve); }

}  // namespace

COSESign::~COSESign() { Clear(); }

BOOL COSESign::Create(DWORD dwAlgorithm, const BYTE* pKeyID, size_t cbKeyID, const char* pszPayload,
                      size_t cchPayload, COSESign** ppSign) {
  if (ppSign == nullptr || pszPayload == nullptr)
    return FALSE;
  auto* pSign = new (std::nothrow) COSESign;
  if (pSign == nullptr)
    return FALSE;
  RefHolder<IJSONValue> payload;
  // SetAlgorithm takes any number; an unsupported one fails later, when the protected header is
  // built. A key pointer without a length, or the reverse, is skipped here, where SetKeyID would
  // refuse the pair.
  if (!pSign->SetAlgorithm(dwAlgorithm) || (pKeyID != nullptr && cbKeyID != 0 && !pSign->SetKeyID(pKeyID, cbKeyID)) ||
      !JSONParse(pszPayload, cchPayload, payload.out()) || !pSign->SetPayloadValue(payload.get())) {
    delete pSign;
    return FALSE;
  }
  *ppSign = pSign;
  return TRUE;
}

BOOL COSESign::Parse(const BYTE* pData, size_t cbData, COSESign** ppSign) {
  if (ppSign == nullptr)
    return FALSE;
  auto* pSign = new (std::nothrow) COSESign;
  if (pSign == nullptr)
    return FALSE;
  if (!pSign->Decode(pData, cbData)) {
    delete pSign;
    return FALSE;
  }
  *ppSign = pSign;
  return TRUE;
}

BOOL COSESign::Decode(const BYTE* pData, size_t cbData) {
  Clear();
  if (pData == nullptr || cbData < 2 || pData[0] != kTag18 || pData[1] != kArrayOfFour)
    return FALSE;
  size_t at = 2, n = 0;
  RefHolder<IJSONMemoryBuffer> header;
  // The algorithm and key identifier go straight into the members, even if a later step fails; the
  // Clear below then releases what was read so far.
  bool ok = CBORReadByteStringBuffer(pData + at, cbData - at, header.out(), &n) &&
            ReadProtectedHeader(header->GetData(), static_cast<size_t>(header->GetSize()), &m_dwAlgorithm,
                                &m_pKeyID, &m_cbKeyID);
  if (ok) {
    at += n;
    // CBOR_MAP with a zero count in its low bits is the complete empty map, so one comparison
    // covers both type and size.
    ok = at < cbData && pData[at] == CBOR_MAP;
  }
  if (ok) {
    at += 1;
    ok = CBORReadByteStringBuffer(pData + at, cbData - at, &m_pPayload, &n);
  }
  if (ok) {
    at += n;
    ok = CBORReadByteString(pData + at, cbData - at, &m_pSignature, &m_cbSignature, &n) && m_cbSignature != 0;
  }
  if (!ok) {
    Clear();
    return FALSE;
  }
  m_pProtected = header.Detach();
  return TRUE;
}

BOOL COSESign::EncodeProtectedHeader() {
  const LONGLONG label = LabelOf(m_dwAlgorithm);
  if (label == 0)
    return FALSE;
  RefHolder<IJSONMemoryBuffer> header;
  const bool bKeyID = m_pKeyID != nullptr;
  // With a key identifier the map has two entries. For 256 the label -7 becomes the single byte
  // 0x26, while -35 and -36 need two bytes.
  if (!JSONMemoryBuffer::Create(header.out()) || !CBORWriteHead(CBOR_MAP, bKeyID ? 2 : 1, header.get()) ||
      !CBORWriteInteger(kLabelAlgorithm, header.get()) || !CBORWriteInteger(label, header.get()) ||
      (bKeyID && (!CBORWriteInteger(kLabelKeyID, header.get()) ||
                  !CBORWriteByteString(m_pKeyID, m_cbKeyID, header.get()))))
    return FALSE;
  if (m_pProtected != nullptr)
    m_pProtected->Release();
  m_pProtected = header.Detach();
  return TRUE;
}

BOOL COSESign::Encode(IJSONMemoryBuffer** ppBuffer) {
  if (ppBuffer == nullptr || m_dwAlgorithm == 0 || m_pPayload == nullptr || m_pSignature == nullptr ||
      (m_pProtected == nullptr && !EncodeProtectedHeader()))
    return FALSE;
  RefHolder<IJSONMemoryBuffer> out;
  const BYTE start[2] = {kTag18, kArrayOfFour};
  const BYTE unprotected = CBOR_MAP;
  if (!JSONMemoryBuffer::Create(out.out()) || !out->Append(start, sizeof start) ||
      !WriteBuffer(m_pProtected, out.get()) || !out->Append(&unprotected, 1) || !WriteBuffer(m_pPayload, out.get()) ||
      !CBORWriteByteString(m_pSignature, m_cbSignature, out.get()))
    return FALSE;
  *ppBuffer = out.Detach();
  return TRUE;
}

BOOL COSESign::GetToBeSigned(IJSONMemoryBuffer** ppBuffer) {
  // A parsed header is not rebuilt: another writer may have ordered its entries differently, and
  // the signature covers those exact bytes.
  if (ppBuffer == nullptr || m_dwAlgorithm == 0 || m_pPayload == nullptr ||
      (m_pProtected == nullptr && !EncodeProtectedHeader()))
    return FALSE;
  RefHolder<IJSONMemoryBuffer> out;
  // The empty byte string stands for the external data. It must be written even with nothing in
  // it, as the array count of 4 includes it.
  if (!JSONMemoryBuffer::Create(out.out()) || !CBORWriteHead(CBOR_ARRAY, 4, out.get()) ||
      !CBORWriteText(kSignature1, FALSE, out.get()) || !WriteBuffer(m_pProtected, out.get()) ||
      !CBORWriteByteString(nullptr, 0, out.get()) || !WriteBuffer(m_pPayload, out.get()))
    return FALSE;
  *ppBuffer = out.Detach();
  return TRUE;
}

void COSESign::Clear() {
  JSONFreeMemory(m_pKeyID);
  JSONFreeMemory(m_pSignature);
  if (m_pProtected != nullptr)
    m_pProtected->Release();
  if (m_pPayload != nullptr)
    m_pPayload->Release();
  // Decode can run again on the same object and the destructor calls Clear too, so pointers left
  // set here would be freed twice.
  m_pKeyID = m_pSignature = nullptr;
  m_cbKeyID = m_cbSignature = 0;
  m_pProtected = m_pPayload = nullptr;
  m_dwAlgorithm = 0;
}

BOOL COSESign::GetAlgorithm(DWORD* pdwAlgorithm) {
  if (pdwAlgorithm == nullptr)
    return FALSE;
  *pdwAlgorithm = m_dwAlgorithm;
  return TRUE;
}

BOOL COSESign::SetAlgorithm(DWORD dwAlgorithm) {
  // Setting the same value keeps the header, and with it the entry order of a parsed message.
  if (dwAlgorithm != m_dwAlgorithm && m_pProtected != nullptr) {
    m_pProtected->Release();
    m_pProtected = nullptr;
  }
  m_dwAlgorithm = dwAlgorithm;
  return TRUE;
}

BOOL COSESign::GetKeyID(BYTE** ppKeyID, size_t* pcbKeyID) {
  if (pcbKeyID == nullptr)
    return FALSE;
  if (ppKeyID != nullptr) {
    *ppKeyID = nullptr;
    if (m_cbKeyID != 0 && (*ppKeyID = CopyOf(m_pKeyID, m_cbKeyID)) == nullptr)
      return FALSE;
  }
  *pcbKeyID = m_cbKeyID;
  return TRUE;
}

BOOL COSESign::SetKeyID(const BYTE* pKeyID, size_t cbKeyID) {
  if ((pKeyID == nullptr) != (cbKeyID == 0))
    return FALSE;
  // The copy is made before the old identifier is freed, so a failed allocation changes nothing
  // and the source may be the current identifier itself.
  BYTE* p = nullptr;
  if (cbKeyID != 0 && (p = CopyOf(pKeyID, cbKeyID)) == nullptr)
    return FALSE;
  JSONFreeMemory(m_pKeyID);
  m_pKeyID = p;
  m_cbKeyID = cbKeyID;
  if (m_pProtected != nullptr) {
    m_pProtected->Release();
    m_pProtected = nullptr;
  }
  return TRUE;
}

BOOL COSESign::SetSignature(const BYTE* pSignature, size_t cbSignature) {
  if (m_dwAlgorithm == 0 || pSignature == nullptr || cbSignature == 0)
    return FALSE;
  BYTE* p = CopyOf(pSignature, cbSignature);
  if (p == nullptr)
    return FALSE;
  JSONFreeMemory(m_pSignature);
  m_pSignature = p;
  m_cbSignature = cbSignature;
  return TRUE;
}

BOOL COSESign::GetSignatureRS(const COSECurveSize& curve, BYTE* pRecord) {
  // The length must match before the halves are split: for P-521 cbOrder is 66, so 132 bytes, with
  // r at offset 0 and s at 66.
  if (pRecord == nullptr || m_dwAlgorithm == 0 || m_pSignature == nullptr || !UsableCurve(curve) ||
      m_cbSignature != 2 * size_t(curve.cbOrder))
    return FALSE;
  // The curve's words can fill less than a record field, and the rest must read as zero.
  memset(pRecord, 0, INTL_ECDSA_SIGNATURE_SIZE);
  for (size_t part = 0; part < 2; ++part)
    if (!intl::WordsFromBigEndian(m_pSignature + part * curve.cbOrder, curve.cbOrder, curve.dwWords,
                                  pRecord + part * INTL_EC_FIELD_SIZE))
      return FALSE;
  return TRUE;
}

BOOL COSESign::SetSignatureRS(const COSECurveSize& curve, const BYTE* pRecord) {
  BYTE signature[2 * INTL_EC_FIELD_SIZE];
  if (m_dwAlgorithm == 0 || !ECDSARecordToRS(curve, pRecord, signature))
    return FALSE;
  return SetSignature(signature, 2 * size_t(curve.cbOrder));
}

BOOL COSESign::SetPayloadValue(IJSONValue* pValue) {
  // Encoding goes to a local pointer first, so a failure keeps the old payload.
  IJSONMemoryBuffer* pPayload = nullptr;
  if (!CBOREncode(pValue, &pPayload))
    return FALSE;
  if (m_pPayload != nullptr)
    m_pPayload->Release();
  m_pPayload = pPayload;
  return TRUE;
}

BOOL COSESign::GetPayloadValue(IJSONValue** ppValue) {
  if (ppValue == nullptr || m_pPayload == nullptr)
    return FALSE;
  RefHolder<IJSONValue> value;
  size_t cb = 0;
  const size_t size = static_cast<size_t>(m_pPayload->GetSize());
  // The text handed out must be all that was signed: nothing may follow
  // the one item.
  if (!CBORDecodeValue(m_pPayload->GetData(), size, value.out(), &cb) || cb != size)
    return FALSE;
  *ppValue = value.Detach();
  return TRUE;
}

BOOL COSESign::GetPayloadText(IJSONMemoryBuffer** ppBuffer) {
  RefHolder<IJSONValue> value;
  return ppBuffer != nullptr && GetPayloadValue(value.out()) && JSONWrite(value.get(), ppBuffer, FALSE);
}

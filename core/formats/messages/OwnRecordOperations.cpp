// The adapter's writers and readers of its own records: the record is made
// or checked by OwnRecords, the result blobs come from the formats library.
// A failed read leaves no blob allocated.

#include <cstring>

#include "formats/messages/OwnRecords.h"
#include "formats/SPKIFormats.h"
#include "formats/SPKIFormatsGuard.h"

using ovrec::Part;
using ovrec::RecordFields;
using ovrec::RecordKind;

namespace {

// Callers' pointers become a RecordFields, which is sized, allocated and encoded on the way out.
// On the way in a record is checked in place, its blocks are copied to new blobs, and only then
// are the plain outputs filled. Parts are borrowed pointers in both directions, so the source
// string or blob has to stay valid for the whole call. A reader takes a null output pointer to
// mean that the caller does not want that field.
Part PartOf(const Blob* pBlob) { return pBlob ? Part{pBlob->data, pBlob->length} : Part{}; }

// A name argument: null or empty is absent; one longer than the records
// take is refused without reading further than one character past it.
bool NameOf(LPCSTR pszName, Part* pName) {
  *pName = Part{};
  if (!pszName) return true;
  // A name of 1024 characters gives 1024 and passes; a longer one gives 1025 whatever its real
  // length, which is enough to refuse it.
  size_t length = strnlen(pszName, ovrec::kMaxNameLength + 1);
  if (length > ovrec::kMaxNameLength) return false;
  *pName = Part{(const uint8_t*)pszName, length};
  return true;
}

// A null identifier keeps the zeros that RecordFields starts with; otherwise 16 bytes must be
// readable at the pointer.
void IdentifierOf(const BYTE* pIdentifier, RecordFields& f) {
  if (pIdentifier) memcpy(f.identifier, pIdentifier, sizeof f.identifier);
}

// The blob is built in a local and handed over only when complete, so a failure leaves the
// caller's pRecord as it was. On success its former content is overwritten without being freed,
// and the caller owns the new blob.
BOOL Write(SPKIFormats& formats, RecordKind kind, const RecordFields& fields, Blob* pRecord) {
  if (!pRecord) return FALSE;
  ULONGLONG size = ovrec::EncodedRecordSize(kind, fields);
  Blob out = {0, nullptr};
  // A size of 0 means that the fields cannot be encoded. WriteRecord skips the offset and length
  // words of absent parts, so the memory obtained here has to be zeroed for them to read as
  // absent.
  if (!size || !formats.AllocBlob(&out, size)) return FALSE;
  if (!ovrec::WriteRecord(kind, fields, out.data, size)) {
    formats.FreeBlob(&out);
    return FALSE;
  }
  *pRecord = out;
  return TRUE;
}

BOOL Read(RecordKind kind, const Blob* pRecord, RecordFields* pFields) {
  return pRecord && ovrec::ReadRecord(kind, pRecord->data, pRecord->length, pFields);
}

// No buffer size is passed: the caller provides up to 1025 bytes, for the 1024 characters a record
// may hold and the closing zero.
void CopyName(const Part& name, LPSTR pszName) {
  if (!pszName) return;
  // An absent name has a null data pointer, so the copy is skipped and the text becomes just its
  // zero.
  if (name.length) memcpy(pszName, name.data, (size_t)name.length);
  pszName[name.length] = 0;
}

// The read data blocks into new blobs, an empty block as an empty blob;
// when one allocation fails none is left.
BOOL CopyParts(SPKIFormats& formats, const Part* parts, Blob* const* outs, int count) {
  // Two slots match the two data blocks of RecordFields, so count must not exceed 2.
  Blob made[2] = {{0, nullptr}, {0, nullptr}};
  for (int i = 0; i < count; ++i) {
    if (!outs[i] || !parts[i].length) continue;
    if (!formats.AllocBlob(&made[i], parts[i].length)) {
      // If the second allocation fails, the first blob is released here; a slot skipped above is
      // still an empty blob.
      for (int k = 0; k < i; ++k) formats.FreeBlob(&made[k]);
      return FALSE;
    }
    memcpy(made[i].data, parts[i].data, (size_t)parts[i].length);
  }
  // Outputs are assigned after the last step that can fail, so the caller sees either all the new
  // blobs or its old values.
  for (int i = 0; i < count; ++i)
    if (outs[i]) *outs[i] = made[i];
  return TRUE;
}

}  // namespace

BOOL SPKIFormats::ReadIdentifiedDataRecord(const Blob* pRecord, uint32_t* pdwValue, LPSTR pszName, BYTE* pIdentifier,
                                           Blob* pFirst, Blob* pSecond) {
  return SPKIGuard(FALSE, [&]() -> BOOL {
    RecordFields f;
    Blob* outs[2] = {pFirst, pSecond};
    // Checking and allocation come first, so that when either fails no output has been touched.
    if (!Read(RecordKind::Identified, pRecord, &f) || !CopyParts(*this, f.data, outs, 2)) return FALSE;
    if (pdwValue) *pdwValue = f.words[0];
    CopyName(f.name, pszName);
    if (pIdentifier) memcpy(pIdentifier, f.identifier, sizeof f.identifier);
    return TRUE;
  });
}

BOOL SPKIFormats::ReadNamedDataRecord(const Blob* pRecord, LONGLONG* pFirst, LONGLONG* pSecond, LPSTR pszName,
                                      Blob* pData) {
  return SPKIGuard(FALSE, [&]() -> BOOL {
    RecordFields f;
    Blob* outs[1] = {pData};
    if (!Read(RecordKind::Named, pRecord, &f) || !CopyParts(*this, f.data, outs, 1)) return FALSE;
    // The cast through int32_t restores the sign: 0xFFFFFFFF becomes -1, not 4294967295.
    if (pFirst) *pFirst = (int32_t)f.words[0];
    if (pSecond) *pSecond = (int32_t)f.words[1];
    CopyName(f.name, pszName);
    return TRUE;
  });
}

BOOL SPKIFormats::ReadShortTextRecord(const Blob* pRecord, LPSTR pszText) {
  return SPKIGuard(FALSE, [&]() -> BOOL {
    RecordFields f;
    if (!Read(RecordKind::ShortText, pRecord, &f)) return FALSE;
    // ReadRecord has found a zero within the 14 bytes, so strlen stays inside the field and the
    // caller needs at most 14 bytes.
    if (pszText) memcpy(pszText, f.text, strlen(f.text) + 1);
    return TRUE;
  });
}

BOOL SPKIFormats::ReadSmallHeaderRecord(const Blob* pRecord, DWORD* pdwValue, Blob* pData) {
  // The local bridges uint32_t and DWORD, whose widths may differ, and keeps pdwValue unchanged on
  // failure.
  uint32_t value = 0;
  if (!ReadSmallHeaderRecordU32(pRecord, &value, pData)) return FALSE;
  if (pdwValue) *pdwValue = value;
  return TRUE;
}

BOOL SPKIFormats::ReadSmallHeaderRecordU32(const Blob* pRecord, uint32_t* pdwValue, Blob* pData) {
  return SPKIGuard(FALSE, [&]() -> BOOL {
    RecordFields f;
    Blob* outs[1] = {pData};
    if (!Read(RecordKind::SmallHeader, pRecord, &f) || !CopyParts(*this, f.data, outs, 1)) return FALSE;
    if (pdwValue) *pdwValue = f.words[0];
    return TRUE;
  });
}

BOOL SPKIFormats::ReadTaggedDataRecord(const Blob* pRecord, DWORD* pdwType, BYTE* pIdentifier, LPSTR pszName,
                                       DWORD* pdwValue, Blob* pData) {
  return SPKIGuard(FALSE, [&]() -> BOOL {
    RecordFields f;
    Blob* outs[1] = {pData};
    if (!Read(RecordKind::Tagged, pRecord, &f) || !CopyParts(*this, f.data, outs, 1)) return FALSE;
    if (pdwType) *pdwType = f.words[0];
    if (pIdentifier) memcpy(pIdentifier, f.identifier, sizeof f.identifier);
    CopyName(f.name, pszName);
    if (pdwValue) *pdwValue = f.words[1];
    return TRUE;
  });
}

BOOL SPKIFormats::ReadValueRecord(const Blob* pRecord, uint32_t* pdwValue) {
  return SPKIGuard(FALSE, [&]() -> BOOL {
    RecordFields f;
    if (!Read(RecordKind::Value, pRecord, &f)) return FALSE;
    if (pdwValue) *pdwValue = f.words[0];
    return TRUE;
  });
}

BOOL SPKIFormats::ReadValueRecord2(const Blob* pRecord, uint32_t* pdwValue) { return ReadValueRecord(pRecord, pdwValue); }

BOOL SPKIFormats::WriteIdentifiedDataRecord(uint32_t dwValue, LPCSTR pszName, const BYTE* pIdentifier,
                                            const Blob* pFirst, const Blob* pSecond, Blob* pRecord) {
  return SPKIGuard(FALSE, [&]() -> BOOL {
    RecordFields f;
    if (!NameOf(pszName, &f.name)) return FALSE;
    f.words[0] = dwValue;
    IdentifierOf(pIdentifier, f);
    f.data[0] = PartOf(pFirst);
    f.data[1] = PartOf(pSecond);
    return Write(*this, RecordKind::Identified, f, pRecord);
  });
}

BOOL SPKIFormats::WriteNamedDataRecord(int32_t first, int32_t second, LPCSTR pszName, const Blob* pData,
                                       Blob* pRecord) {
  return SPKIGuard(FALSE, [&]() -> BOOL {
    RecordFields f;
    if (!NameOf(pszName, &f.name)) return FALSE;
    f.words[0] = (uint32_t)first;
    f.words[1] = (uint32_t)second;
    f.data[0] = PartOf(pData);
    return Write(*this, RecordKind::Named, f, pRecord);
  });
}

BOOL SPKIFormats::WriteShortTextRecord(LPCSTR pszText, Blob* pRecord) {
  if (!pszText) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    RecordFields f;
    size_t length = strnlen(pszText, ovrec::kShortTextField);
    // Thirteen characters pass; at 14 the field has no room left for the zero.
    if (length >= ovrec::kShortTextField) return FALSE;
    // The zero is not copied: f.text starts zeroed, which ends the text and clears the rest of the
    // field.
    memcpy(f.text, pszText, length);
    return Write(*this, RecordKind::ShortText, f, pRecord);
  });
}

BOOL SPKIFormats::WriteSmallHeaderRecord(DWORD dwValue, const Blob* pData, Blob* pRecord) {
  // The record keeps 32 bits: a wider value would come back changed.
  if (dwValue > UINT32_MAX) return FALSE;
  return WriteSmallHeaderRecordU32((uint32_t)dwValue, pData, pRecord);
}

BOOL SPKIFormats::WriteSmallHeaderRecordU32(uint32_t dwValue, const Blob* pData, Blob* pRecord) {
  return SPKIGuard(FALSE, [&]() -> BOOL {
    RecordFields f;
    f.words[0] = dwValue;
    f.data[0] = PartOf(pData);
    return Write(*this, RecordKind::SmallHeader, f, pRecord);
  });
}

BOOL SPKIFormats::WriteTaggedDataRecord(uint32_t dwType, const BYTE* pIdentifier, LPCSTR pszName, uint32_t dwValue,
                                        const Blob* pData, Blob* pRecord) {
  return SPKIGuard(FALSE, [&]() -> BOOL {
    RecordFields f;
    if (!NameOf(pszName, &f.name)) return FALSE;
    f.words[0] = dwType;
    f.words[1] = dwValue;
    IdentifierOf(pIdentifier, f);
    f.data[0] = PartOf(pData);
    return Write(*this, RecordKind::Tagged, f, pRecord);
  });
}

BOOL SPKIFormats::WriteValueRecord(uint32_t dwValue, Blob* pRecord) {
  return SPKIGuard(FALSE, [&]() -> BOOL {
    RecordFields f;
    f.words[0] = dwValue;
    return Write(*this, RecordKind::Value, f, pRecord);
  });
}

BOOL SPKIFormats::WriteValueRecord2(uint32_t dwValue, Blob* pRecord) { return WriteValueRecord(dwValue, pRecord); }

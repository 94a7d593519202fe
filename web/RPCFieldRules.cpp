/*
 * Converts records to JSON class objects and back by walking tables of field rules, so one writer
 * and one reader serve each class described that way. Writing builds a fields object row by row,
 * then wraps it in a header with the class name and version; members and array elements go through
 * the same path using a temporary item. Reading zeroes the record, checks the header, then fills
 * the fields in table order. Nested records recurse through the same functions in both directions.
 * A failed read releases what it had allocated through FreeRecordTexts, which relies on that
 * initial zeroing.
 */
#include "RPCFieldRules.h"

#include <cstring>

#include "RPCPaths.h"
#include "RefHolder.h"
#include "SecureWipe.h"

using ov::RefHolder;

namespace {

constexpr UINT kCodePage = 1251;
// The largest fixed text buffer of any record (the trusted-list address).
constexpr size_t kMaxBufferField = 4096;

// Copying bytes avoids any alignment or aliasing demands on the record. T must be as wide as the
// field; WriteField and ReadField call Fits before they get here.
template <class T>
T FieldValue(const void* pRecord, const RPCFieldRule& row) {
  T value;
  memcpy(&value, static_cast<const BYTE*>(pRecord) + row.cbOffset, sizeof value);
  return value;
}

template <class T>
void SetFieldValue(void* pRecord, const RPCFieldRule& row, T value) {
  memcpy(static_cast<BYTE*>(pRecord) + row.cbOffset, &value, sizeof value);
}

// A record with no version field counts as version 0, so its rows with a minimum version are never
// read, and are written only if marked bWriteAlways.
ULONGLONG RecordVersion(const RPCClassRule& rule, const void* pRecord) {
  if (rule.cbVersionOffset == kRPCNoVersionField)
    return 0;
  ULONGLONG qwVersion;
  memcpy(&qwVersion, static_cast<const BYTE*>(pRecord) + rule.cbVersionOffset, sizeof qwVersion);
  return qwVersion;
}

// With qwMinVersion 2 and a record at version 1, the row is skipped both ways, unless bWriteAlways
// is set: then it is written but still not read. While reading, the version comes from the record
// being filled, so it must be in place before the rows that depend on it.
bool Present(const RPCClassRule& rule, const RPCFieldRule& row, const void* pRecord, bool bWriting) {
  return row.qwMinVersion == 0 || (bWriting && row.bWriteAlways) || RecordVersion(rule, pRecord) >= row.qwMinVersion;
}

// A row whose kind does not fit its field's size is a table fault: its
// class fails rather than read or write past the field.
bool Fits(const RPCFieldRule& row) {
  switch (row.dwKind) {
    case RPC_FIELD_FLAG:
    case RPC_FIELD_INT32: return row.cbSize == sizeof(int32_t);
    case RPC_FIELD_UINT64: return row.cbSize == sizeof(ULONGLONG);
    case RPC_FIELD_TEXT: return row.cbSize == sizeof(char*);
    case RPC_FIELD_TEXT_BUFFER:
    // The lower bound keeps cbSize - 1 from wrapping round in ReadField; the upper one keeps the
    // text within WriteField's local buffer.
    case RPC_FIELD_SECRET_BUFFER: return row.cbSize > 0 && row.cbSize <= kMaxBufferField;
    case RPC_FIELD_TIME: return row.cbSize == sizeof(SYSTEMTIME);
    // Equal sizes matter because ReadRecord zeroes and fills cbRecord bytes at the field's place.
    case RPC_FIELD_RECORD: return row.pNested != nullptr && row.cbSize == row.pNested->cbRecord;
  }
  return false;
}

bool WriteField(JSONRPCMessage* pMessage, const RPCFieldRule& row, const void* pRecord, UINT dwStringCodePage,
                IRPCObject* pFields) {
  if (!Fits(row))
    return false;
  const BYTE* pField = static_cast<const BYTE*>(pRecord) + row.cbOffset;
  // The path code page wins when a row has both marks.
  const UINT dwCodePage = row.bPath ? kRPCPathCodePage : row.bStringCodePage ? dwStringCodePage : kCodePage;
  switch (row.dwKind) {
    case RPC_FIELD_FLAG: return pFields->SetBoolean(row.pszMember, FieldValue<int32_t>(pRecord, row) != 0);
    case RPC_FIELD_UINT64: return pFields->SetUInt64(row.pszMember, FieldValue<ULONGLONG>(pRecord, row));
    case RPC_FIELD_INT32: return pFields->SetInteger(row.pszMember, FieldValue<int32_t>(pRecord, row));
    case RPC_FIELD_TEXT: return pFields->SetString(row.pszMember, FieldValue<const char*>(pRecord, row), dwCodePage);
    case RPC_FIELD_TEXT_BUFFER: {
      // A buffer the core library filled to its end without a NUL is
      // written up to its end, never past.
      char szText[kMaxBufferField + 1];
      // A field of 8 bytes with no NUL gives cch 8, and the terminator goes to szText[8]. For the
      // largest field it lands on index 4096, the last of the 4097.
      const size_t cch = strnlen(reinterpret_cast<const char*>(pField), row.cbSize);
      memcpy(szText, pField, cch);
      szText[cch] = 0;
      // The key medium a page names carries its password.
      const BOOL bSet = pFields->SetString(row.pszMember, szText, dwCodePage);
      ov::SecureWipe(szText, sizeof szText);
      return bSet;
    }
    case RPC_FIELD_SECRET_BUFFER: return pFields->SetString(row.pszMember, "", dwCodePage);
    case RPC_FIELD_TIME: {
      SYSTEMTIME time;
      memcpy(&time, pField, sizeof time);
      return WriteTimeMember(pMessage, &time, row.pszMember, pFields);
    }
    case RPC_FIELD_RECORD:
      return WriteRecordMember(pMessage, *row.pNested, pField, dwStringCodePage, row.pszMember, pFields);
  }
  return false;
}

bool ReadField(JSONRPCMessage* pMessage, const RPCFieldRule& row, IRPCObject* pFields, void* pRecord) {
  if (!Fits(row))
    return false;
  BYTE* pField = static_cast<BYTE*>(pRecord) + row.cbOffset;
  switch (row.dwKind) {
    case RPC_FIELD_FLAG: {
      UINT b = 0;
      if (!pFields->GetBoolean(row.pszMember, &b))
        return false;
      SetFieldValue<int32_t>(pRecord, row, static_cast<int32_t>(b));
      return true;
    }
    case RPC_FIELD_UINT64: {
      ULONGLONG qw = 0;
      if (!pFields->GetUInt64(row.pszMember, &qw))
        return false;
      SetFieldValue(pRecord, row, qw);
      return true;
    }
    case RPC_FIELD_INT32: {
      UINT n = 0;
      if (!pFields->GetInteger(row.pszMember, &n))
        return false;
      // The cast keeps the bit pattern, so 0xFFFFFFFF is stored as -1.
      SetFieldValue(pRecord, row, static_cast<int32_t>(n));
      return true;
    }
    case RPC_FIELD_TEXT: {
      char* pszText = nullptr;
      if (!pFields->GetString(row.pszMember, row.cchLimit, &pszText, kCodePage))
        return false;
      // The record owns the text from here on, until FreeRecordTexts deletes it.
      SetFieldValue(pRecord, row, pszText);
      return true;
    }
    case RPC_FIELD_TEXT_BUFFER:
    case RPC_FIELD_SECRET_BUFFER:
      // One byte is kept for the NUL: a 64-byte field takes at most 63.
      return pFields->GetStringBuffer(row.pszMember, static_cast<DWORD>(row.cbSize - 1), reinterpret_cast<char*>(pField),
                                      row.bPath ? kRPCPathCodePage : kCodePage);
    case RPC_FIELD_TIME: {
      SYSTEMTIME time;
      if (!ReadTimeMember(row.pszMember, pFields, &time))
        return false;
      memcpy(pField, &time, sizeof time);
      return true;
    }
    case RPC_FIELD_RECORD: {
      RefHolder<IRPCObject> nested;
      return pFields->GetObject(row.pszMember, nested.out()) &&
             ReadRecord(pMessage, *row.pNested, nested.get(), pField);
    }
  }
  return false;
}

}  // namespace

BOOL WriteRecordFields(JSONRPCMessage* pMessage, const RPCClassRule& rule, const void* pRecord, UINT dwStringCodePage,
                       IRPCObject* pFields) {
  if (pMessage == nullptr || pRecord == nullptr || pFields == nullptr)
    return FALSE;
  // Members set before a failure stay on pFields, so the caller should discard it when this
  // returns FALSE.
  for (size_t i = 0; i < rule.nFields; i++)
    if (Present(rule, rule.pFields[i], pRecord, true) &&
        !WriteField(pMessage, rule.pFields[i], pRecord, dwStringCodePage, pFields))
      return FALSE;
  return TRUE;
}

BOOL WriteRecord(JSONRPCMessage* pMessage, const RPCClassRule& rule, const void* pRecord, UINT dwStringCodePage,
                 IRPCItem* pTarget) {
  RefHolder<IRPCObject> fields;
  // The header comes last, so a failed field leaves pTarget untouched.
  return pMessage != nullptr && pMessage->CreateObject(fields.out()) &&
         WriteRecordFields(pMessage, rule, pRecord, dwStringCodePage, fields.get()) &&
         WriteObjectHeader(pMessage, rule.pszClassName, rule.qwClassVersion, fields.get(), pTarget);
}

BOOL WriteRecordMember(JSONRPCMessage* pMessage, const RPCClassRule& rule, const void* pRecord, UINT dwStringCodePage,
                       const char* pszName, IRPCObject* pObject) {
  RefHolder<IRPCItem> item;
  return pMessage != nullptr && pObject != nullptr && pMessage->CreateItem(item.out()) &&
         WriteRecord(pMessage, rule, pRecord, dwStringCodePage, item.get()) && pObject->SetItem(pszName, item.get());
}

BOOL WriteRecordElement(JSONRPCMessage* pMessage, const RPCClassRule& rule, const void* pRecord, UINT dwStringCodePage,
                        IRPCArray* pArray, DWORD dwIndex) {
  RefHolder<IRPCItem> item;
  RefHolder<IRPCObject> object;
  return pMessage != nullptr && pArray != nullptr && pMessage->CreateItem(item.out()) &&
         WriteRecord(pMessage, rule, pRecord, dwStringCodePage, item.get()) && item->GetObject(object.out()) &&
         pArray->SetObject(dwIndex, object.get());
}

BOOL ReadRecord(JSONRPCMessage* pMessage, const RPCClassRule& rule, IRPCObject* pObject, void* pRecord) {
  if (pRecord == nullptr)
    return FALSE;
  // This must come before any return that follows: skipped rows then read as zero, and
  // FreeRecordTexts finds null in text pointers not yet filled. Texts the record already owned
  // would be lost here, so free them before reusing it.
  memset(pRecord, 0, rule.cbRecord);
  ULONGLONG qwVersion = 0;
  RefHolder<IRPCObject> fields;
  if (!ReadObjectHeader(pMessage, rule.pszClassName, pObject, &qwVersion, fields.out()) ||
      qwVersion > rule.qwMaxReadVersion)
    return FALSE;
  // This has to precede the loop, since Present looks at the stored version. Otherwise the version
  // stays 0, and later-version rows are skipped, until a row earlier in the table fills it.
  if (rule.bStoreClassVersion && rule.cbVersionOffset != kRPCNoVersionField)
    memcpy(static_cast<BYTE*>(pRecord) + rule.cbVersionOffset, &qwVersion, sizeof qwVersion);
  for (size_t i = 0; i < rule.nFields; i++)
    if (Present(rule, rule.pFields[i], pRecord, false) && !ReadField(pMessage, rule.pFields[i], fields.get(), pRecord)) {
      FreeRecordTexts(rule, pRecord);
      return FALSE;
    }
  return TRUE;
}

void FreeRecordTexts(const RPCClassRule& rule, void* pRecord) {
  if (pRecord == nullptr)
    return;
  for (size_t i = 0; i < rule.nFields; i++) {
    const RPCFieldRule& row = rule.pFields[i];
    // The row's version is not consulted: a skipped text is still null, and delete[] ignores null.
    // For the same reason a nested record that already cleaned up after its own failure can be
    // walked again.
    if (row.dwKind == RPC_FIELD_TEXT)
      delete[] FieldValue<char*>(pRecord, row);
    else if (row.dwKind == RPC_FIELD_RECORD)
      FreeRecordTexts(*row.pNested, static_cast<BYTE*>(pRecord) + row.cbOffset);
  }
  // A reader that failed may have read a password already.
  ov::SecureWipe(pRecord, rule.cbRecord);
}

#ifndef OV_WEB_RPCFIELDRULES_H
#define OV_WEB_RPCFIELDRULES_H

// The catalogue's classes as tables: each row names a JSON member and the
// record field it comes from, by offset in the record of the core library's
// header (or of the service's own record), so one writer and one reader walk
// every class and a layout is never restated by hand.

#include <cstddef>

#include "RPCClassObjects.h"
#include "winport.h"

enum RPCFieldKind : UINT {
  RPC_FIELD_FLAG,           // signed 32-bit, 0 or not → boolean
  RPC_FIELD_UINT64,         // 64-bit unsigned → number
  RPC_FIELD_INT32,          // signed 32-bit → number
  RPC_FIELD_TEXT,           // text pointer → string; read into a new text (delete[])
  RPC_FIELD_TEXT_BUFFER,    // fixed text buffer → string
  // A password or pass phrase in a fixed buffer: written as "", so that no
  // secret reaches a page; read as a text buffer.
  RPC_FIELD_SECRET_BUFFER,
  RPC_FIELD_TIME,           // system-time record → date text
  RPC_FIELD_RECORD,         // nested record held in place → its class object
};

struct RPCClassRule;

struct RPCFieldRule {
  const char* pszMember;
  RPCFieldKind dwKind;
  size_t cbOffset;
  size_t cbSize;                // the field's bytes (a buffer's limit is one less)
  DWORD cchLimit;               // a text pointer's reader limit; 0 is none
  ULONGLONG qwMinVersion;       // present only from this record version on
  BOOL bStringCodePage;         // the caller's code page instead of 1251
  const RPCClassRule* pNested;  // RPC_FIELD_RECORD
  BOOL bWriteAlways;            // the version decides only what a reader takes
  BOOL bPath;                   // a path: the path code page both ways
};

struct RPCClassRule {
  const char* pszClassName;
  ULONGLONG qwClassVersion;     // written
  ULONGLONG qwMaxReadVersion;   // the highest a reader takes
  size_t cbRecord;
  // Where the record's own version (64 bits) is, which decides the members
  // of later versions; kRPCNoVersionField when it has none.
  size_t cbVersionOffset;
  // A reader stores the class version it read into that field.
  BOOL bStoreClassVersion;
  const RPCFieldRule* pFields;
  size_t nFields;
};

constexpr size_t kRPCNoVersionField = ~size_t(0);

// Row makers: the offset and size come from the record's declaration.
#define RPC_FIELD_AT(Record, field) offsetof(Record, field), sizeof(static_cast<Record*>(nullptr)->field)
#define RPC_ROW(name, kind, Record, field, nested) \
  {name, kind, RPC_FIELD_AT(Record, field), 0, 0, FALSE, nested, FALSE, FALSE}
#define RPC_FLAG(name, Record, field) RPC_ROW(name, RPC_FIELD_FLAG, Record, field, nullptr)
#define RPC_UINT64(name, Record, field) RPC_ROW(name, RPC_FIELD_UINT64, Record, field, nullptr)
#define RPC_INT32(name, Record, field) RPC_ROW(name, RPC_FIELD_INT32, Record, field, nullptr)
#define RPC_TEXT(name, Record, field) RPC_ROW(name, RPC_FIELD_TEXT, Record, field, nullptr)
#define RPC_BUFFER(name, Record, field) RPC_ROW(name, RPC_FIELD_TEXT_BUFFER, Record, field, nullptr)
#define RPC_SECRET(name, Record, field) RPC_ROW(name, RPC_FIELD_SECRET_BUFFER, Record, field, nullptr)
#define RPC_TIME(name, Record, field) RPC_ROW(name, RPC_FIELD_TIME, Record, field, nullptr)
#define RPC_RECORD(name, Record, field, nested) RPC_ROW(name, RPC_FIELD_RECORD, Record, field, &(nested))

// Row modifiers.
constexpr RPCFieldRule RPCAsIs(RPCFieldRule row) { return row; }
constexpr RPCFieldRule RPCFromVersion(ULONGLONG qwVersion, RPCFieldRule row) {
  row.qwMinVersion = qwVersion;
  return row;
}
constexpr RPCFieldRule RPCReadFromVersion(ULONGLONG qwVersion, RPCFieldRule row) {
  row.qwMinVersion = qwVersion;
  row.bWriteAlways = TRUE;
  return row;
}
constexpr RPCFieldRule RPCLimited(DWORD cchLimit, RPCFieldRule row) {
  row.cchLimit = cchLimit;
  return row;
}
constexpr RPCFieldRule RPCAsPath(RPCFieldRule row) {
  row.bPath = TRUE;
  return row;
}
constexpr RPCFieldRule RPCInStringCodePage(RPCFieldRule row) {
  row.bStringCodePage = TRUE;
  return row;
}

// WriteRecordFields sets the rule's members of the record on pFields in
// table order, stopping at the first failure; dwStringCodePage is the code
// page of the rows that follow the service's string encoding.
BOOL WriteRecordFields(JSONRPCMessage* pMessage, const RPCClassRule& rule, const void* pRecord, UINT dwStringCodePage,
                       IRPCObject* pFields);
// WriteRecord sets pTarget to the record's complete class object.
BOOL WriteRecord(JSONRPCMessage* pMessage, const RPCClassRule& rule, const void* pRecord, UINT dwStringCodePage,
                 IRPCItem* pTarget);
// WriteRecordMember sets the member pszName of pObject to the record's
// class object (a deep copy of it).
BOOL WriteRecordMember(JSONRPCMessage* pMessage, const RPCClassRule& rule, const void* pRecord, UINT dwStringCodePage,
                       const char* pszName, IRPCObject* pObject);
// WriteRecordElement sets the element dwIndex of pArray to the record's
// class object.
BOOL WriteRecordElement(JSONRPCMessage* pMessage, const RPCClassRule& rule, const void* pRecord, UINT dwStringCodePage,
                        IRPCArray* pArray, DWORD dwIndex);
// WriteRecordList sets pTarget to an array of one class object per record,
// in order (none: an empty array).
template <class Record>
BOOL WriteRecordList(JSONRPCMessage* pMessage, const RPCClassRule& rule, Record* const* ppRecords, DWORD dwCount,
                     UINT dwStringCodePage, IRPCItem* pTarget) {
  IRPCArray* pArray = nullptr;
  if (pMessage == nullptr || pTarget == nullptr || (dwCount != 0 && ppRecords == nullptr) ||
      !pMessage->CreateArray(dwCount, &pArray))
    return FALSE;
  BOOL bOK = TRUE;
  for (DWORD i = 0; bOK && i < dwCount; i++)
    bOK = WriteRecordElement(pMessage, rule, ppRecords[i], dwStringCodePage, pArray, i);
  bOK = bOK && pTarget->SetArray(pArray);
  pArray->Release();
  return bOK;
}
// ReadRecord zeroes the record and fills it from the class object (Windows-
// 1251 texts): the class name, a version up to the rule's limit and every
// member in table order. On failure the texts it allocated are freed and the
// record is zeroed again.
BOOL ReadRecord(JSONRPCMessage* pMessage, const RPCClassRule& rule, IRPCObject* pObject, void* pRecord);
// FreeRecordTexts frees the text pointers a reader allocated (nested
// records too) and zeroes the record.
void FreeRecordTexts(const RPCClassRule& rule, void* pRecord);

#endif

// Attributes by OID on the entries of a key list: the key media code keeps
// two 1024-byte values on the last entry of a container that lists its keys
// as entries, and reads them back from whichever entry has them.

#include <cstring>

#include "SecureBuffer.h"
#include "formats/SPKIFormatsCms.h"

using namespace spkicms;

namespace {

const char kEntryValue1[] = "1.3.6.1.4.1.19398.2.12.1";
const char kEntryValue2[] = "1.3.6.1.4.1.19398.2.12.2";
const ULONGLONG kEntryValueBytes = 1024;

// The attribute object to use: the caller's, else the list's own.
PKIRef<IPKIKeyEntryAttributes> AttributesOf(IPKIPrivateKey* pList, IPKIKeyEntryAttributes* pContext) {
  PKIRef<IPKIKeyEntryAttributes> a;
  if (pContext) {
    // The reference releases what it holds when it goes out of scope, so the caller's object needs
    // an extra count here; without it the caller's own reference would be used up.
    pContext->AddRef();
    *a.out() = pContext;
  } else if (pList) {
    pList->QueryInterface(PKI_IID_KEY_ENTRY_ATTRIBUTES, a.outVoid());
  }
  return a;
}

}  // namespace

// The list is needed even when pContext is given, because the index of the last entry comes from
// its entry count.
BOOL SPKIFormats::SetKeyContainerEntryAttribute(IPKIPrivateKey* pList, IPKIKeyEntryAttributes* pContext,
                                                LPCSTR pszOID, const Blob* pValue) {
  // The length is narrowed to 32 bits further down, so larger values are refused here; 0x100000000
  // would otherwise arrive as 0.
  if (!pList || !pszOID || !pValue || (!pValue->data && pValue->length) || pValue->length > 0xFFFFFFFFu)
    return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKIPrivateKey3> list;
    DWORD count = 0;
    // An empty list is refused, as count - 1 would wrap round to 0xFFFFFFFF.
    if (pList->QueryInterface(PKI_IID_KEY_LIST, list.outVoid()) != 0 || list->GetEntryCount(&count) != 0 ||
        count == 0)
      return FALSE;
    PKIRef<IPKIKeyEntryAttributes> a = AttributesOf(pList, pContext);
    // The entry is changed where it stands, so it stays the last one.
    return a && a->SetEntryAttribute(count - 1, pszOID, pValue->data, (DWORD)pValue->length) == 0;
  });
}

BOOL SPKIFormats::GetKeyContainerEntryAttribute(IPKIPrivateKey* pList, IPKIKeyEntryAttributes* pContext,
                                                LPCSTR pszOID, Blob* pValue) {
  // Cleared before the other arguments are checked, so the early refusals also leave an empty
  // blob.
  if (pValue) *pValue = {0, nullptr};
  if (!pList || !pszOID || !pValue) return FALSE;
  return SPKIGuard(FALSE, [&]() -> BOOL {
    PKIRef<IPKIKeyEntryAttributes> a = AttributesOf(pList, pContext);
    if (!a) return FALSE;
    // Searches from entry 0 upwards and takes the first entry that has the attribute, although the
    // setter writes to the last one. PKI_E_ABSENT means going on to the next entry; any other
    // error, including the one for an index past the end, is what stops the loop.
    for (DWORD i = 0;; ++i) {
      DWORD r = a->GetEntryAttribute(i, pszOID, pValue);
      if (r == 0) return TRUE;
      if (r != PKI_E_ABSENT) return FALSE;
    }
  });
}

namespace {

BOOL GetEntryValue(SPKIFormats* pFormats, IPKIPrivateKey* pList, IPKIKeyEntryAttributes* pContext, LPCSTR pszOID,
                   BYTE* pValue) {
  Blob b = {0, nullptr};
  if (!pFormats->GetKeyContainerEntryAttribute(pList, pContext, pszOID, &b)) return FALSE;
  // A value of the wrong length leaves pValue untouched but still passes through the wipe and the
  // free below, which is why the result is kept instead of returned here.
  BOOL ok = b.length == kEntryValueBytes ? TRUE : FALSE;
  if (ok && pValue) memcpy(pValue, b.data, kEntryValueBytes);
  if (b.data) ov::SecureWipe(b.data, b.length);
  pFormats->FreeBlob(&b);
  return ok;
}

BOOL SetEntryValue(SPKIFormats* pFormats, IPKIPrivateKey* pList, IPKIKeyEntryAttributes* pContext, LPCSTR pszOID,
                   const BYTE* pValue) {
  if (!pValue) return FALSE;
  // The caller's buffer must hold 1024 bytes, since its length is not passed along.
  Blob b = {kEntryValueBytes, const_cast<BYTE*>(pValue)};
  return pFormats->SetKeyContainerEntryAttribute(pList, pContext, pszOID, &b);
}

}  // namespace

BOOL SPKIFormats::GetKeyContainerEntryValue1(IPKIPrivateKey* pList, IPKIKeyEntryAttributes* pContext, BYTE* pValue) {
  return GetEntryValue(this, pList, pContext, kEntryValue1, pValue);
}

BOOL SPKIFormats::GetKeyContainerEntryValue2(IPKIPrivateKey* pList, IPKIKeyEntryAttributes* pContext, BYTE* pValue) {
  return GetEntryValue(this, pList, pContext, kEntryValue2, pValue);
}

BOOL SPKIFormats::SetKeyContainerEntryValue1(IPKIPrivateKey* pList, IPKIKeyEntryAttributes* pContext,
                                             const BYTE* pValue) {
  return SetEntryValue(this, pList, pContext, kEntryValue1, pValue);
}

BOOL SPKIFormats::SetKeyContainerEntryValue2(IPKIPrivateKey* pList, IPKIKeyEntryAttributes* pContext,
                                             const BYTE* pValue) {
  return SetEntryValue(this, pList, pContext, kEntryValue2, pValue);
}

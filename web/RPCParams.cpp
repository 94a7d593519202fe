/*
 * Turns the positional params of a JSON-RPC request into typed values and frees them again.
 * UnpackParams takes one descriptor per position, has ReadElement read the value by the
 * descriptor's kind and undoes everything when one fails; FreeParams goes by the same kind to find
 * what was allocated. Descriptors have to arrive with their pointers null, because a failure also
 * frees those not yet read. A new kind that allocates needs a case in both switches.
 */
#include "RPCParams.h"

#include <cstring>
#include <new>
#include <string>

#include "RPCClassObjects.h"
#include "RefHolder.h"

using ov::RefHolder;

namespace {

// Reads an array of booleans into a new array. The descriptor is set only once every entry has
// been read, so a failure leaves it as it was and the partial array is deleted here.
bool ReadFlags(IRPCArray* pArray, RPCParam* p) {
  const DWORD n = pArray->GetCount();
  // An empty list is valid and becomes a count of 0 with a null pointer.
  if (n == 0) {
    p->value.flags.dwCount = 0;
    p->value.flags.pdwFlags = nullptr;
    return true;
  }
  UINT* pdwFlags = new (std::nothrow) UINT[n];
  if (pdwFlags == nullptr)
    return false;
  for (DWORD i = 0; i < n; i++)
    if (!pArray->GetBoolean(i, &pdwFlags[i])) {
      delete[] pdwFlags;
      return false;
    }
  p->value.flags.dwCount = n;
  p->value.flags.pdwFlags = pdwFlags;
  return true;
}

// The entries joined as a multi-string. An empty entry is refused: the
// list's reader would take it for the end and drop the entries after it.
bool ReadMultiString(IRPCArray* pArray, RPCParam* p) {
  std::string joined;
  // Growing the string can throw; that becomes an ordinary failure and does not leave this
  // function.
  try {
    for (DWORD i = 0; i < pArray->GetCount(); i++) {
      char* pszText = nullptr;
      if (!pArray->GetString(i, 0, &pszText, p->dwCodePage))
        return false;
      // Noted before the text is deleted, as the check comes after it.
      const bool bEmpty = pszText[0] == 0;
      joined.append(pszText);
      delete[] pszText;
      if (bEmpty)
        return false;
      // Ends the entry; the zero after the loop ends the list. ["a","bc"] becomes a, 0, b, c, 0,
      // 0: six bytes.
      joined += '\0';
    }
    joined += '\0';
    if (joined.size() == 1)
      joined += '\0';  // no entries: two zero bytes
  } catch (...) {
    return false;
  }
  // Copied into an array of its own, as FreeParams releases it with delete[].
  char* pszMulti = new (std::nothrow) char[joined.size()];
  if (pszMulti == nullptr)
    return false;
  memcpy(pszMulti, joined.data(), joined.size());
  p->value.pszMultiString = pszMulti;
  return true;
}

bool ReadElement(JSONRPCMessage* pMessage, IRPCArray* pParams, DWORD i, RPCParam* p) {
  switch (p->dwKind) {
    case RPC_PARAM_BOOLEAN: return pParams->GetBoolean(i, &p->value.dwValue);
    case RPC_PARAM_INTEGER: return pParams->GetInteger(i, &p->value.dwValue);
    case RPC_PARAM_UINT64: return pParams->GetUInt64(i, &p->value.qwValue);
    case RPC_PARAM_BYTE_ARRAY: {
      RefHolder<IRPCObject> object;
      DWORD cb = 0;
      if (!pParams->GetObject(i, object.out()) || !ReadByteArray(pMessage, object.get(), &p->value.pbData, &cb))
        return false;
      // The length is set only when the bytes were read.
      p->cbLength = cb;
      return true;
    }
    case RPC_PARAM_BINARY: {
      DWORD cb = 0;
      if (!pParams->GetBinary(i, &p->value.pbData, &cb))
        return false;
      p->cbLength = cb;
      return true;
    }
    case RPC_PARAM_STRING:
      // A maximum of 0, as TextParam leaves it, stands for a text of any length.
      return pParams->GetString(i, static_cast<DWORD>(p->cchMaxLength), &p->value.pszText, p->dwCodePage);
    case RPC_PARAM_STRING_BUFFER:
      // The buffer is the handler's, with room for cchMaxLength bytes and the ending zero. Nothing
      // is allocated, so FreeParams has no case for it.
      return p->value.pszBuffer != nullptr &&
             pParams->GetStringBuffer(i, static_cast<DWORD>(p->cchMaxLength), p->value.pszBuffer, p->dwCodePage);
    case RPC_PARAM_BOOLEAN_ARRAY:
    case RPC_PARAM_MULTI_STRING: {
      RefHolder<IRPCArray> array;
      if (!pParams->GetArray(i, array.out()))
        return false;
      // Both readers copy what they need, so the holder can release the array on return.
      return p->dwKind == RPC_PARAM_BOOLEAN_ARRAY ? ReadFlags(array.get(), p) : ReadMultiString(array.get(), p);
    }
    case RPC_PARAM_BYTE_ARRAY_LIST: {
      RefHolder<IRPCArray> array;
      return pParams->GetArray(i, array.out()) &&
             ReadByteArrayList(pMessage, array.get(), &p->value.blocks.dwCount, &p->value.blocks.ppbData,
                               &p->value.blocks.pcbData);
    }
    case RPC_PARAM_TIME: {
      // The text is needed only for parsing; the time is stored by value and leaves nothing to
      // free.
      char szText[kRPCMaxTimeText + 1] = {};
      SYSTEMTIME time;
      if (!pParams->GetStringBuffer(i, kRPCMaxTimeText, szText, 1251) || !TextToTime(szText, &time))
        return false;
      p->value.time = time;
      return true;
    }
    // The descriptor keeps the reference to the object until FreeParams releases it.
    case RPC_PARAM_OBJECT: return pParams->GetObject(i, &p->value.pObject);
    default: return false;
  }
}

}  // namespace

BOOL UnpackParams(JSONRPCMessage* pMessage, IRPCArray* pParams, RPCParam** ppDescriptors, DWORD dwCount) {
  // The count has to match exactly: a missing or an extra param fails the request. Nothing has
  // been read yet, so there is nothing to free.
  if (pParams == nullptr || (dwCount != 0 && ppDescriptors == nullptr) || pParams->GetCount() != dwCount)
    return FALSE;
  for (DWORD i = 0; i < dwCount; i++) {
    RPCParam* p = ppDescriptors[i];
    bool ok = p != nullptr;
    if (ok && p->bMayBeNull) {
      UINT bNull = 0;
      ok = pParams->IsNull(i, &bNull);
      if (ok && bNull) {
        // A null is accepted only where the descriptor allows it. The value stays untouched and
        // the flag is only ever set here, so a descriptor has to start with it at 0.
        p->bIsNull = 1;
        continue;
      }
    }
    if (!ok || !ReadElement(pMessage, pParams, i, p)) {
      // Goes over all descriptors, not just the first i, so the caller has nothing to free after
      // FALSE.
      FreeParams(pMessage, ppDescriptors, dwCount);
      return FALSE;
    }
  }
  return TRUE;
}

// Pointers are set to null once freed, so a second call on the same descriptors does nothing. A
// param that was null or not read has a null pointer, which delete[] ignores.
void FreeParams(JSONRPCMessage*, RPCParam** ppDescriptors, DWORD dwCount) {
  if (ppDescriptors == nullptr)
    return;
  for (DWORD i = 0; i < dwCount; i++) {
    RPCParam* p = ppDescriptors[i];
    // UnpackParams also comes here when a descriptor itself is null.
    if (p == nullptr)
      continue;
    switch (p->dwKind) {
      case RPC_PARAM_BYTE_ARRAY:
      case RPC_PARAM_BINARY:
        delete[] p->value.pbData;
        p->value.pbData = nullptr;
        break;
      case RPC_PARAM_STRING:
        delete[] p->value.pszText;
        p->value.pszText = nullptr;
        break;
      case RPC_PARAM_MULTI_STRING:
        delete[] p->value.pszMultiString;
        p->value.pszMultiString = nullptr;
        break;
      case RPC_PARAM_BOOLEAN_ARRAY:
        delete[] p->value.flags.pdwFlags;
        p->value.flags.pdwFlags = nullptr;
        p->value.flags.dwCount = 0;
        break;
      case RPC_PARAM_BYTE_ARRAY_LIST:
        // Each block is freed before the array that holds the pointers to them; dwCount has to be
        // the number of blocks in it.
        if (p->value.blocks.ppbData != nullptr)
          for (DWORD j = 0; j < p->value.blocks.dwCount; j++)
            delete[] p->value.blocks.ppbData[j];
        delete[] p->value.blocks.ppbData;
        delete[] p->value.blocks.pcbData;
        p->value.blocks.ppbData = nullptr;
        p->value.blocks.pcbData = nullptr;
        p->value.blocks.dwCount = 0;
        break;
      case RPC_PARAM_OBJECT:
        if (p->value.pObject != nullptr)
          p->value.pObject->Release();
        p->value.pObject = nullptr;
        break;
      // Numbers, booleans and times lie in the descriptor itself and a string buffer belongs to
      // the handler.
      default: break;
    }
  }
}

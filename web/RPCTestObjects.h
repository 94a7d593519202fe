#ifndef OV_WEB_RPCTESTOBJECTS_H
#define OV_WEB_RPCTESTOBJECTS_H

// What the class tests share: an item's JSON text and an object accessor
// over a parsed text.

#include <cstdint>
#include <string>
#include <vector>

#include "IOVSignRPC.h"
#include "OVBinding.h"
#include "JSONRPCAccessors.h"
#include "RefHolder.h"

namespace rpctest {

// ItemText: the compact text of the item's value, "EMPTY" without one.
inline std::string ItemText(IRPCItem* pItem) {
  JSONValue* pValue = nullptr;
  JSONRPCItem* pJSON = AsJSONRPCItem(pItem);
  if (pJSON == nullptr || !pJSON->GetValue(&pValue))
    return "EMPTY";
  const std::wstring text = JSONValue::ToText(pValue);
  return std::string(text.begin(), text.end());
}

// ParseObject: an accessor over the text's object, null when it is none.
inline ov::RefHolder<IRPCObject> ParseObject(const std::string& text) {
  ov::RefHolder<JSONValue> v(JSONValue::Parse(text.c_str()));
  return ov::RefHolder<IRPCObject>(v && v->IsObject() ? new JSONRPCObject(v->GetObject()) : nullptr);
}

// After: the text after `key` up to the first of `ends`, "" without the key.
inline std::string After(const std::string& text, const std::string& key, const char* ends) {
  const size_t at = text.find(key);
  if (at == std::string::npos)
    return "";
  const size_t begin = at + key.size();
  return text.substr(begin, text.find_first_of(ends, begin) - begin);
}

// Exchange: the service's response to the request from the Origin, "NO
// RESPONSE" when it gave none.
inline std::string Exchange(IOVSignRPC* pService, const char* pszOrigin, const std::string& request) {
  char* pText = nullptr;
  ULONGLONG cb = 0;
  if (!pService->ProcessRequestFromOrigin(1, 1, pszOrigin, request.data(), request.size(), &pText, &cb))
    return "NO RESPONSE";
  std::string response(pText, cb);
  pService->FreeMemory(pText);
  return response;
}

// ByteArrayParam: the bytes as an "OrvelByteArray" parameter, Base64 by
// the service's own codec.
inline std::string ByteArrayParam(IOVSignRPC* pService, const std::vector<uint8_t>& bytes) {
  char* psz = nullptr;
  const bool bEncoded = pService->Base64Encode(bytes.data(), static_cast<DWORD>(bytes.size()), &psz) != 0;
  const std::string text = bEncoded && psz != nullptr ? psz : "NOT ENCODED";
  pService->FreeMemory(psz);
  return "{\"className\":\"OrvelByteArray\",\"classVersion\":1,\"classFields\":{\"data\":\"" + text + "\"}}";
}

// DecodeBase64: the bytes of a Base64 text, also as JSON text writes it
// (with "\/"); empty when it does not decode.
inline std::vector<uint8_t> DecodeBase64(IOVSignRPC* pService, std::string text) {
  for (size_t at = text.find("\\/"); at != std::string::npos; at = text.find("\\/", at))
    text.erase(at, 1);
  BYTE* pb = nullptr;
  DWORD cb = 0;
  if (!pService->Base64Decode(text.c_str(), &pb, &cb))
    return {};
  std::vector<uint8_t> bytes(pb, pb + cb);
  pService->FreeMemory(pb);
  return bytes;
}

// UseOfflineLibrary points the library at the store folder (its CRLs
// checked or not, no watcher) with no proxy and no time-stamp, OCSP or LDAP
// server, so that nothing a test does reaches the network unasked: 0, or the
// code of the first setting that failed.
inline DWORD UseOfflineLibrary(const OV_INTERFACE* p, const std::string& store, BOOL bCheckCRLs) {
  DWORD r = p->OVSetFileStoreSettings(store.c_str(), bCheckCRLs, FALSE, FALSE, FALSE, FALSE, FALSE, 3600);
  if (r == 0)
    r = p->OVSetProxySettings(FALSE, TRUE, "", "", "", "", FALSE);
  if (r == 0)
    r = p->OVSetTSPSettings(FALSE, "", "");
  if (r == 0)
    r = p->OVSetOCSPSettings(FALSE, FALSE, "", "");
  if (r == 0)
    r = p->OVSetLDAPSettings(FALSE, "", "", TRUE, "", "");
  return r;
}

}  // namespace rpctest

#endif

#ifndef OV_WEB_RPCTESTOBJECTS_H
#define OV_WEB_RPCTESTOBJECTS_H

// What the class and service tests share: an item's JSON text, an object
// accessor over a parsed text, the class objects pages send, the parts of a
// method's answer, a request through the service and its policy file.

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "IOVSignRPC.h"
#include "OVBinding.h"
#include "JSONRPCAccessors.h"
#include "RefHolder.h"
#include "TempFolder.h"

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

// MethodCode: the code of a method's answer, "" for a JSON-RPC error.
inline std::string MethodCode(const std::string& response) {
  return After(response, "\"result\":{\"error\":{\"code\":", ",");
}

// MethodResult: the method's own result as JSON text, "" without one.
inline std::string MethodResult(const std::string& response) {
  const std::string key = "},\"result\":";
  const size_t at = response.find(key);
  const size_t end = response.rfind("},\"session_id\"");
  if (at == std::string::npos || end == std::string::npos || end < at + key.size())
    return "";
  return response.substr(at + key.size(), end - at - key.size());
}

// NoServers: the library's basic settings groups set with no server (its
// file store opens once they are all there); 1 when each was set.
inline bool NoServers(const OV_INTERFACE* pLibrary) {
  return pLibrary->OVSetProxySettings(FALSE, TRUE, "", "", "", "", FALSE) == 0 &&
         pLibrary->OVSetTSPSettings(FALSE, "", "") == 0 && pLibrary->OVSetOCSPSettings(FALSE, FALSE, "", "") == 0 &&
         pLibrary->OVSetLDAPSettings(FALSE, "", "", TRUE, "", "") == 0;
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

// WritePolicyFile writes the service's policy file as root's would be
// (0644); 1 when it stands.
inline bool WritePolicyFile(const std::string& path, const std::string& text) {
  ovtest::WriteFile(path, std::vector<uint8_t>(text.begin(), text.end()));
  return chmod(path.c_str(), 0644) == 0;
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

// DecodeJSONBase64: the bytes of Base64 as the service writes it into JSON
// (with "\/"), none when it does not decode.
inline std::vector<uint8_t> DecodeJSONBase64(IOVSignRPC* pService, std::string text) {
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

// OrvelInfoObject: the subject of a new key's requests as a page sends it,
// every member there, those not given empty.
inline std::string OrvelInfoObject(const std::string& commonName, const std::string& organization,
                                   const std::string& country) {
  std::string fields = "\"commonName\":\"" + commonName + "\",\"organization\":\"" + organization +
                       "\",\"country\":\"" + country + "\"";
  for (const char* pszMember : {"locality", "state", "orgUnit", "title", "street", "phone", "surname", "givenname",
                                "EMail", "DNS", "EDRPOUCode", "DRFOCode", "NBUCode", "SPFMCode", "OCode", "OUCode",
                                "userCode", "UPN", "UNZR"})
    fields += std::string(",\"") + pszMember + "\":\"\"";
  return "{\"className\":\"OrvelInfo\",\"classVersion\":3,\"classFields\":{" + fields + "}}";
}

// UseOfflineLibrary points the library at the store folder (its CRLs
// checked or not, no watcher) with no proxy and no time-stamp, OCSP or LDAP
// server, so that nothing a test does reaches the network unasked: 0, or the
// code of the setting that failed.
inline DWORD UseOfflineLibrary(const OV_INTERFACE* p, const std::string& store, BOOL bCheckCRLs) {
  const DWORD r = p->OVSetFileStoreSettings(store.c_str(), bCheckCRLs, FALSE, FALSE, FALSE, FALSE, FALSE, 3600);
  if (r != 0)
    return r;
  return NoServers(p) ? 0 : 65535;
}

}  // namespace rpctest

#endif

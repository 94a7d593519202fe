#ifndef OV_WEB_RPCTESTOBJECTS_H
#define OV_WEB_RPCTESTOBJECTS_H

// What the class tests share: an item's JSON text, an object accessor over
// a parsed text, and the class objects pages send.

#include <string>

#include "IOVSignRPC.h"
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

}  // namespace rpctest

#endif

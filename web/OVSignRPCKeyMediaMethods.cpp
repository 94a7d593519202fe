// The methods that choose key media, read the library's key from them, show
// its own certificates and key information, and change, back up or destroy
// what the media hold. Every step a page cannot take back (a destroyed key,
// a changed password, a copy on other media) and every key handed to a page
// waits for the user's Yes to a question naming the page's Origin; a read
// from media fixed in the settings, which the library does without asking
// anyone, asks the private-key question first.
#include <cstring>
#include <memory>
#include <vector>

#include "OVRPCSession.h"
#include "OVSignRPC.h"
#include "RPCCertificateClasses.h"
#include "RPCClassObjects.h"
#include "RPCQuestions.h"
#include "RPCResultClasses.h"
#include "RPCSettingsClasses.h"
#include "RPCSigningSteps.h"
#include "RefHolder.h"
#include "SecureWipe.h"

using ov::RefHolder;

namespace {

// The code page of certificate texts.
constexpr UINT kCertificateCodePage = 1251;
// The buffer of a key-media type or device name.
constexpr DWORD kKeyMediaNameBytes = 257;
// The library's own codes the handlers give for their special cases.
constexpr DWORD kNoKeyLoaded = 65535;
// Given by OnGetOwnCertificate when its enumeration runs out before a certificate fits, in place
// of the end-of-enumeration code, since a failed search is not the end of a list the page is
// walking.
constexpr DWORD kCertificateNotFound = 51;

// A name of the library's key-media lists, in its own buffer.
struct NameOutput {
  // Into stores this pointer in the steps, so the object must stay where it is until RunMethod has
  // returned. The same holds for the other output structs here.
  char szName[kKeyMediaNameBytes] = {};
  void Into(RPCMethodSteps* pSteps, IRPCItem* pResult) {
    // The end of the list is not treated as a failure: the page can raise the index from 0 until
    // an empty text comes back.
    pSteps->dwEndOfEnumeration = RPC_ENUM_EMPTY_TEXT;
    pSteps->Write = [this, pResult] { return pResult->SetString(szName, 1251); };
  }
};

// A boolean the export answers through its last argument.
struct FlagOutput {
  BOOL bValue = FALSE;
  void Into(RPCMethodSteps* pSteps, IRPCItem* pResult) {
    // The value is read when Write runs, not when Into is called, so the steps may be prepared
    // before the export has answered.
    pSteps->Write = [this, pResult] { return pResult->SetBoolean(bValue); };
  }
};

// Key information: an "OrvelPrivateKeyInfo" with no key data.
struct KeyInfoOutput {
  BYTE* pbKeyInfo = nullptr;
  DWORD cbKeyInfo = 0;
  void Into(RPCMethodSteps* pSteps, JSONRPCMessage* pMessage, IRPCItem* pResult) {
    pSteps->Write = [this, pMessage, pResult] {
      // The null pointer and zero length stand for the key data, so this record carries the key
      // information alone.
      return WritePrivateKeyInfo(pMessage, nullptr, 0, pbKeyInfo, cbKeyInfo, pResult);
    };
    pSteps->Free = [this](const OV_INTERFACE* pLibrary) {
      if (pbKeyInfo != nullptr)
        pLibrary->OVFreeMemory(pbKeyInfo);
      // The pointer is cleared after the release, so running the step again would free nothing
      // twice.
      pbKeyInfo = nullptr;
    };
  }
};

// A Java KeyStore entry: the key as the store protects it and its chain,
// both given back to the library whether or not the write succeeded. The key
// bytes are wiped before they go.
struct JKSKeyOutput {
  BYTE* pbKey = nullptr;
  DWORD cbKey = 0;
  // The count belongs to both arrays below: entry i of ppbCertificates has its length in entry i
  // of pcbCertificates. The library needs the same count again when the arrays are given back.
  DWORD dwCertificates = 0;
  BYTE** ppbCertificates = nullptr;
  DWORD* pcbCertificates = nullptr;
  void Into(RPCMethodSteps* pSteps, JSONRPCMessage* pMessage, IRPCItem* pResult) {
    // The key leaves the computer: the user is asked, and No is the default.
    pSteps->pszAction = "передачу ос. ключа зі сховища Java KeyStore";
    pSteps->Write = [this, pMessage, pResult] {
      return WriteJKSPrivateKey(pMessage, pbKey, cbKey, dwCertificates, ppbCertificates, pcbCertificates, pResult);
    };
    pSteps->Free = [this](const OV_INTERFACE* pLibrary) {
      if (pbKey != nullptr) {
        // The wipe has to come first, because after OVFreeMemory the block is the library's again
        // and may no longer be written.
        ov::SecureWipe(pbKey, cbKey);
        pLibrary->OVFreeMemory(pbKey);
      }
      pbKey = nullptr;
      // One call releases both arrays, so either of them being set is enough to make it. It stands
      // apart from the key's test, so a chain is given back even when no key came with it.
      if (pcbCertificates != nullptr || ppbCertificates != nullptr)
        pLibrary->OVFreeCertificatesArray(dwCertificates, ppbCertificates, pcbCertificates);
      ppbCertificates = nullptr;
      pcbCertificates = nullptr;
    };
  }
};

// A method of one key medium (null allowed) and its export, with the
// action question when pszAction is given and a flag result when pFlag is.
template <typename Call>
DWORD RunOnKeyMedia(OVSignRPC* pService, JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult,
                    const char* pszAction, FlagOutput* pFlag, Call call) {
  // This helper declares exactly one parameter. Methods with a second one, such as
  // OnChangePrivateKeyPassword, must build their steps themselves, as the declarations on params
  // describe the page's arguments in order.
  RPCMethodParams params;
  RPCKeyMediaParam keyMedia(params.Object(TRUE));
  RPCMethodSteps steps = KeyMediaStepsOf(&params, pMessage, &keyMedia);
  // This must follow KeyMediaStepsOf, which returns the whole set of steps. Null leaves the method
  // without an action question.
  steps.pszAction = pszAction;
  // Get is called inside the step because the medium is filled only when the Read step prepared by
  // KeyMediaStepsOf runs; taken here, outside the lambda, it would be too early. Capturing call by
  // reference is sound since RunMethod finishes before this function returns.
  steps.Call = [&](const OV_INTERFACE* p) { return call(p, keyMedia.Get()); };
  if (pFlag != nullptr)
    pFlag->Into(&steps, pResult);
  return pService->RunMethod(pMessage, pParams, pResult, steps);
}

// Appends the names an enumeration gives from index 0 until it fails; 0 at
// its end (7), the library's code, or 6 when a name cannot be kept.
template <typename Enumerate>
DWORD CollectNames(StringList* pList, Enumerate enumerate) {
  // With two entries, indexes 0 and 1 answer 0 and are added, index 2 answers 7, and the result is
  // 0 with two names in the list. If index 0 already answers 7, the list stays empty and that is
  // still a success.
  for (DWORD i = 0;; ++i) {
    // A fresh zeroed buffer for each entry keeps the tail of a longer earlier name from showing
    // behind a shorter one.
    char szName[kKeyMediaNameBytes] = {};
    const DWORD dwCode = enumerate(i, szName);
    // The end code is nonzero too, so it must be tested before the general failure below, or every
    // complete list would be reported as an error.
    if (dwCode == OV_ERROR_END_OF_ENUM)
      return 0;
    if (dwCode != 0)
      return dwCode;
    if (!pList->AddItem(szName))
      return OV_ERROR_MEMORY;
  }
}

}  // namespace

DWORD OVSignRPC::OnGetPrivateKeyMedia(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  // The caption: the library's dialog has a title of its own.
  params.Text(TRUE);
  // Zeroed so that Write and the final wipe work on defined content whatever the dialog fills in.
  OrvelKeyMedia keyMedia = {};
  RPCMethodSteps steps = StepsOf(&params);
  steps.Call = [&](const OV_INTERFACE* p) { return p->OVGetPrivateKeyMedia(&keyMedia); };
  // The password the user typed stays in the session; the page gets the
  // medium and names it back with an empty password.
  steps.Write = [&] {
    // The order matters: the session takes the password first, then it is wiped, and only then is
    // the medium written for the page. Without a session the password is kept nowhere, but the
    // page still gets the medium.
    if (RPCSession* pSession = pMessage->GetSession()) {
      ov::RefHolder<RPCSession> session(pSession);
      static_cast<OVRPCSession*>(pSession)->KeepChosenKeyMedia(keyMedia.dwTypeIndex, keyMedia.dwDevIndex,
                                                               keyMedia.szPassword);
    }
    // Wiping after WriteKeyMedia instead would put the typed password into the page's answer.
    ov::SecureWipe(keyMedia.szPassword, sizeof keyMedia.szPassword);
    return WriteKeyMedia(pMessage, &keyMedia, pResult);
  };
  const DWORD dwCode = RunMethod(pMessage, pParams, pResult, steps);
  // Write runs only if the steps before it succeeded, so this second wipe covers a password left
  // behind on the other paths. The result is held in dwCode so that the wipe can come after
  // RunMethod and before the return.
  ov::SecureWipe(&keyMedia, sizeof keyMedia);
  return dwCode;
}

DWORD OVSignRPC::OnEnumKeyMediaTypes(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pType = params.Number();
  NameOutput name;
  RPCMethodSteps steps = StepsOf(&params);
  steps.Call = [&](const OV_INTERFACE* p) { return p->OVEnumKeyMediaTypes(ParamNumber(pType), name.szName); };
  name.Into(&steps, pResult);
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnEnumKeyMediaDevices(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pType = params.Number();
  const RPCParam* pDevice = params.Number();
  NameOutput name;
  RPCMethodSteps steps = StepsOf(&params);
  steps.Call = [&](const OV_INTERFACE* p) {
    // The device index counts within one type, so a page starts again from 0 for each type.
    return p->OVEnumKeyMediaDevices(ParamNumber(pType), ParamNumber(pDevice), name.szName);
  };
  name.Into(&steps, pResult);
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnGetKeyMediaTypes(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  StringList names;
  RPCMethodSteps steps;
  // Gathers in a single request the names that OnEnumKeyMediaTypes gives one at a time. If an
  // entry fails part of the way, its code is returned and the names gathered so far are not an
  // answer.
  steps.Call = [&](const OV_INTERFACE* p) {
    return CollectNames(&names, [p](DWORD i, char* pszName) { return p->OVEnumKeyMediaTypes(i, pszName); });
  };
  steps.Write = [&] { return WriteStringList(pMessage, &names, pResult, 1251); };
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnGetKeyMediaDevices(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  // Each byte is one type index, so a page can name types 0 to 255 here; null asks for the devices
  // of all types.
  const RPCParam* pTypes = params.Bytes(TRUE);
  // Holds one list for each requested type, in the order requested. Call fills it and Write reads
  // it, so it must outlive both steps.
  std::vector<std::unique_ptr<StringList>> lists;
  RPCMethodSteps steps = StepsOf(&params);
  steps.Call = [&](const OV_INTERFACE* p) {
    std::vector<DWORD> types;
    // Null and an empty array differ: null walks the library's own types, while an empty array
    // names no type and no device is enumerated.
    if (pTypes->bIsNull) {
      char szName[kKeyMediaNameBytes];
      DWORD dwCode = 0;
      // Only the code counts here and the name is overwritten unread: each index that answers 0 is
      // a type that exists. With three types the loop keeps 0, 1 and 2 and stops at index 3.
      for (DWORD i = 0; (dwCode = p->OVEnumKeyMediaTypes(i, szName)) == 0; ++i)
        types.push_back(i);
      // The loop stops on any nonzero code, and only the end code means that the types are
      // complete.
      if (dwCode != OV_ERROR_END_OF_ENUM)
        return dwCode;
    } else {
      // Every byte widens to one DWORD: the bytes 2 and 0 give types 2 and 0, in that order, and a
      // repeated byte gives a repeated list.
      types.assign(ParamBytes(pTypes), ParamBytes(pTypes) + ParamLength(pTypes));
    }
    for (const DWORD dwType : types) {
      lists.push_back(std::make_unique<StringList>());
      // A type without devices answers the end code at index 0, which CollectNames turns into
      // success, so it keeps its place with an empty list. Any other failure ends the whole
      // method.
      const DWORD dwCode = CollectNames(lists.back().get(), [p, dwType](DWORD i, char* pszName) {
        return p->OVEnumKeyMediaDevices(dwType, i, pszName);
      });
      if (dwCode != 0)
        return dwCode;
    }
    return DWORD(0);
  };
  // Builds an array of arrays in which position i belongs to the i-th requested type; the page
  // matches devices to types by position alone, so no list may be skipped.
  steps.Write = [&] {
    RefHolder<IRPCArray> outer;
    if (!pMessage->CreateArray(static_cast<DWORD>(lists.size()), outer.out()))
      return FALSE;
    for (size_t i = 0; i < lists.size(); ++i) {
      RefHolder<IRPCItem> item;
      RefHolder<IRPCArray> inner;
      // WriteStringList writes into an item, not into an array slot, so each list goes through a
      // temporary item whose array is then put in the outer one. Any failed step fails the whole
      // answer.
      if (!pMessage->CreateItem(item.out()) || !WriteStringList(pMessage, lists[i].get(), item.get(), 1251) ||
          !item->GetArray(inner.out()) || !outer->SetArray(static_cast<DWORD>(i), inner.get()))
        return FALSE;
    }
    return pResult->SetArray(outer.get());
  };
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnGetKeyMediaDeviceInfo(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  RPCKeyMediaParam keyMedia(params.Object());
  OrvelKeyMediaDeviceInfo* pInfo = nullptr;
  RPCMethodSteps steps = KeyMediaStepsOf(&params, pMessage, &keyMedia);
  steps.Call = [&](const OV_INTERFACE* p) { return p->OVGetKeyMediaDeviceInfo(keyMedia.Get(), &pInfo); };
  // The record is the library's memory and is only read here; Free gives it back afterwards.
  steps.Write = [&] { return WriteKeyMediaDeviceInfo(pMessage, pInfo, pResult); };
  steps.Free = [&](const OV_INTERFACE* p) {
    if (pInfo != nullptr)
      p->OVFreeKeyMediaDeviceInfo(pInfo);
    pInfo = nullptr;
  };
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnShowOwnCertificate(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodSteps steps;
  steps.Call = [](const OV_INTERFACE* p) {
    // Nothing from this call reaches the page as a result: success means only that the call
    // returned.
    p->OVShowOwnCertificate();
    return DWORD(0);
  };
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnEnumOwnCertificates(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pIndex = params.Number();
  OrvelCertificateInfoEx* pInfo = nullptr;
  RPCMethodSteps steps = StepsOf(&params);
  steps.Call = [&](const OV_INTERFACE* p) { return p->OVEnumOwnCertificates(ParamNumber(pIndex), &pInfo); };
  steps.dwEndOfEnumeration = RPC_ENUM_NULL_RESULT;
  // The record's texts are read as code page 1251 while the library still owns them, before Free
  // releases the record.
  steps.Write = [&] { return WriteCertificateInfoEx(pMessage, pInfo, kCertificateCodePage, pResult); };
  steps.Free = [&](const OV_INTERFACE* p) {
    if (pInfo != nullptr)
      p->OVFreeCertificateInfoEx(pInfo);
    pInfo = nullptr;
  };
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnGetOwnCertificate(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pKeyType = params.Number(TRUE);
  const RPCParam* pKeyUsage = params.Number(TRUE);
  RPCBytesOutput out;
  RPCMethodSteps steps = StepsOf(&params);
  steps.Call = [&](const OV_INTERFACE* p) -> DWORD {
    // One missing filter drops both: with a type but no usage the library is asked for its own
    // certificate without any matching.
    if (pKeyType->bIsNull || pKeyUsage->bIsNull)
      return p->OVGetOwnCertificate(nullptr, &out.pbData, &out.cbData);
    const DWORD dwKeyType = ParamNumber(pKeyType);
    const DWORD dwKeyUsage = ParamNumber(pKeyUsage);
    // Walks the library's own certificates from index 0 and returns the first one that fits, so
    // when several fit, their order in the library decides.
    for (DWORD i = 0;; ++i) {
      OrvelCertificateInfoEx* pInfo = nullptr;
      const DWORD dwCode = p->OVEnumOwnCertificates(i, &pInfo);
      // A failed call gives no record to release, so the loop can return at once. Only the end
      // code becomes 51; other codes pass through unchanged.
      if (dwCode != 0)
        return dwCode == OV_ERROR_END_OF_ENUM ? kCertificateNotFound : dwCode;
      // The end code doubles as the mark for no match yet, as it can never end the search below.
      DWORD dwFound = OV_ERROR_END_OF_ENUM;
      // The type must be equal, but the usage is a mask whose asked bits must all be present. A
      // certificate with usage 0x11 fits a request for 0x10, but not one for 0x12, where the
      // masked value is 0x10. A request for 0 fits any usage.
      if (pInfo->publicKeyType == dwKeyType && (pInfo->keyUsageType & dwKeyUsage) == dwKeyUsage)
        dwFound = p->OVGetCertificate(pInfo->issuer, pInfo->serial, nullptr, &out.pbData, &out.cbData);
      // The record is released on every pass, matching or not, and only after the lookup, which
      // still reads its issuer and serial number.
      p->OVFreeCertificateInfoEx(pInfo);
      // Success and real failures both end the search here; the end code, left from above or given
      // by the lookup, moves on to the next certificate.
      if (dwFound != OV_ERROR_END_OF_ENUM)
        return dwFound;
    }
  };
  out.Into(&steps, pMessage, pResult);
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnGetPrivateKeyOwnerInfo(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  OrvelOwnerInfo owner = {};
  // The owner record is a plain struct with no pointer to test, so this flag tells Free whether
  // the library filled it.
  BOOL bFilled = FALSE;
  RPCMethodSteps steps;
  steps.Call = [&](const OV_INTERFACE* p) -> DWORD {
    // Answering 65535 here means that the call below, which names no medium, is made only while a
    // key is held.
    if (!p->OVIsPrivateKeyReaded())
      return kNoKeyLoaded;
    // For the key the library holds this asks nothing: it answers its owner.
    const DWORD dwCode = p->OVReadPrivateKey(nullptr, &owner);
    bFilled = dwCode == 0 ? TRUE : FALSE;
    return dwCode;
  };
  steps.Write = [&] { return WriteOwnerInfo(pMessage, &owner, pResult); };
  steps.Free = [&](const OV_INTERFACE* p) {
    // A record the library never filled must not be handed to it for release.
    if (bFilled)
      p->OVFreeCertOwnerInfo(&owner);
    bFilled = FALSE;
  };
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnGetKeyInfo(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  RPCKeyMediaParam keyMedia(params.Object());
  KeyInfoOutput out;
  RPCMethodSteps steps = KeyMediaStepsOf(&params, pMessage, &keyMedia);
  // The output fields are passed by address, so the pointer and length the library sets are what
  // Write and Free find later.
  steps.Call = [&](const OV_INTERFACE* p) { return p->OVGetKeyInfo(keyMedia.Get(), &out.pbKeyInfo, &out.cbKeyInfo); };
  out.Into(&steps, pMessage, pResult);
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnGetKeyInfoBinary(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pKey = params.Bytes();
  const RPCParam* pPassword = params.Secret(kRPCMaxPassword);
  KeyInfoOutput out;
  RPCMethodSteps steps = StepsOf(&params);
  steps.Call = [&](const OV_INTERFACE* p) {
    const DWORD dwCode = p->OVGetKeyInfoBinary(ParamBytes(pKey), ParamLength(pKey), ParamText(pPassword),
                                               &out.pbKeyInfo, &out.cbKeyInfo);
    // The page's key bytes are wiped whether or not the library accepted them, so no later step
    // may read this parameter. The code is saved first because the wipe has to come between the
    // call and the return.
    ov::SecureWipe(pKey->value.pbData, ParamLength(pKey));
    return dwCode;
  };
  out.Into(&steps, pMessage, pResult);
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnGetKeyInfoFile(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pPath = params.Path();
  const RPCParam* pPassword = params.Secret(kRPCMaxPassword);
  KeyInfoOutput out;
  RPCMethodSteps steps = StepsOf(&params);
  steps.Call = [&](const OV_INTERFACE* p) {
    // The library opens the file itself, so unlike OnGetKeyInfoBinary there are no key bytes in a
    // parameter to wipe here.
    return p->OVGetKeyInfoFile(ParamText(pPath), ParamText(pPassword), &out.pbKeyInfo, &out.cbKeyInfo);
  };
  out.Into(&steps, pMessage, pResult);
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnGetCertificateByKeyInfo(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pType = params.Number(TRUE);
  const RPCParam* pDevice = params.Number(TRUE);
  const RPCParam* pKeyInfo = params.Bytes(TRUE);
  RPCBytesOutput out;
  RPCMethodSteps steps = StepsOf(&params);
  steps.Call = [&](const OV_INTERFACE* p) {
    // The medium is put together from two indexes instead of being read as an object, so its
    // password stays empty. It lives only for the length of the call.
    OrvelKeyMedia keyMedia = {};
    keyMedia.dwTypeIndex = ParamNumber(pType);
    keyMedia.dwDevIndex = ParamNumber(pDevice);
    return p->OVGetCertificateByKeyInfo(&keyMedia, nullptr, ParamBytes(pKeyInfo), ParamLength(pKeyInfo),
                                        &out.pbData, &out.cbData);
  };
  out.Into(&steps, pMessage, pResult);
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnChangeSoftwarePrivateKeyPassword(JSONRPCMessage* pMessage, IRPCArray* pParams,
                                                    IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pKey = params.Bytes();
  const RPCParam* pOld = params.Secret(kRPCMaxPassword);
  const RPCParam* pNew = params.Secret(kRPCMaxPassword);
  RPCBytesOutput out;
  RPCMethodSteps steps = StepsOf(&params);
  steps.pszAction = "зміну пароля захисту ос. ключа";
  steps.Call = [&](const OV_INTERFACE* p) {
    // The library answers with the key in a new buffer of its own, so the page's input can be
    // wiped straight after the call without touching the result.
    const DWORD dwCode = p->OVChangeSoftwarePrivateKeyPassword(ParamBytes(pKey), ParamLength(pKey), ParamText(pOld),
                                                               ParamText(pNew), &out.pbData, &out.cbData);
    ov::SecureWipe(pKey->value.pbData, ParamLength(pKey));
    return dwCode;
  };
  out.Into(&steps, pMessage, pResult);
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnEnumJKSPrivateKeys(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pStore = params.Bytes();
  const RPCParam* pIndex = params.Number();
  RPCTextOutput out;
  RPCMethodSteps steps = StepsOf(&params);
  steps.Call = [&](const OV_INTERFACE* p) {
    // The store is passed without any password: this call lists entries and gives no key.
    return p->OVEnumJKSPrivateKeys(ParamBytes(pStore), ParamLength(pStore), ParamNumber(pIndex), &out.pszText);
  };
  out.Into(&steps, pResult);
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnEnumJKSPrivateKeysFile(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pPath = params.Path();
  const RPCParam* pIndex = params.Number();
  RPCTextOutput out;
  RPCMethodSteps steps = StepsOf(&params);
  steps.Call = [&](const OV_INTERFACE* p) {
    return p->OVEnumJKSPrivateKeysFile(ParamText(pPath), ParamNumber(pIndex), &out.pszText);
  };
  out.Into(&steps, pResult);
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnGetJKSPrivateKey(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pStore = params.Bytes();
  const RPCParam* pAlias = params.Text();
  JKSKeyOutput out;
  RPCMethodSteps steps = StepsOf(&params);
  steps.Call = [&](const OV_INTERFACE* p) {
    return p->OVGetJKSPrivateKey(ParamBytes(pStore), ParamLength(pStore), ParamText(pAlias), &out.pbKey, &out.cbKey,
                                 &out.dwCertificates, &out.ppbCertificates, &out.pcbCertificates);
  };
  // Into sets the question to the user as well as the writing and freeing, so leaving it out would
  // lose more than the output.
  out.Into(&steps, pMessage, pResult);
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnGetJKSPrivateKeyFile(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pPath = params.Path();
  const RPCParam* pAlias = params.Text();
  JKSKeyOutput out;
  RPCMethodSteps steps = StepsOf(&params);
  steps.Call = [&](const OV_INTERFACE* p) {
    // Only the source of the store differs from OnGetJKSPrivateKey: the library reads it by path,
    // while the answer, the question and the cleanup are the same.
    return p->OVGetJKSPrivateKeyFile(ParamText(pPath), ParamText(pAlias), &out.pbKey, &out.cbKey, &out.dwCertificates,
                                     &out.ppbCertificates, &out.pcbCertificates);
  };
  out.Into(&steps, pMessage, pResult);
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnIsHardwareKeyMedia(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  FlagOutput out;
  // The flag object is used twice: the lambda lets the library fill it, and the helper's Write
  // step reads it from the same place. It must therefore live in this method and not in the
  // lambda.
  return RunOnKeyMedia(this, pMessage, pParams, pResult, nullptr, &out, [&](const OV_INTERFACE* p, OrvelKeyMedia* pKM) {
    return p->OVIsHardwareKeyMedia(pKM, &out.bValue);
  });
}

DWORD OVSignRPC::OnIsPrivateKeyExists(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  FlagOutput out;
  return RunOnKeyMedia(this, pMessage, pParams, pResult, nullptr, &out, [&](const OV_INTERFACE* p, OrvelKeyMedia* pKM) {
    return p->OVIsPrivateKeyExists(pKM, &out.bValue);
  });
}

DWORD OVSignRPC::OnChangePrivateKeyPassword(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  RPCKeyMediaParam keyMedia(params.Object(TRUE));
  // The new password may be null, unlike in OnChangeSoftwarePrivateKeyPassword, where both
  // passwords are required.
  const RPCParam* pNew = params.Secret(kRPCMaxPassword, TRUE);
  RPCMethodSteps steps = KeyMediaStepsOf(&params, pMessage, &keyMedia);
  steps.pszAction = "зміну пароля захисту ос. ключа";
  steps.Call = [&](const OV_INTERFACE* p) { return p->OVChangePrivateKeyPassword(keyMedia.Get(), ParamText(pNew)); };
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnBackupPrivateKey(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  RPCKeyMediaParam source(params.Object(TRUE));
  RPCKeyMediaParam target(params.Object(TRUE));
  // Both media are given to the same steps so that both have been read when Call runs. The order
  // counts: the first is copied from and the second is written to, and swapping them would reverse
  // the copy.
  RPCMethodSteps steps = KeyMediaStepsOf(&params, pMessage, &source, &target);
  steps.pszAction = "копіювання ос. ключа на інший носій";
  steps.Call = [&](const OV_INTERFACE* p) { return p->OVBackupPrivateKey(source.Get(), target.Get()); };
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnDestroyPrivateKey(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  // With no flag object the helper sets no Write step: the page learns the outcome from the code
  // alone.
  return RunOnKeyMedia(this, pMessage, pParams, pResult, "знищення ос. ключа на носії", nullptr,
                       [](const OV_INTERFACE* p, OrvelKeyMedia* pKM) { return p->OVDestroyPrivateKey(pKM); });
}

DWORD OVSignRPC::OnSetKeyMediaPassword(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  return RunOnKeyMedia(this, pMessage, pParams, pResult,
                       "очищення носія ключової інформації та встановлення його пароля", nullptr,
                       [](const OV_INTERFACE* p, OrvelKeyMedia* pKM) { return p->OVSetKeyMediaPassword(pKM); });
}

DWORD OVSignRPC::OnSetKeyMediaUserPassword(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  // The password is declared before the medium, the other way round from
  // OnChangePrivateKeyPassword; changing the order would change which argument the page has to
  // send first.
  const RPCParam* pPassword = params.Secret(kRPCMaxPassword);
  RPCKeyMediaParam keyMedia(params.Object(TRUE));
  RPCMethodSteps steps = KeyMediaStepsOf(&params, pMessage, &keyMedia);
  steps.pszAction = "встановлення пароля користувача носія ключової інформації";
  steps.Call = [&](const OV_INTERFACE* p) {
    const DWORD dwCode = p->OVSetKeyMediaUserPassword(ParamText(pPassword), keyMedia.Get());
    // The library's 7 means the end of a list elsewhere, and nothing is listed here, so it is
    // given as a bad parameter instead. The cast gives both arms of the choice the same type.
    return dwCode == OV_ERROR_END_OF_ENUM ? DWORD(OV_ERROR_BAD_PARAMETER) : dwCode;
  };
  return RunMethod(pMessage, pParams, pResult, steps);
}

BOOL OVSignRPC::AreCMPServersAllowed(const char* pszServers, const char* pszPorts) {
  // Without both lists the library asks the servers of its own settings.
  if (pszServers == nullptr || pszPorts == nullptr)
    return TRUE;
  OrvelCMPSettings configured = {};
  {
    // The inner block ends the use of the library once the settings are copied, so the comparisons
    // below work on the local copy. Without a library nothing can be compared and the servers are
    // refused.
    LibraryScope library(this);
    if (library.Get() == nullptr)
      return FALSE;
    // A failed call may have filled some fields already, so the whole record is cleared and the
    // pairs are then checked against empty settings.
    if (library->OVGetCMPSettings(&configured.bUseCMP, configured.szAddress, configured.szPort,
                                  configured.szCommonName) != 0)
      configured = {};
  }
  // Both lists are texts laid end to end and closed by an empty one, and the two pointers move
  // together. Servers "a", "b" with ports "80", "443" are checked as a with 80, then b with 443;
  // one refused pair refuses the whole request.
  const char* pszPort = pszPorts;
  for (const char* pszServer = pszServers; *pszServer != '\0'; pszServer += strlen(pszServer) + 1) {
    // Lists of different lengths would pair a server with another's port.
    if (*pszPort == '\0' || !IsServerAllowed(configured.szAddress, configured.szPort, pszServer, pszPort))
      return FALSE;
    // Steps over the text and its terminating zero to the next port, just as the loop header does
    // for the server.
    pszPort += strlen(pszPort) + 1;
  }
  // Ports left over mean that the lists do not match: servers "a" with ports "80", "443" end the
  // loop at "443" and are refused. Too few ports are caught inside the loop.
  return *pszPort == '\0' ? TRUE : FALSE;
}

DWORD OVSignRPC::OnGetCertificatesByKeyInfo(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pKeyInfo = params.Bytes();
  const RPCParam* pServers = params.Texts(TRUE);
  const RPCParam* pPorts = params.Texts(TRUE);
  RPCBytesOutput out;
  RPCMethodSteps steps = StepsOf(&params);
  // A page names the servers: only configured or allowed ones are reached.
  steps.Admit = [&] { return AreCMPServersAllowed(ParamText(pServers), ParamText(pPorts)); };
  // Passes on the very lists that Admit checked, so the servers asked are the ones that were
  // compared.
  steps.Call = [&](const OV_INTERFACE* p) {
    return p->OVGetCertificatesByKeyInfo(ParamBytes(pKeyInfo), ParamLength(pKeyInfo), ParamText(pServers),
                                         ParamText(pPorts), &out.pbData, &out.cbData);
  };
  out.Into(&steps, pMessage, pResult);
  return RunMethod(pMessage, pParams, pResult, steps);
}

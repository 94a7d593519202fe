// The methods of the library's state and settings. A setter of a group the
// policy forbids answers 11 before it reads anything; so do the run-time
// parameters but "StringEncoding", and bringing the library up and down,
// which are the service's own groups. Stored passwords never reach a page,
// and the "" a page got for one keeps it. A page's storage values are its
// own: their names are scoped by the page's Origin.
#include <cstring>
#include <memory>
#include <string>

#include "OVSignRPC.h"
#include "RPCParamDescriptors.h"
#include "RPCSigningSteps.h"
#include "SecureWipe.h"

namespace {

// The limit leaves out the terminator, so buffers are declared one byte longer: 1040 characters
// take 1041 bytes in OnSetRuntimeParameter.
constexpr DWORD kRPCMaxRuntimeName = 1040;
constexpr DWORD kRPCMaxIssuerCN = 64;
// The highest language number OnSetLanguage admits: 0 to 3 pass, 4 is refused.
constexpr ULONGLONG kRPCMaxLanguage = 3;
// The library's storage: names of at most 1040 bytes, values of 32766 in
// its buffer.
constexpr size_t kRPCMaxStorageName = 1040;
// The longest value, 32766 bytes, and its terminator take 32767 of these 32768, so a value stored
// at the limit can be read back whole.
constexpr size_t kRPCStorageValueSize = 32768;
constexpr size_t kRPCMaxStorageValue = 32766;

// The fixed 4 bytes the run-time parameters take.
using RuntimeValue = uint32_t;

// A record a handler fills or reads; passwords or not, it is wiped when it
// goes.
template <typename Record>
struct WipedRecord {
  // Zeroed first, so that a field the getter export leaves alone reaches the page as 0 or empty
  // text, not as leftover stack bytes.
  Record record = {};
  // Runs on each way out, an error code or an exception included. The record is overwritten as
  // plain bytes, so a Record type must hold no member that owns memory.
  ~WipedRecord() { ov::SecureWipe(&record, sizeof record); }
};

// The flags and numbers of a packed record sit at any address; the library
// writes them through an aligned stand-in that is copied into the field
// when the call's full expression ends.
template <typename T>
class PackedOut {
 public:
  // Keeps the address alone. The field must outlive this object and still holds its old value
  // while the export runs.
  explicit PackedOut(void* pField) : m_pField(pField) {}
  // Copies byte by byte, because storing through a T* at an unaligned address is undefined. In
  // "return p->OVGetTSLSettings(FlagOut(&r->bUseTSL), ...)" the temporaries die after the export
  // has returned and before the lambda's caller goes on, so the Write step finds the fields
  // filled. The copy is made after a failed call too.
  ~PackedOut() { memcpy(m_pField, &m_value, sizeof m_value); }
  // A copy would write the same field a second time when it died, perhaps with an older value.
  PackedOut(const PackedOut&) = delete;
  PackedOut& operator=(const PackedOut&) = delete;
  // Lets a temporary stand directly as the export's BOOL* or DWORD* argument. The pointer is good
  // until the end of that full expression, so it must not be kept in a variable.
  operator T*() { return &m_value; }

 private:
  void* m_pField;
  // Starts at 0, so an output the export does not write sets its field to 0.
  T m_value{};
};
using FlagOut = PackedOut<BOOL>;
using NumberOut = PackedOut<DWORD>;

// A Get method: the getter export fills the record, its class is the result.
template <typename Record>
DWORD RunGetter(OVSignRPC* pService, JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult,
                DWORD (*Get)(const OV_INTERFACE* pLibrary, Record* pRecord),
                BOOL (*Write)(JSONRPCMessage* pMessage, const Record* pRecord, IRPCItem* pTarget)) {
  WipedRecord<Record> wiped;
  // The exports fill the data fields one by one and know nothing of the class version, so it is
  // set here, before Write turns the record into the page's object.
  wiped.record.dwClassVersion = 1;
  RPCMethodSteps steps;
  // Get and Write are plain function pointers, so the lambdas passed for them may capture nothing.
  // Callers name the record type, as in RunGetter<OrvelTSPSettings>, because it cannot be deduced
  // from a lambda.
  steps.Call = [&](const OV_INTERFACE* p) { return Get(p, &wiped.record); };
  steps.Write = [&] { return Write(pMessage, &wiped.record, pResult); };
  // The steps refer to locals of this frame, so RunMethod must be done with them when it returns.
  // The record is wiped after that.
  return pService->RunMethod(pMessage, pParams, pResult, steps);
}

// A Set method of the group's bit: the class read from its one parameter,
// then the setter export. Admit may judge the record before any question.
template <typename Record>
DWORD RunSetter(OVSignRPC* pService, JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult, DWORD dwGroup,
                BOOL (*Read)(JSONRPCMessage* pMessage, IRPCObject* pObject, Record* pRecord),
                const std::function<DWORD(const OV_INTERFACE* pLibrary, const Record& record)>& Set,
                const std::function<const char*(const Record& record)>& Folder = nullptr) {
  RPCParam settings = KindParam(RPC_PARAM_OBJECT);
  // The array holds the descriptor's address, not a copy: the value read from the page's
  // parameters appears in settings itself, where Admit looks for it. Both must live until
  // RunMethod returns.
  RPCParam* apParams[] = {&settings};
  WipedRecord<Record> wiped;
  RPCMethodSteps steps;
  // The policy is checked against this bit by RunMethod, so each setter built on this template has
  // to pass the bit of its own group.
  steps.dwForbiddenGroup = dwGroup;
  steps.ppParams = apParams;
  steps.dwParamCount = 1;
  // The record is read before the lock, so that the folder it names can be
  // asked for; it holds no handle.
  steps.Admit = [&] { return Read(pMessage, settings.value.pObject, &wiped.record); };
  // An empty std::function tests false, and then steps.Folder stays unset and no folder is asked
  // for. The Folder called inside the lambda is this function's parameter, not the member being
  // assigned.
  if (Folder)
    steps.Folder = [&] { return Folder(wiped.record); };
  // Set is a std::function and not a pointer because OnSetTSLSettings passes a lambda that
  // captures its service. It gets the record Admit filled and cannot change it.
  steps.Call = [&](const OV_INTERFACE* p) { return Set(p, wiped.record); };
  return pService->RunMethod(pMessage, pParams, pResult, steps);
}

// ScopedStorageName: the name a page's value has in the library's storage,
// its Origin's length and the Origin before the page's own name, so that
// no two Origins share a value and no page reaches one the library or
// another program keeps there. 0 when it does not fit the library's field.
BOOL ScopedStorageName(const char* pszOrigin, const char* pszName, std::string* pScoped) {
  // A null Origin counts as the empty one, so pages without an Origin share one scope, whose names
  // begin with "Sign Web 0". The length keeps the border between Origin and name fixed even if an
  // Origin held a space: "a b" with "c" gives "Sign Web 3 a b c", while "a" with "b c" gives "Sign
  // Web 1 a b c".
  const std::string origin = pszOrigin != nullptr ? pszOrigin : "";
  *pScoped = "Sign Web " + std::to_string(origin.size()) + " " + origin + " " + (pszName != nullptr ? pszName : "");
  // The limit covers the whole scoped name. An Origin of 20 bytes puts 33 bytes in front (9 for
  // "Sign Web ", 2 for the digits, 2 spaces and the Origin), which leaves the page 1007. A null
  // name is refused here, although the text was already built as if it were empty.
  return pszName != nullptr && pScoped->size() <= kRPCMaxStorageName ? TRUE : FALSE;
}

}  // namespace

// Refuses the call without running a step, so neither the parameters nor the library are touched
// and the result stays unset.
DWORD OVSignRPC::NotBuilt(JSONRPCMessage*, IRPCArray*, IRPCItem*) { return OV_ERROR_NOT_SUPPORTED; }

DWORD OVSignRPC::OnGetVersion(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodSteps steps;
  // The answer is a constant of this build, so there is no Call step. 1251 is the code page the
  // narrow text is handed over in.
  steps.Write = [pResult] { return pResult->SetString(OVSIGNRPC_VERSION, 1251); };
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnIsInitialized(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  BOOL bInitialized = FALSE;
  RPCMethodSteps steps;
  steps.Call = [&](const OV_INTERFACE* p) {
    bInitialized = p->OVIsInitialized();
    // The export's value is the answer and not an error code, so the step itself reports success
    // and Write passes the flag on.
    return DWORD(0);
  };
  steps.Write = [&] { return pResult->SetBoolean(bInitialized); };
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnInitialize(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodSteps steps;
  // The same bit guards OnFinalize, so the policy forbids bringing the library up and taking it
  // down together.
  steps.dwForbiddenGroup = kSignWebLibraryState;
  steps.Call = [&](const OV_INTERFACE* p) {
    // Must be read before OVInitialize, since afterwards the library would report itself
    // initialized in both cases. If another client had it up already, this is TRUE,
    // m_bInitializedHere is left as it was, and a page's OnFinalize does not end that client's
    // library.
    const BOOL bWasInitialized = p->OVIsInitialized();
    const DWORD dwCode = p->OVInitialize();
    // What the service brought up it takes down when it finishes.
    if (dwCode == 0 && !bWasInitialized)
      m_bInitializedHere = 1;
    return dwCode;
  };
  return RunMethod(pMessage, pParams, pResult, steps);
}

// A page that asks to end a library the service did not bring up gets 0, the same answer as for a
// real finalize, and nothing is changed.
DWORD OVSignRPC::OnFinalize(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodSteps steps;
  steps.dwForbiddenGroup = kSignWebLibraryState;
  steps.Call = [&](const OV_INTERFACE* p) {
    // The manager's or another client's library is not the page's to end.
    if (!m_bInitializedHere)
      return DWORD(0);
    // Its streams and key end with it; their pages learn so at their next
    // step, and every page is asked again for the next key.
    ResetStreams(p);
    // Has to come after ResetStreams, which still works through the library, and before the key
    // gets its new number, so that the number changes once the old key is gone.
    p->OVFinalize();
    m_LoadedKey.Changed();
    return DWORD(0);
  };
  return RunMethod(pMessage, pParams, pResult, steps);
}

// Drops the streams as OnFinalize does, but leaves the library up and does not itself give the key
// a new number, so a loaded key stays usable.
DWORD OVSignRPC::OnResetOperation(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodSteps steps;
  steps.Call = [&](const OV_INTERFACE* p) {
    ResetStreams(p);
    return DWORD(0);
  };
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnSetSettings(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodSteps steps;
  steps.Call = [](const OV_INTERFACE* p) {
    // No outcome is taken from the export: the page gets 0 once it returns.
    p->OVSetSettings();
    return DWORD(0);
  };
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnSetUIMode(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCParam uiMode = KindParam(RPC_PARAM_BOOLEAN);
  RPCParam* apParams[] = {&uiMode};
  RPCMethodSteps steps;
  steps.ppParams = apParams;
  steps.dwParamCount = 1;
  steps.Call = [&](const OV_INTERFACE* p) {
    // Boolean parameters arrive in value.dwValue, while RPC_PARAM_UINT64 ones arrive in
    // value.qwValue. Reading the wrong member compiles without complaint.
    p->OVSetUIMode(uiMode.value.dwValue);
    return DWORD(0);
  };
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnSetLanguage(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCParam language = KindParam(RPC_PARAM_UINT64);
  RPCParam* apParams[] = {&language};
  RPCMethodSteps steps;
  steps.ppParams = apParams;
  steps.dwParamCount = 1;
  // The full 64-bit number is compared, so 4294967297 is refused and not cut down to 1.
  steps.Admit = [&] { return language.value.qwValue <= kRPCMaxLanguage ? TRUE : FALSE; };
  // The session's texts change, the library is not told.
  steps.Write = [&] {
    // Hands out a reference that has to be released below. With no session there is nothing to
    // release and the write step fails.
    RPCSession* pSession = pMessage->GetSession();
    if (pSession == nullptr)
      return FALSE;
    // The cast is not checked at run time: the session behind the message has to be an
    // OVRPCSession.
    static_cast<OVRPCSession*>(pSession)->SetLanguage(language.value.qwValue);
    pSession->Release();
    return TRUE;
  };
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnSetRuntimeParameter(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  char szName[kRPCMaxRuntimeName + 1] = {};
  // Binds the buffer itself, so the name is read straight into szName and Call uses that instead
  // of name.value.
  RPCParam name = BoundedTextParam(szName);
  RPCParam value = KindParam(RPC_PARAM_INTEGER);
  RPCParam* apParams[] = {&name, &value};
  RPCMethodSteps steps;
  steps.ppParams = apParams;
  steps.dwParamCount = 2;
  steps.Call = [&](const OV_INTERFACE* p) {
    // The policy check cannot be left to steps.dwForbiddenGroup, because whether it applies
    // depends on the name, which is known once the parameters are read. The comparison is exact:
    // "stringencoding" counts as one of the administrator's parameters.
    const BOOL bStringEncoding = strcmp(szName, "StringEncoding") == 0 ? TRUE : FALSE;
    // Which groups are saved, the proxy, the time form and the rest are the
    // administrator's to open to pages.
    if (!bStringEncoding) {
      const DWORD dwForbidden =
          CheckSettingsChange(static_cast<DWORD>(m_qwForbiddenSettings), kSignWebRuntimeParameters);
      // Returns before OVSetRuntimeParameter, so a forbidden parameter changes neither the library
      // nor the service's own copies.
      if (dwForbidden != 0)
        return dwForbidden;
    }
    // The export takes an address and a size, so the number is put into a variable of exactly 4
    // bytes.
    const RuntimeValue dwValue = value.value.dwValue;
    const DWORD dwCode = p->OVSetRuntimeParameter(szName, &dwValue, sizeof dwValue);
    // The service's copies follow the library: a value it refused must not reach them. After
    // success, "StringEncoding" 0 is kept as 1251 and 65001 as 65001, and "SaveSettings" replaces
    // the mask OnSetTSLSettings tests. The encoding is a lone atomic number that no other data
    // depends on, so relaxed order is enough.
    if (dwCode != 0)
      return dwCode;
    // 0 is the library's word for its default, Windows-1251.
    if (bStringEncoding)
      s_dwStringEncoding.store(dwValue != 0 ? dwValue : 1251, std::memory_order_relaxed);
    else if (strcmp(szName, "SaveSettings") == 0)
      m_qwSaveSettings = dwValue;
    return DWORD(0);
  };
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnGetStorageParameter(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCParam isProtected = KindParam(RPC_PARAM_BOOLEAN);
  RPCParam name = TextParam();
  RPCParam* apParams[] = {&isProtected, &name};
  // Filled by Admit and read by Call, so it has to outlive both steps.
  std::string scoped;
  // 32 KB is kept off the stack, and the trailing () zeroes it, so Write finds an empty text if
  // the library puts nothing there.
  std::unique_ptr<char[]> value(new char[kRPCStorageValueSize]());
  RPCMethodSteps steps;
  steps.ppParams = apParams;
  steps.dwParamCount = 2;
  // Refuses a missing name or one too long once scoped, before the storage is touched.
  steps.Admit = [&] { return ScopedStorageName(pMessage->GetOrigin(), name.value.pszText, &scoped); };
  steps.Call = [&](const OV_INTERFACE* p) {
    return p->OVGetStorageParameter(isProtected.value.dwValue, scoped.c_str(), value.get());
  };
  steps.Write = [&] { return pResult->SetString(value.get(), 1251); };
  // The code is held back so that the buffer can be wiped first. The wipe must wait for RunMethod,
  // whose Write step still reads the value, and it covers the full buffer, since unique_ptr frees
  // memory without clearing it.
  const DWORD dwCode = RunMethod(pMessage, pParams, pResult, steps);
  ov::SecureWipe(value.get(), kRPCStorageValueSize);
  return dwCode;
}

DWORD OVSignRPC::OnSetStorageParameter(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCParam isProtected = KindParam(RPC_PARAM_BOOLEAN);
  RPCParam name = TextParam();
  RPCParam value = TextParam();
  // Bounds the value so that what is stored here fits OnGetStorageParameter's buffer with its
  // terminator.
  value.cchMaxLength = kRPCMaxStorageValue;
  RPCParam* apParams[] = {&isProtected, &name, &value};
  std::string scoped;
  RPCMethodSteps steps;
  steps.ppParams = apParams;
  steps.dwParamCount = 3;
  // The same scoping as in OnGetStorageParameter; if the two differed, a page could not read back
  // what it stored.
  steps.Admit = [&] { return ScopedStorageName(pMessage->GetOrigin(), name.value.pszText, &scoped); };
  steps.Call = [&](const OV_INTERFACE* p) {
    // The code is kept so that the text can be wiped after the library has read it, whether or not
    // it was stored.
    const DWORD dwCode = p->OVSetStorageParameter(isProtected.value.dwValue, scoped.c_str(), value.value.pszText);
    // A protected value is the page's secret.
    ov::SecureWipe(value.value.pszText, strlen(value.value.pszText));
    return dwCode;
  };
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnDoesNeedSetSettings(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  BOOL bNeeds = FALSE;
  RPCMethodSteps steps;
  steps.Call = [&](const OV_INTERFACE* p) {
    bNeeds = p->OVDoesNeedSetSettings();
    // As in OnIsInitialized, the export's value is the answer, so the step reports success.
    return DWORD(0);
  };
  steps.Write = [&] { return pResult->SetBoolean(bNeeds); };
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnGetFileStoreSettings(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  return RunGetter<OrvelFileStoreSettings>(
      this, pMessage, pParams, pResult,
      [](const OV_INTERFACE* p, OrvelFileStoreSettings* r) {
        return p->OVGetFileStoreSettings(r->szPath, FlagOut(&r->bCheckCRLs), FlagOut(&r->bAutoRefresh),
                                         FlagOut(&r->bOwnCRLsOnly), FlagOut(&r->bFullAndDeltaCRLs),
                                         FlagOut(&r->bAutoDownloadCRLs), FlagOut(&r->bSaveLoadedCerts),
                                         NumberOut(&r->dwExpireTime));
      },
      WriteFileStoreSettings);
}

DWORD OVSignRPC::OnSetFileStoreSettings(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  // The store is a folder the library reads and writes for the page: the
  // page needs it granted as any folder it names.
  return RunSetter<OrvelFileStoreSettings>(
      this, pMessage, pParams, pResult, kSignWebFileStore, ReadFileStoreSettings,
      [](const OV_INTERFACE* p, const OrvelFileStoreSettings& r) {
        return p->OVSetFileStoreSettings(r.szPath, r.bCheckCRLs, r.bAutoRefresh, r.bOwnCRLsOnly, r.bFullAndDeltaCRLs,
                                         r.bAutoDownloadCRLs, r.bSaveLoadedCerts, r.dwExpireTime);
      },
      [](const OrvelFileStoreSettings& r) { return static_cast<const char*>(r.szPath); });
}

DWORD OVSignRPC::OnGetProxySettings(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  return RunGetter<OrvelProxySettings>(
      this, pMessage, pParams, pResult,
      [](const OV_INTERFACE* p, OrvelProxySettings* r) {
        // The stored password is read into the record along with the rest, which is why the record
        // must stay inside WipedRecord.
        return p->OVGetProxySettings(FlagOut(&r->bUseProxy), FlagOut(&r->bAnonymous), r->szAddress, r->szPort,
                                     r->szUser, r->szPassword, FlagOut(&r->bSavePassword));
      },
      WriteProxySettings);
}

DWORD OVSignRPC::OnSetProxySettings(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  return RunSetter<OrvelProxySettings>(this, pMessage, pParams, pResult, kSignWebProxy, ReadProxySettings,
                                       [](const OV_INTERFACE* p, const OrvelProxySettings& r) {
                                         // A page that reads the settings and writes them back
                                         // sends "" for the password it was never shown.
                                         // SecretToStore stands between, so that this "" does not
                                         // replace the stored one.
                                         return p->OVSetProxySettings(r.bUseProxy, r.bAnonymous, r.szAddress, r.szPort,
                                                                      r.szUser, SecretToStore(r.szPassword),
                                                                      r.bSavePassword);
                                       });
}

DWORD OVSignRPC::OnGetOCSPSettings(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  return RunGetter<OrvelOCSPSettings>(
      this, pMessage, pParams, pResult,
      [](const OV_INTERFACE* p, OrvelOCSPSettings* r) {
        return p->OVGetOCSPSettings(FlagOut(&r->bUseOCSP), FlagOut(&r->bBeforeStore), r->szAddress, r->szPort);
      },
      WriteOCSPSettings);
}

DWORD OVSignRPC::OnSetOCSPSettings(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  return RunSetter<OrvelOCSPSettings>(this, pMessage, pParams, pResult, kSignWebOCSP, ReadOCSPSettings,
                                      [](const OV_INTERFACE* p, const OrvelOCSPSettings& r) {
                                        return p->OVSetOCSPSettings(r.bUseOCSP, r.bBeforeStore, r.szAddress, r.szPort);
                                      });
}

DWORD OVSignRPC::OnGetOCSPAccessInfoModeSettings(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  return RunGetter<OrvelOCSPAccessInfoModeSettings>(
      this, pMessage, pParams, pResult,
      [](const OV_INTERFACE* p, OrvelOCSPAccessInfoModeSettings* r) {
        return p->OVGetOCSPAccessInfoModeSettings(FlagOut(&r->bEnabled));
      },
      WriteOCSPAccessInfoModeSettings);
}

DWORD OVSignRPC::OnSetOCSPAccessInfoModeSettings(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  // The mode has a policy bit apart from the one for the per-issuer entries, so an administrator
  // can forbid changing one and leave the other open.
  return RunSetter<OrvelOCSPAccessInfoModeSettings>(
      this, pMessage, pParams, pResult, kSignWebOCSPAccessInfoMode, ReadOCSPAccessInfoModeSettings,
      [](const OV_INTERFACE* p, const OrvelOCSPAccessInfoModeSettings& r) {
        return p->OVSetOCSPAccessInfoModeSettings(r.bEnabled);
      });
}

DWORD OVSignRPC::OnEnumOCSPAccessInfoSettings(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCParam index = KindParam(RPC_PARAM_UINT64);
  RPCParam* apParams[] = {&index};
  // RunGetter takes no parameters from the page, so the methods that look up a single entry build
  // their steps by hand and wrap the record themselves.
  WipedRecord<OrvelOCSPAccessInfoSettings> wiped;
  OrvelOCSPAccessInfoSettings& r = wiped.record;
  r.dwClassVersion = 1;
  RPCMethodSteps steps;
  steps.ppParams = apParams;
  steps.dwParamCount = 1;
  // Past the last entry the library's 7 is the page's answer.
  steps.Call = [&](const OV_INTERFACE* p) {
    // A page lists the entries by raising the index until it gets 7. The issuer's name is an
    // output here, unlike in OnGetOCSPAccessInfoSettings, where it is the key.
    return p->OVEnumOCSPAccessInfoSettings(index.value.qwValue, r.szIssuerCN, r.szAddress, r.szPort);
  };
  steps.Write = [&] { return WriteOCSPAccessInfoSettings(pMessage, &r, pResult); };
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnGetOCSPAccessInfoSettings(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  WipedRecord<OrvelOCSPAccessInfoSettings> wiped;
  OrvelOCSPAccessInfoSettings& r = wiped.record;
  r.dwClassVersion = 1;
  // The issuer is read straight into the record, so the name the library looks up is also the one
  // Write puts into the answer, with no copy between them.
  RPCParam issuer = BoundedTextParam(r.szIssuerCN);
  RPCParam* apParams[] = {&issuer};
  RPCMethodSteps steps;
  steps.ppParams = apParams;
  steps.dwParamCount = 1;
  steps.Call = [&](const OV_INTERFACE* p) {
    return p->OVGetOCSPAccessInfoSettings(r.szIssuerCN, r.szAddress, r.szPort);
  };
  steps.Write = [&] { return WriteOCSPAccessInfoSettings(pMessage, &r, pResult); };
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnSetOCSPAccessInfoSettings(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  return RunSetter<OrvelOCSPAccessInfoSettings>(
      this, pMessage, pParams, pResult, kSignWebOCSPAccessInfo, ReadOCSPAccessInfoSettings,
      [](const OV_INTERFACE* p, const OrvelOCSPAccessInfoSettings& r) {
        return p->OVSetOCSPAccessInfoSettings(r.szIssuerCN, r.szAddress, r.szPort);
      });
}

DWORD OVSignRPC::OnDeleteOCSPAccessInfoSettings(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  char szIssuerCN[kRPCMaxIssuerCN + 1] = {};
  RPCParam issuer = BoundedTextParam(szIssuerCN);
  RPCParam* apParams[] = {&issuer};
  RPCMethodSteps steps;
  // The same bit as OnSetOCSPAccessInfoSettings: where entries may not be changed, they may not be
  // deleted either.
  steps.dwForbiddenGroup = kSignWebOCSPAccessInfo;
  steps.ppParams = apParams;
  steps.dwParamCount = 1;
  steps.Call = [&](const OV_INTERFACE* p) { return p->OVDeleteOCSPAccessInfoSettings(szIssuerCN); };
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnGetTSPSettings(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  return RunGetter<OrvelTSPSettings>(
      this, pMessage, pParams, pResult,
      [](const OV_INTERFACE* p, OrvelTSPSettings* r) {
        return p->OVGetTSPSettings(FlagOut(&r->bGetStamps), r->szAddress, r->szPort);
      },
      WriteTSPSettings);
}

DWORD OVSignRPC::OnSetTSPSettings(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  return RunSetter<OrvelTSPSettings>(this, pMessage, pParams, pResult, kSignWebTSP, ReadTSPSettings,
                                     [](const OV_INTERFACE* p, const OrvelTSPSettings& r) {
                                       return p->OVSetTSPSettings(r.bGetStamps, r.szAddress, r.szPort);
                                     });
}

DWORD OVSignRPC::OnGetLDAPSettings(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  return RunGetter<OrvelLDAPSettings>(
      this, pMessage, pParams, pResult,
      [](const OV_INTERFACE* p, OrvelLDAPSettings* r) {
        // bAnonymous comes after the port here but second in OVGetProxySettings. Both flags have
        // the same type, so a wrong order would compile and swap them.
        return p->OVGetLDAPSettings(FlagOut(&r->bUseLDAP), r->szAddress, r->szPort, FlagOut(&r->bAnonymous), r->szUser,
                                    r->szPassword);
      },
      WriteLDAPSettings);
}

DWORD OVSignRPC::OnSetLDAPSettings(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  return RunSetter<OrvelLDAPSettings>(this, pMessage, pParams, pResult, kSignWebLDAP, ReadLDAPSettings,
                                      [](const OV_INTERFACE* p, const OrvelLDAPSettings& r) {
                                        // The password goes through SecretToStore for the same
                                        // reason as the proxy's.
                                        return p->OVSetLDAPSettings(r.bUseLDAP, r.szAddress, r.szPort, r.bAnonymous,
                                                                    r.szUser, SecretToStore(r.szPassword));
                                      });
}

DWORD OVSignRPC::OnGetCMPSettings(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  return RunGetter<OrvelCMPSettings>(
      this, pMessage, pParams, pResult,
      [](const OV_INTERFACE* p, OrvelCMPSettings* r) {
        // Address, port and common name are neighbouring text buffers, so the compiler would not
        // notice two of them swapped.
        return p->OVGetCMPSettings(FlagOut(&r->bUseCMP), r->szAddress, r->szPort, r->szCommonName);
      },
      WriteCMPSettings);
}

DWORD OVSignRPC::OnSetCMPSettings(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  return RunSetter<OrvelCMPSettings>(this, pMessage, pParams, pResult, kSignWebCMP, ReadCMPSettings,
                                     [](const OV_INTERFACE* p, const OrvelCMPSettings& r) {
                                       return p->OVSetCMPSettings(r.bUseCMP, r.szAddress, r.szPort, r.szCommonName);
                                     });
}

DWORD OVSignRPC::OnGetModeSettings(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  return RunGetter<OrvelModeSettings>(
      this, pMessage, pParams, pResult,
      [](const OV_INTERFACE* p, OrvelModeSettings* r) { return p->OVGetModeSettings(FlagOut(&r->bOfflineMode)); },
      WriteModeSettings);
}

DWORD OVSignRPC::OnSetModeSettings(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  return RunSetter<OrvelModeSettings>(
      this, pMessage, pParams, pResult, kSignWebMode, ReadModeSettings,
      [](const OV_INTERFACE* p, const OrvelModeSettings& r) { return p->OVSetModeSettings(r.bOfflineMode); });
}

DWORD OVSignRPC::OnGetKeyMediaSettings(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  return RunGetter<OrvelKeyMediaSettings>(
      this, pMessage, pParams, pResult,
      [](const OV_INTERFACE* p, OrvelKeyMediaSettings* r) {
        // The medium's type, device and password sit in the nested keyMedia, and wiping the outer
        // record clears that password too.
        return p->OVGetPrivateKeyMediaSettings(NumberOut(&r->dwSourceType), FlagOut(&r->bShowErrors),
                                               NumberOut(&r->keyMedia.dwTypeIndex), NumberOut(&r->keyMedia.dwDevIndex),
                                               r->keyMedia.szPassword);
      },
      WriteKeyMediaSettings);
}

DWORD OVSignRPC::OnSetKeyMediaSettings(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  return RunSetter<OrvelKeyMediaSettings>(this, pMessage, pParams, pResult, kSignWebKeyMedia, ReadKeyMediaSettings,
                                          [](const OV_INTERFACE* p, const OrvelKeyMediaSettings& r) {
                                            // The source type set here also steers
                                            // OnReadPrivateKey: once the library reports 2,
                                            // FixedMediaKeyUse answers with the signing bit
                                            // instead of 0, and the page's read becomes one the
                                            // user has to allow.
                                            return p->OVSetPrivateKeyMediaSettings(
                                                r.dwSourceType, r.bShowErrors, r.keyMedia.dwTypeIndex,
                                                r.keyMedia.dwDevIndex, SecretToStore(r.keyMedia.szPassword));
                                          });
}

DWORD OVSignRPC::OnGetSystemProxySettings(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  // A fixed answer: neither the system nor the library is asked.
  OrvelProxySettings settings = {};
  settings.dwClassVersion = 1;
  // With the rest zeroed, the answer reads as no proxy in use, empty address and port, and
  // anonymous access. It goes through the writer OnGetProxySettings uses, so a page gets the same
  // class from both.
  settings.bAnonymous = TRUE;
  RPCMethodSteps steps;
  steps.Write = [&] { return WriteProxySettings(pMessage, &settings, pResult); };
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnSetOCSPResponseExpireTime(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCParam seconds = KindParam(RPC_PARAM_UINT64);
  RPCParam* apParams[] = {&seconds};
  RPCMethodSteps steps;
  steps.ppParams = apParams;
  steps.dwParamCount = 1;
  // The service keeps no copy of the time, and the library's code is the page's answer.
  steps.Call = [&](const OV_INTERFACE* p) { return p->OVSetOCSPResponseExpireTime(seconds.value.qwValue); };
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnGetTSLSettings(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  return RunGetter<OrvelTSLSettings>(
      this, pMessage, pParams, pResult,
      [](const OV_INTERFACE* p, OrvelTSLSettings* r) {
        return p->OVGetTSLSettings(FlagOut(&r->bUseTSL), FlagOut(&r->bAutoDownloadTSL), r->szTSLAddress);
      },
      WriteTSLSettings);
}

DWORD OVSignRPC::OnSetTSLSettings(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  // A page's trusted lists last for its session, unless the page saved
  // them with "SaveSettings": the next new page gets the kept ones back.
  return RunSetter<OrvelTSLSettings>(this, pMessage, pParams, pResult, kSignWebTSL, ReadTSLSettings,
                                     [this](const OV_INTERFACE* p, const OrvelTSLSettings& r) {
                                       const DWORD dwCode =
                                           p->OVSetTSLSettings(r.bUseTSL, r.bAutoDownloadTSL, r.szTSLAddress);
                                       // Lists the library refused leave both the kept settings
                                       // and the pending restore as they were.
                                       if (dwCode != 0)
                                         return dwCode;
                                       // Set even when the lists are saved, since the kept
                                       // settings then equal the new ones and restoring them
                                       // changes nothing. Without the kSignWebTSL bit in
                                       // m_qwSaveSettings the kept ones stay older, and the next
                                       // new page gets those.
                                       m_bTSLRestorePending = 1;
                                       if ((m_qwSaveSettings & kSignWebTSL) != 0)
                                         m_KeptTSLSettings = r;
                                       return DWORD(0);
                                     });
}

DWORD OVSignRPC::OnRefreshFileStore(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCParam reopen = KindParam(RPC_PARAM_BOOLEAN);
  RPCParam* apParams[] = {&reopen};
  RPCMethodSteps steps;
  steps.ppParams = apParams;
  steps.dwParamCount = 1;
  // The page's flag is passed on unchanged, and a failed refresh reaches the page as the library's
  // own code.
  steps.Call = [&](const OV_INTERFACE* p) { return p->OVRefreshFileStore(reopen.value.dwValue); };
  return RunMethod(pMessage, pParams, pResult, steps);
}

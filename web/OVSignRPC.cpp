/*
 * Runs the signing service behind a JSON-RPC interface. Initialize loads the core library and
 * InitializeOver starts the sessions and settings over its function table; Finalize undoes both. A
 * request goes from ProcessRequestFromOrigin, which parses it, through ProcessMessage to
 * DispatchRequest, which picks a session, invokes the method and writes its answer, and then back
 * to be built as text. The table bound in m_Library marks the service as initialised: a second
 * Initialize and a Finalize without one both return early.
 */
#include "OVSignRPC.h"

#include <cstring>
#include <new>

#include "Base64Text.h"
#include "RefHolder.h"

using ov::RefHolder;

OVSignRPC::OVSignRPC() { RegisterMethods(&m_Methods, this); }

OVSignRPC::~OVSignRPC() { Finalize(); }

// There is no count behind this: the first call destroys the object, so the caller must be its
// sole owner.
DWORD OVSignRPC::Release() {
  delete this;
  return 0;
}

void OVSignRPC::FreeMemory(void* pBuffer) { delete[] static_cast<char*>(pBuffer); }

BOOL OVSignRPC::IsBase64String(const char* pszText) {
  try {
    return pszText != nullptr && IsValidBase64Text(pszText) ? TRUE : FALSE;
  } catch (...) {
    return FALSE;
  }
}

BOOL OVSignRPC::Base64Encode(const BYTE* pbData, DWORD cbData, char** ppszText) {
  try {
    return pbData != nullptr && ppszText != nullptr && EncodeBase64Text(pbData, cbData, ppszText) ? TRUE : FALSE;
  } catch (...) {
    return FALSE;
  }
}

BOOL OVSignRPC::Base64Decode(const char* pszText, BYTE** ppbData, DWORD* pcbData) {
  try {
    return pszText != nullptr && ppbData != nullptr && pcbData != nullptr && DecodeBase64Text(pszText, ppbData, pcbData)
               ? TRUE
               : FALSE;
  } catch (...) {
    return FALSE;
  }
}

BOOL OVSignRPC::IsInitialized() { return m_Library.IsBound(); }

BOOL OVSignRPC::Initialize() {
  try {
    if (m_Library.IsBound())
      return TRUE;
    if (!OVLoad())
      return FALSE;
    // Set before InitializeOver, because its last failure runs Finalize, which reads this flag to
    // unload the library and then clears it. The test below thus unloads only when Finalize has
    // not.
    m_bLoadedHere = 1;
    if (InitializeOver(OVGetInterface()))
      return TRUE;
    // Past the binding, the failure finalized the service, which unloaded.
    if (m_bLoadedHere)
      OVUnload();
    m_bLoadedHere = 0;
    return FALSE;
  } catch (...) {
    return FALSE;
  }
}

BOOL OVSignRPC::InitializeOver(const OV_INTERFACE* pInterface) {
  try {
    if (m_Library.IsBound())
      return TRUE;
    if (pInterface == nullptr)
      return FALSE;
    m_pFileSystem = new RPCFileSystem();
    // Only a library found uninitialised is finalized later; one that was already running is left
    // so.
    m_bInitializedHere = pInterface->OVIsInitialized() == 0 ? 1 : 0;
    // The service asks its own questions; the library shows nothing here.
    pInterface->OVSetUIMode(FALSE);
    if (pInterface->OVInitialize() != 0) {
      m_bInitializedHere = 0;
      ReleaseState();
      return FALSE;
    }
    const DWORD dwProxyType = 2;
    pInterface->OVSetRuntimeParameter("ProxyType", &dwProxyType, sizeof dwProxyType);
    m_bTSLRestorePending = 0;
    m_KeptTSLSettings = OrvelTSLSettings{};
    m_KeptTSLSettings.dwClassVersion = 1;
    // These are the values ResetForNewPage puts back after a page changed them; a failed read
    // drops whatever was half filled in.
    if (pInterface->OVGetTSLSettings(&m_KeptTSLSettings.bUseTSL, &m_KeptTSLSettings.bAutoDownloadTSL,
                                     m_KeptTSLSettings.szTSLAddress) != 0)
      m_KeptTSLSettings = OrvelTSLSettings{};
    m_pSessions = new OVRPCSessions();
    if (!m_pSessions->StartDefaultSession()) {
      // Undone by hand, because Finalize does nothing while the table is unbound. After the Set
      // below, Finalize does this work.
      delete m_pSessions;
      m_pSessions = nullptr;
      if (m_bInitializedHere)
        pInterface->OVFinalize();
      m_bInitializedHere = 0;
      ReleaseState();
      return FALSE;
    }
    m_Library.Set(pInterface);
    ReadSettings();
    if (SetWorkFolder(nullptr))
      return TRUE;
    Finalize();
    return FALSE;
  } catch (...) {
    return FALSE;
  }
}

BOOL OVSignRPC::IsServerAllowed(const char* pszConfiguredAddress, const char* pszConfiguredPort,
                                const char* pszAddress, const char* pszPort) const {
  return IsSameServer(pszConfiguredAddress, pszConfiguredPort, pszAddress, pszPort) ||
                 IsServerInList(m_AllowedServers, pszAddress, pszPort)
             ? TRUE
             : FALSE;
}

void OVSignRPC::ReadSettings() {
  // Starts from every group forbidden and both server lists empty, so the early return below
  // leaves the strictest state.
  m_qwForbiddenSettings = ~0ULL;
  m_KeyPreExpiration = KeyPreExpirationSettings{};
  m_RemsigServers.clear();
  m_AllowedServers.clear();
  if (!SignWebSettingsInitialize(nullptr, nullptr, &m_pSettings))
    return;
  if (!m_PolicyFile.empty())
    m_pSettings->SetPolicyFile(m_PolicyFile.c_str());
  if (!m_pSettings->GetRemsigServers(&m_RemsigServers))
    m_RemsigServers.clear();
  if (!m_pSettings->GetAllowedServers(&m_AllowedServers))
    m_AllowedServers.clear();
  DWORD dwForbidden = kSignWebForbidAll;
  if (m_pSettings->GetForbiddenSettings(&dwForbidden))
    m_qwForbiddenSettings = dwForbidden;
  // A record without its switch turns the warning off.
  if (!m_pSettings->GetKeyPreExpiration(&m_KeyPreExpiration))
    m_KeyPreExpiration = KeyPreExpirationSettings{};
}

void OVSignRPC::SetPolicyFile(const char* pszPath) { m_PolicyFile = pszPath != nullptr ? pszPath : ""; }

void OVSignRPC::ReleaseState() {
  m_szWorkFolder[0] = '\0';
  delete m_pFileSystem;
  m_pFileSystem = nullptr;
}

void OVSignRPC::Finalize() {
  if (!m_Library.IsBound())
    return;
  ReleaseState();
  // The sweep thread is joined here, before the library goes.
  delete m_pSessions;
  m_pSessions = nullptr;
  delete m_pSettings;
  m_pSettings = nullptr;
  if (m_bInitializedHere) {
    // The scope ends with this block, which frees the service lock before the table is unbound and
    // the library unloaded.
    LibraryScope library(this);
    library->OVFinalize();
  }
  m_bInitializedHere = 0;
  m_Library.Set(nullptr);
  if (m_bLoadedHere)
    OVUnload();
  m_bLoadedHere = 0;
}

BOOL OVSignRPC::SetWorkFolder(const char* pszFolder) {
  if (m_pFileSystem == nullptr)
    return FALSE;
  // Built in a local buffer so that a failure keeps the old folder. A path of exactly kRPCMaxPath
  // characters still fits, with the last byte for the NUL.
  char szFolder[kRPCMaxPath + 1] = {};
  if (pszFolder == nullptr) {
    if (!MakeWorkFolder(m_pFileSystem, szFolder))
      return FALSE;
  } else {
    if (strlen(pszFolder) > kRPCMaxPath || !m_pFileSystem->CreateFolder(pszFolder))
      return FALSE;
    strcpy(szFolder, pszFolder);
  }
  strcpy(m_szWorkFolder, szFolder);
  return TRUE;
}

BOOL OVSignRPC::ProcessRequest(UINT bContentTypeIsJSONRPC, UINT bCharsetIsUTF8, const char* pRequest,
                               ULONGLONG cbRequest, char** ppResponse, ULONGLONG* pcbResponse) {
  return ProcessRequestFromOrigin(bContentTypeIsJSONRPC, bCharsetIsUTF8, "", pRequest, cbRequest, ppResponse,
                                  pcbResponse);
}

// FALSE means no response at all and leaves both outputs untouched. A request that fails in
// parsing or dispatch can still give TRUE, with the error code inside the response text.
BOOL OVSignRPC::ProcessRequestFromOrigin(UINT bContentTypeIsJSONRPC, UINT bCharsetIsUTF8, const char* pszOrigin,
                                         const char* pRequest, ULONGLONG cbRequest, char** ppResponse,
                                         ULONGLONG* pcbResponse) {
  try {
    if (bContentTypeIsJSONRPC != 1 || bCharsetIsUTF8 != 1 || ppResponse == nullptr || pcbResponse == nullptr)
      return FALSE;
    JSONRPCMessage message(bContentTypeIsJSONRPC, bCharsetIsUTF8);
    // An Origin no page can have gets no answer at all.
    if (!message.SetOrigin(pszOrigin))
      return FALSE;
    RefHolder<IRPCItem> result;
    // This code stays for a null, too long or unparsable request. The length is tested before the
    // cast, since 0x100000000 bytes would become a length of 0.
    INT nCode = RPC_ERROR_PARSE;
    // A text longer than the parser counts is not cut to fit.
    if (pRequest != nullptr && cbRequest <= 0xFFFFFFFFULL && message.Parse(pRequest, static_cast<DWORD>(cbRequest)))
      nCode = ProcessMessage(&message, result.out());
    char* pText = nullptr;
    DWORD cbText = 0;
    if (!message.Build(nCode, nCode == 0 ? result.get() : nullptr, &pText, &cbText))
      return FALSE;
    *ppResponse = pText;
    *pcbResponse = cbText;
    return TRUE;
  } catch (...) {
    return FALSE;
  }
}

INT OVSignRPC::ProcessMessage(JSONRPCMessage* pMessage, IRPCItem** ppResult) {
  if (!IsInitialized())
    return RPC_ERROR_INTERNAL;
  RefHolder<IRPCArray> params;
  if (!pMessage->GetParams(params.out()))
    return RPC_ERROR_INTERNAL;
  return DispatchRequest(pMessage, pMessage->GetMethodName(), params.get(), ppResult);
}

// Takes the service lock itself, so a caller must not already hold a LibraryScope: one thread
// cannot lock a std::mutex twice. Clearing the pending flag keeps the restore from running again
// until another change sets it.
void OVSignRPC::ResetForNewPage() {
  LibraryScope library(this);
  if (library.Get() == nullptr)
    return;
  library->OVResetPrivateKey();
  m_LoadedKey.Changed();
  if (m_bTSLRestorePending) {
    library->OVSetTSLSettings(m_KeptTSLSettings.bUseTSL, m_KeptTSLSettings.bAutoDownloadTSL,
                              m_KeptTSLSettings.szTSLAddress);
    m_bTSLRestorePending = 0;
  }
}

// Three cases: an empty id asks for a new session, a filled one must name a live session of the
// same Origin, and no id means the default session. The first and last also reset the current
// private key, so a key read for an earlier page does not carry over.
INT OVSignRPC::ChooseSession(JSONRPCMessage* pMessage) {
  OVRPCSession* pSession = nullptr;
  if (pMessage->HasSessionId() && pMessage->GetSessionId()[0] == '\0') {
    ResetForNewPage();
    if (!m_pSessions->CreateSession(pMessage->GetOrigin(), &pSession))
      return RPC_ERROR_INTERNAL;
    pSession->AddAllowedPath(m_szWorkFolder, RPC_PATH_FOLDER);
    pMessage->SetSessionId(pSession->GetId());
  } else if (pMessage->HasSessionId()) {
    if (!m_pSessions->FindSession(pMessage->GetSessionId(), &pSession))
      return RPC_ERROR_INVALID_SESSION;
    // Another page naming the session gets what an unknown id gets; an
    // expired one stays for the sweep.
    if (!pSession->IsBoundTo(pMessage->GetOrigin()) || pSession->IsExpired()) {
      pSession->Release();
      return RPC_ERROR_INVALID_SESSION;
    }
    // The lifetime is 3600 seconds and is renewed by each accepted request, so a page that keeps
    // calling within the hour keeps its session.
    pSession->ExtendExpiry(kRPCSessionLifetime);
  } else {
    ResetForNewPage();
    if (!m_pSessions->GetDefaultSession(&pSession))
      return RPC_ERROR_INVALID_SESSION;
  }
  pMessage->SetSession(pSession);
  pSession->Release();
  return 0;
}

INT OVSignRPC::DispatchRequest(JSONRPCMessage* pMessage, const char* pszMethodName, IRPCArray* pParams,
                               IRPCItem** ppResult) {
  if (pMessage == nullptr || pszMethodName == nullptr || pParams == nullptr || ppResult == nullptr ||
      m_pSessions == nullptr)
    return RPC_ERROR_INTERNAL;
  // Chosen before the method is looked up, so a request with an unknown method name still makes or
  // extends its session.
  const INT nSession = ChooseSession(pMessage);
  if (nSession != 0)
    return nSession;
  OVRPCMethod* pMethod = nullptr;
  if (!m_Methods.Find(pszMethodName, &pMethod))
    return RPC_ERROR_METHOD_NOT_FOUND;
  RefHolder<IRPCItem> result;
  if (!pMessage->CreateItem(result.out())) {
    m_Methods.Release(pMethod);
    return RPC_ERROR_INTERNAL;
  }
  // The handler's code is not a JSON-RPC error: when a method returns 2, this function still
  // returns 0 once the answer is written, with 2 and its description passed into it. No
  // LibraryScope may be held here, since handlers take their own.
  const DWORD dwCode = pMethod->Invoke(pMessage, pParams, result.get());
  m_Methods.Release(pMethod);
  ULONGLONG qwLanguage = 0;
  if (RPCSession* pSession = pMessage->GetSession()) {
    // Read after Invoke, so a language the handler has just set on the session applies to this
    // answer; without a session it stays 0.
    qwLanguage = static_cast<OVRPCSession*>(pSession)->GetLanguage();
    pSession->Release();
  }
  const char* pszText = nullptr;
  {
    LibraryScope library(this);
    pszText = library->OVGetErrorLangDesc(dwCode, static_cast<OVLanguage>(qwLanguage));
  }
  if (!WriteMethodAnswer(pMessage, dwCode, pszText != nullptr ? pszText : "", result.get(), ppResult))
    return RPC_ERROR_INTERNAL;
  return 0;
}

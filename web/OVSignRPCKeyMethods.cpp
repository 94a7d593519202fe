// The methods that load the library's current private key, reset it and
// tell whether one is loaded. Every load or reset gives the key a new
// number, so that each session is asked again before it uses the key; a
// read that succeeded runs the pre-expiration check, whose warning waits
// for the user outside the lock.
#include "OVSignRPC.h"
#include "RPCQuestions.h"
#include "RPCSigningSteps.h"
#include "SecureWipe.h"

namespace {

// The warning's text, shown once the lock is given back.
struct PreExpirationWarning {
  char szText[kRPCMaxBoxText + 1] = {};
  void Into(RPCMethodSteps* pSteps) {
    pSteps->Write = [this] {
      if (szText[0] != '\0')
        ShowKeyPreExpirationWarning(szText);
      return TRUE;
    };
  }
};

// The key-media source type that reads the configured medium without asking.
constexpr DWORD kFixedKeyMediaSource = 2;

// A null password is the empty text.
const char* PasswordOf(const RPCParam* pParam) {
  const char* pszPassword = ParamText(pParam);
  return pszPassword != nullptr ? pszPassword : "";
}

}  // namespace

DWORD OVSignRPC::ReadKey(const OV_INTERFACE* pLibrary, DWORD dwCode, OrvelOwnerInfo* pOwner, char* pszWarning) {
  m_LoadedKey.Changed();
  if (dwCode != 0)
    return dwCode;
  pLibrary->OVFreeCertOwnerInfo(pOwner);
  CheckKeyPreExpiration(pLibrary, m_pSettings, &m_KeyPreExpiration, nullptr, pszWarning);
  return 0;
}

DWORD OVSignRPC::FixedMediaKeyUse() {
  DWORD dwSource = 0, dwType = 0, dwDevice = 0;
  BOOL bShowErrors = FALSE;
  char szPassword[kRPCMaxPassword + 1] = {};
  LibraryScope library(this);
  if (library.Get() == nullptr)
    return 0;
  const DWORD dwCode = library->OVGetPrivateKeyMediaSettings(&dwSource, &bShowErrors, &dwType, &dwDevice, szPassword);
  ov::SecureWipe(szPassword, sizeof szPassword);
  // Settings that cannot be read may still be fixed.
  return dwCode != 0 || dwSource == kFixedKeyMediaSource ? 1u << kRPCKeyUseSigning : 0;
}

DWORD OVSignRPC::OnIsPrivateKeyReaded(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  BOOL bReaded = FALSE;
  RPCMethodSteps steps;
  steps.Call = [&](const OV_INTERFACE* p) {
    bReaded = p->OVIsPrivateKeyReaded();
    return DWORD(0);
  };
  steps.Write = [&] { return pResult->SetBoolean(bReaded); };
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnReadPrivateKey(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  OrvelOwnerInfo owner = {};
  PreExpirationWarning warning;
  RPCMethodSteps steps;
  // Media fixed in the settings are read with nobody asked, so the page's
  // read is the user's to allow; other media the library's dialog asks for.
  steps.dwKeyAsk = RPC_KEY_ASK_EVERY_CALL;
  steps.KeyOperations = [this] { return FixedMediaKeyUse(); };
  steps.Call = [&](const OV_INTERFACE* p) {
    return ReadKey(p, p->OVReadPrivateKey(nullptr, &owner), &owner, warning.szText);
  };
  warning.Into(&steps);
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnReadPrivateKeySilently(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  RPCKeyMediaParam keyMedia(params.Object());
  OrvelOwnerInfo owner = {};
  PreExpirationWarning warning;
  RPCMethodSteps steps = KeyMediaStepsOf(&params, pMessage, &keyMedia);
  steps.Call = [&](const OV_INTERFACE* p) {
    return ReadKey(p, p->OVReadPrivateKey(keyMedia.Get(), &owner), &owner, warning.szText);
  };
  warning.Into(&steps);
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnReadPrivateKeyBinary(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pKey = params.Bytes();
  const RPCParam* pPassword = params.Secret(64);
  OrvelOwnerInfo owner = {};
  PreExpirationWarning warning;
  RPCMethodSteps steps;
  params.Into(&steps);
  steps.Call = [&](const OV_INTERFACE* p) {
    const DWORD dwCode = p->OVReadPrivateKeyBinary(ParamBytes(pKey), ParamLength(pKey), PasswordOf(pPassword), &owner);
    // The key block is the page's secret as much as the password.
    ov::SecureWipe(pKey->value.pbData, ParamLength(pKey));
    return ReadKey(p, dwCode, &owner, warning.szText);
  };
  warning.Into(&steps);
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnReadPrivateKeyFile(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pPath = params.Path(TRUE);
  const RPCParam* pPassword = params.Secret(64, TRUE);
  OrvelOwnerInfo owner = {};
  PreExpirationWarning warning;
  RPCMethodSteps steps;
  params.Into(&steps);
  steps.Call = [&](const OV_INTERFACE* p) {
    const char* pszPath = ParamText(pPath);
    const DWORD dwCode = p->OVReadPrivateKeyFile(pszPath != nullptr ? pszPath : "", PasswordOf(pPassword), &owner);
    return ReadKey(p, dwCode, &owner, warning.szText);
  };
  warning.Into(&steps);
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnResetPrivateKey(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodSteps steps;
  steps.Call = [&](const OV_INTERFACE* p) {
    p->OVResetPrivateKey();
    m_LoadedKey.Changed();
    return DWORD(0);
  };
  return RunMethod(pMessage, pParams, pResult, steps);
}

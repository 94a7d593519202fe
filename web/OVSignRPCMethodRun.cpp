// The common handler sequence every method runs through.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "OVSignRPC.h"
#include "RPCQuestions.h"
#include "RPCSigningSteps.h"
#include "RefHolder.h"

using ov::RefHolder;

namespace {

// Frees the unpacked parameters once, at the latest when the run ends.
class UnpackedParams {
 public:
  // Keeps a reference to the steps, not a copy, so the caller's steps object must outlive this
  // one.
  UnpackedParams(JSONRPCMessage* pMessage, const RPCMethodSteps& steps) : m_pMessage(pMessage), m_Steps(steps) {}
  ~UnpackedParams() { Free(); }
  UnpackedParams(const UnpackedParams&) = delete;
  UnpackedParams& operator=(const UnpackedParams&) = delete;
  // RunMethod calls this as soon as the parameters are no longer needed and the destructor calls
  // it again, so FreeParams must accept parameters it has already freed.
  void Free() { FreeParams(m_pMessage, m_Steps.ppParams, m_Steps.dwParamCount); }

 private:
  JSONRPCMessage* m_pMessage;
  const RPCMethodSteps& m_Steps;
};

// A writer that throws has not written.
BOOL WriteResult(const RPCMethodSteps& steps) {
  // Turning an exception into FALSE here lets RunMethod go on and free the library's output, which
  // a jump to its outer catch would skip.
  try {
    return !steps.Write || steps.Write() ? TRUE : FALSE;
  } catch (...) {
    return FALSE;
  }
}

}  // namespace

// Bit i of qwPaths marks parameter i as a path, and the same bit of qwFolderPaths makes it a
// folder. The first refusal ends the check, so later paths raise no question.
BOOL OVSignRPC::CheckPaths(JSONRPCMessage* pMessage, const RPCMethodSteps& steps) {
  const char* pszFolder = steps.Folder ? steps.Folder() : nullptr;
  if (steps.qwPaths == 0 && pszFolder == nullptr)
    return TRUE;
  RPCSession* pSession = pMessage->GetSession();
  if (pSession == nullptr)
    return FALSE;
  RefHolder<RPCSession> session(pSession);
  // A method may give its own order for the checks; otherwise they follow the parameter order.
  const DWORD dwCount = steps.pdwPathOrder != nullptr ? steps.dwPathOrderCount : steps.dwParamCount;
  for (DWORD n = 0; n < dwCount && n < 64; ++n) {
    const DWORD i = steps.pdwPathOrder != nullptr ? steps.pdwPathOrder[n] : n;
    // The masks have 64 bits, so a larger index could not be shifted. An order entry that names no
    // parameter refuses the whole call.
    if (i >= steps.dwParamCount || i >= 64)
      return FALSE;
    const RPCParam* pParam = steps.ppParams[i];
    if ((steps.qwPaths & (1ULL << i)) == 0 || pParam->bIsNull)
      continue;
    const char* pszPath = ParamText(pParam);
    const DWORD dwMode = (steps.qwFolderPaths & (1ULL << i)) != 0 ? RPC_PATH_FOLDER : RPC_PATH_FILE;
    char* pszResolved = steps.paszResolved != nullptr ? steps.paszResolved[i] : nullptr;
    if (pszPath == nullptr || !static_cast<OVRPCSession*>(pSession)->CheckFileAccess(pszPath, dwMode, pszResolved))
      return FALSE;
  }
  return pszFolder == nullptr || static_cast<OVRPCSession*>(pSession)->CheckFileAccess(pszFolder, RPC_PATH_FOLDER)
             ? TRUE
             : FALSE;
}

// Asks once for each set bit, lowest first, and stops at the first refusal: with bits 0 and 2 set
// it asks for operation 0, then 2.
BOOL OVSignRPC::AskKeyUse(JSONRPCMessage* pMessage, RPCKeyAsk dwAsk, DWORD dwOperations, ULONGLONG qwKey) {
  RPCSession* pSession = pMessage->GetSession();
  if (pSession == nullptr)
    return FALSE;
  RefHolder<RPCSession> session(pSession);
  // The question has no word for an operation past the last.
  if ((dwOperations >> kRPCKeyOperations) != 0)
    return FALSE;
  for (DWORD dwOperation = 0; dwOperation < kRPCKeyOperations; ++dwOperation)
    if ((dwOperations & (1u << dwOperation)) != 0 &&
        !::AskKeyUse(static_cast<OVRPCSession*>(pSession), pMessage->GetOrigin(), dwAsk, dwOperation, qwKey))
      return FALSE;
  return TRUE;
}

BOOL OVSignRPC::AskAction(JSONRPCMessage* pMessage, const char* pszAction) {
  RPCSession* pSession = pMessage->GetSession();
  if (pSession == nullptr)
    return FALSE;
  RefHolder<RPCSession> session(pSession);
  return AskOriginAction(static_cast<OVRPCSession*>(pSession), pMessage->GetOrigin(), pszAction);
}

namespace {

const char* SessionIdOf(JSONRPCMessage* pMessage) {
  RPCSession* pSession = pMessage->GetSession();
  if (pSession == nullptr)
    return nullptr;
  // The message keeps its own reference while the request runs.
  const char* pszId = pSession->GetId();
  // GetSession hands out a reference, which is given back here. The returned text is good only
  // while the request runs, so LeaveStream copies it.
  pSession->Release();
  return pszId;
}

}  // namespace

// Answers 0 when the caller may go on with the stream. RunMethod calls it under the lock, before
// the method's Read and Call.
DWORD OVSignRPC::EnterStream(JSONRPCMessage* pMessage, const RPCMethodSteps& steps, const OV_INTERFACE* pLibrary) {
  const char* pszSession = SessionIdOf(pMessage);
  if (pszSession == nullptr || steps.dwStream >= kRPCStreams)
    return OV_ERROR_BAD_PARAMETER;
  StreamOwner& owner = m_aStreams[steps.dwStream];
  if (!owner.bOwned)
    return 0;
  if (strcmp(owner.szSession, pszSession) == 0) {
    if (!owner.bLost)
      return 0;
    // The owner's stream was reset on behalf of another page. Beginning again is fine, but a later
    // step has nothing to continue and gets an error.
    owner = StreamOwner{};
    return steps.dwStreamStep == RPC_STREAM_BEGIN ? 0 : OV_ERROR_NOT_SUPPORTED;
  }
  // The default session serves every page that sends none, so its stream
  // is no one page's to keep; a named session's is kept while it lives.
  OVRPCSession* pOwner = nullptr;
  if (owner.szSession[0] != '\0' && m_pSessions->FindSession(owner.szSession, &pOwner)) {
    // Only the session's existence matters, so the reference FindSession gave is dropped at once.
    pOwner->Release();
    return OV_ERROR_BAD_PARAMETER;
  }
  // Its page has gone: the library's streams are reset, each of them.
  ResetStreams(pLibrary);
  // ResetStreams has just marked this record lost too. Clearing it gives the stream to the caller,
  // while owners of the other streams learn of the loss at their next step.
  owner = StreamOwner{};
  return 0;
}

void OVSignRPC::ResetStreams(const OV_INTERFACE* pLibrary) {
  pLibrary->OVResetOperation();
  for (StreamOwner& owner : m_aStreams)
    owner.bLost = owner.bOwned;
}

// The end step gives the stream up whatever the library answered; the other steps take ownership
// only when the library answered 0.
void OVSignRPC::LeaveStream(JSONRPCMessage* pMessage, const RPCMethodSteps& steps, DWORD dwCode) {
  const char* pszSession = SessionIdOf(pMessage);
  StreamOwner& owner = m_aStreams[steps.dwStream];
  if (steps.dwStreamStep == RPC_STREAM_END) {
    owner = StreamOwner{};
  } else if (dwCode == 0 && pszSession != nullptr) {
    owner.bOwned = TRUE;
    owner.bLost = FALSE;
    snprintf(owner.szSession, sizeof owner.szSession, "%s", pszSession);
  }
}

// Runs the steps in a fixed order: refusals and questions first without the lock, then Read and
// Call under it, then Write and Free. Exceptions become error codes and do not leave this method.
DWORD OVSignRPC::RunMethod(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult,
                           const RPCMethodSteps& steps) {
  try {
    // Comes before the parameters are looked at, so a forbidden change gets its own code even when
    // the parameters are wrong too.
    if (steps.dwForbiddenGroup != 0) {
      const DWORD dwForbidden =
          CheckSettingsChange(static_cast<DWORD>(m_qwForbiddenSettings), steps.dwForbiddenGroup);
      if (dwForbidden != 0)
        return dwForbidden;
    }
    if (pMessage == nullptr || pParams == nullptr || pResult == nullptr)
      return OV_ERROR_BAD_PARAMETER;
    if (steps.dwParamCount == 0) {
      if (pParams->GetCount() != 0)
        return OV_ERROR_BAD_PARAMETER;
    } else if (steps.ppParams == nullptr || !UnpackParams(pMessage, pParams, steps.ppParams, steps.dwParamCount)) {
      return OV_ERROR_BAD_PARAMETER;
    }
    UnpackedParams params(pMessage, steps);
    if (steps.Admit && !steps.Admit())
      return OV_ERROR_BAD_PARAMETER;
    // The questions wait for the user: never under the lock.
    if (!CheckPaths(pMessage, steps))
      return OV_ERROR_BAD_PARAMETER;
    // An Action step replaces pszAction altogether; when it returns null, no question is asked.
    const char* pszAction = steps.Action ? steps.Action() : steps.pszAction;
    if (pszAction != nullptr && !AskAction(pMessage, pszAction))
      return OV_ERROR_CANCELED;
    // A bit mask of operations, 0 for no question. An operation number past the last is held at
    // kRPCKeyOperations, whose bit AskKeyUse refuses.
    const DWORD dwKeyOperations =
        steps.dwKeyAsk == RPC_KEY_ASK_NEVER ? 0
        : steps.KeyOperations               ? steps.KeyOperations()
                                            : 1u << std::min<DWORD>(steps.dwKeyOperation, kRPCKeyOperations);
    const BOOL bAsksKey = dwKeyOperations != 0 ? TRUE : FALSE;
    // A context's key stays its own: only the library's key can change
    // between the answer and the call.
    const BOOL bOwnKey = bAsksKey && steps.KeyNumber ? TRUE : FALSE;
    const ULONGLONG qwKey = bOwnKey ? steps.KeyNumber() : m_LoadedKey.Get();
    if (bOwnKey && qwKey == 0)
      return OV_ERROR_BAD_PARAMETER;
    if (bAsksKey && !AskKeyUse(pMessage, steps.dwKeyAsk, dwKeyOperations, qwKey))
      return OV_ERROR_CANCELED;
    DWORD dwCode = steps.Run ? steps.Run() : 0;
    BOOL bWritten = TRUE;
    // A method that needs neither the library nor the lock skips this block, as does one whose Run
    // step failed.
    if (dwCode == 0 && (steps.Read || steps.Call || steps.bWriteUnderLock)) {
      LibraryScope library(this);
      if (library.Get() == nullptr)
        return OV_ERROR_NOT_INITIALIZED;
      // The user may take long to answer, and another request may have loaded a different key
      // meanwhile. The answer holds only for the key that was asked about.
      if (bAsksKey && !bOwnKey && m_LoadedKey.Get() != qwKey)
        return OV_ERROR_CANCELED;
      if (steps.dwStream != RPC_STREAM_NONE) {
        const DWORD dwStream = EnterStream(pMessage, steps, library.Get());
        if (dwStream != 0)
          return dwStream;
      }
      BOOL bRead = TRUE;
      try {
        bRead = !steps.Read || steps.Read() ? TRUE : FALSE;
        if (bRead && steps.Call) {
          dwCode = steps.Call(library.Get());
          if (steps.dwStream != RPC_STREAM_NONE)
            LeaveStream(pMessage, steps, dwCode);
        }
      } catch (...) {
        // Release must run on each way out of Read and Call; the exception then goes on to the
        // outer catch, which picks the code.
        if (steps.Release)
          steps.Release();
        throw;
      }
      if (steps.Release)
        steps.Release();
      if (!bRead)
        return OV_ERROR_BAD_PARAMETER;
      if (dwCode == 0 && steps.bWriteUnderLock) {
        bWritten = WriteResult(steps);
        if (steps.Free)
          steps.Free(library.Get());
      }
    }
    // The unpacked parameters are gone from here on, so a Write that runs below must not use them.
    // One that runs under the lock still can.
    params.Free();
    // The end of an enumeration counts as success here, with an empty text or an untouched result.
    // Write and Free are not run.
    if (dwCode == OV_ERROR_END_OF_ENUM && steps.dwEndOfEnumeration != RPC_ENUM_PASS_ON) {
      if (steps.dwEndOfEnumeration == RPC_ENUM_EMPTY_TEXT && !pResult->SetString("", 1251))
        return OV_ERROR_MEMORY;
      return 0;
    }
    if (dwCode != 0)
      return dwCode;
    if (!steps.bWriteUnderLock) {
      // The result is written without holding the lock, which is taken again just for Free. Free
      // runs even when the writer failed.
      bWritten = WriteResult(steps);
      if (steps.Free) {
        LibraryScope library(this);
        if (library.Get() != nullptr)
          steps.Free(library.Get());
      }
    }
    return bWritten ? 0 : OV_ERROR_MEMORY;
  } catch (const std::bad_alloc&) {
    return OV_ERROR_MEMORY;
  } catch (...) {
    return OV_ERROR_UNKNOWN;
  }
}

// The file-system methods. None of them calls the core library, so none
// takes the service lock. Every path is checked by the request's session
// first, and the file is then reached by the path as that check resolved
// it: what was allowed is what gets opened, never a second reading of what
// the page sent. One read or write moves at most kRPCMaxTransfer bytes.
#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <new>

#include "OVSignRPC.h"
#include "RPCClassObjects.h"
#include "RPCSigningSteps.h"
#include "RefHolder.h"

using ov::RefHolder;

namespace {

// The resolved forms of a method's paths, one buffer per parameter.
struct ResolvedPaths {
  static constexpr DWORD kMaxParams = 4;
  char asz[kMaxParams][kRPCMaxPath + 1] = {};
  void Into(RPCMethodSteps* pSteps) {
    if (pSteps->dwParamCount > kMaxParams)
      throw std::bad_alloc();
    pSteps->paszResolved = asz;
  }
};

DWORD CodeOf(BOOL bDone) { return bDone ? 0 : OV_ERROR_BAD_PARAMETER; }

// A path the user chose in a panel becomes allowed; nothing that comes of
// it changes the method's answer, and an empty path (a cancel) adds nothing.
void AllowChosen(JSONRPCMessage* pMessage, const char* pszPath, DWORD dwMode) {
  RefHolder<RPCSession> session(pMessage->GetSession());
  if (session)
    static_cast<OVRPCSession*>(session.get())->AddAllowedPath(pszPath, dwMode);
}

// A real folder by that name, not a link to one (lstat of a path ending in
// "/" would follow the link).
bool IsRealFolder(const char* pszFolder) {
  char sz[kRPCMaxPath + 1];
  strcpy(sz, pszFolder);
  for (size_t cch = strlen(sz); cch > 1 && sz[cch - 1] == kRPCPathSeparator;)
    sz[--cch] = 0;
  struct stat st;
  return lstat(sz, &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

DWORD OVSignRPC::OnGetInstallPath(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodSteps steps;
  steps.Write = [&] { return pResult->SetString(m_szWorkFolder, 1251); };
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnSelectFile(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pOpen = params.Boolean();
  const RPCParam* pPath = params.Secret(kRPCMaxPath);
  const RPCParam* pFileTypes = params.Secret(kRPCMaxPath, TRUE);
  const RPCParam* pFolder = params.Secret(kRPCMaxPath, TRUE);
  const RPCParam* pText = params.Text(TRUE);
  const RPCParam* pTitle = params.Text(TRUE);
  char szChosen[kRPCMaxPath + 1] = {};
  RPCMethodSteps steps;
  params.Into(&steps);
  steps.Run = [&] {
    // The path is in and out: the save panel proposes it.
    strcpy(szChosen, ParamText(pPath));
    return CodeOf(m_pFileSystem != nullptr &&
                  m_pFileSystem->SelectFile(pOpen->value.dwValue, szChosen, ParamText(pFileTypes), ParamText(pFolder),
                                            ParamText(pText), ParamText(pTitle)));
  };
  steps.Write = [&] {
    if (!pResult->SetString(szChosen, 1251))
      return FALSE;
    AllowChosen(pMessage, szChosen, RPC_PATH_FILE);
    return TRUE;
  };
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnSelectFolder(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pFolder = params.Secret(kRPCMaxPath, TRUE);
  const RPCParam* pText = params.Text(TRUE);
  const RPCParam* pTitle = params.Text(TRUE);
  char szChosen[kRPCMaxPath + 1] = {};
  RPCMethodSteps steps;
  params.Into(&steps);
  steps.Run = [&] {
    if (ParamText(pFolder) != nullptr)
      strcpy(szChosen, ParamText(pFolder));
    return CodeOf(m_pFileSystem != nullptr &&
                  m_pFileSystem->SelectFolder(szChosen, ParamText(pText), ParamText(pTitle)));
  };
  steps.Write = [&] {
    if (!pResult->SetString(szChosen, 1251))
      return FALSE;
    AllowChosen(pMessage, szChosen, RPC_PATH_FOLDER);
    return TRUE;
  };
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnCreateFolder(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  params.FolderPath();
  ResolvedPaths resolved;
  RPCMethodSteps steps;
  params.Into(&steps);
  resolved.Into(&steps);
  steps.Run = [&] {
    const char* pszFolder = resolved.asz[0];
    if (m_pFileSystem == nullptr || !m_pFileSystem->CreateFolder(pszFolder) || !IsRealFolder(pszFolder))
      return CodeOf(FALSE);
    // The grant is the folder made, as it resolved when it was checked: not
    // the text the page sent, nor a fresh reading of it.
    RefHolder<RPCSession> session(pMessage->GetSession());
    if (session)
      static_cast<OVRPCSession*>(session.get())->GetAllowedPaths()->AddItem(pszFolder);
    return CodeOf(TRUE);
  };
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnReadFile(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  params.Path();
  ResolvedPaths resolved;
  BYTE* pbRead = nullptr;
  DWORD cbRead = 0;
  std::unique_ptr<BYTE[]> data;
  RPCMethodSteps steps;
  params.Into(&steps);
  resolved.Into(&steps);
  steps.Run = [&] {
    const BOOL bRead = m_pFileSystem != nullptr && m_pFileSystem->ReadFile(resolved.asz[0], &pbRead, &cbRead);
    data.reset(pbRead);
    return CodeOf(bRead);
  };
  steps.Write = [&] { return WriteByteArray(pMessage, data.get(), cbRead, pResult); };
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnWriteFile(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  params.Path();
  const RPCParam* pData = params.Bytes();
  ResolvedPaths resolved;
  RPCMethodSteps steps;
  params.Into(&steps);
  resolved.Into(&steps);
  steps.Run = [&] {
    return CodeOf(m_pFileSystem != nullptr &&
                  m_pFileSystem->WriteFile(resolved.asz[0], ParamBytes(pData), ParamLength(pData)));
  };
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnGetFileSize(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  params.Path();
  ResolvedPaths resolved;
  DWORD cbSize = 0;
  RPCMethodSteps steps;
  params.Into(&steps);
  resolved.Into(&steps);
  steps.Run = [&] { return CodeOf(m_pFileSystem != nullptr && m_pFileSystem->GetFileSize(resolved.asz[0], &cbSize)); };
  steps.Write = [&] { return pResult->SetUInt64(cbSize); };
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnReadFileWithOffset(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  params.Path();
  const RPCParam* pOffset = params.Number64();
  const RPCParam* pSize = params.Number64();
  ResolvedPaths resolved;
  std::unique_ptr<BYTE[]> data;
  RPCMethodSteps steps;
  params.Into(&steps);
  resolved.Into(&steps);
  // A size past the limit is refused before anything is asked or held.
  steps.Admit = [&] { return pSize->value.qwValue <= kRPCMaxTransfer ? TRUE : FALSE; };
  steps.Run = [&] {
    data.reset(new BYTE[pSize->value.qwValue]);
    return CodeOf(m_pFileSystem != nullptr && m_pFileSystem->ReadFileWithOffset(resolved.asz[0], pOffset->value.qwValue,
                                                                                  data.get(), pSize->value.qwValue));
  };
  steps.Write = [&] { return WriteByteArray(pMessage, data.get(), pSize->value.qwValue, pResult); };
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnWriteFileWithOffset(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  params.Path();
  const RPCParam* pOffset = params.Number64();
  const RPCParam* pData = params.Bytes();
  ResolvedPaths resolved;
  RPCMethodSteps steps;
  params.Into(&steps);
  resolved.Into(&steps);
  steps.Admit = [&] { return ParamLength(pData) <= kRPCMaxTransfer ? TRUE : FALSE; };
  steps.Run = [&] {
    return CodeOf(m_pFileSystem != nullptr && m_pFileSystem->WriteFileWithOffset(resolved.asz[0], pOffset->value.qwValue,
                                                                                   ParamBytes(pData), ParamLength(pData)));
  };
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnDeleteFile(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  params.Path();
  ResolvedPaths resolved;
  RPCMethodSteps steps;
  params.Into(&steps);
  resolved.Into(&steps);
  steps.Run = [&] { return CodeOf(m_pFileSystem != nullptr && m_pFileSystem->DeleteFile(resolved.asz[0])); };
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnAppendFile(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  params.Path();
  params.Path();
  ResolvedPaths resolved;
  RPCMethodSteps steps;
  params.Into(&steps);
  resolved.Into(&steps);
  steps.Run = [&] {
    return CodeOf(m_pFileSystem != nullptr && m_pFileSystem->AppendFile(resolved.asz[0], resolved.asz[1]));
  };
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnCopyFileWithOffset(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  params.Path();
  const RPCParam* pOffset = params.Number64();
  const RPCParam* pSize = params.Number64();
  params.Path();
  ResolvedPaths resolved;
  RPCMethodSteps steps;
  params.Into(&steps);
  resolved.Into(&steps);
  steps.Run = [&] {
    return CodeOf(m_pFileSystem != nullptr &&
                  m_pFileSystem->CopyFileWithOffset(resolved.asz[0], pOffset->value.qwValue, pSize->value.qwValue,
                                                    resolved.asz[3]));
  };
  return RunMethod(pMessage, pParams, pResult, steps);
}

// The file-system methods. None of them calls the core library, so none
// takes the service lock. Every path is checked by the request's session
// first, and the file is then reached by the path as that check resolved
// it: what was allowed is what gets opened, never a second reading of what
// the page sent. One read or write moves at most kRPCMaxTransfer bytes.
#include <sys/stat.h>

#include <cstring>
#include <memory>

#include "OVSignRPC.h"
#include "RPCClassObjects.h"
#include "RPCSigningSteps.h"
#include "RefHolder.h"

using ov::RefHolder;

namespace {

// One method's parameters, the forms its paths resolved to in the check
// (one buffer per parameter) and its steps.
struct FileMethod {
  static constexpr DWORD kMaxParams = 4;
  RPCMethodParams params;
  char aszResolved[kMaxParams][kRPCMaxPath + 1] = {};
  RPCMethodSteps steps;
  // Steps: the steps over the parameters declared so far. A method of more
  // parameters would keep no resolved path, and so open nothing.
  RPCMethodSteps& Steps() {
    params.Into(&steps);
    if (steps.dwParamCount <= kMaxParams)
      steps.paszResolved = aszResolved;
    return steps;
  }
};

DWORD CodeOf(BOOL bDone) { return bDone ? 0 : OV_ERROR_BAD_PARAMETER; }

// The path the user chose in a panel (empty for a cancel) is the result,
// and becomes allowed; nothing that comes of that changes the answer, and
// an empty path adds nothing.
void WriteChosen(JSONRPCMessage* pMessage, const char* pszPath, DWORD dwMode, IRPCItem* pResult,
                 RPCMethodSteps* pSteps) {
  pSteps->Write = [=] {
    if (!pResult->SetString(pszPath, kRPCPathCodePage))
      return FALSE;
    RefHolder<RPCSession> session(pMessage->GetSession());
    if (session)
      static_cast<OVRPCSession*>(session.get())->AddAllowedPath(pszPath, dwMode);
    return TRUE;
  };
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
  steps.Write = [&] { return pResult->SetString(m_szWorkFolder, kRPCPathCodePage); };
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnSelectFile(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pOpen = params.Boolean();
  const RPCParam* pPath = params.PanelPath();
  const RPCParam* pFileTypes = params.Secret(kRPCMaxPath, TRUE);
  const RPCParam* pFolder = params.PanelPath(TRUE);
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
  WriteChosen(pMessage, szChosen, RPC_PATH_FILE, pResult, &steps);
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnSelectFolder(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pFolder = params.PanelPath(TRUE);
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
  WriteChosen(pMessage, szChosen, RPC_PATH_FOLDER, pResult, &steps);
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnCreateFolder(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  FileMethod method;
  method.params.FolderPath();
  RPCMethodSteps& steps = method.Steps();
  steps.Run = [&] {
    const char* pszFolder = method.aszResolved[0];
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
  FileMethod method;
  method.params.Path();
  BYTE* pbRead = nullptr;
  DWORD cbRead = 0;
  std::unique_ptr<BYTE[]> data;
  RPCMethodSteps& steps = method.Steps();
  steps.Run = [&] {
    const BOOL bRead = m_pFileSystem != nullptr && m_pFileSystem->ReadFile(method.aszResolved[0], &pbRead, &cbRead);
    data.reset(pbRead);
    return CodeOf(bRead);
  };
  steps.Write = [&] { return WriteByteArray(pMessage, data.get(), cbRead, pResult); };
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnWriteFile(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  FileMethod method;
  method.params.Path();
  const RPCParam* pData = method.params.Bytes();
  RPCMethodSteps& steps = method.Steps();
  steps.Run = [&] {
    return CodeOf(m_pFileSystem != nullptr &&
                  m_pFileSystem->WriteFile(method.aszResolved[0], ParamBytes(pData), ParamLength(pData)));
  };
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnGetFileSize(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  FileMethod method;
  method.params.Path();
  DWORD cbSize = 0;
  RPCMethodSteps& steps = method.Steps();
  steps.Run = [&] {
    return CodeOf(m_pFileSystem != nullptr && m_pFileSystem->GetFileSize(method.aszResolved[0], &cbSize));
  };
  steps.Write = [&] { return pResult->SetUInt64(cbSize); };
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnReadFileWithOffset(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  FileMethod method;
  method.params.Path();
  const RPCParam* pOffset = method.params.Number64();
  const RPCParam* pSize = method.params.Number64();
  std::unique_ptr<BYTE[]> data;
  RPCMethodSteps& steps = method.Steps();
  // A size past the limit is refused before anything is asked or held.
  steps.Admit = [&] { return pSize->value.qwValue <= kRPCMaxTransfer ? TRUE : FALSE; };
  steps.Run = [&] {
    data.reset(new BYTE[pSize->value.qwValue]);
    return CodeOf(m_pFileSystem != nullptr &&
                  m_pFileSystem->ReadFileWithOffset(method.aszResolved[0], pOffset->value.qwValue, data.get(),
                                                    pSize->value.qwValue));
  };
  steps.Write = [&] { return WriteByteArray(pMessage, data.get(), pSize->value.qwValue, pResult); };
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnWriteFileWithOffset(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  FileMethod method;
  method.params.Path();
  const RPCParam* pOffset = method.params.Number64();
  const RPCParam* pData = method.params.Bytes();
  RPCMethodSteps& steps = method.Steps();
  steps.Admit = [&] { return ParamLength(pData) <= kRPCMaxTransfer ? TRUE : FALSE; };
  steps.Run = [&] {
    return CodeOf(m_pFileSystem != nullptr &&
                  m_pFileSystem->WriteFileWithOffset(method.aszResolved[0], pOffset->value.qwValue, ParamBytes(pData),
                                                     ParamLength(pData)));
  };
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnDeleteFile(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  FileMethod method;
  method.params.Path();
  RPCMethodSteps& steps = method.Steps();
  steps.Run = [&] { return CodeOf(m_pFileSystem != nullptr && m_pFileSystem->DeleteFile(method.aszResolved[0])); };
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnAppendFile(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  FileMethod method;
  method.params.Path();
  method.params.Path();
  RPCMethodSteps& steps = method.Steps();
  steps.Run = [&] {
    return CodeOf(m_pFileSystem != nullptr && m_pFileSystem->AppendFile(method.aszResolved[0], method.aszResolved[1]));
  };
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnCopyFileWithOffset(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  FileMethod method;
  method.params.Path();
  const RPCParam* pOffset = method.params.Number64();
  const RPCParam* pSize = method.params.Number64();
  method.params.Path();
  RPCMethodSteps& steps = method.Steps();
  steps.Run = [&] {
    return CodeOf(m_pFileSystem != nullptr &&
                  m_pFileSystem->CopyFileWithOffset(method.aszResolved[0], pOffset->value.qwValue, pSize->value.qwValue,
                                                    method.aszResolved[3]));
  };
  return RunMethod(pMessage, pParams, pResult, steps);
}

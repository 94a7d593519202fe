// The parameter list and the outputs of the signing handlers.
#include "RPCSigningSteps.h"

#include <new>

#include "OVRPCSession.h"
#include "OVSignRPC.h"
#include "RPCCertificateClasses.h"
#include "RPCClassObjects.h"
#include "RPCContextClasses.h"
#include "RPCResultClasses.h"
#include "RPCSettingsClasses.h"
#include "RefHolder.h"
#include "SecureWipe.h"

// Builds the pieces a signing or verifying handler hands to its method run: a positional parameter
// list, readers that turn objects into key media or context handles, and outputs that write a
// library result and free it. A handler declares parameters in call order, derives an
// RPCMethodSteps from the list, then lets an output's Into add the Write and Free steps. The steps
// hold lambdas that capture pointers to the list, the records and the outputs, so these must stay
// in place until the steps have run. Values are looked up when a step runs, not when it is set up.
// This destructor wipes the text buffers, which hold paths as well as secrets.
RPCMethodParams::~RPCMethodParams() { ov::SecureWipe(m_aszBuffers, sizeof m_aszBuffers); }

// The descriptor lives in the list's own array, so the returned pointer stays valid as long as the
// list, and a handler keeps it to read the value later. A 17th parameter throws std::bad_alloc.
// The cap of 16 also keeps each index within the 64-bit masks.
RPCParam* RPCMethodParams::Add(ULONGLONG dwKind, BOOL bMayBeNull) {
  if (m_dwCount == kMaxParams)
    throw std::bad_alloc();
  RPCParam* p = &m_aParams[m_dwCount];
  p->dwKind = dwKind;
  p->bMayBeNull = bMayBeNull;
  // Windows-1251 is the default; PanelPath overrides it after Add returns.
  p->dwCodePage = 1251;
  m_apParams[m_dwCount++] = p;
  return p;
}

// Hands out the next unused row; rows are not given back, so a seventh request throws. Each row
// has kRPCMaxPath + 1 bytes, so a text of the longest length allowed still has room for its
// terminator.
char* RPCMethodParams::Buffer(DWORD cchMax) {
  if (m_dwBuffers == kMaxBuffers || cchMax > kRPCMaxPath)
    throw std::bad_alloc();
  return m_aszBuffers[m_dwBuffers++];
}

RPCParam* RPCMethodParams::Boolean() { return Add(RPC_PARAM_BOOLEAN, FALSE); }
RPCParam* RPCMethodParams::Show() { return Add(RPC_PARAM_BOOLEAN, TRUE); }

RPCParam* RPCMethodParams::Number(BOOL bMayBeNull) {
  // The bit must be set before Add, which advances m_dwCount. For a third parameter the index is
  // 2, so the mask gains 4.
  m_qwNumbers |= 1ULL << m_dwCount;
  return Add(RPC_PARAM_UINT64, bMayBeNull);
}

// Sets no bit in m_qwNumbers, so Fits does not limit it to 32 bits.
RPCParam* RPCMethodParams::Number64() { return Add(RPC_PARAM_UINT64, FALSE); }
RPCParam* RPCMethodParams::Integer() { return Add(RPC_PARAM_INTEGER, FALSE); }
RPCParam* RPCMethodParams::Flags() { return Add(RPC_PARAM_BOOLEAN_ARRAY, FALSE); }
RPCParam* RPCMethodParams::Bytes(BOOL bMayBeNull) { return Add(RPC_PARAM_BYTE_ARRAY, bMayBeNull); }
RPCParam* RPCMethodParams::Binary() { return Add(RPC_PARAM_BINARY, FALSE); }
RPCParam* RPCMethodParams::Text(BOOL bMayBeNull) { return Add(RPC_PARAM_STRING, bMayBeNull); }

// Marks the position as a path to check, then declares it the way PanelPath does; the mark is the
// only difference between the two.
RPCParam* RPCMethodParams::Path(BOOL bMayBeNull) {
  m_qwPaths |= 1ULL << m_dwCount;
  return PanelPath(bMayBeNull);
}

RPCParam* RPCMethodParams::PanelPath(BOOL bMayBeNull) {
  // A path is built as a secret, so it uses up one of the six buffers and is wiped with them.
  RPCParam* p = Secret(kRPCMaxPath, bMayBeNull);
  p->dwCodePage = kRPCPathCodePage;
  return p;
}

RPCParam* RPCMethodParams::FolderPath() {
  // Path sets its own bit for the same index, because the count has not moved yet. A folder as
  // second parameter therefore has the value 2 in both masks.
  m_qwFolderPaths |= 1ULL << m_dwCount;
  return Path();
}

RPCParam* RPCMethodParams::Secret(DWORD cchMax, BOOL bMayBeNull) {
  char* pszBuffer = Buffer(cchMax);
  RPCParam* p = Add(RPC_PARAM_STRING_BUFFER, bMayBeNull);
  p->value.pszBuffer = pszBuffer;
  p->cchMaxLength = cchMax;
  return p;
}

RPCParam* RPCMethodParams::Time(BOOL bMayBeNull) { return Add(RPC_PARAM_TIME, bMayBeNull); }
RPCParam* RPCMethodParams::Object(BOOL bMayBeNull) { return Add(RPC_PARAM_OBJECT, bMayBeNull); }
RPCParam* RPCMethodParams::Texts(BOOL bMayBeNull) { return Add(RPC_PARAM_MULTI_STRING, bMayBeNull); }
RPCParam* RPCMethodParams::ByteArrays(BOOL bMayBeNull) { return Add(RPC_PARAM_BYTE_ARRAY_LIST, bMayBeNull); }

// Copies the count and masks as they stand now, so every parameter must be declared before this
// runs. The descriptor array is passed by pointer and remains the list's.
void RPCMethodParams::Into(RPCMethodSteps* pSteps) {
  pSteps->ppParams = m_apParams;
  pSteps->dwParamCount = m_dwCount;
  pSteps->qwPaths = m_qwPaths;
  pSteps->qwFolderPaths = m_qwFolderPaths;
}

BOOL RPCMethodParams::Fits() const {
  // Looks only at positions declared with Number: 4294967295 passes, 4294967296 makes the whole
  // list fail.
  for (DWORD i = 0; i < m_dwCount; ++i)
    if ((m_qwNumbers & (1ULL << i)) != 0 && m_aParams[i].value.qwValue > 0xFFFFFFFFULL)
      return FALSE;
  return TRUE;
}

RPCMethodSteps StepsOf(RPCMethodParams* pParams) {
  RPCMethodSteps steps;
  pParams->Into(&steps);
  // Runs Fits when the step is called, since the values are not there yet when the steps are
  // built.
  steps.Read = [pParams] { return pParams->Fits(); };
  return steps;
}

BOOL ReadPageKeyMedia(JSONRPCMessage* pMessage, IRPCObject* pObject, OrvelKeyMedia* pKeyMedia) {
  if (!ReadKeyMedia(pMessage, pObject, pKeyMedia))
    return FALSE;
  // A password sent by the page wins; the session is asked only when it is empty.
  if (pKeyMedia->szPassword[0] != '\0')
    return TRUE;
  if (RPCSession* pSession = pMessage->GetSession()) {
    ov::RefHolder<RPCSession> session(pSession);
    // The result is not looked at: without a session or a stored choice the record is still
    // accepted.
    static_cast<OVRPCSession*>(pSession)->ChosenKeyMediaPassword(pKeyMedia->dwTypeIndex, pKeyMedia->dwDevIndex,
                                                                 pKeyMedia->szPassword);
  }
  return TRUE;
}

BOOL RPCKeyMediaParam::Read(JSONRPCMessage* pMessage) {
  // A null parameter counts as read and leaves the record untouched; Get then returns null for it.
  return m_pParam->bIsNull || ReadPageKeyMedia(pMessage, m_pParam->value.pObject, &m_KeyMedia) ? TRUE : FALSE;
}

void RPCKeyMediaParam::Wipe() { ov::SecureWipe(&m_KeyMedia, sizeof m_KeyMedia); }

RPCMethodSteps KeyMediaStepsOf(RPCMethodParams* pParams, JSONRPCMessage* pMessage, RPCKeyMediaParam* pFirst,
                               RPCKeyMediaParam* pSecond) {
  RPCMethodSteps steps = StepsOf(pParams);
  // Replaces the Read set by StepsOf, so Fits has to be called again here. The checks stop at the
  // first failure, so the second record is not read if the first one fails.
  steps.Read = [pParams, pMessage, pFirst, pSecond] {
    return pParams->Fits() && pFirst->Read(pMessage) && (pSecond == nullptr || pSecond->Read(pMessage)) ? TRUE
                                                                                                          : FALSE;
  };
  steps.Release = [pFirst, pSecond] {
    pFirst->Wipe();
    if (pSecond != nullptr)
      pSecond->Wipe();
  };
  return steps;
}

namespace {

using HandleReader = BOOL (*)(JSONRPCMessage* pMessage, IRPCObject* pObject, void** phHandle);

// Shared by the two context variants, which differ only in the reader. The handle is stored
// through phHandle when Read runs, so code that needs it must look there afterwards. No step is
// added to free it.
RPCMethodSteps HandleStepsOf(RPCMethodParams* pParams, JSONRPCMessage* pMessage, const RPCParam* pHandle,
                             void** phHandle, HandleReader read) {
  RPCMethodSteps steps = StepsOf(pParams);
  steps.Read = [pParams, pMessage, pHandle, phHandle, read] {
    return pParams->Fits() && read(pMessage, pHandle->value.pObject, phHandle) ? TRUE : FALSE;
  };
  return steps;
}

// Gives the private-key reader the signature HandleReader asks for.
BOOL ReadKeyContextHandle(JSONRPCMessage* pMessage, IRPCObject* pObject, void** phKey) {
  return ReadPrivateKeyContext(pMessage, pObject, phKey);
}

}  // namespace

RPCMethodSteps ContextStepsOf(RPCMethodParams* pParams, JSONRPCMessage* pMessage, const RPCParam* pContext,
                              void** phContext) {
  return HandleStepsOf(pParams, pMessage, pContext, phContext, ReadContext);
}

RPCMethodSteps KeyContextStepsOf(RPCMethodParams* pParams, JSONRPCMessage* pMessage, const RPCParam* pKey,
                                 void** phKey) {
  return HandleStepsOf(pParams, pMessage, pKey, phKey, ReadKeyContextHandle);
}

const char* ParamText(const RPCParam* pParam) {
  if (pParam->bIsNull)
    return nullptr;
  // The kind decides which member holds the text: the list's own buffer for Secret and paths,
  // pszText for Text.
  return pParam->dwKind == RPC_PARAM_STRING_BUFFER ? pParam->value.pszBuffer : pParam->value.pszText;
}

const BYTE* ParamBytes(const RPCParam* pParam) { return pParam->bIsNull ? nullptr : pParam->value.pbData; }

DWORD ParamLength(const RPCParam* pParam) { return pParam->bIsNull ? 0 : static_cast<DWORD>(pParam->cbLength); }

DWORD ParamNumber(const RPCParam* pParam) { return pParam->bIsNull ? 0 : static_cast<DWORD>(pParam->value.qwValue); }

const SYSTEMTIME* ParamTime(const RPCParam* pParam) { return pParam->bIsNull ? nullptr : &pParam->value.time; }

void RPCTextOutput::Into(RPCMethodSteps* pSteps, IRPCItem* pResult) {
  // The export fills pszText after this set-up, so the member is read through this at run time. A
  // null text makes the write fail.
  pSteps->Write = [this, pResult] { return pszText != nullptr && pResult->SetString(pszText, 1251); };
  pSteps->Free = [this](const OV_INTERFACE* pLibrary) {
    if (pszText != nullptr)
      pLibrary->OVFreeMemory(pszText);
    // Cleared so that a second run of Free does nothing.
    pszText = nullptr;
  };
}

void RPCBytesOutput::Into(RPCMethodSteps* pSteps, JSONRPCMessage* pMessage, IRPCItem* pResult) {
  pSteps->Write = [this, pMessage, pResult] { return WriteByteArray(pMessage, pbData, cbData, pResult); };
  pSteps->Free = [this](const OV_INTERFACE* pLibrary) {
    if (pbData != nullptr)
      pLibrary->OVFreeMemory(pbData);
    pbData = nullptr;
  };
}

void RPCSignInfoOutput::Into(RPCMethodSteps* pSteps, JSONRPCMessage* pMessage, IRPCItem* pResult,
                             const RPCParam* pShow, BOOL bContent, const RPCParam* pData) {
  // The data is read when the result is written: the parameters are
  // unpacked after the steps are set up, and freed after the call unless
  // the result is written under the lock with it.
  if (pData != nullptr)
    pSteps->bWriteUnderLock = TRUE;
  // Show and bContent pick one of four results. The outcome is kept in bWritten because Free
  // decides on the dialog by it.
  pSteps->Write = [this, pMessage, pResult, pShow, bContent, pData] {
    if (pShow->bIsNull)
      bWritten = bContent ? WriteSignInfo(pMessage, &info, pbContent, cbContent, pResult)
                          : WriteSignInfo(pMessage, &info, pData != nullptr ? ParamBytes(pData) : nullptr,
                                          pData != nullptr ? ParamLength(pData) : 0, pResult);
    else
      bWritten = bContent ? WriteByteArray(pMessage, pbContent, cbContent, pResult) : WriteSignInfoText(&info, pResult);
    return bWritten;
  };
  // The dialog is the library's, so it is shown with the record under the
  // lock the record is freed under.
  pSteps->Free = [this, pShow](const OV_INTERFACE* pLibrary) {
    // Null is tested before the value is read; a null or false show opens no dialog.
    if (bWritten && !pShow->bIsNull && pShow->value.dwValue != 0)
      pLibrary->OVShowSignInfo(&info);
    // Must follow the dialog, which reads the same record.
    pLibrary->OVFreeSignInfo(&info);
    if (pbContent != nullptr)
      pLibrary->OVFreeMemory(pbContent);
    pbContent = nullptr;
  };
}

// The lambdas copy ppInfo itself, not the info, so they see what the export stores there later;
// the pointer it refers to must outlive the steps.
void TimeInfoInto(RPCMethodSteps* pSteps, JSONRPCMessage* pMessage, IRPCItem* pResult, OrvelTimeInfo** ppInfo) {
  pSteps->Write = [=] { return WriteTimeInfo(pMessage, *ppInfo, pResult); };
  pSteps->Free = [=](const OV_INTERFACE* p) {
    if (*ppInfo != nullptr)
      p->OVFreeTimeInfo(*ppInfo);
    *ppInfo = nullptr;
  };
}

void RPCBinaryOutput::Into(RPCMethodSteps* pSteps, IRPCItem* pResult) {
  pSteps->Write = [this, pResult] { return pbData != nullptr && pResult->SetBinary(pbData, cbData); };
  pSteps->Free = [this](const OV_INTERFACE* pLibrary) {
    if (pbData != nullptr) {
      // Memory goes back the way it came, so hContext must be set by the time Free runs if the
      // export ran on a context.
      if (hContext != nullptr)
        pLibrary->OVCtxFreeMemory(hContext, pbData);
      else
        pLibrary->OVFreeMemory(pbData);
    }
    pbData = nullptr;
  };
}

void RPCSignerOutput::Into(RPCMethodSteps* pSteps, JSONRPCMessage* pMessage, IRPCItem* pResult) {
  pSteps->Write = [this, pMessage, pResult] {
    // Only the record is required here; the certificate pointer is passed on as it is.
    return pInfo != nullptr &&
           WriteCertificate(pMessage, pInfo, pbCertificate, cbCertificate, OVSignRPC::GetStringEncoding(), pResult);
  };
  pSteps->Free = [this](const OV_INTERFACE* pLibrary) {
    if (pInfo != nullptr) {
      if (hContext != nullptr)
        pLibrary->OVCtxFreeCertificateInfoEx(hContext, pInfo);
      else
        pLibrary->OVFreeCertificateInfoEx(pInfo);
    }
    // Tested apart from the record, so either one is freed even when the other is missing.
    if (pbCertificate != nullptr) {
      if (hContext != nullptr)
        pLibrary->OVCtxFreeMemory(hContext, pbCertificate);
      else
        pLibrary->OVFreeMemory(pbCertificate);
    }
    pInfo = nullptr;
    pbCertificate = nullptr;
  };
  pSteps->dwEndOfEnumeration = RPC_ENUM_NULL_RESULT;
}
void RPCDevelopedOutput::Into(RPCMethodSteps* pSteps, JSONRPCMessage* pMessage, const RPCParam* pShow, BOOL bFile,
                              IRPCItem* pResult, void* const* phContext) {
  // A non-null phContext means the key-context exports were used: it selects qwLength as the
  // length and the context for freeing. It points to the handle rather than holding it, because
  // the handle may be resolved only after this set-up.
  pSteps->Write = [this, pMessage, pShow, bFile, pResult, phContext]() -> BOOL {
    if (phContext != nullptr) {
      // Refuses a length the cast would cut: 4294967296 would otherwise become 0.
      if (qwLength > 0xFFFFFFFFULL)
        return FALSE;
      cbData = static_cast<DWORD>(qwLength);
    }
    if (pShow->bIsNull)
      return WriteSenderInfo(pMessage, &info, bFile ? nullptr : pbData, bFile ? 0 : cbData, pResult);
    // For a file nothing is written and the step succeeds, so the sender can still be shown.
    const BOOL bWritten = bFile || WriteByteArray(pMessage, pbData, cbData, pResult);
    bShow = bWritten && pShow->value.dwValue != 0;
    return bWritten;
  };
  pSteps->Free = [this, phContext](const OV_INTERFACE* pLibrary) {
    // Comes before both ways of freeing, as each gives back the info shown here.
    if (bShow)
      pLibrary->OVShowSenderInfo(&info);
    if (phContext != nullptr) {
      if (pbData != nullptr)
        pLibrary->OVCtxFreeMemory(*phContext, pbData);
      pLibrary->OVCtxFreeSenderInfo(*phContext, &info);
      // Keeps memory already returned through the context from reaching the global free calls
      // below.
      return;
    }
    if (pbData != nullptr)
      pLibrary->OVFreeMemory(pbData);
    pLibrary->OVFreeSenderInfo(&info);
  };
}

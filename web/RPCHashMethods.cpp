// The methods that hash data and files, and those that tell about signed
// data without verifying it: whether it is signed, the signature type, the
// signers, a signer's certificate and the library's sign-info dialog.
#include "OVSignRPC.h"
#include "RPCCertificateClasses.h"
#include "RPCClassObjects.h"
#include "RPCResultClasses.h"
#include "RPCSigningSteps.h"

namespace {

// The implicit hash stream is one for every page: the request that began
// (or first continued) it is the only one that may drive it until its end.
void HashStream(RPCMethodSteps* pSteps, RPCStreamStep dwStep) {
  // These marks are only stored here, so a handler has to set them before it passes the steps to
  // RunMethod.
  pSteps->dwStream = RPC_STREAM_HASHING;
  pSteps->dwStreamStep = dwStep;
}

// A number the export hands out as the result.
struct RPCNumberOutput {
  DWORD dwValue = 0;
  // The step keeps a pointer to this object and reads dwValue when it runs, not when Into is
  // called. Into may therefore come before the library has filled the number, but the object must
  // outlive RunMethod.
  void Into(RPCMethodSteps* pSteps, IRPCItem* pResult) {
    pSteps->Write = [this, pResult] { return pResult->SetUInt64(dwValue); };
  }
};

// A signer's certificate record or its DER, whichever the method answers;
// the other output is not asked for.
struct SignerOutput {
  // The library allocates this record, so it goes back through OVFreeCertificateInfoEx and not
  // through delete.
  OrvelCertificateInfoEx* pInfo = nullptr;
  RPCBytesOutput certificate;
  // Set this before Into, Info, Data or Length is used: all four choose by it, and a later change
  // would ask the library for one output and write the other.
  BOOL bCertificate = FALSE;

  void Into(RPCMethodSteps* pSteps, JSONRPCMessage* pMessage, IRPCItem* pResult) {
    if (bCertificate) {
      certificate.Into(pSteps, pMessage, pResult);
      return;
    }
    // A call that succeeded without giving a record makes the write fail, so no null pointer
    // reaches WriteCertificateInfoEx.
    pSteps->Write = [this, pMessage, pResult] {
      return pInfo != nullptr && WriteCertificateInfoEx(pMessage, pInfo, OVSignRPC::GetStringEncoding(), pResult);
    };
    pSteps->Free = [this](const OV_INTERFACE* pLibrary) {
      if (pInfo != nullptr)
        pLibrary->OVFreeCertificateInfoEx(pInfo);
      // Cleared so that running the step again frees nothing twice.
      pInfo = nullptr;
    };
  }
  // With bCertificate set, the library gets null for the record and the addresses of pbData and
  // cbData; without it, the address of pInfo and two nulls. So just one kind of output is
  // allocated and has to be freed.
  OrvelCertificateInfoEx** Info() { return bCertificate ? nullptr : &pInfo; }
  BYTE** Data() { return bCertificate ? &certificate.pbData : nullptr; }
  DWORD* Length() { return bCertificate ? &certificate.cbData : nullptr; }
};

}  // namespace

// The pattern of the methods here: declare the parameters in the order the page sends them,
// describe the work as steps, then let RunMethod carry them out. The steps capture locals by
// reference, which holds because RunMethod is called before the function returns.
DWORD OVSignRPC::OnHash(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pData = params.Bytes();
  RPCTextOutput out;
  RPCMethodSteps steps = StepsOf(&params);
  steps.Call = [&](const OV_INTERFACE* p) {
    // The hash is taken as text; the last two outputs are declined with null.
    return p->OVHashData(ParamBytes(pData), ParamLength(pData), &out.pszText, nullptr, nullptr);
  };
  out.Into(&steps, pResult);
  return RunMethod(pMessage, pParams, pResult, steps);
}

// Feeds one more piece to the hash stream. There is no Write step, since a piece has no value to
// hand back; the text comes from OnEndHash.
DWORD OVSignRPC::OnContinueHash(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pData = params.Bytes();
  RPCMethodSteps steps = StepsOf(&params);
  HashStream(&steps, RPC_STREAM_CONTINUE);
  steps.Call = [&](const OV_INTERFACE* p) { return p->OVHashDataContinue(ParamBytes(pData), ParamLength(pData)); };
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnEndHash(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCTextOutput out;
  // The method takes no parameters, so the steps are built empty instead of through StepsOf.
  RPCMethodSteps steps;
  HashStream(&steps, RPC_STREAM_END);
  // Nothing but the output is passed: the data went in through the earlier OVHashDataContinue
  // calls.
  steps.Call = [&](const OV_INTERFACE* p) { return p->OVHashDataEnd(&out.pszText, nullptr, nullptr); };
  out.Into(&steps, pResult);
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnHashWithParams(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  // Both parameters are bytes, so the order of these two calls is all that tells the certificate
  // from the data.
  const RPCParam* pCertificate = params.Bytes();
  const RPCParam* pData = params.Bytes();
  RPCTextOutput out;
  RPCMethodSteps steps = StepsOf(&params);
  steps.Call = [&](const OV_INTERFACE* p) {
    return p->OVHashDataWithParams(ParamBytes(pCertificate), ParamLength(pCertificate), ParamBytes(pData),
                                   ParamLength(pData), &out.pszText, nullptr, nullptr);
  };
  out.Into(&steps, pResult);
  return RunMethod(pMessage, pParams, pResult, steps);
}

// Starts the hash stream with a certificate as its parameter. The data then comes through
// OnContinueHash and the result through OnEndHash, so this answers without a value.
DWORD OVSignRPC::OnHashBeginWithParams(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pCertificate = params.Bytes();
  RPCMethodSteps steps = StepsOf(&params);
  HashStream(&steps, RPC_STREAM_BEGIN);
  steps.Call = [&](const OV_INTERFACE* p) {
    return p->OVHashDataBeginWithParams(ParamBytes(pCertificate), ParamLength(pCertificate));
  };
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnHashFile(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pFile = params.Path();
  RPCTextOutput out;
  RPCMethodSteps steps = StepsOf(&params);
  // The library gets the path and not the contents, so the file's bytes do not pass through this
  // method.
  steps.Call = [&](const OV_INTERFACE* p) { return p->OVHashFile(ParamText(pFile), &out.pszText, nullptr, nullptr); };
  out.Into(&steps, pResult);
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnHashFileWithParams(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  // Certificate first and file second, the same order as in OnHashWithParams.
  const RPCParam* pCertificate = params.Bytes();
  const RPCParam* pFile = params.Path();
  RPCTextOutput out;
  RPCMethodSteps steps = StepsOf(&params);
  steps.Call = [&](const OV_INTERFACE* p) {
    return p->OVHashFileWithParams(ParamBytes(pCertificate), ParamLength(pCertificate), ParamText(pFile),
                                   &out.pszText, nullptr, nullptr);
  };
  out.Into(&steps, pResult);
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnShowSignInfo(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pSignInfo = params.Object();
  // Zeroed at the start, so that a text never filled in is a null pointer when FreeSignInfoTexts
  // sees it.
  OrvelSignInfo info = {};
  RPCMethodSteps steps = StepsOf(&params);
  // The object is reached through pSignInfo inside the step, not here, because the parameters have
  // not been read from pParams yet.
  steps.Read = [&] { return ReadSignInfo(pMessage, pSignInfo->value.pObject, &info); };
  steps.Call = [&](const OV_INTERFACE* p) {
    p->OVShowSignInfo(&info);
    // The dialog's call gives no error code to pass on, so the step reports 0, success.
    return DWORD(0);
  };
  steps.Release = [&] {
    FreeSignInfoTexts(&info);
    // FreeSignInfoTexts gets the texts first; the record is then emptied so that no freed pointer
    // stays in it.
    info = {};
  };
  return RunMethod(pMessage, pParams, pResult, steps);
}

// OVIsSignedData answers yes or no, not with an error code. The answer goes into bSigned and the
// step returns 0; returning the answer itself would turn TRUE into error 1. Unsigned data is thus
// a successful call with the result false.
DWORD OVSignRPC::OnIsSigned(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pData = params.Bytes();
  BOOL bSigned = FALSE;
  RPCMethodSteps steps = StepsOf(&params);
  steps.Call = [&](const OV_INTERFACE* p) {
    bSigned = p->OVIsSignedData(ParamBytes(pData), ParamLength(pData));
    return DWORD(0);
  };
  steps.Write = [&] { return pResult->SetBoolean(bSigned); };
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnIsSignedFile(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pFile = params.Path();
  BOOL bSigned = FALSE;
  RPCMethodSteps steps = StepsOf(&params);
  steps.Call = [&](const OV_INTERFACE* p) {
    bSigned = p->OVIsSignedFile(ParamText(pFile));
    // As in OnIsSigned, the step returns 0 whatever the answer, so FALSE from the library reaches
    // the page as a result and not as an error.
    return DWORD(0);
  };
  steps.Write = [&] { return pResult->SetBoolean(bSigned); };
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnGetSignType(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pIndex = params.Number();
  const RPCParam* pSign = params.Text();
  RPCNumberOutput out;
  RPCMethodSteps steps = StepsOf(&params);
  steps.Call = [&](const OV_INTERFACE* p) {
    // The signature goes in as text, so the pointer and length after it are null and 0.
    return p->OVGetSignType(ParamNumber(pIndex), ParamText(pSign), nullptr, 0, &out.dwValue);
  };
  out.Into(&steps, pResult);
  return RunMethod(pMessage, pParams, pResult, steps);
}

// The index comes before the path, as it does before the signature in OnGetSignType; both methods
// answer with a plain number.
DWORD OVSignRPC::OnGetFileSignType(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pIndex = params.Number();
  const RPCParam* pFile = params.Path();
  RPCNumberOutput out;
  RPCMethodSteps steps = StepsOf(&params);
  steps.Call = [&](const OV_INTERFACE* p) {
    return p->OVGetFileSignType(ParamNumber(pIndex), ParamText(pFile), &out.dwValue);
  };
  out.Into(&steps, pResult);
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnGetSignsCount(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pSign = params.Text();
  RPCNumberOutput out;
  RPCMethodSteps steps = StepsOf(&params);
  // The count arrives through out.dwValue, while the value returned is the step's error code. A
  // count of 2 is therefore never mistaken for error 2.
  steps.Call = [&](const OV_INTERFACE* p) { return p->OVGetSignsCount(ParamText(pSign), nullptr, 0, &out.dwValue); };
  out.Into(&steps, pResult);
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnGetFileSignsCount(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pFile = params.Path();
  RPCNumberOutput out;
  RPCMethodSteps steps = StepsOf(&params);
  // The file form has no pointer and length to leave empty: the path stands alone before the
  // output.
  steps.Call = [&](const OV_INTERFACE* p) { return p->OVGetFileSignsCount(ParamText(pFile), &out.dwValue); };
  out.Into(&steps, pResult);
  return RunMethod(pMessage, pParams, pResult, steps);
}

namespace {

// RunSigner: a signer of signed data (bFile: of a signed file) as its
// record or (bCertificate) its certificate.
DWORD RunSigner(OVSignRPC* pService, JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult, BOOL bFile,
                BOOL bCertificate) {
  RPCMethodParams params;
  const RPCParam* pIndex = params.Number();
  // A path and a signature text are declared as different kinds of parameter, so this choice must
  // agree with the library call chosen by bFile below.
  const RPCParam* pSign = bFile ? params.Path() : params.Text();
  SignerOutput out;
  // Set before Into below, which picks the Write and Free steps by it.
  out.bCertificate = bCertificate;
  RPCMethodSteps steps = StepsOf(&params);
  steps.Call = [&](const OV_INTERFACE* p) {
    // Info, Data and Length are evaluated when the step runs and give the library addresses inside
    // out, which lives until RunMethod has returned.
    return bFile ? p->OVGetFileSignerInfo(ParamNumber(pIndex), ParamText(pSign), out.Info(), out.Data(), out.Length())
                 : p->OVGetSignerInfo(ParamNumber(pIndex), ParamText(pSign), nullptr, 0, out.Info(), out.Data(),
                                      out.Length());
  };
  out.Into(&steps, pMessage, pResult);
  return pService->RunMethod(pMessage, pParams, pResult, steps);
}

// Names for RunSigner's last two arguments. Both are BOOL, so the compiler would not notice them
// swapped: kData goes with kFile, and kRecord with kCertificate.
constexpr BOOL kData = FALSE, kFile = TRUE, kRecord = FALSE, kCertificate = TRUE;

}  // namespace

// Answers with the signer's record, which is written out field by field as a result object and
// then freed by the library.
DWORD OVSignRPC::OnGetSignerInfo(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  return RunSigner(this, pMessage, pParams, pResult, kData, kRecord);
}

DWORD OVSignRPC::OnGetSignerCertificate(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  return RunSigner(this, pMessage, pParams, pResult, kData, kCertificate);
}

DWORD OVSignRPC::OnGetFileSignerInfo(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  return RunSigner(this, pMessage, pParams, pResult, kFile, kRecord);
}

// Answers with the certificate's bytes; pInfo stays null here, so there is no record to free.
DWORD OVSignRPC::OnGetFileSignerCertificate(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  return RunSigner(this, pMessage, pParams, pResult, kFile, kCertificate);
}

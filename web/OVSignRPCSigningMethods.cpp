// The methods that sign and verify as CMS signed data, by the library's
// current key. Each is its parameters and the export they map to; the
// common sequence asks the key question, keeps the implicit streams to the
// page that began them and runs the export under the service lock.
#include "OVSignRPC.h"
#include "RPCClassObjects.h"
#include "RPCContextClasses.h"
#include "RPCResultClasses.h"
#include "RPCSigningSteps.h"

namespace {

// Signs with the loaded key once the session was allowed it.
void SignsOnce(RPCMethodSteps* pSteps) { pSteps->dwKeyAsk = RPC_KEY_ASK_ONCE; }
// Signs a value the page chose: asked at every call.
void SignsEveryCall(RPCMethodSteps* pSteps) { pSteps->dwKeyAsk = RPC_KEY_ASK_EVERY_CALL; }

// Every stream method here sets kind and step together through this helper. The kind picks the
// library's signing or verification stream, and the step tells the common sequence whether the
// call starts, feeds or finishes it. That is how a page that did not begin the stream can be
// turned away; the service test sees code 2 for such a page.
void Streams(RPCMethodSteps* pSteps, RPCStream dwStream, RPCStreamStep dwStep) {
  pSteps->dwStream = dwStream;
  pSteps->dwStreamStep = dwStep;
}

}  // namespace

// Sets the pattern the other methods vary: declare the parameters in the order the page sends
// them, describe the work as steps, then let RunMethod do it. pParams goes to RunMethod alone, so
// no slot holds an argument before that call. The lambdas borrow the locals by reference, which
// holds because RunMethod is called while they are still in scope.
DWORD OVSignRPC::OnSign(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pData = params.Bytes();
  RPCTextOutput out;
  RPCMethodSteps steps;
  params.Into(&steps);
  SignsOnce(&steps);
  // The slots are read inside the lambda because they are filled only once the sequence runs; the
  // same expressions placed outside it would see no argument. Capturing by reference lets the
  // library write straight into out.pszText. The trailing nulls leave the export's other outputs
  // unasked, and the returned DWORD is the library's own code.
  steps.Call = [&](const OV_INTERFACE* p) {
    return p->OVSignData(ParamBytes(pData), ParamLength(pData), &out.pszText, nullptr, nullptr);
  };
  out.Into(&steps, pResult);
  return RunMethod(pMessage, pParams, pResult, steps);
}

// The page sends the signature, the data and the display choice, while the export wants the data
// first. Slots are matched by pointer, so the declarations must follow the page's order and the
// call the export's.
DWORD OVSignRPC::OnVerify(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pSign = params.Text();
  const RPCParam* pData = params.Bytes();
  const RPCParam* pShow = params.Show();
  RPCSignInfoOutput out;
  RPCMethodSteps steps;
  params.Into(&steps);
  steps.Call = [&](const OV_INTERFACE* p) {
    return p->OVVerifyData(ParamBytes(pData), ParamLength(pData), ParamText(pSign), nullptr, 0, &out.info);
  };
  // Passing pData lets the result carry back the data that was verified, as the export returns
  // none itself; FALSE says so. pShow picks the form of the answer: in the service tests null
  // gives an OrvelSignInfo object and false gives text.
  out.Into(&steps, pMessage, pResult, pShow, FALSE, pData);
  return RunMethod(pMessage, pParams, pResult, steps);
}

// Feeds one piece to the signing stream and returns just the code, with no result to write. No
// method here begins a plain signature; OnAppendSignBegin is the one signing begin, and the key
// question is set on each piece as on OnSign.
DWORD OVSignRPC::OnContinueSign(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pData = params.Bytes();
  RPCMethodSteps steps;
  params.Into(&steps);
  SignsOnce(&steps);
  Streams(&steps, RPC_STREAM_SIGNING, RPC_STREAM_CONTINUE);
  steps.Call = [&](const OV_INTERFACE* p) { return p->OVSignDataContinue(ParamBytes(pData), ParamLength(pData)); };
  return RunMethod(pMessage, pParams, pResult, steps);
}

// Takes no arguments, so there is no RPCMethodParams and nothing to put into the steps. The data
// came through OnContinueSign; this call yields the signature text and, with RPC_STREAM_END, gives
// up the page's hold on the stream.
DWORD OVSignRPC::OnEndSign(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCTextOutput out;
  RPCMethodSteps steps;
  SignsOnce(&steps);
  Streams(&steps, RPC_STREAM_SIGNING, RPC_STREAM_END);
  steps.Call = [&](const OV_INTERFACE* p) { return p->OVSignDataEnd(&out.pszText, nullptr, nullptr); };
  out.Into(&steps, pResult);
  return RunMethod(pMessage, pParams, pResult, steps);
}

// The signature is given at the beginning, since neither OnContinueVerify nor OnEndVerify takes
// one. No key question is set, because verification does not use the loaded key.
DWORD OVSignRPC::OnBeginVerify(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pSign = params.Text();
  RPCMethodSteps steps;
  params.Into(&steps);
  Streams(&steps, RPC_STREAM_VERIFICATION, RPC_STREAM_BEGIN);
  steps.Call = [&](const OV_INTERFACE* p) { return p->OVVerifyDataBegin(ParamText(pSign), nullptr, 0); };
  return RunMethod(pMessage, pParams, pResult, steps);
}

// Serves any verification begun here, be it by OnBeginVerify, OnVerifyDataSpecificBegin or
// OnVerifyDataOnTimeBeginEx, as all three open the same kind of stream.
DWORD OVSignRPC::OnContinueVerify(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pData = params.Bytes();
  RPCMethodSteps steps;
  params.Into(&steps);
  Streams(&steps, RPC_STREAM_VERIFICATION, RPC_STREAM_CONTINUE);
  steps.Call = [&](const OV_INTERFACE* p) { return p->OVVerifyDataContinue(ParamBytes(pData), ParamLength(pData)); };
  return RunMethod(pMessage, pParams, pResult, steps);
}

// The verdict arrives here: the code says whether the signature holds and out.info describes it.
// The pieces were not kept, so Into gets no data to hand back, unlike in OnVerify.
DWORD OVSignRPC::OnEndVerify(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pShow = params.Show();
  RPCSignInfoOutput out;
  RPCMethodSteps steps;
  params.Into(&steps);
  Streams(&steps, RPC_STREAM_VERIFICATION, RPC_STREAM_END);
  steps.Call = [&](const OV_INTERFACE* p) { return p->OVVerifyDataEnd(&out.info); };
  out.Into(&steps, pMessage, pResult, pShow, FALSE);
  return RunMethod(pMessage, pParams, pResult, steps);
}

// The page supplies the hash, so the user cannot be shown what is being signed, and permission
// given earlier in the session does not count. Two calls in a row mean two questions.
DWORD OVSignRPC::OnSignHash(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pHash = params.Text();
  RPCTextOutput out;
  RPCMethodSteps steps;
  params.Into(&steps);
  SignsEveryCall(&steps);
  // The hash travels as text; the null and 0 after it leave the export's pointer and length form
  // of the same input unused. The signatures and hashes of the other methods are passed in the
  // same way.
  steps.Call = [&](const OV_INTERFACE* p) {
    return p->OVSignHash(ParamText(pHash), nullptr, 0, &out.pszText, nullptr, nullptr);
  };
  out.Into(&steps, pResult);
  return RunMethod(pMessage, pParams, pResult, steps);
}

// Both inputs are text of the same slot type, so the compiler would not notice if they were
// swapped: the hash must be declared first. Needs no data and no key.
DWORD OVSignRPC::OnVerifyHash(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pHash = params.Text();
  const RPCParam* pSign = params.Text();
  const RPCParam* pShow = params.Show();
  RPCSignInfoOutput out;
  RPCMethodSteps steps;
  params.Into(&steps);
  steps.Call = [&](const OV_INTERFACE* p) {
    return p->OVVerifyHash(ParamText(pHash), nullptr, 0, ParamText(pSign), nullptr, 0, &out.info);
  };
  out.Into(&steps, pMessage, pResult, pShow, FALSE);
  return RunMethod(pMessage, pParams, pResult, steps);
}

// Asks for the key as OnSign does, but the page's first argument decides whether the certificate
// is put in.
DWORD OVSignRPC::OnSignInternal(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pAppendCert = params.Boolean();
  const RPCParam* pData = params.Bytes();
  RPCTextOutput out;
  RPCMethodSteps steps;
  params.Into(&steps);
  SignsOnce(&steps);
  steps.Call = [&](const OV_INTERFACE* p) {
    // A Boolean slot is read through value.dwValue directly, and still inside the lambda, after
    // the argument has been filled in.
    return p->OVSignDataInternal(pAppendCert->value.dwValue, ParamBytes(pData), ParamLength(pData), &out.pszText,
                                 nullptr, nullptr);
  };
  out.Into(&steps, pResult);
  return RunMethod(pMessage, pParams, pResult, steps);
}

// Takes no data parameter, because the signature carries its content and the export gives it out
// along with the signer's information.
DWORD OVSignRPC::OnVerifyInternal(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pSign = params.Text();
  const RPCParam* pShow = params.Show();
  RPCSignInfoOutput out;
  RPCMethodSteps steps;
  params.Into(&steps);
  steps.Call = [&](const OV_INTERFACE* p) {
    return p->OVVerifyDataInternal(ParamText(pSign), nullptr, 0, &out.pbContent, &out.cbContent, &out.info);
  };
  // TRUE goes with the exports that fill pbContent and cbContent, so the result takes its data
  // from there. The methods whose exports leave those two alone pass FALSE.
  out.Into(&steps, pMessage, pResult, pShow, TRUE);
  return RunMethod(pMessage, pParams, pResult, steps);
}

// Works from file to file: the signature goes into pSignFile and the page receives the code alone,
// so no output object and no Write step are set.
DWORD OVSignRPC::OnSignFile(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pFile = params.Path();
  const RPCParam* pSignFile = params.Path();
  const RPCParam* pExternal = params.Boolean();
  RPCMethodSteps steps;
  params.Into(&steps);
  SignsOnce(&steps);
  steps.Call = [&](const OV_INTERFACE* p) {
    return p->OVSignFile(ParamText(pFile), ParamText(pSignFile), pExternal->value.dwValue);
  };
  return RunMethod(pMessage, pParams, pResult, steps);
}

// The page and the export agree on signature file first, data file second; the order of the
// questions about them is set apart below.
DWORD OVSignRPC::OnVerifyFile(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pSignFile = params.Path();
  const RPCParam* pFile = params.Path();
  const RPCParam* pShow = params.Show();
  RPCSignInfoOutput out;
  RPCMethodSteps steps;
  params.Into(&steps);
  // The data file is asked for before the signature.
  static const DWORD kPathOrder[] = {1, 0};
  // The entries are positions in the declarations above, counted from 0: 1 is pFile and 0 is
  // pSignFile. The steps keep a pointer and not a copy, so the count of 2 must change together
  // with the array. The order of arguments in the call is not affected.
  steps.pdwPathOrder = kPathOrder;
  steps.dwPathOrderCount = 2;
  steps.Call = [&](const OV_INTERFACE* p) { return p->OVVerifyFile(ParamText(pSignFile), ParamText(pFile), &out.info); };
  out.Into(&steps, pMessage, pResult, pShow, FALSE);
  return RunMethod(pMessage, pParams, pResult, steps);
}

// Answers with a yes or no beside the code, so there are two outcomes to keep apart: the call
// failing, and the call finding no signature.
DWORD OVSignRPC::OnIsAlreadySigned(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pSign = params.Text();
  BOOL bSigned = FALSE;
  RPCMethodSteps steps;
  params.Into(&steps);
  steps.Call = [&](const OV_INTERFACE* p) { return p->OVIsAlreadySigned(ParamText(pSign), nullptr, 0, &bSigned); };
  // bSigned is captured by reference and so is read when Write runs, after Call has set it. A
  // capture by value would freeze the FALSE it starts with.
  steps.Write = [&] { return pResult->SetBoolean(bSigned); };
  return RunMethod(pMessage, pParams, pResult, steps);
}

// The same answer as OnIsAlreadySigned, from a path and not from text.
DWORD OVSignRPC::OnIsFileAlreadySigned(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pFile = params.Path();
  BOOL bSigned = FALSE;
  RPCMethodSteps steps;
  params.Into(&steps);
  steps.Call = [&](const OV_INTERFACE* p) { return p->OVIsFileAlreadySigned(ParamText(pFile), &bSigned); };
  steps.Write = [&] { return pResult->SetBoolean(bSigned); };
  return RunMethod(pMessage, pParams, pResult, steps);
}

// Data comes first and the earlier signature second, in the page and in the export alike. The
// result is a new signature text; the earlier one is only read, so the page has to keep the answer
// in its place.
DWORD OVSignRPC::OnAppendSign(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pData = params.Bytes();
  const RPCParam* pPrevious = params.Text();
  RPCTextOutput out;
  RPCMethodSteps steps;
  params.Into(&steps);
  SignsOnce(&steps);
  steps.Call = [&](const OV_INTERFACE* p) {
    return p->OVAppendSign(ParamBytes(pData), ParamLength(pData), ParamText(pPrevious), nullptr, 0, &out.pszText,
                           nullptr, nullptr);
  };
  out.Into(&steps, pResult);
  return RunMethod(pMessage, pParams, pResult, steps);
}

// Checks one signer of several, chosen by index. The page sends the index third, after the data,
// which differs from OnVerifyDataSpecificBegin, where it comes first.
DWORD OVSignRPC::OnVerifySpecific(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pSign = params.Text();
  const RPCParam* pData = params.Bytes();
  const RPCParam* pIndex = params.Number();
  const RPCParam* pShow = params.Show();
  RPCSignInfoOutput out;
  RPCMethodSteps steps;
  params.Into(&steps);
  // Each method here that declares a Number sets this Read step, so that params.Fits can reject
  // the call before the library is given the number. A new method with a Number needs the same
  // line.
  steps.Read = [&] { return params.Fits(); };
  steps.Call = [&](const OV_INTERFACE* p) {
    return p->OVVerifyDataSpecific(ParamBytes(pData), ParamLength(pData), ParamNumber(pIndex), ParamText(pSign),
                                   nullptr, 0, &out.info);
  };
  out.Into(&steps, pMessage, pResult, pShow, FALSE, pData);
  return RunMethod(pMessage, pParams, pResult, steps);
}

// Starts a signing stream on top of an earlier signature. OnContinueSign and OnEndSign then carry
// it on, as they use the same kind of stream, and the earlier signature is not sent again.
DWORD OVSignRPC::OnAppendSignBegin(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pPrevious = params.Text();
  RPCMethodSteps steps;
  params.Into(&steps);
  SignsOnce(&steps);
  Streams(&steps, RPC_STREAM_SIGNING, RPC_STREAM_BEGIN);
  steps.Call = [&](const OV_INTERFACE* p) { return p->OVAppendSignBegin(ParamText(pPrevious), nullptr, 0); };
  return RunMethod(pMessage, pParams, pResult, steps);
}

// Fixes the signer's index and the signature for the whole stream; the pieces and the verdict go
// through OnContinueVerify and OnEndVerify, which take neither.
DWORD OVSignRPC::OnVerifyDataSpecificBegin(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pIndex = params.Number();
  const RPCParam* pSign = params.Text();
  RPCMethodSteps steps;
  params.Into(&steps);
  Streams(&steps, RPC_STREAM_VERIFICATION, RPC_STREAM_BEGIN);
  steps.Read = [&] { return params.Fits(); };
  steps.Call = [&](const OV_INTERFACE* p) {
    return p->OVVerifyDataSpecificBegin(ParamNumber(pIndex), ParamText(pSign), nullptr, 0);
  };
  return RunMethod(pMessage, pParams, pResult, steps);
}

// Asks at every call like OnSignHash, since here too the value to be signed is the page's own.
// Adding to an earlier signature does not relax that.
DWORD OVSignRPC::OnAppendSignHash(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pHash = params.Text();
  const RPCParam* pPrevious = params.Text();
  RPCTextOutput out;
  RPCMethodSteps steps;
  params.Into(&steps);
  SignsEveryCall(&steps);
  steps.Call = [&](const OV_INTERFACE* p) {
    return p->OVAppendSignHash(ParamText(pHash), nullptr, 0, ParamText(pPrevious), nullptr, 0, &out.pszText, nullptr,
                               nullptr);
  };
  out.Into(&steps, pResult);
  return RunMethod(pMessage, pParams, pResult, steps);
}

// The index stands between the hash and the signature, both in the page's array and in the export,
// and Read checks it before the call.
DWORD OVSignRPC::OnVerifyHashSpecific(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pHash = params.Text();
  const RPCParam* pIndex = params.Number();
  const RPCParam* pSign = params.Text();
  const RPCParam* pShow = params.Show();
  RPCSignInfoOutput out;
  RPCMethodSteps steps;
  params.Into(&steps);
  steps.Read = [&] { return params.Fits(); };
  steps.Call = [&](const OV_INTERFACE* p) {
    return p->OVVerifyHashSpecific(ParamText(pHash), nullptr, 0, ParamNumber(pIndex), ParamText(pSign), nullptr, 0,
                                   &out.info);
  };
  out.Into(&steps, pMessage, pResult, pShow, FALSE);
  return RunMethod(pMessage, pParams, pResult, steps);
}

// No data is declared: the content is inside the earlier signature, which is the one source for
// the new signer's data.
DWORD OVSignRPC::OnAppendSignInternal(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pAppendCert = params.Boolean();
  const RPCParam* pPrevious = params.Text();
  RPCTextOutput out;
  RPCMethodSteps steps;
  params.Into(&steps);
  SignsOnce(&steps);
  steps.Call = [&](const OV_INTERFACE* p) {
    return p->OVAppendSignInternal(pAppendCert->value.dwValue, ParamText(pPrevious), nullptr, 0, &out.pszText,
                                   nullptr, nullptr);
  };
  out.Into(&steps, pResult);
  return RunMethod(pMessage, pParams, pResult, steps);
}

// The page sends signature then index while the export takes index then signature, so the two
// lists differ on purpose. The content comes out of the signature, hence the TRUE.
DWORD OVSignRPC::OnVerifySpecificInternal(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pSign = params.Text();
  const RPCParam* pIndex = params.Number();
  const RPCParam* pShow = params.Show();
  RPCSignInfoOutput out;
  RPCMethodSteps steps;
  params.Into(&steps);
  steps.Read = [&] { return params.Fits(); };
  steps.Call = [&](const OV_INTERFACE* p) {
    return p->OVVerifyDataInternalSpecific(ParamNumber(pIndex), ParamText(pSign), nullptr, 0, &out.pbContent,
                                           &out.cbContent, &out.info);
  };
  out.Into(&steps, pMessage, pResult, pShow, TRUE);
  return RunMethod(pMessage, pParams, pResult, steps);
}

// Three paths of one type follow each other: the data, the earlier signature and the file to
// write. The compiler cannot tell them apart, so keep the declarations and the call in step.
DWORD OVSignRPC::OnAppendSignFile(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pFile = params.Path();
  const RPCParam* pPreviousFile = params.Path();
  const RPCParam* pSignFile = params.Path();
  const RPCParam* pExternal = params.Boolean();
  RPCMethodSteps steps;
  params.Into(&steps);
  SignsOnce(&steps);
  steps.Call = [&](const OV_INTERFACE* p) {
    return p->OVAppendSignFile(ParamText(pFile), ParamText(pPreviousFile), ParamText(pSignFile),
                               pExternal->value.dwValue);
  };
  return RunMethod(pMessage, pParams, pResult, steps);
}

// The index leads here, both in the page's array and in the export, and is checked by Read like
// the others.
DWORD OVSignRPC::OnVerifyFileSpecific(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pIndex = params.Number();
  const RPCParam* pSignFile = params.Path();
  const RPCParam* pFile = params.Path();
  const RPCParam* pShow = params.Show();
  RPCSignInfoOutput out;
  RPCMethodSteps steps;
  params.Into(&steps);
  steps.Read = [&] { return params.Fits(); };
  steps.Call = [&](const OV_INTERFACE* p) {
    return p->OVVerifyFileSpecific(ParamNumber(pIndex), ParamText(pSignFile), ParamText(pFile), &out.info);
  };
  out.Into(&steps, pMessage, pResult, pShow, FALSE);
  return RunMethod(pMessage, pParams, pResult, steps);
}

// Makes a signature text without a signer, so the key is not touched and no question is set.
// OnAppendSigner can then be given the result as the earlier signature.
DWORD OVSignRPC::OnCreateEmptySign(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pData = params.Bytes(TRUE);
  RPCTextOutput out;
  RPCMethodSteps steps;
  params.Into(&steps);
  steps.Call = [&](const OV_INTERFACE* p) {
    return p->OVCreateEmptySign(ParamBytes(pData), ParamLength(pData), &out.pszText, nullptr, nullptr);
  };
  out.Into(&steps, pResult);
  return RunMethod(pMessage, pParams, pResult, steps);
}

// Produces a signer's part alone, to be joined to a signature later. It signs a hash the page
// chose, so the user is asked at each call, even though no whole signature comes out.
DWORD OVSignRPC::OnCreateSigner(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pHash = params.Text();
  RPCTextOutput out;
  RPCMethodSteps steps;
  params.Into(&steps);
  SignsEveryCall(&steps);
  steps.Call = [&](const OV_INTERFACE* p) {
    return p->OVCreateSigner(ParamText(pHash), nullptr, 0, &out.pszText, nullptr, nullptr);
  };
  out.Into(&steps, pResult);
  return RunMethod(pMessage, pParams, pResult, steps);
}

// Adds two choices to OnCreateSigner and keeps its question at every call. The sign type is a
// Number, which is why this one has a Read step and OnCreateSigner has none.
DWORD OVSignRPC::OnCreateSignerEx(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pHash = params.Text();
  const RPCParam* pNoContentTimeStamp = params.Boolean();
  const RPCParam* pSignType = params.Number();
  RPCTextOutput out;
  RPCMethodSteps steps;
  params.Into(&steps);
  SignsEveryCall(&steps);
  steps.Read = [&] { return params.Fits(); };
  steps.Call = [&](const OV_INTERFACE* p) {
    return p->OVCreateSignerEx(ParamText(pHash), nullptr, 0, pNoContentTimeStamp->value.dwValue,
                               ParamNumber(pSignType), &out.pszText, nullptr, nullptr);
  };
  out.Into(&steps, pResult);
  return RunMethod(pMessage, pParams, pResult, steps);
}

// Joins a signer made earlier, for instance by OnCreateSigner, to an existing signature. The key
// was asked for when that signer was made; nothing is signed here, so no question is set.
DWORD OVSignRPC::OnAppendSigner(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pSigner = params.Text();
  const RPCParam* pCertificate = params.Bytes(TRUE);
  const RPCParam* pPrevious = params.Text();
  RPCTextOutput out;
  RPCMethodSteps steps;
  params.Into(&steps);
  steps.Call = [&](const OV_INTERFACE* p) {
    return p->OVAppendSigner(ParamText(pSigner), nullptr, 0, ParamBytes(pCertificate), ParamLength(pCertificate),
                             ParamText(pPrevious), nullptr, 0, &out.pszText, nullptr, nullptr);
  };
  out.Into(&steps, pResult);
  return RunMethod(pMessage, pParams, pResult, steps);
}

// Works on a signer's part before it is joined, and returns the extended part as text. The sign
// type is checked by Read; the key is not used.
DWORD OVSignRPC::OnAppendValidationDataToSignerEx(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pSigner = params.Text();
  const RPCParam* pCertificate = params.Bytes(TRUE);
  const RPCParam* pSignType = params.Number();
  RPCTextOutput out;
  RPCMethodSteps steps;
  params.Into(&steps);
  steps.Read = [&] { return params.Fits(); };
  steps.Call = [&](const OV_INTERFACE* p) {
    return p->OVAppendValidationDataToSignerEx(ParamText(pSigner), nullptr, 0, ParamBytes(pCertificate),
                                               ParamLength(pCertificate), ParamNumber(pSignType), &out.pszText,
                                               nullptr, nullptr);
  };
  out.Into(&steps, pResult);
  return RunMethod(pMessage, pParams, pResult, steps);
}

// Lets a page find out whether OnGetDataFromSignedData has something to take out, without moving
// the data itself.
DWORD OVSignRPC::OnIsDataInSignedDataAvailable(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pSign = params.Text();
  BOOL bAvailable = FALSE;
  RPCMethodSteps steps;
  params.Into(&steps);
  steps.Call = [&](const OV_INTERFACE* p) {
    return p->OVIsDataInSignedDataAvailable(ParamText(pSign), nullptr, 0, &bAvailable);
  };
  steps.Write = [&] { return pResult->SetBoolean(bAvailable); };
  return RunMethod(pMessage, pParams, pResult, steps);
}

// The file form of the question above; bAvailable stays FALSE unless the library sets it.
DWORD OVSignRPC::OnIsDataInSignedFileAvailable(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pFile = params.Path();
  BOOL bAvailable = FALSE;
  RPCMethodSteps steps;
  params.Into(&steps);
  steps.Call = [&](const OV_INTERFACE* p) { return p->OVIsDataInSignedFileAvailable(ParamText(pFile), &bAvailable); };
  steps.Write = [&] { return pResult->SetBoolean(bAvailable); };
  return RunMethod(pMessage, pParams, pResult, steps);
}

// Returns bytes and not text, so it uses RPCBytesOutput, whose Into also needs the message. The
// content is taken out as it is: this call gives no verdict on the signature.
DWORD OVSignRPC::OnGetDataFromSignedData(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pSign = params.Text();
  RPCBytesOutput out;
  RPCMethodSteps steps;
  params.Into(&steps);
  steps.Call = [&](const OV_INTERFACE* p) {
    return p->OVGetDataFromSignedData(ParamText(pSign), nullptr, 0, &out.pbData, &out.cbData);
  };
  out.Into(&steps, pMessage, pResult);
  return RunMethod(pMessage, pParams, pResult, steps);
}

// The data goes from one file into the other and never into the response, so the page gets the
// code alone. Signature file first, target second.
DWORD OVSignRPC::OnGetDataFromSignedFile(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pSignFile = params.Path();
  const RPCParam* pFile = params.Path();
  RPCMethodSteps steps;
  params.Into(&steps);
  steps.Call = [&](const OV_INTERFACE* p) { return p->OVGetDataFromSignedFile(ParamText(pSignFile), ParamText(pFile)); };
  return RunMethod(pMessage, pParams, pResult, steps);
}

// Picks the certificate by the signer's index. One output of the export is passed as null, so the
// certificate's bytes are all that comes back.
DWORD OVSignRPC::OnGetCertificateFromSignedData(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pIndex = params.Number();
  const RPCParam* pSign = params.Text();
  RPCBytesOutput out;
  RPCMethodSteps steps;
  params.Into(&steps);
  steps.Read = [&] { return params.Fits(); };
  steps.Call = [&](const OV_INTERFACE* p) {
    return p->OVGetCertificateFromSignedData(ParamNumber(pIndex), ParamText(pSign), nullptr, 0, nullptr, &out.pbData,
                                             &out.cbData);
  };
  out.Into(&steps, pMessage, pResult);
  return RunMethod(pMessage, pParams, pResult, steps);
}

// Differs from the method above only in where the signature is read from.
DWORD OVSignRPC::OnGetCertificateFromSignedFile(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pIndex = params.Number();
  const RPCParam* pSignFile = params.Path();
  RPCBytesOutput out;
  RPCMethodSteps steps;
  params.Into(&steps);
  steps.Read = [&] { return params.Fits(); };
  steps.Call = [&](const OV_INTERFACE* p) {
    return p->OVGetCertificateFromSignedFile(ParamNumber(pIndex), ParamText(pSignFile), nullptr, &out.pbData,
                                             &out.cbData);
  };
  out.Into(&steps, pMessage, pResult);
  return RunMethod(pMessage, pParams, pResult, steps);
}

// Reads the time information of the signer at the index and verifies nothing.
DWORD OVSignRPC::OnGetSignTimeInfo(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pIndex = params.Number();
  const RPCParam* pSign = params.Text();
  OrvelTimeInfo* pInfo = nullptr;
  RPCMethodSteps steps;
  params.Into(&steps);
  steps.Read = [&] { return params.Fits(); };
  steps.Call = [&](const OV_INTERFACE* p) {
    return p->OVGetSignTimeInfo(ParamNumber(pIndex), ParamText(pSign), nullptr, 0, &pInfo);
  };
  // Gets the address of pInfo because the pointer is still null here; the library sets it during
  // Call, and the steps must see the value it has then.
  TimeInfoInto(&steps, pMessage, pResult, &pInfo);
  return RunMethod(pMessage, pParams, pResult, steps);
}

// The time information by file path, with the same handling of pInfo as OnGetSignTimeInfo.
DWORD OVSignRPC::OnGetFileSignTimeInfo(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pIndex = params.Number();
  const RPCParam* pSignFile = params.Path();
  OrvelTimeInfo* pInfo = nullptr;
  RPCMethodSteps steps;
  params.Into(&steps);
  steps.Read = [&] { return params.Fits(); };
  steps.Call = [&](const OV_INTERFACE* p) {
    return p->OVGetFileSignTimeInfo(ParamNumber(pIndex), ParamText(pSignFile), &pInfo);
  };
  TimeInfoInto(&steps, pMessage, pResult, &pInfo);
  return RunMethod(pMessage, pParams, pResult, steps);
}

// Verifies against a time the page may name. The two Booleans are passed on in the order declared,
// and since both have one type, swapping them would go unnoticed.
DWORD OVSignRPC::OnVerifyHashOnTimeEx(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pHash = params.Text();
  const RPCParam* pIndex = params.Number();
  const RPCParam* pSign = params.Text();
  const RPCParam* pTime = params.Time(TRUE);
  const RPCParam* pOption1 = params.Boolean();
  const RPCParam* pOption2 = params.Boolean();
  const RPCParam* pShow = params.Show();
  RPCSignInfoOutput out;
  RPCMethodSteps steps;
  params.Into(&steps);
  steps.Read = [&] { return params.Fits(); };
  steps.Call = [&](const OV_INTERFACE* p) {
    return p->OVVerifyHashOnTimeEx(ParamText(pHash), nullptr, 0, ParamNumber(pIndex), ParamText(pSign), nullptr, 0,
                                   ParamTime(pTime), pOption1->value.dwValue, pOption2->value.dwValue, &out.info);
  };
  out.Into(&steps, pMessage, pResult, pShow, FALSE);
  return RunMethod(pMessage, pParams, pResult, steps);
}

// The hash of OnVerifyHashOnTimeEx is replaced by the data itself; the other parameters keep their
// order.
DWORD OVSignRPC::OnVerifyDataOnTimeEx(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pData = params.Bytes();
  const RPCParam* pIndex = params.Number();
  const RPCParam* pSign = params.Text();
  const RPCParam* pTime = params.Time(TRUE);
  const RPCParam* pOption1 = params.Boolean();
  const RPCParam* pOption2 = params.Boolean();
  const RPCParam* pShow = params.Show();
  RPCSignInfoOutput out;
  RPCMethodSteps steps;
  params.Into(&steps);
  steps.Read = [&] { return params.Fits(); };
  steps.Call = [&](const OV_INTERFACE* p) {
    return p->OVVerifyDataOnTimeEx(ParamBytes(pData), ParamLength(pData), ParamNumber(pIndex), ParamText(pSign),
                                   nullptr, 0, ParamTime(pTime), pOption1->value.dwValue, pOption2->value.dwValue,
                                   &out.info);
  };
  out.Into(&steps, pMessage, pResult, pShow, FALSE);
  return RunMethod(pMessage, pParams, pResult, steps);
}

// Signature first and index second from the page, index first in the export. There is no data
// parameter, as the content comes from the signature, so Into gets TRUE.
DWORD OVSignRPC::OnVerifyDataInternalOnTimeEx(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pSign = params.Text();
  const RPCParam* pIndex = params.Number();
  const RPCParam* pTime = params.Time(TRUE);
  const RPCParam* pOption1 = params.Boolean();
  const RPCParam* pOption2 = params.Boolean();
  const RPCParam* pShow = params.Show();
  RPCSignInfoOutput out;
  RPCMethodSteps steps;
  params.Into(&steps);
  steps.Read = [&] { return params.Fits(); };
  steps.Call = [&](const OV_INTERFACE* p) {
    return p->OVVerifyDataInternalOnTimeEx(ParamNumber(pIndex), ParamText(pSign), nullptr, 0, ParamTime(pTime),
                                           pOption1->value.dwValue, pOption2->value.dwValue, &out.pbContent,
                                           &out.cbContent, &out.info);
  };
  out.Into(&steps, pMessage, pResult, pShow, TRUE);
  return RunMethod(pMessage, pParams, pResult, steps);
}

// The time and both options are settled here for the whole stream. It declares no display choice,
// because the verdict and its form belong to OnEndVerify.
DWORD OVSignRPC::OnVerifyDataOnTimeBeginEx(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pIndex = params.Number();
  const RPCParam* pSign = params.Text();
  const RPCParam* pTime = params.Time(TRUE);
  const RPCParam* pOption1 = params.Boolean();
  const RPCParam* pOption2 = params.Boolean();
  RPCMethodSteps steps;
  params.Into(&steps);
  Streams(&steps, RPC_STREAM_VERIFICATION, RPC_STREAM_BEGIN);
  steps.Read = [&] { return params.Fits(); };
  steps.Call = [&](const OV_INTERFACE* p) {
    return p->OVVerifyDataOnTimeBeginEx(ParamNumber(pIndex), ParamText(pSign), nullptr, 0, ParamTime(pTime),
                                        pOption1->value.dwValue, pOption2->value.dwValue);
  };
  return RunMethod(pMessage, pParams, pResult, steps);
}

// The index, the two paths and the time go to the export in the page's order; the verdict comes
// back in out.info.
DWORD OVSignRPC::OnVerifyFileOnTimeEx(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pIndex = params.Number();
  const RPCParam* pSignFile = params.Path();
  const RPCParam* pFile = params.Path();
  const RPCParam* pTime = params.Time(TRUE);
  const RPCParam* pOption1 = params.Boolean();
  const RPCParam* pOption2 = params.Boolean();
  const RPCParam* pShow = params.Show();
  RPCSignInfoOutput out;
  RPCMethodSteps steps;
  params.Into(&steps);
  steps.Read = [&] { return params.Fits(); };
  steps.Call = [&](const OV_INTERFACE* p) {
    return p->OVVerifyFileOnTimeEx(ParamNumber(pIndex), ParamText(pSignFile), ParamText(pFile), ParamTime(pTime),
                                   pOption1->value.dwValue, pOption2->value.dwValue, &out.info);
  };
  out.Into(&steps, pMessage, pResult, pShow, FALSE);
  return RunMethod(pMessage, pParams, pResult, steps);
}

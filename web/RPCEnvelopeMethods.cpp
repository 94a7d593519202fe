// The methods that envelope data and files for recipients and develop
// envelopes again.
#include <functional>

#include "OVSignRPC.h"
#include "RPCClassObjects.h"
#include "RPCResultClasses.h"
#include "RPCSigningSteps.h"

namespace {

// Every develop method opens data with the current key: the user is asked
// at every call, and a refusal reaches no library call.
void AskEveryCall(RPCMethodSteps* pSteps) {
  // Unlike AskOnceForSenderKey, this policy does not depend on any parameter of the request, so it
  // can be set before the parameters have their values.
  pSteps->dwKeyAsk = RPC_KEY_ASK_EVERY_CALL;
  // One use stored as its plain number. AskOnceForSenderKey builds a mask of shifted bits instead,
  // so a value made for one field does not fit the other.
  pSteps->dwKeyOperation = kRPCKeyUseEnveloping;
}

// What an envelope method does with the current key, asked once per key
// and session: it signs the content when signData (pSign) is true, and the
// national forms under the sender's own key agree the content key with it
// (bAgrees). A refusal reaches no library call.
void AskOnceForSenderKey(RPCMethodSteps* pSteps, const RPCParam* pSign, BOOL bAgrees) {
  // Set even when the mask below turns out to be 0: the policy says how often to ask, the mask
  // says for which uses.
  pSteps->dwKeyAsk = RPC_KEY_ASK_ONCE;
  // Both captures are copies, because this function has returned by the time the lambda runs.
  // pSign is only a pointer to the declared parameter; the lambda reads its value late, once
  // RunMethod has been given the request's parameters. Reading it here would look at a parameter
  // that has not been filled yet.
  pSteps->KeyOperations = [pSign, bAgrees] {
    // Each use contributes its own bit, and the user gets a question for each. With signData true
    // and bAgrees TRUE both bits are set and two questions follow; with both false the mask is 0
    // and nothing is asked. pSign may be null for a method that has no signData parameter.
    return (pSign != nullptr && pSign->value.dwValue != 0 ? 1u << kRPCKeyUseSigning : 0u) |
           (bAgrees ? 1u << kRPCKeyUseEncryption : 0u);
  };
}

// How an envelope method names its recipients.
enum RecipientNaming { RPC_RECIPIENT_BY_NAME, RPC_RECIPIENT_BY_NAMES, RPC_RECIPIENT_BY_CERTIFICATES };

// The parameters of an envelope method in their order: the RSA forms'
// content cipher, the recipients (an issuer and a serial, issuer and serial
// lists, or certificates), a recipient type, signData, the dynamic-key
// forms' flag, and the data or the file and the envelope file.
struct EnvelopeShape {
  // Besides declaring the leading number, this marks the RSA forms for RunEnvelop, which then
  // leaves out the key agreement question.
  BOOL bKind;
  // Decides how many parameters the recipients take: two for either naming by issuer and serial,
  // one for certificates.
  RecipientNaming naming;
  BOOL bType;
  // Marks the dynamic-key forms, so like bKind it also switches off the key agreement question.
  BOOL bFlag;
  // TRUE replaces the data parameter with two paths and leaves the method without an envelope text
  // to answer.
  BOOL bFile;
};

// What the export of an envelope method is given.
struct EnvelopeParams {
  // Has to match the shape the parameters were declared from, since Issuers and Serials pick the
  // member to read by it.
  RecipientNaming naming = RPC_RECIPIENT_BY_NAME;
  // The pointers below stay null unless the shape declares their parameter. They come from the
  // RPCMethodParams local to RunEnvelop, so they must not be kept beyond that call.
  const RPCParam* pKind = nullptr;
  const RPCParam* pRecipients = nullptr;
  const RPCParam* pSerials = nullptr;
  const RPCParam* pType = nullptr;
  const RPCParam* pSign = nullptr;
  const RPCParam* pFlag = nullptr;
  const RPCParam* pData = nullptr;
  const RPCParam* pFile = nullptr;
  const RPCParam* pEnvelopeFile = nullptr;

  // Has a parameter behind it only when the shape sets bKind.
  DWORD Kind() const { return ParamNumber(pKind); }
  // A single issuer is an ordinary text while a list is held as a multi-string, so the same
  // accessor serves both kinds of export. Certificates would fall into the list branch although
  // they were declared as byte arrays; exports taking certificates must use Count, Certificates
  // and Lengths.
  const char* Issuers() const {
    return naming == RPC_RECIPIENT_BY_NAME ? ParamText(pRecipients) : pRecipients->value.pszMultiString;
  }
  // Follows the same choice as Issuers. With certificates pSerials is null, and the list branch
  // would dereference it.
  const char* Serials() const {
    return naming == RPC_RECIPIENT_BY_NAME ? ParamText(pSerials) : pSerials->value.pszMultiString;
  }
  // Count, Certificates and Lengths are three views of one byte-array parameter: entry i of
  // Certificates has the length in entry i of Lengths, for i below Count. They hold only for
  // RPC_RECIPIENT_BY_CERTIFICATES.
  DWORD Count() const { return pRecipients->value.blocks.dwCount; }
  BYTE* const* Certificates() const { return pRecipients->value.blocks.ppbData; }
  const DWORD* Lengths() const { return pRecipients->value.blocks.pcbData; }
  DWORD Type() const { return ParamNumber(pType); }
  // Dereferenced without a check because RunEnvelop declares signData for every shape.
  BOOL Sign() const { return pSign->value.dwValue; }
  // pFlag is null unless the shape sets bFlag, so only the dynamic-key exports may call this.
  BOOL Flag() const { return pFlag->value.dwValue; }
  // Data and DataLength belong to shapes with bFile FALSE, File and EnvelopeFile to shapes with
  // bFile TRUE; the other pair has null pointers behind it.
  const BYTE* Data() const { return ParamBytes(pData); }
  DWORD DataLength() const { return ParamLength(pData); }
  const char* File() const { return ParamText(pFile); }
  const char* EnvelopeFile() const { return ParamText(pEnvelopeFile); }
};

// RunEnvelop declares the parameters of the shape and runs the export;
// the data forms answer the envelope text (ppszEnvelope), the file forms
// nothing (null).
using EnvelopExport = std::function<DWORD(const OV_INTERFACE*, const EnvelopeParams&, char** ppszEnvelope)>;

// The order of the declarations is the order of the request's parameters, so moving one changes
// what pages have to send. For the shape {TRUE, BY_CERTIFICATES, FALSE, FALSE, kData} it gives
// kind, certificates, signData, data, as in [7,[certificate],false,data]. The steps refer to
// locals of this function, which works because RunMethod is called before it returns.
DWORD RunEnvelop(OVSignRPC* pService, JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult,
                 const EnvelopeShape& shape, const EnvelopExport& call) {
  RPCMethodParams params;
  EnvelopeParams e;
  e.naming = shape.naming;
  if (shape.bKind)
    e.pKind = params.Number();
  // Later parameters move with this choice: signData directly follows one recipient parameter for
  // certificates and two for issuer and serial.
  switch (shape.naming) {
    case RPC_RECIPIENT_BY_NAME:
      // One issuer and one serial, each declared with its own limit and read back as plain text by
      // Issuers and Serials.
      e.pRecipients = params.Secret(kRPCMaxIssuer);
      e.pSerials = params.Secret(kRPCMaxSerial);
      break;
    case RPC_RECIPIENT_BY_NAMES:
      // Two separate lists, issuers first; the exports receive them side by side in the same
      // order.
      e.pRecipients = params.Texts();
      e.pSerials = params.Texts();
      break;
    case RPC_RECIPIENT_BY_CERTIFICATES: e.pRecipients = params.ByteArrays(); break;
  }
  if (shape.bType)
    e.pType = params.Number();
  // Declared outside any condition, which is what Sign() and the key question below rely on.
  e.pSign = params.Boolean();
  if (shape.bFlag)
    e.pFlag = params.Boolean();
  // The file to envelope comes before the envelope file. OnDevelopFile declares its two paths the
  // other way round.
  if (shape.bFile) {
    e.pFile = params.Path();
    e.pEnvelopeFile = params.Path();
  } else {
    e.pData = params.Bytes();
  }
  // Has to live until RunMethod returns, since the Call step writes the envelope text through a
  // pointer to its member.
  RPCTextOutput out;
  // The steps are made from params once every parameter has been declared, as in the other methods
  // here.
  RPCMethodSteps steps = StepsOf(&params);
  // The RSA forms transport the content key, the dynamic-key ones agree it
  // under a key of their own.
  AskOnceForSenderKey(&steps, e.pSign, !shape.bKind && !shape.bFlag);
  // The export gets a place for the envelope text only in the data forms. A file form gets null,
  // and its lambda leaves that argument unnamed.
  steps.Call = [&](const OV_INTERFACE* p) { return call(p, e, shape.bFile ? nullptr : &out.pszText); };
  // Connects the text to the result of the method. A file form skips it, so its caller learns the
  // outcome from the code alone.
  if (!shape.bFile)
    out.Into(&steps, pResult);
  // The first point at which the request's own parameters are used; everything above only
  // describes the method.
  return pService->RunMethod(pMessage, pParams, pResult, steps);
}

// Names for the last field of EnvelopeShape, so that the row of booleans in each call below ends
// with a readable word.
constexpr BOOL kData = FALSE, kFile = TRUE;

}  // namespace

// Turns the sender object sent by the page back into the library's structure and has the library
// show it. No key is used, so no key question is set up.
DWORD OVSignRPC::OnShowSenderInfo(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pSender = params.Object();
  // Starts zeroed so that a field which Read does not reach is zero, not a leftover value, when
  // the texts are freed.
  OrvelSenderInfo info = {};
  RPCMethodSteps steps = StepsOf(&params);
  steps.Read = [&] { return ReadSenderInfo(pMessage, pSender->value.pObject, &info); };
  // The step takes no code from the library call and reports 0 itself; DWORD(0) also fixes the
  // lambda's return type.
  steps.Call = [&](const OV_INTERFACE* p) {
    p->OVShowSenderInfo(&info);
    return DWORD(0);
  };
  // Frees the texts held in info and then clears it, so no pointer to freed memory stays behind
  // and a repeated release would find nothing to free.
  steps.Release = [&] {
    FreeSignInfoTexts(&info);
    info = {};
  };
  return RunMethod(pMessage, pParams, pResult, steps);
}

// The answer travels as a boolean result while the code stays 0, so data that is not an envelope
// is an ordinary false and not an error. No key is involved.
DWORD OVSignRPC::OnIsEnveloped(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pData = params.Bytes();
  BOOL bEnveloped = FALSE;
  RPCMethodSteps steps = StepsOf(&params);
  // Call only stores the answer; Write turns it into the result. Both share bEnveloped by
  // reference, so it must outlive RunMethod.
  steps.Call = [&](const OV_INTERFACE* p) {
    bEnveloped = p->OVIsEnvelopedData(ParamBytes(pData), ParamLength(pData));
    return DWORD(0);
  };
  steps.Write = [&] { return pResult->SetBoolean(bEnveloped); };
  return RunMethod(pMessage, pParams, pResult, steps);
}

// The same split as OnIsEnveloped, with a path in place of the bytes. Since the step's code is a
// constant 0, a file about which the library answers FALSE gives false, whatever the reason.
DWORD OVSignRPC::OnIsEnvelopedFile(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pFile = params.Path();
  BOOL bEnveloped = FALSE;
  RPCMethodSteps steps = StepsOf(&params);
  steps.Call = [&](const OV_INTERFACE* p) {
    bEnveloped = p->OVIsEnvelopedFile(ParamText(pFile));
    return DWORD(0);
  };
  steps.Write = [&] { return pResult->SetBoolean(bEnveloped); };
  return RunMethod(pMessage, pParams, pResult, steps);
}

// Parameters: issuer, serial, signData, data. Neither bKind nor bFlag is set, so the sender's key
// is asked about for agreement, and for signing as well when signData is true. The export's last
// two arguments are null, as only the text form of the envelope is taken.
DWORD OVSignRPC::OnEnvelop(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  return RunEnvelop(this, pMessage, pParams, pResult, {FALSE, RPC_RECIPIENT_BY_NAME, FALSE, FALSE, kData},
                    [](const OV_INTERFACE* p, const EnvelopeParams& e, char** ppsz) {
                      return p->OVEnvelopData(e.Issuers(), e.Serials(), e.Sign(), e.Data(), e.DataLength(), ppsz,
                                              nullptr, nullptr);
                    });
}

// Parameters: issuer, serial, signData, file, envelope file. The envelope goes to the second path
// and nothing is put into the result.
DWORD OVSignRPC::OnEnvelopFile(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  return RunEnvelop(this, pMessage, pParams, pResult, {FALSE, RPC_RECIPIENT_BY_NAME, FALSE, FALSE, kFile},
                    [](const OV_INTERFACE* p, const EnvelopeParams& e, char**) {
                      return p->OVEnvelopFile(e.Issuers(), e.Serials(), e.Sign(), e.File(), e.EnvelopeFile());
                    });
}

// Differs from OnEnvelop in taking lists of issuers and serials. The accessors have the same
// names, but RPC_RECIPIENT_BY_NAMES makes them return multi-strings, which is why naming and
// export have to be changed together.
DWORD OVSignRPC::OnEnvelopEx(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  return RunEnvelop(this, pMessage, pParams, pResult, {FALSE, RPC_RECIPIENT_BY_NAMES, FALSE, FALSE, kData},
                    [](const OV_INTERFACE* p, const EnvelopeParams& e, char** ppsz) {
                      return p->OVEnvelopDataEx(e.Issuers(), e.Serials(), e.Sign(), e.Data(), e.DataLength(), ppsz,
                                                nullptr, nullptr);
                    });
}

// Takes the lists of OnEnvelopEx and the two paths of OnEnvelopFile.
DWORD OVSignRPC::OnEnvelopFileEx(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  return RunEnvelop(this, pMessage, pParams, pResult, {FALSE, RPC_RECIPIENT_BY_NAMES, FALSE, FALSE, kFile},
                    [](const OV_INTERFACE* p, const EnvelopeParams& e, char**) {
                      return p->OVEnvelopFileEx(e.Issuers(), e.Serials(), e.Sign(), e.File(), e.EnvelopeFile());
                    });
}

// Parameters: an array of certificates, signData, data, as in [[certificate],true,data]. That
// request raises two questions, one for signing and one for agreeing the content key.
DWORD OVSignRPC::OnEnvelopToRecipients(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  return RunEnvelop(this, pMessage, pParams, pResult, {FALSE, RPC_RECIPIENT_BY_CERTIFICATES, FALSE, FALSE, kData},
                    [](const OV_INTERFACE* p, const EnvelopeParams& e, char** ppsz) {
                      return p->OVEnvelopDataToRecipients(e.Count(), e.Certificates(), e.Lengths(), e.Sign(), e.Data(),
                                                          e.DataLength(), ppsz, nullptr, nullptr);
                    });
}

// Takes the certificates of OnEnvelopToRecipients, then signData and the two paths.
DWORD OVSignRPC::OnEnvelopFileToRecipients(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  return RunEnvelop(this, pMessage, pParams, pResult, {FALSE, RPC_RECIPIENT_BY_CERTIFICATES, FALSE, FALSE, kFile},
                    [](const OV_INTERFACE* p, const EnvelopeParams& e, char**) {
                      return p->OVEnvelopFileToRecipients(e.Count(), e.Certificates(), e.Lengths(), e.Sign(), e.File(),
                                                          e.EnvelopeFile());
                    });
}

// bType puts a number between the certificates and signData: certificates, type, signData, data.
// The number reaches the library as it was given.
DWORD OVSignRPC::OnEnvelopToRecipientsEx(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  return RunEnvelop(this, pMessage, pParams, pResult, {FALSE, RPC_RECIPIENT_BY_CERTIFICATES, TRUE, FALSE, kData},
                    [](const OV_INTERFACE* p, const EnvelopeParams& e, char** ppsz) {
                      return p->OVEnvelopDataToRecipientsEx(e.Count(), e.Certificates(), e.Lengths(), e.Type(),
                                                            e.Sign(), e.Data(), e.DataLength(), ppsz, nullptr, nullptr);
                    });
}

// The recipient type stands in the same place as in OnEnvelopToRecipientsEx, before signData and
// the two paths.
DWORD OVSignRPC::OnEnvelopFileToRecipientsEx(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  return RunEnvelop(this, pMessage, pParams, pResult, {FALSE, RPC_RECIPIENT_BY_CERTIFICATES, TRUE, FALSE, kFile},
                    [](const OV_INTERFACE* p, const EnvelopeParams& e, char**) {
                      return p->OVEnvelopFileToRecipientsEx(e.Count(), e.Certificates(), e.Lengths(), e.Type(),
                                                            e.Sign(), e.File(), e.EnvelopeFile());
                    });
}

// Names its recipients by a code, which none of the RecipientNaming values covers, so it builds
// its own steps. The order is code, type, signData, data, and the questions are those of the
// national forms.
DWORD OVSignRPC::OnEnvelopToRecipientsWithOCode(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pCode = params.Text();
  const RPCParam* pType = params.Number();
  const RPCParam* pSign = params.Boolean();
  const RPCParam* pData = params.Bytes();
  RPCTextOutput out;
  RPCMethodSteps steps = StepsOf(&params);
  AskOnceForSenderKey(&steps, pSign, TRUE);
  // Captures by reference; out and the parameters are locals that stay alive until RunMethod has
  // returned.
  steps.Call = [&](const OV_INTERFACE* p) {
    return p->OVEnvelopDataToRecipientsWithOCode(ParamText(pCode), ParamNumber(pType), pSign->value.dwValue,
                                                 ParamBytes(pData), ParamLength(pData), &out.pszText, nullptr, nullptr);
  };
  out.Into(&steps, pResult);
  return RunMethod(pMessage, pParams, pResult, steps);
}

// bFlag puts a second boolean after signData: issuers, serials, signData, flag, data. It also
// drops the agreement question, so with signData false the current key is not asked about.
DWORD OVSignRPC::OnEnvelopExWithDynamicKey(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  return RunEnvelop(this, pMessage, pParams, pResult, {FALSE, RPC_RECIPIENT_BY_NAMES, FALSE, TRUE, kData},
                    [](const OV_INTERFACE* p, const EnvelopeParams& e, char** ppsz) {
                      return p->OVEnvelopDataExWithDynamicKey(e.Issuers(), e.Serials(), e.Sign(), e.Flag(), e.Data(),
                                                              e.DataLength(), ppsz, nullptr, nullptr);
                    });
}

// The flag follows signData here too, and the two paths come last.
DWORD OVSignRPC::OnEnvelopFileExWithDynamicKey(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  return RunEnvelop(this, pMessage, pParams, pResult, {FALSE, RPC_RECIPIENT_BY_NAMES, FALSE, TRUE, kFile},
                    [](const OV_INTERFACE* p, const EnvelopeParams& e, char**) {
                      return p->OVEnvelopFileExWithDynamicKey(e.Issuers(), e.Serials(), e.Sign(), e.Flag(), e.File(),
                                                              e.EnvelopeFile());
                    });
}

// Parameters: certificates, signData, flag, data. Only signData can raise a question about the
// sender's key.
DWORD OVSignRPC::OnEnvelopToRecipientsWithDynamicKey(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  return RunEnvelop(this, pMessage, pParams, pResult, {FALSE, RPC_RECIPIENT_BY_CERTIFICATES, FALSE, TRUE, kData},
                    [](const OV_INTERFACE* p, const EnvelopeParams& e, char** ppsz) {
                      return p->OVEnvelopDataToRecipientsWithDynamicKey(e.Count(), e.Certificates(), e.Lengths(),
                                                                        e.Sign(), e.Flag(), e.Data(), e.DataLength(),
                                                                        ppsz, nullptr, nullptr);
                    });
}

// The same start as OnEnvelopToRecipientsWithDynamicKey, followed by the file and the envelope
// file.
DWORD OVSignRPC::OnEnvelopFileToRecipientsWithDynamicKey(JSONRPCMessage* pMessage, IRPCArray* pParams,
                                                         IRPCItem* pResult) {
  return RunEnvelop(this, pMessage, pParams, pResult, {FALSE, RPC_RECIPIENT_BY_CERTIFICATES, FALSE, TRUE, kFile},
                    [](const OV_INTERFACE* p, const EnvelopeParams& e, char**) {
                      return p->OVEnvelopFileToRecipientsWithDynamicKey(e.Count(), e.Certificates(), e.Lengths(),
                                                                        e.Sign(), e.Flag(), e.File(), e.EnvelopeFile());
                    });
}

// Written out because its four booleans come after the data, a position EnvelopeShape cannot
// describe.
DWORD OVSignRPC::OnEnvelopToRecipientsWithSettings(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pRecipients = params.ByteArrays();
  const RPCParam* pSign = params.Boolean();
  const RPCParam* pData = params.Bytes();
  // A braced list is evaluated from left to right, so the four declarations take consecutive
  // positions and apOptions[0] is the first boolean after the data. Passed as arguments of one
  // function call, they would have no such guaranteed order.
  const RPCParam* apOptions[] = {params.Boolean(), params.Boolean(), params.Boolean(), params.Boolean()};
  RPCTextOutput out;
  RPCMethodSteps steps = StepsOf(&params);
  AskOnceForSenderKey(&steps, pSign, TRUE);
  steps.Call = [&](const OV_INTERFACE* p) {
    const auto& r = pRecipients->value.blocks;
    return p->OVEnvelopDataToRecipientsWithSettings(r.dwCount, r.ppbData, r.pcbData, pSign->value.dwValue,
                                                    ParamBytes(pData), ParamLength(pData), apOptions[0]->value.dwValue,
                                                    apOptions[1]->value.dwValue, apOptions[2]->value.dwValue,
                                                    apOptions[3]->value.dwValue, &out.pszText, nullptr, nullptr);
  };
  out.Into(&steps, pResult);
  return RunMethod(pMessage, pParams, pResult, steps);
}

// Parameters: certificate, then data, both as bytes, so swapping them in a request would not show
// in their types. There is no signData, hence the null pSign and a mask that holds only the
// agreement bit.
DWORD OVSignRPC::OnRawEnvelop(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pCertificate = params.Bytes();
  const RPCParam* pData = params.Bytes();
  RPCTextOutput out;
  RPCMethodSteps steps = StepsOf(&params);
  // The raw form names the sender's certificate: its key wraps the content key.
  AskOnceForSenderKey(&steps, nullptr, TRUE);
  steps.Call = [&](const OV_INTERFACE* p) {
    return p->OVRawEnvelopData(ParamBytes(pCertificate), ParamLength(pCertificate), ParamBytes(pData),
                               ParamLength(pData), &out.pszText, nullptr, nullptr);
  };
  out.Into(&steps, pResult);
  return RunMethod(pMessage, pParams, pResult, steps);
}

// Parameters: kind, issuers, serials, signData, data. bKind switches the agreement question off,
// so the current key is asked about only when signData is true.
DWORD OVSignRPC::OnEnvelopRSAEx(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  return RunEnvelop(this, pMessage, pParams, pResult, {TRUE, RPC_RECIPIENT_BY_NAMES, FALSE, FALSE, kData},
                    [](const OV_INTERFACE* p, const EnvelopeParams& e, char** ppsz) {
                      return p->OVEnvelopDataRSAEx(e.Kind(), e.Issuers(), e.Serials(), e.Sign(), e.Data(),
                                                   e.DataLength(), ppsz, nullptr, nullptr);
                    });
}

// The kind leads here as well, and the lists, signData and the two paths follow.
DWORD OVSignRPC::OnEnvelopFileRSAEx(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  return RunEnvelop(this, pMessage, pParams, pResult, {TRUE, RPC_RECIPIENT_BY_NAMES, FALSE, FALSE, kFile},
                    [](const OV_INTERFACE* p, const EnvelopeParams& e, char**) {
                      return p->OVEnvelopFileRSAEx(e.Kind(), e.Issuers(), e.Serials(), e.Sign(), e.File(),
                                                   e.EnvelopeFile());
                    });
}

// For [7,[certificate],false,data] Kind() is 7, Count() is 1 and Sign() is false, so the key mask
// is 0 and the envelope is made without a question.
DWORD OVSignRPC::OnEnvelopToRecipientsRSA(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  return RunEnvelop(this, pMessage, pParams, pResult, {TRUE, RPC_RECIPIENT_BY_CERTIFICATES, FALSE, FALSE, kData},
                    [](const OV_INTERFACE* p, const EnvelopeParams& e, char** ppsz) {
                      return p->OVEnvelopDataToRecipientsRSA(e.Kind(), e.Count(), e.Certificates(), e.Lengths(),
                                                             e.Sign(), e.Data(), e.DataLength(), ppsz, nullptr,
                                                             nullptr);
                    });
}

// Combines the leading kind and the certificates with the two paths; the result carries nothing
// beyond the code.
DWORD OVSignRPC::OnEnvelopFileToRecipientsRSA(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  return RunEnvelop(this, pMessage, pParams, pResult, {TRUE, RPC_RECIPIENT_BY_CERTIFICATES, FALSE, FALSE, kFile},
                    [](const OV_INTERFACE* p, const EnvelopeParams& e, char**) {
                      return p->OVEnvelopFileToRecipientsRSA(e.Kind(), e.Count(), e.Certificates(), e.Lengths(),
                                                             e.Sign(), e.File(), e.EnvelopeFile());
                    });
}

// Develops an envelope text with the current key and answers the content together with the
// sender's information. Every call asks the user anew, so developing the same envelope twice
// raises two questions; after a refusal the result is null.
DWORD OVSignRPC::OnDevelop(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pEnvelope = params.Text();
  const RPCParam* pShow = params.Show();
  RPCDevelopedOutput content;
  RPCMethodSteps steps = StepsOf(&params);
  AskEveryCall(&steps);
  // The envelope arrives as text, so the pointer and length that follow it are null and 0. Content
  // and sender information land in the members of content, which has to outlive RunMethod.
  steps.Call = [&](const OV_INTERFACE* p) {
    return p->OVDevelopData(ParamText(pEnvelope), nullptr, 0, &content.pbData, &content.cbData, &content.info);
  };
  // The fourth argument is FALSE where the content comes back in memory; OnDevelopFile passes
  // TRUE.
  content.Into(&steps, pMessage, pShow, FALSE, pResult);
  return RunMethod(pMessage, pParams, pResult, steps);
}

// The content goes to the second path, so the export fills only the sender information and
// content.pbData is not passed to it.
DWORD OVSignRPC::OnDevelopFile(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pEnvelopeFile = params.Path();
  const RPCParam* pFile = params.Path();
  const RPCParam* pShow = params.Show();
  RPCDevelopedOutput content;
  RPCMethodSteps steps = StepsOf(&params);
  // The file is asked for before the envelope file, as the envelope methods
  // ask for theirs.
  static const DWORD kPathOrder[] = {1, 0};
  // The entries are positions among the declared paths: 1 is pFile, 0 is pEnvelopeFile. Only the
  // pointer is stored, so the array has to outlive RunMethod.
  steps.pdwPathOrder = kPathOrder;
  // Must equal the number of entries in kPathOrder, as the pointer carries no length.
  steps.dwPathOrderCount = 2;
  AskEveryCall(&steps);
  steps.Call = [&](const OV_INTERFACE* p) {
    return p->OVDevelopFile(ParamText(pEnvelopeFile), ParamText(pFile), &content.info);
  };
  content.Into(&steps, pMessage, pShow, TRUE, pResult);
  return RunMethod(pMessage, pParams, pResult, steps);
}

// Like OnDevelop, with a certificate between the envelope and the show parameter.
DWORD OVSignRPC::OnDevelopEx(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pEnvelope = params.Text();
  const RPCParam* pCertificate = params.Bytes(TRUE);
  const RPCParam* pShow = params.Show();
  RPCDevelopedOutput content;
  RPCMethodSteps steps = StepsOf(&params);
  AskEveryCall(&steps);
  // The certificate's pointer and length follow the null and 0 of the binary envelope; the two
  // pairs sit next to each other and are easy to swap.
  steps.Call = [&](const OV_INTERFACE* p) {
    return p->OVDevelopDataEx(ParamText(pEnvelope), nullptr, 0, ParamBytes(pCertificate), ParamLength(pCertificate),
                              &content.pbData, &content.cbData, &content.info);
  };
  content.Into(&steps, pMessage, pShow, FALSE, pResult);
  return RunMethod(pMessage, pParams, pResult, steps);
}

// Answers only the content as a byte array, without the sender information that OnDevelop returns,
// so showing the sender is the way the user gets to see it. Its show parameter is a plain boolean.
DWORD OVSignRPC::OnRawDevelop(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pEnvelope = params.Text();
  const RPCParam* pShow = params.Boolean();
  RPCDevelopedOutput content;
  RPCMethodSteps steps = StepsOf(&params);
  AskEveryCall(&steps);
  // The sender is shown before the content is set.
  steps.Call = [&](const OV_INTERFACE* p) {
    const DWORD dwCode =
        p->OVRawDevelopData(ParamText(pEnvelope), nullptr, 0, &content.pbData, &content.cbData, &content.info);
    // Shown only after success, since content.info describes a sender only then.
    if (dwCode == 0 && pShow->value.dwValue != 0)
      p->OVShowSenderInfo(&content.info);
    // The code of the develop call is returned whether or not the sender was shown.
    return dwCode;
  };
  // Has to come before the next assignment: Into sets up the steps for content, and the Write
  // given afterwards must be the one that remains.
  content.Into(&steps, pMessage, pShow, FALSE, pResult);
  steps.Write = [&] { return WriteByteArray(pMessage, content.pbData, content.cbData, pResult); };
  return RunMethod(pMessage, pParams, pResult, steps);
}

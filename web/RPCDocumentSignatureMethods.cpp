// The methods of ASiC containers and XAdES signatures. Every document
// travels whole in the request and every result whole in the response, so
// none takes a path. Item names cross in the service's string code page,
// the one the core library reads them in. The library takes the number of
// items from the names alone and would read past a shorter items array, so
// the two are compared here before anything is asked or called.
#include <cstring>
#include <vector>

#include "GenericList.h"
#include "OVSignRPC.h"
#include "RPCClassObjects.h"
#include "RPCContextClasses.h"
#include "RPCSigningSteps.h"

namespace {

// Signs with the library's current key once the session was allowed it.
void SignsOnce(RPCMethodSteps* pSteps) { pSteps->dwKeyAsk = RPC_KEY_ASK_ONCE; }
// Signs with a page's key context, once the session was allowed that
// context: its token numbers its key. What the context hands out goes back
// to it before another request could free it.
void SignsWithContext(RPCMethodSteps* pSteps, RPCMethodParams* pParams, JSONRPCMessage* pMessage, const RPCParam* pKey,
                      void** phKey) {
  // Fits comes first and && stops there when it fails, so the key object is looked up only from
  // parameters that fit. The handle lands in *phKey, where the Call step finds it later.
  pSteps->Read = [pParams, pMessage, pKey, phKey] {
    return pParams->Fits() && ReadPrivateKeyContext(pMessage, pKey->value.pObject, phKey);
  };
  // The question is the one asked for the current key. KeyNumber below ties the answer to one
  // context, so a yes for one context leaves the next one to be asked for itself.
  pSteps->dwKeyAsk = RPC_KEY_ASK_ONCE;
  // The lambda holds plain pointers, so the message and the parameter must outlive the run of the
  // steps.
  pSteps->KeyNumber = [pMessage, pKey] { return PrivateKeyContextToken(pMessage, pKey->value.pObject); };
  pSteps->bWriteUnderLock = TRUE;
}

// Counts the texts of a multi-string, in which each text ends with a zero and an empty text ends
// the list. "a\0b\0\0" gives 2 and a list that starts with a zero gives 0. The pointer must not be
// null.
DWORD NameCount(const char* pszNames) {
  DWORD dwCount = 0;
  // The step is the text's length plus its own zero: from "a" at offset 0 to "b" at offset 2, then
  // to the closing zero at offset 4.
  for (const char* p = pszNames; *p != '\0'; p += strlen(p) + 1)
    ++dwCount;
  return dwCount;
}

// The named data items of a signing or of a detached verification: the
// names as one multi-string, the items as pointers and 64-bit lengths.
class DataItems {
 public:
  // Adds two parameters, the names and then the items, at the place where the object is
  // constructed. A method must therefore construct it between its other parameters, just where the
  // request has the two lists. bMayBeNull holds for both lists together.
  DataItems(RPCMethodParams* pParams, BOOL bMayBeNull)
      : m_pNames(pParams->Texts(bMayBeNull)), m_pItems(pParams->ByteArrays(bMayBeNull)) {
    // Set before the request is read, since the names are converted while reading. The setting is
    // asked for with each request, so a changed encoding counts from the next one on.
    m_pNames->dwCodePage = OVSignRPC::GetStringEncoding();
  }

  // Admit: as many names as items when both are given.
  BOOL Admit() {
    // Null items have no count to compare. Data and Lengths then both hand null to the library.
    if (m_pItems->bIsNull)
      return TRUE;
    // The count comes from the items array, the side that the library itself does not measure.
    const DWORD dwCount = m_pItems->value.blocks.dwCount;
    // An empty name list is not a null one: it counts 0, so [] with two items is refused, as are
    // three names with two items. A null name list skips the comparison.
    if (!m_pNames->bIsNull && NameCount(m_pNames->value.pszMultiString) != dwCount)
      return FALSE;
    // The exports take the lengths as ULONGLONG, so they are copied into an array of that type.
    // This is the one place that fills it, so Lengths has its values only after Admit has passed.
    m_Lengths.assign(m_pItems->value.blocks.pcbData, m_pItems->value.blocks.pcbData + dwCount);
    return TRUE;
  }
  // The step keeps a pointer to this object, which must stay in place until RunMethod returns.
  // Call it after StepsOf, whose assignment would otherwise replace the step.
  void Into(RPCMethodSteps* pSteps) {
    pSteps->Admit = [this] { return Admit(); };
  }

  // Tells an absent list from an empty one: null for the first, a pointer to an empty multi-string
  // for the second.
  const char* Names() const { return m_pNames->bIsNull ? nullptr : m_pNames->value.pszMultiString; }
  const BYTE* const* Data() const { return m_pItems->bIsNull ? nullptr : m_pItems->value.blocks.ppbData; }
  // Tests the same flag as Data, so the library gets both arrays or neither.
  const ULONGLONG* Lengths() const { return m_pItems->bIsNull ? nullptr : m_Lengths.data(); }

 private:
  // Keep this member ahead of m_pItems. Members are initialized in the order of their declaration,
  // and that order decides which list is the earlier parameter.
  RPCParam* m_pNames;
  RPCParam* m_pItems;
  // Owns the lengths while the library reads them, so it has to live through the Call step.
  std::vector<ULONGLONG> m_Lengths;
};

// A text in the service's string code page.
RPCParam* ReferenceName(RPCMethodParams* pParams) {
  // Text adds the parameter at the next place in the request, so the moment of this call fixes the
  // position of the name.
  RPCParam* p = pParams->Text();
  p->dwCodePage = OVSignRPC::GetStringEncoding();
  return p;
}

// A number or a flag the export gives.
struct NumberOutput {
  // Zero until the export fills it through the address passed in the Call step.
  DWORD dwValue = 0;
  void Into(RPCMethodSteps* pSteps, IRPCItem* pResult) {
    // The value is read when the step runs, not here, because at this point the export has not
    // been called yet.
    pSteps->Write = [this, pResult] { return pResult->SetUInt64(dwValue); };
  }
};

// The names a signer signed, as an array of texts in the library's order.
struct ReferencesOutput {
  // A multi-string made by the library, null until the Call step fills it. It belongs to the
  // library and goes back through OVFreeMemory.
  char* pszNames = nullptr;
  void Into(RPCMethodSteps* pSteps, JSONRPCMessage* pMessage, IRPCItem* pResult) {
    pSteps->Write = [this, pMessage, pResult] {
      StringList names;
      // A null list and an empty one both add no names. "b.txt\0a.txt\0\0" adds b.txt and then
      // a.txt, unsorted.
      for (const char* p = pszNames; p != nullptr && *p != '\0'; p += strlen(p) + 1)
        if (!names.AddItem(p))
          return FALSE;
      // The texts are in the library's code page, so the same encoding that carries names in is
      // used to carry them out.
      return WriteStringList(pMessage, &names, pResult, OVSignRPC::GetStringEncoding());
    };
    // Free is separate from Write because the library's memory has to go back even if building the
    // answer fails.
    pSteps->Free = [this](const OV_INTERFACE* p) {
      if (pszNames != nullptr)
        p->OVFreeMemory(pszNames);
      // Cleared so that a second run of the step would free nothing.
      pszNames = nullptr;
    };
  }
};

// The slots of the queries that ASiC and XAdES share in form.
using DocumentNumberSlot = OVErrorCode (*OV_INTERFACE::*)(const BYTE*, DWORD, DWORD*);
using SignerNumberSlot = OVErrorCode (*OV_INTERFACE::*)(DWORD, const BYTE*, DWORD, DWORD*);
using SignerSlot = OVErrorCode (*OV_INTERFACE::*)(DWORD, const BYTE*, DWORD, OrvelCertificateInfoEx**, BYTE**, DWORD*);
using ContextSignerSlot = OVErrorCode (*OV_INTERFACE::*)(void*, DWORD, const BYTE*, DWORD, OrvelCertificateInfoEx**,
                                                         BYTE**, DWORD*);
using TimeSlot = OVErrorCode (*OV_INTERFACE::*)(DWORD, const BYTE*, DWORD, OrvelTimeInfo**);
using ReferencesSlot = OVErrorCode (*OV_INTERFACE::*)(DWORD, const BYTE*, DWORD, char**);
using ReferenceSlot = OVErrorCode (*OV_INTERFACE::*)(const BYTE*, DWORD, const char*, BYTE**, DWORD*);

// A question to one document: its parameters (a library context, a
// signer's index, the document, in that order, as the method has them),
// the steps, and the outputs. It stays where it was made: the steps point
// into it.
class DocumentQuery {
 public:
  // The form fixes the parameters: kDocument reads [document], kSigner [index, document] and
  // kContextSigner [context, index, document]. It has to suit the slot given later, as nothing
  // compares the two.
  enum Form { kDocument, kSigner, kContextSigner };
  DocumentQuery(Form form, JSONRPCMessage* pMessage, IRPCItem* pResult) : m_pMessage(pMessage), m_pResult(pResult) {
    // The order of the calls on m_Params is the order in the request, so the context is added
    // before the index and the document.
    const RPCParam* pContext = form == kContextSigner ? m_Params.Object() : nullptr;
    if (form != kDocument)
      m_pIndex = m_Params.Number();
    m_pDocument = m_Params.Bytes();
    if (form == kContextSigner) {
      // StepsOf assigns the whole structure, so it must come before Read and bWriteUnderLock are
      // set.
      m_Steps = StepsOf(&m_Params);
      // pContext is a local variable and is captured by value; the handle goes into the member
      // m_Signer, which the Call step reads it from.
      m_Steps.Read = [this, pMessage, pContext] {
        return m_Params.Fits() && ReadContext(pMessage, pContext->value.pObject, &m_Signer.hContext);
      };
      // The signer goes back through the context while it is alive.
      m_Steps.bWriteUnderLock = TRUE;
    } else {
      m_Steps = StepsOf(&m_Params);
    }
  }
  // The lambdas in m_Steps capture this, and a copy would carry steps that point at the old
  // object. Declaring the copy deleted also keeps the compiler from supplying a move.
  DocumentQuery(const DocumentQuery&) = delete;
  DocumentQuery& operator=(const DocumentQuery&) = delete;

  // The slot is a pointer to a member of the function table, so one body serves the exports of the
  // same signature. The returned steps live in the query and are valid as long as it is.
  const RPCMethodSteps& Number(DocumentNumberSlot slot) {
    m_Steps.Call = [this, slot](const OV_INTERFACE* p) { return (p->*slot)(Data(), Length(), &m_Number.dwValue); };
    m_Number.Into(&m_Steps, m_pResult);
    return m_Steps;
  }
  // The overload is chosen by the export's signature: one that begins with a signer's index lands
  // here. The query must have been made with kSigner, as kDocument leaves m_pIndex null.
  const RPCMethodSteps& Number(SignerNumberSlot slot) {
    m_Steps.Call = [this, slot](const OV_INTERFACE* p) {
      return (p->*slot)(Index(), Data(), Length(), &m_Number.dwValue);
    };
    m_Number.Into(&m_Steps, m_pResult);
    return m_Steps;
  }
  // The export fills three outputs of m_Signer, and the same object then writes and frees them.
  const RPCMethodSteps& Signer(SignerSlot slot) {
    m_Steps.Call = [this, slot](const OV_INTERFACE* p) {
      return (p->*slot)(Index(), Data(), Length(), &m_Signer.pInfo, &m_Signer.pbCertificate, &m_Signer.cbCertificate);
    };
    m_Signer.Into(&m_Steps, m_pMessage, m_pResult);
    return m_Steps;
  }
  // Needs kContextSigner, the form whose Read step fills m_Signer.hContext. The call and the
  // giving back then use the same handle.
  const RPCMethodSteps& Signer(ContextSignerSlot slot) {
    m_Steps.Call = [this, slot](const OV_INTERFACE* p) {
      return (p->*slot)(m_Signer.hContext, Index(), Data(), Length(), &m_Signer.pInfo, &m_Signer.pbCertificate,
                        &m_Signer.cbCertificate);
    };
    m_Signer.Into(&m_Steps, m_pMessage, m_pResult);
    return m_Steps;
  }
  // An error code of the export goes back to the page as it is, the end of the signers included,
  // whereas Signer turns that end into a null result.
  const RPCMethodSteps& Time(TimeSlot slot) {
    m_Steps.Call = [this, slot](const OV_INTERFACE* p) { return (p->*slot)(Index(), Data(), Length(), &m_pTime); };
    TimeInfoInto(&m_Steps, m_pMessage, m_pResult, &m_pTime);
    return m_Steps;
  }
  // The library returns one multi-string for the signer, which m_References turns into an array
  // and gives back.
  const RPCMethodSteps& References(ReferencesSlot slot) {
    m_Steps.Call = [this, slot](const OV_INTERFACE* p) {
      return (p->*slot)(Index(), Data(), Length(), &m_References.pszNames);
    };
    m_References.Into(&m_Steps, m_pMessage, m_pResult);
    return m_Steps;
  }
  // The data of one item: the item's name follows the document.
  const RPCMethodSteps& Reference(ReferenceSlot slot) {
    // Added after the constructor's document, hence the request [document, name]. Use it with
    // kDocument.
    const RPCParam* pReference = ReferenceName(&m_Params);
    // The constructor built the steps before the name was added, so the parameters are put into
    // them again.
    m_Params.Into(&m_Steps);
    m_Steps.Call = [this, slot, pReference](const OV_INTERFACE* p) {
      return (p->*slot)(Data(), Length(), ParamText(pReference), &m_Bytes.pbData, &m_Bytes.cbData);
    };
    m_Bytes.Into(&m_Steps, m_pMessage, m_pResult);
    return m_Steps;
  }

 private:
  // These readers are for the Call step: before the request has been read, the parameters hold no
  // values.
  DWORD Index() const { return ParamNumber(m_pIndex); }
  const BYTE* Data() const { return ParamBytes(m_pDocument); }
  DWORD Length() const { return ParamLength(m_pDocument); }

  JSONRPCMessage* m_pMessage;
  IRPCItem* m_pResult;
  // The parameters handed out must keep their addresses while more are added: m_pDocument is still
  // used after Reference has added the name.
  RPCMethodParams m_Params;
  RPCMethodSteps m_Steps;
  // Stays null for kDocument, where the request has no signer's index.
  const RPCParam* m_pIndex = nullptr;
  const RPCParam* m_pDocument = nullptr;
  // A query uses one of the outputs below, the one whose method was called; the others keep their
  // initial values.
  NumberOutput m_Number;
  RPCSignerOutput m_Signer;
  OrvelTimeInfo* m_pTime = nullptr;
  ReferencesOutput m_References;
  RPCBytesOutput m_Bytes;
};

}  // namespace

// The ASiC methods.

DWORD OVSignRPC::OnASiCGetASiCType(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  // The query is a local variable that the steps point into. That works because RunMethod finishes
  // with the steps before it returns.
  DocumentQuery query(DocumentQuery::kDocument, pMessage, pResult);
  return RunMethod(pMessage, pParams, pResult, query.Number(&OV_INTERFACE::OVASiCGetASiCType));
}

DWORD OVSignRPC::OnASiCGetSignType(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  DocumentQuery query(DocumentQuery::kDocument, pMessage, pResult);
  return RunMethod(pMessage, pParams, pResult, query.Number(&OV_INTERFACE::OVASiCGetSignType));
}

DWORD OVSignRPC::OnASiCGetSignsCount(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  DocumentQuery query(DocumentQuery::kDocument, pMessage, pResult);
  return RunMethod(pMessage, pParams, pResult, query.Number(&OV_INTERFACE::OVASiCGetSignsCount));
}

// An index past the last signer is answered with success and null, so a page can count up from 0
// until it gets null.
DWORD OVSignRPC::OnASiCGetSignerInfo(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  DocumentQuery query(DocumentQuery::kSigner, pMessage, pResult);
  return RunMethod(pMessage, pParams, pResult, query.Signer(&OV_INTERFACE::OVASiCGetSignerInfo));
}

DWORD OVSignRPC::OnASiCGetSignTimeInfo(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  DocumentQuery query(DocumentQuery::kSigner, pMessage, pResult);
  return RunMethod(pMessage, pParams, pResult, query.Time(&OV_INTERFACE::OVASiCGetSignTimeInfo));
}

DWORD OVSignRPC::OnASiCGetSignReferences(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  DocumentQuery query(DocumentQuery::kSigner, pMessage, pResult);
  return RunMethod(pMessage, pParams, pResult, query.References(&OV_INTERFACE::OVASiCGetSignReferences));
}

// Has no signer's index, hence kDocument; the item is found by its name in the container.
DWORD OVSignRPC::OnASiCGetReference(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  DocumentQuery query(DocumentQuery::kDocument, pMessage, pResult);
  return RunMethod(pMessage, pParams, pResult, query.Reference(&OV_INTERFACE::OVASiCGetReference));
}

// Reads [type, sign type, level, names, items] and answers with the container. The library
// allocates the output, and out writes it and gives it back.
DWORD OVSignRPC::OnASiCSign(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pType = params.Number();
  const RPCParam* pSignType = params.Number();
  const RPCParam* pLevel = params.Number();
  // Both lists are required here, since there is nothing to sign without them.
  DataItems items(&params, FALSE);
  RPCBinaryOutput out;
  RPCMethodSteps steps = StepsOf(&params);
  // Follows StepsOf so that the count check stays in the steps. It refuses a mismatch before the
  // user sees a question.
  items.Into(&steps);
  SignsOnce(&steps);
  // Captures by reference, which holds because params, items and out outlive RunMethod.
  steps.Call = [&](const OV_INTERFACE* p) {
    return p->OVASiCSignData(ParamNumber(pType), ParamNumber(pSignType), ParamNumber(pLevel), items.Names(),
                             items.Data(), items.Lengths(), &out.pbData, &out.cbData);
  };
  out.Into(&steps, pResult);
  return RunMethod(pMessage, pParams, pResult, steps);
}

// Reads [level, names, container]. The data is already in the container, so there is no items
// array to compare the names with and no Admit step here.
DWORD OVSignRPC::OnASiCAppendSign(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pLevel = params.Number();
  RPCParam* pNames = params.Texts(TRUE);
  pNames->dwCodePage = GetStringEncoding();
  const RPCParam* pContainer = params.Bytes();
  RPCBinaryOutput out;
  RPCMethodSteps steps = StepsOf(&params);
  SignsOnce(&steps);
  steps.Call = [&](const OV_INTERFACE* p) {
    // A null list reaches the library as null, which differs from a list without names.
    return p->OVASiCAppendSign(ParamNumber(pLevel), pNames->bIsNull ? nullptr : pNames->value.pszMultiString,
                               ParamBytes(pContainer), ParamLength(pContainer), &out.pbData, &out.cbData);
  };
  out.Into(&steps, pResult);
  return RunMethod(pMessage, pParams, pResult, steps);
}

// Reads [index, container, show]. Verification uses no private key, so dwKeyAsk is not set and the
// user is asked nothing.
DWORD OVSignRPC::OnASiCVerify(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pIndex = params.Number();
  const RPCParam* pContainer = params.Bytes();
  const RPCParam* pShow = params.Show();
  RPCSignInfoOutput out;
  RPCMethodSteps steps = StepsOf(&params);
  steps.Call = [&](const OV_INTERFACE* p) {
    return p->OVASiCVerifyData(ParamNumber(pIndex), ParamBytes(pContainer), ParamLength(pContainer), &out.info);
  };
  out.Into(&steps, pMessage, pResult, pShow, FALSE);
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnCtxASiCSign(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  // The key context is the first parameter and the algorithm the second; what follows is as in
  // OnASiCSign.
  const RPCParam* pKey = params.Object();
  const RPCParam* pAlgorithm = params.Number64();
  const RPCParam* pType = params.Number();
  const RPCParam* pSignType = params.Number();
  const RPCParam* pLevel = params.Number();
  DataItems items(&params, FALSE);
  RPCBinaryOutput out;
  RPCMethodSteps steps = StepsOf(&params);
  items.Into(&steps);
  // The handle is read into out.hContext, so the signing call and the freeing of its result share
  // one context. It must follow StepsOf, because it sets its own Read step.
  SignsWithContext(&steps, &params, pMessage, pKey, &out.hContext);
  steps.Call = [&](const OV_INTERFACE* p) {
    return p->OVCtxASiCSignData(out.hContext, pAlgorithm->value.qwValue, ParamNumber(pType), ParamNumber(pSignType),
                                ParamNumber(pLevel), items.Names(), items.Data(), items.Lengths(), &out.pbData,
                                &out.cbData);
  };
  out.Into(&steps, pResult);
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnCtxASiCAppendSign(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pKey = params.Object();
  const RPCParam* pAlgorithm = params.Number64();
  const RPCParam* pLevel = params.Number();
  // The names may be null, as in OnASiCAppendSign.
  RPCParam* pNames = params.Texts(TRUE);
  pNames->dwCodePage = GetStringEncoding();
  const RPCParam* pContainer = params.Bytes();
  RPCBinaryOutput out;
  RPCMethodSteps steps = StepsOf(&params);
  SignsWithContext(&steps, &params, pMessage, pKey, &out.hContext);
  steps.Call = [&](const OV_INTERFACE* p) {
    return p->OVCtxASiCAppendSign(out.hContext, pAlgorithm->value.qwValue, ParamNumber(pLevel),
                                  pNames->bIsNull ? nullptr : pNames->value.pszMultiString, ParamBytes(pContainer),
                                  ParamLength(pContainer), &out.pbData, &out.cbData);
  };
  out.Into(&steps, pResult);
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnCtxASiCGetSignerInfo(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  // The signer is read on a library context; a token of a private key context is refused while
  // reading.
  DocumentQuery query(DocumentQuery::kContextSigner, pMessage, pResult);
  return RunMethod(pMessage, pParams, pResult, query.Signer(&OV_INTERFACE::OVCtxASiCGetSignerInfo));
}

DWORD OVSignRPC::OnASiCGetSignLevel(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  // The level belongs to one signature, so kSigner goes with the overload of Number that passes an
  // index.
  DocumentQuery query(DocumentQuery::kSigner, pMessage, pResult);
  return RunMethod(pMessage, pParams, pResult, query.Number(&OV_INTERFACE::OVASiCGetSignLevel));
}

// Has its own steps because the answer is a boolean, which NumberOutput would write as a number.
// The library allocates nothing here, so there is no Free step.
DWORD OVSignRPC::OnASiCIsAllContentCovered(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pIndex = params.Number();
  const RPCParam* pContainer = params.Bytes();
  BOOL bCovered = FALSE;
  RPCMethodSteps steps = StepsOf(&params);
  steps.Call = [&](const OV_INTERFACE* p) {
    return p->OVASiCIsAllContentCovered(ParamNumber(pIndex), ParamBytes(pContainer), ParamLength(pContainer),
                                        &bCovered);
  };
  // Reads bCovered when the step runs, after the call has set it.
  steps.Write = [&] { return pResult->SetBoolean(bCovered); };
  return RunMethod(pMessage, pParams, pResult, steps);
}

// The XAdES methods.

DWORD OVSignRPC::OnXAdESGetType(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  DocumentQuery query(DocumentQuery::kDocument, pMessage, pResult);
  return RunMethod(pMessage, pParams, pResult, query.Number(&OV_INTERFACE::OVXAdESGetType));
}

DWORD OVSignRPC::OnXAdESGetSignsCount(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  DocumentQuery query(DocumentQuery::kDocument, pMessage, pResult);
  return RunMethod(pMessage, pParams, pResult, query.Number(&OV_INTERFACE::OVXAdESGetSignsCount));
}

DWORD OVSignRPC::OnXAdESGetSignLevel(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  DocumentQuery query(DocumentQuery::kSigner, pMessage, pResult);
  return RunMethod(pMessage, pParams, pResult, query.Number(&OV_INTERFACE::OVXAdESGetSignLevel));
}

DWORD OVSignRPC::OnXAdESGetSignerInfo(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  DocumentQuery query(DocumentQuery::kSigner, pMessage, pResult);
  return RunMethod(pMessage, pParams, pResult, query.Signer(&OV_INTERFACE::OVXAdESGetSignerInfo));
}

DWORD OVSignRPC::OnXAdESGetSignTimeInfo(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  DocumentQuery query(DocumentQuery::kSigner, pMessage, pResult);
  return RunMethod(pMessage, pParams, pResult, query.Time(&OV_INTERFACE::OVXAdESGetSignTimeInfo));
}

DWORD OVSignRPC::OnXAdESGetSignReferences(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  DocumentQuery query(DocumentQuery::kSigner, pMessage, pResult);
  return RunMethod(pMessage, pParams, pResult, query.References(&OV_INTERFACE::OVXAdESGetSignReferences));
}

DWORD OVSignRPC::OnXAdESGetReference(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  DocumentQuery query(DocumentQuery::kDocument, pMessage, pResult);
  return RunMethod(pMessage, pParams, pResult, query.Reference(&OV_INTERFACE::OVXAdESGetReference));
}

// Reads [sign type, level, names, items]. Unlike OnASiCSign, it has no container type ahead of
// them.
DWORD OVSignRPC::OnXAdESSign(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pSignType = params.Number();
  const RPCParam* pLevel = params.Number();
  DataItems items(&params, FALSE);
  RPCBinaryOutput out;
  RPCMethodSteps steps = StepsOf(&params);
  items.Into(&steps);
  SignsOnce(&steps);
  steps.Call = [&](const OV_INTERFACE* p) {
    return p->OVXAdESSignData(ParamNumber(pSignType), ParamNumber(pLevel), items.Names(), items.Data(), items.Lengths(),
                              &out.pbData, &out.cbData);
  };
  out.Into(&steps, pResult);
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnXAdESVerify(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  // The lists come first in this request and may be null, as for a signature whose data is not
  // sent apart from it. If both are given, their counts must agree.
  DataItems items(&params, TRUE);
  const RPCParam* pIndex = params.Number();
  const RPCParam* pSignature = params.Bytes();
  const RPCParam* pShow = params.Show();
  RPCSignInfoOutput out;
  RPCMethodSteps steps = StepsOf(&params);
  items.Into(&steps);
  steps.Call = [&](const OV_INTERFACE* p) {
    return p->OVXAdESVerifyData(items.Names(), items.Data(), items.Lengths(), ParamNumber(pIndex),
                                ParamBytes(pSignature), ParamLength(pSignature), &out.info);
  };
  out.Into(&steps, pMessage, pResult, pShow, FALSE);
  return RunMethod(pMessage, pParams, pResult, steps);
}

// Combines the item check with the context's key question. The two set different steps, so their
// order does not matter as long as both follow StepsOf.
DWORD OVSignRPC::OnCtxXAdESSign(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pKey = params.Object();
  const RPCParam* pAlgorithm = params.Number64();
  const RPCParam* pSignType = params.Number();
  const RPCParam* pLevel = params.Number();
  DataItems items(&params, FALSE);
  RPCBinaryOutput out;
  RPCMethodSteps steps = StepsOf(&params);
  items.Into(&steps);
  SignsWithContext(&steps, &params, pMessage, pKey, &out.hContext);
  steps.Call = [&](const OV_INTERFACE* p) {
    return p->OVCtxXAdESSignData(out.hContext, pAlgorithm->value.qwValue, ParamNumber(pSignType), ParamNumber(pLevel),
                                 items.Names(), items.Data(), items.Lengths(), &out.pbData, &out.cbData);
  };
  out.Into(&steps, pResult);
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnCtxXAdESGetSignerInfo(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  // The same form as for ASiC: the slot alone tells the library which format to read.
  DocumentQuery query(DocumentQuery::kContextSigner, pMessage, pResult);
  return RunMethod(pMessage, pParams, pResult, query.Signer(&OV_INTERFACE::OVCtxXAdESGetSignerInfo));
}

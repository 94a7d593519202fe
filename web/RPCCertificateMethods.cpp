// The methods of the library's certificate services: the store's dialogs,
// counting, finding, parsing, checking and saving certificates and CRLs, and
// time stamps and OCSP answers from a server the page names. A page names
// servers only from the library's own settings or the policy's allowed
// servers; any other is refused before the library connects.
#include <cstring>
#include <functional>
#include <type_traits>
#include <vector>

#include "OVSignRPC.h"
#include "RPCCertificateClasses.h"
#include "RPCClassObjects.h"
#include "RPCSigningSteps.h"
#include "RefHolder.h"
#include "SecureWipe.h"

namespace {

// The longest texts of the lookups and of a server the page names.
constexpr DWORD kMaxEMail = 128;
constexpr DWORD kMaxNBUCode = 6;
constexpr DWORD kMaxCode = 10;
// The address and port limits are one less than the settings buffers below, which also hold the
// NUL: 256 against 257 and 5 against 6. Five characters hold the highest port, 65535.
constexpr DWORD kMaxServerAddress = 256;
constexpr DWORD kMaxServerPort = 5;
// What the library's settings give for a server, with their NULs.
constexpr DWORD kSettingsAddressSize = 257;
constexpr DWORD kSettingsPortSize = 6;
constexpr DWORD kSettingsNameSize = 65;
// Where the directory client connects without a port.
const char kLDAPStandardPort[] = "389";

// The issuer and serial texts of a certificate a lookup found.
struct FoundCertificate {
  // One place more than the longest text, so index kRPCMaxIssuer is the last element and can take
  // a closing NUL. RunLookup relies on this, and the same holds for the serial.
  char szIssuer[kRPCMaxIssuer + 1] = {};
  char szSerial[kRPCMaxSerial + 1] = {};
};

// One "OrvelCertificate" of a list: the record and the encoded certificate
// the library handed out.
struct CertificateEntry {
  // Whether the entry owns this record depends on where it came from, so FreeEntry is told by its
  // caller. The encoded bytes are freed in either case.
  OrvelCertificateInfoEx* pInfo = nullptr;
  BYTE* pbData = nullptr;
  DWORD cbData = 0;
};

// FreeEntry gives an entry's data back, and its record when the entry owns it.
void FreeEntry(const OV_INTERFACE* p, CertificateEntry* pEntry, bool bOwnsInfo) {
  // With bOwnsInfo false the record is part of a list and goes back with that list; freeing it
  // here as well would free it twice. The entry is emptied at the end, so a second call on it does
  // nothing.
  if (bOwnsInfo && pEntry->pInfo != nullptr)
    p->OVFreeCertificateInfoEx(pEntry->pInfo);
  if (pEntry->pbData != nullptr)
    p->OVFreeMemory(pEntry->pbData);
  *pEntry = CertificateEntry{};
}

// The certificates a list method collected under the lock, written as an
// array and given back to the library whatever came of the writing.
struct CertificateEntries {
  std::vector<CertificateEntry> entries;
  // Null means each entry owns its own record. A method that sets it hands the records' ownership
  // to the list, and Free reads this pointer to tell the two cases apart.
  CertificateInfoList* pList = nullptr;  // the records, when a list owns them

  // Both steps capture this, so the object must stay where it is until RunMethod returns. The
  // methods keep it as a local beside the steps and call RunMethod before they return. No entries
  // give an empty array, not a failure.
  void Into(RPCMethodSteps* pSteps, JSONRPCMessage* pMessage, IRPCItem* pResult) {
    pSteps->Write = [this, pMessage, pResult] {
      ov::RefHolder<IRPCArray> array;
      if (!pMessage->CreateArray(static_cast<DWORD>(entries.size()), array.out()))
        return FALSE;
      // The first element that cannot be written stops the loop with FALSE, and the result is then
      // never given the partly filled array.
      for (size_t i = 0; i < entries.size(); ++i)
        if (!WriteCertificateElement(pMessage, entries[i].pInfo, entries[i].pbData, entries[i].cbData,
                                     OVSignRPC::GetStringEncoding(), array.get(), static_cast<DWORD>(i)))
          return FALSE;
      return pResult->SetArray(array.get());
    };
    pSteps->Free = [this](const OV_INTERFACE* p) { Free(p); };
  }
  // Collect takes dwCount entries from next (index, entry) up to its first
  // failing code; on a failure what was taken is given back.
  DWORD Collect(const OV_INTERFACE* p, DWORD dwCount, const std::function<DWORD(DWORD, CertificateEntry*)>& next) {
    // With dwCount 3 and a failure at index 1, one entry has been stored; it is freed and the code
    // of index 1 is returned. A failing entry is not stored, so next must leave nothing in it that
    // Free would have to release. A count of 0 returns 0 with no entries.
    DWORD dwCode = 0;
    for (DWORD i = 0; dwCode == 0 && i < dwCount; ++i) {
      CertificateEntry e;
      dwCode = next(i, &e);
      if (dwCode == 0)
        entries.push_back(e);
    }
    // This releases the list too, when there is one, and leaves both members empty, so a later
    // Free step finds nothing to give back twice.
    if (dwCode != 0)
      Free(p);
    return dwCode;
  }
  void Free(const OV_INTERFACE* p) {
    // pList has to keep its value while this loop runs, as it decides whether the records are
    // freed one by one. Clearing it earlier would free records that the list still owns.
    for (CertificateEntry& e : entries)
      FreeEntry(p, &e, pList == nullptr);
    entries.clear();
    if (pList != nullptr)
      p->OVFreeCertificates(pList);
    pList = nullptr;
  }
};

// An "OrvelCertificateInfoEx" the library hands out, freed with its export.
struct CertificateInfoExOutput {
  OrvelCertificateInfoEx* pInfo = nullptr;
  // Gives the export its output argument. Here that is a pointer to the pointer, as the library
  // makes the record; CertificateInfoOutput gives the address of its own record, and
  // RunDescription calls both in the same way.
  OrvelCertificateInfoEx** Target() { return &pInfo; }
  void Into(RPCMethodSteps* pSteps, JSONRPCMessage* pMessage, IRPCItem* pResult) {
    pSteps->Write = [this, pMessage, pResult] {
      return WriteCertificateInfoEx(pMessage, pInfo, OVSignRPC::GetStringEncoding(), pResult);
    };
    pSteps->Free = [this](const OV_INTERFACE* p) {
      // Unlike the outputs that hold their record by value, this one has nothing to free while the
      // pointer is null. Setting it to null afterwards makes a repeated Free harmless.
      if (pInfo != nullptr)
        p->OVFreeCertificateInfoEx(pInfo);
      pInfo = nullptr;
    };
  }
};

// An "OrvelOwnerInfo" the library fills, freed with its export.
struct OwnerInfoOutput {
  // The record itself lives here and starts zeroed; the library fills it in place, and its free
  // call gets the same address. The object must therefore outlive the steps that point to it.
  OrvelOwnerInfo info = {};
  void Into(RPCMethodSteps* pSteps, JSONRPCMessage* pMessage, IRPCItem* pResult) {
    pSteps->Write = [this, pMessage, pResult] { return WriteOwnerInfo(pMessage, &info, pResult); };
    pSteps->Free = [this](const OV_INTERFACE* p) { p->OVFreeCertOwnerInfo(&info); };
  }
};

// An "OrvelCertificateInfo" the library fills, freed with its export.
struct CertificateInfoOutput {
  OrvelCertificateInfo info = {};
  OrvelCertificateInfo* Target() { return &info; }
  void Into(RPCMethodSteps* pSteps, JSONRPCMessage* pMessage, IRPCItem* pResult) {
    pSteps->Write = [this, pMessage, pResult] { return WriteCertificateInfo(pMessage, &info, pResult); };
    pSteps->Free = [this](const OV_INTERFACE* p) { p->OVFreeCertificateInfo(&info); };
  }
};

// The texts of a multi-string one after another (none for null).
std::vector<const char*> MultiTexts(const char* pszMulti) {
  // The pointers lead into pszMulti, so it must outlive the vector. An empty text ends the list:
  // "a\0b\0" and its closing NUL give "a" and "b", while "" gives none. The input must end with
  // that second NUL, or the loop runs past it.
  std::vector<const char*> texts;
  for (const char* p = pszMulti; p != nullptr && *p != '\0'; p += strlen(p) + 1)
    texts.push_back(p);
  return texts;
}

// The number counted, or the library's code: a page is told why the store
// could not be counted rather than a success without a count.
struct CountOutput {
  DWORD dwCount = 0;
  // No Free step is set, as the count is a plain number held here and the library has nothing to
  // take back.
  void Into(RPCMethodSteps* pSteps, IRPCItem* pResult) {
    pSteps->Write = [this, pResult] { return pResult->SetUInt64(dwCount); };
  }
};

}  // namespace

// Every address named must pass, and the first refused one refuses the whole list. A null or empty
// list names no server, so the loop does not run and the answer is TRUE.
BOOL OVSignRPC::IsLDAPServerAllowed(const OV_INTERFACE* pLibrary, const char* pszAddresses, const char* pszPorts) {
  const std::vector<const char*> addresses = MultiTexts(pszAddresses);
  const std::vector<const char*> ports = MultiTexts(pszPorts);
  BOOL bUse = FALSE, bAnonymous = FALSE;
  char szAddress[kSettingsAddressSize] = "", szPort[kSettingsPortSize] = "";
  char szUser[kSettingsNameSize] = "", szPassword[kSettingsNameSize] = "";
  // When the settings cannot be read, IsServerAllowed gets a null address below in place of a
  // configured server, so buffers that were not filled are not taken for one.
  const BOOL bConfigured =
      pLibrary->OVGetLDAPSettings(&bUse, szAddress, szPort, &bAnonymous, szUser, szPassword) == 0 ? TRUE : FALSE;
  // The password output is emptied by the library; wipe it all the same.
  ov::SecureWipe(szPassword, sizeof szPassword);
  // Each address is asked with its port, the last port serving the rest,
  // or, without ports, on the standard one.
  for (size_t i = 0; i < addresses.size(); ++i) {
    // For addresses a, b, c with ports 389 and 636, a is checked with 389, b with 636 and c with
    // 636 again, because index 2 is past the last port and falls back to index 1.
    const char* pszPort = ports.empty() ? kLDAPStandardPort : ports[i < ports.size() ? i : ports.size() - 1];
    if (!IsServerAllowed(bConfigured ? szAddress : nullptr, szPort, addresses[i], pszPort))
      return FALSE;
  }
  return TRUE;
}

BOOL OVSignRPC::IsTSPServerAllowed(const OV_INTERFACE* pLibrary, const char* pszAddress, const char* pszPort) {
  BOOL bGetStamps = FALSE;
  char szAddress[kSettingsAddressSize] = "", szPort[kSettingsPortSize] = "";
  // Only the address and port matter here. The bGetStamps flag is read because the export gives
  // it, but it has no say in the answer.
  const BOOL bConfigured = pLibrary->OVGetTSPSettings(&bGetStamps, szAddress, szPort) == 0 ? TRUE : FALSE;
  return IsServerAllowed(bConfigured ? szAddress : nullptr, szPort, pszAddress, pszPort);
}

BOOL OVSignRPC::IsOCSPServerAllowed(const OV_INTERFACE* pLibrary, const char* pszAddress, const char* pszPort) {
  BOOL bUse = FALSE, bBeforeStore = FALSE;
  char szAddress[kSettingsAddressSize] = "", szPort[kSettingsPortSize] = "";
  // The comparison runs only after the settings were read, as && stops at a failing code. The bUse
  // flag is not looked at, so an address in the settings matches whether or not it is set.
  if (pLibrary->OVGetOCSPSettings(&bUse, &bBeforeStore, szAddress, szPort) == 0 &&
      IsSameServer(szAddress, szPort, pszAddress, pszPort))
    return TRUE;
  // The named responders of the settings are configured servers as well.
  char szName[kSettingsNameSize] = "";
  // Index 0 upwards until the first nonzero code, which ends the enumeration. Each round
  // overwrites szAddress and szPort, so the main settings have to be compared before this loop
  // starts.
  for (DWORD i = 0; pLibrary->OVEnumOCSPAccessInfoSettings(i, szName, szAddress, szPort) == 0; ++i)
    if (IsSameServer(szAddress, szPort, pszAddress, pszPort))
      return TRUE;
  // The configured servers were compared above, so none is passed here and the remaining answer is
  // left to IsServerAllowed.
  return IsServerAllowed(nullptr, nullptr, pszAddress, pszPort);
}

namespace {

// The library's own dialogs: nothing in, nothing out.
DWORD RunDialog(OVSignRPC* pService, JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult,
                void (*pfnDialog)(const OV_INTERFACE*)) {
  RPCMethodSteps steps;
  // The dialog exports return nothing, so the step reports 0, the code the other methods here
  // treat as success. With no Write step set, the page gets no value from it.
  steps.Call = [pfnDialog](const OV_INTERFACE* p) {
    pfnDialog(p);
    return DWORD(0);
  };
  return pService->RunMethod(pMessage, pParams, pResult, steps);
}

// A certificate of the store named by its issuer and serial, as bytes.
using CertificateBytesExport = decltype(OV_INTERFACE::OVGetCertificate);

DWORD RunCertificateBytes(OVSignRPC* pService, JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult,
                          CertificateBytesExport OV_INTERFACE::*pfnExport) {
  // params knows only what to expect at this point: pParams goes to RunMethod, not to it. The
  // values behind pIssuer and pSerial can therefore be read inside Call, but not in this
  // function's own body.
  RPCMethodParams params;
  const RPCParam* pIssuer = params.Secret(kRPCMaxIssuer);
  const RPCParam* pSerial = params.Secret(kRPCMaxSerial);
  RPCBytesOutput out;
  RPCMethodSteps steps = StepsOf(&params);
  // The lambda captures locals by reference. That holds because RunMethod is called before this
  // function returns, while params and out still exist.
  steps.Call = [&](const OV_INTERFACE* p) {
    // The member pointer lets one body serve each export of this signature. An export with other
    // parameters does not convert to CertificateBytesExport and fails to compile at the caller.
    return (p->*pfnExport)(ParamText(pIssuer), ParamText(pSerial), nullptr, &out.pbData, &out.cbData);
  };
  out.Into(&steps, pMessage, pResult);
  return pService->RunMethod(pMessage, pParams, pResult, steps);
}

// Certificates into the store, while the page may change it.
using SaveExport = decltype(OV_INTERFACE::OVSaveCertificate);

DWORD RunSave(OVSignRPC* pService, JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult,
              SaveExport OV_INTERFACE::*pfnExport) {
  RPCMethodParams params;
  const RPCParam* pCertificates = params.Bytes();
  RPCMethodSteps steps = StepsOf(&params);
  // The group travels with the steps because refusing the call is RunMethod's work; nothing in
  // Call tests it. A storing method that shares this helper gets the same rule.
  steps.dwForbiddenGroup = kSignWebFileStore;
  steps.Call = [&](const OV_INTERFACE* p) {
    return (p->*pfnExport)(ParamBytes(pCertificates), ParamLength(pCertificates));
  };
  return pService->RunMethod(pMessage, pParams, pResult, steps);
}

// A certificate's description, of the store's certificate of an issuer and
// serial or of one the page gives; Output is one of the record outputs.
template <class Output, class Export>
DWORD RunDescription(OVSignRPC* pService, JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult,
                     Export OV_INTERFACE::*pfnExport) {
  RPCMethodParams params;
  Output certificate;
  const RPCParam* pFirst = nullptr;
  const RPCParam* pSerial = nullptr;
  // The choice is made from the export's type, not its name, while compiling. The two signatures
  // listed take issuer and serial; any other type goes to the branch that passes encoded bytes,
  // and fails to compile if it does not take them.
  constexpr bool bByName = std::is_same_v<Export, decltype(OV_INTERFACE::OVGetCertificateInfo)> ||
                           std::is_same_v<Export, decltype(OV_INTERFACE::OVGetCertificateInfoEx)>;
  // This branch must agree with the one inside Call: what is declared here is what is read there.
  // In the bytes case pSerial stays null and is never used.
  if constexpr (bByName) {
    pFirst = params.Secret(kRPCMaxIssuer);
    pSerial = params.Secret(kRPCMaxSerial);
  } else {
    pFirst = params.Bytes();
  }
  RPCMethodSteps steps = StepsOf(&params);
  steps.Call = [&](const OV_INTERFACE* p) {
    // if constexpr drops the branch that does not fit, which is required here: a call with the
    // wrong arguments for Export would not compile even if it never ran.
    if constexpr (bByName)
      return (p->*pfnExport)(ParamText(pFirst), ParamText(pSerial), certificate.Target());
    else
      return (p->*pfnExport)(ParamBytes(pFirst), ParamLength(pFirst), certificate.Target());
  };
  certificate.Into(&steps, pMessage, pResult);
  return pService->RunMethod(pMessage, pParams, pResult, steps);
}

}  // namespace

DWORD OVSignRPC::OnShowCertificates(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  // A lambda without captures converts to the plain function pointer RunDialog takes. Adding a
  // capture here would break that conversion.
  return RunDialog(this, pMessage, pParams, pResult, [](const OV_INTERFACE* p) { p->OVShowCertificates(); });
}

DWORD OVSignRPC::OnShowCRLs(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  return RunDialog(this, pMessage, pParams, pResult, [](const OV_INTERFACE* p) { p->OVShowCRLs(); });
}

DWORD OVSignRPC::OnGetCertificate(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  return RunCertificateBytes(this, pMessage, pParams, pResult, &OV_INTERFACE::OVGetCertificate);
}

DWORD OVSignRPC::OnCheckCertificateByIssuerAndSerial(JSONRPCMessage* pMessage, IRPCArray* pParams,
                                                     IRPCItem* pResult) {
  // The check export has the signature of OVGetCertificate and fills the same byte output, so this
  // method answers with a certificate's bytes too, not merely with success.
  return RunCertificateBytes(this, pMessage, pParams, pResult, &OV_INTERFACE::OVCheckCertificateByIssuerAndSerial);
}

DWORD OVSignRPC::OnSaveCertificate(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  return RunSave(this, pMessage, pParams, pResult, &OV_INTERFACE::OVSaveCertificate);
}

DWORD OVSignRPC::OnSaveCertificates(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  return RunSave(this, pMessage, pParams, pResult, &OV_INTERFACE::OVSaveCertificates);
}

DWORD OVSignRPC::OnGetCertificateInfo(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  // Output is named here and Export is deduced from the member pointer. The two must fit: this
  // export fills a record in place, while the Ex exports make one and need
  // CertificateInfoExOutput.
  return RunDescription<CertificateInfoOutput>(this, pMessage, pParams, pResult, &OV_INTERFACE::OVGetCertificateInfo);
}

DWORD OVSignRPC::OnGetCertificateInfoEx(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  return RunDescription<CertificateInfoExOutput>(this, pMessage, pParams, pResult,
                                                 &OV_INTERFACE::OVGetCertificateInfoEx);
}

DWORD OVSignRPC::OnParseCertificate(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  return RunDescription<CertificateInfoOutput>(this, pMessage, pParams, pResult, &OV_INTERFACE::OVParseCertificate);
}

DWORD OVSignRPC::OnParseCertificateEx(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  return RunDescription<CertificateInfoExOutput>(this, pMessage, pParams, pResult,
                                                 &OV_INTERFACE::OVParseCertificateEx);
}

DWORD OVSignRPC::OnSelectCertificateInfo(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  OwnerInfoOutput owner;
  RPCMethodSteps steps;
  // The page passes nothing, so the steps are built without StepsOf and a params object. The owner
  // record is filled by the call and freed by the step that Into sets.
  steps.Call = [&](const OV_INTERFACE* p) { return p->OVSelectCertificateInfo(&owner.info); };
  owner.Into(&steps, pMessage, pResult);
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnGetCertificatesCount(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pType = params.Number();
  const RPCParam* pSubType = params.Number();
  CountOutput count;
  RPCMethodSteps steps = StepsOf(&params);
  steps.Call = [&](const OV_INTERFACE* p) {
    // The count is written to the output object, whose Write step reads it after this call has
    // returned.
    return p->OVGetCertificatesCount(ParamNumber(pType), ParamNumber(pSubType), &count.dwCount);
  };
  count.Into(&steps, pResult);
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnEnumCertificates(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pType = params.Number();
  const RPCParam* pSubType = params.Number();
  const RPCParam* pIndex = params.Number();
  OwnerInfoOutput owner;
  RPCMethodSteps steps = StepsOf(&params);
  steps.Call = [&](const OV_INTERFACE* p) {
    return p->OVEnumCertificates(ParamNumber(pType), ParamNumber(pSubType), ParamNumber(pIndex), &owner.info);
  };
  // A page walks the store by raising the index until it runs past the last entry. This value
  // tells RunMethod how to answer that end, so that it need not look like an ordinary failure.
  // OnEnumCRLs does the same.
  steps.dwEndOfEnumeration = RPC_ENUM_NULL_RESULT;
  owner.Into(&steps, pMessage, pResult);
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnCheckCertificate(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pCertificate = params.Bytes();
  RPCMethodSteps steps = StepsOf(&params);
  // The library's code is the whole answer: with no Write and no Free step, the page learns only
  // whether the check passed or why it did not.
  steps.Call = [&](const OV_INTERFACE* p) {
    return p->OVCheckCertificate(ParamBytes(pCertificate), ParamLength(pCertificate));
  };
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnSaveCertificatesEx(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pCertificates = params.Bytes();
  const RPCParam* pMore = params.Bytes(TRUE);
  RPCMethodSteps steps = StepsOf(&params);
  steps.dwForbiddenGroup = kSignWebFileStore;
  steps.Call = [&](const OV_INTERFACE* p) {
    // The second set is optional. Its cbLength is used only when the argument is not null;
    // otherwise the length is 0, so pointer and length describe the same absent data.
    return p->OVSaveCertificatesEx(ParamBytes(pCertificates), pCertificates->cbLength, ParamBytes(pMore),
                                   pMore->bIsNull ? 0 : pMore->cbLength);
  };
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnGetCertificatesFromLDAPByEDRPOUCode(JSONRPCMessage* pMessage, IRPCArray* pParams,
                                                       IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pCode = params.Secret(kMaxCode);
  const RPCParam* pType = params.Number();
  const RPCParam* pSubType = params.Number();
  const RPCParam* pServers = params.Texts(TRUE);
  const RPCParam* pPorts = params.Texts(TRUE);
  RPCBytesOutput out;
  RPCMethodSteps steps = StepsOf(&params);
  steps.Call = [&](const OV_INTERFACE* p) {
    // Both lists may be null. The same two pointers go to the check and then to the export, so the
    // servers that were checked are the ones the library is asked to use.
    const char* pszServers = pServers->bIsNull ? nullptr : pServers->value.pszMultiString;
    const char* pszPorts = pPorts->bIsNull ? nullptr : pPorts->value.pszMultiString;
    // The check needs the library's settings, so it stands inside Call, where p is at hand, and
    // before the export that connects. The DWORD cast gives both returns one type, which the
    // lambda's deduced return type requires.
    if (!IsLDAPServerAllowed(p, pszServers, pszPorts))
      return DWORD(OV_ERROR_BAD_PARAMETER);
    return p->OVGetCertificatesFromLDAPByEDRPOUCode(ParamText(pCode), ParamNumber(pType), ParamNumber(pSubType),
                                                    pszServers, pszPorts, &out.pbData, &out.cbData);
  };
  out.Into(&steps, pMessage, pResult);
  return RunMethod(pMessage, pParams, pResult, steps);
}

namespace {

// GetCertificateByEmail and GetCertificateByNBUCode: the lookup gives the
// issuer and serial, whose extended record is the result.
using CertificateLookup = decltype(OV_INTERFACE::OVGetCertificateByEMail);

// Two library calls in one Call step: the lookup turns the key into an issuer and serial, and
// these name the certificate whose record is fetched. cchKey is the one limit that differs between
// the methods, 128 for an e-mail and 6 for an NBU code.
DWORD RunLookup(OVSignRPC* pService, JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult, DWORD cchKey,
                CertificateLookup OV_INTERFACE::*pfnLookup) {
  RPCMethodParams params;
  const RPCParam* pKey = params.Secret(cchKey);
  const RPCParam* pType = params.Number();
  const RPCParam* pSubType = params.Number();
  const RPCParam* pTime = params.Time();
  FoundCertificate found;
  CertificateInfoExOutput certificate;
  RPCMethodSteps steps = StepsOf(&params);
  steps.Call = [&](const OV_INTERFACE* p) {
    const DWORD dwCode = (p->*pfnLookup)(ParamText(pKey), ParamNumber(pType), ParamNumber(pSubType), ParamTime(pTime),
                                       found.szIssuer, found.szSerial);
    // A failed lookup returns its own code, so the page learns the reason and the second call
    // never runs on texts that were not found.
    if (dwCode != 0)
      return dwCode;
    // The last place of each buffer is closed whatever the lookup wrote, so the next call cannot
    // read past the array. A shorter text keeps its own earlier NUL and is unchanged.
    found.szIssuer[kRPCMaxIssuer] = '\0';
    found.szSerial[kRPCMaxSerial] = '\0';
    // The record lands in the output object, so the Free step set by Into gives it back like that
    // of any other description.
    return p->OVGetCertificateInfoEx(found.szIssuer, found.szSerial, &certificate.pInfo);
  };
  certificate.Into(&steps, pMessage, pResult);
  return pService->RunMethod(pMessage, pParams, pResult, steps);
}

}  // namespace

DWORD OVSignRPC::OnGetCertificateByEmail(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  return RunLookup(this, pMessage, pParams, pResult, kMaxEMail, &OV_INTERFACE::OVGetCertificateByEMail);
}

DWORD OVSignRPC::OnGetCertificateByNBUCode(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  return RunLookup(this, pMessage, pParams, pResult, kMaxNBUCode, &OV_INTERFACE::OVGetCertificateByNBUCode);
}

DWORD OVSignRPC::OnGetReceiversCertificates(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  CertificateInfoList* pList = nullptr;
  RPCMethodSteps steps;
  steps.Call = [&](const OV_INTERFACE* p) { return p->OVGetReceiversCertificates(&pList); };
  steps.Write = [&] { return WriteCertificateInfoExList(pMessage, pList, GetStringEncoding(), pResult); };
  // This list has its own free export, so it cannot be put in CertificateEntries, which would give
  // it to OVFreeCertificates. The null test covers a call that handed out no list.
  steps.Free = [&](const OV_INTERFACE* p) {
    if (pList != nullptr)
      p->OVFreeReceiversCertificates(pList);
    pList = nullptr;
  };
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnGetCertificates(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pType = params.Number();
  const RPCParam* pSubType = params.Number();
  // pList stays null in this method, so each record that OVEnumCertificatesEx hands out is owned
  // by its entry and freed with it.
  CertificateEntries list;
  RPCMethodSteps steps = StepsOf(&params);
  steps.Call = [&](const OV_INTERFACE* p) {
    DWORD dwCount = 0;
    // The if declares dwCode and enters on any nonzero value, so a store that cannot be counted
    // gives the library's code instead of an empty array.
    if (const DWORD dwCode = p->OVGetCertificatesCount(ParamNumber(pType), ParamNumber(pSubType), &dwCount))
      return dwCode;
    // A store that shrank since it was counted ends the list with the
    // library's code, like any other failure.
    return list.Collect(p, dwCount, [&](DWORD i, CertificateEntry* e) {
      // Collect raises i from 0 to dwCount - 1, so a count of 5 asks for 0 to 4. Each call hands
      // out both the record and the encoded bytes, which go back to the library separately.
      return p->OVEnumCertificatesEx(ParamNumber(pType), ParamNumber(pSubType), 0, 0, i, &e->pInfo, &e->pbData,
                                     &e->cbData);
    });
  };
  list.Into(&steps, pMessage, pResult);
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnGetCertificateByFingerprint(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pFingerprint = params.Text();
  CertificateEntry found;
  RPCMethodSteps steps = StepsOf(&params);
  steps.Call = [&](const OV_INTERFACE* p) {
    return p->OVGetCertificateByFingerprint(ParamText(pFingerprint), &found.pInfo, &found.pbData, &found.cbData);
  };
  steps.Write = [&] {
    return WriteCertificate(pMessage, found.pInfo, found.pbData, found.cbData, GetStringEncoding(), pResult);
  };
  // The single entry is not part of any list, so true is passed and both its record and its bytes
  // are freed.
  steps.Free = [&](const OV_INTERFACE* p) { FreeEntry(p, &found, true); };
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnGetCertificatesByEDRPOUAndDRFOCode(JSONRPCMessage* pMessage, IRPCArray* pParams,
                                                      IRPCItem* pResult) {
  RPCMethodParams params;
  // Either code may be null, so a page can search by one of them alone.
  const RPCParam* pEDRPOU = params.Secret(kMaxCode, TRUE);
  const RPCParam* pDRFO = params.Secret(kMaxCode, TRUE);
  CertificateEntries list;
  RPCMethodSteps steps = StepsOf(&params);
  steps.Call = [&](const OV_INTERFACE* p) {
    // The export writes straight into list.pList. From then on the records belong to the list, and
    // the entries own only the encoded bytes fetched below.
    if (const DWORD dwCode = p->OVGetCertificatesByEDRPOUAndDRFOCode(ParamText(pEDRPOU), ParamText(pDRFO), 0, 0, 0,
                                                                     nullptr, &list.pList))
      return dwCode;
    // A null list counts as no certificates, which ends as an empty array and not as an error.
    const DWORD dwCount = list.pList != nullptr ? list.pList->count : 0;
    return list.Collect(p, dwCount, [&](DWORD i, CertificateEntry* e) {
      // The pointer is borrowed from the list. The list carries no encoded certificate, so the
      // bytes are fetched with a second call by the record's issuer and serial.
      e->pInfo = list.pList->items[i];
      // A null item turns into a code, which makes Collect give back the bytes taken so far and
      // the list. One bad item thus fails the whole method rather than leaving a gap in the array.
      return e->pInfo == nullptr ? DWORD(OV_ERROR_BAD_CERTIFICATE)
                                 : p->OVGetCertificate(e->pInfo->issuer, e->pInfo->serial, nullptr, &e->pbData,
                                                       &e->cbData);
    });
  };
  list.Into(&steps, pMessage, pResult);
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnGetCRLsCount(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  CountOutput count;
  RPCMethodSteps steps;
  steps.Call = [&](const OV_INTERFACE* p) { return p->OVGetCRLsCount(&count.dwCount); };
  count.Into(&steps, pResult);
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnEnumCRLs(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pIndex = params.Number();
  // Zeroed and held for the whole method, as Call fills it, Write reads it and Free gives back
  // what the library attached to it. The steps hold references, so it must be declared outside
  // them.
  OrvelCRLInfo info = {};
  RPCMethodSteps steps = StepsOf(&params);
  steps.Call = [&](const OV_INTERFACE* p) { return p->OVEnumCRLs(ParamNumber(pIndex), &info); };
  steps.dwEndOfEnumeration = RPC_ENUM_NULL_RESULT;
  steps.Write = [&] { return WriteCRLInfo(pMessage, &info, pResult); };
  steps.Free = [&](const OV_INTERFACE* p) { p->OVFreeCRLInfo(&info); };
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnGetCRLDetailedInfo(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pIssuer = params.Secret(kRPCMaxIssuer);
  const RPCParam* pNumber = params.Number();
  OrvelCRLDetailedInfo info = {};
  RPCMethodSteps steps = StepsOf(&params);
  // The issuer text and the number together name the CRL. The library fills the record in place,
  // and it has its own free export, which differs from that of OnEnumCRLs.
  steps.Call = [&](const OV_INTERFACE* p) {
    return p->OVGetCRLDetailedInfo(ParamText(pIssuer), ParamNumber(pNumber), &info);
  };
  steps.Write = [&] { return WriteCRLDetailedInfo(pMessage, &info, pResult); };
  steps.Free = [&](const OV_INTERFACE* p) { p->OVFreeCRLDetailedInfo(&info); };
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnSaveCRL(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pFull = params.Boolean();
  const RPCParam* pCRL = params.Bytes();
  RPCMethodSteps steps = StepsOf(&params);
  steps.Call = [&](const OV_INTERFACE* p) {
    // Any nonzero value becomes exactly TRUE, so a comparison with TRUE on the other side gives
    // the right answer.
    return p->OVSaveCRL(pFull->value.dwValue != 0 ? TRUE : FALSE, ParamBytes(pCRL), ParamLength(pCRL));
  };
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnGetTSPByAccessInfo(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pAlgorithm = params.Number();
  const RPCParam* pHash = params.Text();
  const RPCParam* pAddress = params.Secret(kMaxServerAddress);
  const RPCParam* pPort = params.Secret(kMaxServerPort);
  RPCBytesOutput out;
  RPCMethodSteps steps = StepsOf(&params);
  steps.Call = [&](const OV_INTERFACE* p) {
    // Refused before OVGetTSPByAccessInfo can connect. The check and the export read the same two
    // parameters, so the address that passed is the one used; keep them together when changing
    // either.
    if (!IsTSPServerAllowed(p, ParamText(pAddress), ParamText(pPort)))
      return DWORD(OV_ERROR_BAD_PARAMETER);
    return p->OVGetTSPByAccessInfo(ParamNumber(pAlgorithm), ParamText(pHash), nullptr, 0, ParamText(pAddress),
                                   ParamText(pPort), &out.pbData, &out.cbData);
  };
  out.Into(&steps, pMessage, pResult);
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnCheckTSP(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pTSP = params.Bytes();
  const RPCParam* pAlgorithm = params.Number();
  const RPCParam* pHash = params.Text(TRUE);
  RPCMethodSteps steps = StepsOf(&params);
  steps.Call = [&](const OV_INTERFACE* p) {
    // The stamp is checked from the bytes the page gave and names no server, so no allowed-server
    // test comes before the call.
    return p->OVCheckTSP(ParamBytes(pTSP), ParamLength(pTSP), ParamNumber(pAlgorithm), ParamText(pHash), nullptr, 0);
  };
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnGetOCSPResponseByAccessInfo(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pCertificate = params.Bytes();
  const RPCParam* pAddress = params.Secret(kMaxServerAddress);
  const RPCParam* pPort = params.Secret(kMaxServerPort);
  RPCBytesOutput out;
  RPCMethodSteps steps = StepsOf(&params);
  steps.Call = [&](const OV_INTERFACE* p) {
    if (!IsOCSPServerAllowed(p, ParamText(pAddress), ParamText(pPort)))
      return DWORD(OV_ERROR_BAD_PARAMETER);
    // This export gives its length as 64 bits, while the byte output holds a DWORD, so it needs a
    // variable of its own. It starts at 0, which leaves the length 0 when the call does not set
    // it.
    ULONGLONG qwResponse = 0;
    const DWORD dwCode = p->OVGetOCSPResponseByAccessInfo(ParamBytes(pCertificate), pCertificate->cbLength,
                                                          ParamText(pAddress), ParamText(pPort), &out.pbData,
                                                          &qwResponse);
    // The length has to be copied before returning, as the Write step set by Into reads out after
    // Call has ended and qwResponse is gone.
    out.cbData = static_cast<DWORD>(qwResponse);
    return dwCode;
  };
  out.Into(&steps, pMessage, pResult);
  return RunMethod(pMessage, pParams, pResult, steps);
}

DWORD OVSignRPC::OnCheckOCSPResponse(JSONRPCMessage* pMessage, IRPCArray* pParams, IRPCItem* pResult) {
  RPCMethodParams params;
  const RPCParam* pResponse = params.Bytes();
  // The time may be null, unlike in the lookups by e-mail and NBU code, where the page must give
  // one.
  const RPCParam* pTime = params.Time(TRUE);
  RPCMethodSteps steps = StepsOf(&params);
  steps.Call = [&](const OV_INTERFACE* p) {
    return p->OVCheckOCSPResponse(ParamBytes(pResponse), pResponse->cbLength, ParamTime(pTime));
  };
  return RunMethod(pMessage, pParams, pResult, steps);
}

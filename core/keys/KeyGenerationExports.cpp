// The exports that make a new private key with its certificate requests.

#include <cstring>
#include <string>
#include <vector>

#include "SecureWipe.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "formats/SPKIFormatsText.h"
#include "frame/ExportGuard.h"
#include "frame/FrameText.h"
#include "frame/LibraryState.h"
#include "frame/OperatorMessages.h"
#include "keys/CurrentPrivateKey.h"
#include "keys/KeyGeneration.h"
#include "keys/PrivateKeyGeneration.h"
#include "keys/PrivateKeyOpening.h"
#include "ovsign.h"

namespace {

// The longest extended-key-usage text taken.
const size_t kMaxExtKeyUsages = 8192;

// One blob output of an export: a data pointer and a length, both null or
// both given.
struct BlobOut {
  BYTE** ppData;
  DWORD* pdwLength;
  Blob blob = {0, nullptr};
  BlobOut(BYTE** p, DWORD* pdw) : ppData(p), pdwLength(pdw) {
    if (ppData) *ppData = nullptr;
    if (pdwLength) *pdwLength = 0;
  }
  bool Asked() const { return ppData != nullptr && pdwLength != nullptr; }
  bool Bad() const { return (ppData == nullptr) != (pdwLength == nullptr); }
  Blob* Target() { return Asked() ? &blob : nullptr; }
  // Hands the library memory to the caller, who frees it with OVFreeMemory.
  void HandOver() {
    if (!Asked() || blob.data == nullptr) return;
    *ppData = blob.data;
    *pdwLength = (DWORD)blob.length;
    blob = {0, nullptr};
  }
  ~BlobOut() {
    if (blob.data != nullptr && ThePKIFormats() != nullptr) ThePKIFormats()->FreeBlob(&blob);
  }
};

struct GenerationArguments {
  OrvelKeyMedia* pKeyMedia;
  BOOL bFormat;
  DWORD dwDSTUType, dwSignKind, dwKEPKind;
  const char* pszDSTUPath;
  DWORD dwInternational, dwRSAKind;
  const char* pszRSAPath;
  DWORD dwECDSAKind;
  const char* pszECDSAPath;
  const OrvelInfo* pInfo;
  const char* pszExtKeyUsages;
  BlobOut container, keyInfo, sign, kep, rsa, ecdsa;
  char* pszSignName;
  char* pszKEPName;
  char* pszRSAName;
  char* pszECDSAName;
};

// The extended key usages of a ";"-separated text (at most 8192 characters
// are read); empty pieces are skipped.
std::vector<std::string> SplitExtKeyUsages(const char* pszText) {
  std::vector<std::string> out;
  if (pszText == nullptr) return out;
  const std::string text(pszText, strnlen(pszText, kMaxExtKeyUsages));
  size_t at = 0;
  while (at <= text.size()) {
    size_t end = text.find(';', at);
    if (end == std::string::npos) end = text.size();
    if (end > at) out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// The subject of the user information: the country is "UA" below version 3
// or when none is given.
std::string InfoSubject(SPKIFormats* pFormats, const OrvelInfo& info) {
  const std::string country =
      info.version >= 3 && strnlen(info.country, sizeof info.country) != 0
          ? std::string(info.country, strnlen(info.country, sizeof info.country))
          : std::string("UA");
  std::vector<char> name(kSPKINameChars, 0);
  pFormats->MakeDistinguishedName("", country.c_str(), info.state, info.locality, info.organization, info.orgUnit,
                                  info.commonName, info.surname, info.givenname, info.title, name.data());
  return name.data();
}

// Rebuilds each request the core made with the owner's subject, names and
// codes, signed again by the new key. 0, or 33 with the request's text.
DWORD RebuildRequests(IPKIPrivateKey* pKey, const OrvelInfo& info, const std::vector<std::string>& usages,
                      GenerationArguments& a, BOOL bSilent) {
  SPKIFormats* pFormats = ThePKIFormats();
  if (pFormats == nullptr) return 1;
  // A copy with every text ended inside its field, whatever the caller left.
  OrvelInfo own = info;
  auto end = [](char* p, size_t n) { p[n - 1] = '\0'; };
  end(own.commonName, sizeof own.commonName), end(own.locality, sizeof own.locality);
  end(own.state, sizeof own.state), end(own.organization, sizeof own.organization);
  end(own.orgUnit, sizeof own.orgUnit), end(own.title, sizeof own.title), end(own.street, sizeof own.street);
  end(own.phone, sizeof own.phone), end(own.surname, sizeof own.surname);
  end(own.givenname, sizeof own.givenname), end(own.EMail, sizeof own.EMail), end(own.DNS, sizeof own.DNS);
  end(own.EDRPOUCode, sizeof own.EDRPOUCode), end(own.DRFOCode, sizeof own.DRFOCode);
  end(own.NBUCode, sizeof own.NBUCode), end(own.SPFMCode, sizeof own.SPFMCode);
  end(own.OCode, sizeof own.OCode), end(own.OUCode, sizeof own.OUCode), end(own.userCode, sizeof own.userCode);
  end(own.UPN, sizeof own.UPN);
  // Fields a version lacks count as empty.
  if (own.version < 2) own.UNZR[0] = '\0';
  end(own.UNZR, sizeof own.UNZR);
  if (own.version < 3) own.country[0] = '\0';
  end(own.country, sizeof own.country);

  const std::string subject = InfoSubject(pFormats, own);
  const LPCSTR oids[] = {"1.2.804.2.1.1.1.11.1.4.2.1", "1.2.804.2.1.1.1.11.1.4.1.1", "1.2.804.2.1.1.1.11.1.4.3.1",
                         "1.2.804.2.1.1.1.11.1.4.4.1", "1.2.804.2.1.1.1.11.1.4.5.1", "1.2.804.2.1.1.1.11.1.4.6.1",
                         "1.2.804.2.1.1.1.11.1.4.7.1", "1.2.804.2.1.1.1.11.1.4.11.1"};
  const LPCSTR codes[] = {own.EDRPOUCode, own.DRFOCode, own.NBUCode, own.SPFMCode,
                          own.OCode,      own.OUCode,   own.userCode, own.UNZR};
  std::string list;
  for (const std::string& u : usages) list += u + '\0';
  list += '\0';
  const char* pszUsages = usages.empty() ? nullptr : list.c_str();

  struct Rebuilt {
    BlobOut* pOut;
    uint32_t dwBoth, dwAgreement;
    const char* pszText;
  } const rows[] = {
      {&a.sign, a.kep.blob.data == nullptr ? 1u : 0u, 0,
       OV_TEXT("Виникла помилка при генерації запиту на формування сертифікату з відкритим ключем ЕЦП")},
      {&a.kep, 0, 1,
       OV_TEXT("Виникла помилка при генерації запиту на формування сертифікату з відкритим ключем протоколу "
               "розподілу")},
      {&a.rsa, 1, 0, OV_TEXT("Виникла помилка при генерації запиту на формування сертифікату з відкритим ключем RSA")},
      {&a.ecdsa, 1, 0,
       OV_TEXT("Виникла помилка при генерації запиту на формування сертифікату з відкритим ключем ECDSA")},
  };
  for (const Rebuilt& r : rows) {
    if (r.pOut->blob.data == nullptr) continue;
    Blob rebuilt = {0, nullptr};
    if (!pFormats->BuildGeneratedKeyRequest(pKey, &r.pOut->blob, subject.c_str(), own.street, own.phone, own.DNS,
                                            own.EMail, own.UPN, 8, oids, codes, pszUsages, 1, r.dwBoth,
                                            r.dwAgreement, &rebuilt)) {
      ReportError(r.pszText, 33, bSilent);
      return 33;
    }
    pFormats->FreeBlob(&r.pOut->blob);
    r.pOut->blob = rebuilt;
  }
  return 0;
}

// Every output made so far, freed.
void DropOutputs(GenerationArguments& a) {
  for (BlobOut* p : {&a.container, &a.keyInfo, &a.sign, &a.kep, &a.rsa, &a.ecdsa})
    if (p->blob.data != nullptr && ThePKIFormats() != nullptr) ThePKIFormats()->FreeBlob(&p->blob);
}

DWORD GenerateThroughCore(GenerationArguments& a) {
  const BOOL bSilent = TheLibraryState().UIMode() ? FALSE : TRUE;
  if (a.pInfo != nullptr && (a.pInfo->version < 1 || a.pInfo->version > 3)) {
    ReportError(OV_TEXT("Виникла помилка при генерації особистого ключа"), 2, bSilent);
    return 2;
  }
  for (const BlobOut* p : {&a.container, &a.keyInfo, &a.sign, &a.kep, &a.rsa, &a.ecdsa})
    if (p->Bad()) return 2;
  const std::vector<std::string> usages = SplitExtKeyUsages(a.pszExtKeyUsages);
  if (a.pKeyMedia != nullptr && !a.container.Asked() && a.bFormat) {
    // Formatting is the caller's explicit word to replace what is there, and must succeed.
    if (DWORD r = OVSetKeyMediaPassword(a.pKeyMedia)) return r;
  }
  PrivateKeyGeneration g;
  g.dwKeyKind = OV_KEY_KIND_USER;
  g.bChooseMedium = a.pKeyMedia == nullptr ? TRUE : FALSE;
  if (a.pKeyMedia != nullptr) {
    g.dwTypeIndex = a.pKeyMedia->dwTypeIndex;
    g.dwDevIndex = a.pKeyMedia->dwDevIndex;
    g.pszPassword = a.pKeyMedia->szPassword;
  }
  g.dwDSTUKeyType = a.dwDSTUType;
  // Kinds above 3 are raised by one: 4 names the parameter file.
  g.dwSignatureKind = a.dwSignKind > 3 ? a.dwSignKind + 1 : a.dwSignKind;
  if (a.dwSignKind == 0 || a.dwSignKind > 4) g.dwSignatureKind = 0;
  g.dwKeyAgreementKind = a.dwKEPKind;
  g.pszDSTUDirectory = a.pszDSTUPath;
  g.dwInternational = a.dwInternational;
  g.dwRSAKind = a.dwRSAKind;
  g.pszRSADirectory = a.pszRSAPath;
  g.dwECDSAKind = a.dwECDSAKind;
  g.pszECDSADirectory = a.pszECDSAPath;
  g.pContainer = a.container.Target();
  g.bContainerAsData = a.container.Asked() ? TRUE : FALSE;
  g.pKeyInfo = a.keyInfo.Target();
  g.pSignatureRequest = a.sign.Target();
  g.pszSignatureRequestName = a.pszSignName;
  g.pKeyAgreementRequest = a.kep.Target();
  g.pszKeyAgreementRequestName = a.pszKEPName;
  g.pRSARequest = a.rsa.Target();
  g.pszRSARequestName = a.pszRSAName;
  g.pECDSARequest = a.ecdsa.Target();
  g.pszECDSARequestName = a.pszECDSAName;
  g.bSilent = bSilent;
  g.bAddValueToNames = TRUE;
  g.bOverwrite = a.bFormat;
  IPKIPrivateKey* pNewKey = nullptr;
  if (a.pInfo != nullptr) g.ppKey = &pNewKey;
  // The new key may hold its medium's device: it goes with the key.
  if (DWORD r = GeneratePrivateKeyCore(g)) {
    ReleasePrivateKey(pNewKey);
    return r;
  }
  if (a.pInfo != nullptr) {
    const DWORD r = pNewKey != nullptr ? RebuildRequests(pNewKey, *a.pInfo, usages, a, bSilent) : 33;
    ReleasePrivateKey(pNewKey);
    if (r != 0) {
      DropOutputs(a);
      if (const HeldKey current = HoldCurrentPrivateKey(); current.Key() != nullptr)
        BindPrivateKeyToProviders(current.Key());
      return r;
    }
  }
  // The providers carry the current key's device again.
  if (const HeldKey current = HoldCurrentPrivateKey(); current.Key() != nullptr)
    BindPrivateKeyToProviders(current.Key());
  for (BlobOut* p : {&a.container, &a.keyInfo, &a.sign, &a.kep, &a.rsa, &a.ecdsa}) p->HandOver();
  return 0;
}

}  // namespace

OVSIGN_API OVErrorCode OVGeneratePrivateKey2(
    OrvelKeyMedia* pKeyMedia, BOOL bFormat, DWORD dwDSTUType, DWORD dwSignKind, DWORD dwKEPKind,
    const char* pszDSTUParametersPath, DWORD dwInternational, DWORD dwRSAKind, const char* pszRSAParametersPath,
    DWORD dwECDSAKind, const char* pszECDSAParametersPath, const OrvelInfo* pInfo, const char* pszExtKeyUsages,
    BYTE** ppContainer, DWORD* pdwContainerLength, BYTE** ppKeyInfo, DWORD* pdwKeyInfoLength,
    BYTE** ppSignRequest, DWORD* pdwSignRequestLength, char* pszSignRequestName, BYTE** ppKEPRequest,
    DWORD* pdwKEPRequestLength, char* pszKEPRequestName, BYTE** ppRSARequest, DWORD* pdwRSARequestLength,
    char* pszRSARequestName, BYTE** ppECDSARequest, DWORD* pdwECDSARequestLength, char* pszECDSARequestName) {
  return OVExport([&]() -> DWORD {
    GenerationArguments a{pKeyMedia,
                          bFormat,
                          dwDSTUType,
                          dwSignKind,
                          dwKEPKind,
                          pszDSTUParametersPath,
                          dwInternational,
                          dwRSAKind,
                          pszRSAParametersPath,
                          dwECDSAKind,
                          pszECDSAParametersPath,
                          pInfo,
                          pszExtKeyUsages,
                          {ppContainer, pdwContainerLength},
                          {ppKeyInfo, pdwKeyInfoLength},
                          {ppSignRequest, pdwSignRequestLength},
                          {ppKEPRequest, pdwKEPRequestLength},
                          {ppRSARequest, pdwRSARequestLength},
                          {ppECDSARequest, pdwECDSARequestLength},
                          pszSignRequestName,
                          pszKEPRequestName,
                          pszRSARequestName,
                          pszECDSARequestName};
    return GenerateThroughCore(a);
  });
}

OVSIGN_API OVErrorCode OVGeneratePrivateKeyEx(
    OrvelKeyMedia* pKeyMedia, BOOL bFormat, DWORD dwDSTUType, DWORD dwSignKind, DWORD dwKEPKind,
    const char* pszDSTUParametersPath, DWORD dwInternational, DWORD dwRSAKind, const char* pszRSAParametersPath,
    const OrvelInfo* pInfo, const char* pszExtKeyUsages, BYTE** ppContainer, DWORD* pdwContainerLength,
    BYTE** ppKeyInfo, DWORD* pdwKeyInfoLength, BYTE** ppSignRequest, DWORD* pdwSignRequestLength,
    char* pszSignRequestName, BYTE** ppKEPRequest, DWORD* pdwKEPRequestLength, char* pszKEPRequestName,
    BYTE** ppRSARequest, DWORD* pdwRSARequestLength, char* pszRSARequestName) {
  return OVGeneratePrivateKey2(pKeyMedia, bFormat, dwDSTUType, dwSignKind, dwKEPKind, pszDSTUParametersPath,
                               dwInternational, dwRSAKind, pszRSAParametersPath, 0, nullptr, pInfo, pszExtKeyUsages,
                               ppContainer, pdwContainerLength, ppKeyInfo, pdwKeyInfoLength, ppSignRequest,
                               pdwSignRequestLength, pszSignRequestName, ppKEPRequest, pdwKEPRequestLength,
                               pszKEPRequestName, ppRSARequest, pdwRSARequestLength, pszRSARequestName, nullptr,
                               nullptr, nullptr);
}

OVSIGN_API OVErrorCode OVGeneratePrivateKey(
    OrvelKeyMedia* pKeyMedia, DWORD dwDSTUType, DWORD dwSignKind, DWORD dwKEPKind, const char* pszDSTUParametersPath,
    DWORD dwInternational, DWORD dwRSAKind, const char* pszRSAParametersPath, BYTE** ppContainer,
    DWORD* pdwContainerLength, BYTE** ppKeyInfo, DWORD* pdwKeyInfoLength, BYTE** ppSignRequest,
    DWORD* pdwSignRequestLength, char* pszSignRequestName, BYTE** ppKEPRequest, DWORD* pdwKEPRequestLength,
    char* pszKEPRequestName, BYTE** ppRSARequest, DWORD* pdwRSARequestLength, char* pszRSARequestName) {
  return OVGeneratePrivateKeyEx(pKeyMedia, FALSE, dwDSTUType, dwSignKind, dwKEPKind, pszDSTUParametersPath,
                                dwInternational, dwRSAKind, pszRSAParametersPath, nullptr, nullptr, ppContainer,
                                pdwContainerLength, ppKeyInfo, pdwKeyInfoLength, ppSignRequest, pdwSignRequestLength,
                                pszSignRequestName, ppKEPRequest, pdwKEPRequestLength, pszKEPRequestName, ppRSARequest,
                                pdwRSARequestLength, pszRSARequestName);
}

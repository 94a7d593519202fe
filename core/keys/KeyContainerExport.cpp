// Key containers and PFX files made from the keys of an opened key object,
// and a key saved back with its certificates.

#include "keys/KeyContainerExport.h"

#include <cstring>
#include <vector>

#include "SecureBuffer.h"
#include "SecureWipe.h"
#include "algointl/IntlRecords.h"
#include "certificates/CertificateFinders.h"
#include "certificates/ChainBuilding.h"
#include "certificates/KeyCertificateSearch.h"
#include "certificates/TrustedListChecks.h"
#include "formats/FormatsStartup.h"
#include "formats/SPKIFormats.h"
#include "formats/SPKIFormatsGuard.h"
#include "frame/FrameText.h"
#include "frame/GUIDialogs.h"
#include "frame/GUIDialogsKeyMedia.h"
#include "frame/OperatorMessages.h"
#include "keys/KeyMediaDevices.h"
#include "keys/KeyMediaPasswordCache.h"
#include "keys/KeyProgress.h"
#include "keys/PrivateKeyOpening.h"
#include "ovsign.h"
#include "tokenio/KeyMediaInterface.h"

namespace {

const size_t kIDSize = 32;
const DWORD kExportProgress = 12;
// No key entry lists more identifiers than the formats library keeps.
const DWORD kMaxEntryIDs = 16;

// An RSA key whose private exponent is absent, or an ECDSA key whose value
// is zero, stays on its device: there is nothing of it to export.
bool PrivatePartOnDevice(IPKIPrivateKey* pEntry) {
  ov::SecureBytes value(INTL_RSA_PRIVATE_KEY_SIZE);
  DWORD length = (DWORD)value.size();
  uint32_t record[2] = {0, 0};
  // A key that reads as RSA is settled here: it counts as held by its device only when its record
  // has the full length and lacks the private exponent.
  if (pEntry->GetRSAKey(value.data(), &length, record) == 0)
    return length == INTL_RSA_PRIVATE_KEY_SIZE && intl::RSAPrivatePartAbsent(value.data());
  // An ECDSA key on its device has a zero value.
  PKIRef<IPKIPrivateKey2> key2;
  BYTE domain[INTL_ECDSA_PARAMETERS_SIZE];
  length = (DWORD)value.size();
  // When no ECDSA value can be read the answer is false, so a key that is neither RSA nor ECDSA
  // counts as exportable. The length test keeps the loop below inside the buffer.
  if (pEntry->QueryInterface(PKI_IID_PRIVATE_KEY2, key2.outVoid()) != 0 || !key2 ||
      key2->GetECDSAKey(value.data(), &length, nullptr, nullptr, domain) != 0 || length > value.size())
    return false;
  for (DWORD i = 0; i < length; ++i)
    if (value.data()[i]) return false;
  return true;
}

// The key entry an identifier names: in a key list first, else the key of
// that identifier in the object; none for a key kept on a device.
bool FindKeyEntry(SPKIFormats* pFormats, IPKIPrivateKey* pKey, const BYTE* pID, PKIRef<IPKIPrivateKey>& entry) {
  // A list that has no entry for the identifier still gets the second lookup, so both ways are
  // tried before the key counts as missing.
  const bool bFound =
      (pFormats->IsKeyList(pKey) && pFormats->GetEntryKeyByIdentifier(pKey, pID, entry.out()) && entry) ||
      (pFormats->ExtractKeyByIdentifier(pKey, pID, entry.out()) && entry);
  // A key held by its device looks the same to the callers as one that was not found; both exports
  // then end with 33.
  return bFound && !PrivatePartOnDevice(entry.get());
}

// Also takes blobs that were never filled, provided they were set to zero beforehand, as
// ExportKeyContainer does.
void FreeBlobs(SPKIFormats* pFormats, Blob* pBlobs, DWORD dwCount) {
  for (DWORD i = 0; i < dwCount; ++i) pFormats->FreeBlob(&pBlobs[i]);
}

// The certificate identifiers to try for the key of an identifier.
std::vector<BYTE> CertificateCandidates(SPKIFormats* pFormats, IPKIPrivateKey* pKey, const BYTE* pID, bool bOwnID) {
  std::vector<BYTE> own(pID, pID + kIDSize);
  // One key may be listed under several identifiers, and its certificate may carry another of them
  // than the one asked for. Only a key list has such entries; elsewhere, or when the caller
  // vouches for the identifier, the given one is the sole candidate.
  if (bOwnID || !pFormats->IsKeyList(pKey)) return own;
  DWORD index = 0, kind = 0, count = 0;
  std::vector<BYTE> ids(kMaxEntryIDs * kIDSize);
  if (!pFormats->FindEntryByIdentifier(pKey, pID, &index) ||
      !pFormats->GetEntryKeyIdentifiers(pKey, index, &kind, &count, ids.data()) || count > kMaxEntryIDs)
    return own;
  // Cuts the buffer of 16 places to those filled: 2 identifiers leave 64 bytes. A count of 0
  // leaves no candidates, so the key goes on without a certificate.
  ids.resize(count * kIDSize);
  return ids;
}

// The first certificate of the candidates, kept with the key or in the store.
bool FindCandidateCertificate(SPKIFormats* pFormats, IPKIPrivateKey* pKey, IPKICertificate* pCertificate,
                              const std::vector<BYTE>& candidates, PKIRef<IPKICertificate>& found, BYTE* pFoundID) {
  // For one identifier the certificates kept with the key come before the store, and both are
  // asked before the next identifier is tried.
  for (size_t at = 0; at + kIDSize <= candidates.size(); at += kIDSize) {
    const BYTE* id = candidates.data() + at;
    if (FindKeyCertificateInList(pFormats, pKey, pCertificate, id, found.out()) == 0 && found) {
      // The matching identifier is handed back because it may differ from the one the caller asked
      // for; the PFX entry of the key is marked with it.
      memcpy(pFoundID, id, kIDSize);
      return true;
    }
    if (FindCertificateByKeyID(TheTrustedListServices(), id, found.out(), FALSE, 0) == 0 && found) {
      memcpy(pFoundID, id, kIDSize);
      return true;
    }
  }
  return false;
}

// First asks for the chain to be built straight into the bundle. When that fails the certificate
// is encoded and added alone, so a missing issuer does not stop an export.
bool AddWithChain(SPKIFormats* pFormats, IPKICertificate* pCertificate, IPKISignedData* pBundle) {
  if (BuildCertificateChain(TheTrustedListServices(), pCertificate, pBundle, TRUE, FALSE, TRUE, FALSE) == 0)
    return true;
  Blob encoded = {0, nullptr};
  if (pCertificate->Encode(&encoded) != 0) return false;
  const bool ok = pFormats->AddCertificateToSignedData(pBundle, &encoded) != FALSE;
  pFormats->FreeBlob(&encoded);
  return ok;
}

// The kinds of keys of an object, or of every entry of a key list.
bool KindsOf(SPKIFormats* pFormats, IPKIPrivateKey* pKey, uint32_t* pdwKinds) {
  DWORD national = 0, international = 0;
  if (!pFormats->GetPrivateKeyFlags(pKey, &national, &international)) return false;
  *pdwKinds = (national != 0 ? 1u : 0u) | (uint32_t)(international & 6);
  if (!pFormats->IsKeyList(pKey)) return true;
  for (DWORD i = 0;; ++i) {
    PKIRef<IPKIPrivateKey> entry;
    // The first index that yields no entry ends the list; it is not treated as an error.
    if (!pFormats->GetKeyContainerEntryByIndex(pKey, i, entry.out(), nullptr, nullptr, nullptr) || !entry) break;
    uint32_t kinds = 0;
    if (!KindsOf(pFormats, entry.get(), &kinds)) return false;
    *pdwKinds |= kinds;
  }
  return true;
}

}  // namespace

DWORD ExportKeyContainer(IPKIPrivateKey* pKey, const char* pszPassword, DWORD dwCount, const BYTE* pIDs,
                         Blob* pBlobs) {
  // Comes before the pointer checks, so a call for no identifiers succeeds even with null
  // pointers.
  if (dwCount == 0) return 0;
  SPKIFormats* pFormats = ThePKIFormats();
  if (pFormats == nullptr || pKey == nullptr || pIDs == nullptr || pBlobs == nullptr || pszPassword == nullptr)
    return 33;
  // Zeroing the whole array first lets the failure path below free a slot whose container was not
  // made.
  for (DWORD i = 0; i < dwCount; ++i) pBlobs[i] = {0, nullptr};
  for (DWORD i = 0; i < dwCount; ++i) {
    PKIRef<IPKIPrivateKey> entry;
    if (!FindKeyEntry(pFormats, pKey, pIDs + i * kIDSize, entry) ||
        !pFormats->CreateKeyContainer(entry.get(), pszPassword, &pBlobs[i])) {
      // i + 1 takes in the slot that has just failed besides the finished ones before it; the
      // later slots are still empty.
      FreeBlobs(pFormats, pBlobs, i + 1);
      return 33;
    }
  }
  return 0;
}

DWORD ExportKeyContainerPFX(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, const char* pszPassword,
                            DWORD dwCount, const BYTE* pIDs, const uint32_t* pFlags, BOOL bWithCertificates,
                            Blob* pBlob) {
  SPKIFormats* pFormats = ThePKIFormats();
  // A null pIDs passes when the count is 0; the result is then a sealed PFX without keys.
  if (pFormats == nullptr || pKey == nullptr || pBlob == nullptr || pszPassword == nullptr ||
      (dwCount != 0 && pIDs == nullptr))
    return 33;
  *pBlob = {0, nullptr};
  PKIRef<IPKIKeyContainerV2> pfx;
  PKIRef<IPKISignedData> bundle;
  if (!pFormats->CreateKeyContainerV2(pfx.out()) || !pfx ||
      (bWithCertificates && (!pFormats->CreateEmptySignedData(bundle.out()) || !bundle)))
    return 33;
  // Becomes TRUE as soon as one exported key is national. The certificates and the seal depend on
  // it, so both steps have to follow the loop over the keys.
  BOOL bNational = FALSE;
  for (DWORD i = 0; i < dwCount; ++i) {
    const BYTE* id = pIDs + i * kIDSize;
    PKIRef<IPKIPrivateKey> entry;
    if (!FindKeyEntry(pFormats, pKey, id, entry)) return 33;
    const std::vector<BYTE> candidates =
        CertificateCandidates(pFormats, pKey, id, pFlags != nullptr && pFlags[i] != 0);
    PKIRef<IPKICertificate> certificate;
    BYTE certificateID[kIDSize] = {};
    // Finding no certificate is no failure: the key then goes in with a null certificate
    // identifier.
    const bool bFound = FindCandidateCertificate(pFormats, pKey, pCertificate, candidates, certificate, certificateID);
    if (bFound && bWithCertificates && !AddWithChain(pFormats, certificate.get(), bundle.get())) return 33;
    DWORD national = 0, international = 0;
    if (!pFormats->GetPrivateKeyFlags(entry.get(), &national, &international)) return 33;
    if (national != 0) bNational = TRUE;
    if (!pFormats->AddKeyToPFX(pfx.get(), entry.get(), pszPassword, bFound ? certificateID : nullptr)) return 33;
  }
  if (bWithCertificates && !pFormats->AddCertificatesToPFX(pfx.get(), bundle.get(), bNational, pszPassword))
    return 33;
  return pFormats->SealPFX(pfx.get(), bNational, pszPassword, pBlob) ? 0 : 33;
}

DWORD RunKeyContainerExport(const char* pszPassword, bool bPFX, BOOL bSilent, HWND hParent,
                            const std::function<DWORD(const char* pszPassword)>& write) {
  // Holds 64 characters and the zero byte: a password of 64 passes, one of 65 is refused.
  char szPassword[65] = "";
  if (pszPassword != nullptr) {
    // A longer password is refused, never cut to another one.
    if (strnlen(pszPassword, sizeof szPassword) >= sizeof szPassword)
      return OV_ERROR_BAD_PARAMETER;
    strcpy(szPassword, pszPassword);
  } else {
    DWORD dwType = 0, dwDevice = 0;
    // The dialog puts the password straight into szPassword through this structure, which is why a
    // failed or cancelled dialog wipes the buffer too.
    KeyMediaChoice choice = {&dwType, &dwDevice, szPassword};
    const DWORD r = ShowKeyMediaPasswordDialog(nullptr, nullptr, OV_TEXT("Пароль доступу"), choice, hParent);
    if (r != 0) {
      ov::SecureWipe(szPassword, sizeof szPassword);
      if (r != OV_ERROR_CANCELED)
        ReportError(bPFX ? OV_TEXT("Виникла помилка при отриманні паролю доступу до контейнеру особистих ключів та "
                                   "сертифікатів")
                         : OV_TEXT("Виникла помилка при отриманні паролю доступу до контейнеру особистих ключів"),
                    r, bSilent);
      return r;
    }
  }
  KeyProgress progress(kExportProgress, bSilent, OV_TEXT("Експорт особистого ключа"), hParent);
  // The callback gets the local copy, which is wiped as soon as it returns; it must not keep the
  // pointer.
  const DWORD r = write(szPassword);
  ov::SecureWipe(szPassword, sizeof szPassword);
  // Closed before the failure is reported, so that the progress window does not stand beside the
  // message.
  progress.Close();
  if (r != 0)
    ReportError(OV_TEXT("Виникла помилка при експорті особистого ключа"), r, bSilent);
  return r;
}

DWORD SaveKeyWithCertificates(IPKIPrivateKey* pKey, IPKICertificate* pCertificate, const Blob* pBundle) {
  SPKIFormats* pFormats = ThePKIFormats();
  if (pFormats == nullptr || pKey == nullptr) return 33;
  // Decides the route for the whole call: a key with a device is written back to that device, one
  // without to its key file. The cached password is looked up and later forgotten on the same
  // route.
  IKMDeviceType* pDevice = GetPrivateKeyDevice(pKey);
  char szType[257] = "", szDevice[257] = "", szNamed[KM_NAMED_KEY_SIZE] = "", szPath[KM_PATH_SIZE] = "";
  char szPassword[KM_PASSWORD_SIZE] = "";
  // Wipes the password on every way out of the function, the early returns included.
  struct Wipe {
    char* p;
    ~Wipe() { ov::SecureWipe(p, KM_PASSWORD_SIZE); }
  } wipe{szPassword};
  const DWORD cached = pDevice != nullptr ? GetCachedKeyMediaPassword(pDevice, szType, szDevice, szNamed, szPassword)
                                          : GetCachedKeyFilePassword(pKey, szPath, szPassword);
  if (cached != 0) return cached;
  if (szPassword[0] == '\0') return 65534;

  PKIRef<IPKISignedData> bundle;
  // A given bundle is used as it is and pCertificate is then ignored. Without one the certificate
  // is required, and its chain is collected into an empty bundle.
  if (pBundle != nullptr) {
    if (!pFormats->DecodeSignedData(pBundle, bundle.out()) || !bundle) return 33;
  } else {
    if (pCertificate == nullptr || !pFormats->CreateEmptySignedData(bundle.out()) || !bundle) return 33;
    if (DWORD r = AppendCertificateChain(TheTrustedListServices(), pCertificate, bundle.get(), FALSE, TRUE, FALSE))
      return r;
  }
  Blob container = {0, nullptr};
  PKIRef<IPKIKeyContainerV2> pfx;
  if (!pFormats->WriteKeyContainerV2(pKey, bundle.get(), szPassword, pfx.out(), &container)) return 33;
  // Only a container that opens again with the password replaces the key.
  PKIRef<IPKIPrivateKey> check;
  DWORD dwKind = 0;
  // The trial opening comes before anything is written: a container that fails it is freed and the
  // stored key stays as it was.
  if (!pFormats->OpenKeyContainerEx(&container, szPassword, TRUE, &dwKind, check.out()) || !check) {
    pFormats->FreeBlob(&container);
    return 33;
  }
  DWORD r = 0;
  if (pDevice != nullptr) {
    r = pDevice->WriteData(szDevice, 6, container.data, (DWORD)container.length, 1) == 0 ? 0 : 20;
  } else {
    // The file is replaced only once the new one is wholly written.
    r = RewriteKeyFile(szPath, &container);
  }
  // Freed before the result is looked at, so a failed write releases the container as well.
  pFormats->FreeBlob(&container);
  if (r != 0) return r;
  // Reached only after a successful write; when the write failed the password stays cached and the
  // call can be repeated.
  if (pDevice != nullptr)
    ClearCachedKeyMediaPassword(pDevice);
  else
    ClearCachedKeyFilePassword(pKey);
  return 0;
}

DWORD GetKeyContainerKinds(const Blob* pContainer, const char* pszPassword, uint32_t* pdwKinds) {
  SPKIFormats* pFormats = ThePKIFormats();
  if (pFormats == nullptr || pContainer == nullptr) return 33;
  PKIRef<IPKIPrivateKey> key;
  if (!pFormats->OpenKeyContainer(pContainer, pszPassword, key.out()) || !key) return 24;
  uint32_t kinds = 0;
  if (!KindsOf(pFormats, key.get(), &kinds)) return 33;
  // The caller's variable is written on success alone and keeps its old value after 24 or 33.
  if (pdwKinds) *pdwKinds = kinds;
  return 0;
}

bool GetBuiltInPassPhrase(char* pszPassPhrase, size_t cbPassPhrase) {
  return GetKeyContainerPassPhrase(pszPassPhrase, cbPassPhrase);
}

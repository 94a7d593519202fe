#ifndef OVSIGN_KEYS_CAPRIVATEKEYMANAGER_H
#define OVSIGN_KEYS_CAPRIVATEKEYMANAGER_H

// CAPrivateKeyManager gathers what a user does with private keys from a
// dialog or an application: back up, save and load key containers, destroy
// a key, change its password, tell whether a medium is protected and holds
// a key, read a key with its certificate into a caller's key context,
// export it, give and recompute its key information, make keys on a medium
// and import a certificate onto one. The exports make one on the stack for
// a call; the dialog library is handed one when it is loaded; the context
// API makes one per named key. Its operations are called by position
// (ICAPrivateKeyManager.def).

#include <stdint.h>

#include "formats/ISPKIFormats.h"
#include "winport.h"

struct OrvelKeyMedia;

// A key read with its certificate, held by the caller; ResetKeyContext
// releases what it holds.
struct KeyContextRecord {
  ULONGLONG qwFilled;  // 1 when filled
  DWORD dwTypeIndex;
  DWORD dwDevIndex;
  char szPassword[65];
  char szContainerPassword[65];
  IPKIPrivateKey* pKey;
  IPKICertificate* pCertificate;
  uint32_t bProtected;  // the key lives on a protected medium
};

// What a key generation through the manager is asked for: the key-generation
// core's arguments in its order. Null outputs are not made; blobs are formats
// blobs; the request names take 1,041 bytes.
struct KeyManagerGeneration {
  BOOL bFormat;
  DWORD dwDSTUType;
  DWORD dwSignKind;  // 1-3 built-in curves, 4 and 5 the two parameter-file kinds
  DWORD dwKEPKind;
  const char* pszDSTUDirectory;
  DWORD dwInternational;
  DWORD dwRSAKind;
  const char* pszRSADirectory;
  DWORD dwECDSAKind;
  const char* pszECDSADirectory;
  Blob* pContainer;  // given: the container comes back instead of being written
  Blob* pKeyInfo;
  Blob* pSignRequest;
  char* pszSignRequestName;
  Blob* pKEPRequest;
  char* pszKEPRequestName;
  Blob* pRSARequest;
  char* pszRSARequestName;
  Blob* pECDSARequest;
  char* pszECDSARequestName;
  BOOL bSilent;
  HWND hParent;
};

class ICAPrivateKeyManager {
 public:
#define KEYMGR_OP(position, Ret, Name, Params) virtual Ret Name Params = 0;
#include "keys/ICAPrivateKeyManager.def"
#undef KEYMGR_OP

 protected:
  ~ICAPrivateKeyManager() = default;
};

class CAPrivateKeyManager final : public ICAPrivateKeyManager {
 public:
  // The key kind read and written (6, the user's, by default).
  explicit CAPrivateKeyManager(DWORD dwMode = 6);
  // A manager of one named key of a device.
  CAPrivateKeyManager(const char* pszNamedKey, const char* pszNamedKeyLabel);
  ~CAPrivateKeyManager();
  CAPrivateKeyManager(const CAPrivateKeyManager&) = delete;
  CAPrivateKeyManager& operator=(const CAPrivateKeyManager&) = delete;

#define KEYMGR_OP(position, Ret, Name, Params) Ret Name Params override;
#include "keys/ICAPrivateKeyManager.def"
#undef KEYMGR_OP

  DWORD LastTypeIndex() const { return m_dwLastType; }
  DWORD LastDeviceIndex() const { return m_dwLastDevice; }

 private:
  struct Medium;
  enum class MediumDialog { kRead, kWrite, kDestroy, kChangePassword };
  DWORD ChooseMedium(const OrvelKeyMedia* pRecord, MediumDialog kind, BOOL bSilent, DWORD dwOption, HWND hParent,
                     Medium* pMedium);
  DWORD ReadKeyContainerOnce(const Medium& m, Blob* pContainer, Blob* pKeyInfo, BOOL bSilent, HWND hParent);
  DWORD WriteKeyContainerOnce(const Medium& m, const Blob* pContainer, const Blob* pKeyInfo,
                              const char* pszContainerPassword, BOOL bSilent, HWND hParent);
  DWORD ReadKeyOfMedium(const OrvelKeyMedia* pMedium, const char* pszProgress, BOOL bSilent, DWORD dwOption,
                        HWND hParent, IPKIPrivateKey** ppKey);
  // ClearKeyContext empties a record for a new key (keeping its medium and
  // passwords), releasing only what a filled record holds.
  void ClearKeyContext(KeyContextRecord* pContext);
  DWORD ExportKey(KeyContextRecord* pContext, bool bPFX, Blob* pOut, BOOL bWithCertificates, BOOL bSilent,
                  HWND hParent);
  DWORD GenerateWith(const OrvelKeyMedia* pMedium, const KeyManagerGeneration& a);

  DWORD m_dwMode;
  DWORD m_dwLastType;
  DWORD m_dwLastDevice;
  char* m_pszNamedKey = nullptr;
  char* m_pszNamedKeyLabel = nullptr;
};

// The one manager handed to the dialog library (it keeps it for the life of
// the process).
ICAPrivateKeyManager* SharedPrivateKeyManager();

// ProbeCertificateDirectory checks that certificates can be written into
// the folder: its probe file "CertStore-<process>-<thread>.lck" is written
// and left for WriteCertificatesToDirectory. 0 also without a folder; 2
// reported when it cannot be written.
DWORD ProbeCertificateDirectory(const char* pszDirectory, BOOL bSilent);
// WriteCertificatesToDirectory writes each present certificate blob as
// "OV-<serial in hex>.cer" into the folder (the name comes from the
// certificate alone), frees every blob (formats blobs) and removes the
// probe file. Nothing is written without a folder.
void WriteCertificatesToDirectory(const char* pszDirectory, Blob* pCertificates, DWORD dwCount);

#endif

#ifndef OV_MANAGER_AGENTKEYS_H
#define OV_MANAGER_AGENTKEYS_H

// The agent's TLS files as the manager makes, renews and imports them: a
// CA of its own, a certificate for "localhost" under it and the key file of
// the HTTPS listener, all through the TLS library's key manager. The
// application's Objective-C methods are thin wrappers of these.

#include <string>

#include "AgentKeysDialogs.h"
#include "OVSASettings.h"
#include "tlsaux/tlsaux.h"

// GetApplicationSupportDirectory: the manager's folder in the user's own
// data folder ($XDG_DATA_HOME, else ~/.local/share, then "OVSAManager"),
// made with mode 0700 when bCreate is set; false when there is no home or
// the folder is not there (or could not be made the user's own).
bool GetApplicationSupportDirectory(bool bCreate, std::string* pFolder);

// AgentDefaultSettings fills the record with the defaults of a first
// launch: both switches on, ports 8081 and 8083, nothing imported, the
// three files in the folder. False when a path does not fit.
bool AgentDefaultSettings(const std::string& folder, OVSA_SETTINGS_COMMON* pCommon);

// GenerateSSLKey makes a key pair and a certificate of the type for the
// common name (signed by the signer key under the issuer certificate, or
// by its own new key when no signer is given). The key and the
// certificate are the key manager's buffers, freed with its FreeBuffer;
// 0 with nothing handed out on failure.
BOOL GenerateSSLKey(ISSLKeyManager* pKeyManager, DWORD dwKeyBits, const char* pszCommonName, DWORD dwCertType,
                    DWORD dwValidDays, const char* pszAlternativeName, const BYTE* pbSignerKey, DWORD cbSignerKey,
                    const BYTE* pbIssuerCert, DWORD cbIssuerCert, BYTE** ppbKey, DWORD* pcbKey, BYTE** ppbCert,
                    DWORD* pcbCert);

// The manager's key work over one key manager and its settings store
// (both the caller's, outliving this object).
class AgentKeys {
 public:
  AgentKeys(ISSLKeyManager* pKeyManager, OVSASettings* pSettings)
      : m_pKeyManager(pKeyManager), m_pSettings(pSettings) {}

  // CheckAndGenerateKeys leaves a set of files that is still good, else
  // makes a new CA, server certificate and key file, removes the old CA
  // from every store it may have been put in, clears both import flags and
  // writes the three files. TRUE when a good set is in place.
  BOOL CheckAndGenerateKeys();
  // CheckCertificateValidity: TRUE when at least 30 days are left and, when
  // nMaxValidDays is not 0, the validity period is at most that.
  BOOL CheckCertificateValidity(const char* pszPath, int nMaxValidDays);
  // IsCertificateImportedSystem: TRUE when the stores could be asked,
  // with *pbImported telling whether the certificate is there.
  BOOL IsCertificateImportedSystem(const char* pszPath, BOOL* pbImported);
  // Import into, and removal from, store type 1 or 2.
  BOOL ImportSSLCertificateSystem(const char* pszPath, DWORD dwStoreType);
  BOOL DeleteSSLCertificateSystem(const char* pszPath, DWORD dwStoreType);
  BOOL IsFirefoxInstalled();
  BOOL DeleteSSLCertificateMozillaFirefox(const char* pszPath);

  // ImportSSLCertificate: the import of a start (bSilent for the init-only
  // launch, with no dialogs); the record gets the import flags and is
  // written. pDialogs may be null only when silent.
  BOOL ImportSSLCertificate(BOOL bSilent, OVSA_SETTINGS_COMMON* pCommon, IAgentKeysDialogs* pDialogs);
  // ImportSSLCertificateSystem: the import into the store with its
  // question; TRUE when the start may go on.
  BOOL ImportSSLCertificateSystem(BOOL bSilent, const char* pszCertPath, BOOL* pbImported,
                                  IAgentKeysDialogs* pDialogs);

 private:
  BOOL GenerateKeySet(const OVSA_SETTINGS_COMMON& common);
  void ForgetOldCA(const char* pszCAPath);

  ISSLKeyManager* m_pKeyManager;
  OVSASettings* m_pSettings;
};

#endif

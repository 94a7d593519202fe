#ifndef OV_WEB_RPCSETTINGSCLASSES_H
#define OV_WEB_RPCSETTINGSCLASSES_H

// The settings groups of the core library and its key media as pages read
// and write them. Each settings record is the service's own, packed: the
// class version a reader stored, then the fields the core library's Get and
// Set exports take, so a handler hands it pointers into the record. Every
// class has version 1; readers take 0 and 1.

#include "RPCFieldRules.h"
#include "ovsign.h"

// Addresses, ports, user names and passwords of the server groups.
constexpr size_t kRPCAddressSize = 257;
constexpr size_t kRPCPortSize = 6;
constexpr size_t kRPCUserSize = 65;

#pragma pack(push, 1)
struct OrvelFileStoreSettings {
  ULONGLONG dwClassVersion;
  char szPath[1041];
  BOOL bCheckCRLs;
  BOOL bAutoRefresh;
  BOOL bOwnCRLsOnly;
  BOOL bFullAndDeltaCRLs;
  BOOL bAutoDownloadCRLs;
  BOOL bSaveLoadedCerts;
  DWORD dwExpireTime;
};

struct OrvelProxySettings {
  ULONGLONG dwClassVersion;
  BOOL bUseProxy;
  BOOL bAnonymous;
  char szAddress[kRPCAddressSize];
  char szPort[kRPCPortSize];
  char szUser[kRPCUserSize];
  char szPassword[kRPCUserSize];
  BOOL bSavePassword;
};

struct OrvelTSPSettings {
  ULONGLONG dwClassVersion;
  BOOL bGetStamps;
  char szAddress[kRPCAddressSize];
  char szPort[kRPCPortSize];
};

struct OrvelOCSPSettings {
  ULONGLONG dwClassVersion;
  BOOL bUseOCSP;
  BOOL bBeforeStore;
  char szAddress[kRPCAddressSize];
  char szPort[kRPCPortSize];
};

struct OrvelLDAPSettings {
  ULONGLONG dwClassVersion;
  BOOL bUseLDAP;
  BOOL bAnonymous;
  char szAddress[kRPCAddressSize];
  char szPort[kRPCPortSize];
  char szUser[kRPCUserSize];
  char szPassword[kRPCUserSize];
};

struct OrvelCMPSettings {
  ULONGLONG dwClassVersion;
  BOOL bUseCMP;
  char szAddress[kRPCAddressSize];
  char szPort[kRPCPortSize];
  char szCommonName[kRPCUserSize];
};

struct OrvelModeSettings {
  ULONGLONG dwClassVersion;
  BOOL bOfflineMode;
};

struct OrvelOCSPAccessInfoModeSettings {
  ULONGLONG dwClassVersion;
  BOOL bEnabled;
};

struct OrvelOCSPAccessInfoSettings {
  ULONGLONG dwClassVersion;
  char szIssuerCN[kRPCUserSize];
  char szAddress[kRPCAddressSize];
  char szPort[kRPCPortSize];
};

// Also the trusted-list settings the service puts back after a page
// changed them.
struct OrvelTSLSettings {
  ULONGLONG dwClassVersion;
  BOOL bUseTSL;
  BOOL bAutoDownloadTSL;
  char szTSLAddress[2561];
};

struct OrvelKeyMediaSettings {
  ULONGLONG dwClassVersion;
  DWORD dwSourceType;
  BOOL bShowErrors;
  OrvelKeyMedia keyMedia;
};
#pragma pack(pop)

// The writers; passwords are written as "" whatever the record holds.
BOOL WriteFileStoreSettings(JSONRPCMessage* pMessage, const OrvelFileStoreSettings* pSettings, IRPCItem* pTarget);
BOOL WriteProxySettings(JSONRPCMessage* pMessage, const OrvelProxySettings* pSettings, IRPCItem* pTarget);
BOOL WriteTSPSettings(JSONRPCMessage* pMessage, const OrvelTSPSettings* pSettings, IRPCItem* pTarget);
BOOL WriteOCSPSettings(JSONRPCMessage* pMessage, const OrvelOCSPSettings* pSettings, IRPCItem* pTarget);
BOOL WriteLDAPSettings(JSONRPCMessage* pMessage, const OrvelLDAPSettings* pSettings, IRPCItem* pTarget);
BOOL WriteCMPSettings(JSONRPCMessage* pMessage, const OrvelCMPSettings* pSettings, IRPCItem* pTarget);
BOOL WriteModeSettings(JSONRPCMessage* pMessage, const OrvelModeSettings* pSettings, IRPCItem* pTarget);
BOOL WriteOCSPAccessInfoModeSettings(JSONRPCMessage* pMessage, const OrvelOCSPAccessInfoModeSettings* pSettings,
                                     IRPCItem* pTarget);
BOOL WriteOCSPAccessInfoSettings(JSONRPCMessage* pMessage, const OrvelOCSPAccessInfoSettings* pSettings,
                                 IRPCItem* pTarget);
BOOL WriteTSLSettings(JSONRPCMessage* pMessage, const OrvelTSLSettings* pSettings, IRPCItem* pTarget);
BOOL WriteKeyMedia(JSONRPCMessage* pMessage, const OrvelKeyMedia* pKeyMedia, IRPCItem* pTarget);
BOOL WriteKeyMediaSettings(JSONRPCMessage* pMessage, const OrvelKeyMediaSettings* pSettings, IRPCItem* pTarget);

// The readers: the record zeroed, then filled; on failure zeroed again.
// The settings readers store the class version they read.
BOOL ReadFileStoreSettings(JSONRPCMessage* pMessage, IRPCObject* pObject, OrvelFileStoreSettings* pSettings);
BOOL ReadProxySettings(JSONRPCMessage* pMessage, IRPCObject* pObject, OrvelProxySettings* pSettings);
BOOL ReadTSPSettings(JSONRPCMessage* pMessage, IRPCObject* pObject, OrvelTSPSettings* pSettings);
BOOL ReadOCSPSettings(JSONRPCMessage* pMessage, IRPCObject* pObject, OrvelOCSPSettings* pSettings);
BOOL ReadLDAPSettings(JSONRPCMessage* pMessage, IRPCObject* pObject, OrvelLDAPSettings* pSettings);
BOOL ReadCMPSettings(JSONRPCMessage* pMessage, IRPCObject* pObject, OrvelCMPSettings* pSettings);
BOOL ReadModeSettings(JSONRPCMessage* pMessage, IRPCObject* pObject, OrvelModeSettings* pSettings);
BOOL ReadOCSPAccessInfoModeSettings(JSONRPCMessage* pMessage, IRPCObject* pObject,
                                    OrvelOCSPAccessInfoModeSettings* pSettings);
BOOL ReadOCSPAccessInfoSettings(JSONRPCMessage* pMessage, IRPCObject* pObject, OrvelOCSPAccessInfoSettings* pSettings);
BOOL ReadTSLSettings(JSONRPCMessage* pMessage, IRPCObject* pObject, OrvelTSLSettings* pSettings);
BOOL ReadKeyMedia(JSONRPCMessage* pMessage, IRPCObject* pObject, OrvelKeyMedia* pKeyMedia);
BOOL ReadKeyMediaSettings(JSONRPCMessage* pMessage, IRPCObject* pObject, OrvelKeyMediaSettings* pSettings);

// SecretToStore is what a setter hands the core library for a password a
// page sent: the empty text a writer put there comes back as null, which
// keeps the stored password, so that a page's read-then-write does not wipe
// it.
inline const char* SecretToStore(const char* pszFromPage) {
  return pszFromPage != nullptr && pszFromPage[0] != 0 ? pszFromPage : nullptr;
}

#endif

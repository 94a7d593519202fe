#ifndef OVSIGN_SETTINGS_SETTINGSRECORDS_H
#define OVSIGN_SETTINGS_SETTINGSRECORDS_H

// The packed records of the settings groups as the settings service caches
// them and CASettings reads and writes them.

#include "frame/ProxySettingsRecord.h"
#include "ovsign.h"
#include "winport.h"

#define OV_SETTINGS_FILE_STORE 0x1
#define OV_SETTINGS_PROXY 0x2
#define OV_SETTINGS_TSP 0x4
#define OV_SETTINGS_OCSP 0x8
#define OV_SETTINGS_LDAP 0x10
#define OV_SETTINGS_MODE 0x20
#define OV_SETTINGS_CMP 0x40
#define OV_SETTINGS_KEY_MEDIA 0x80
#define OV_SETTINGS_OCSP_ACCESS_INFO_MODE 0x100
#define OV_SETTINGS_OCSP_ACCESS_INFO 0x200
#define OV_SETTINGS_TSL 0x400
#define OV_SETTINGS_LOG 0x800
#define OV_SETTINGS_BASIC 0x1F
#define OV_SETTINGS_ALL 0xFFF

#define OV_OCSP_ACCESS_NAME 0x1
#define OV_OCSP_ACCESS_ADDRESS 0x2
#define OV_OCSP_ACCESS_PORT 0x4

// The largest expiry time of the store: it is kept as a signed decimal text.
#define OV_MAX_EXPIRE_TIME 0x7FFFFFFFUL

#define OV_KEY_MEDIA_FILES_TYPE 0x8000000000000000UL

#pragma pack(push, 1)
struct ServerAddressSettings {
  char szAddress[257];
  char szPort[6];
};

struct FileStoreSettings {
  char szPath[1041];
  UINT bCheckCRLs;
  UINT bAutoRefresh;
  UINT bOnlyOwnCRLs;
  UINT bFullAndDeltaCRLs;
  UINT bAutoDownloadCRLs;
  UINT bSaveLoadedCerts;
  DWORD dwExpireTime;
};

struct TSPSettings {
  UINT bGetStamps;
  ServerAddressSettings Server;
};

struct OCSPSettings {
  UINT bUse;
  UINT bBeforeFStore;
  ServerAddressSettings Server;
};

struct LDAPSettings {
  UINT bUse;
  char szAddress[257];
  char szPort[6];
  UINT bAnonimous;
  char szUser[65];
  char szPassword[65];
  UINT bLookupCert;
};

struct ModeSettings {
  UINT bOffline;
  UINT bResetPKey;
};

struct CMPSettings {
  UINT bUse;
  ServerAddressSettings Server;
  char szCommonName[65];
};

struct LogSettings {
  UINT bSystem;
  UINT bReportAgent;
  ServerAddressSettings Server;
  UINT bOnlyErrors;
};

struct TSLSettings {
  UINT bUseTSL;
  UINT bAutoDownloadTSL;
  char szTSLAddress[2561];
};

struct OCSPAccessInfo {
  UINT dwFlags;
  char szName[65];
  ServerAddressSettings Server;
};

struct MakePKeyPFXContainerSetting {
  UINT bPresent;
  UINT bValue;
};

struct ProxyTypeSetting {
  UINT bPresent;
  DWORD dwValue;
};

struct ModeDTSettings {
  UINT bD;
  UINT bT;
};

// The C interface's key-medium record (ovsign.h): only the indexes are
// stored.
#pragma pack(pop)

static_assert(sizeof(OCSPAccessInfo) == 332, "responder record");

#endif

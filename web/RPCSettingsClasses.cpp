/*
 * Maps the settings records of the core library to the JSON classes pages exchange, by tables
 * instead of hand-written code. A row table names a record's members and how each is converted, a
 * class rule joins that table to a class name, a record size and a version position, and the macro
 * at the end turns each rule into a Write and a Read function. Those functions only pass their
 * rule to WriteRecord or ReadRecord, so a change to what pages see is made in the tables. The
 * tables and rules are constants, and no call depends on an earlier one.
 */
#include "RPCSettingsClasses.h"

// Packed, without gaps: the handler hands the core library pointers into
// these records.
static_assert(sizeof(OrvelFileStoreSettings) == 8 + 1041 + 6 * 4 + 8, "packed");
// With default alignment bSavePassword would move: the members before it end at byte 409, which is
// no multiple of 4, so it would start at 412 and the size would no longer be 413.
static_assert(sizeof(OrvelProxySettings) == 8 + 4 + 4 + 257 + 6 + 65 + 65 + 4, "packed");
static_assert(sizeof(OrvelLDAPSettings) == 8 + 4 + 4 + 257 + 6 + 65 + 65, "packed");
static_assert(sizeof(OrvelTSLSettings) == 8 + 4 + 4 + 2561, "packed");
// The second 8 is dwSourceType: DWORD takes eight bytes here, which is why DWORD members are
// described by RPC_UINT64 rows and BOOL members, at four bytes, by RPC_FLAG.
static_assert(sizeof(OrvelKeyMediaSettings) == 8 + 8 + 4 + 81, "packed");
// The offsets are pinned as well as the size, since this record is also nested in
// OrvelKeyMediaSettings. From offset 16 to the end at 81, 65 bytes remain for the password and its
// terminating null.
static_assert(sizeof(OrvelKeyMedia) == 81 && offsetof(OrvelKeyMedia, dwDevIndex) == 8 &&
                  offsetof(OrvelKeyMedia, szPassword) == 16,
              "key media layout");

namespace {

// Windows Cyrillic, the encoding of the text in the records. Only the writers pass it on;
// ReadRecord is called without a code page.
constexpr UINT kCodePage = 1251;

// Builds the rule of a versioned settings record. N is deduced from the array, so the row count
// cannot drift from the table when rows are added.
template <size_t N>
constexpr RPCClassRule Settings(const char* pszName, size_t cbRecord, const RPCFieldRule (&rows)[N]) {
  // The 0 after the record size is the offset of dwClassVersion, so that member must stay first in
  // every record described through this function.
  return {pszName, 1, 1, cbRecord, 0, TRUE, rows, N};
}

// The quoted name in a row is the JSON member pages use, so renaming it breaks them, while the
// record member may be renamed freely. The path row is additionally marked by RPCAsPath.
const RPCFieldRule kFileStoreRows[] = {
    RPCAsPath(RPC_BUFFER("path", OrvelFileStoreSettings, szPath)),
    RPC_FLAG("checkCRLs", OrvelFileStoreSettings, bCheckCRLs),
    RPC_FLAG("autoRefresh", OrvelFileStoreSettings, bAutoRefresh),
    RPC_FLAG("ownCRLsOnly", OrvelFileStoreSettings, bOwnCRLsOnly),
    RPC_FLAG("fullAndDeltaCRLs", OrvelFileStoreSettings, bFullAndDeltaCRLs),
    RPC_FLAG("autoDownloadCRLs", OrvelFileStoreSettings, bAutoDownloadCRLs),
    RPC_FLAG("saveLoadedCerts", OrvelFileStoreSettings, bSaveLoadedCerts),
    RPC_UINT64("expireTime", OrvelFileStoreSettings, dwExpireTime),
};

// RPC_SECRET makes the writer put "" in place of the password. A page that sends this back
// unchanged yields an empty szPassword, which SecretToStore turns into null so that the stored one
// is kept.
const RPCFieldRule kProxyRows[] = {
    RPC_FLAG("useProxy", OrvelProxySettings, bUseProxy),
    RPC_FLAG("anonymous", OrvelProxySettings, bAnonymous),
    RPC_BUFFER("address", OrvelProxySettings, szAddress),
    RPC_BUFFER("port", OrvelProxySettings, szPort),
    RPC_BUFFER("user", OrvelProxySettings, szUser),
    RPC_SECRET("password", OrvelProxySettings, szPassword),
    RPC_FLAG("savePassword", OrvelProxySettings, bSavePassword),
};

const RPCFieldRule kTSPRows[] = {
    RPC_FLAG("getStamps", OrvelTSPSettings, bGetStamps),
    RPC_BUFFER("address", OrvelTSPSettings, szAddress),
    RPC_BUFFER("port", OrvelTSPSettings, szPort),
};

const RPCFieldRule kOCSPRows[] = {
    RPC_FLAG("useOCSP", OrvelOCSPSettings, bUseOCSP),
    RPC_FLAG("beforeStore", OrvelOCSPSettings, bBeforeStore),
    RPC_BUFFER("address", OrvelOCSPSettings, szAddress),
    RPC_BUFFER("port", OrvelOCSPSettings, szPort),
};

// The record holds both flags before the address, whereas OVSetLDAPSettings takes the anonymous
// flag after the port, so its arguments cannot simply follow the record's order.
const RPCFieldRule kLDAPRows[] = {
    RPC_FLAG("useLDAP", OrvelLDAPSettings, bUseLDAP),
    RPC_FLAG("anonymous", OrvelLDAPSettings, bAnonymous),
    RPC_BUFFER("address", OrvelLDAPSettings, szAddress),
    RPC_BUFFER("port", OrvelLDAPSettings, szPort),
    RPC_BUFFER("user", OrvelLDAPSettings, szUser),
    RPC_SECRET("password", OrvelLDAPSettings, szPassword),
};

const RPCFieldRule kCMPRows[] = {
    RPC_FLAG("useCMP", OrvelCMPSettings, bUseCMP),
    RPC_BUFFER("address", OrvelCMPSettings, szAddress),
    RPC_BUFFER("port", OrvelCMPSettings, szPort),
    RPC_BUFFER("commonName", OrvelCMPSettings, szCommonName),
};

// The braces matter even for one row: Settings binds to an array and deduces N as 1.
const RPCFieldRule kModeRows[] = {RPC_FLAG("offlineMode", OrvelModeSettings, bOfflineMode)};

const RPCFieldRule kOCSPAccessInfoModeRows[] = {RPC_FLAG("enabled", OrvelOCSPAccessInfoModeSettings, bEnabled)};

// issuerCN identifies the entry: pages fetch and delete an entry by this name, so it travels with
// the address and port.
const RPCFieldRule kOCSPAccessInfoRows[] = {
    RPC_BUFFER("issuerCN", OrvelOCSPAccessInfoSettings, szIssuerCN),
    RPC_BUFFER("address", OrvelOCSPAccessInfoSettings, szAddress),
    RPC_BUFFER("port", OrvelOCSPAccessInfoSettings, szPort),
};

const RPCFieldRule kTSLRows[] = {
    RPC_FLAG("useTSL", OrvelTSLSettings, bUseTSL),
    RPC_FLAG("autoDownloadTSL", OrvelTSLSettings, bAutoDownloadTSL),
    RPC_BUFFER("tslAddress", OrvelTSLSettings, szTSLAddress),
};

// A key medium a page names for an operation carries its password both
// ways; the fixed medium of the settings never shows its password.
const RPCFieldRule kKeyMediaRows[] = {
    RPC_UINT64("typeIndex", OrvelKeyMedia, dwTypeIndex),
    RPC_UINT64("devIndex", OrvelKeyMedia, dwDevIndex),
    RPC_BUFFER("password", OrvelKeyMedia, szPassword),
};
// Same members as the table above except for the secret password row; a member added to one table
// belongs in the other too.
const RPCFieldRule kStoredKeyMediaRows[] = {
    RPC_UINT64("typeIndex", OrvelKeyMedia, dwTypeIndex),
    RPC_UINT64("devIndex", OrvelKeyMedia, dwDevIndex),
    RPC_SECRET("password", OrvelKeyMedia, szPassword),
};
// Not built with Settings, because this record has no version member: its first eight bytes are
// dwTypeIndex, and a version offset of 0 would make the reader store the version there.
const RPCClassRule kKeyMediaClass = {
    "OrvelKeyMedia", 1, 1, sizeof(OrvelKeyMedia), kRPCNoVersionField, FALSE, kKeyMediaRows,
    sizeof kKeyMediaRows / sizeof kKeyMediaRows[0]};
// Carries the same class name as kKeyMediaClass, so pages see one class whichever rule applies. It
// must be defined before kKeyMediaSettingsRows, which refers to it.
const RPCClassRule kStoredKeyMediaClass = {
    "OrvelKeyMedia", 1, 1, sizeof(OrvelKeyMedia), kRPCNoVersionField, FALSE, kStoredKeyMediaRows,
    sizeof kStoredKeyMediaRows / sizeof kStoredKeyMediaRows[0]};

const RPCFieldRule kKeyMediaSettingsRows[] = {
    RPC_UINT64("sourceType", OrvelKeyMediaSettings, dwSourceType),
    RPC_FLAG("showErrors", OrvelKeyMediaSettings, bShowErrors),
    RPC_RECORD("keyMedia", OrvelKeyMediaSettings, keyMedia, kStoredKeyMediaClass),
};

// The size and the rows must come from the same record type; Settings receives them separately and
// cannot notice a mixed pair.
const RPCClassRule kFileStoreClass = Settings("OrvelFileStoreSettings", sizeof(OrvelFileStoreSettings), kFileStoreRows);
const RPCClassRule kProxyClass = Settings("OrvelProxySettings", sizeof(OrvelProxySettings), kProxyRows);
const RPCClassRule kTSPClass = Settings("OrvelTSPSettings", sizeof(OrvelTSPSettings), kTSPRows);
const RPCClassRule kOCSPClass = Settings("OrvelOCSPSettings", sizeof(OrvelOCSPSettings), kOCSPRows);
const RPCClassRule kLDAPClass = Settings("OrvelLDAPSettings", sizeof(OrvelLDAPSettings), kLDAPRows);
const RPCClassRule kCMPClass = Settings("OrvelCMPSettings", sizeof(OrvelCMPSettings), kCMPRows);
const RPCClassRule kModeClass = Settings("OrvelModeSettings", sizeof(OrvelModeSettings), kModeRows);
const RPCClassRule kOCSPAccessInfoModeClass =
    Settings("OrvelOCSPAccessInfoModeSettings", sizeof(OrvelOCSPAccessInfoModeSettings), kOCSPAccessInfoModeRows);
const RPCClassRule kOCSPAccessInfoClass =
    Settings("OrvelOCSPAccessInfoSettings", sizeof(OrvelOCSPAccessInfoSettings), kOCSPAccessInfoRows);
const RPCClassRule kTSLClass = Settings("OrvelTSLSettings", sizeof(OrvelTSLSettings), kTSLRows);
const RPCClassRule kKeyMediaSettingsClass =
    Settings("OrvelKeyMediaSettings", sizeof(OrvelKeyMediaSettings), kKeyMediaSettingsRows);

}  // namespace

// Defines both directions from one rule, so a class cannot be written by one table and read by
// another. The typed Record parameter keeps callers from passing a different settings record.
#define OV_SETTINGS_CLASS(Name, Record, rule)                                                    \
  BOOL Write##Name(JSONRPCMessage* pMessage, const Record* pRecord, IRPCItem* pTarget) {         \
    return WriteRecord(pMessage, rule, pRecord, kCodePage, pTarget);                             \
  }                                                                                              \
  BOOL Read##Name(JSONRPCMessage* pMessage, IRPCObject* pObject, Record* pRecord) {              \
    return ReadRecord(pMessage, rule, pObject, pRecord);                                         \
  }
// A new group needs its line here and matching prototypes in the header. KeyMedia takes the rule
// with the readable password; the stored variant is reached only inside KeyMediaSettings.
OV_SETTINGS_CLASS(FileStoreSettings, OrvelFileStoreSettings, kFileStoreClass)
OV_SETTINGS_CLASS(ProxySettings, OrvelProxySettings, kProxyClass)
OV_SETTINGS_CLASS(TSPSettings, OrvelTSPSettings, kTSPClass)
OV_SETTINGS_CLASS(OCSPSettings, OrvelOCSPSettings, kOCSPClass)
OV_SETTINGS_CLASS(LDAPSettings, OrvelLDAPSettings, kLDAPClass)
OV_SETTINGS_CLASS(CMPSettings, OrvelCMPSettings, kCMPClass)
OV_SETTINGS_CLASS(ModeSettings, OrvelModeSettings, kModeClass)
OV_SETTINGS_CLASS(OCSPAccessInfoModeSettings, OrvelOCSPAccessInfoModeSettings, kOCSPAccessInfoModeClass)
OV_SETTINGS_CLASS(OCSPAccessInfoSettings, OrvelOCSPAccessInfoSettings, kOCSPAccessInfoClass)
OV_SETTINGS_CLASS(TSLSettings, OrvelTSLSettings, kTSLClass)
OV_SETTINGS_CLASS(KeyMedia, OrvelKeyMedia, kKeyMediaClass)
OV_SETTINGS_CLASS(KeyMediaSettings, OrvelKeyMediaSettings, kKeyMediaSettingsClass)
#undef OV_SETTINGS_CLASS

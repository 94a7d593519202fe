#ifndef OVSIGN_H
#define OVSIGN_H
/* ovsign: the core signing library's C interface.
 *
 * Compile with nothing but this header: it declares the integer and record
 * types its functions use itself and brings in no function or macro of the
 * operating-system layer (no TRUE or FALSE either: pass 1 and 0). Link with
 * `pkg-config --cflags --libs ovsign`; the libraries it loads at run time lie
 * in its private folder (lib/ovsign/) and are found from its own location.
 *
 * Conventions of every function below:
 * - It returns an OVErrorCode (0 success; the codes are the OV_ERROR_*
 *   defines below, their texts come from OVGetErrorLangDesc) unless its
 *   comment says otherwise.
 * - It needs a successful OVInitialize first and returns
 *   OV_ERROR_NOT_INITIALIZED (1) without it, except the few marked "needs no
 *   initialisation".
 * - Memory it hands out belongs to the caller and is freed with OVFreeMemory,
 *   or with the record's own OVFree* function where the comment names one.
 *   On failure nothing is handed out unless the comment says otherwise.
 * - DWORD is an unsigned long, 64 bits wide here (not 32 as on Windows):
 *   the record layouts depend on it. BOOL is an int (0 false, nonzero true).
 * - 8-bit texts of the library (result texts included) are Windows-1251;
 *   the certificate and sign info records follow the run-time parameter
 *   "StringEncoding" where their comments say so (65001: UTF-8).
 * - Times in records and arguments are national local time (UTC+2, UTC+3
 *   in summer time) unless the run-time parameter "UseUTCTime" is set.
 *   A time passed in must be a calendar time (month 1 to 12, a day of that
 *   month, hour 0 to 23, minute and second 0 to 59), in both modes; another
 *   is refused: OV_ERROR_DATA_FORMAT (a time that cannot be converted), the
 *   transport headers OV_ERROR_BAD_PARAMETER.
 * - A byte input passed as NULL with a nonzero length is
 *   OV_ERROR_DATA_FORMAT (a BOOL answer: 0; a void function does nothing).
 * - A file read must be a regular file (a FIFO or device is refused as a
 *   file that cannot be read, at once; the OVHashFile forms read a FIFO); an
 *   output that exists must be a regular file, else OV_ERROR_BAD_PARAMETER
 *   and it is left as it was.
 * - Failures are reported to the operator only in UI mode (OVSetUIMode):
 *   through the dialog library, never on standard error. */

#include <stddef.h>
#include <stdint.h>

/* The suite's own sources (the library, its tests) work with the whole
 * operating-system layer in view; a program outside the suite never does. */
#ifdef OVSIGN_WITH_WINPORT
#include "winport.h"
#endif

/* The same definitions as the operating-system layer's, under its guard: a
 * copy of its list (platform/include/winport/WPTypes.h in the suite's
 * sources), which a test of the suite keeps equal. */
#ifndef WP_INTERFACE_TYPES_DEFINED
#define WP_INTERFACE_TYPES_DEFINED
typedef unsigned long DWORD; /* 64 bits here: record layouts depend on it */
typedef int BOOL;
typedef unsigned char BYTE;
typedef unsigned short WORD;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
typedef wchar_t WCHAR; /* 32-bit characters */
typedef void* LPVOID;
typedef void* HANDLE;
typedef HANDLE HINSTANCE;
typedef HANDLE HWND;
/* A calendar time: wDayOfWeek 0 is Sunday. */
typedef struct _SYSTEMTIME {
  WORD wYear;
  WORD wMonth;
  WORD wDayOfWeek;
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
} SYSTEMTIME;
/* 100-nanosecond intervals since 1601-01-01 UTC, in two halves of 32 bits
 * each (held in 64-bit DWORDs). */
typedef struct _FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
} FILETIME;
#endif

#ifdef __cplusplus
extern "C" {
#endif

#ifndef OVSIGN_API
#define OVSIGN_API __attribute__((visibility("default")))
#endif

/* A result code: 0 for success. Unsigned and DWORD-wide (64 bits). */
typedef DWORD OVErrorCode;

/* The language of a text: any other value selects Ukrainian. */
typedef DWORD OVLanguage;
#define OV_LANGUAGE_UKRAINIAN 1
#define OV_LANGUAGE_RUSSIAN 2
#define OV_LANGUAGE_ENGLISH 3

#define OV_ERROR_SUCCESS 0x0000 /* success */
#define OV_ERROR_UNKNOWN 0xFFFF /* an unknown error */
#define OV_ERROR_NOT_SUPPORTED 0xFFFE /* the operation is not supported */
#define OV_ERROR_NOT_INITIALIZED 0x0001 /* the library is not initialised */
#define OV_ERROR_BAD_PARAMETER 0x0002 /* a bad parameter, or a file that cannot be read or written */
#define OV_ERROR_LOAD_LIBRARIES 0x0003 /* a library it loads could not be loaded */
#define OV_ERROR_READ_SETTINGS 0x0004 /* the settings cannot be read (incomplete) */
#define OV_ERROR_HTTP_REQUEST 0x0005 /* a request to the authority's server failed */
#define OV_ERROR_MEMORY 0x0006 /* out of memory */
#define OV_ERROR_END_OF_ENUM 0x0007 /* past the last item */
#define OV_ERROR_PROXY_AUTHENTICATION 0x0008 /* the proxy refused authentication */
#define OV_ERROR_NO_OPERATOR_DIALOG 0x0009 /* no dialog with the operator (UI mode off) */
#define OV_ERROR_HTTP_DOWNLOAD 0x000A /* an HTTP download failed */
#define OV_ERROR_WRITE_SETTINGS 0x000B /* the settings cannot be written */
#define OV_ERROR_CANCELED 0x000C /* cancelled by the operator */
#define OV_ERROR_OFFLINE_MODE 0x000D /* no server in offline mode */
#define OV_ERROR_KEY_MEDIA 0x0011 /* a key-media error */
#define OV_ERROR_KEY_MEDIA_ACCESS 0x0012 /* the key medium refused access */
#define OV_ERROR_READ_PRIVATE_KEY 0x0013 /* the private key cannot be read */
#define OV_ERROR_WRITE_PRIVATE_KEY 0x0014 /* the private key cannot be written */
#define OV_ERROR_DELETE_NOT_SUPPORTED 0x0015 /* the medium cannot delete keys */
#define OV_ERROR_DELETE_PRIVATE_KEY 0x0016 /* the private key cannot be deleted */
#define OV_ERROR_CLEAN_KEY_MEDIA 0x0017 /* the key medium cannot be cleaned */
#define OV_ERROR_OPEN_PRIVATE_KEY 0x0018 /* the private key cannot be opened (wrong password) */
#define OV_ERROR_DATA_FORMAT 0x0021 /* data corrupted or of a wrong format */
#define OV_ERROR_CRYPTO 0x0022 /* a cryptographic operation failed */
#define OV_ERROR_BAD_SIGNATURE 0x0023 /* a wrong signature */
#define OV_ERROR_AUTHENTICATION_DATA 0x0024 /* authentication data corrupted */
#define OV_ERROR_NOT_A_RECIPIENT 0x0025 /* the key's owner is not a recipient */
#define OV_ERROR_FILE_STORE 0x0031 /* a certificate store error */
#define OV_ERROR_BAD_CERTIFICATE 0x0032 /* the certificate cannot be used */
#define OV_ERROR_CERTIFICATE_NOT_FOUND 0x0033 /* no such certificate */
#define OV_ERROR_CERTIFICATE_EXPIRED 0x0034 /* the certificate is out of its validity */
#define OV_ERROR_CERTIFICATE_REVOKED_CRL 0x0035 /* the certificate is revoked (CRL) */
#define OV_ERROR_BAD_CRL 0x0036 /* a bad CRL */
#define OV_ERROR_NO_VALID_CRL 0x0037 /* no current CRL */
#define OV_ERROR_TIME_STAMP 0x0041 /* no time stamp could be had */
#define OV_ERROR_TSP_RESPONSE 0x0042 /* a bad time-stamp answer */
#define OV_ERROR_TSP_CERTIFICATE_NOT_FOUND 0x0043 /* no time-stamp server certificate */
#define OV_ERROR_TSP_CERTIFICATE_INVALID 0x0044 /* the time-stamp server certificate is not valid */
#define OV_ERROR_OCSP 0x0051 /* the OCSP server gave no good answer */
#define OV_ERROR_OCSP_RESPONSE 0x0052 /* a bad OCSP answer */
#define OV_ERROR_CERTIFICATE_REVOKED_OCSP 0x0053 /* the certificate is revoked (OCSP) */
#define OV_ERROR_OCSP_CERTIFICATE_NOT_FOUND 0x0054 /* no OCSP responder certificate */
#define OV_ERROR_OCSP_CERTIFICATE_INVALID 0x0055 /* the OCSP responder is not trusted */
#define OV_ERROR_LDAP 0x0061 /* a directory (LDAP) error */
/* Not result codes: the label and the message-box title, looked up like the
 * codes so that they follow the chosen language. */
#define OV_TEXT_ERROR_DESCRIPTION 0x8001
#define OV_TEXT_OPERATOR_MESSAGE 0x8002

/* ---- Lifecycle ---------------------------------------------------------- */

/* DllMain runs when the library is loaded (DLL_PROCESS_ATTACH: remembers the
 * module and creates the initialisation lock) and unloaded
 * (DLL_PROCESS_DETACH: stops the certificate store's watcher threads and
 * deletes the lock). Returns TRUE. Called by the loader, not by
 * applications. */
OVSIGN_API BOOL DllMain(HINSTANCE hinstDLL, DWORD fdwReason, LPVOID lpvReserved);

/* OVInitialize loads the providers and the formats library, starts the
 * library's components and reads its settings. Returns 0 (also when the
 * library is already initialised; incomplete settings are no failure), OV_ERROR_LOAD_LIBRARIES
 * when a provider library or asnforms cannot be loaded or initialised, OV_ERROR_CRYPTO
 * when the random generator cannot be set up, OV_ERROR_DATA_FORMAT when asnforms gives no
 * interface, OV_ERROR_MEMORY when a step after the components fails, or the failing
 * component's own code. A failure leaves the library not initialised with
 * nothing started. It waits for exports running on other threads; called
 * from inside an export of the same thread it returns 0 when initialised
 * and 0xFFFE otherwise. Needs no prior initialisation. */
OVSIGN_API OVErrorCode OVInitialize(void);

/* OVFinalize tears down everything OVInitialize started, in reverse order,
 * once no other thread is inside an export. Does nothing when the library is
 * not initialised, or when called from inside another export of the same
 * thread (a callback); cannot fail. */
OVSIGN_API void OVFinalize(void);

/* OVIsInitialized returns TRUE between a successful OVInitialize and
 * OVFinalize, else FALSE. Needs no initialisation. */
OVSIGN_API BOOL OVIsInitialized(void);

/* OVSetUIMode turns the UI mode (dialogs and operator message boxes) on or
 * off. Before OVInitialize it only sets the mode initialisation starts from;
 * afterwards it loads or unloads the dialog library and returns 0, or the
 * dialog library's failure code (the mode stays stored either way). Needs no
 * initialisation. */
OVSIGN_API OVErrorCode OVSetUIMode(BOOL bUIMode);

/* OVFreeMemory frees memory that the library returned. Does nothing when the
 * library is not initialised or the pointer is NULL. */
OVSIGN_API void OVFreeMemory(void* pMemory);

/* ---- Error texts -------------------------------------------------------- */

/* OVGetErrorDesc returns the Ukrainian text of a result code, or
 * "Невідома помилка" for a code the library does not know. The text is
 * static Windows-1251 and is never freed. Needs no initialisation. */
OVSIGN_API const char* OVGetErrorDesc(OVErrorCode dwError);

/* OVGetErrorLangDesc returns the text of a result code in a language (1
 * Ukrainian, 2 Russian, 3 English; any other value Ukrainian), or the
 * Ukrainian "Невідома помилка" for a code the library does not know. The text
 * is static Windows-1251 and is never freed. Needs no initialisation. */
OVSIGN_API const char* OVGetErrorLangDesc(OVErrorCode dwError, OVLanguage dwLanguage);

/* ---- Run-time parameters ------------------------------------------------ */

/* OVSetRuntimeParameter sets a named switch for the life of the process. The
 * value is a 4-byte integer (dwSize must be 4). Returns 0, OV_ERROR_BAD_PARAMETER for an unknown
 * or null name, a null value, a wrong size, a value out of range or a
 * parameter that may not change now, OV_ERROR_NOT_INITIALIZED for a parameter that needs the
 * library initialised, or the code of the object the parameter acts on.
 * Needs no initialisation for most parameters. "SaveSettings" is the mask of
 * the settings groups the Set exports write to the store (the others stay
 * for the process): 0x1 FileStore, 0x2 Proxy, 0x4 TSP, 0x8 OCSP, 0x10 LDAP,
 * 0x20 Mode, 0x40 CMP, 0x80 the key medium, 0x100 the OCSP responders' mode,
 * 0x200 the OCSP responders, 0x400 trusted lists, 0x800 Log; 0xFFF until
 * changed and again after OVFinalize. */
OVSIGN_API OVErrorCode OVSetRuntimeParameter(const char* pszName, const void* pValue, DWORD dwSize);

/* OVGetRuntimeParameter reads "StringEncoding" (4 bytes) into pValue;
 * anything else returns OV_ERROR_BAD_PARAMETER. Needs no initialisation. */
OVSIGN_API OVErrorCode OVGetRuntimeParameter(const char* pszName, void* pValue, DWORD dwSize);

/* ---- Settings ------------------------------------------------------------ */
/* The Get exports take the values from the process's unsaved choice when the
 * group was set without being stored, else from the store; a null output is
 * skipped. The Set exports keep the values for the process and write them to
 * the store when the group is named in "SaveSettings": they return 0, OV_ERROR_WRITE_SETTINGS
 * when the store cannot be written (the values stay in force), or 2 for a
 * text longer than its field. Text outputs hold: path 1041 bytes, address
 * 257, port 6, user, password and common name 65, trusted-list address 2561.
 * An address may carry further addresses after a ';'. Stored passwords are
 * kept protected and never handed back: a password output receives an empty
 * text, and a null password input keeps the password in force. */

/* OVGetFileStoreSettings: the certificate store; OV_ERROR_READ_SETTINGS when it cannot be read. */
OVSIGN_API OVErrorCode OVGetFileStoreSettings(char* pszPath, BOOL* pbCheckCRLs, BOOL* pbAutoRefresh,
                                              BOOL* pbOnlyOwnCRLs, BOOL* pbFullAndDeltaCRLs,
                                              BOOL* pbAutoDownloadCRLs, BOOL* pbSaveLoadedCerts,
                                              DWORD* pdwExpireTime);
/* OVSetFileStoreSettings sets the store and re-opens it once the settings
 * are complete. OV_ERROR_BAD_PARAMETER for an expiry time above 0x7FFFFFFF. */
OVSIGN_API OVErrorCode OVSetFileStoreSettings(const char* pszPath, BOOL bCheckCRLs, BOOL bAutoRefresh,
                                              BOOL bOnlyOwnCRLs, BOOL bFullAndDeltaCRLs, BOOL bAutoDownloadCRLs,
                                              BOOL bSaveLoadedCerts, DWORD dwExpireTime);
/* OVGetProxySettings: the proxy server (password output emptied); OV_ERROR_READ_SETTINGS when it
 * cannot be read. */
OVSIGN_API OVErrorCode OVGetProxySettings(BOOL* pbUse, BOOL* pbAnonymous, char* pszAddress, char* pszPort,
                                          char* pszUser, char* pszPassword, BOOL* pbSavePassword);
/* OVSetProxySettings: the password is stored protected, or with
 * bSavePassword FALSE kept in memory only; null keeps it. */
OVSIGN_API OVErrorCode OVSetProxySettings(BOOL bUse, BOOL bAnonymous, const char* pszAddress, const char* pszPort,
                                          const char* pszUser, const char* pszPassword, BOOL bSavePassword);
/* OVGetTSPSettings: the time-stamp server; OV_ERROR_READ_SETTINGS when it cannot be read. */
OVSIGN_API OVErrorCode OVGetTSPSettings(BOOL* pbGetStamps, char* pszAddress, char* pszPort);
/* OVSetTSPSettings sets whether signatures get time stamps, and the server. */
OVSIGN_API OVErrorCode OVSetTSPSettings(BOOL bGetStamps, const char* pszAddress, const char* pszPort);
/* OVGetOCSPSettings: the OCSP server; OV_ERROR_READ_SETTINGS when it cannot be read. */
OVSIGN_API OVErrorCode OVGetOCSPSettings(BOOL* pbUse, BOOL* pbBeforeStore, char* pszAddress, char* pszPort);
/* OVSetOCSPSettings sets whether OCSP is used (before the store or after it) and the server. */
OVSIGN_API OVErrorCode OVSetOCSPSettings(BOOL bUse, BOOL bBeforeStore, const char* pszAddress, const char* pszPort);
/* OVGetLDAPSettings: the LDAP server (password output emptied); OV_ERROR_READ_SETTINGS when it
 * cannot be read. */
OVSIGN_API OVErrorCode OVGetLDAPSettings(BOOL* pbUse, char* pszAddress, char* pszPort, BOOL* pbAnonymous,
                                         char* pszUser, char* pszPassword);
/* OVSetLDAPSettings: certificates are looked up whenever LDAP is used; the
 * password is stored protected, null keeps it. */
OVSIGN_API OVErrorCode OVSetLDAPSettings(BOOL bUse, const char* pszAddress, const char* pszPort, BOOL bAnonymous,
                                         const char* pszUser, const char* pszPassword);
/* OVGetModeSettings: offline mode; 0 with FALSE when not stored. */
OVSIGN_API OVErrorCode OVGetModeSettings(BOOL* pbOffline);
/* OVSetModeSettings turns offline mode (no server is asked) on or off. */
OVSIGN_API OVErrorCode OVSetModeSettings(BOOL bOffline);
/* OVGetCMPSettings: the CMP server; 0 with use FALSE when not stored. */
OVSIGN_API OVErrorCode OVGetCMPSettings(BOOL* pbUse, char* pszAddress, char* pszPort, char* pszCommonName);
/* OVSetCMPSettings sets the CMP server of the certification authority. */
OVSIGN_API OVErrorCode OVSetCMPSettings(BOOL bUse, const char* pszAddress, const char* pszPort,
                                        const char* pszCommonName);
/* OVGetOCSPAccessInfoModeSettings: whether the named OCSP responders are
 * used; FALSE when not stored. */
OVSIGN_API OVErrorCode OVGetOCSPAccessInfoModeSettings(BOOL* pbEnabled);
/* OVSetOCSPAccessInfoModeSettings turns the named OCSP responders on or off. */
OVSIGN_API OVErrorCode OVSetOCSPAccessInfoModeSettings(BOOL bEnabled);
/* OVEnumOCSPAccessInfoSettings: the responder at an index (name 65 bytes);
 * OV_ERROR_END_OF_ENUM past the last one. */
OVSIGN_API OVErrorCode OVEnumOCSPAccessInfoSettings(DWORD dwIndex, char* pszName, char* pszAddress, char* pszPort);
/* OVGetOCSPAccessInfoSettings: the responder of that name; OV_ERROR_READ_SETTINGS when none. */
OVSIGN_API OVErrorCode OVGetOCSPAccessInfoSettings(const char* pszName, char* pszAddress, char* pszPort);
/* OVSetOCSPAccessInfoSettings adds or replaces the responder of that name;
 * OV_ERROR_BAD_PARAMETER for an empty name, one longer than 64 or one holding "\". */
OVSIGN_API OVErrorCode OVSetOCSPAccessInfoSettings(const char* pszName, const char* pszAddress, const char* pszPort);
/* OVDeleteOCSPAccessInfoSettings removes the responder of that name. */
OVSIGN_API OVErrorCode OVDeleteOCSPAccessInfoSettings(const char* pszName);
/* OVGetTSLSettings: the trusted lists; 0 with use FALSE when not stored. */
OVSIGN_API OVErrorCode OVGetTSLSettings(BOOL* pbUseTSL, BOOL* pbAutoDownloadTSL, char* pszTSLAddress);
/* OVSetTSLSettings: the address must be given (OV_ERROR_BAD_PARAMETER otherwise). */
OVSIGN_API OVErrorCode OVSetTSLSettings(BOOL bUseTSL, BOOL bAutoDownloadTSL, const char* pszTSLAddress);
/* OVGetLogSettings: the event log; system FALSE when not stored. */
OVSIGN_API OVErrorCode OVGetLogSettings(BOOL* pbSystem, BOOL* pbReportAgent, char* pszAddress, char* pszPort,
                                        BOOL* pbOnlyErrors);
/* OVSetLogSettings: address and port must be given (OV_ERROR_BAD_PARAMETER otherwise). */
OVSIGN_API OVErrorCode OVSetLogSettings(BOOL bSystem, BOOL bReportAgent, const char* pszAddress, const char* pszPort,
                                        BOOL bOnlyErrors);
/* OVSetSettings shows the settings dialog and, when the operator confirms,
 * reloads every group from the store. */
OVSIGN_API void OVSetSettings(void);
/* OVDoesNeedSetSettings returns TRUE while the five basic groups (store,
 * proxy, TSP, OCSP, LDAP) are not all read or set; TRUE also when the library
 * is not initialised. */
OVSIGN_API BOOL OVDoesNeedSetSettings(void);

/* OVGetPrivateKeyMediaSettings: the key medium read without asking (source
 * type 2) and the stored UI mode; the password output (65 bytes) is emptied.
 * OV_ERROR_READ_SETTINGS when they cannot be read. */
OVSIGN_API OVErrorCode OVGetPrivateKeyMediaSettings(DWORD* pdwSourceType, BOOL* pbShowErrors, DWORD* pdwTypeIndex,
                                                    DWORD* pdwDevIndex, char* pszPassword);
/* OVSetPrivateKeyMediaSettings: a password is stored protected; null keeps
 * the one in force. The UI mode takes effect at the next OVInitialize. */
OVSIGN_API OVErrorCode OVSetPrivateKeyMediaSettings(DWORD dwSourceType, BOOL bShowErrors, DWORD dwTypeIndex,
                                                    DWORD dwDevIndex, const char* pszPassword);
/* OVSetPrivateKeyMediaSettingsProtected: the same; with bCacheOnly the
 * values are kept for the process only. */
OVSIGN_API OVErrorCode OVSetPrivateKeyMediaSettingsProtected(DWORD dwSourceType, BOOL bShowErrors,
                                                             DWORD dwTypeIndex, DWORD dwDevIndex,
                                                             const char* pszPassword, BOOL bCacheOnly);
/* OVGetStorageParameter reads a named value of the library's storage into a
 * 32768-byte buffer (may be null), unprotected when bProtected; OV_ERROR_BAD_PARAMETER for a
 * missing or overlong name, OV_ERROR_READ_SETTINGS when it cannot be read. */
OVSIGN_API OVErrorCode OVGetStorageParameter(BOOL bProtected, const char* pszName, char* pszValue);
/* OVSetStorageParameter stores a value (protected when asked) of at most
 * 32767 characters; OV_ERROR_BAD_PARAMETER for bad arguments, OV_ERROR_READ_SETTINGS when it cannot be written.
 * The library itself reads one: the protected "KeyContainerPassPhrase", the
 * pass phrase of key containers on media that guard access themselves (see
 * OVGeneratePrivateKey2), read at OVInitialize. */
OVSIGN_API OVErrorCode OVSetStorageParameter(BOOL bProtected, const char* pszName, const char* pszValue);
/* OVSetSettingsFilePathEx chooses where the settings live: a settings file
 * (or directory) and a root kind (0 default, 1 local machine, 2 current user,
 * 3 keep) with a registry path. Before OVInitialize it only records the
 * choice; afterwards it moves the settings, reloads every group and applies
 * the stored UI mode. Kind 3 leaves the recorded root and path as they are.
 * OV_ERROR_BAD_PARAMETER for a root kind above 3 or a path longer than 1040 characters, and then
 * nothing changes. Needs no initialisation. */
OVSIGN_API OVErrorCode OVSetSettingsFilePathEx(const char* pszSettingsPath, DWORD dwRootKind,
                                               const char* pszRegPath);
/* OVSetSettingsFilePath: OVSetSettingsFilePathEx (path, 3, NULL). */
OVSIGN_API OVErrorCode OVSetSettingsFilePath(const char* pszSettingsPath);
/* OVSetSettingsRegPath: OVSetSettingsFilePathEx (NULL, kind, path). */
OVSIGN_API OVErrorCode OVSetSettingsRegPath(DWORD dwRootKind, const char* pszRegPath);

/* ---- Password-protected data --------------------------------------------- */

/* OVProtectDataByPassword protects dwDataSize bytes under the password, or
 * without one (NULL) under the installation's data-protection key. With
 * ppszProtected the result is handed out as a Base64 text, else as
 * *ppProtected and *pdwProtectedSize; either is freed with OVFreeMemory. OV_ERROR_BAD_PARAMETER
 * when no output is given, OV_ERROR_CRYPTO when the protection fails; nothing is handed
 * out on failure. */
OVSIGN_API OVErrorCode OVProtectDataByPassword(const BYTE* pData, DWORD dwDataSize, const char* pszPassword,
                                               char** ppszProtected, BYTE** ppProtected,
                                               DWORD* pdwProtectedSize);
/* OVUnprotectDataByPassword opens what OVProtectDataByPassword made, given as
 * a Base64 text (pszProtected) or, when that is NULL, as pProtected and
 * dwProtectedSize, with the same password or NULL. The data goes to *ppData
 * and *pdwDataSize and is freed with OVFreeMemory. OV_ERROR_DATA_FORMAT for a text that is no
 * Base64, OV_ERROR_BAD_PARAMETER for a malformed blob or missing outputs, OV_ERROR_CRYPTO for a wrong password
 * or key or corrupted data. */
OVSIGN_API OVErrorCode OVUnprotectDataByPassword(const char* pszProtected, const BYTE* pProtected,
                                                 DWORD dwProtectedSize, const char* pszPassword, BYTE** ppData,
                                                 DWORD* pdwDataSize);

/* ---- Base64, Base45 and compression ------------------------------------- */

/* OVBASE64Encode / OVBASE45Encode: the text of dwDataLength bytes (RFC 4648
 * Base64 with padding, RFC 9285 Base45) as *ppszText, freed with OVFreeMemory.
 * OV_ERROR_DATA_FORMAT for null data, OV_ERROR_MEMORY for an empty buffer,
 * OV_ERROR_BAD_PARAMETER without an output. */
OVSIGN_API OVErrorCode OVBASE64Encode(const BYTE* pData, DWORD dwDataLength, char** ppszText);
/* OVBASE64Decode / OVBASE45Decode: the bytes of the text as *ppData (freed
 * with OVFreeMemory) and *pdwDataLength. Base64 skips characters outside
 * its alphabet (line breaks); Base45 refuses lower case and groups above
 * 16 bits. OV_ERROR_DATA_FORMAT for a null or invalid text, OV_ERROR_BAD_PARAMETER without outputs. */
OVSIGN_API OVErrorCode OVBASE64Decode(const char* pszText, BYTE** ppData, DWORD* pdwDataLength);
/* OVBASE45Encode / OVBASE45Decode: as the Base64 forms, in Base45. */
OVSIGN_API OVErrorCode OVBASE45Encode(const BYTE* pData, DWORD dwDataLength, char** ppszText);
OVSIGN_API OVErrorCode OVBASE45Decode(const char* pszText, BYTE** ppData, DWORD* pdwDataLength);
/* OVCompressData: a zlib stream at level 0 to 9 as *ppCompressed (freed with
 * OVFreeMemory; NULL reports only the length). OVUncompressData: the
 * inflated bytes; more than 128 MiB of output is refused. OV_ERROR_BAD_PARAMETER for null data of no length,
 * OV_ERROR_DATA_FORMAT for a bad level, a damaged stream or no memory. */
OVSIGN_API OVErrorCode OVCompressData(DWORD dwLevel, const BYTE* pData, DWORD dwDataLength, BYTE** ppCompressed,
                                      DWORD* pdwCompressedLength);
OVSIGN_API OVErrorCode OVUncompressData(const BYTE* pData, DWORD dwDataLength, BYTE** ppUncompressed,
                                        DWORD* pdwUncompressedLength);
/* OVCompressFile / OVUncompressFile: the same over whole files; without an
 * output file name nothing is written. OV_ERROR_BAD_PARAMETER for no input name, an empty or
 * unreadable input or an output that cannot be written, OV_ERROR_DATA_FORMAT as above. */
OVSIGN_API OVErrorCode OVCompressFile(DWORD dwLevel, const char* pszInputFile, const char* pszOutputFile);
OVSIGN_API OVErrorCode OVUncompressFile(const char* pszInputFile, const char* pszOutputFile);
/* ---- Random bytes, MAC and HMAC ------------------------------------------ */

/* OVGeneratePRNGSequence fills dwLength bytes from the national generator; OV_ERROR_BAD_PARAMETER
 * for a null buffer, OV_ERROR_CRYPTO when generation fails. */
OVSIGN_API OVErrorCode OVGeneratePRNGSequence(BYTE* pBuffer, DWORD dwLength);
/* OVGetMACData: the 4-byte GOST 28147 MAC of the data under a key derived
 * from the password, as a Base64 text (ppszMAC) or, when that is NULL, as
 * *ppMAC and *pdwMACLength; freed with OVFreeMemory. OV_ERROR_BAD_PARAMETER without an output. */
OVSIGN_API OVErrorCode OVGetMACData(const BYTE* pData, DWORD dwLength, const char* pszPassword, char** ppszMAC,
                                    BYTE** ppMAC, DWORD* pdwMACLength);
/* OVGetHMACDataSHA: HMAC-SHA-1 under a 20-byte key (OV_ERROR_DATA_FORMAT for another length, OV_ERROR_BAD_PARAMETER
 * for none), handed out as OVGetMACData does; OV_ERROR_BAD_PARAMETER without an output. */
OVSIGN_API OVErrorCode OVGetHMACDataSHA(const BYTE* pData, DWORD dwLength, const BYTE* pKey, DWORD dwKeyLength,
                                        char** ppszHMAC, BYTE** ppHMAC, DWORD* pdwHMACLength);
/* OVCheckHMACDataSHA checks an HMAC given as Base64 text (pszHMAC) or, when
 * that is NULL, as 20 bytes; OV_ERROR_DATA_FORMAT for a mismatch, a bad form or a key length
 * other than 20. */
OVSIGN_API OVErrorCode OVCheckHMACDataSHA(const BYTE* pData, DWORD dwLength, const BYTE* pKey, DWORD dwKeyLength,
                                          const char* pszHMAC, const BYTE* pHMAC, DWORD dwHMACLength);
/* OVGetHostInfo and OVIsRemotelyControlled are not supported here (OV_ERROR_NOT_SUPPORTED);
 * their outputs are never written. */
OVSIGN_API OVErrorCode OVGetHostInfo(char** ppszInfo);
OVSIGN_API OVErrorCode OVIsRemotelyControlled(BOOL* pbRemote);

/* ---- Symmetric algorithm contexts ---------------------------------------- */
/* A context holds a key and an IV for algorithm 1, DSTU 7624 with a 256-bit
 * key, block and IV: CFB for OVAlgoCtxEncrypt / OVAlgoCtxDecrypt (in place),
 * CMAC for OVAlgoCtxGetDataMAC (8, 16 or 32 bytes; needs only the key).
 * Every message starts from the stored IV, which a call never advances: set
 * a new IV (OVAlgoCtxSetKey with an IV, or OVAlgoCtxGenerateKey) before each
 * message, or two messages share their key stream. Key and IV lengths are
 * 32. A handle not made by OVAlgoCtxCreate, or freed, gives OV_ERROR_BAD_PARAMETER; before
 * OVInitialize every export gives OV_ERROR_NOT_INITIALIZED. The context wipes key and IV when it
 * goes. */
OVSIGN_API OVErrorCode OVAlgoCtxCreate(DWORD dwAlgorithm, void** phContext);
OVSIGN_API OVErrorCode OVAlgoCtxGenerateKey(void* hContext);
/* OVAlgoCtxSetKey sets the key and, when dwIVLength is not 0, the IV; a
 * wrong length gives 2 and leaves that value unset. */
OVSIGN_API OVErrorCode OVAlgoCtxSetKey(void* hContext, const BYTE* pKey, DWORD dwKeyLength, const BYTE* pIV,
                                       DWORD dwIVLength);
/* OVAlgoCtxGetKeySize: the key and IV lengths (32 and 32); OVAlgoCtxGetKey copies them out. */
OVSIGN_API OVErrorCode OVAlgoCtxGetKeySize(void* hContext, DWORD* pdwKeySize, DWORD* pdwIVSize);
OVSIGN_API OVErrorCode OVAlgoCtxGetKey(void* hContext, BYTE* pKey, DWORD dwKeyLength, BYTE* pIV, DWORD dwIVLength);
/* OVAlgoCtxEncrypt / OVAlgoCtxDecrypt: CFB in place from the stored IV. */
OVSIGN_API OVErrorCode OVAlgoCtxEncrypt(void* hContext, BYTE* pData, DWORD dwLength);
OVSIGN_API OVErrorCode OVAlgoCtxDecrypt(void* hContext, BYTE* pData, DWORD dwLength);
/* OVAlgoCtxGetDataMAC: the CMAC of the data into pMAC (dwMACLength 8, 16 or 32). */
OVSIGN_API OVErrorCode OVAlgoCtxGetDataMAC(void* hContext, const BYTE* pData, DWORD dwLength, BYTE* pMAC,
                                           DWORD dwMACLength);
/* OVAlgoCtxFree unregisters the handle; nothing for an unknown one. */
OVSIGN_API void OVAlgoCtxFree(void* hContext);

/* ---- GOST 34.311 hashing ------------------------------------------------- */
/* The plain hash exports use the default hash parameters (the DKE No. 1
 * S-box and a zero start vector); the ...WithParams forms the S-box of the
 * given certificate's public-key parameters (a certificate that does not
 * decode, or whose key calls for a hash other than GOST 34.311 or DSTU 7564,
 * gives OV_ERROR_DATA_FORMAT; parameters that cannot be read give OV_ERROR_BAD_CERTIFICATE). A 32-byte hash is
 * handed out as a Base64 text (ppszHash, 44 characters) or, when that is
 * NULL, as *ppHash and *pdwHashLength; freed with OVFreeMemory. OV_ERROR_BAD_PARAMETER when no
 * output is given. */
/* OVHashData hashes dwLength bytes under the default parameters. */
OVSIGN_API OVErrorCode OVHashData(const BYTE* pData, DWORD dwLength, char** ppszHash, BYTE** ppHash,
                                  DWORD* pdwHashLength);
/* OVHashFile hashes a whole file, read to its end; a FIFO is read as the
 * stream it is, to its writer's end, once the writer sent its first bytes
 * within 2 seconds (none by then: refused). OV_ERROR_BAD_PARAMETER when it
 * cannot be read (a device is refused). */
OVSIGN_API OVErrorCode OVHashFile(const char* pszFileName, char** ppszHash, BYTE** ppHash, DWORD* pdwHashLength);
/* OVHashDataWithParams / OVHashFileWithParams: under the certificate's parameters. */
OVSIGN_API OVErrorCode OVHashDataWithParams(const BYTE* pCertificate, DWORD dwCertificateLength, const BYTE* pData,
                                            DWORD dwLength, char** ppszHash, BYTE** ppHash, DWORD* pdwHashLength);
OVSIGN_API OVErrorCode OVHashFileWithParams(const BYTE* pCertificate, DWORD dwCertificateLength,
                                            const char* pszFileName, char** ppszHash, BYTE** ppHash,
                                            DWORD* pdwHashLength);
/* The implicit stream: OVHashDataBeginWithParams (under the certificate's
 * parameters, or the default ones when it is NULL) or the first
 * OVHashDataContinue starts it, OVHashDataEnd ends it (OV_ERROR_NOT_SUPPORTED when none runs,
 * or while a signing or verifying stream runs; Begin also while a hash
 * stream runs). A failure ends the stream. There is one implicit stream per
 * process: threads that hash at the same time use the context forms below
 * (two threads on the implicit stream get a wrong hash or an error). */
OVSIGN_API OVErrorCode OVHashDataBeginWithParams(const BYTE* pCertificate, DWORD dwCertificateLength);
OVSIGN_API OVErrorCode OVHashDataContinue(const BYTE* pData, DWORD dwLength);
OVSIGN_API OVErrorCode OVHashDataEnd(char** ppszHash, BYTE** ppHash, DWORD* pdwHashLength);
/* A stream on the caller's hash context: OVHashDataBeginWithParamsCtx makes
 * one (under the certificate's parameters as above, or the default ones),
 * OVHashDataContinueCtx feeds it (a NULL *phContext begins one with the
 * default parameters), OVHashDataEndCtx hands out the hash (both outputs may
 * be NULL) and frees the context. A failing context is freed and *phContext
 * cleared; a handle not known gives OV_ERROR_BAD_PARAMETER. */
OVSIGN_API OVErrorCode OVHashDataBeginWithParamsCtx(const BYTE* pCertificate, DWORD dwCertificateLength,
                                                    void** phContext);
OVSIGN_API OVErrorCode OVHashDataContinueCtx(void** phContext, const BYTE* pData, DWORD dwLength);
OVSIGN_API OVErrorCode OVHashDataEndCtx(void* hContext, char** ppszHash, BYTE** ppHash, DWORD* pdwHashLength);


/* ---- Signing with the current key ---------------------------------------- */
/* Signing levels ("SignType", 1 after OVInitialize): 1 a basic signature;
 * 4 with a signature time stamp; 8 as 4 with complete certificate
 * references; 16 as 8 with certificate values and OCSP revocation data;
 * 144 as 16 with validation data for the time stamp's server and every CA
 * up to the root. */
/* The signing exports sign with the private key read last (and its own
 * certificate) under the national algorithm, with the hash the certificate
 * names (GOST 34.311 or DSTU 7564), as CMS signed data at the signing level
 * of the run-time parameter "SignType". The signature goes out as a Base64
 * text (*ppszSign) when ppszSign is given, else as *ppSign and
 * *pdwSignLength; freed with OVFreeMemory. OV_ERROR_BAD_CERTIFICATE without a read key or a usable
 * own certificate; OV_ERROR_DATA_FORMAT an input that cannot be read; the certificate check's
 * and the time-stamp codes; nothing is handed out on failure.
 * OVSignData signs detached with the certificate in the signature;
 * OVSignDataInternal puts the data inside (the certificate when
 * bAddCertificate). OVSignFile writes the DER signature of a file (detached
 * when bExternal) to pszSignFile (OV_ERROR_BAD_PARAMETER for a file that cannot be read or
 * written; a data file of 52,428,800 bytes or more is read in pieces and the signed file is
 * written through a new file that replaces it). OVSignHash
 * signs a 32-byte GOST 34.311 hash (Base64 pszHash or pHash, OV_ERROR_DATA_FORMAT for another
 * length). The Append forms add the current key's signer to a previous
 * signature (OV_ERROR_DATA_FORMAT when its certificate signed it already); OVAppendSignInternal
 * signs the data inside the previous signature.
 * Which keys: OVSignData takes a national (DSTU 4145), an RSA or an ECDSA
 * current key (an RSA or ECDSA one signs as OVSignDataRSA or OVSignDataECDSA
 * with bAddCertificate and bExternal: detached, with the certificate). Every
 * other export here, the national streaming forms (OVSignDataContinue,
 * OVSignDataContinueCtx, OVAppendSignBegin) and the raw and NBU signatures
 * take national keys only: with an RSA or ECDSA key they answer
 * OV_ERROR_NOT_SUPPORTED, reported with the export that takes the key
 * (OVSignDataRSA, OVSignDataECDSA, OVSignFileRSA, OVSignHashRSA,
 * OVSignDataRSAContinue). */
OVSIGN_API OVErrorCode OVSignData(const BYTE* pData, DWORD dwDataLength, char** ppszSign, BYTE** ppSign,
                                  DWORD* pdwSignLength);
OVSIGN_API OVErrorCode OVSignDataInternal(BOOL bAddCertificate, const BYTE* pData, DWORD dwDataLength,
                                          char** ppszSign, BYTE** ppSign, DWORD* pdwSignLength);
OVSIGN_API OVErrorCode OVSignFile(const char* pszDataFile, const char* pszSignFile, BOOL bExternal);
OVSIGN_API OVErrorCode OVSignHash(const char* pszHash, const BYTE* pHash, DWORD dwHashLength, char** ppszSign,
                                  BYTE** ppSign, DWORD* pdwSignLength);
OVSIGN_API OVErrorCode OVAppendSign(const BYTE* pData, DWORD dwDataLength, const char* pszPreviousSign,
                                    const BYTE* pPreviousSign, DWORD dwPreviousSignLength, char** ppszSign,
                                    BYTE** ppSign, DWORD* pdwSignLength);
OVSIGN_API OVErrorCode OVAppendSignInternal(BOOL bAddCertificate, const char* pszPreviousSign,
                                            const BYTE* pPreviousSign, DWORD dwPreviousSignLength, char** ppszSign,
                                            BYTE** ppSign, DWORD* pdwSignLength);
/* OVAppendSignFile adds the current key's signature to a previous signature file. */
OVSIGN_API OVErrorCode OVAppendSignFile(const char* pszDataFile, const char* pszPreviousSignFile,
                                        const char* pszSignFile, BOOL bExternal);
/* OVAppendSignHash adds the current key's signer over a ready hash to a previous signature. */
OVSIGN_API OVErrorCode OVAppendSignHash(const char* pszHash, const BYTE* pHash, DWORD dwHashLength,
                                        const char* pszPreviousSign, const BYTE* pPreviousSign,
                                        DWORD dwPreviousSignLength, char** ppszSign, BYTE** ppSign,
                                        DWORD* pdwSignLength);
/* ---- RSA and ECDSA signing ----------------------------------------------- */
/* These sign with the current key's RSA or ECDSA key and the certificate of
 * that kind (its own certificate, or the one it links to: OV_ERROR_DATA_FORMAT when it has
 * none) under SHA, at the signing level of "SignType", with a content time
 * stamp when the settings ask for one. The signature goes out as in
 * OVSignData. OV_ERROR_BAD_CERTIFICATE without a read key, with a key that may not sign now
 * or a certificate without the digital-signature or non-repudiation usage;
 * the certificate check's and time-stamp codes. */
/* OVSignDataRSA signs the data (detached when bExternal; the RSA certificate in the signature when bAddCertificate). */
OVSIGN_API OVErrorCode OVSignDataRSA(const BYTE* pData, DWORD dwDataLength, BOOL bAddCertificate, BOOL bExternal,
                                     char** ppszSign, BYTE** ppSign, DWORD* pdwSignLength);
/* OVSignDataECDSA: the ECDSA form of OVSignDataRSA. */
OVSIGN_API OVErrorCode OVSignDataECDSA(const BYTE* pData, DWORD dwDataLength, BOOL bAddCertificate, BOOL bExternal,
                                       char** ppszSign, BYTE** ppSign, DWORD* pdwSignLength);
/* OVSignHashRSA signs a SHA hash of 20, 28, 32, 48 or 64 bytes (SHA-1 to SHA-512 by its length; another length OV_ERROR_DATA_FORMAT) detached, with the certificate. */
OVSIGN_API OVErrorCode OVSignHashRSA(const char* pszHash, const BYTE* pHash, DWORD dwHashLength, char** ppszSign,
                                     BYTE** ppSign, DWORD* pdwSignLength);
/* OVSignFileRSA writes the DER RSA signature of a file, with the certificate, as OVSignFile does. */
OVSIGN_API OVErrorCode OVSignFileRSA(const char* pszDataFile, const char* pszSignFile, BOOL bExternal);

/* ---- Signers --------------------------------------------------------------- */
/* A signature can be assembled from parts: an empty signature (signed data
 * without signers) and signers (DER SignerInfo blocks, each over a hash)
 * appended to it. Texts are Base64, bytes are freed with OVFreeMemory. */
/* OVCreateEmptySign makes signed data without signers, holding the data when both pData and dwDataLength are given (else detached). */
OVSIGN_API OVErrorCode OVCreateEmptySign(const BYTE* pData, DWORD dwDataLength, char** ppszSign, BYTE** ppSign,
                                         DWORD* pdwSignLength);
/* OVCreateSignerEx makes the current key's signer over a hash of its certificate's kind (32 bytes GOST 34.311; 32, 48 or 64 DSTU 7564; else OV_ERROR_DATA_FORMAT) at signing level dwSignType (0 "SignType"), bNoContentTimeStamp leaving the content time stamp out. */
OVSIGN_API OVErrorCode OVCreateSignerEx(const char* pszHash, const BYTE* pHash, DWORD dwHashLength,
                                        BOOL bNoContentTimeStamp, DWORD dwSignType, char** ppszSigner,
                                        BYTE** ppSigner, DWORD* pdwSignerLength);
/* OVCreateSigner: OVCreateSignerEx with the content time stamp and "SignType". */
OVSIGN_API OVErrorCode OVCreateSigner(const char* pszHash, const BYTE* pHash, DWORD dwHashLength, char** ppszSigner,
                                      BYTE** ppSigner, DWORD* pdwSignerLength);
/* OVCreateSignerBeginEx starts a signer for a key outside the library: for the DER certificate (national or ECDSA; another kind OV_ERROR_NOT_SUPPORTED) and the data's hash (its length as the certificate's hash asks, ECDSA 20 to 64 bytes; else OV_ERROR_BAD_PARAMETER) it hands out the unsigned signer and the hash of its signed attributes, which the key signs (ECDSA: a DER signature value; national: r || s). bNoSigningTime leaves the signing time out. Needs no current key. */
OVSIGN_API OVErrorCode OVCreateSignerBeginEx(const BYTE* pCertificate, DWORD dwCertificateLength, const BYTE* pHash,
                                             DWORD dwHashLength, BOOL bNoSigningTime, BOOL bNoContentTimeStamp,
                                             BYTE** ppSigner, DWORD* pdwSignerLength, BYTE** ppAttributesHash,
                                             DWORD* pdwAttributesHashLength);
/* OVCreateSignerBegin: OVCreateSignerBeginEx with the signing time and the content time stamp. */
OVSIGN_API OVErrorCode OVCreateSignerBegin(const BYTE* pCertificate, DWORD dwCertificateLength, const BYTE* pHash,
                                           DWORD dwHashLength, BYTE** ppSigner, DWORD* pdwSignerLength,
                                           BYTE** ppAttributesHash, DWORD* pdwAttributesHashLength);
/* OVCreateSignerEnd puts the signature value into a signer of OVCreateSignerBeginEx, once it verifies with the store's certificate of the signer (OV_ERROR_BAD_SIGNATURE when it does not; OV_ERROR_CERTIFICATE_NOT_FOUND without the certificate), and adds the signature time stamp and validation data of "SignType". */
OVSIGN_API OVErrorCode OVCreateSignerEnd(const BYTE* pSigner, DWORD dwSignerLength, const BYTE* pSignature,
                                         DWORD dwSignatureLength, BYTE** ppSigner, DWORD* pdwSignerLength);
/* OVAppendSigner adds a signer to a previous signature, with the DER certificate when both pCertificate and dwCertificateLength are given (OV_ERROR_BAD_CERTIFICATE when it does not decode). */
OVSIGN_API OVErrorCode OVAppendSigner(const char* pszSigner, const BYTE* pSigner, DWORD dwSignerLength,
                                      const BYTE* pCertificate, DWORD dwCertificateLength,
                                      const char* pszPreviousSign, const BYTE* pPreviousSign,
                                      DWORD dwPreviousSignLength, char** ppszSign, BYTE** ppSign,
                                      DWORD* pdwSignLength);
/* OVAppendSignerUnsignedAttribute adds an unsigned attribute of the type (dotted OID text) with one DER value to a signer (OV_ERROR_DATA_FORMAT for a value that is not one DER element). */
OVSIGN_API OVErrorCode OVAppendSignerUnsignedAttribute(const char* pszSigner, const BYTE* pSigner,
                                                       DWORD dwSignerLength, const char* pszAttributeTypeOID,
                                                       const BYTE* pAttributeValue, DWORD dwAttributeValueLength,
                                                       char** ppszSigner, BYTE** ppSigner, DWORD* pdwSignerLength);

/* ---- Streaming signing ---------------------------------------------------- */
/* OrvelOperationContext: a streaming operation (signing or verification)
 * held by the caller, made by the first continue (signing) or the begin
 * (verification) and freed by the end, by OVResetOperationCtx, or by a
 * failing continue; a freed context is never used again. A context records
 * the kind of signer and keeps the key and certificate it began with to its
 * end (a later change of the current key does not touch it): an end of the
 * other kind answers 2 and leaves the context to OVResetOperationCtx.
 * OVSignDataContinueCtx feeds data to the context *phContext (started by the
 * first call, *phContext NULL) that signs with the current key under the
 * national algorithm; OVSignDataEndCtx gives the detached signature (with
 * the signer's certificate when bAddCertificate) as in OVSignData and frees
 * the context. The RSA forms sign with the current key's RSA certificate.
 * The forms without Ctx work on one implicit stream of the library, which
 * OVResetOperation drops: 65534 when another kind of implicit stream runs,
 * or for an end without a signing stream; OVSignDataEnd gives no
 * certificate. OVAppendSignBegin starts an implicit national stream that
 * adds the current key's signer to a previous detached signature (33 when
 * its certificate signed it already). */
typedef struct OrvelOperationContext OrvelOperationContext;
OVSIGN_API OVErrorCode OVSignDataContinueCtx(OrvelOperationContext** phContext, const BYTE* pData,
                                             DWORD dwDataLength);
OVSIGN_API OVErrorCode OVSignDataEndCtx(OrvelOperationContext* hContext, BOOL bAddCertificate, char** ppszSign,
                                        BYTE** ppSign, DWORD* pdwSignLength);
OVSIGN_API OVErrorCode OVSignDataRSAContinueCtx(OrvelOperationContext** phContext, const BYTE* pData,
                                                DWORD dwDataLength);
OVSIGN_API OVErrorCode OVSignDataRSAEndCtx(OrvelOperationContext* hContext, BOOL bAddCertificate, char** ppszSign,
                                           BYTE** ppSign, DWORD* pdwSignLength);
OVSIGN_API OVErrorCode OVSignDataContinue(const BYTE* pData, DWORD dwDataLength);
OVSIGN_API OVErrorCode OVSignDataEnd(char** ppszSign, BYTE** ppSign, DWORD* pdwSignLength);
OVSIGN_API OVErrorCode OVSignDataRSAContinue(const BYTE* pData, DWORD dwDataLength);
OVSIGN_API OVErrorCode OVSignDataRSAEnd(BOOL bAddCertificate, char** ppszSign, BYTE** ppSign, DWORD* pdwSignLength);
OVSIGN_API OVErrorCode OVAppendSignBegin(const char* pszPreviousSign, const BYTE* pPreviousSign,
                                         DWORD dwPreviousSignLength);
OVSIGN_API void OVResetOperation(void);
OVSIGN_API void OVResetOperationCtx(OrvelOperationContext* hContext);

/* ---- CAdES validation data ------------------------------------------------ */
/* OVAppendValidationDataToSigner raises an encoded signer (Base64 pszSigner,
 * or pSigner and dwSignerLength) to the signing level of "SignType" (the Ex
 * form: dwSignType, one of 1, 4, 8, 16, 144): its signature time stamp,
 * OCSP revocation references and values, certificate references and values,
 * each when missing. pCertificate, when given, is the signer's DER
 * certificate (33 when of another key kind). The signer goes out as in
 * OVSignData. OVCreateRevocationInfoAttributes makes the values of the
 * complete-revocation-references attribute (one entry per certificate of a
 * path of dwPathLength: the given OCSP responses in order, then empty ones;
 * 2 for more responses than certificates; 82 an unsuccessful response; 83 a
 * revoked certificate) and of the revocation-values attribute.
 * OVCreateCACertificateInfoAttributes makes the values of the
 * complete-certificate-references and certificate-values attributes of the
 * certificates given. Each value goes out (freed with OVFreeMemory) when
 * both its pointers are given. */
OVSIGN_API OVErrorCode OVAppendValidationDataToSigner(const char* pszSigner, const BYTE* pSigner,
                                                      DWORD dwSignerLength, const BYTE* pCertificate,
                                                      DWORD dwCertificateLength, char** ppszOutSigner,
                                                      BYTE** ppOutSigner, DWORD* pdwOutSignerLength);
OVSIGN_API OVErrorCode OVAppendValidationDataToSignerEx(const char* pszSigner, const BYTE* pSigner,
                                                        DWORD dwSignerLength, const BYTE* pCertificate,
                                                        DWORD dwCertificateLength, DWORD dwSignType,
                                                        char** ppszOutSigner, BYTE** ppOutSigner,
                                                        DWORD* pdwOutSignerLength);
OVSIGN_API OVErrorCode OVCreateRevocationInfoAttributes(DWORD dwPathLength, DWORD dwOCSPCount,
                                                        const BYTE* const* ppOCSPResponses,
                                                        const DWORD* pdwOCSPResponseLengths, BYTE** ppRefs,
                                                        DWORD* pdwRefsLength, BYTE** ppValues,
                                                        DWORD* pdwValuesLength);
OVSIGN_API OVErrorCode OVCreateCACertificateInfoAttributes(DWORD dwCount, const BYTE* const* ppCertificates,
                                                           const DWORD* pdwCertificateLengths, BYTE** ppRefs,
                                                           DWORD* pdwRefsLength, BYTE** ppValues,
                                                           DWORD* pdwValuesLength);
/* ---- Verifying signatures ------------------------------------------------ */
/* OrvelSignInfo tells who signed and when. Texts are Windows-1251 (or UTF-8
 * with "StringEncoding" 65001), owned by the record and freed with
 * OVFreeSignInfo; an absent value is an empty text. isTimeAvail is 1 on
 * every verification; isTimeStamp is 1 only when the time comes from a time
 * stamp whose token was verified; time is national local time. */
typedef struct OrvelSignInfo OrvelSignInfo;
/* The library's own headers define the same layout under the same guard. */
#ifndef OV_SIGN_INFO_RECORD_DEFINED
#define OV_SIGN_INFO_RECORD_DEFINED
#pragma pack(push, 4)
struct OrvelSignInfo {
  uint32_t isFilled;
  char* issuer;
  char* issuerCN;
  char* serial;
  char* subject;
  char* subjCN;
  char* subjOrg;
  char* subjOrgUnit;
  char* subjTitle;
  char* subjState;
  char* subjLocality;
  char* subjFullName;
  char* subjAddress;
  char* subjPhone;
  char* subjEMail;
  char* subjDNS;
  char* subjEDRPOUCode;
  char* subjDRFOCode;
  int32_t isTimeAvail;
  int32_t isTimeStamp;
  SYSTEMTIME time;
};
#pragma pack(pop)
#endif

/* The verification exports check one signer of a CMS signed data and its
 * certificate (validity and status through the store, CRLs and OCSP as the
 * settings say) at the signature's time stamp, its signing time, or (the
 * OnTime and WithParams forms) the given national local time when the
 * signature carries none. A status that cannot be checked (no CRL, a server
 * that does not answer) is that check's code, never 0. The signature is a
 * Base64 text (pszSign) or, when that is NULL, pSign and dwSignLength.
 * pInfo, when given, is filled on success (its texts freed with
 * OVFreeSignInfo) and left with isFilled 0 on failure. The Internal forms
 * verify a signature that carries its data and hand the data out in *ppData
 * and *pdwDataLength (freed with OVFreeMemory). The Specific forms verify
 * signer dwSignerIndex (0 the first). bOffline makes the certificate check
 * ask no OCSP server and no directory; bSecondOption is handed to the
 * certificate check. The OnTime forms set bOffline exactly when a time is
 * given. Results: 0; OV_ERROR_BAD_PARAMETER; OV_ERROR_DATA_FORMAT a signature, hash or certificate that cannot be
 * read, external data for a signature that carries its own, a hash mode the
 * signer cannot take; OV_ERROR_BAD_SIGNATURE wrong signature; the certificate, CRL, OCSP and
 * time-stamp codes. Every verification writes one events-log record. */
/* OVVerifyData verifies a detached signature over the data. */
OVSIGN_API OVErrorCode OVVerifyData(const BYTE* pData, DWORD dwDataLength, const char* pszSign, const BYTE* pSign,
                                    DWORD dwSignLength, OrvelSignInfo* pInfo);
/* OVVerifyDataInternal verifies a signature that carries its data and hands the data out. */
OVSIGN_API OVErrorCode OVVerifyDataInternal(const char* pszSign, const BYTE* pSign, DWORD dwSignLength,
                                            BYTE** ppData, DWORD* pdwDataLength, OrvelSignInfo* pInfo);
/* OVVerifyDataSpecific / OVVerifyDataInternalSpecific: signer dwSignerIndex. */
OVSIGN_API OVErrorCode OVVerifyDataSpecific(const BYTE* pData, DWORD dwDataLength, DWORD dwSignerIndex,
                                            const char* pszSign, const BYTE* pSign, DWORD dwSignLength,
                                            OrvelSignInfo* pInfo);
OVSIGN_API OVErrorCode OVVerifyDataInternalSpecific(DWORD dwSignerIndex, const char* pszSign, const BYTE* pSign,
                                                    DWORD dwSignLength, BYTE** ppData, DWORD* pdwDataLength,
                                                    OrvelSignInfo* pInfo);
/* The WithParams forms verify against the caller's DER certificate when one
 * is given (OV_ERROR_DATA_FORMAT when it does not decode or is not the signer's); it goes
 * through the certificate check unless bSkipCertificateCheck is set. */
/* OVVerifyDataWithParams / OVVerifyDataInternalWithParams: every option at once. */
OVSIGN_API OVErrorCode OVVerifyDataWithParams(const BYTE* pData, DWORD dwDataLength, DWORD dwSignerIndex,
                                              const char* pszSign, const BYTE* pSign, DWORD dwSignLength,
                                              const SYSTEMTIME* pTime, BOOL bOffline, BOOL bSecondOption,
                                              const BYTE* pCertificate, DWORD dwCertificateLength,
                                              BOOL bSkipCertificateCheck, OrvelSignInfo* pInfo);
OVSIGN_API OVErrorCode OVVerifyDataInternalWithParams(DWORD dwSignerIndex, const char* pszSign, const BYTE* pSign,
                                                      DWORD dwSignLength, const SYSTEMTIME* pTime, BOOL bOffline,
                                                      BOOL bSecondOption, const BYTE* pCertificate,
                                                      DWORD dwCertificateLength, BOOL bSkipCertificateCheck,
                                                      BYTE** ppData, DWORD* pdwDataLength, OrvelSignInfo* pInfo);
/* OVVerifyDataOnTime and the Ex and Internal forms: at the given time when the signature has none. */
OVSIGN_API OVErrorCode OVVerifyDataOnTime(const BYTE* pData, DWORD dwDataLength, DWORD dwSignerIndex,
                                          const char* pszSign, const BYTE* pSign, DWORD dwSignLength,
                                          const SYSTEMTIME* pTime, OrvelSignInfo* pInfo);
OVSIGN_API OVErrorCode OVVerifyDataOnTimeEx(const BYTE* pData, DWORD dwDataLength, DWORD dwSignerIndex,
                                            const char* pszSign, const BYTE* pSign, DWORD dwSignLength,
                                            const SYSTEMTIME* pTime, BOOL bOffline, BOOL bSecondOption,
                                            OrvelSignInfo* pInfo);
/* Streaming verification of a detached signature (Base64 pszSign, or pSign
 * and dwSignLength): the begin forms check the signer's certificate and
 * time stamps at once, the data follows in pieces of any size through the
 * continue forms, and the end checks the signature (35 when wrong), fills
 * pInfo when given, and frees the context. OVVerifyDataBeginCtx makes the
 * caller's context (freed by the end or OVResetOperationCtx; a failing
 * continue leaves it failed until then); the forms without Ctx work on the
 * library's implicit stream (65534 while another implicit stream runs, or
 * for a step out of order). The Specific and OnTime forms choose the signer
 * and the national local time to judge at when the signature carries none;
 * OVVerifyDataOnTimeBegin sets bOffline exactly when a time is given. */
OVSIGN_API OVErrorCode OVVerifyDataBeginCtx(const char* pszSign, const BYTE* pSign, DWORD dwSignLength,
                                            OrvelOperationContext** phContext);
OVSIGN_API OVErrorCode OVVerifyDataContinueCtx(OrvelOperationContext* hContext, const BYTE* pData,
                                               DWORD dwDataLength);
OVSIGN_API OVErrorCode OVVerifyDataEndCtx(OrvelOperationContext* hContext, OrvelSignInfo* pInfo);
OVSIGN_API OVErrorCode OVVerifyDataBegin(const char* pszSign, const BYTE* pSign, DWORD dwSignLength);
OVSIGN_API OVErrorCode OVVerifyDataSpecificBegin(DWORD dwSignerIndex, const char* pszSign, const BYTE* pSign,
                                                 DWORD dwSignLength);
OVSIGN_API OVErrorCode OVVerifyDataOnTimeBeginEx(DWORD dwSignerIndex, const char* pszSign, const BYTE* pSign,
                                                 DWORD dwSignLength, const SYSTEMTIME* pTime, BOOL bOffline,
                                                 BOOL bSecondOption);
OVSIGN_API OVErrorCode OVVerifyDataOnTimeBegin(DWORD dwSignerIndex, const char* pszSign, const BYTE* pSign,
                                               DWORD dwSignLength, const SYSTEMTIME* pTime);
OVSIGN_API OVErrorCode OVVerifyDataContinue(const BYTE* pData, DWORD dwDataLength);
OVSIGN_API OVErrorCode OVVerifyDataEnd(OrvelSignInfo* pInfo);
OVSIGN_API OVErrorCode OVVerifyDataInternalOnTime(DWORD dwSignerIndex, const char* pszSign, const BYTE* pSign,
                                                  DWORD dwSignLength, const SYSTEMTIME* pTime, BYTE** ppData,
                                                  DWORD* pdwDataLength, OrvelSignInfo* pInfo);
OVSIGN_API OVErrorCode OVVerifyDataInternalOnTimeEx(DWORD dwSignerIndex, const char* pszSign, const BYTE* pSign,
                                                    DWORD dwSignLength, const SYSTEMTIME* pTime, BOOL bOffline,
                                                    BOOL bSecondOption, BYTE** ppData, DWORD* pdwDataLength,
                                                    OrvelSignInfo* pInfo);
/* The hash forms verify a detached signature over a ready hash (a Base64
 * text pszHash or pHash and dwHashLength): a GOST 34.311 signer takes 32
 * bytes, a DSTU 7564 signer 32, 48 or 64, an RSA or ECDSA signer 20, 28,
 * 32, 48 or 64 (its digest's length); another length gives OV_ERROR_BAD_PARAMETER. */
/* OVVerifyHashOnTimeEx: the hash form of OVVerifyDataOnTimeEx. */
OVSIGN_API OVErrorCode OVVerifyHashOnTimeEx(const char* pszHash, const BYTE* pHash, DWORD dwHashLength,
                                            DWORD dwSignerIndex, const char* pszSign, const BYTE* pSign,
                                            DWORD dwSignLength, const SYSTEMTIME* pTime, BOOL bOffline,
                                            BOOL bSecondOption, OrvelSignInfo* pInfo);
/* OVVerifyHash, OVVerifyHashSpecific, OVVerifyHashOnTime: the hash forms of the data forms. */
OVSIGN_API OVErrorCode OVVerifyHash(const char* pszHash, const BYTE* pHash, DWORD dwHashLength, const char* pszSign,
                                    const BYTE* pSign, DWORD dwSignLength, OrvelSignInfo* pInfo);
OVSIGN_API OVErrorCode OVVerifyHashSpecific(const char* pszHash, const BYTE* pHash, DWORD dwHashLength,
                                            DWORD dwSignerIndex, const char* pszSign, const BYTE* pSign,
                                            DWORD dwSignLength, OrvelSignInfo* pInfo);
OVSIGN_API OVErrorCode OVVerifyHashOnTime(const char* pszHash, const BYTE* pHash, DWORD dwHashLength,
                                          DWORD dwSignerIndex, const char* pszSign, const BYTE* pSign,
                                          DWORD dwSignLength, const SYSTEMTIME* pTime, OrvelSignInfo* pInfo);
/* The file forms read a DER signature file. A detached signature is checked
 * over the data file; for one that carries its data, the data is written to
 * pszDataFile when that is given and does not exist yet (an existing file
 * holding other bytes is left alone and the result is OV_ERROR_BAD_PARAMETER; one holding the
 * same bytes is not rewritten). OV_ERROR_BAD_PARAMETER for a file that cannot be read or
 * written. Files of 52,428,800 bytes or more are read in pieces: a signature file
 * under that size is taken as detached, a larger one as carrying its data. */
/* OVVerifyFileOnTimeEx: the file form of OVVerifyDataOnTimeEx. */
OVSIGN_API OVErrorCode OVVerifyFileOnTimeEx(DWORD dwSignerIndex, const char* pszSignFile, const char* pszDataFile,
                                            const SYSTEMTIME* pTime, BOOL bOffline, BOOL bSecondOption,
                                            OrvelSignInfo* pInfo);
/* OVVerifyFile, OVVerifyFileSpecific, OVVerifyFileOnTime: the file forms of the data forms. */
OVSIGN_API OVErrorCode OVVerifyFile(const char* pszSignFile, const char* pszDataFile, OrvelSignInfo* pInfo);
OVSIGN_API OVErrorCode OVVerifyFileSpecific(DWORD dwSignerIndex, const char* pszSignFile, const char* pszDataFile,
                                            OrvelSignInfo* pInfo);
OVSIGN_API OVErrorCode OVVerifyFileOnTime(DWORD dwSignerIndex, const char* pszSignFile, const char* pszDataFile,
                                          const SYSTEMTIME* pTime, OrvelSignInfo* pInfo);
/* OVShowSignInfo shows a filled record in the dialog library's window (a
 * report when the record is NULL or not filled); OVFreeSignInfo frees its
 * texts and zeroes it. */
OVSIGN_API void OVShowSignInfo(OrvelSignInfo* pInfo);
OVSIGN_API void OVFreeSignInfo(OrvelSignInfo* pInfo);

/* ---- Raw and NBU signatures ---------------------------------------------- */
/* A raw signature is a bare national signature (DSTU 4145 over the GOST
 * 34.311 hash, with the S-box of the key's or the certificate's parameters)
 * behind a 12-byte header: the last four bytes of the signer certificate's
 * 20-byte serial number, then the signing time as a FILETIME in UTC. It is
 * 12 + L bytes for a signature of L bytes; its text form is Base64. The
 * header is not signed: the verifier checks the signer's certificate now,
 * confirms the signer by the signature over the certificate's whole public
 * key (when the store holds several certificates ending in the same four
 * bytes, the one whose key verifies), and reports the header's time in
 * pInfo with isTimeStamp 0 (a time the signer claims, not one anybody
 * vouches for). Signing needs the current national key and its usable own
 * certificate (OV_ERROR_BAD_CERTIFICATE otherwise). The signature goes out
 * as a Base64 text when ppszSign is given, else as *ppSign and
 * *pdwSignLength (OV_ERROR_BAD_PARAMETER without either), freed with
 * OVFreeMemory. Verification: OV_ERROR_BAD_PARAMETER without a signature,
 * OV_ERROR_DATA_FORMAT a text or certificate that does not decode or a
 * signature part longer than 152 bytes, OV_ERROR_BAD_SIGNATURE a signature
 * of 12 bytes or less or a wrong one, OV_ERROR_BAD_CERTIFICATE a given
 * certificate that is not the header's signer, else the certificate
 * search's and check's codes (unreported); pInfo, when given, is filled on
 * success and freed with OVFreeSignInfo. */
/* OVRawSignData signs the data with the current key. */
OVSIGN_API OVErrorCode OVRawSignData(const BYTE* pData, DWORD dwDataLength, char** ppszSign, BYTE** ppSign,
                                     DWORD* pdwSignLength);
/* OVRawSignHash signs a 32-byte GOST 34.311 hash (Base64 pszHash, or pHash and dwHashLength; another length OV_ERROR_DATA_FORMAT). */
OVSIGN_API OVErrorCode OVRawSignHash(const char* pszHash, const BYTE* pHash, DWORD dwHashLength, char** ppszSign,
                                     BYTE** ppSign, DWORD* pdwSignLength);
/* OVRawVerifyDataEx verifies a raw signature over the data against the DER certificate when both pCertificate and dwCertificateLength are given, else against the store's certificate named by the header. */
OVSIGN_API OVErrorCode OVRawVerifyDataEx(const BYTE* pCertificate, DWORD dwCertificateLength, const BYTE* pData,
                                         DWORD dwDataLength, const char* pszSign, const BYTE* pSign,
                                         DWORD dwSignLength, OrvelSignInfo* pInfo);
/* OVRawVerifyData: OVRawVerifyDataEx with the store's certificate. */
OVSIGN_API OVErrorCode OVRawVerifyData(const BYTE* pData, DWORD dwDataLength, const char* pszSign, const BYTE* pSign,
                                       DWORD dwSignLength, OrvelSignInfo* pInfo);
/* OVRawVerifyHash verifies a raw signature over a 32-byte GOST 34.311 hash against the store's certificate (another length OV_ERROR_DATA_FORMAT). */
OVSIGN_API OVErrorCode OVRawVerifyHash(const char* pszHash, const BYTE* pHash, DWORD dwHashLength,
                                       const char* pszSign, const BYTE* pSign, DWORD dwSignLength,
                                       OrvelSignInfo* pInfo);
/* OVRawSignFile writes the Base64 text (no NUL) of the data file's raw signature to the signature file (OV_ERROR_BAD_PARAMETER for a file that cannot be read or written). */
OVSIGN_API OVErrorCode OVRawSignFile(const char* pszDataFile, const char* pszSignFile);
/* OVRawVerifyFile verifies the Base64 text of a signature file over the data file with the store's certificate. */
OVSIGN_API OVErrorCode OVRawVerifyFile(const char* pszSignFile, const char* pszDataFile, OrvelSignInfo* pInfo);
/* An NBU signature is a 64-byte record: the national signature of the
 * data's GOST 34.311 hash, zero bytes up to offset 60, and the signer's
 * local clock in seconds since 1970 as 32 bits (0: no time). It names no
 * certificate: the verifier gives the signer's NBU code. The record time is
 * not signed: the certificate is checked now and the time is reported with
 * isTimeStamp 0. A key whose signature does not fit 60 bytes (field degree
 * above 240) cannot sign this form (OV_ERROR_BAD_CERTIFICATE). */
/* OVNBUSignData signs the data with the current key, out as in OVRawSignData; bCheckSize refuses such a key before signing. */
OVSIGN_API OVErrorCode OVNBUSignData(const BYTE* pData, DWORD dwDataLength, uint32_t bCheckSize, char** ppszSign,
                                     BYTE** ppSign, DWORD* pdwSignLength);
/* OVNBUVerifyData verifies an NBU record (OV_ERROR_BAD_SIGNATURE for one not of 64 bytes or wrong) with the store's certificate of the NBU code; bCertificateList names the authority's query that would fetch a missing one (this library asks its store only). A signature made under the library's default S-box set against a certificate naming another is accepted only with the run-time parameter "NBUDefaultSBoxFallback". */
OVSIGN_API OVErrorCode OVNBUVerifyData(const char* pszNBUCode, uint32_t bCertificateList, const BYTE* pData,
                                       DWORD dwDataLength, const char* pszSign, const BYTE* pSign,
                                       DWORD dwSignLength, OrvelSignInfo* pInfo);

/* ---- COSE_Sign1 messages -------------------------------------------------- */
/* A COSE_Sign1 message (tag 18) signed with ECDSA: dwAlgorithm 4 ES256, 5
 * ES384, 6 ES512 (SHA-256, -384, -512). The payload is a JSON text, carried
 * as its CBOR encoding: a member named by an integer in plain decimal ("1",
 * "-7") becomes that integer key, as in CWT claims, and numbers must be
 * integers of at most 64 bits (OV_ERROR_DATA_FORMAT for a fraction);
 * arrays and objects nest at most 32 deep. The protected header holds the
 * algorithm and the key identifier, the first 8 bytes of the SHA-256 hash
 * of the signing certificate; r and s have the length of the curve's order
 * (66 bytes for P-521). Signing needs the current key and its usable own
 * certificate, and signs with the ECDSA certificate, its own or the one it
 * links to, which must have the digital-signature usage
 * (OV_ERROR_BAD_CERTIFICATE otherwise; another algorithm
 * OV_ERROR_BAD_PARAMETER). Verification checks the signer's certificate: the
 * DER certificate given (OV_ERROR_BAD_CERTIFICATE when the message's key
 * identifier does not name it), else the one store certificate the 8-byte
 * key identifier names (OV_ERROR_DATA_FORMAT for another length,
 * OV_ERROR_CERTIFICATE_NOT_FOUND for none or more than one). Payloads go
 * out as compact JSON text, followed by a zero byte the length does not
 * count, freed with OVFreeMemory; pInfo, when given, is filled on success
 * (no time) and freed with OVFreeSignInfo. OV_ERROR_DATA_FORMAT for a
 * message that does not parse (an unprotected header that is not empty
 * included), OV_ERROR_BAD_SIGNATURE for a wrong signature,
 * OV_ERROR_BAD_PARAMETER for a file that cannot be read or written. */
/* OVCOSESignData signs the payload text; the message goes out as *ppSign and *pdwSignLength, each when given. */
OVSIGN_API OVErrorCode OVCOSESignData(DWORD dwAlgorithm, const char* pszPayload, DWORD dwPayloadLength,
                                      BYTE** ppSign, DWORD* pdwSignLength);
/* OVCOSESignFile signs the payload file's text into the message file. */
OVSIGN_API OVErrorCode OVCOSESignFile(DWORD dwAlgorithm, const char* pszPayloadFile, const char* pszSignFile);
/* OVCOSEVerifyData verifies the message (pCertificate NULL: the store's certificate); the payload goes out as *ppPayload and *pdwPayloadLength, each when given. */
OVSIGN_API OVErrorCode OVCOSEVerifyData(const BYTE* pSign, DWORD dwSignLength, const BYTE* pCertificate,
                                        DWORD dwCertificateLength, BYTE** ppPayload, DWORD* pdwPayloadLength,
                                        OrvelSignInfo* pInfo);
/* OVCOSEVerifyFile verifies the message file and, when pszPayloadFile is given, writes the payload text there. */
OVSIGN_API OVErrorCode OVCOSEVerifyFile(const char* pszSignFile, const BYTE* pCertificate,
                                        DWORD dwCertificateLength, const char* pszPayloadFile,
                                        OrvelSignInfo* pInfo);
/* OVCOSEGetKeyIDFromSignedData gives the message's key identifier (1 to 64 bytes, else OV_ERROR_DATA_FORMAT) as upper-case hexadecimal text in *ppszKeyID, when given. */
OVSIGN_API OVErrorCode OVCOSEGetKeyIDFromSignedData(const BYTE* pSign, DWORD dwSignLength, char** ppszKeyID);
/* OVCOSEGetKeyIDFromSignedFile: the same for a message file. */
OVSIGN_API OVErrorCode OVCOSEGetKeyIDFromSignedFile(const char* pszSignFile, char** ppszKeyID);

/* ---- Transport and crypto headers ---------------------------------------- */
/* A transport header is "TRANSPORTABLE" and a zero byte, the 32-bit length
 * L of its text, and L bytes of text: the lines CERTYPE, RCV_NAME, EDRPOU,
 * FILENAME, RCV_EMAIL, PRG_TYPE, PRG_VER and SND_DATE, each KEY=value and
 * CR LF, then a zero byte; the data follows. A crypto header is a short tag:
 * "<CA type>_SIGN" (type 1; a byte 2 follows the zero byte for a CA type
 * other than "UA1"), "<CA type>_CRYPT" (type 2), "USC_STAMP" with 32 bytes
 * (type 3, read only; appending type 3 writes "_CRYPT") or "CERTCRYPT"
 * (type 4), each with its zero byte and then the 32-bit length of the data
 * that follows. Integers are little-endian. Each append puts one header in
 * front of the data, each parse takes off the first one. The memory forms
 * hand the result out in *ppOutData and *pdwOutDataLength, freed with
 * OVFreeMemory. The file forms read the input file whole
 * (OV_ERROR_BAD_PARAMETER for one that is empty or cannot be read) and
 * write the result to a new file renamed over the output file, so an
 * output is never left half written (OV_ERROR_BAD_PARAMETER when it cannot
 * be written). Texts are 8-bit. */
/* OVAppendTransportHeader: OVAppendTransportHeaderEx with the library's program type and version and the local time now. */
OVSIGN_API OVErrorCode OVAppendTransportHeader(const char* pszCAType, const char* pszFileName,
                                               const char* pszClientEMail, const BYTE* pClientCertificate,
                                               DWORD dwClientCertificateLength, const BYTE* pData,
                                               DWORD dwDataLength, BYTE** ppOutData, DWORD* pdwOutDataLength);
/* OVAppendTransportHeaderEx puts a transport header in front of the data: the recipient's organisation and EDRPOU (else DRFO) code come from the DER certificate (its parse's code when it does not parse), the send time from pSendTime (null: local time now; a year above 9999 OV_ERROR_BAD_PARAMETER), null texts are empty lines. A text holding CR, LF or "=" would forge a line and is refused with OV_ERROR_DATA_FORMAT. */
OVSIGN_API OVErrorCode OVAppendTransportHeaderEx(const char* pszCAType, const char* pszProgramType,
                                                 const char* pszProgramVersion, const SYSTEMTIME* pSendTime,
                                                 const char* pszFileName, const char* pszClientEMail,
                                                 const BYTE* pClientCertificate, DWORD dwClientCertificateLength,
                                                 const BYTE* pData, DWORD dwDataLength, BYTE** ppOutData,
                                                 DWORD* pdwOutDataLength);
/* OVParseTransportHeader takes a transport header off the data: signed or enveloped CMS data without one gives receipt number 0 and the whole data; otherwise a header followed by at least one byte, with a KVTNUM line (when present) of 1 to 10 decimal digits, else OV_ERROR_DATA_FORMAT. */
OVSIGN_API OVErrorCode OVParseTransportHeader(const BYTE* pData, DWORD dwDataLength, DWORD* pdwReceiptNumber,
                                              BYTE** ppOutData, DWORD* pdwOutDataLength);
/* OVAppendCryptoHeader puts a crypto header of dwHeaderType in front of the data (a CA type is needed but for type 4; OV_ERROR_BAD_PARAMETER without it or for data of 4 GiB or more). */
OVSIGN_API OVErrorCode OVAppendCryptoHeader(const char* pszCAType, DWORD dwHeaderType, const BYTE* pData,
                                            DWORD dwDataLength, BYTE** ppOutData, DWORD* pdwOutDataLength);
/* OVParseCryptoHeader takes a crypto header off the data: its type, its size, and its CA type (at most three characters and a zero byte into pszCAType, of at least 4 bytes; empty for types 3 and 4). Signed (type 1) or enveloped (type 2) CMS data without a header gives header size 0, an empty CA type and the whole data; other data, or a header whose length runs past the data, OV_ERROR_BAD_PARAMETER. */
OVSIGN_API OVErrorCode OVParseCryptoHeader(const BYTE* pData, DWORD dwDataLength, char* pszCAType,
                                           DWORD* pdwHeaderType, DWORD* pdwHeaderSize, BYTE** ppOutData,
                                           DWORD* pdwOutDataLength);
/* OVAppendFileTransportHeader: the file form of OVAppendTransportHeader. */
OVSIGN_API OVErrorCode OVAppendFileTransportHeader(const char* pszCAType, const char* pszFileName,
                                                   const char* pszClientEMail, const BYTE* pClientCertificate,
                                                   DWORD dwClientCertificateLength, const char* pszInFileName,
                                                   const char* pszOutFileName);
/* OVAppendFileTransportHeaderEx: the file form of OVAppendTransportHeaderEx. */
OVSIGN_API OVErrorCode OVAppendFileTransportHeaderEx(const char* pszCAType, const char* pszProgramType,
                                                     const char* pszProgramVersion, const SYSTEMTIME* pSendTime,
                                                     const char* pszFileName, const char* pszClientEMail,
                                                     const BYTE* pClientCertificate, DWORD dwClientCertificateLength,
                                                     const char* pszInFileName, const char* pszOutFileName);
/* OVParseFileTransportHeader: the file form of OVParseTransportHeader. */
OVSIGN_API OVErrorCode OVParseFileTransportHeader(const char* pszInFileName, DWORD* pdwReceiptNumber,
                                                  const char* pszOutFileName);
/* OVAppendFileCryptoHeader: the file form of OVAppendCryptoHeader. */
OVSIGN_API OVErrorCode OVAppendFileCryptoHeader(const char* pszCAType, DWORD dwHeaderType, const char* pszInFileName,
                                                const char* pszOutFileName);
/* OVParseFileCryptoHeader: the file form of OVParseCryptoHeader. */
OVSIGN_API OVErrorCode OVParseFileCryptoHeader(const char* pszInFileName, char* pszCAType, DWORD* pdwHeaderType,
                                               DWORD* pdwHeaderSize, const char* pszOutFileName);

/* ---- Dialogs ------------------------------------------------------------- */
/* OVShowSecureConfirmDialog asks the operator to confirm the caption and,
 * on a line of its own, the text; TRUE when confirmed. FALSE when refused,
 * and FALSE with a report when no dialog can be shown (UI mode off: code 9)
 * or the library is not initialised. */
OVSIGN_API BOOL OVShowSecureConfirmDialog(HANDLE hHandle, const char* pszCaption, const char* pszText);

/* ---- HTTP downloads ------------------------------------------------------- */
/* OVDownloadFileViaHTTP downloads the URL with the proxy settings in force
 * (needs the network component): into the file when a name is given (the
 * outputs are then untouched), else into *ppData and *pdwLength, freed with
 * OVFreeMemory. OV_ERROR_BAD_PARAMETER for a null URL, no output or a file
 * that cannot be written, OV_ERROR_MEMORY without memory,
 * OV_ERROR_OFFLINE_MODE offline, OV_ERROR_PROXY_AUTHENTICATION proxy
 * authentication refused, OV_ERROR_HTTP_DOWNLOAD when the download fails. The
 * Ex form hands its parameter to the connectors (authlink: the longest time of
 * the download, in seconds). */
OVSIGN_API OVErrorCode OVDownloadFileViaHTTP(const char* pszURL, const char* pszFileName, BYTE** ppData,
                                             DWORD* pdwLength);
/* OVDownloadFileViaHTTPEx: OVDownloadFileViaHTTP with the connectors' parameter. */
OVSIGN_API OVErrorCode OVDownloadFileViaHTTPEx(const char* pszURL, DWORD dwParameter, const char* pszFileName,
                                               BYTE** ppData, DWORD* pdwLength);

/* ---- Certificate status cache -------------------------------------------- */
/* OVInitializeCertificateStatusCache makes the cache of confirmed
 * certificate statuses (sized for the expected number of entries; a later
 * call keeps the entries) and sets how long a confirmation holds: at most
 * 3600 seconds and, while the store is open, at most its status-check
 * interval, which 0 takes. OV_ERROR_BAD_PARAMETER for a bad lifetime or an expected count above
 * 1048576, OV_ERROR_FILE_STORE for 0 without an open store. Needs no initialised library and
 * reports nothing. */
OVSIGN_API OVErrorCode OVInitializeCertificateStatusCache(DWORD dwExpectedCount, ULONGLONG qwLifetimeSeconds);

/* ---- OCSP ----------------------------------------------------------------- */
/* OVGetOCSPResponse asks the OCSP server of a DER certificate about it (the
 * server of its access information, the OCSP access list, the store or the
 * settings) and hands out the DER response, freed with OVFreeMemory, when both
 * outputs are given. OV_ERROR_OFFLINE_MODE offline or with OCSP not in use,
 * OV_ERROR_DATA_FORMAT a bad certificate, OV_ERROR_PROXY_AUTHENTICATION the
 * proxy refused, OV_ERROR_OCSP no or an unsuccessful answer,
 * OV_ERROR_OCSP_RESPONSE a bad answer. The ByAccessInfo form asks the server
 * given, online or not. */
OVSIGN_API OVErrorCode OVGetOCSPResponse(const BYTE* pbCertificate, ULONGLONG qwCertificateLength,
                                         BYTE** ppbResponse, ULONGLONG* pqwResponseLength);
/* OVGetOCSPResponseByAccessInfo asks the server at pszAddress and pszPort. */
OVSIGN_API OVErrorCode OVGetOCSPResponseByAccessInfo(const BYTE* pbCertificate, ULONGLONG qwCertificateLength,
                                                     const char* pszAddress, const char* pszPort,
                                                     BYTE** ppbResponse, ULONGLONG* pqwResponseLength);
/* OVCheckOCSPResponse checks a DER OCSP response at a local time (null: now):
 * its responder certificate and signature. OV_ERROR_DATA_FORMAT an undecodable
 * response, OV_ERROR_OCSP_RESPONSE a bad signature,
 * OV_ERROR_OCSP_CERTIFICATE_NOT_FOUND no responder certificate,
 * OV_ERROR_OCSP_CERTIFICATE_INVALID a responder that is not trusted for it. */
OVSIGN_API OVErrorCode OVCheckOCSPResponse(const BYTE* pbResponse, ULONGLONG qwResponseLength,
                                           const SYSTEMTIME* pLocalTime);
/* ---- LDAP directory ------------------------------------------------------ */
/* OVGetCertificatesFromLDAPByEDRPOUCode fetches every certificate of the
 * EDRPOU code as one DER PKCS #7 bundle into *ppData and *pdwLength (freed
 * with OVFreeMemory). dwScope 0 searches whole subtrees, 1 one level;
 * dwMaxCertificates bounds the count (0: none). The address and port lists are
 * NUL-terminated texts ended by an empty text: the addresses are tried in turn
 * until one answers, each with the next port while the port list has one (its
 * last port serves the rest); without addresses the LDAP settings' server is
 * asked, without ports the first address once on the standard port. No
 * credentials are sent. 2 (reported) for a null or empty code or a null
 * output; otherwise, unreported, the last server's code: OV_ERROR_OFFLINE_MODE
 * offline, OV_ERROR_CERTIFICATE_NOT_FOUND none found, OV_ERROR_LDAP the
 * directory failed or "Use" is off, OV_ERROR_NOT_SUPPORTED without a directory
 * client. */
OVSIGN_API OVErrorCode OVGetCertificatesFromLDAPByEDRPOUCode(const char* pszEDRPOUCode, DWORD dwScope,
                                                             DWORD dwMaxCertificates, const char* pszAddresses,
                                                             const char* pszPorts, BYTE** ppData, DWORD* pdwLength);

/* ---- Certificate info records -------------------------------------------- */
/* Two packed records describe a certificate. Every text is a separate block
 * owned by the record (an empty text when absent, never null while filled)
 * and freed only by the free exports; times are national local time. The
 * first form (version 1) is the caller's memory and its texts are
 * Windows-1251; the extended form (version 9) is allocated by the library
 * and its texts follow "StringEncoding" (1251, or 65001 for UTF-8). */
#pragma pack(push, 1)
/* The extended record's version tells which of its fields are meaningful
 * (subjType and subjSubType from 3, subjUNZR and subjCountry from 5,
 * fingerprint from 6, isQSCD from 7, subjUserID from 8, certHashType from
 * 9); this library always fills version 9. The record times
 * (certBeginTime ...) are national local time unless "UseUTCTime" is set. */
/* The fields both records share, in this order around the first form's
 * own (between): one list, so that the two layouts cannot part. */
#define OV_CERTIFICATE_INFO_FIELDS(between)                \
  int32_t isFilled;                                        \
  DWORD version;                                           \
  char* issuer;                                            \
  char* issuerCN;                                          \
  char* serial;                                            \
  char* subject;                                           \
  char* subjCN;                                            \
  char* subjOrg;                                           \
  char* subjOrgUnit;                                       \
  char* subjTitle;                                         \
  char* subjState;                                         \
  char* subjLocality;                                      \
  char* subjFullName;                                      \
  char* subjAddress;                                       \
  char* subjPhone;                                         \
  char* subjEMail;                                         \
  char* subjDNS;                                           \
  char* subjEDRPOUCode;                                    \
  char* subjDRFOCode;                                      \
  char* subjNBUCode;                                       \
  char* subjSPFMCode;                                      \
  char* subjOCode;                                         \
  char* subjOUCode;                                        \
  char* subjUserCode;                                      \
  SYSTEMTIME certBeginTime;                                \
  SYSTEMTIME certEndTime;                                  \
  int32_t isPrivKeyTimesAvail;                             \
  SYSTEMTIME privKeyBeginTime;                             \
  SYSTEMTIME privKeyEndTime;                               \
  DWORD publicKeyBits;                                     \
  char* publicKey;                                         \
  char* publicKeyID;                                       \
  between                                                  \
  char* issuerPublicKeyID;                                 \
  char* keyUsage;                                          \
  char* extKeyUsages;                                      \
  char* policies;                                          \
  char* crlDistribPoint1;                                  \
  char* crlDistribPoint2;                                  \
  int32_t isPowerCert; /* 1 for a qualified certificate */ \
  int32_t isSubjTypeAvail;                                 \
  int32_t isSubjCA;

typedef struct {
  OV_CERTIFICATE_INFO_FIELDS(int32_t isECDHPublicKeyAvail; DWORD ECDHPublicKeyBits; char* ECDHPublicKey;
                             char* ECDHPublicKeyID;)
} OrvelCertificateInfo;

typedef struct {
  OV_CERTIFICATE_INFO_FIELDS()
  int32_t chainLength;
  char* UPN;
  DWORD publicKeyType; /* key kind: 1 national (DSTU 4145), 2 RSA, 4 ECDSA */
  /* key-usage bits: 0x01 digital signature, 0x02 non-repudiation, 0x04 key
   * encipherment, 0x08 data encipherment, 0x10 key agreement, 0x20
   * certificate signing, 0x40 CRL signing */
  DWORD keyUsageType;
  char* RSAModul;
  char* RSAExponent;
  char* OCSPAccessInfo;
  char* issuerAccessInfo;
  char* TSPAccessInfo;
  int32_t isLimitValueAvailable;
  DWORD limitValue; /* amount x 10^exponent of the transaction limit */
  char* limitValueCurrency;
  /* subject type: 1 certification authority, 2 server of the authority,
   * 3 registration administrator, 4 any other subject (end entity) */
  DWORD subjType;
  /* with subjType 2: 1 CMP server, 2 time-stamping server, 3 or 4 OCSP
   * server (by its extended key usage); else 0 */
  DWORD subjSubType;
  char* subjUNZR;
  char* subjCountry;
  char* fingerprint; /* SHA-1 of the certificate, 40 hex digits, or empty */
  int32_t isQSCD; /* 1: the key is held on a qualified signature creation device */
  char* subjUserID;
  /* the hash that fits the certificate's key: 1 GOST 34.311, 2 SHA-1,
   * 3 SHA-224, 4 SHA-256, 5 SHA-384, 6 SHA-512, 7 DSTU 7564-256,
   * 8 DSTU 7564-384, 9 DSTU 7564-512 */
  DWORD certHashType;
} OrvelCertificateInfoEx;

#undef OV_CERTIFICATE_INFO_FIELDS
#pragma pack(pop)

/* OVGetCertificateInfo fills the record (when given) of the store's
 * certificate of the issuer and hexadecimal serial: OV_ERROR_DATA_FORMAT for a bad serial,
 * the store's code (OV_ERROR_FILE_STORE, OV_ERROR_CERTIFICATE_NOT_FOUND) when it is not found, else 0 with isFilled
 * telling whether it could be described. OVParseCertificate does the same
 * for an encoded certificate (OV_ERROR_DATA_FORMAT when it cannot be decoded). */
OVSIGN_API OVErrorCode OVGetCertificateInfo(const char* pszIssuer, const char* pszSerial,
                                            OrvelCertificateInfo* pInfo);
OVSIGN_API OVErrorCode OVParseCertificate(const BYTE* pbCertificate, DWORD dwCertificateLength,
                                          OrvelCertificateInfo* pInfo);
/* OVFreeCertificateInfo frees the record's texts and zeroes it. */
OVSIGN_API void OVFreeCertificateInfo(OrvelCertificateInfo* pInfo);
/* OVGetCertificateInfoEx and OVParseCertificateEx hand out a new extended
 * record (freed with OVFreeCertificateInfoEx): OV_ERROR_DATA_FORMAT bad serial or encoding, OV_ERROR_MEMORY
 * no memory, the store's code when not found, OV_ERROR_BAD_CERTIFICATE when the certificate
 * cannot be described. OVParseCertificateEx with a null output only tells
 * whether it can be. */
OVSIGN_API OVErrorCode OVGetCertificateInfoEx(const char* pszIssuer, const char* pszSerial,
                                              OrvelCertificateInfoEx** ppInfo);
OVSIGN_API OVErrorCode OVParseCertificateEx(const BYTE* pbCertificate, DWORD dwCertificateLength,
                                            OrvelCertificateInfoEx** ppInfo);
OVSIGN_API void OVFreeCertificateInfoEx(OrvelCertificateInfoEx* pInfo);

/* ---- Inspecting signed data ---------------------------------------------- */
/* These look into CMS signed data without verifying it. The signature is a
 * Base64 text (pszSign) or, when that is NULL, pSign and dwSignLength; a
 * text that does not decode is OV_ERROR_DATA_FORMAT. The file forms read a
 * DER signature file (OV_ERROR_BAD_PARAMETER when it cannot be read or
 * written; of a file of 52,428,800 bytes or more only the structure around
 * the data is read). Indexes count from 0; a signer index past the end is OV_ERROR_DATA_FORMAT.
 * Outputs given as text or bytes go out as in OVSignData. */
#pragma pack(push, 1)
/* The times of a signer (52 bytes). time is the content time stamp's time
 * when isTimeStamp, else the signing time; times are national local time and
 * zero when their flags are 0. */
typedef struct {
  DWORD version; /* 2 */
  int32_t isTimeAvail;
  int32_t isTimeStamp;
  SYSTEMTIME time;
  int32_t isSignTimeStampAvail;
  SYSTEMTIME signTimeStamp;
} OrvelTimeInfo;
#pragma pack(pop)
/* OVIsSignedData returns 1 when the data is a ContentInfo of signed data, else 0 (also uninitialised); it reports nothing. */
OVSIGN_API BOOL OVIsSignedData(const BYTE* pData, DWORD dwDataLength);
/* OVIsSignedFile returns 1 when the file holds signed data, else 0. */
OVSIGN_API BOOL OVIsSignedFile(const char* pszFileName);
/* OVGetSignsCount gives the number of signers. */
OVSIGN_API OVErrorCode OVGetSignsCount(const char* pszSign, const BYTE* pSign, DWORD dwSignLength, DWORD* pdwCount);
/* OVGetFileSignsCount: the file form of OVGetSignsCount. */
OVSIGN_API OVErrorCode OVGetFileSignsCount(const char* pszFileName, DWORD* pdwCount);
/* OVGetSignerInfo gives signer dwSignerIndex's certificate (from the signature, else the store, checked): a new record in *ppInfo when given (OVFreeCertificateInfoEx), its DER when both certificate outputs are given. */
OVSIGN_API OVErrorCode OVGetSignerInfo(DWORD dwSignerIndex, const char* pszSign, const BYTE* pSign,
                                       DWORD dwSignLength, OrvelCertificateInfoEx** ppInfo, BYTE** ppCertificate,
                                       DWORD* pdwCertificateLength);
/* OVGetFileSignerInfo: the file form of OVGetSignerInfo. */
OVSIGN_API OVErrorCode OVGetFileSignerInfo(DWORD dwSignerIndex, const char* pszFileName,
                                           OrvelCertificateInfoEx** ppInfo, BYTE** ppCertificate,
                                           DWORD* pdwCertificateLength);
/* OVGetCertificateFromSignedData gives certificate dwCertificateIndex the signature carries, as OVGetSignerInfo does; past the last one OV_ERROR_END_OF_ENUM, reported to nobody. */
OVSIGN_API OVErrorCode OVGetCertificateFromSignedData(DWORD dwCertificateIndex, const char* pszSign,
                                                      const BYTE* pSign, DWORD dwSignLength,
                                                      OrvelCertificateInfoEx** ppInfo, BYTE** ppCertificate,
                                                      DWORD* pdwCertificateLength);
/* OVGetCertificateFromSignedFile: the file form of OVGetCertificateFromSignedData. */
OVSIGN_API OVErrorCode OVGetCertificateFromSignedFile(DWORD dwCertificateIndex, const char* pszFileName,
                                                      OrvelCertificateInfoEx** ppInfo, BYTE** ppCertificate,
                                                      DWORD* pdwCertificateLength);
/* OVIsAlreadySigned tells whether a signer of the current key's own certificate is in the signature (OV_ERROR_BAD_CERTIFICATE without a read key). */
OVSIGN_API OVErrorCode OVIsAlreadySigned(const char* pszSign, const BYTE* pSign, DWORD dwSignLength, BOOL* pbSigned);
/* OVIsFileAlreadySigned: the file form of OVIsAlreadySigned. */
OVSIGN_API OVErrorCode OVIsFileAlreadySigned(const char* pszFileName, BOOL* pbSigned);
/* OVIsOldFormatSign tells whether the first signer is of the old format (pbOldFormat may be NULL). */
OVSIGN_API OVErrorCode OVIsOldFormatSign(const char* pszSign, const BYTE* pSign, DWORD dwSignLength,
                                         BOOL* pbOldFormat);
/* OVIsOldFormatSignFile: the file form of OVIsOldFormatSign. */
OVSIGN_API OVErrorCode OVIsOldFormatSignFile(const char* pszFileName, BOOL* pbOldFormat);
/* OVIsDataInSignedDataAvailable tells whether the signature carries its data. */
OVSIGN_API OVErrorCode OVIsDataInSignedDataAvailable(const char* pszSign, const BYTE* pSign, DWORD dwSignLength,
                                                     BOOL* pbAvailable);
/* OVIsDataInSignedFileAvailable: the file form of OVIsDataInSignedDataAvailable. */
OVSIGN_API OVErrorCode OVIsDataInSignedFileAvailable(const char* pszFileName, BOOL* pbAvailable);
/* OVGetDataFromSignedData hands out the data the signature carries (OV_ERROR_DATA_FORMAT for a detached one). */
OVSIGN_API OVErrorCode OVGetDataFromSignedData(const char* pszSign, const BYTE* pSign, DWORD dwSignLength,
                                               BYTE** ppData, DWORD* pdwDataLength);
/* OVGetDataFromSignedFile writes the data a signature file carries to pszDataFile. */
OVSIGN_API OVErrorCode OVGetDataFromSignedFile(const char* pszSignFile, const char* pszDataFile);
/* OVGetSignTimeInfo hands out signer dwSignerIndex's times in a new record (OVFreeTimeInfo); time-stamp tokens are read, not checked. With a NULL output it only tells whether they can be read. */
OVSIGN_API OVErrorCode OVGetSignTimeInfo(DWORD dwSignerIndex, const char* pszSign, const BYTE* pSign,
                                         DWORD dwSignLength, OrvelTimeInfo** ppTimeInfo);
/* OVGetFileSignTimeInfo: the file form of OVGetSignTimeInfo. */
OVSIGN_API OVErrorCode OVGetFileSignTimeInfo(DWORD dwSignerIndex, const char* pszFileName, OrvelTimeInfo** ppTimeInfo);
/* OVFreeTimeInfo zeroes and frees a record of OVGetSignTimeInfo. */
OVSIGN_API void OVFreeTimeInfo(OrvelTimeInfo* pTimeInfo);
/* OVGetDataHashFromSignedData hands out the content digest signer dwSignerIndex carries. */
OVSIGN_API OVErrorCode OVGetDataHashFromSignedData(DWORD dwSignerIndex, const char* pszSign, const BYTE* pSign,
                                                   DWORD dwSignLength, char** ppszHash, BYTE** ppHash,
                                                   DWORD* pdwHashLength);
/* OVGetDataHashFromSignedFile: the file form of OVGetDataHashFromSignedData. */
OVSIGN_API OVErrorCode OVGetDataHashFromSignedFile(DWORD dwSignerIndex, const char* pszFileName, char** ppszHash,
                                                   BYTE** ppHash, DWORD* pdwHashLength);
/* OVGetSigner hands out signer dwSignerIndex as a DER SignerInfo. */
OVSIGN_API OVErrorCode OVGetSigner(DWORD dwSignerIndex, const char* pszSign, const BYTE* pSign, DWORD dwSignLength,
                                   char** ppszSigner, BYTE** ppSigner, DWORD* pdwSignerLength);
/* OVGetFileSigner: the file form of OVGetSigner. */
OVSIGN_API OVErrorCode OVGetFileSigner(DWORD dwSignerIndex, const char* pszFileName, char** ppszSigner,
                                       BYTE** ppSigner, DWORD* pdwSignerLength);
/* OVGetSignType gives the signing level signer dwSignerIndex reaches (1, 4, 8, 16 or 144). */
OVSIGN_API OVErrorCode OVGetSignType(DWORD dwSignerIndex, const char* pszSign, const BYTE* pSign, DWORD dwSignLength,
                                     DWORD* pdwSignType);
/* OVGetFileSignType: the file form of OVGetSignType. */
OVSIGN_API OVErrorCode OVGetFileSignType(DWORD dwSignerIndex, const char* pszFileName, DWORD* pdwSignType);
/* OVRemoveSign hands out the signature without signer dwSignerIndex and without that signer's certificate. */
OVSIGN_API OVErrorCode OVRemoveSign(DWORD dwSignerIndex, const char* pszSign, const BYTE* pSign, DWORD dwSignLength,
                                    char** ppszSign, BYTE** ppSign, DWORD* pdwSignLength);
/* OVRemoveSignFile writes the signature file without the signer to pszOutFile (which may be the signature file: it is replaced whole or not at all). */
OVSIGN_API OVErrorCode OVRemoveSignFile(DWORD dwSignerIndex, const char* pszSignFile, const char* pszOutFile);
/* OVCheckDataStruct returns 0 when the data is exactly one DER element, else OV_ERROR_DATA_FORMAT. */
OVSIGN_API OVErrorCode OVCheckDataStruct(const BYTE* pData, DWORD dwDataLength);
/* OVCheckFileStruct: the file form of OVCheckDataStruct. */
OVSIGN_API OVErrorCode OVCheckFileStruct(const char* pszFileName);

/* ---- ASiC containers ------------------------------------------------------ */
/* ASiC-S (container type 1) and ASiC-E (2) containers with CAdES (signature
 * type 1) or XAdES (2) signatures are made and read by the XML signature
 * library ovdsig, loaded from this library's folder at initialisation;
 * without it every ASiC export answers OV_ERROR_NOT_INITIALIZED. A container
 * is given as its bytes and length; signers are counted from 0 over all
 * signature files of the container. Names of data objects are 8-bit texts in
 * the library's text encoding ("StringEncoding"); a name list holds them one
 * after another, each ended by NUL, the list by an empty name; the objects'
 * bytes and 64-bit lengths are parallel arrays in the same order. The level
 * is the signature's: for XAdES 1 (basic), 4 (signature time stamp), 16
 * (validation data) or 32 (archive time stamp), for CAdES the levels of
 * OVSignData. Byte and text results are freed with OVFreeMemory, records
 * with their free functions; ovdsig's failures come back as the library's
 * codes (a container that is no ASiC container OV_ERROR_DATA_FORMAT, a
 * signature that does not hold OV_ERROR_BAD_SIGNATURE). */
/* OVASiCGetASiCType gives the container's type (1 ASiC-S, 2 ASiC-E). */
OVSIGN_API OVErrorCode OVASiCGetASiCType(const BYTE* pASiC, DWORD dwASiCLength, DWORD* pdwASiCType);
/* OVASiCGetSignType gives the type of the container's signatures (1 CAdES, 2 XAdES). */
OVSIGN_API OVErrorCode OVASiCGetSignType(const BYTE* pASiC, DWORD dwASiCLength, DWORD* pdwSignType);
/* OVASiCGetSignsCount gives the number of signers of the container. */
OVSIGN_API OVErrorCode OVASiCGetSignsCount(const BYTE* pASiC, DWORD dwASiCLength, DWORD* pdwCount);
/* OVASiCGetSignerInfo gives the signer's certificate: a new record in *ppInfo when given (OVFreeCertificateInfoEx), its DER when both certificate outputs are given. */
OVSIGN_API OVErrorCode OVASiCGetSignerInfo(DWORD dwSignerIndex, const BYTE* pASiC, DWORD dwASiCLength,
                                           OrvelCertificateInfoEx** ppInfo, BYTE** ppCertificate,
                                           DWORD* pdwCertificateLength);
/* OVASiCGetSignTimeInfo hands out the signer's times in a new record when ppTimeInfo is given (OVFreeTimeInfo): the signing time, the signer's time stamp of a CAdES signer in its place when there is one, and the signature time stamp. */
OVSIGN_API OVErrorCode OVASiCGetSignTimeInfo(DWORD dwSignerIndex, const BYTE* pASiC, DWORD dwASiCLength,
                                             OrvelTimeInfo** ppTimeInfo);
/* OVASiCGetSignReferences gives the names of the data objects the signer signed as a name list; OV_ERROR_DATA_FORMAT for a signer that names none. */
OVSIGN_API OVErrorCode OVASiCGetSignReferences(DWORD dwSignerIndex, const BYTE* pASiC, DWORD dwASiCLength,
                                               char** ppszReferences);
/* OVASiCGetReference gives the bytes of the container's data object pszReference; the length alone when ppData is NULL. */
OVSIGN_API OVErrorCode OVASiCGetReference(const BYTE* pASiC, DWORD dwASiCLength, const char* pszReference,
                                          BYTE** ppData, DWORD* pdwDataLength);
/* OVASiCSignData makes a container of the type over the data objects, signed by the current key (DSTU 4145, its own certificate's hash) with a signature of the type and level. */
OVSIGN_API OVErrorCode OVASiCSignData(DWORD dwASiCType, DWORD dwSignType, DWORD dwSignLevel,
                                      const char* pszReferences, const BYTE* const* ppReferencesData,
                                      const ULONGLONG* pqwReferencesLengths, BYTE** ppASiC, DWORD* pdwASiCLength);
/* OVASiCVerifyData verifies the signer against the certification authorities of the file store; pSignInfo, when given, is filled with the signer (OVFreeSignInfo). */
OVSIGN_API OVErrorCode OVASiCVerifyData(DWORD dwSignerIndex, const BYTE* pASiC, DWORD dwASiCLength,
                                        OrvelSignInfo* pSignInfo);
/* OVASiCGetSignLevel gives the signer's level; a level the signer does not state is reported and leaves *pdwSignLevel as it was (0 is returned). */
OVSIGN_API OVErrorCode OVASiCGetSignLevel(DWORD dwSignerIndex, const BYTE* pASiC, DWORD dwASiCLength,
                                          DWORD* pdwSignLevel);
/* OVASiCIsAllContentCovered tells whether the signer signed every data object of the container (1) or not (0); OV_ERROR_DATA_FORMAT when that cannot be told. */
OVSIGN_API OVErrorCode OVASiCIsAllContentCovered(DWORD dwSignerIndex, const BYTE* pASiC, DWORD dwASiCLength,
                                                 BOOL* pbCovered);
/* OVASiCAppendSign adds a signature of the current key at the level over the named data objects (every one when pszReferences is NULL) to an ASiC-E container and hands out the new container. */
OVSIGN_API OVErrorCode OVASiCAppendSign(DWORD dwSignLevel, const char* pszReferences, const BYTE* pASiC,
                                        DWORD dwASiCLength, BYTE** ppASiC, DWORD* pdwASiCLength);
/* OVASiCCreateEmptySign makes a container of the type over the data objects, prepared for signatures of the type but holding none. */
OVSIGN_API OVErrorCode OVASiCCreateEmptySign(DWORD dwASiCType, DWORD dwSignType, const char* pszReferences,
                                             const BYTE* const* ppReferencesData,
                                             const ULONGLONG* pqwReferencesLengths, BYTE** ppASiC,
                                             DWORD* pdwASiCLength);
/* OVASiCCreateSignerBegin is OVASiCCreateSignerBeginEx without a signer certificate. */
OVSIGN_API OVErrorCode OVASiCCreateSignerBegin(DWORD dwSignAlgo, DWORD dwASiCType, DWORD dwSignType,
                                               const char* pszReferences, const BYTE* pASiC, DWORD dwASiCLength,
                                               char** ppszSignerID, BYTE** ppToBeSigned, DWORD* pdwToBeSignedLength,
                                               BYTE** ppPreparedASiC, DWORD* pdwPreparedASiCLength);
/* OVASiCCreateSignerBeginEx prepares a signer whose value is made outside the library: dwSignAlgo 1 DSTU 4145 over GOST 34.311, 2 RSA over SHA-256, 3 ECDSA over SHA-256, 4 DSTU 4145 over DSTU 7564-256 (another value, or any output missing, OV_ERROR_BAD_PARAMETER; a signer certificate of another key OV_ERROR_BAD_CERTIFICATE). It hands out the signer's identifier (a text), what the signer signs, and the container holding the prepared signer. */
OVSIGN_API OVErrorCode OVASiCCreateSignerBeginEx(const BYTE* pSignerCertificate, DWORD dwSignerCertificateLength,
                                                 DWORD dwSignAlgo, DWORD dwASiCType, DWORD dwSignType,
                                                 const char* pszReferences, const BYTE* pASiC, DWORD dwASiCLength,
                                                 char** ppszSignerID, BYTE** ppToBeSigned,
                                                 DWORD* pdwToBeSignedLength, BYTE** ppPreparedASiC,
                                                 DWORD* pdwPreparedASiCLength);
/* OVASiCCreateSignerEnd puts the signature value made over what OVASiCCreateSignerBeginEx handed out into the prepared signer pszSignerID of the container, at the level, and hands out the new container. */
OVSIGN_API OVErrorCode OVASiCCreateSignerEnd(DWORD dwASiCType, DWORD dwSignType, DWORD dwSignLevel,
                                             const char* pszSignerID, const BYTE* pSignValue,
                                             DWORD dwSignValueLength, const BYTE* pPreparedASiC,
                                             DWORD dwPreparedASiCLength, BYTE** ppASiC, DWORD* pdwASiCLength);
/* OVASiCRemoveSign hands out the container without signer dwSignerIndex (and without its signature file when that held no other signer). */
OVSIGN_API OVErrorCode OVASiCRemoveSign(DWORD dwSignerIndex, const BYTE* pASiC, DWORD dwASiCLength, BYTE** ppASiC,
                                        DWORD* pdwASiCLength);

/* ---- PDF signatures ------------------------------------------------------- */
/* PDF documents are signed and read by the PDF library docseal, loaded from
 * this library's folder at initialisation; without it every PDF export
 * answers OV_ERROR_NOT_INITIALIZED. Signatures are counted and indexed from
 * 0 in the order they were made. A signature is valid only when its CMS
 * holds over its byte ranges, the ranges leave out nothing but its own
 * /Contents string, and what was appended after it is no more than later
 * signatures, document time stamps and validation data: a later change of
 * the signed content (page content, a shadow of a signed object) gives
 * OV_ERROR_BAD_SIGNATURE, a malformed signature OV_ERROR_DATA_FORMAT.
 * Byte results are freed with OVFreeMemory, records with their free
 * functions. docseal's failures come back as the library's codes. */
/* OVPDFGetSignsCount gives the number of signatures of the document. */
OVSIGN_API OVErrorCode OVPDFGetSignsCount(const BYTE* pPDF, DWORD dwPDFLength, DWORD* pdwCount);
/* OVPDFGetSignType gives signature dwSignIndex's type (1 basic, 4 with a signature time stamp, 16 with validation data in the document, 32 with a document time stamp after it). */
OVSIGN_API OVErrorCode OVPDFGetSignType(DWORD dwSignIndex, const BYTE* pPDF, DWORD dwPDFLength, DWORD* pdwSignType);
/* OVPDFGetSignerInfo gives the signer's certificate: a new record in *ppInfo when given (OVFreeCertificateInfoEx), its DER when both certificate outputs are given. */
OVSIGN_API OVErrorCode OVPDFGetSignerInfo(DWORD dwSignIndex, const BYTE* pPDF, DWORD dwPDFLength,
                                          OrvelCertificateInfoEx** ppInfo, BYTE** ppCertificate,
                                          DWORD* pdwCertificateLength);
/* OVPDFGetSignTimeInfo hands out the signature's times in a new record when ppTimeInfo is given (OVFreeTimeInfo). */
OVSIGN_API OVErrorCode OVPDFGetSignTimeInfo(DWORD dwSignIndex, const BYTE* pPDF, DWORD dwPDFLength,
                                            OrvelTimeInfo** ppTimeInfo);
/* OVPDFSignData appends a signature of the current key (national, its certificate's hash) as an incremental update; dwSignType as in OVPDFGetSignType (0 the library's default). */
OVSIGN_API OVErrorCode OVPDFSignData(const BYTE* pPDF, DWORD dwPDFLength, DWORD dwSignType, BYTE** ppSignedPDF,
                                     DWORD* pdwSignedPDFLength);
/* OVPDFVerifyData verifies signature dwSignIndex; pSignInfo, when given, is filled with the signer (OVFreeSignInfo). */
OVSIGN_API OVErrorCode OVPDFVerifyData(DWORD dwSignIndex, const BYTE* pPDF, DWORD dwPDFLength,
                                       OrvelSignInfo* pSignInfo);
/* OVPDFCreateSignerBegin prepares a signature made outside (dwMode 1 to 3, else OV_ERROR_BAD_PARAMETER, as for any output missing): the /ByteRange text (at most 1041 characters, freed with OVFreeMemory), the prepared PDF (first) and what the signer signs (second: 1 the signed bytes, 2 their SHA-256, 3 their SHA-384 digest). */
OVSIGN_API OVErrorCode OVPDFCreateSignerBegin(DWORD dwMode, const BYTE* pPDF, DWORD dwPDFLength, char** ppszText,
                                              BYTE** ppFirst, DWORD* pdwFirstLength, BYTE** ppSecond,
                                              DWORD* pdwSecondLength);
/* OVPDFCreateSignerEnd puts a detached CMS signature of one signer over the prepared PDF's byte ranges into it; dwSignType 1 asks for one without, 4 or more for one with a signature time stamp (OV_ERROR_DATA_FORMAT otherwise). */
OVSIGN_API OVErrorCode OVPDFCreateSignerEnd(const BYTE* pPDF, DWORD dwPDFLength, DWORD dwSignType, DWORD dwMode,
                                            const BYTE* pSign, DWORD dwSignLength, BYTE** ppSignedPDF,
                                            DWORD* pdwSignedPDFLength);

/* ---- XAdES signatures ----------------------------------------------------- */
/* XAdES signature documents are made and read by the XML library ovdsig,
 * loaded from this library's folder at initialisation; without it every
 * XAdES export answers OV_ERROR_NOT_INITIALIZED. Signature types: 1
 * detached, 2 enveloping, 3 enveloped (inside the one data item, an XML
 * document). Levels: 1 basic, 4 with a signature time stamp, 16 with
 * validation data, 32 with an archive time stamp. Signers are indexed from
 * 0. Data items: a name list (8-bit names in the "StringEncoding" code
 * page, each ended by NUL, the list by an empty name) with the items' data
 * pointers and 64-bit lengths in parallel arrays; the names are the
 * references' URIs. Byte and text results are freed with OVFreeMemory,
 * records with their free functions. */
/* OVXAdESGetType gives the signature type of the document. */
OVSIGN_API OVErrorCode OVXAdESGetType(const BYTE* pSignature, DWORD dwSignatureLength, DWORD* pdwSignType);
/* OVXAdESGetSignsCount gives the number of signers. */
OVSIGN_API OVErrorCode OVXAdESGetSignsCount(const BYTE* pSignature, DWORD dwSignatureLength, DWORD* pdwCount);
/* OVXAdESGetSignLevel gives signer dwSignIndex's level; a signer of no known level returns 0 and leaves *pdwSignLevel alone. */
OVSIGN_API OVErrorCode OVXAdESGetSignLevel(DWORD dwSignIndex, const BYTE* pSignature, DWORD dwSignatureLength,
                                           DWORD* pdwSignLevel);
/* OVXAdESGetSignerInfo gives the signer's certificate: a new record in *ppInfo when given (OVFreeCertificateInfoEx), its DER when both certificate outputs are given. */
OVSIGN_API OVErrorCode OVXAdESGetSignerInfo(DWORD dwSignIndex, const BYTE* pSignature, DWORD dwSignatureLength,
                                            OrvelCertificateInfoEx** ppInfo, BYTE** ppCertificate,
                                            DWORD* pdwCertificateLength);
/* OVXAdESGetSignTimeInfo hands out the signing time and the signature time stamp's time in a new record when ppTimeInfo is given (OVFreeTimeInfo); an XAdES signer has no signer time stamp. */
OVSIGN_API OVErrorCode OVXAdESGetSignTimeInfo(DWORD dwSignIndex, const BYTE* pSignature, DWORD dwSignatureLength,
                                              OrvelTimeInfo** ppTimeInfo);
/* OVXAdESGetSignReferences gives the names the signer's references point to as a name list (OV_ERROR_DATA_FORMAT when there are none). */
OVSIGN_API OVErrorCode OVXAdESGetSignReferences(DWORD dwSignIndex, const BYTE* pSignature, DWORD dwSignatureLength,
                                                char** ppszReferences);
/* OVXAdESGetReference gives the data of a reference whose content lies inside the document (enveloping or enveloped); each output may be null. */
OVSIGN_API OVErrorCode OVXAdESGetReference(const BYTE* pSignature, DWORD dwSignatureLength, const char* pszReference,
                                           BYTE** ppData, DWORD* pdwDataLength);
/* OVXAdESSignData signs the data items with the current key (national, its certificate's hash) into a new signature document. */
OVSIGN_API OVErrorCode OVXAdESSignData(DWORD dwSignType, DWORD dwSignLevel, const char* pszReferences,
                                       const BYTE* const* ppReferencesData, const ULONGLONG* pqwReferencesLengths,
                                       BYTE** ppSignature, DWORD* pdwSignatureLength);
/* OVXAdESVerifyData verifies signer dwSignIndex (a detached signature with its data items) against the certification authorities of the file store; pSignInfo, when given, is filled with the signer (OVFreeSignInfo). */
OVSIGN_API OVErrorCode OVXAdESVerifyData(const char* pszReferences, const BYTE* const* ppReferencesData,
                                         const ULONGLONG* pqwReferencesLengths, DWORD dwSignIndex,
                                         const BYTE* pSignature, DWORD dwSignatureLength, OrvelSignInfo* pSignInfo);
/* OVXAdESCreateSignerBegin prepares a signature made outside by the holder of the signer certificate: dwSignAlgorithm 1 DSTU 4145 over GOST 34.311, 2 RSA and 3 ECDSA over SHA-256, 4 DSTU 4145 over DSTU 7564-256 (the certificate's key must be of that kind, else OV_ERROR_BAD_CERTIFICATE; every output is required, else OV_ERROR_BAD_PARAMETER). It hands out the signer's identifier, the data the signer signs with the algorithm's digest, and the prepared document. */
OVSIGN_API OVErrorCode OVXAdESCreateSignerBegin(const BYTE* pSignerCertificate, DWORD dwSignerCertificateLength,
                                                DWORD dwSignAlgorithm, DWORD dwSignType, const char* pszReferences,
                                                const BYTE* const* ppReferencesData,
                                                const ULONGLONG* pqwReferencesLengths, char** ppszSignerID,
                                                BYTE** ppDataToSign, DWORD* pdwDataToSignLength, BYTE** ppSignature,
                                                DWORD* pdwSignatureLength);
/* OVXAdESCreateSignerEnd puts the signature value into the prepared document and completes it to the level. */
OVSIGN_API OVErrorCode OVXAdESCreateSignerEnd(DWORD dwSignLevel, const char* pszSignerID, const BYTE* pSignValue,
                                              DWORD dwSignValueLength, const BYTE* pSignature,
                                              DWORD dwSignatureLength, BYTE** ppSignature,
                                              DWORD* pdwSignatureLength);

/* ---- Enveloping and developing data -------------------------------------- */
/* The enveloping exports encrypt data for recipients as CMS enveloped data
 * with the current key (read before; its own certificate usable now, else
 * OV_ERROR_BAD_CERTIFICATE): national recipients by key agreement (DSTU
 * 4145; the content under GOST 28147 or DSTU 7624 as the key-agreement
 * certificate's hash says), RSA recipients by key transport (dwAlgorithm 4
 * DES-EDE3, 5 AES-128, 6 AES-192, 7 AES-256, all CBC). Every recipient
 * certificate is checked (validity and status) before anything is encrypted
 * to it. With bSign the data is first signed with the current key and the
 * envelope carries the signature. Recipients are named by issuer and serial
 * (hex) texts, as lists of NUL-terminated texts ended by an empty one (one
 * issuer serves the serials after it until the next), or given as DER
 * certificates (count, pointers, lengths). The envelope goes out as a Base64
 * text (*ppszEnvelope) when ppszEnvelope is given, else as *ppEnvelope and
 * *pdwEnvelopeLength; freed with OVFreeMemory; nothing on failure. Results:
 * 0; OV_ERROR_BAD_PARAMETER missing names or certificates, a bad serial
 * text, an unknown algorithm, a file that cannot be read or written, an
 * output file that is the input; OV_ERROR_DATA_FORMAT a recipient
 * certificate that does not decode; OV_ERROR_BAD_CERTIFICATE a current key
 * that cannot sign or agree keys as the form needs; the certificate
 * searches' and checks' codes. The file forms read the input whole (an empty
 * file is enveloped too) and write the output through a new file that
 * replaces it; an input of 52,428,800 bytes or more is enveloped in pieces
 * by the RSA forms (OV_ERROR_NOT_SUPPORTED by the national ones). */
/* OVEnvelopData: for one recipient by issuer and serial. */
OVSIGN_API OVErrorCode OVEnvelopData(const char* pszIssuer, const char* pszSerial, BOOL bSign, const BYTE* pData,
                                     DWORD dwDataLength, char** ppszEnvelope, BYTE** ppEnvelope,
                                     DWORD* pdwEnvelopeLength);
/* OVEnvelopDataWithSettings: OVEnvelopData with the recipient check's offline and second options, and the
 * signature without a content time stamp or with the certificates (also the sender's in the envelope). */
OVSIGN_API OVErrorCode OVEnvelopDataWithSettings(const char* pszIssuer, const char* pszSerial, BOOL bSign,
                                                 const BYTE* pData, DWORD dwDataLength, BOOL bOffline,
                                                 BOOL bSecondOption, BOOL bNoContentTimeStamp, BOOL bAddCertificate,
                                                 char** ppszEnvelope, BYTE** ppEnvelope, DWORD* pdwEnvelopeLength);
/* OVEnvelopDataEx: for the recipients of issuer and serial lists. */
OVSIGN_API OVErrorCode OVEnvelopDataEx(const char* pszIssuers, const char* pszSerials, BOOL bSign, const BYTE* pData,
                                       DWORD dwDataLength, char** ppszEnvelope, BYTE** ppEnvelope,
                                       DWORD* pdwEnvelopeLength);
/* OVEnvelopDataToRecipients: for the DER certificates given. */
OVSIGN_API OVErrorCode OVEnvelopDataToRecipients(DWORD dwCount, const BYTE* const* ppCertificates,
                                                 const DWORD* pdwLengths, BOOL bSign, const BYTE* pData,
                                                 DWORD dwDataLength, char** ppszEnvelope, BYTE** ppEnvelope,
                                                 DWORD* pdwEnvelopeLength);
/* OVEnvelopDataToRecipientsWithSettings: OVEnvelopDataToRecipients with the options of OVEnvelopDataWithSettings. */
OVSIGN_API OVErrorCode OVEnvelopDataToRecipientsWithSettings(DWORD dwCount, const BYTE* const* ppCertificates,
                                                             const DWORD* pdwLengths, BOOL bSign, const BYTE* pData,
                                                             DWORD dwDataLength, BOOL bOffline, BOOL bSecondOption,
                                                             BOOL bNoContentTimeStamp, BOOL bAddCertificate,
                                                             char** ppszEnvelope, BYTE** ppEnvelope,
                                                             DWORD* pdwEnvelopeLength);
/* OVEnvelopDataToRecipientsOffline: OVEnvelopDataToRecipients with the recipient check's two options. */
OVSIGN_API OVErrorCode OVEnvelopDataToRecipientsOffline(DWORD dwCount, const BYTE* const* ppCertificates,
                                                        const DWORD* pdwLengths, BOOL bSign, const BYTE* pData,
                                                        DWORD dwDataLength, BOOL bOffline, BOOL bSecondOption,
                                                        char** ppszEnvelope, BYTE** ppEnvelope,
                                                        DWORD* pdwEnvelopeLength);
/* OVEnvelopDataToRecipientsWithSettingsEx: every option, and the content algorithm (0 from the own certificate,
 * 2 GOST 28147, 8 or 9 DSTU 7624; another: OV_ERROR_BAD_PARAMETER). */
OVSIGN_API OVErrorCode OVEnvelopDataToRecipientsWithSettingsEx(DWORD dwAlgorithm, DWORD dwCount,
                                                               const BYTE* const* ppCertificates,
                                                               const DWORD* pdwLengths, BOOL bSign,
                                                               const BYTE* pData, DWORD dwDataLength, BOOL bOffline,
                                                               BOOL bSecondOption, BOOL bNoContentTimeStamp,
                                                               BOOL bAddCertificate, char** ppszEnvelope,
                                                               BYTE** ppEnvelope, DWORD* pdwEnvelopeLength);
/* OVEnvelopDataToRecipientsEx: each certificate added as recipient type dwRecipientType (1 to 4). */
OVSIGN_API OVErrorCode OVEnvelopDataToRecipientsEx(DWORD dwCount, const BYTE* const* ppCertificates,
                                                   const DWORD* pdwLengths, DWORD dwRecipientType, BOOL bSign,
                                                   const BYTE* pData, DWORD dwDataLength, char** ppszEnvelope,
                                                   BYTE** ppEnvelope, DWORD* pdwEnvelopeLength);
/* OVEnvelopDataToRecipientsWithOCode: for an organisation's certificates from the authority's CMP server,
 * each checked like a given recipient. */
OVSIGN_API OVErrorCode OVEnvelopDataToRecipientsWithOCode(const char* pszOCode, DWORD dwRecipientType, BOOL bSign,
                                                          const BYTE* pData, DWORD dwDataLength,
                                                          char** ppszEnvelope, BYTE** ppEnvelope,
                                                          DWORD* pdwEnvelopeLength);
/* OVEnvelopDataExWithDynamicKey: OVEnvelopDataEx with a one-time sender key; needs no current key unless bSign. */
OVSIGN_API OVErrorCode OVEnvelopDataExWithDynamicKey(const char* pszIssuers, const char* pszSerials, BOOL bSign,
                                                     BOOL bAddCertificate, const BYTE* pData, DWORD dwDataLength,
                                                     char** ppszEnvelope, BYTE** ppEnvelope,
                                                     DWORD* pdwEnvelopeLength);
/* OVEnvelopDataToRecipientsWithDynamicKey: OVEnvelopDataToRecipients with a one-time sender key. */
OVSIGN_API OVErrorCode OVEnvelopDataToRecipientsWithDynamicKey(DWORD dwCount, const BYTE* const* ppCertificates,
                                                               const DWORD* pdwLengths, BOOL bSign,
                                                               BOOL bAddCertificate, const BYTE* pData,
                                                               DWORD dwDataLength, char** ppszEnvelope,
                                                               BYTE** ppEnvelope, DWORD* pdwEnvelopeLength);
/* OVEnvelopFile: the file form of OVEnvelopData. */
OVSIGN_API OVErrorCode OVEnvelopFile(const char* pszIssuer, const char* pszSerial, BOOL bSign, const char* pszInput,
                                     const char* pszOutput);
/* OVEnvelopFileEx: the file form of OVEnvelopDataEx. */
OVSIGN_API OVErrorCode OVEnvelopFileEx(const char* pszIssuers, const char* pszSerials, BOOL bSign,
                                       const char* pszInput, const char* pszOutput);
/* OVEnvelopFileToRecipients: the file form of OVEnvelopDataToRecipients. */
OVSIGN_API OVErrorCode OVEnvelopFileToRecipients(DWORD dwCount, const BYTE* const* ppCertificates,
                                                 const DWORD* pdwLengths, BOOL bSign, const char* pszInput,
                                                 const char* pszOutput);
/* OVEnvelopFileToRecipientsEx: the file form of OVEnvelopDataToRecipientsEx. */
OVSIGN_API OVErrorCode OVEnvelopFileToRecipientsEx(DWORD dwCount, const BYTE* const* ppCertificates,
                                                   const DWORD* pdwLengths, DWORD dwRecipientType, BOOL bSign,
                                                   const char* pszInput, const char* pszOutput);
/* OVEnvelopFileExWithDynamicKey: the file form of OVEnvelopDataExWithDynamicKey. */
OVSIGN_API OVErrorCode OVEnvelopFileExWithDynamicKey(const char* pszIssuers, const char* pszSerials, BOOL bSign,
                                                     BOOL bAddCertificate, const char* pszInput,
                                                     const char* pszOutput);
/* OVEnvelopFileToRecipientsWithDynamicKey: the file form of OVEnvelopDataToRecipientsWithDynamicKey. */
OVSIGN_API OVErrorCode OVEnvelopFileToRecipientsWithDynamicKey(DWORD dwCount, const BYTE* const* ppCertificates,
                                                               const DWORD* pdwLengths, BOOL bSign,
                                                               BOOL bAddCertificate, const char* pszInput,
                                                               const char* pszOutput);
/* OVEnvelopDataRSA: for one RSA recipient by issuer and serial, content cipher dwAlgorithm. */
OVSIGN_API OVErrorCode OVEnvelopDataRSA(DWORD dwAlgorithm, const char* pszIssuer, const char* pszSerial, BOOL bSign,
                                        const BYTE* pData, DWORD dwDataLength, char** ppszEnvelope,
                                        BYTE** ppEnvelope, DWORD* pdwEnvelopeLength);
/* OVEnvelopDataRSAEx: for the RSA recipients of issuer and serial lists. */
OVSIGN_API OVErrorCode OVEnvelopDataRSAEx(DWORD dwAlgorithm, const char* pszIssuers, const char* pszSerials,
                                          BOOL bSign, const BYTE* pData, DWORD dwDataLength, char** ppszEnvelope,
                                          BYTE** ppEnvelope, DWORD* pdwEnvelopeLength);
/* OVEnvelopDataToRecipientsRSA: for the RSA DER certificates given. */
OVSIGN_API OVErrorCode OVEnvelopDataToRecipientsRSA(DWORD dwAlgorithm, DWORD dwCount,
                                                    const BYTE* const* ppCertificates, const DWORD* pdwLengths,
                                                    BOOL bSign, const BYTE* pData, DWORD dwDataLength,
                                                    char** ppszEnvelope, BYTE** ppEnvelope,
                                                    DWORD* pdwEnvelopeLength);
/* OVEnvelopFileRSA: the file form of OVEnvelopDataRSA. */
OVSIGN_API OVErrorCode OVEnvelopFileRSA(DWORD dwAlgorithm, const char* pszIssuer, const char* pszSerial, BOOL bSign,
                                        const char* pszInput, const char* pszOutput);
/* OVEnvelopFileRSAEx: the file form of OVEnvelopDataRSAEx. */
OVSIGN_API OVErrorCode OVEnvelopFileRSAEx(DWORD dwAlgorithm, const char* pszIssuers, const char* pszSerials,
                                          BOOL bSign, const char* pszInput, const char* pszOutput);
/* OVEnvelopFileToRecipientsRSA: the file form of OVEnvelopDataToRecipientsRSA. */
OVSIGN_API OVErrorCode OVEnvelopFileToRecipientsRSA(DWORD dwAlgorithm, DWORD dwCount,
                                                    const BYTE* const* ppCertificates, const DWORD* pdwLengths,
                                                    BOOL bSign, const char* pszInput, const char* pszOutput);

/* OrvelSenderInfo tells who sent an envelope: the signer of its content, or
 * the originator it names; isFilled 0 when it names no sender (a one-time
 * sender key without a signature). Its texts are freed with
 * OVFreeSenderInfo. */
typedef struct OrvelSignInfo OrvelSenderInfo;
/* The develop exports decrypt an envelope for the current key (a Base64
 * text pszEnvelope, or pEnvelope and dwEnvelopeLength) and hand the data out
 * in *ppData and *pdwDataLength (freed with OVFreeMemory); a signed content
 * is verified and its data handed out. pInfo, when given, is filled with the
 * sender (or left with isFilled 0). Results: 0; OV_ERROR_BAD_CERTIFICATE
 * without a usable current key; OV_ERROR_DATA_FORMAT an envelope that cannot
 * be read or opened (a wrong key, damaged data or padding);
 * OV_ERROR_NOT_A_RECIPIENT the current key is not a recipient; the
 * verification's codes (OV_ERROR_BAD_SIGNATURE); the sender certificate's
 * search and check codes. The file forms read the input whole (one of
 * 52,428,800 bytes or more in pieces) and write the output through a new
 * file that replaces it. */
/* OVDevelopData decrypts an envelope with the current key. */
OVSIGN_API OVErrorCode OVDevelopData(const char* pszEnvelope, const BYTE* pEnvelope, DWORD dwEnvelopeLength,
                                     BYTE** ppData, DWORD* pdwDataLength, OrvelSenderInfo* pInfo);
/* OVDevelopDataEx: OVDevelopData with the sender's DER certificate, for an envelope that names it only. */
OVSIGN_API OVErrorCode OVDevelopDataEx(const char* pszEnvelope, const BYTE* pEnvelope, DWORD dwEnvelopeLength,
                                       const BYTE* pSenderCertificate, DWORD dwSenderCertificateLength,
                                       BYTE** ppData, DWORD* pdwDataLength, OrvelSenderInfo* pInfo);
/* OVDevelopFile: the file form of OVDevelopData. */
OVSIGN_API OVErrorCode OVDevelopFile(const char* pszInput, const char* pszOutput, OrvelSenderInfo* pInfo);
/* OVDevelopFileEx: the file form of OVDevelopDataEx. */
OVSIGN_API OVErrorCode OVDevelopFileEx(const char* pszInput, const BYTE* pSenderCertificate,
                                       DWORD dwSenderCertificateLength, const char* pszOutput,
                                       OrvelSenderInfo* pInfo);
/* OVIsEnvelopedData: 1 when the bytes are a CMS enveloped data; needs no key. */
OVSIGN_API BOOL OVIsEnvelopedData(const BYTE* pData, DWORD dwLength);
/* OVIsEnvelopedFile: OVIsEnvelopedData of a file, read by its header at any size (0 for one that cannot be read). */
OVSIGN_API BOOL OVIsEnvelopedFile(const char* pszFile);
/* OVGetSenderInfo: the sender of an envelope for the recipient's DER certificate, without decrypting: the
 * certificate information (*ppInfo, freed with OVFreeCertificateInfoEx) and the DER certificate (freed with
 * OVFreeMemory), each when asked; a one-time sender key gives *pbDynamicKey 1 and no certificate
 * (OV_ERROR_BAD_PARAMETER without pbDynamicKey). */
OVSIGN_API OVErrorCode OVGetSenderInfo(const char* pszEnvelope, const BYTE* pEnvelope, DWORD dwEnvelopeLength,
                                       const BYTE* pRecipientCertificate, DWORD dwRecipientCertificateLength,
                                       BOOL* pbDynamicKey, OrvelCertificateInfoEx** ppInfo, BYTE** ppCertificate,
                                       DWORD* pdwCertificateLength);
/* OVGetFileSenderInfo: OVGetSenderInfo of an enveloped file. */
OVSIGN_API OVErrorCode OVGetFileSenderInfo(const char* pszFile, const BYTE* pRecipientCertificate,
                                           DWORD dwRecipientCertificateLength, BOOL* pbDynamicKey,
                                           OrvelCertificateInfoEx** ppInfo, BYTE** ppCertificate,
                                           DWORD* pdwCertificateLength);
/* OVShowSenderInfo shows a filled sender info in the sign-info dialog. */
OVSIGN_API void OVShowSenderInfo(OrvelSenderInfo* pInfo);
/* OVFreeSenderInfo frees the texts of a filled sender info. */
OVSIGN_API void OVFreeSenderInfo(OrvelSenderInfo* pInfo);
/* OVGetRecipientsCount: the number of recipients of an envelope. */
OVSIGN_API OVErrorCode OVGetRecipientsCount(const char* pszEnvelope, const BYTE* pEnvelope, DWORD dwLength,
                                            DWORD* pdwCount);
/* OVGetFileRecipientsCount: OVGetRecipientsCount of an enveloped file. */
OVSIGN_API OVErrorCode OVGetFileRecipientsCount(const char* pszFile, DWORD* pdwCount);
/* OVGetRecipientInfo: how recipient dwIndex is named: *pdwKind 1 issuer text and hex serial, 2 spaced hex
 * key identifier (texts freed with OVFreeMemory, each when asked, the others null). */
OVSIGN_API OVErrorCode OVGetRecipientInfo(DWORD dwIndex, const char* pszEnvelope, const BYTE* pEnvelope,
                                          DWORD dwLength, DWORD* pdwKind, char** ppszIssuer, char** ppszSerial,
                                          char** ppszKeyId);
/* OVGetFileRecipientInfo: OVGetRecipientInfo of an enveloped file. */
OVSIGN_API OVErrorCode OVGetFileRecipientInfo(DWORD dwIndex, const char* pszFile, DWORD* pdwKind,
                                              char** ppszIssuer, char** ppszSerial, char** ppszKeyId);
/* Recipient records are the DER of one recipient of an envelope (text or bytes, out as the enveloping exports
 * give theirs). OVAppendRecipient adds a record to an envelope and gives the envelope. */
OVSIGN_API OVErrorCode OVAppendRecipient(const char* pszEnvelope, const BYTE* pEnvelope, DWORD dwEnvelopeLength,
                                         const char* pszRecord, const BYTE* pRecord, DWORD dwRecordLength,
                                         char** ppszOut, BYTE** ppOut, DWORD* pdwOutLength);
/* OVGetRecipient gives the record of a DER certificate's recipient (OV_ERROR_NOT_A_RECIPIENT without one). */
OVSIGN_API OVErrorCode OVGetRecipient(const char* pszEnvelope, const BYTE* pEnvelope, DWORD dwEnvelopeLength,
                                      const BYTE* pCertificate, DWORD dwCertificateLength, char** ppszOut,
                                      BYTE** ppOut, DWORD* pdwOutLength);
/* OVRemoveRecipient gives the envelope without a DER certificate's recipient (OV_ERROR_NOT_A_RECIPIENT without one). */
OVSIGN_API OVErrorCode OVRemoveRecipient(const char* pszEnvelope, const BYTE* pEnvelope, DWORD dwEnvelopeLength,
                                         const BYTE* pCertificate, DWORD dwCertificateLength, char** ppszOut,
                                         BYTE** ppOut, DWORD* pdwOutLength);
/* OVPasswordRecipientDevelopData decrypts an envelope with a password recipient (the record given, or the
 * envelope's own when no record is given) and the password; needs no key. */
OVSIGN_API OVErrorCode OVPasswordRecipientDevelopData(const char* pszEnvelope, const BYTE* pEnvelope,
                                                      DWORD dwEnvelopeLength, const char* pszRecord,
                                                      const BYTE* pRecord, DWORD dwRecordLength,
                                                      const char* pszPassword, BYTE** ppData, DWORD* pdwDataLength,
                                                      OrvelSenderInfo* pInfo);
/* OVEnvelopAppendDataEx envelopes data for the recipients of an envelope without content (the current key
 * among them, else OV_ERROR_NOT_A_RECIPIENT; OV_ERROR_BAD_PARAMETER when it has content) under its own
 * content key; the sender's DER certificate for an envelope that names it only. */
OVSIGN_API OVErrorCode OVEnvelopAppendDataEx(const BYTE* pData, DWORD dwDataLength, const BYTE* pSenderCertificate,
                                             DWORD dwSenderCertificateLength, const char* pszEnvelope,
                                             const BYTE* pEnvelope, DWORD dwEnvelopeLength, char** ppszOut,
                                             BYTE** ppOut, DWORD* pdwOutLength);
/* OVEnvelopAppendData: OVEnvelopAppendDataEx without a sender certificate. */
OVSIGN_API OVErrorCode OVEnvelopAppendData(const BYTE* pData, DWORD dwDataLength, const char* pszEnvelope,
                                           const BYTE* pEnvelope, DWORD dwEnvelopeLength, char** ppszOut,
                                           BYTE** ppOut, DWORD* pdwOutLength);
/* OVEnvelopAppendFileEx: the file form of OVEnvelopAppendDataEx (data file, envelope file, output file). */
OVSIGN_API OVErrorCode OVEnvelopAppendFileEx(const char* pszDataFile, const BYTE* pSenderCertificate,
                                             DWORD dwSenderCertificateLength, const char* pszEnvelopeFile,
                                             const char* pszOutput);
/* OVEnvelopAppendFile: the file form of OVEnvelopAppendData. */
OVSIGN_API OVErrorCode OVEnvelopAppendFile(const char* pszDataFile, const char* pszEnvelopeFile,
                                           const char* pszOutput);

/* ---- Certificate import -------------------------------------------------- */
/* OVSaveCertificatesEx imports the certificates of a DER bundle (or one DER
 * certificate) that chain, through others of the same bundle, to an issuer the
 * target store holds, each signature verified: the target is the store of the
 * second bundle when pbSecond is not null (what it gains also goes into the
 * library's store), else the library's store. Certificates that do not chain
 * are left out. 0; OV_ERROR_NOT_INITIALIZED; OV_ERROR_BAD_PARAMETER no data;
 * OV_ERROR_DATA_FORMAT, OV_ERROR_FILE_STORE, OV_ERROR_BAD_CERTIFICATE. */
OVSIGN_API OVErrorCode OVSaveCertificatesEx(const BYTE* pbCertificates, ULONGLONG qwLength, const BYTE* pbSecond,
                                            ULONGLONG qwSecondLength);

/* ---- Client/server sessions ---------------------------------------------- */
/* OrvelSession: one end of an encrypted session, set up with the current
 * key (the client of a dynamic-key session needs none) and ended with
 * OVSessionDestroy; a destroyed handle answers OV_ERROR_BAD_PARAMETER. The
 * messages carry no integrity check: run sessions inside an authenticated
 * transport. dwCheckInterval is the number of seconds between two checks of
 * the session's certificates. Messages and encrypted data handed out are
 * freed with OVFreeMemory. */
typedef struct OrvelSession OrvelSession;
/* OVClientSessionCreateStep1 starts a client session: its first message for
 * the server (the current key's signature over 32 random bytes). */
OVSIGN_API OVErrorCode OVClientSessionCreateStep1(DWORD dwCheckInterval, OrvelSession** ppSession,
                                                  BYTE** ppClientData, DWORD* pdwClientDataSize);
/* OVServerSessionCreateStep1Ex checks the client's first message and starts
 * a server session of dwSessionKind (0 GOST 28147, 1 and 2 DSTU 7624 with
 * 256- and 512-bit blocks, 3 and 4 DSTU 8845 with 256- and 512-bit keys, 5
 * the server's choice by the client's signature); the answer goes to the
 * client. The session carries traffic once OVServerSessionCreateStep2 has
 * checked the client's confirmation. */
OVSIGN_API OVErrorCode OVServerSessionCreateStep1Ex(DWORD dwCheckInterval, DWORD dwSessionKind,
                                                    const BYTE* pClientData, DWORD dwClientDataSize,
                                                    OrvelSession** ppSession, BYTE** ppServerData,
                                                    DWORD* pdwServerDataSize);
/* OVServerSessionCreateStep1: OVServerSessionCreateStep1Ex of kind 0. */
OVSIGN_API OVErrorCode OVServerSessionCreateStep1(DWORD dwCheckInterval, const BYTE* pClientData,
                                                  DWORD dwClientDataSize, OrvelSession** ppSession,
                                                  BYTE** ppServerData, DWORD* pdwServerDataSize);
/* OVClientSessionCreateStep2 completes the client session from the server's
 * answer and, when both outputs are given, hands out the confirmation for
 * OVServerSessionCreateStep2. A failure destroys the session. */
OVSIGN_API OVErrorCode OVClientSessionCreateStep2(OrvelSession* hSession, const BYTE* pServerData,
                                                  DWORD dwServerDataSize, BYTE** ppClientData,
                                                  DWORD* pdwClientDataSize);
/* OVServerSessionCreateStep2 checks the client's confirmation; a failure
 * destroys the session. */
OVSIGN_API OVErrorCode OVServerSessionCreateStep2(OrvelSession* hSession, const BYTE* pClientData,
                                                  DWORD dwClientDataSize);
/* OVSessionIsInitialized: nonzero when the session has its keys and its
 * peer (returns no code, reports nothing). */
OVSIGN_API BOOL OVSessionIsInitialized(OrvelSession* hSession);
/* OVSessionCheckCertificates checks the peer's and the own certificate, at
 * most once per check interval (0 without a check before then). */
OVSIGN_API OVErrorCode OVSessionCheckCertificates(OrvelSession* hSession);
/* OVSessionDestroy ends a session and wipes its keys. */
OVSIGN_API void OVSessionDestroy(OrvelSession* hSession);
/* OVClientDynamicKeySessionCreate starts a GOST 28147 session with a server
 * whose key-agreement certificate is given as data (preferred) or by issuer
 * and hexadecimal serial in the store; needs no key. The message goes to
 * OVServerDynamicKeySessionCreate. The client is not authenticated. */
OVSIGN_API OVErrorCode OVClientDynamicKeySessionCreate(DWORD dwCheckInterval, const char* pszServerCertIssuer,
                                                       const char* pszServerCertSerial, const BYTE* pServerCert,
                                                       DWORD dwServerCertLength, OrvelSession** ppSession,
                                                       BYTE** ppClientData, DWORD* pdwClientDataSize);
/* OVServerDynamicKeySessionCreate starts the server's end of a dynamic-key
 * session from the client's message, with the current key. */
OVSIGN_API OVErrorCode OVServerDynamicKeySessionCreate(DWORD dwCheckInterval, const BYTE* pClientData,
                                                       DWORD dwClientDataSize, OrvelSession** ppSession);
/* OVSessionEncrypt encrypts a message that decrypts on its own: an 8-byte
 * key-stream position, then the data (GOST 28147 sessions only:
 * OV_ERROR_NOT_SUPPORTED otherwise). A session's direction keeps the form
 * (positioned or stream) it was first used in; the other form answers
 * OV_ERROR_NOT_SUPPORTED. Neither form carries an integrity code (the
 * session formats have none): a changed message decrypts to changed data
 * without an error, so run sessions inside an authenticated transport. */
OVSIGN_API OVErrorCode OVSessionEncrypt(OrvelSession* hSession, const BYTE* pData, DWORD dwDataSize,
                                        BYTE** ppEncryptedData, DWORD* pdwEncryptedDataSize);
/* OVSessionEncryptContinue encrypts in place in the stream form: the peer
 * decrypts the messages in the same order. */
OVSIGN_API OVErrorCode OVSessionEncryptContinue(OrvelSession* hSession, BYTE* pData, DWORD dwDataSize);
/* OVSessionDecrypt decrypts a message of OVSessionEncrypt. */
OVSIGN_API OVErrorCode OVSessionDecrypt(OrvelSession* hSession, const BYTE* pEncryptedData,
                                        DWORD dwEncryptedDataSize, BYTE** ppData, DWORD* pdwDataSize);
/* OVSessionDecryptContinue decrypts in place in the stream form. */
OVSIGN_API OVErrorCode OVSessionDecryptContinue(OrvelSession* hSession, BYTE* pData, DWORD dwDataSize);
/* OVSessionGetPeerCertificateInfo fills the record (freed with
 * OVFreeCertificateInfo) of the peer's certificate; a session without one
 * leaves it zeroed. */
OVSIGN_API OVErrorCode OVSessionGetPeerCertificateInfo(OrvelSession* hSession, OrvelCertificateInfo* pInfo);
/* OVSessionSave writes a GOST 28147 session into a blob (freed with
 * OVFreeMemory) that OVSessionLoad turns back into a working session, in
 * this or another process: the keys, the key-stream positions and the peer's
 * names and certificate, but not the own key. The blob holds the session's
 * keys in the clear: keep it as secret as the session. OV_ERROR_BAD_PARAMETER
 * for another kind or a client session before its second step;
 * OV_ERROR_NOT_SUPPORTED for a raw multi-session. */
OVSIGN_API OVErrorCode OVSessionSave(OrvelSession* hSession, BYTE** ppData, DWORD* pdwDataSize);
/* OVSessionLoad makes a session of a saved blob, with the current key when
 * one is read. Every length and text of the blob is checked
 * (OV_ERROR_BAD_PARAMETER, OV_ERROR_DATA_FORMAT a peer certificate that does
 * not decode). While another session of this process still sends on the same
 * key stream (its source, or the same blob loaded before), the loaded one
 * decrypts but does not encrypt (OV_ERROR_NOT_SUPPORTED). */
OVSIGN_API OVErrorCode OVSessionLoad(const BYTE* pData, DWORD dwDataSize, OrvelSession** ppSession);
/* OVClientDynamicKeySessionLoad: OVSessionLoad without a key, for the client
 * of a dynamic-key session. */
OVSIGN_API OVErrorCode OVClientDynamicKeySessionLoad(const BYTE* pData, DWORD dwDataSize, OrvelSession** ppSession);
/* OVRawEnvelopData encrypts data for one recipient certificate in the raw
 * form: the sender's 4-byte certificate identifier, the 8-byte IV, the
 * 44-byte wrapped key and the data (56 + n bytes), as Base64 text when
 * ppszEnvelope is given, else as pointer and size. */
OVSIGN_API OVErrorCode OVRawEnvelopData(const BYTE* pRecipientCertificate, DWORD dwRecipientCertificateLength,
                                        const BYTE* pData, DWORD dwDataLength, char** ppszEnvelope,
                                        BYTE** ppEnvelope, DWORD* pdwEnvelopeLength);
/* OVRawDevelopData decrypts a raw envelope with the current key. The sender
 * is found in the store by its identifier; only a certificate whose key
 * opens the wrapped key is taken as the sender, and it is checked whole. */
OVSIGN_API OVErrorCode OVRawDevelopData(const char* pszEnvelope, const BYTE* pEnvelope, DWORD dwEnvelopeLength,
                                        BYTE** ppData, DWORD* pdwDataLength, OrvelSenderInfo* pInfo);
/* OVServerRawMultiSessionCreate starts the server of a raw multi-session
 * with the current key: one session key for all the clients listed (DER
 * certificates), handed to them in the data (56 + 48 bytes per client). The
 * server only encrypts (OVSessionEncrypt); each client only decrypts
 * (OVSessionDecrypt). */
OVSIGN_API OVErrorCode OVServerRawMultiSessionCreate(DWORD dwCheckInterval, DWORD dwClientCount,
                                                     const BYTE* const* ppClientCertificates,
                                                     const DWORD* pdwClientCertificateSizes, BYTE** ppData,
                                                     DWORD* pdwDataSize, OrvelSession** ppSession);
/* OVRawMultiSessionAddClients hands the session key of a server multi-session
 * to more clients, in data of its own (OV_ERROR_BAD_PARAMETER for any other
 * session). */
OVSIGN_API OVErrorCode OVRawMultiSessionAddClients(OrvelSession* hSession, DWORD dwClientCount,
                                                   const BYTE* const* ppClientCertificates,
                                                   const DWORD* pdwClientCertificateSizes, BYTE** ppData,
                                                   DWORD* pdwDataSize);
/* OVClientRawMultiSessionCreate joins a raw multi-session with the current
 * key from the server's data (OV_ERROR_NOT_A_RECIPIENT when the key's
 * certificate is not listed). */
OVSIGN_API OVErrorCode OVClientRawMultiSessionCreate(DWORD dwCheckInterval, const BYTE* pServerData,
                                                     DWORD dwServerDataSize, OrvelSession** ppSession);
/* ---- CRL and request info records ---------------------------------------- */
/* Records declared further down that the prototypes below take. */
struct OrvelOwnerInfo;
struct OrvelKeyMedia;

/* Three packed records describe CRLs and certificate requests. Every text
 * is a separate block owned by the record (an empty text when absent, never
 * null while filled), Windows-1251, freed only by the record's free export;
 * times are national local time unless "UseUTCTime" is set. CRL numbers are
 * the low 32 bits (the last four bytes read big-endian). */
#pragma pack(push, 1)
typedef struct {
  int32_t isFilled;
  char* issuer;
  char* issuerCN;
  DWORD crlNumber;
  SYSTEMTIME thisUpdate;
  SYSTEMTIME nextUpdate;
} OrvelCRLInfo;

typedef struct {
  int32_t isFilled;
  DWORD version; /* 1 */
  char* issuer;
  char* issuerCN;
  char* issuerPublicKeyID; /* the authority key identifier, spaced hexadecimal ("00 " 32 times when absent) */
  DWORD crlNumber;
  SYSTEMTIME thisUpdate;
  SYSTEMTIME nextUpdate; /* 30827-01-01 when the CRL names none */
  DWORD revokedItemsCount;
} OrvelCRLDetailedInfo;

/* A certificate request; version 4 (signIssuer, signSerial, subjUNZR,
 * subjCountry and isSelfSigned from 3, isQSCD from 4). */
typedef struct {
  int32_t isFilled;
  DWORD version;
  int32_t isSimple; /* 1: the request names no subject */
  char* subject;
  char* subjCN;
  char* subjOrg;
  char* subjOrgUnit;
  char* subjTitle;
  char* subjState;
  char* subjLocality;
  char* subjFullName;
  char* subjAddress;
  char* subjPhone;
  char* subjEMail;
  char* subjDNS;
  char* subjEDRPOUCode;
  char* subjDRFOCode;
  char* subjNBUCode;
  char* subjSPFMCode;
  char* subjOCode;
  char* subjOUCode;
  char* subjUserCode;
  int32_t isCertTimesAvail;
  SYSTEMTIME certBeginTime;
  SYSTEMTIME certEndTime;
  int32_t isPrivKeyTimesAvail;
  SYSTEMTIME privKeyBeginTime;
  SYSTEMTIME privKeyEndTime;
  DWORD publicKeyType; /* 1 national (DSTU 4145), 2 RSA, 4 ECDSA */
  DWORD publicKeyBits;
  char* publicKey; /* spaced hexadecimal; empty for RSA */
  char* RSAModul;
  char* RSAExponent;
  char* publicKeyID;
  char* extKeyUsages;
  char* crlDistribPoint1;
  char* crlDistribPoint2;
  int32_t isSubjTypeAvail;
  DWORD subjType;
  DWORD subjSubType;
  int32_t isSelfSigned; /* 1: signed with its own key, no signer certificate named */
  char* signIssuer;
  char* signSerial;
  char* subjUNZR;
  char* subjCountry;
  int32_t isQSCD;
} OrvelRequestInfo;
#pragma pack(pop)

/* OVEnumCRLs fills the record (when given) with the store's first CRL for
 * index 0, else the next one: OV_ERROR_END_OF_ENUM after the last (not
 * reported), OV_ERROR_FILE_STORE the store is not open, OV_ERROR_BAD_CRL a
 * CRL that cannot be read. The record is freed with OVFreeCRLInfo. */
OVSIGN_API OVErrorCode OVEnumCRLs(DWORD dwIndex, OrvelCRLInfo* pInfo);
/* OVFreeCRLInfo frees the record's texts and zeroes it. */
OVSIGN_API void OVFreeCRLInfo(OrvelCRLInfo* pInfo);
/* OVGetCRLDetailedInfo fills the record (when given) of the stored CRL of
 * the issuer with that CRL number: OV_ERROR_FILE_STORE, OV_ERROR_NO_VALID_CRL
 * when none is stored, OV_ERROR_DATA_FORMAT an issuer of 1024 bytes or more,
 * else 0 with isFilled telling whether it could be described. OVParseCRL
 * does the same for a DER CRL (OV_ERROR_DATA_FORMAT when it cannot be
 * decoded). Freed with OVFreeCRLDetailedInfo. */
OVSIGN_API OVErrorCode OVGetCRLDetailedInfo(const char* pszIssuer, DWORD dwCRLNumber, OrvelCRLDetailedInfo* pInfo);
OVSIGN_API OVErrorCode OVParseCRL(const BYTE* pbCRL, DWORD dwCRLLength, OrvelCRLDetailedInfo* pInfo);
/* OVFreeCRLDetailedInfo frees the record's texts and zeroes it. */
OVSIGN_API void OVFreeCRLDetailedInfo(OrvelCRLDetailedInfo* pInfo);
/* OVGetCRInfo hands out a new record of a DER certificate request (freed
 * with OVFreeCRInfo): OV_ERROR_DATA_FORMAT when it cannot be decoded,
 * OV_ERROR_MEMORY when it cannot be described. With a null output it only
 * tells whether it can be. */
OVSIGN_API OVErrorCode OVGetCRInfo(const BYTE* pbRequest, DWORD dwRequestLength, OrvelRequestInfo** ppInfo);
/* OVFreeCRInfo frees a record of OVGetCRInfo; nothing after OVFinalize. */
OVSIGN_API void OVFreeCRInfo(OrvelRequestInfo* pInfo);

/* ---- Certificate store --------------------------------------------------- */
/* Subject types: 0 any, 1 certification authority, 2 server of the
 * authority (sub-types 1 CMP, 2 time stamps, 3 or 4 OCSP), 3 registration
 * administrator, 4 any other subject. Store failures are
 * OV_ERROR_FILE_STORE; certificates are DER. Serial texts are 1 to 40
 * hexadecimal digits (spaces skipped) and issuer texts shorter than 1024
 * bytes, else OV_ERROR_DATA_FORMAT. */

/* OVGetCertificatesCount: the number of the store's certificates of a
 * subject type and sub-type (type 0: all). */
OVSIGN_API OVErrorCode OVGetCertificatesCount(DWORD dwSubjectType, DWORD dwSubjectSubType, DWORD* pdwCount);
/* OVEnumCertificates fills the owner record (freed with OVFreeCertOwnerInfo)
 * of the first (index 0) or next certificate of the type: OV_ERROR_END_OF_ENUM
 * after the last (not reported); OV_ERROR_MEMORY when it cannot be
 * described. */
OVSIGN_API OVErrorCode OVEnumCertificates(DWORD dwSubjectType, DWORD dwSubjectSubType, DWORD dwIndex,
                                          struct OrvelOwnerInfo* pInfo);
/* OVEnumCertificatesEx walks the certificates of the type that have the key
 * kind (0: any) and every key-usage bit asked (0: any), from the first for
 * index 0, else on from the last one given: a new extended record (freed with
 * OVFreeCertificateInfoEx) and the DER certificate (freed with OVFreeMemory),
 * each when its output is given. OV_ERROR_END_OF_ENUM after the last (not
 * reported); OV_ERROR_DATA_FORMAT, OV_ERROR_MEMORY, OV_ERROR_BAD_CERTIFICATE. */
OVSIGN_API OVErrorCode OVEnumCertificatesEx(DWORD dwSubjectType, DWORD dwSubjectSubType, DWORD dwKeyKind,
                                            DWORD dwKeyUsage, DWORD dwIndex, OrvelCertificateInfoEx** ppInfo,
                                            BYTE** ppData, DWORD* pdwLength);
/* OVGetCRLsCount: the number of CRLs in the store. */
OVSIGN_API OVErrorCode OVGetCRLsCount(DWORD* pdwCount);
/* OVSaveCertificate stores one DER certificate as a file of the store;
 * OVSaveCertificates stores the certificates of a DER PKCS #7 bundle and
 * the bundle file. */
OVSIGN_API OVErrorCode OVSaveCertificate(const BYTE* pbCertificate, DWORD dwLength);
OVSIGN_API OVErrorCode OVSaveCertificates(const BYTE* pbCertificates, DWORD dwLength);
/* OVSaveCRL stores a DER CRL as a full (bFull nonzero) or delta CRL file. */
OVSIGN_API OVErrorCode OVSaveCRL(BOOL bFull, const BYTE* pbCRL, DWORD dwLength);
/* OVSaveTSL stores a trusted list (XML) in the store. */
OVSIGN_API OVErrorCode OVSaveTSL(const BYTE* pbList, DWORD dwLength);
/* OVDeleteCertificate removes the store's certificate of the issuer and
 * hexadecimal serial: OV_ERROR_DATA_FORMAT bad serial or issuer text,
 * OV_ERROR_CERTIFICATE_NOT_FOUND none there or it cannot be deleted. */
OVSIGN_API OVErrorCode OVDeleteCertificate(const char* pszIssuer, const char* pszSerial);
/* OVRefreshFileStore re-reads the store, or with bReopen closes it and
 * opens it again on the folder of the settings. */
OVSIGN_API OVErrorCode OVRefreshFileStore(BOOL bReopen);
/* OVGetCertificates hands out every certificate of the store, in store
 * order, as one DER PKCS #7 bundle (freed with OVFreeMemory). */
OVSIGN_API OVErrorCode OVGetCertificates(BYTE** ppData, DWORD* pdwLength);
/* OVIsCertificates: 0 when the data is a DER PKCS #7 signed-data bundle,
 * else OV_ERROR_DATA_FORMAT. OVIsCertificatesFile does the same for a
 * file's contents (OV_ERROR_BAD_PARAMETER when it cannot be read or is
 * empty). */
OVSIGN_API OVErrorCode OVIsCertificates(const BYTE* pbData, DWORD dwLength);
OVSIGN_API OVErrorCode OVIsCertificatesFile(const char* pszFileName);
/* OVSetOCSPResponseExpireTime sets the seconds an OCSP answer holds beyond
 * its time: OV_ERROR_BAD_PARAMETER above 2400. Needs no initialisation and
 * reports nothing. */
OVSIGN_API OVErrorCode OVSetOCSPResponseExpireTime(DWORD dwSeconds);

/* ---- Certificate lookups ------------------------------------------------- */
/* Found certificates are DER (freed with OVFreeMemory) or Base64 texts
 * (freed with OVFreeMemory). Issuer outputs are caller buffers of 1024
 * bytes, serial outputs of 41 bytes (unspaced hexadecimal). Times are local
 * (null: now). OV_ERROR_CERTIFICATE_NOT_FOUND when there is none. */

/* A list of extended records, freed with OVFreeCertificates (or its twin
 * OVFreeReceiversCertificates). */
typedef struct {
  DWORD count;
  OrvelCertificateInfoEx** items;
} CertificateInfoList;

/* OVGetCertificate: the store's certificate of the issuer and hexadecimal
 * serial, as Base64 text when ppszCertificate is given (then no DER), else
 * as DER. */
OVSIGN_API OVErrorCode OVGetCertificate(const char* pszIssuer, const char* pszSerial, char** ppszCertificate,
                                        BYTE** ppData, DWORD* pdwLength);
/* OVGetOwnCertificate: the current key's own certificate, like
 * OVGetCertificate; OV_ERROR_BAD_CERTIFICATE when no key is read. */
OVSIGN_API OVErrorCode OVGetOwnCertificate(char** ppszCertificate, BYTE** ppData, DWORD* pdwLength);
/* OVEnumOwnCertificates: a new extended record (freed with
 * OVFreeCertificateInfoEx) of the current key's own certificate (index 0),
 * then of its key-agreement, RSA and ECDSA companions that are present;
 * OV_ERROR_END_OF_ENUM past them (not reported); OV_ERROR_BAD_CERTIFICATE
 * when no key is read. */
OVSIGN_API OVErrorCode OVEnumOwnCertificates(DWORD dwIndex, OrvelCertificateInfoEx** ppInfo);
/* OVGetReceiversCertificatesEx lets the operator choose recipients'
 * certificates of a key kind in the dialog library (dwParameter goes to the
 * dialog unchanged; a null title: "Сертифікати користувачів-отримувачів")
 * and hands out their records: OV_ERROR_CANCELED (not reported),
 * OV_ERROR_NO_OPERATOR_DIALOG without the dialog library. The two short
 * forms ask for national and RSA certificates. */
OVSIGN_API OVErrorCode OVGetReceiversCertificatesEx(DWORD dwParameter, const char* pszTitle, DWORD dwKeyKind,
                                                    BOOL bOption, CertificateInfoList** ppList);
OVSIGN_API OVErrorCode OVGetReceiversCertificates(CertificateInfoList** ppList);
OVSIGN_API OVErrorCode OVGetReceiversCertificatesRSA(CertificateInfoList** ppList);
/* OVFreeCertificates and OVFreeReceiversCertificates free a list and its
 * records; nothing after OVFinalize. */
OVSIGN_API void OVFreeReceiversCertificates(CertificateInfoList* pList);
OVSIGN_API void OVFreeCertificates(CertificateInfoList* pList);
/* OVGetCertificateByEMail and OVGetCertificateByNBUCode find the store's
 * certificate of an e-mail address or NBU code with the key kind (0: any)
 * and any of the key-usage bits (0: any), valid at the time and passing the
 * certificate check (its code otherwise), and give its issuer and serial. */
OVSIGN_API OVErrorCode OVGetCertificateByEMail(const char* pszEMail, DWORD dwKeyKind, DWORD dwKeyUsage,
                                               const SYSTEMTIME* pTime, char* pszIssuer, char* pszSerial);
OVSIGN_API OVErrorCode OVGetCertificateByNBUCode(const char* pszNBUCode, DWORD dwKeyKind, DWORD dwKeyUsage,
                                                 const SYSTEMTIME* pTime, char* pszIssuer, char* pszSerial);
/* OVEnumCertificatesByOCode gives the issuer and serial of the first (index
 * 0) or next certificate of an organisation code valid at the time;
 * OV_ERROR_END_OF_ENUM after the last (not reported). */
OVSIGN_API OVErrorCode OVEnumCertificatesByOCode(const char* pszOCode, DWORD dwKeyKind, DWORD dwKeyUsage,
                                                 const SYSTEMTIME* pTime, DWORD dwIndex, char* pszIssuer,
                                                 char* pszSerial);
/* OVGetCertificatesByOCode counts the certificates of an organisation code
 * (each count output may be null) and writes their issuers and serials, one
 * text after another, each list ended by an empty text. Call it first with
 * null buffers: the issuers buffer then needs 1024 and the serials buffer
 * 41 bytes per certificate, and one more byte each. */
OVSIGN_API OVErrorCode OVGetCertificatesByOCode(const char* pszOCode, DWORD dwKeyKind, DWORD dwKeyUsage,
                                                const SYSTEMTIME* pTime, DWORD* pdwIssuersCount,
                                                DWORD* pdwCertificatesCount, char* pszIssuers, char* pszSerials);
/* OVGetCertificateByFingerprint: the store's certificate whose SHA-1 is the
 * 40 hexadecimal digits, as a new extended record (freed with
 * OVFreeCertificateInfoEx) and DER (freed with OVFreeMemory), each when its
 * output is given; OV_ERROR_FILE_STORE also when the store keeps no
 * fingerprints ("FSCalculateFingerprint"). */
OVSIGN_API OVErrorCode OVGetCertificateByFingerprint(const char* pszFingerprint, OrvelCertificateInfoEx** ppInfo,
                                                     BYTE** ppData, DWORD* pdwLength);
/* OVGetCertificatesByEDRPOUAndDRFOCode: a list of the records of the
 * store's certificates with both codes (either may be null), of the key kind
 * and key usage, valid at the time; bOption also wants the device's extended
 * key usage. Freed with OVFreeCertificates. */
OVSIGN_API OVErrorCode OVGetCertificatesByEDRPOUAndDRFOCode(const char* pszEDRPOUCode, const char* pszDRFOCode,
                                                            BOOL bOption, DWORD dwKeyKind, DWORD dwKeyUsage,
                                                            const SYSTEMTIME* pTime, CertificateInfoList** ppList);
/* OVGetCertificateByKeyInfoWithSettings finds the store's certificate of a
 * key given by its key information block (112 or 144 bytes, as key
 * generation hands it out) or, without one, read from the key medium with
 * its password: the national key's (dwKeyKind 1; its key-agreement key's
 * with usage bit 0x10), the RSA (2) or the ECDSA (4) key's, valid now and
 * with every key-usage bit asked. bSilent reports nothing. DER out, freed
 * with OVFreeMemory. OV_ERROR_BAD_PARAMETER for a block or kind that does
 * not fit. The Ex form is not silent; OVGetCertificateByKeyInfo takes the
 * national key's certificate. */
OVSIGN_API OVErrorCode OVGetCertificateByKeyInfoWithSettings(const struct OrvelKeyMedia* pKeyMedia,
                                                             const char* pszPassword, const BYTE* pbKeyInfo,
                                                             DWORD dwKeyInfoLength, DWORD dwKeyKind,
                                                             DWORD dwKeyUsage, BOOL bSilent, BYTE** ppData,
                                                             DWORD* pdwLength);
OVSIGN_API OVErrorCode OVGetCertificateByKeyInfoEx(const struct OrvelKeyMedia* pKeyMedia, const char* pszPassword,
                                                   const BYTE* pbKeyInfo, DWORD dwKeyInfoLength, DWORD dwKeyKind,
                                                   DWORD dwKeyUsage, BYTE** ppData, DWORD* pdwLength);
OVSIGN_API OVErrorCode OVGetCertificateByKeyInfo(const struct OrvelKeyMedia* pKeyMedia, const char* pszPassword,
                                                 const BYTE* pbKeyInfo, DWORD dwKeyInfoLength, BYTE** ppData,
                                                 DWORD* pdwLength);
/* OVGetCertificatesByKeyInfo and OVGetCertificatesByNBUCodeAndCMP ask the
 * authority's CMP server: not supported yet (OV_ERROR_NOT_SUPPORTED after
 * their argument checks). */
OVSIGN_API OVErrorCode OVGetCertificatesByKeyInfo(const BYTE* pbKeyInfo, DWORD dwKeyInfoLength,
                                                  const char* pszAddresses, const char* pszPorts, BYTE** ppData,
                                                  DWORD* pdwLength);
OVSIGN_API OVErrorCode OVGetCertificatesByNBUCodeAndCMP(const char* pszNBUCode, DWORD dwKeyKind, DWORD dwKeyUsage,
                                                        const SYSTEMTIME* pTime, BYTE** ppData, DWORD* pdwLength);

/* ---- Certificate checks, time stamps and chains -------------------------- */
/* OVCheckCertificate checks a DER certificate now by the settings' sources
 * (status cache, store, trusted lists, OCSP, CRLs): 0 usable, else the
 * check's code (OV_ERROR_CERTIFICATE_REVOKED_CRL, OV_ERROR_NO_VALID_CRL,
 * OV_ERROR_CERTIFICATE_NOT_FOUND for a missing issuer ...), or
 * OV_ERROR_DATA_FORMAT when it cannot be decoded. */
OVSIGN_API OVErrorCode OVCheckCertificate(const BYTE* pbCertificate, DWORD dwLength);
/* OVCheckCertificateByIssuerAndSerialEx checks the certificate of the issuer
 * and hexadecimal serial and hands it out like OVGetCertificate; the OCSP
 * status of the check goes to *pdwOCSPStatus (set to 0 first, even before
 * the initialised test). The short form has no status output. */
OVSIGN_API OVErrorCode OVCheckCertificateByIssuerAndSerialEx(const char* pszIssuer, const char* pszSerial,
                                                             char** ppszCertificate, BYTE** ppData,
                                                             DWORD* pdwLength, DWORD* pdwOCSPStatus);
OVSIGN_API OVErrorCode OVCheckCertificateByIssuerAndSerial(const char* pszIssuer, const char* pszSerial,
                                                           char** ppszCertificate, BYTE** ppData, DWORD* pdwLength);
/* OVCheckCertificateByOCSP asks the OCSP server about a DER certificate:
 * OV_ERROR_OFFLINE_MODE offline or with OCSP not in use,
 * OV_ERROR_CERTIFICATE_REVOKED_OCSP revoked, OV_ERROR_OCSP no answer or an
 * unknown certificate. OVCheckCertificateByOCSPResponse judges it by an OCSP
 * response the caller holds, at a local time (null: now). */
OVSIGN_API OVErrorCode OVCheckCertificateByOCSP(const BYTE* pbCertificate, DWORD dwLength);
OVSIGN_API OVErrorCode OVCheckCertificateByOCSPResponse(const BYTE* pbCertificate, DWORD dwCertificateLength,
                                                        const BYTE* pbResponse, DWORD dwResponseLength,
                                                        const SYSTEMTIME* pTime);
/* OVGetTSP gets a time-stamp token (DER, freed with OVFreeMemory, handed out
 * when both outputs are given) for a hash of algorithm dwHashAlgorithm (1
 * GOST 34.311, 2-6 SHA-1 to SHA-512, 7-9 DSTU 7564-256/384/512) given as
 * Base64 text or as bytes, from the server of the signer's certificate (when
 * given and allowed) or of the settings; the token is checked.
 * OV_ERROR_OFFLINE_MODE offline or without "GetStamps", OV_ERROR_BAD_PARAMETER
 * a hash of another size, OV_ERROR_NOT_SUPPORTED another algorithm, the
 * time-stamp codes. OVGetTSPByAccessInfo asks the given server. */
OVSIGN_API OVErrorCode OVGetTSP(DWORD dwHashAlgorithm, const char* pszHash, const BYTE* pbHash, DWORD dwHashLength,
                                const BYTE* pbCertificate, DWORD dwCertificateLength, BYTE** ppTSP,
                                DWORD* pdwTSPLength);
OVSIGN_API OVErrorCode OVGetTSPByAccessInfo(DWORD dwHashAlgorithm, const char* pszHash, const BYTE* pbHash,
                                            DWORD dwHashLength, const char* pszAddress, const char* pszPort,
                                            BYTE** ppTSP, DWORD* pdwTSPLength);
/* OVCheckTSP checks a DER time-stamp token (its signature and its server's
 * certificate) and, unless dwHashAlgorithm is 0 or no hash is given, that it
 * stamps that hash: OV_ERROR_TSP_RESPONSE another hash or family. */
OVSIGN_API OVErrorCode OVCheckTSP(const BYTE* pbTSP, DWORD dwTSPLength, DWORD dwHashAlgorithm, const char* pszHash,
                                  const BYTE* pbHash, DWORD dwHashLength);
/* OVGetCertificateChain hands out a DER certificate with its issuers up to
 * the root: *pdwCount certificates in two arrays (each certificate, and both
 * arrays, freed with OVFreeMemory). */
OVSIGN_API OVErrorCode OVGetCertificateChain(const BYTE* pbCertificate, DWORD dwLength, DWORD* pdwCount,
                                             BYTE*** pppCertificates, DWORD** ppdwLengths);

/* ---- Public-key information ---------------------------------------------- */
/* OVGetCertSubjectPublicKeyInfo and OVGetCertRequestSubjectPublicKeyInfo
 * hand out the DER SubjectPublicKeyInfo of a DER certificate or certificate
 * request (freed with OVFreeMemory). */
OVSIGN_API OVErrorCode OVGetCertSubjectPublicKeyInfo(const BYTE* pbCertificate, DWORD dwLength, BYTE** ppData,
                                                     DWORD* pdwLength);
OVSIGN_API OVErrorCode OVGetCertRequestSubjectPublicKeyInfo(const BYTE* pbRequest, DWORD dwLength, BYTE** ppData,
                                                            DWORD* pdwLength);
/* OVGetSubjectPublicKeyInfoID hands out the 32-byte key identifier of a DER
 * SubjectPublicKeyInfo in a form as 64 hexadecimal digits (freed with
 * OVFreeMemory). The forms are the two of RFC 5280 over the SHA-1 hash of
 * the key (the BIT STRING's bytes; of a DSTU 4145 key the point in the
 * OCTET STRING it holds): dwForm 1 the whole 20-byte hash, 2 the 8 bytes of
 * 0100 and the hash's last 60 bits;
 * the rest of the 32 bytes is zero (the last 24 or 48 digits "0"). Any
 * other form, or data that is no SubjectPublicKeyInfo: OV_ERROR_DATA_FORMAT. */
OVSIGN_API OVErrorCode OVGetSubjectPublicKeyInfoID(const BYTE* pbInfo, DWORD dwLength, DWORD dwForm,
                                                   char** ppszID);

/* ---- Certificate dialogs ------------------------------------------------- */
/* The dialog library's windows of the store's certificates and CRLs, of a
 * DER certificate (title: null or empty, "Сертифікат") and of the current
 * key's own certificate (a warning when no key is read). */
OVSIGN_API void OVShowCertificates(void);
OVSIGN_API void OVShowCRLs(void);
OVSIGN_API void OVShowCertificate(const char* pszTitle, const BYTE* pbCertificate, DWORD dwLength);
OVSIGN_API void OVShowOwnCertificate(void);
/* OVSelectCertificateInfo lets the operator choose a certificate of the
 * store and fills the owner record (when given; freed with
 * OVFreeCertOwnerInfo): OV_ERROR_CANCELED (not reported),
 * OV_ERROR_NO_OPERATOR_DIALOG without the dialog library. */
OVSIGN_API OVErrorCode OVSelectCertificateInfo(struct OrvelOwnerInfo* pInfo);
/* OVSelectCMPServer lets the operator choose the certificate of the CA's
 * CMP server among the store's and copies its subject's common name (65
 * bytes) and its DNS names (';'-joined, 257 bytes) into the buffers given
 * (either may be null): OV_ERROR_CANCELED (not reported),
 * OV_ERROR_NO_OPERATOR_DIALOG without the dialog library,
 * OV_ERROR_BAD_CERTIFICATE when the certificate cannot be read. */
OVSIGN_API OVErrorCode OVSelectCMPServer(char* pszCommonName, char* pszDNSName);
/* OVFreeCertOwnerInfo frees a filled owner record's texts. */
OVSIGN_API void OVFreeCertOwnerInfo(struct OrvelOwnerInfo* pInfo);

/* ---- The operator's account at the CMP server ---------------------------- */
/* OrvelParams: the operator's registration data at the certification
 * authority, as OVGetOwnOrvelParams hands it out (the fields of the record's
 * first version and Version, 1,834 bytes). Texts are zero-ended. */
#pragma pack(push, 1)
typedef struct OrvelParams {
  uint32_t SN;
  char commonName[65];
  char locality[129];
  char state[129];
  char organization[65];
  char orgUnit[65];
  char title[65];
  char street[129];
  char phone[33];
  char surname[41];
  char givenname[33];
  char EMail[129];
  char DNS[257];
  char EDRPOUCode[11];
  char DRFOCode[11];
  char NBUCode[7];
  char SPFMCode[7];
  char information[513];
  char passPhrase[129];
  uint32_t isPublishCertificate;
  uint32_t RAAdminSN;
  uint32_t Version;
} OrvelParams;
#pragma pack(pop)

/* OVChangeOwnCertificatesStatus asks the CMP server to revoke (kind 1, with
 * the reason index 0, 1 or 2, sent as the reasons 1, 3 and 6) or to hold
 * (kind 2, reason index 0) the certificates of the current key. 0; OV_ERROR_BAD_PARAMETER for another kind or index (nothing
 * is sent); OV_ERROR_BAD_CERTIFICATE without a read key; or the CMP
 * client's code (OV_ERROR_OFFLINE_MODE, OV_ERROR_DATA_FORMAT and
 * OV_ERROR_NOT_SUPPORTED for a reply refused, ...). */
OVSIGN_API OVErrorCode OVChangeOwnCertificatesStatus(DWORD dwRequestKind, DWORD dwReasonIndex);
/* OVAddPayment sends payment information to the CMP server for the current
 * key: the record type, a 16-byte identifier and a name (either may be
 * null), a value and the payment data (null with length 0 for none). 0,
 * OV_ERROR_BAD_CERTIFICATE without a read key, or the CMP client's code. */
OVSIGN_API OVErrorCode OVAddPayment(DWORD dwType, const BYTE* pbIdentifier, const char* pszName, DWORD dwValue,
                                    const BYTE* pbData, DWORD dwDataLength);
/* OVGetOwnOrvelParams reads the current key's registration data from the CMP
 * server. The library keeps the whole data for OVModifyOwnOrvelParams; with
 * ppParams given it also hands out a new record, freed with
 * OVFreeOrvelParams. 0, OV_ERROR_BAD_CERTIFICATE without a read key,
 * OV_ERROR_MEMORY, or the CMP client's code; on failure the kept data is
 * gone. */
OVSIGN_API OVErrorCode OVGetOwnOrvelParams(OrvelParams** ppParams);
/* OVModifyOwnOrvelParams changes the telephone (at most 32 characters) and
 * e-mail address (at most 128) of the data OVGetOwnOrvelParams read, either
 * null to keep it, and sends the record back; nothing is sent when neither
 * changes. 0; OV_ERROR_BAD_PARAMETER before any OVGetOwnOrvelParams or for a
 * text too long; OV_ERROR_BAD_CERTIFICATE without a read key; or the CMP
 * client's code (the kept data is then unchanged). */
OVSIGN_API OVErrorCode OVModifyOwnOrvelParams(const char* pszPhone, const char* pszEMail);
/* OVFreeOrvelParams frees a record of OVGetOwnOrvelParams (nothing while the
 * library is not initialised). */
OVSIGN_API void OVFreeOrvelParams(OrvelParams* pParams);

/* ---- Secure channel client -------------------------------------------- */
/* Local gates on 127.0.0.1 whose connections are authenticated to remote
 * gates with the current key and relayed encrypted. Gates exist while the
 * client runs; by default a gate carries only connections of programs of the
 * user the library runs as. */
typedef struct OrvelSCClientStatistic {
  ULONGLONG version; /* 1 */
  ULONGLONG activeSessions;
  ULONGLONG gatedSessions;
  ULONGLONG unprotectedData;
  ULONGLONG protectedData;
} OrvelSCClientStatistic;
/* OVSCClientIsRunning stores 1 or 0 when the pointer is given. */
OVSIGN_API OVErrorCode OVSCClientIsRunning(int* pbRunning);
/* OVSCClientStart starts the client with the current key and its own
 * certificate (OV_ERROR_BAD_CERTIFICATE without them); 0 when it runs. */
OVSIGN_API OVErrorCode OVSCClientStart(void);
/* OVSCClientStop stops the client: every gate and connection goes. */
OVSIGN_API void OVSCClientStop(void);
/* OVSCClientAddGate listens on 127.0.0.1:wLocalPort for the gate at
 * pszHost:wPort (name up to 31, host up to 255 characters; ports 1 to
 * 65535); with an interface name the gateway text is a dotted IPv4 address.
 * OV_ERROR_BAD_PARAMETER when the client does not run, the port is taken by
 * a gate, 32 gates exist or a text does not fit; OV_ERROR_UNKNOWN when the
 * port cannot be listened on. */
OVSIGN_API OVErrorCode OVSCClientAddGate(const char* pszName, WORD wLocalPort, const char* pszHost, WORD wPort,
                                        const char* pszInterfaceName, const char* pszGatewayAddress);
/* OVSCClientRemoveGate closes the gate of the local port and its
 * connections. */
OVSIGN_API OVErrorCode OVSCClientRemoveGate(WORD wLocalPort);
/* OVSCClientGetStatistic: a new record, freed with OVSCClientFreeStatistic. */
OVSIGN_API OVErrorCode OVSCClientGetStatistic(OrvelSCClientStatistic** ppStatistic);
OVSIGN_API void OVSCClientFreeStatistic(OrvelSCClientStatistic* pStatistic);

/* ---- Key media ----------------------------------------------------------- */
/* A key medium: a key-media type and a device of it, and the password of the
 * medium (at most 64 characters and the zero byte). Type indexes 0, 1, ...
 * name the types of the key-media library; with bit 62 set, the types
 * applications registered; a negative index the file system, whose device
 * index is a key-file list the library registered (never an address). */
#pragma pack(push, 1)
typedef struct OrvelKeyMedia {
  DWORD dwTypeIndex;
  DWORD dwDevIndex;
  char szPassword[65];
} OrvelKeyMedia;
#pragma pack(pop)

/* OVEnumKeyMediaTypes copies the name of the key-media type at an index (257
 * bytes) into pszTypeName; callers count from 0 until 7. -1 names the file
 * system. 0; OV_ERROR_NOT_INITIALIZED; OV_ERROR_BAD_PARAMETER no buffer;
 * OV_ERROR_END_OF_ENUM past the last type (not reported). */
OVSIGN_API OVErrorCode OVEnumKeyMediaTypes(DWORD dwTypeIndex, char* pszTypeName);
/* OVEnumKeyMediaDevices copies the name of a device of a type (257 bytes); for
 * the file system the first file of the list, cut to 253 characters and "..."
 * when longer. 0; OV_ERROR_NOT_INITIALIZED; OV_ERROR_BAD_PARAMETER no buffer
 * or a list the library does not know; OV_ERROR_END_OF_ENUM past the last
 * device (not reported); OV_ERROR_KEY_MEDIA the type cannot be had;
 * OV_ERROR_NOT_SUPPORTED no key-media library. */
OVSIGN_API OVErrorCode OVEnumKeyMediaDevices(DWORD dwTypeIndex, DWORD dwDevIndex, char* pszDevName);
/* OVSetKeyMediaPassword cleans a medium and sets it up with the record's
 * password; without a record the operator picks the medium and types the
 * password. 0; OV_ERROR_NOT_INITIALIZED; OV_ERROR_CANCELED cancelled;
 * OV_ERROR_KEY_MEDIA, OV_ERROR_KEY_MEDIA_ACCESS, OV_ERROR_CLEAN_KEY_MEDIA and
 * the other key-media codes. */
OVSIGN_API OVErrorCode OVSetKeyMediaPassword(OrvelKeyMedia* pKeyMedia);
/* OVSetKeyMediaUserPassword sets the user password of a medium with the
 * record's password as the administrator's (the device's "SOExtension");
 * without a record the operator picks the medium. 0; OV_ERROR_NOT_INITIALIZED;
 * OV_ERROR_BAD_PARAMETER no user password; OV_ERROR_CANCELED;
 * OV_ERROR_KEY_MEDIA; OV_ERROR_KEY_MEDIA_ACCESS refused;
 * OV_ERROR_NOT_SUPPORTED the device has no administrator. */
OVSIGN_API OVErrorCode OVSetKeyMediaUserPassword(const char* pszUserPassword, OrvelKeyMedia* pKeyMedia);

/* ---- Private keys ------------------------------------------------------- */
/* OrvelOwnerInfo: whose certificate it is. Every text is a separate block
 * the library allocates (an empty text when absent); a filled record is
 * freed with OVFreeCertOwnerInfo. */
#pragma pack(push, 4)
typedef struct OrvelOwnerInfo {
  int32_t isFilled;
  char* issuer;
  char* issuerCN;
  char* serial;
  char* subject;
  char* subjCN;
  char* subjOrg;
  char* subjOrgUnit;
  char* subjTitle;
  char* subjState;
  char* subjLocality;
  char* subjFullName;
  char* subjAddress;
  char* subjPhone;
  char* subjEMail;
  char* subjDNS;
  char* subjEDRPOUCode;
  char* subjDRFOCode;
} OrvelOwnerInfo;
#pragma pack(pop)

/* OVReadPrivateKey reads the library's current key from the medium of the
 * record, else (null) from the medium of the key-media settings when their
 * source type is 2, else from the medium the operator chooses (asked again
 * after a failure until they cancel: OV_ERROR_CANCELED, not reported). A key already read
 * is kept when no medium, or the medium it came from, is named; another
 * medium is read and replaces it once the new read has succeeded. The owner
 * info (when given) is filled from the own certificate. 0 or a code. */
OVSIGN_API OVErrorCode OVReadPrivateKey(const OrvelKeyMedia* pKeyMedia, OrvelOwnerInfo* pOwnerInfo);
/* OVReadPrivateKeyBinary reads the current key from data: shorter than 64
 * bytes, a medium text "type<separator>device"; else a key container opened
 * with the password. A key already read is replaced once the new one and
 * its own certificate were read. 0; OV_ERROR_OPEN_PRIVATE_KEY wrong password or no such medium;
 * OV_ERROR_BAD_CERTIFICATE the own certificate cannot be used; the store's codes. */
OVSIGN_API OVErrorCode OVReadPrivateKeyBinary(const BYTE* pbData, DWORD dwDataLength, const char* pszPassword,
                                              OrvelOwnerInfo* pOwnerInfo);
/* OVReadPrivateKeyFile: OVReadPrivateKeyBinary with a file's contents; OV_ERROR_BAD_PARAMETER
 * when the file cannot be read. */
OVSIGN_API OVErrorCode OVReadPrivateKeyFile(const char* pszFileName, const char* pszPassword,
                                            OrvelOwnerInfo* pOwnerInfo);
/* OVIsPrivateKeyReaded: 1 when a key with its own certificate is read and
 * its device (if any) is still there; 0 otherwise and when the library is
 * not initialised. */
OVSIGN_API BOOL OVIsPrivateKeyReaded(void);
/* OVResetPrivateKey drops the current key, its device and own certificate,
 * the second key, and ends the implicit stream operation. */
OVSIGN_API void OVResetPrivateKey(void);
/* OVGetPrivateKeyMedia lets the operator choose a medium and its password
 * into the record (zeroed first): 0; OV_ERROR_CANCELED cancelled; OV_ERROR_NO_OPERATOR_DIALOG no dialog library. The
 * Ex form hands the option to the dialog. */
OVSIGN_API OVErrorCode OVGetPrivateKeyMedia(OrvelKeyMedia* pKeyMedia);
/* OVGetPrivateKeyMediaEx: OVGetPrivateKeyMedia with dwOption for the dialog. */
OVSIGN_API OVErrorCode OVGetPrivateKeyMediaEx(DWORD dwOption, OrvelKeyMedia* pKeyMedia);

/* ---- Key manager: backup, saving, loading and key information ------------ */
/* Each takes a medium record, or null to let the operator choose the medium
 * (UI mode on; OV_ERROR_NO_OPERATOR_DIALOG without dialogs). Outputs are
 * library memory freed with OVFreeMemory; on failure none is left. A
 * medium without a password of its own (a file key medium) keeps the user's
 * key under the user's password: OVDestroyPrivateKey and
 * OVIsPrivateKeyExists take the record's password there only when it opens
 * that key, else OV_ERROR_KEY_MEDIA_ACCESS as for a wrong password of
 * another medium. */

/* OVBackupPrivateKey copies the key container of one medium onto another,
 * under the target medium's password (or the installation's pass phrase on
 * media that guard access themselves). The keys of a protected medium never
 * leave it: OV_ERROR_BAD_PARAMETER. A key on the target is replaced only
 * when the operator says so (unattended: OV_ERROR_WRITE_PRIVATE_KEY). */
OVSIGN_API OVErrorCode OVBackupPrivateKey(const OrvelKeyMedia* pSource, const OrvelKeyMedia* pTarget);
/* OVDestroyPrivateKey deletes the user's key and its key information from a
 * medium. 0 or a key-media code (OV_ERROR_KEY_MEDIA_ACCESS a wrong password:
 * nothing is deleted). */
OVSIGN_API OVErrorCode OVDestroyPrivateKey(const OrvelKeyMedia* pKeyMedia);
/* OVChangePrivateKeyPassword stores the key of a medium under a new password
 * (for key files: every file, replaced only once all were rewritten).
 * OV_ERROR_BAD_PARAMETER no new password with a record. */
OVSIGN_API OVErrorCode OVChangePrivateKeyPassword(const OrvelKeyMedia* pKeyMedia, const char* pszNewPassword);
/* OVChangeSoftwarePrivateKeyPassword writes a key container under a new
 * password into new library memory. OV_ERROR_BAD_PARAMETER an argument
 * missing; OV_ERROR_OPEN_PRIVATE_KEY the old password does not open it. */
OVSIGN_API OVErrorCode OVChangeSoftwarePrivateKeyPassword(const BYTE* pbContainer, DWORD dwContainerLength,
                                                          const char* pszOldPassword, const char* pszNewPassword,
                                                          BYTE** ppbNewContainer, DWORD* pdwNewContainerLength);
/* OVIsHardwareKeyMedia: *pbHardware nonzero for a protected medium (its
 * keys never leave it). With an empty password the type tells it without
 * opening a device. */
OVSIGN_API OVErrorCode OVIsHardwareKeyMedia(const OrvelKeyMedia* pKeyMedia, BOOL* pbHardware);
/* OVIsPrivateKeyExists: *pbExists 1 when the medium holds the user's key;
 * OV_ERROR_KEY_MEDIA_ACCESS a wrong password. */
OVSIGN_API OVErrorCode OVIsPrivateKeyExists(const OrvelKeyMedia* pKeyMedia, BOOL* pbExists);
/* OVSavePrivateKeyEx writes a key container (opened with the record's
 * password) onto the medium, with the key information given (both
 * arguments) or computed. A key already there is replaced only when the
 * operator says so: No gives OV_ERROR_CANCELED, an unattended call
 * OV_ERROR_WRITE_PRIVATE_KEY. Protected media are refused
 * (OV_ERROR_BAD_PARAMETER). */
OVSIGN_API OVErrorCode OVSavePrivateKeyEx(const BYTE* pbContainer, DWORD dwContainerLength, const BYTE* pbKeyInfo,
                                          DWORD dwKeyInfoLength, const OrvelKeyMedia* pKeyMedia);
/* OVSavePrivateKey: OVSavePrivateKeyEx without key information. */
OVSIGN_API OVErrorCode OVSavePrivateKey(const BYTE* pbContainer, DWORD dwContainerLength,
                                        const OrvelKeyMedia* pKeyMedia);
/* OVLoadPrivateKeyEx reads the key container of a medium, handed out under
 * the medium's password whatever protects it there, and its key
 * information when both outputs are given. Protected media are refused
 * (OV_ERROR_BAD_PARAMETER); OV_ERROR_READ_PRIVATE_KEY no key. */
OVSIGN_API OVErrorCode OVLoadPrivateKeyEx(const OrvelKeyMedia* pKeyMedia, BYTE** ppbContainer,
                                          DWORD* pdwContainerLength, BYTE** ppbKeyInfo, DWORD* pdwKeyInfoLength);
/* OVLoadPrivateKey: OVLoadPrivateKeyEx without key information. */
OVSIGN_API OVErrorCode OVLoadPrivateKey(const OrvelKeyMedia* pKeyMedia, BYTE** ppbContainer,
                                        DWORD* pdwContainerLength);
/* OVGetKeyInfo: the private-key information record (112 or 144 bytes) of
 * the key of a medium. */
OVSIGN_API OVErrorCode OVGetKeyInfo(const OrvelKeyMedia* pKeyMedia, BYTE** ppbKeyInfo, DWORD* pdwKeyInfoLength);
/* OVGetKeyInfoBinary: the record of a key container opened with the
 * password (OV_ERROR_OPEN_PRIVATE_KEY when it does not open). */
OVSIGN_API OVErrorCode OVGetKeyInfoBinary(const BYTE* pbContainer, DWORD dwContainerLength, const char* pszPassword,
                                          BYTE** ppbKeyInfo, DWORD* pdwKeyInfoLength);
/* OVGetKeyInfoFile: OVGetKeyInfoBinary of a file (OV_ERROR_BAD_PARAMETER
 * when it cannot be read). */
OVSIGN_API OVErrorCode OVGetKeyInfoFile(const char* pszFileName, const char* pszPassword, BYTE** ppbKeyInfo,
                                        DWORD* pdwKeyInfoLength);

/* ---- Key-media device information and key-information recovery --------- */
/* OrvelKeyMediaDeviceInfo: what a device tells of itself; fields a device
 * does not tell are 0 (version 2, 48 bytes). */
typedef struct OrvelKeyMediaDeviceInfo {
  DWORD version;
  char* deviceNameAlias; /* an empty text when the device has none */
  BOOL isDeviceNameAliasAvailable;
  BOOL isPasswordAttemptsAvailable;
  DWORD leftPasswordAttempts;
  DWORD maxPasswordAttempts;
  BOOL isUAKeysAvailable;
  BOOL isUAKeysExists;
} OrvelKeyMediaDeviceInfo;

/* OVGetKeyMediaDeviceInfo: a new record of a device (no device is opened
 * and the record's password is not used, on any medium), freed with
 * OVFreeKeyMediaDeviceInfo. OV_ERROR_NOT_SUPPORTED the device
 * tells nothing of itself; OV_ERROR_KEY_MEDIA no such device. */
OVSIGN_API OVErrorCode OVGetKeyMediaDeviceInfo(const OrvelKeyMedia* pKeyMedia, OrvelKeyMediaDeviceInfo** ppInfo);
/* OVFreeKeyMediaDeviceInfo frees a record of OVGetKeyMediaDeviceInfo. */
OVSIGN_API void OVFreeKeyMediaDeviceInfo(OrvelKeyMediaDeviceInfo* pInfo);
/* OVRecoverKeyInfo recomputes the private-key information record (version
 * 2 when the key has an ECDSA key) of the key of a medium from its keys. */
OVSIGN_API OVErrorCode OVRecoverKeyInfo(const OrvelKeyMedia* pKeyMedia, BYTE** ppbKeyInfo, DWORD* pdwKeyInfoLength);
/* OVRecoverKeyInfoBinary recomputes the first-version record (112 bytes) of
 * a key container opened with the password; OV_ERROR_OPEN_PRIVATE_KEY when
 * it does not open. */
OVSIGN_API OVErrorCode OVRecoverKeyInfoBinary(const BYTE* pbContainer, DWORD dwContainerLength,
                                              const char* pszPassword, BYTE** ppbKeyInfo, DWORD* pdwKeyInfoLength);
/* OVRecoverKeyInfoFile: OVRecoverKeyInfoBinary of a file. */
OVSIGN_API OVErrorCode OVRecoverKeyInfoFile(const char* pszFileName, const char* pszPassword, BYTE** ppbKeyInfo,
                                            DWORD* pdwKeyInfoLength);
/* OVReadAndRecoverPrivateKeyBinary reads the current key as
 * OVReadPrivateKeyBinary does, its keys' identifiers recomputed; a failure
 * leaves no key read. */
OVSIGN_API OVErrorCode OVReadAndRecoverPrivateKeyBinary(const BYTE* pbData, DWORD dwDataLength,
                                                        const char* pszPassword, OrvelOwnerInfo* pOwnerInfo);

/* ---- Java KeyStore keys --------------------------------------------------- */
/* OVEnumJKSPrivateKeys: the alias of the private-key entry at an index of a
 * KeyStore (count up from 0 until OV_ERROR_END_OF_ENUM, also the answer for
 * a damaged store), a new text freed with OVFreeMemory. */
OVSIGN_API OVErrorCode OVEnumJKSPrivateKeys(const BYTE* pbKeyStore, DWORD dwKeyStoreLength, DWORD dwIndex,
                                            char** ppszAlias);
/* OVEnumJKSPrivateKeysFile: the same of a file (OV_ERROR_BAD_PARAMETER when
 * it cannot be read). */
OVSIGN_API OVErrorCode OVEnumJKSPrivateKeysFile(const char* pszFileName, DWORD dwIndex, char** ppszAlias);
/* OVGetJKSPrivateKey: the entry's protected key as the store holds it (when
 * both key outputs are given; freed with OVFreeMemory) and its certificate
 * chain, DER each (when the three certificate outputs are given; freed with
 * OVFreeCertificatesArray). OV_ERROR_DATA_FORMAT a damaged store or an
 * unknown alias; OV_ERROR_MEMORY. */
OVSIGN_API OVErrorCode OVGetJKSPrivateKey(const BYTE* pbKeyStore, DWORD dwKeyStoreLength, const char* pszAlias,
                                          BYTE** ppbPrivateKey, DWORD* pdwPrivateKeyLength,
                                          DWORD* pdwCertificatesCount, BYTE*** pppbCertificates,
                                          DWORD** ppdwCertificatesLength);
/* OVGetJKSPrivateKeyFile: the same of a file (OV_ERROR_BAD_PARAMETER when it
 * cannot be read). */
OVSIGN_API OVErrorCode OVGetJKSPrivateKeyFile(const char* pszFileName, const char* pszAlias, BYTE** ppbPrivateKey,
                                              DWORD* pdwPrivateKeyLength, DWORD* pdwCertificatesCount,
                                              BYTE*** pppbCertificates, DWORD** ppdwCertificatesLength);
/* OVFreeCertificatesArray frees the certificates of OVGetJKSPrivateKey (a
 * null array: only the lengths). */
OVSIGN_API void OVFreeCertificatesArray(DWORD dwCount, BYTE** ppbCertificates, DWORD* pdwCertificatesLength);

/* ---- Clients context ------------------------------------------------------ */
/* The users (clients) and labeled data a key-media device keeps itself,
 * through a context that holds the opened device. The fields mean what the
 * device says: names and the first and third texts 1-63 characters, the
 * second 1-31, kind 1-3, labels 1-64 (OV_ERROR_BAD_PARAMETER otherwise).
 * OV_ERROR_NOT_SUPPORTED a device without them (labeled data needs the
 * device's version 9); OV_ERROR_KEY_MEDIA the device refused. */

/* OVClientsCtxOpen opens a device of a type by their names into a new
 * context, closed with OVClientsCtxClose. OV_ERROR_KEY_MEDIA_ACCESS a wrong
 * password (on a medium without a password of its own: one that does not
 * open the user's key stored there); OV_ERROR_KEY_MEDIA no such type or
 * device. */
OVSIGN_API OVErrorCode OVClientsCtxOpen(const char* pszTypeName, const char* pszDeviceName, const char* pszPassword,
                                        void** ppContext);
/* OVClientsCtxClose closes the device and frees the context. */
OVSIGN_API void OVClientsCtxClose(void* pContext);
/* OVClientsCtxEnumClients: the client at an index (first text 64 bytes,
 * second 32, kind); count up from 0 until OV_ERROR_END_OF_ENUM. The text
 * output, when given, is set to an empty text. */
OVSIGN_API OVErrorCode OVClientsCtxEnumClients(void* pContext, DWORD dwIndex, char* pszFirst, char* pszSecond,
                                               DWORD* pdwKind, char* pszText, DWORD dwLast);
/* OVClientsCtxAddClient adds a client. */
OVSIGN_API OVErrorCode OVClientsCtxAddClient(void* pContext, const char* pszFirst, const char* pszSecond,
                                             DWORD dwKind, const char* pszThird, DWORD dwLast);
/* OVClientsCtxChangeClient changes the client of that name. */
OVSIGN_API OVErrorCode OVClientsCtxChangeClient(void* pContext, const char* pszName, const char* pszFirst,
                                                const char* pszSecond, DWORD dwKind, const char* pszThird,
                                                DWORD dwLast);
/* OVClientsCtxRemoveClient removes the client of that name. */
OVSIGN_API OVErrorCode OVClientsCtxRemoveClient(void* pContext, const char* pszName);
/* OVClientsCtxGetLabeledData: the data kept under a label, new library
 * memory freed with OVFreeMemory. */
OVSIGN_API OVErrorCode OVClientsCtxGetLabeledData(void* pContext, const char* pszLabel, BYTE** ppbData,
                                                  DWORD* pdwDataLength);
/* OVClientsCtxSetLabeledData keeps data under a label (replacing what was
 * there). */
OVSIGN_API OVErrorCode OVClientsCtxSetLabeledData(void* pContext, const char* pszLabel, const BYTE* pbData,
                                                  DWORD dwDataLength);
/* OVClientsCtxRemoveLabeledData removes the data of a label. */
OVSIGN_API OVErrorCode OVClientsCtxRemoveLabeledData(void* pContext, const char* pszLabel);

/* ---- Key generation ----------------------------------------------------- */
/* OrvelInfo: the subject of the requests of a new key. Texts end with a zero
 * byte (Windows-1251 unless "StringEncoding" is 65001); an empty text is
 * absent. UNZR exists from version 2, country from version 3 (below 3 the
 * country is "UA"). */
#pragma pack(push, 1)
typedef struct OrvelInfo {
  DWORD version;
  char commonName[65];
  char locality[129];
  char state[129];
  char organization[65];
  char orgUnit[65];
  char title[65];
  char street[129];
  char phone[33];
  char surname[41];
  char givenname[33];
  char EMail[129];
  char DNS[257];
  char EDRPOUCode[11];
  char DRFOCode[11];
  char NBUCode[7];
  char SPFMCode[7];
  char OCode[33];
  char OUCode[33];
  char userCode[33];
  char UPN[257];
  char UNZR[15];
  char country[3];
} OrvelInfo;
#pragma pack(pop)

/* OVGeneratePrivateKey2 makes a new private key of the user (key kind 6) on
 * the medium of the record (null: the operator chooses it) or, when
 * ppContainer is given, hands the key container back instead of writing it:
 * a DSTU 4145 key of dwDSTUType (0 none, 1 the usual key, 8 the key whose
 * key-agreement parameters may come in the compact form) with a separate
 * key-agreement key of dwKEPKind (0: the signature key also agrees keys, as
 * it does when the key-agreement request is not asked for), and the
 * international keys of dwInternational (2 RSA, 4 ECDSA, 6 both) of their
 * kinds. The kinds:
 *   dwSignKind  1 the 191-bit, 2 the 257-bit, 3 the 307-bit built-in DSTU
 *               4145 curve (polynomial basis), 4 the parameter file
 *               "DSTU4145Parameters.cap";
 *   dwKEPKind   1 the 257-bit, 2 the 431-bit built-in curve, 3 the built-in
 *               571-bit set (the binary curve B-571), 4 the parameter file
 *               "ECDHParameters.cap" with the cipher S-box files
 *               "GOST28147SBox.cap", "DSTU7624SBox.cap", "DSTU8845SBox.cap";
 *   dwRSAKind   1 1024 bits with a 160-bit hash, 2 2048, 3 3072, 4 4096 bits
 *               (256-bit hash), 5 the files "RSAParameters.cap" and
 *               "PRNGParameters.cap";
 *   dwECDSAKind 1 NIST P-192, 2 P-256, 3 P-384, 4 P-521, 5 the files
 *               "ECDSAParameters.cap" and "PRNGParameters.cap".
 * RSA kind 1 and ECDSA kind 1 are made only when the installation allows
 * legacy keys: the REG_DWORD "AllowLegacyKeys" (nonzero) under
 * HKEY_LOCAL_MACHINE\SOFTWARE\Velmorworks\Brightwall-1.3\Orvel\Libraries\Sign\Parameters,
 * in the settings file
 *   [HKEY_LOCAL_MACHINE\SOFTWARE\Velmorworks\Brightwall-1.3\Orvel\Libraries\Sign\Parameters]
 *   "AllowLegacyKeys"=dword:1
 * otherwise they fail with OV_ERROR_BAD_PARAMETER. Parameter folders, when
 * given, are absolute; otherwise the "Directory" value of the same key names
 * the folder. A medium that guards access itself (a PKCS #11 token, the
 * protected medium) keeps the container under the installation's pass
 * phrase, the protected storage value "KeyContainerPassPhrase" (at most 64
 * characters; OVSetStorageParameter(TRUE, "KeyContainerPassPhrase", ...),
 * read at OVInitialize): without it nothing is written, the call fails with
 * OV_ERROR_BAD_PARAMETER and the report and the events log name the value.
 * bFormat cleans the medium first;
 * an unattended call (UI mode off) never replaces a key already on the
 * medium without it. The requests (each made when its output is given) are
 * named in the buffers of 1,041 bytes; with pInfo they carry its subject,
 * the code attributes and the extended key usages of pszExtKeyUsages (OIDs
 * separated by ";"). Every output is library memory freed with
 * OVFreeMemory; on failure none is left. 0 or a code. */
OVSIGN_API OVErrorCode OVGeneratePrivateKey2(
    OrvelKeyMedia* pKeyMedia, BOOL bFormat, DWORD dwDSTUType, DWORD dwSignKind, DWORD dwKEPKind,
    const char* pszDSTUParametersPath, DWORD dwInternational, DWORD dwRSAKind, const char* pszRSAParametersPath,
    DWORD dwECDSAKind, const char* pszECDSAParametersPath, const OrvelInfo* pInfo, const char* pszExtKeyUsages,
    BYTE** ppContainer, DWORD* pdwContainerLength, BYTE** ppKeyInfo, DWORD* pdwKeyInfoLength,
    BYTE** ppSignRequest, DWORD* pdwSignRequestLength, char* pszSignRequestName, BYTE** ppKEPRequest,
    DWORD* pdwKEPRequestLength, char* pszKEPRequestName, BYTE** ppRSARequest, DWORD* pdwRSARequestLength,
    char* pszRSARequestName, BYTE** ppECDSARequest, DWORD* pdwECDSARequestLength, char* pszECDSARequestName);
/* OVGeneratePrivateKey: OVGeneratePrivateKey2 without formatting, ECDSA keys
 * and the user information. */
OVSIGN_API OVErrorCode OVGeneratePrivateKey(
    OrvelKeyMedia* pKeyMedia, DWORD dwDSTUType, DWORD dwSignKind, DWORD dwKEPKind, const char* pszDSTUParametersPath,
    DWORD dwInternational, DWORD dwRSAKind, const char* pszRSAParametersPath, BYTE** ppContainer,
    DWORD* pdwContainerLength, BYTE** ppKeyInfo, DWORD* pdwKeyInfoLength, BYTE** ppSignRequest,
    DWORD* pdwSignRequestLength, char* pszSignRequestName, BYTE** ppKEPRequest, DWORD* pdwKEPRequestLength,
    char* pszKEPRequestName, BYTE** ppRSARequest, DWORD* pdwRSARequestLength, char* pszRSARequestName);
/* OVGeneratePrivateKeyEx: OVGeneratePrivateKey2 without ECDSA keys. */
OVSIGN_API OVErrorCode OVGeneratePrivateKeyEx(
    OrvelKeyMedia* pKeyMedia, BOOL bFormat, DWORD dwDSTUType, DWORD dwSignKind, DWORD dwKEPKind,
    const char* pszDSTUParametersPath, DWORD dwInternational, DWORD dwRSAKind, const char* pszRSAParametersPath,
    const OrvelInfo* pInfo, const char* pszExtKeyUsages, BYTE** ppContainer, DWORD* pdwContainerLength,
    BYTE** ppKeyInfo, DWORD* pdwKeyInfoLength, BYTE** ppSignRequest, DWORD* pdwSignRequestLength,
    char* pszSignRequestName, BYTE** ppKEPRequest, DWORD* pdwKEPRequestLength, char* pszKEPRequestName,
    BYTE** ppRSARequest, DWORD* pdwRSARequestLength, char* pszRSARequestName);

/* ---- New certificates through the CMP server ----------------------------- */

/* The eight key-description values of the three exports below: dwSignKeyType
 * the DSTU 4145 key type (0 none, 1, 8), dwSignKind its parameter kind 1-4 (4
 * the parameter file), bNoSeparateKEPKey (nonzero: the signature key also
 * agrees keys, dwKEPKind is then unused), dwKEPKind the key-agreement
 * parameter kind, pszParametersPath the national parameter folder (NULL: the
 * installation's), dwInternational the international keys (2 RSA, 4 ECDSA),
 * dwInternationalKind the RSA parameter kind and pszInternationalPath its
 * folder, and also those of the ECDSA key (OVMakeNewCertificateEx takes
 * the ECDSA ones apart). The current key signs the request; the certificates the CA's CMP
 * server issues are checked (chain to a held authority, signature, validity,
 * and the key of a request sent) before the file store takes them.
 * OV_ERROR_OFFLINE_MODE in offline mode. */

/* OVMakeNewCertificate renews the certificates of the current key given by
 * its medium (pKeyMedia) or its container (pContainer, dwContainerLength,
 * pszPassword); with neither the operator chooses the medium. The new key
 * goes onto the same medium when neither pNewKeyMedia nor pContainer nor
 * ppNewContainer is given, else onto pNewKeyMedia, or comes back as a
 * container under pszNewPassword (then required) in *ppNewContainer and
 * *pdwNewContainerLength (freed with OVFreeMemory). Nothing is handed out on
 * failure. */
OVSIGN_API OVErrorCode OVMakeNewCertificate(
    const OrvelKeyMedia* pKeyMedia, const BYTE* pContainer, DWORD dwContainerLength, const char* pszPassword,
    DWORD dwSignKeyType, DWORD dwSignKind, BOOL bNoSeparateKEPKey, DWORD dwKEPKind, const char* pszParametersPath,
    DWORD dwInternational, DWORD dwInternationalKind, const char* pszInternationalPath,
    const OrvelKeyMedia* pNewKeyMedia, const char* pszNewPassword, BYTE** ppNewContainer,
    DWORD* pdwNewContainerLength);
/* OVMakeNewCertificateEx: OVMakeNewCertificate with the ECDSA parameter kind
 * and folder (dwInternational bit 4), and the issued certificates of the
 * national signature, national key-agreement, RSA and ECDSA keys and the
 * request sent to the CMP server as further outputs. Each output pair is
 * used only when both its pointers are given, is filled only on success and
 * freed with OVFreeMemory. */
OVSIGN_API OVErrorCode OVMakeNewCertificateEx(
    const OrvelKeyMedia* pKeyMedia, const BYTE* pContainer, DWORD dwContainerLength, const char* pszPassword,
    DWORD dwSignKeyType, DWORD dwSignKind, BOOL bNoSeparateKEPKey, DWORD dwKEPKind, const char* pszParametersPath,
    DWORD dwInternational, DWORD dwInternationalKind, const char* pszInternationalPath, DWORD dwECDSAKind,
    const char* pszECDSAPath, const OrvelKeyMedia* pNewKeyMedia, const char* pszNewPassword, BYTE** ppNewContainer,
    DWORD* pdwNewContainerLength, BYTE** ppSignCertificate, DWORD* pdwSignCertificateLength,
    BYTE** ppKEPCertificate, DWORD* pdwKEPCertificateLength, BYTE** ppRSACertificate,
    DWORD* pdwRSACertificateLength, BYTE** ppECDSACertificate, DWORD* pdwECDSACertificateLength,
    BYTE** ppRequest, DWORD* pdwRequestLength);
/* OVMakeNewOwnCertificate renews the certificates of the key that was read
 * (OV_ERROR_BAD_CERTIFICATE without one, or when it or its own certificate is
 * not usable); the new key replaces it on its medium once its certificates
 * were issued (OV_ERROR_BAD_PARAMETER for a key read from a container, which
 * has no medium). */
OVSIGN_API OVErrorCode OVMakeNewOwnCertificate(DWORD dwSignKeyType, DWORD dwSignKind, BOOL bNoSeparateKEPKey,
                                               DWORD dwKEPKind, const char* pszParametersPath,
                                               DWORD dwInternational, DWORD dwInternationalKind,
                                               const char* pszInternationalPath);

/* OVCreateCoupleCRBegin joins the signed requests of the two parties of a
 * two-party national key (both hashed with GOST 34.311, or both with DSTU
 * 7564 of one size) into the unsigned request for their common key
 * (*ppJointRequest) and the hash both parties sign (*ppValue: 32 bytes for
 * GOST 34.311, the hash size for DSTU 7564), each freed with OVFreeMemory.
 * OV_ERROR_BAD_PARAMETER for a missing output, OV_ERROR_DATA_FORMAT for
 * requests that do not belong together; nothing is handed out on failure. */
OVSIGN_API OVErrorCode OVCreateCoupleCRBegin(const BYTE* pFirstRequest, DWORD dwFirstRequestLength,
                                             const BYTE* pSecondRequest, DWORD dwSecondRequestLength,
                                             BYTE** ppJointRequest, DWORD* pdwJointRequestLength, BYTE** ppValue,
                                             DWORD* pdwValueLength);
/* OVCreateCREnd puts the parties' finished signature (at most 152 bytes) into
 * a joint national or ECDSA request and hands the finished request out (freed
 * with OVFreeMemory). OV_ERROR_BAD_PARAMETER for a request that does not
 * decode or a signature out of size, OV_ERROR_DATA_FORMAT for one the request
 * does not take, OV_ERROR_NOT_SUPPORTED for an RSA request. */
OVSIGN_API OVErrorCode OVCreateCREnd(const BYTE* pRequest, DWORD dwRequestLength, const BYTE* pSignature,
                                     DWORD dwSignatureLength, BYTE** ppRequest, DWORD* pdwRequestLength);


/* ---- Remote signing client ------------------------------------------------ */
/* The user's keys held by a remote signing server: hashes and files signed
 * and keys generated there, over JSON requests enveloped to the server's
 * key-agreement certificate, with replies the server signs. Texts are
 * Windows-1251; the port may be null or empty (the address's own is used).
 * A synchronous export waits for the server (a status request every 100 ms)
 * at most as long as the run-time parameter "RemsigWaitTimeout" says (in
 * seconds, default 120), then fails with OV_ERROR_HTTP_REQUEST after
 * releasing the operation on the server; an asynchronous one returns the
 * 88-character operation id (freed with OVFreeMemory) for its status export.
 * Codes: OV_ERROR_CANCELED the server refused the operation (it is
 * released); OV_ERROR_DATA_FORMAT a request that cannot be made or a reply
 * that cannot be read; OV_ERROR_BAD_CERTIFICATE the server has no
 * key-agreement certificate or did not sign its reply; OV_ERROR_BAD_PARAMETER
 * a client id the token store refuses (more than 64 characters) on a status
 * read of a signing; the transport's codes. Lists of texts are texts each
 * ended by a zero byte, the list by an empty text. */

/* OrvelRemsigSignHashResult: the result for one hash of a signing of
 * several; freed only with OVRemsigClientFreeSignHashesResults. */
typedef struct OrvelRemsigSignHashResult {
  ULONGLONG version;    /* 1 */
  ULONGLONG error;      /* 0, or OV_ERROR_CRYPTO when the server gave no signature */
  char* pszHash;        /* the server's name of the hash */
  char* pszSignature;   /* Base64, or null */
  ULONGLONG statusCode; /* the server's error code for the hash, 0 without one */
  char* pszStatus;      /* the server's message for the hash, or null */
} OrvelRemsigSignHashResult;

/* OVRemsigClientSignHash signs a hash (the Base64 text when given, else the
 * bytes) with the client's key on the server; the PKCS #7 signature as a
 * Base64 text when ppszSignature is given, else as bytes, freed with
 * OVFreeMemory. */
OVSIGN_API OVErrorCode OVRemsigClientSignHash(const char* pszAddress, const char* pszPort, const char* pszClientID,
                                              const char* pszOriginatorDescription,
                                              const char* pszOperationDescription, const char* pszHash,
                                              const BYTE* pHash, DWORD dwHashLength,
                                              const char* pszSignatureAlgorithmName, char** ppszSignature,
                                              BYTE** ppSignature, DWORD* pdwSignatureLength);
/* OVRemsigClientSignFile signs the GOST 34.311 hash of a file, the file name
 * as the operation description, and writes the signature's bytes to the
 * signature file (OV_ERROR_BAD_PARAMETER when it cannot be written). */
OVSIGN_API OVErrorCode OVRemsigClientSignFile(const char* pszAddress, const char* pszPort, const char* pszClientID,
                                              const char* pszOriginatorDescription,
                                              const char* pszSignatureAlgorithmName, const char* pszFileName,
                                              const char* pszSignatureFileName);
/* OVRemsigClientGeneratePrivateKey has the server generate the client's keys
 * and hands out their certificate requests: the signature key's, the
 * key-agreement key's and the international key's, each as bytes (freed
 * with OVFreeMemory; null and 0 when the server made none) with its file
 * name (OV_REQUEST_FILE_NAME_SIZE bytes, or null). */
OVSIGN_API OVErrorCode OVRemsigClientGeneratePrivateKey(
    const char* pszAddress, const char* pszPort, const char* pszClientID, const char* pszOriginatorDescription,
    const char* pszOperationDescription, const char* pszUAAlgorithmName, DWORD dwUADSKeyLength,
    BOOL bUseDSKeyAsKEP, DWORD dwUAKEPKeyLength, const char* pszInternationalAlgorithmName,
    DWORD dwInternationalKeyLength, BYTE** ppUARequest, DWORD* pdwUARequestLength, char* pszUAReqFileName,
    BYTE** ppUAKEPRequest, DWORD* pdwUAKEPRequestLength, char* pszUAKEPReqFileName, BYTE** ppInternationalRequest,
    DWORD* pdwInternationalRequestLength, char* pszInternationalReqFileName);
/* OVRemsigClientSignHashAsync starts the signing of a hash and hands out
 * its operation id. */
OVSIGN_API OVErrorCode OVRemsigClientSignHashAsync(const char* pszAddress, const char* pszPort,
                                                   const char* pszClientID, const char* pszOriginatorDescription,
                                                   const char* pszOperationDescription, const char* pszHash,
                                                   const BYTE* pHash, DWORD dwHashLength,
                                                   const char* pszSignatureAlgorithmName, char** ppszOperationID);
/* OVRemsigClientCheckSignHashStatus: 0 with the signature when the server
 * has finished, 0 with a null text (or size 0) while it has not; a failure
 * releases the operation on the server. */
OVSIGN_API OVErrorCode OVRemsigClientCheckSignHashStatus(const char* pszAddress, const char* pszPort,
                                                         const char* pszClientID, const char* pszOperationID,
                                                         char** ppszSignature, BYTE** ppSignature,
                                                         DWORD* pdwSignatureLength);
OVSIGN_API OVErrorCode OVRemsigClientGeneratePrivateKeyAsync(
    const char* pszAddress, const char* pszPort, const char* pszClientID, const char* pszOriginatorDescription,
    const char* pszOperationDescription, const char* pszUAAlgorithmName, DWORD dwUADSKeyLength,
    BOOL bUseDSKeyAsKEP, DWORD dwUAKEPKeyLength, const char* pszInternationalAlgorithmName,
    DWORD dwInternationalKeyLength, char** ppszOperationID);
/* OVRemsigClientCheckGeneratePrivateKeyStatus: the three requests as in
 * OVRemsigClientGeneratePrivateKey, all empty while the server has not
 * finished. */
OVSIGN_API OVErrorCode OVRemsigClientCheckGeneratePrivateKeyStatus(
    const char* pszAddress, const char* pszPort, const char* pszClientID, const char* pszOperationID,
    BYTE** ppUARequest, DWORD* pdwUARequestLength, char* pszUAReqFileName, BYTE** ppUAKEPRequest,
    DWORD* pdwUAKEPRequestLength, char* pszUAKEPReqFileName, BYTE** ppInternationalRequest,
    DWORD* pdwInternationalRequestLength, char* pszInternationalReqFileName);
/* OVRemsigClientSignHashesAsync starts the signing of several hashes: the
 * list of Base64 texts when given (its count wins), else dwHashesCount
 * hashes as bytes. */
OVSIGN_API OVErrorCode OVRemsigClientSignHashesAsync(
    const char* pszAddress, const char* pszPort, const char* pszClientID, const char* pszOriginatorDescription,
    const char* pszOperationDescription, const char* pszOperationDescriptions, const char* pszHashes,
    DWORD dwHashesCount, const BYTE* const* ppHashes, const DWORD* pdwHashesLengths,
    const char* pszSignatureAlgorithmName, char** ppszOperationID);
/* OVRemsigClientCheckSignHashesStatus: the records of every hash, null and
 * 0 while the server has not finished. */
OVSIGN_API OVErrorCode OVRemsigClientCheckSignHashesStatus(const char* pszAddress, const char* pszPort,
                                                           const char* pszClientID, const char* pszOperationID,
                                                           OrvelRemsigSignHashResult*** pppResults,
                                                           DWORD* pdwResultsCount);
/* OVRemsigClientFreeSignHashesResults frees the records and their array
 * (nothing once the library has been finalised). */
OVSIGN_API void OVRemsigClientFreeSignHashesResults(OrvelRemsigSignHashResult** ppResults, DWORD dwResultsCount);
/* OVRemsigClientResetOperation releases an operation on the server. */
OVSIGN_API OVErrorCode OVRemsigClientResetOperation(const char* pszAddress, const char* pszPort,
                                                    const char* pszClientID, const char* pszOperationID);

/* ---- Library contexts ---------------------------------------------------- */
/* The context API works on explicit objects behind handles. A library
 * context (OVCtxCreate) carries six parameters and owns the private-key,
 * hash and two-party signing contexts made in it; each of those is a child
 * handle. A handle is valid while the library holds it: one of another
 * kind, a freed one or a made-up value gives OV_ERROR_BAD_PARAMETER and is
 * never dereferenced; before OVInitialize and after OVFinalize every context
 * export gives OV_ERROR_NOT_INITIALIZED and the free exports do nothing.
 * Who frees what: OVCtxFree ends a library context handle, OVCtxFreeHash a
 * hash context handle, OVCtxFreePrivateKey a private-key context handle; a
 * child stays usable after its owner's OVCtxFree, and the owner goes with
 * its last child. OVFinalize frees whatever was left
 * open. Memory and records that a context export hands out are freed with
 * OVCtxFreeMemory, OVCtxFreeCertOwnerInfo, OVCtxFreeCertificateInfoEx,
 * OVCtxFreeSignInfo or OVCtxFreeSenderInfo, given the handle it came from,
 * its owner's handle, or null (then as OVFreeMemory and the other global
 * free exports); an unknown handle frees nothing. The free exports never
 * report. */
OVSIGN_API OVErrorCode OVCtxCreate(void** phContext);
OVSIGN_API void OVCtxFree(void* hContext);
/* OVCtxSetParameter sets one of "CheckPrivateKey" (default 1, kept as given),
 * "ResolveOIDs" (1), "ExportableContext" (0), "UseCouplePrivateKey" (0),
 * "EncodeECDSASignValue" (1), "UseTessgatePrivateKey" (0) (the last five kept
 * as 0 or 1) from a 4-byte value; any other name or size gives
 * OV_ERROR_BAD_PARAMETER and changes nothing. */
OVSIGN_API OVErrorCode OVCtxSetParameter(void* hContext, const char* pszName, const void* pValue, DWORD dwSize);
OVSIGN_API void OVCtxFreeMemory(void* hContext, void* pMemory);
OVSIGN_API void OVCtxFreeCertOwnerInfo(void* hContext, OrvelOwnerInfo* pInfo);
OVSIGN_API void OVCtxFreeCertificateInfoEx(void* hContext, OrvelCertificateInfoEx* pInfo);
OVSIGN_API void OVCtxFreeSignInfo(void* hContext, OrvelSignInfo* pInfo);
OVSIGN_API void OVCtxFreeSenderInfo(void* hContext, OrvelSenderInfo* pInfo);

/* Private-key contexts. Each read or open export makes a new key context
 * handle in the library context, ended by OVCtxFreePrivateKey; several may be
 * alive at once, and none of them touches the library's current key. The
 * medium is the one given, else the key-media settings' (SourceType 2), else
 * the operator's choice; a password that does not end inside the medium's
 * 65 bytes (or, given apart, is longer than 64 characters) gives
 * OV_ERROR_BAD_PARAMETER, never a shorter password. The read goes by the
 * library context's "CheckPrivateKey", "ExportableContext" (a key without a
 * certificate is kept; nothing is logged), "UseCouplePrivateKey" (no
 * certificate at all) and, for OVCtxReadPrivateKey, "UseTessgatePrivateKey".
 * OVCtxReadPrivateKeyBinary takes a key container of 64 bytes or more, or
 * a shorter text "type<one separator>device" naming a medium (the type's
 * name whole at the start, the device's name whole after the separator,
 * case ignored; OV_ERROR_OPEN_PRIVATE_KEY when nothing matches).
 * OVCtxOpenPrivateKey opens the medium's key on its device without reading
 * it out. The owner info is cleared on entry and filled when the own
 * certificate is found (freed with OVCtxFreeCertOwnerInfo). The own
 * certificates are, in order, the own certificate and its key-agreement,
 * RSA (else the second key's) and ECDSA companions; OVCtxEnumOwnCertificates
 * gives OV_ERROR_END_OF_ENUM past the last, OVCtxGetOwnCertificate the first
 * of the key kind (0 any) with all the key-usage bits asked for
 * (OV_ERROR_CERTIFICATE_NOT_FOUND when none). Records and data go as the
 * other context exports' do. */
OVSIGN_API OVErrorCode OVCtxReadPrivateKey(void* hContext, const struct OrvelKeyMedia* pKeyMedia, void** phKeyContext,
                                           OrvelOwnerInfo* pOwnerInfo);
OVSIGN_API OVErrorCode OVCtxReadPrivateKeyBinary(void* hContext, const BYTE* pData, DWORD dwDataLength,
                                                 const char* pszPassword, void** phKeyContext,
                                                 OrvelOwnerInfo* pOwnerInfo);
OVSIGN_API OVErrorCode OVCtxReadPrivateKeyFile(void* hContext, const char* pszFileName, const char* pszPassword,
                                               void** phKeyContext, OrvelOwnerInfo* pOwnerInfo);
OVSIGN_API OVErrorCode OVCtxReadNamedPrivateKey(void* hContext, const struct OrvelKeyMedia* pKeyMedia,
                                                const char* pszName, const char* pszLabel, void** phKeyContext,
                                                OrvelOwnerInfo* pOwnerInfo);
OVSIGN_API OVErrorCode OVCtxOpenPrivateKey(void* hContext, const struct OrvelKeyMedia* pKeyMedia, void** phKeyContext);
OVSIGN_API void OVCtxFreePrivateKey(void* hKeyContext);
OVSIGN_API OVErrorCode OVCtxGetOwnCertificate(void* hKeyContext, DWORD dwKeyKind, DWORD dwKeyUsage,
                                              OrvelCertificateInfoEx** ppInfo, BYTE** ppData, DWORD* pdwLength);
OVSIGN_API OVErrorCode OVCtxEnumOwnCertificates(void* hKeyContext, DWORD dwIndex, OrvelCertificateInfoEx** ppInfo,
                                                BYTE** ppData, DWORD* pdwLength);

/* Hash contexts. dwKind: 1 GOST 34.311 (32 bytes; the S-box of GOST R
 * 34.11-94's test parameter set, a zero start vector), 2 SHA-1, 3 SHA-224,
 * 4 SHA-256, 5 SHA-384, 6 SHA-512, 7 DSTU 7564-256, 8 -384, 9 -512; any
 * other kind gives OV_ERROR_BAD_PARAMETER. A certificate's parameters are
 * not taken yet: a certificate given gives OV_ERROR_DATA_FORMAT. The value
 * is freed with OVCtxFreeMemory (the hash or the library context's handle).
 * OVCtxHashFile reads the file in pieces. OVCtxHashDataBegin makes a hash
 * context handle, ended by OVCtxFreeHash; OVCtxHashDataEnd finishes it once
 * and then hands the same value out again; data after the end, or a null
 * data pointer (which ends the stream without a value), gives
 * OV_ERROR_BAD_PARAMETER. One stream is driven by one thread at a time. */
OVSIGN_API OVErrorCode OVCtxHashData(void* hContext, DWORD dwKind, const BYTE* pCertificate, DWORD dwCertificateLength,
                                     const BYTE* pData, DWORD dwLength, BYTE** ppHash, DWORD* pdwHashLength);
OVSIGN_API OVErrorCode OVCtxHashFile(void* hContext, DWORD dwKind, const BYTE* pCertificate, DWORD dwCertificateLength,
                                     const char* pszFileName, BYTE** ppHash, DWORD* pdwHashLength);
OVSIGN_API OVErrorCode OVCtxHashDataBegin(void* hContext, DWORD dwKind, const BYTE* pCertificate,
                                          DWORD dwCertificateLength, void** phHash);
OVSIGN_API OVErrorCode OVCtxHashDataContinue(void* hHash, const BYTE* pData, DWORD dwLength);
OVSIGN_API OVErrorCode OVCtxHashDataEnd(void* hHash, BYTE** ppHash, DWORD* pdwHashLength);
OVSIGN_API void OVCtxFreeHash(void* hHash);

/* Signing on contexts. The key context's key signs; qwAlgorithm: 1 DSTU 4145
 * with GOST 34.311, 2 RSA, 3 ECDSA, 4 DSTU 4145 with DSTU 7564-256; any other
 * code gives OV_ERROR_BAD_PARAMETER. Ready hashes: 32 bytes for 1; 32, 48 or
 * 64 for 4; 20, 28, 32, 48 or 64 for 2 and 3 (else OV_ERROR_BAD_PARAMETER).
 * For RSA the key context's second key and certificate sign when its library
 * context's "UseTessgatePrivateKey" is set and it holds them. With the library
 * context's "CheckPrivateKey" set the key and its own certificate are checked
 * first, else only their presence (OV_ERROR_BAD_CERTIFICATE either way). A key
 * opened on its device signs through OVCtxSignHash, OVCtxSignHashValue and
 * OVCtxCreateSigner* under code 1 only (OV_ERROR_NOT_SUPPORTED for another);
 * the other exports find no key in it. bExternal leaves the data outside the
 * SignedData (the hash forms always do); bAddCertificate puts the signer's
 * certificate in. OVCtxSignHash and OVCtxAppendSignHash take the value of the
 * hash context (which stays until OVCtxFreeHash). OVCtxAppendSign* add one
 * signer to the previous SignedData, over the data given or else the content
 * inside it. OVCtxIsAlreadySigned sets *pbSigned to 1 when a signer of the
 * SignedData is the key's certificate. OVCtxCreateEmptySign* (library context)
 * make a SignedData without signers, with the data inside when given (the
 * RSA and ECDSA forms list the certificate's digest). OVCtxCreateSigner* make
 * an encoded SignerInfo over a hash, which OVCtxAppendSigner* (library
 * context) insert with the certificate given (OV_ERROR_BAD_CERTIFICATE when it
 * does not decode) or none. Files of 52,428,800 bytes or more are streamed;
 * an empty input file is a read failure. Outputs are freed with
 * OVCtxFreeMemory and written only on success; output files are created or
 * truncated. Every failure is reported. */
OVSIGN_API OVErrorCode OVCtxSignHash(void* hKeyContext, ULONGLONG qwAlgorithm, void* hHash, uint32_t bAddCertificate,
                                     BYTE** ppSignedData, ULONGLONG* pqwSignedDataLength);
OVSIGN_API OVErrorCode OVCtxSignHashValue(void* hKeyContext, ULONGLONG qwAlgorithm, const BYTE* pHash,
                                          ULONGLONG qwHashLength, uint32_t bAddCertificate, BYTE** ppSignedData,
                                          ULONGLONG* pqwSignedDataLength);
OVSIGN_API OVErrorCode OVCtxSignData(void* hKeyContext, ULONGLONG qwAlgorithm, const BYTE* pData,
                                     ULONGLONG qwDataLength, uint32_t bExternal, uint32_t bAddCertificate,
                                     BYTE** ppSignedData, ULONGLONG* pqwSignedDataLength);
OVSIGN_API OVErrorCode OVCtxSignFile(void* hKeyContext, ULONGLONG qwAlgorithm, const char* pszDataFile,
                                     uint32_t bExternal, uint32_t bAddCertificate, const char* pszSignFile);
OVSIGN_API OVErrorCode OVCtxIsAlreadySigned(void* hKeyContext, ULONGLONG qwAlgorithm, const BYTE* pSignedData,
                                            ULONGLONG qwSignedDataLength, uint32_t* pbSigned);
OVSIGN_API OVErrorCode OVCtxIsFileAlreadySigned(void* hKeyContext, ULONGLONG qwAlgorithm, const char* pszSignFile,
                                                uint32_t* pbSigned);
OVSIGN_API OVErrorCode OVCtxAppendSignHash(void* hKeyContext, ULONGLONG qwAlgorithm, void* hHash,
                                           const BYTE* pPreviousSign, ULONGLONG qwPreviousSignLength,
                                           uint32_t bAddCertificate, BYTE** ppSignedData,
                                           ULONGLONG* pqwSignedDataLength);
OVSIGN_API OVErrorCode OVCtxAppendSignHashValue(void* hKeyContext, ULONGLONG qwAlgorithm, const BYTE* pHash,
                                                ULONGLONG qwHashLength, const BYTE* pPreviousSign,
                                                ULONGLONG qwPreviousSignLength, uint32_t bAddCertificate,
                                                BYTE** ppSignedData, ULONGLONG* pqwSignedDataLength);
OVSIGN_API OVErrorCode OVCtxAppendSign(void* hKeyContext, ULONGLONG qwAlgorithm, const BYTE* pData,
                                       ULONGLONG qwDataLength, const BYTE* pPreviousSign,
                                       ULONGLONG qwPreviousSignLength, uint32_t bAddCertificate, BYTE** ppSignedData,
                                       ULONGLONG* pqwSignedDataLength);
OVSIGN_API OVErrorCode OVCtxAppendSignFile(void* hKeyContext, ULONGLONG qwAlgorithm, const char* pszDataFile,
                                           const char* pszPreviousSignFile, uint32_t bAddCertificate,
                                           const char* pszSignFile);
OVSIGN_API OVErrorCode OVCtxCreateEmptySign(void* hContext, ULONGLONG qwAlgorithm, const BYTE* pData,
                                            ULONGLONG qwDataLength, const BYTE* pCertificate,
                                            ULONGLONG qwCertificateLength, BYTE** ppSignedData,
                                            ULONGLONG* pqwSignedDataLength);
OVSIGN_API OVErrorCode OVCtxCreateEmptySignFile(void* hContext, ULONGLONG qwAlgorithm, const char* pszDataFile,
                                                const BYTE* pCertificate, ULONGLONG qwCertificateLength,
                                                const char* pszSignFile);
OVSIGN_API OVErrorCode OVCtxCreateSignerEx(void* hKeyContext, ULONGLONG qwAlgorithm, const BYTE* pHash,
                                           ULONGLONG qwHashLength, uint32_t bNoContentTimeStamp, DWORD dwSignType,
                                           BYTE** ppSigner, ULONGLONG* pqwSignerLength);
OVSIGN_API OVErrorCode OVCtxCreateSigner(void* hKeyContext, ULONGLONG qwAlgorithm, const BYTE* pHash,
                                         ULONGLONG qwHashLength, BYTE** ppSigner, ULONGLONG* pqwSignerLength);
OVSIGN_API OVErrorCode OVCtxAppendSigner(void* hContext, ULONGLONG qwAlgorithm, const BYTE* pSigner,
                                         ULONGLONG qwSignerLength, const BYTE* pCertificate,
                                         ULONGLONG qwCertificateLength, const BYTE* pPreviousSign,
                                         ULONGLONG qwPreviousSignLength, BYTE** ppSignedData,
                                         ULONGLONG* pqwSignedDataLength);
OVSIGN_API OVErrorCode OVCtxAppendSignerFile(void* hContext, ULONGLONG qwAlgorithm, const BYTE* pSigner,
                                             ULONGLONG qwSignerLength, const BYTE* pCertificate,
                                             ULONGLONG qwCertificateLength, const char* pszPreviousSignFile,
                                             const char* pszSignFile);
/* Verification on a library context: the signers of CMS signed data
 * counted and described, their signatures checked (signature, certificate
 * and its status, time stamps) as OVVerifyData, OVVerifyHash and
 * OVVerifyFile check them, and the content taken out. Lengths are 64-bit;
 * one beyond 4 GiB - 1 gives OV_ERROR_BAD_PARAMETER. dwSignerIndex counts
 * from 0. A verification whose certificate status cannot be had is no
 * success. The sign info, when given, is cleared on entry and filled on
 * success (freed with OVCtxFreeSignInfo); the certificate record is made by
 * the context's "ResolveOIDs" (freed with OVCtxFreeCertificateInfoEx), the
 * certificate handed out only when both its pointer and its length pointer
 * are given; content and certificates are freed with OVCtxFreeMemory.
 * OVCtxVerifyHash finishes the hash context, verifies over its value and
 * frees the value; the hash context stays open until OVCtxFreeHash. RSA and
 * ECDSA signers take hashes of 20, 28, 32, 48 or 64 bytes (OV_ERROR_DATA_FORMAT
 * when not the signer's digest), GOST 34.311 signers 32 bytes, DSTU 7564 ones
 * 32, 48 or 64; another length gives OV_ERROR_BAD_PARAMETER. OVCtxVerifyData
 * verifies over the data when both its pointer and its length are given,
 * else over the content inside, which OVCtxVerifyDataInternal hands out.
 * OVCtxVerifyFile reads the data file for a detached signature and writes
 * an attached one's content into it (a new file, or one holding the same
 * bytes already: other bytes are never replaced, OV_ERROR_BAD_PARAMETER).
 * Files of 52,428,800 bytes or more are streamed in pieces. The available
 * flag is 1 when the signed data carries its content, 0 when detached. */
OVSIGN_API OVErrorCode OVCtxGetSignsCount(void* hContext, const BYTE* pSign, ULONGLONG qwSignLength,
                                          ULONGLONG* pqwCount);
OVSIGN_API OVErrorCode OVCtxGetFileSignsCount(void* hContext, const char* pszFileName, ULONGLONG* pqwCount);
OVSIGN_API OVErrorCode OVCtxGetSignerInfo(void* hContext, DWORD dwSignerIndex, const BYTE* pSign,
                                          ULONGLONG qwSignLength, OrvelCertificateInfoEx** ppInfo,
                                          BYTE** ppCertificate, DWORD* pdwCertificateLength);
OVSIGN_API OVErrorCode OVCtxGetFileSignerInfo(void* hContext, DWORD dwSignerIndex, const char* pszFileName,
                                              OrvelCertificateInfoEx** ppInfo, BYTE** ppCertificate,
                                              DWORD* pdwCertificateLength);
OVSIGN_API OVErrorCode OVCtxVerifyHash(void* hHash, DWORD dwSignerIndex, const BYTE* pSign, ULONGLONG qwSignLength,
                                       OrvelSignInfo* pInfo);
OVSIGN_API OVErrorCode OVCtxVerifyHashValue(void* hContext, const BYTE* pHash, ULONGLONG qwHashLength,
                                            DWORD dwSignerIndex, const BYTE* pSign, ULONGLONG qwSignLength,
                                            OrvelSignInfo* pInfo);
OVSIGN_API OVErrorCode OVCtxVerifyData(void* hContext, const BYTE* pData, ULONGLONG qwDataLength,
                                       DWORD dwSignerIndex, const BYTE* pSign, ULONGLONG qwSignLength,
                                       OrvelSignInfo* pInfo);
OVSIGN_API OVErrorCode OVCtxVerifyDataInternal(void* hContext, DWORD dwSignerIndex, const BYTE* pSign,
                                               ULONGLONG qwSignLength, BYTE** ppData, ULONGLONG* pqwDataLength,
                                               OrvelSignInfo* pInfo);
OVSIGN_API OVErrorCode OVCtxVerifyFile(void* hContext, DWORD dwSignerIndex, const char* pszSignFile,
                                       const char* pszDataFile, OrvelSignInfo* pInfo);
OVSIGN_API OVErrorCode OVCtxGetDataFromSignedData(void* hContext, const BYTE* pSign, ULONGLONG qwSignLength,
                                                  BYTE** ppData, ULONGLONG* pqwDataLength);
OVSIGN_API OVErrorCode OVCtxGetDataFromSignedFile(void* hContext, const char* pszSignFile, const char* pszDataFile);
OVSIGN_API OVErrorCode OVCtxIsDataInSignedDataAvailable(void* hContext, const BYTE* pSign, ULONGLONG qwSignLength,
                                                        uint32_t* pdwAvailable);
OVSIGN_API OVErrorCode OVCtxIsDataInSignedFileAvailable(void* hContext, const char* pszFileName,
                                                        uint32_t* pdwAvailable);
/* Raw signatures and signature values with a private-key context's key,
 * without any CMS structure; each output is freed with OVCtxFreeMemory (the
 * key context's or its library context's handle).
 * OVCtxRawSignData and OVCtxRawSignHash make the raw signature of
 * OVRawSignData with the key context's national key (DSTU 4145 over GOST
 * 34.311): the last four bytes of the own certificate's 20-byte serial
 * number, the signing time as a FILETIME in UTC (low half first), then the
 * signature, 12 + L bytes for a signature of L bytes. The time is NOT
 * covered by the signature: it is what the signer's clock said, and anyone
 * can change it without the signature noticing, so it never counts as an
 * authenticated signing time. OVCtxRawSignHash takes a 32-byte hash (another
 * length OV_ERROR_DATA_FORMAT); data of 4 GiB or more is refused whole
 * (OV_ERROR_CRYPTO). OV_ERROR_BAD_CERTIFICATE without a usable key
 * and own certificate or when the serial cannot be read; OV_ERROR_DATA_FORMAT
 * a key that cannot be read; OV_ERROR_CRYPTO the hash or the signature.
 * OVCtxGetSignValue signs a ready hash under qwAlgorithm: 1 DSTU 4145 over
 * GOST 34.311 (32 bytes), 4 DSTU 4145 over DSTU 7564 (32, 48 or 64), r and
 * s as the national provider writes them (little-endian, each the order's
 * length rounded up to whole 16-bit words); 2 RSA PKCS #1 v1.5 with the digest the hash length names (20,
 * 28, 32, 48 or 64 bytes: SHA-1 to SHA-512), as many bytes as the modulus;
 * 3 ECDSA, the DER ECDSA-Sig-Value when the library context's
 * "EncodeECDSASignValue" is 1 (its default), else r and s of the order's
 * length each. Another code or hash length gives OV_ERROR_BAD_PARAMETER; a
 * key opened on its device signs only under 1 (OV_ERROR_NOT_SUPPORTED). */
OVSIGN_API OVErrorCode OVCtxRawSignData(void* hKeyContext, const BYTE* pData, ULONGLONG qwDataLength, BYTE** ppSign,
                                        ULONGLONG* pqwSignLength);
OVSIGN_API OVErrorCode OVCtxRawSignHash(void* hKeyContext, const BYTE* pHash, ULONGLONG qwHashLength, BYTE** ppSign,
                                        ULONGLONG* pqwSignLength);
OVSIGN_API OVErrorCode OVCtxGetSignValue(void* hKeyContext, ULONGLONG qwAlgorithm, const BYTE* pHash,
                                         ULONGLONG qwHashLength, BYTE** ppValue, ULONGLONG* pqwLength);
/* Enveloping on a private-key context (hKeyContext): CMS EnvelopedData for
 * the recipients' encoded certificates (qwCount of them, with their 64-bit
 * lengths), by DSTU 4145 key agreement with the context's key-agreement key
 * (or a one-time key in the DynamicKey forms) or, in the RSA form, by RSA key
 * transport under content cipher 4..7; with bSign the content is signed by
 * the context's key first. dwAlgorithm of the SettingsEx form: 0 from the
 * own certificate, 2 GOST 28147, 8 or 9 DSTU 7624; qwRecipientType 1..4;
 * the check options go to each recipient's certificate check unless
 * bSkipRecipientCheck. The Append forms put data into an envelope without
 * content of which the context's certificate is a recipient. The envelope
 * is freed with OVCtxFreeMemory; the file forms write their output file
 * (files of 52,428,800 bytes or more in pieces). */
OVSIGN_API OVErrorCode OVCtxEnvelopData(void* hKeyContext, ULONGLONG qwCount, const BYTE* const* ppCertificates,
                                        const ULONGLONG* pqwLengths, ULONGLONG qwRecipientType, DWORD bSign,
                                        DWORD bAppendCertificate, const BYTE* pData, ULONGLONG qwDataLength,
                                        BYTE** ppEnvelope, ULONGLONG* pqwEnvelopeLength);
OVSIGN_API OVErrorCode OVCtxEnvelopDataWithDynamicKey(void* hKeyContext, ULONGLONG qwCount,
                                                      const BYTE* const* ppCertificates, const ULONGLONG* pqwLengths,
                                                      ULONGLONG qwRecipientType, DWORD bSign,
                                                      DWORD bAppendCertificate, const BYTE* pData,
                                                      ULONGLONG qwDataLength, BYTE** ppEnvelope,
                                                      ULONGLONG* pqwEnvelopeLength);
OVSIGN_API OVErrorCode OVCtxEnvelopDataWithSettingsEx(void* hKeyContext, DWORD dwAlgorithm, ULONGLONG qwCount,
                                                      const BYTE* const* ppCertificates, const ULONGLONG* pqwLengths,
                                                      ULONGLONG qwRecipientType, DWORD dwCheckOption1,
                                                      DWORD dwCheckOption2, DWORD bSkipRecipientCheck, DWORD bSign,
                                                      DWORD bNoContentTimeStamp, DWORD bAppendCertificate,
                                                      const BYTE* pData, ULONGLONG qwDataLength, BYTE** ppEnvelope,
                                                      ULONGLONG* pqwEnvelopeLength);
OVSIGN_API OVErrorCode OVCtxEnvelopDataWithSettings(void* hKeyContext, ULONGLONG qwCount,
                                                    const BYTE* const* ppCertificates, const ULONGLONG* pqwLengths,
                                                    ULONGLONG qwRecipientType, DWORD dwCheckOption1,
                                                    DWORD dwCheckOption2, DWORD bSkipRecipientCheck, DWORD bSign,
                                                    DWORD bNoContentTimeStamp, DWORD bAppendCertificate,
                                                    const BYTE* pData, ULONGLONG qwDataLength, BYTE** ppEnvelope,
                                                    ULONGLONG* pqwEnvelopeLength);
OVSIGN_API OVErrorCode OVCtxEnvelopFile(void* hKeyContext, ULONGLONG qwCount, const BYTE* const* ppCertificates,
                                        const ULONGLONG* pqwLengths, ULONGLONG qwRecipientType, DWORD bSign,
                                        DWORD bAppendCertificate, const char* pszFileName,
                                        const char* pszOutputFileName);
OVSIGN_API OVErrorCode OVCtxEnvelopFileWithDynamicKey(void* hKeyContext, ULONGLONG qwCount,
                                                      const BYTE* const* ppCertificates, const ULONGLONG* pqwLengths,
                                                      ULONGLONG qwRecipientType, DWORD bSign,
                                                      DWORD bAppendCertificate, const char* pszFileName,
                                                      const char* pszOutputFileName);
OVSIGN_API OVErrorCode OVCtxEnvelopDataRSA(void* hKeyContext, ULONGLONG qwCount, const BYTE* const* ppCertificates,
                                           const ULONGLONG* pqwLengths, DWORD dwAlgorithm, DWORD bSign,
                                           DWORD bAppendCertificate, const BYTE* pData, ULONGLONG qwDataLength,
                                           BYTE** ppEnvelope, ULONGLONG* pqwEnvelopeLength);
OVSIGN_API OVErrorCode OVCtxEnvelopAppendData(void* hKeyContext, const BYTE* pData, ULONGLONG qwDataLength,
                                              const BYTE* pSenderCertificate, ULONGLONG qwSenderCertificateLength,
                                              const BYTE* pEnvelope, ULONGLONG qwEnvelopeLength, BYTE** ppOut,
                                              ULONGLONG* pqwOutLength);
OVSIGN_API OVErrorCode OVCtxEnvelopAppendFile(void* hKeyContext, const char* pszDataFileName,
                                              const BYTE* pSenderCertificate, ULONGLONG qwSenderCertificateLength,
                                              const char* pszEnvelopedFileName, const char* pszOutputFileName);

/* Developing and inspecting enveloped data. OVCtxDevelopData and
 * OVCtxDevelopFile decrypt with the private-key context's key (the envelope
 * as Base64 text when pszEnvelope is given, else its bytes) and verify a
 * signed content; the sender goes into the caller's record (freed with
 * OVCtxFreeSenderInfo), the data is freed with OVCtxFreeMemory; a develop
 * that fails gives no data and writes no file. The sender and recipient
 * forms take a library context: the sender's certificate info (freed with
 * OVCtxFreeCertificateInfoEx) and encoding, or the dynamic-key flag alone;
 * the recipients' count; recipient qwIndex's kind (1 issuer and serial, 2
 * key identifier) with its texts, each freed with OVCtxFreeMemory. The
 * Make forms take a private-key context that is a recipient of the
 * envelope and give a new recipient record for its content key, under a
 * password or for another certificate (freed with OVCtxFreeMemory). */
OVSIGN_API OVErrorCode OVCtxDevelopData(void* hKeyContext, const char* pszEnvelope, const BYTE* pEnvelope,
                                        ULONGLONG qwEnvelopeLength, const BYTE* pSenderCertificate,
                                        ULONGLONG qwSenderCertificateLength, BYTE** ppData, ULONGLONG* pqwDataLength,
                                        OrvelSenderInfo* pInfo);
OVSIGN_API OVErrorCode OVCtxDevelopFile(void* hKeyContext, const char* pszFileName, const BYTE* pSenderCertificate,
                                        ULONGLONG qwSenderCertificateLength, const char* pszOutputFileName,
                                        OrvelSenderInfo* pInfo);
OVSIGN_API OVErrorCode OVCtxGetSenderInfo(void* hContext, const BYTE* pEnvelope, ULONGLONG qwEnvelopeLength,
                                          const BYTE* pRecipientCertificate, ULONGLONG qwRecipientCertificateLength,
                                          DWORD* pbDynamicKey, OrvelCertificateInfoEx** ppInfo,
                                          BYTE** ppSenderCertificate, ULONGLONG* pqwSenderCertificateLength);
OVSIGN_API OVErrorCode OVCtxGetFileSenderInfo(void* hContext, const char* pszFileName,
                                              const BYTE* pRecipientCertificate,
                                              ULONGLONG qwRecipientCertificateLength, DWORD* pbDynamicKey,
                                              OrvelCertificateInfoEx** ppInfo, BYTE** ppSenderCertificate,
                                              ULONGLONG* pqwSenderCertificateLength);
OVSIGN_API OVErrorCode OVCtxGetRecipientsCount(void* hContext, const BYTE* pEnvelope, ULONGLONG qwEnvelopeLength,
                                               ULONGLONG* pqwCount);
OVSIGN_API OVErrorCode OVCtxGetFileRecipientsCount(void* hContext, const char* pszFileName, ULONGLONG* pqwCount);
OVSIGN_API OVErrorCode OVCtxGetRecipientInfo(void* hContext, ULONGLONG qwIndex, const BYTE* pEnvelope,
                                             ULONGLONG qwEnvelopeLength, DWORD* pdwKind, char** ppszIssuer,
                                             char** ppszSerial, char** ppszKeyId);
OVSIGN_API OVErrorCode OVCtxGetFileRecipientInfo(void* hContext, ULONGLONG qwIndex, const char* pszFileName,
                                                 DWORD* pdwKind, char** ppszIssuer, char** ppszSerial,
                                                 char** ppszKeyId);
OVSIGN_API OVErrorCode OVCtxMakePasswordRecipient(void* hKeyContext, const BYTE* pEnvelope,
                                                  ULONGLONG qwEnvelopeLength, const BYTE* pSenderCertificate,
                                                  ULONGLONG qwSenderCertificateLength, const char* pszPassword,
                                                  BYTE** ppRecord, ULONGLONG* pqwRecordLength);
OVSIGN_API OVErrorCode OVCtxMakeOtherRecipient(void* hKeyContext, const BYTE* pEnvelope, ULONGLONG qwEnvelopeLength,
                                               const BYTE* pCertificate, ULONGLONG qwCertificateLength,
                                               BYTE** ppRecord, ULONGLONG* pqwRecordLength);
/* Sessions on private-key contexts: the sessions of the OVSession exports
 * (continued with OVClientSessionCreateStep2 and OVServerSessionCreateStep2,
 * saved, used and ended with OVSessionDestroy as those are), set up with the
 * key context's key and own certificate instead of the current key, which
 * must be usable (OV_ERROR_BAD_CERTIFICATE otherwise). The re-check interval
 * is in seconds. A missing output or client data gives
 * OV_ERROR_BAD_PARAMETER before the handle is looked at. The server step 1 chooses GOST 28147 (kind 0);
 * a dynamic-key server has no peer certificate. OVCtxClientSessionCreate
 * and OVCtxServerSessionCreate set up a GOST 28147 session in one message
 * (OV_ERROR_DATA_FORMAT for a server certificate that does not decode);
 * OVCtxSessionLoad restores what OVSessionSave wrote. The session goes out
 * only on success; messages are freed with OVCtxFreeMemory. */
OVSIGN_API OVErrorCode OVCtxClientSessionCreateStep1(void* hKeyContext, ULONGLONG qwCheckInterval,
                                                    OrvelSession** ppSession, BYTE** ppClientData,
                                                    ULONGLONG* pqwClientDataLength);
OVSIGN_API OVErrorCode OVCtxServerSessionCreateStep1(void* hKeyContext, ULONGLONG qwCheckInterval,
                                                    const BYTE* pClientData, ULONGLONG qwClientDataLength,
                                                    OrvelSession** ppSession, BYTE** ppServerData,
                                                    ULONGLONG* pqwServerDataLength);
OVSIGN_API OVErrorCode OVCtxServerDynamicKeySessionCreate(void* hKeyContext, ULONGLONG qwCheckInterval,
                                                         const BYTE* pClientData, ULONGLONG qwClientDataLength,
                                                         OrvelSession** ppSession);
OVSIGN_API OVErrorCode OVCtxClientSessionCreate(void* hKeyContext, ULONGLONG qwCheckInterval,
                                               const BYTE* pServerCertificate, ULONGLONG qwServerCertificateLength,
                                               OrvelSession** ppSession, BYTE** ppClientData,
                                               ULONGLONG* pqwClientDataLength);
OVSIGN_API OVErrorCode OVCtxServerSessionCreate(void* hKeyContext, ULONGLONG qwCheckInterval, const BYTE* pClientData,
                                               ULONGLONG qwClientDataLength, OrvelSession** ppSession);
OVSIGN_API OVErrorCode OVCtxSessionLoad(void* hKeyContext, const BYTE* pData, ULONGLONG qwDataLength,
                                       OrvelSession** ppSession);

/* Authentication data on private-key contexts. OVCtxCreateAuthData (the
 * client) signs the server's challenge and envelopes it to the server's
 * certificate with the key's key-agreement key, after checking the server's
 * certificate; OV_ERROR_BAD_CERTIFICATE when the key has no DSTU 4145
 * key-agreement certificate, OV_ERROR_DATA_FORMAT when the server's key is
 * on another curve. OVCtxCheckAuthData (the server) develops it with its key
 * and compares it with the challenge it issued: OV_ERROR_NOT_A_RECIPIENT
 * when it is not addressed to the server, OV_ERROR_AUTHENTICATION_DATA when
 * it differs or is not signed by the client; on success the client's certificate info (when ppClientInfo
 * is given; freed with OVCtxFreeCertificateInfoEx) and encoding (when both
 * of its outputs are given; freed with OVCtxFreeMemory). A missing
 * certificate or challenge, or one of length 0, gives
 * OV_ERROR_BAD_PARAMETER. */
OVSIGN_API OVErrorCode OVCtxCreateAuthData(void* hKeyContext, const BYTE* pServerCertificate,
                                          ULONGLONG qwServerCertificateLength, const BYTE* pChallenge,
                                          ULONGLONG qwChallengeLength, BYTE** ppAuthData,
                                          ULONGLONG* pqwAuthDataLength);
OVSIGN_API OVErrorCode OVCtxCheckAuthData(void* hKeyContext, const BYTE* pChallenge, ULONGLONG qwChallengeLength,
                                         const BYTE* pAuthData, ULONGLONG qwAuthDataLength,
                                         OrvelCertificateInfoEx** ppClientInfo, BYTE** ppClientCertificate,
                                         ULONGLONG* pqwClientCertificateLength);

/* Two-party signing on private-key contexts: one signature from the shares
 * of a client and a server (algorithm 1 DSTU 4145, 3 ECDSA; any other gives
 * OV_ERROR_NOT_SUPPORTED) in four messages: client step 1, server step 1
 * (with the hash to sign), client step 2, server step 2 (the signature).
 * Each step 1 makes a couple-sign handle in the key context's library
 * context, which the step 2 of the same party continues and
 * OVCtxFreeCoupleSign ends (a second free does nothing); it outlives the
 * OVCtxFree of its library context. OVCtxServerCreateCoupleSignStep2 gives
 * an ECDSA signature DER-encoded as the context's "EncodeECDSASignValue"
 * says (else r then s); the Ex form takes the encoding from the caller.
 * OVCtxServerCreateCoupleCRBegin (ECDSA only; hash kinds 2 to 6: SHA-1,
 * SHA-224, SHA-256, SHA-384, SHA-512) puts the joint public key into the
 * client's signed request and gives the unsigned request and the hash both
 * parties sign. Messages, signatures and requests are freed with
 * OVCtxFreeMemory (the couple-sign or its library context's handle). */
OVSIGN_API OVErrorCode OVCtxClientCreateCoupleSignStep1(void* hKeyContext, ULONGLONG qwAlgorithm, BYTE** ppMessage,
                                                       DWORD* pdwMessageLength, void** phCoupleSign);
OVSIGN_API OVErrorCode OVCtxServerCreateCoupleSignStep1(void* hKeyContext, ULONGLONG qwAlgorithm, const BYTE* pHash,
                                                       DWORD dwHashLength, const BYTE* pClientMessage,
                                                       DWORD dwClientMessageLength, BYTE** ppServerMessage,
                                                       DWORD* pdwServerMessageLength, void** phCoupleSign);
OVSIGN_API OVErrorCode OVCtxClientCreateCoupleSignStep2(void* hCoupleSign, const BYTE* pServerMessage,
                                                       DWORD dwServerMessageLength, BYTE** ppClientMessage,
                                                       DWORD* pdwClientMessageLength);
OVSIGN_API OVErrorCode OVCtxServerCreateCoupleSignStep2(void* hCoupleSign, const BYTE* pClientMessage,
                                                       DWORD dwClientMessageLength, BYTE** ppSignature,
                                                       DWORD* pdwSignatureLength);
OVSIGN_API OVErrorCode OVCtxServerCreateCoupleSignStep2Ex(void* hCoupleSign, const BYTE* pClientMessage,
                                                         DWORD dwClientMessageLength, DWORD dwEncode,
                                                         BYTE** ppSignature, DWORD* pdwSignatureLength);
OVSIGN_API OVErrorCode OVCtxServerCreateCoupleCRBegin(void* hKeyContext, ULONGLONG qwAlgorithm, DWORD dwHashKind,
                                                     const BYTE* pClientData, DWORD dwClientDataLength,
                                                     BYTE** ppRequest, DWORD* pdwRequestLength, BYTE** ppHash,
                                                     DWORD* pdwHashLength);
OVSIGN_API void OVCtxFreeCoupleSign(void* hCoupleSign);

/* Key information and key export on private-key contexts. Key identifiers
 * cross as texts of 32 upper-case hexadecimal pairs each followed by a blank
 * (96 characters; shorter input texts are right-aligned), lists of them as
 * items each ended by NUL, the list by an empty item. OVCtxEnumPrivateKeyInfo
 * gives, for key entry dwIndex, the key's information record, the number of
 * the entry's identifiers and their list (OV_ERROR_END_OF_ENUM past the last
 * entry). OVCtxExportPrivateKeyContainer writes the key of one identifier as
 * a key container, OVCtxExportPrivateKeyPFXContainer the keys of a list of
 * dwKeyIDsCount identifiers into one PFX (dwOption nonzero: each key's own
 * identifier names its certificate; dwWithCertificates: the certificates
 * with their chains), under the password (asked of the operator when null).
 * Only a key context read with "ExportableContext" on lets its key out. The
 * file forms create a new file of mode 0600 and never replace an existing
 * name or follow a symbolic link (OV_ERROR_BAD_PARAMETER). A null identifier
 * text or list gives OV_ERROR_BAD_PARAMETER, one that is no identifier
 * OV_ERROR_DATA_FORMAT. OVCtxGetCertificateFromPrivateKey gives the
 * certificate of an identifier (among the key's own, then in the store) as
 * its extended record (freed with OVCtxFreeCertificateInfoEx) and encoding;
 * OVCtxGetPrivateKeyInfo the key information record of the key context's
 * key. Blocks and lists are freed with OVCtxFreeMemory. */
OVSIGN_API OVErrorCode OVCtxEnumPrivateKeyInfo(void* hKeyContext, DWORD dwIndex, BYTE** ppKeyInfo,
                                              DWORD* pdwKeyInfoLength, DWORD* pdwKeyIDsCount, char** ppszKeyIDs);
OVSIGN_API OVErrorCode OVCtxExportPrivateKeyContainer(void* hKeyContext, const char* pszPassword,
                                                     const char* pszKeyID, BYTE** ppContainer,
                                                     DWORD* pdwContainerLength);
OVSIGN_API OVErrorCode OVCtxExportPrivateKeyContainerFile(void* hKeyContext, const char* pszPassword,
                                                         const char* pszKeyID, const char* pszFileName);
OVSIGN_API OVErrorCode OVCtxExportPrivateKeyPFXContainer(void* hKeyContext, const char* pszPassword, DWORD dwOption,
                                                        DWORD dwKeyIDsCount, DWORD dwWithCertificates,
                                                        const char* pszKeyIDs, BYTE** ppContainer,
                                                        DWORD* pdwContainerLength);
OVSIGN_API OVErrorCode OVCtxExportPrivateKeyPFXContainerFile(void* hKeyContext, const char* pszPassword,
                                                            DWORD dwOption, DWORD dwKeyIDsCount,
                                                            DWORD dwWithCertificates, const char* pszKeyIDs,
                                                            const char* pszFileName);
OVSIGN_API OVErrorCode OVCtxGetCertificateFromPrivateKey(void* hKeyContext, const char* pszKeyID,
                                                        OrvelCertificateInfoEx** ppInfo, BYTE** ppCertificate,
                                                        DWORD* pdwCertificateLength);
OVSIGN_API OVErrorCode OVCtxGetPrivateKeyInfo(void* hKeyContext, BYTE** ppKeyInfo, DWORD* pdwKeyInfoLength);

/* Own certificates and registration data at the authority on private-key
 * contexts, signed by the key context's key and own certificate (each checks
 * the key as the context's signing does: OV_ERROR_BAD_CERTIFICATE), and the
 * certificate and request records on library contexts.
 * OVCtxChangeOwnCertificatesStatus: request 1 revoke (reason index 0, 1, 2:
 * CRL reasons 1, 3, 6) or 2 hold (reason index 0). OVCtxMakeNewOwnCertificate
 * (Ex) renews the key on its medium with new keys as OVMakeNewOwnCertificate
 * describes them, the Ex form handing out the request sent and the issued
 * certificates (national signature, key agreement, RSA, ECDSA) where both
 * pointers of a pair are given; OVCtxMakeNewOwnCertificateWithCR has the
 * caller's requests issued (a null request is absent); both give
 * OV_ERROR_OFFLINE_MODE offline. OVCtxMakeDeviceCertificate has certificates
 * issued for a device named by its common name from its requests, at the
 * server given (or the own certificate's). OVCtxGetOwnOrvelParams reads the
 * registration data (freed with OVCtxFreeOrvelParams, which wipes it), which
 * OVCtxModifyOwnOrvelParams then changes (phone at most 32, e-mail at most
 * 128 characters). OVCtxGetRemsigClientRegistrationToken gives the remote
 * signing server's registration token of a client (a secret: wipe it before
 * OVCtxFreeMemory). OVCtxParseCertificateEx describes a certificate by the
 * context's "ResolveOIDs" (freed with OVCtxFreeCertificateInfoEx); with a
 * null output it only checks that it decodes. OVCtxGetCRInfo hands out the
 * record of a DER certificate request as OVGetCRInfo does, freed with
 * OVCtxFreeCRInfo (any context handle, or null). All outputs are freed with
 * OVCtxFreeMemory unless named. */
OVSIGN_API OVErrorCode OVCtxChangeOwnCertificatesStatus(void* hKeyContext, DWORD dwRequestKind, DWORD dwReasonIndex);
OVSIGN_API OVErrorCode OVCtxMakeNewOwnCertificate(void* hKeyContext, DWORD dwSignKeyType, DWORD dwSignKind,
                                                 BOOL bNoSeparateKEPKey, DWORD dwKEPKind,
                                                 const char* pszParametersPath, DWORD dwInternational,
                                                 DWORD dwInternationalKind, const char* pszInternationalPath);
OVSIGN_API OVErrorCode OVCtxMakeNewOwnCertificateEx(
    void* hKeyContext, DWORD dwSignKeyType, DWORD dwSignKind, BOOL bNoSeparateKEPKey, DWORD dwKEPKind,
    const char* pszParametersPath, DWORD dwInternational, DWORD dwInternationalKind,
    const char* pszInternationalPath, DWORD dwECDSAKind, const char* pszECDSAPath, BYTE** ppRequest,
    DWORD* pdwRequestLength, BYTE** ppSignCertificate, DWORD* pdwSignCertificateLength, BYTE** ppKEPCertificate,
    DWORD* pdwKEPCertificateLength, BYTE** ppRSACertificate, DWORD* pdwRSACertificateLength,
    BYTE** ppECDSACertificate, DWORD* pdwECDSACertificateLength);
OVSIGN_API OVErrorCode OVCtxMakeNewOwnCertificateWithCR(void* hKeyContext, const BYTE* pSignRequest,
                                                       DWORD dwSignRequestLength, const BYTE* pKEPRequest,
                                                       DWORD dwKEPRequestLength, const BYTE* pRSARequest,
                                                       DWORD dwRSARequestLength, const BYTE* pECDSARequest,
                                                       DWORD dwECDSARequestLength);
OVSIGN_API OVErrorCode OVCtxMakeDeviceCertificate(
    void* hKeyContext, const char* pszCommonName, const BYTE* pSignRequest, DWORD dwSignRequestLength,
    const BYTE* pKEPRequest, DWORD dwKEPRequestLength, const BYTE* pRSARequest, DWORD dwRSARequestLength,
    const BYTE* pECDSARequest, DWORD dwECDSARequestLength, const char* pszAddress, const char* pszPort,
    BYTE** ppSignCertificate, DWORD* pdwSignCertificateLength, BYTE** ppKEPCertificate,
    DWORD* pdwKEPCertificateLength, BYTE** ppRSACertificate, DWORD* pdwRSACertificateLength,
    BYTE** ppECDSACertificate, DWORD* pdwECDSACertificateLength);
OVSIGN_API OVErrorCode OVCtxGetOwnOrvelParams(void* hKeyContext, OrvelParams** ppParams);
OVSIGN_API OVErrorCode OVCtxModifyOwnOrvelParams(void* hKeyContext, const char* pszPhone, const char* pszEMail);
OVSIGN_API void OVCtxFreeOrvelParams(void* hContext, OrvelParams* pParams);
OVSIGN_API OVErrorCode OVCtxGetRemsigClientRegistrationToken(void* hKeyContext, DWORD dwValue,
                                                            const char* pszClientID, char** ppszToken);
OVSIGN_API OVErrorCode OVCtxParseCertificateEx(void* hContext, const BYTE* pCertificate, DWORD dwCertificateLength,
                                              OrvelCertificateInfoEx** ppInfo);
OVSIGN_API OVErrorCode OVCtxGetCRInfo(void* hContext, const BYTE* pRequest, DWORD dwRequestLength,
                                     OrvelRequestInfo** ppInfo);
OVSIGN_API void OVCtxFreeCRInfo(void* hContext, OrvelRequestInfo* pInfo);
/* ASiC containers on contexts. OVCtxASiCSignData and OVCtxASiCAppendSign
 * sign as OVASiCSignData and OVASiCAppendSign do with the key context's key
 * under qwAlgorithm: 1 DSTU 4145 over GOST 34.311, 2 RSA over SHA-256, 3
 * ECDSA over SHA-256, 4 DSTU 4145 over DSTU 7564-256 (another value
 * OV_ERROR_BAD_PARAMETER, after the key check). OVCtxASiCGetSignerInfo gives
 * the signer as OVASiCGetSignerInfo does, the record made by the library
 * context (its "ResolveOIDs"). Results are freed with OVCtxFreeMemory and
 * OVCtxFreeCertificateInfoEx. */
OVSIGN_API OVErrorCode OVCtxASiCSignData(void* hKeyContext, ULONGLONG qwAlgorithm, DWORD dwASiCType,
                                         DWORD dwSignType, DWORD dwSignLevel, const char* pszReferences,
                                         const BYTE* const* ppReferencesData, const ULONGLONG* pqwReferencesLengths,
                                         BYTE** ppASiC, DWORD* pdwASiCLength);
OVSIGN_API OVErrorCode OVCtxASiCAppendSign(void* hKeyContext, ULONGLONG qwAlgorithm, DWORD dwSignLevel,
                                           const char* pszReferences, const BYTE* pASiC, DWORD dwASiCLength,
                                           BYTE** ppOutASiC, DWORD* pdwOutASiCLength);
OVSIGN_API OVErrorCode OVCtxASiCGetSignerInfo(void* hContext, DWORD dwSignerIndex, const BYTE* pASiC,
                                              DWORD dwASiCLength, OrvelCertificateInfoEx** ppInfo,
                                              BYTE** ppCertificate, DWORD* pdwCertificateLength);
/* PDF signatures on contexts. OVCtxPDFSignData signs as OVPDFSignData does
 * with the key context's key under qwAlgorithm: 1 DSTU 4145 over GOST
 * 34.311, 2 RSA and 3 ECDSA (the key's own hash), 4 DSTU 4145 over DSTU
 * 7564-256 (another value OV_ERROR_BAD_PARAMETER, after the key check).
 * OVCtxPDFGetSignerInfo gives signature dwSignIndex's signer as
 * OVPDFGetSignerInfo does, the record made by the library context (its
 * "ResolveOIDs"). Results are freed with OVCtxFreeMemory and
 * OVCtxFreeCertificateInfoEx. */
OVSIGN_API OVErrorCode OVCtxPDFSignData(void* hKeyContext, ULONGLONG qwAlgorithm, const BYTE* pPDF,
                                        DWORD dwPDFLength, DWORD dwSignType, BYTE** ppSignedPDF,
                                        DWORD* pdwSignedPDFLength);
OVSIGN_API OVErrorCode OVCtxPDFGetSignerInfo(void* hContext, DWORD dwSignIndex, const BYTE* pPDF,
                                             DWORD dwPDFLength, OrvelCertificateInfoEx** ppInfo,
                                             BYTE** ppCertificate, DWORD* pdwCertificateLength);
/* XAdES signatures on contexts. OVCtxXAdESSignData signs as OVXAdESSignData
 * does with the key context's key under qwAlgorithm: 1 DSTU 4145 over GOST
 * 34.311, 2 RSA and 3 ECDSA over SHA-256, 4 DSTU 4145 over DSTU 7564-256
 * (another value OV_ERROR_BAD_PARAMETER, after the key check).
 * OVCtxXAdESGetSignerInfo gives signer dwSignIndex as OVXAdESGetSignerInfo
 * does, the record made by the library context (its "ResolveOIDs").
 * Results are freed with OVCtxFreeMemory and OVCtxFreeCertificateInfoEx. */
OVSIGN_API OVErrorCode OVCtxXAdESSignData(void* hKeyContext, ULONGLONG qwAlgorithm, DWORD dwSignType,
                                          DWORD dwSignLevel, const char* pszReferences,
                                          const BYTE* const* ppReferencesData,
                                          const ULONGLONG* pqwReferencesLengths, BYTE** ppSignature,
                                          DWORD* pdwSignatureLength);
OVSIGN_API OVErrorCode OVCtxXAdESGetSignerInfo(void* hContext, DWORD dwSignIndex, const BYTE* pSignature,
                                               DWORD dwSignatureLength, OrvelCertificateInfoEx** ppInfo,
                                               BYTE** ppCertificate, DWORD* pdwCertificateLength);
/* COSE_Sign1 messages on contexts: OVCOSESignData and OVCOSESignFile with
 * the key context's ECDSA key and certificate; dwAlgorithm 4, 5 or 6 (ES256,
 * ES384, ES512; another value OV_ERROR_BAD_PARAMETER before the key is
 * looked at). The message is freed with OVCtxFreeMemory. */
OVSIGN_API OVErrorCode OVCtxCOSESignData(void* hKeyContext, DWORD dwAlgorithm, const char* pszPayload,
                                         DWORD dwPayloadLength, BYTE** ppSign, DWORD* pdwSignLength);
OVSIGN_API OVErrorCode OVCtxCOSESignFile(void* hKeyContext, DWORD dwAlgorithm, const char* pszPayloadFile,
                                         const char* pszSignFile);
/* ---- Device contexts ------------------------------------------------------ */
/* A device context opens one key-media device of a type with device
 * extensions, closed with OVDevCtxClose (a handle it does not know: nothing).
 * OVDevCtxEnumVirtual steps a cursor through the types with extensions: a
 * pointer to null makes a cursor, registered and handed out only when a
 * type is found; OV_ERROR_END_OF_ENUM (7) after the last. OVDevCtxEnum steps
 * through the devices of the cursor's type that open with an empty password
 * (OV_ERROR_BAD_PARAMETER before any type step). Name buffers hold 257 bytes.
 * The opens: OV_ERROR_KEY_MEDIA_ACCESS a refused open (with a type that tells
 * a wrong password apart, OV_ERROR_KEY_MEDIA for its other refusals);
 * OV_ERROR_NOT_SUPPORTED a type or device without the extension; a password
 * over 79 characters OV_ERROR_BAD_PARAMETER. OVDevCtxOpenVirtual opens the
 * type itself, without a device, to prepare signed updates. */
OVSIGN_API OVErrorCode OVDevCtxEnum(void* hContext, char* pszDeviceName);
OVSIGN_API OVErrorCode OVDevCtxEnumVirtual(void** phContext, char* pszTypeName);
OVSIGN_API OVErrorCode OVDevCtxOpen(const char* pszTypeName, const char* pszDeviceName, const char* pszPassword,
                                    void** phContext);
OVSIGN_API OVErrorCode OVDevCtxOpenVirtual(const char* pszTypeName, void** phContext);
OVSIGN_API void OVDevCtxClose(void* hContext);

/* Personalization, data objects and their signed updates on an opened
 * device (OV_ERROR_NOT_SUPPORTED on a context without it). The system
 * certificate must pass the certificate check (its code is returned). The
 * begin hands the system's public key and the two words naming the device
 * to it; the end reads back the key version (data object 0xD4, its second
 * byte) and the update counter (0xD6), each only when its output is given.
 * OVDevCtxGetData gives an object in library memory (OVFreeMemory), or its
 * length alone without a data pointer. OVDevCtxUpdateData and
 * OVDevCtxUpdateSystemPublicKey (data object 0xD4) write with a signature
 * made for the device; the device checks it. */
OVSIGN_API OVErrorCode OVDevCtxBeginPersonalization(void* hContext, DWORD dwValue1, DWORD dwValue2,
                                                    const BYTE* pCertificate, DWORD dwCertificateSize);
OVSIGN_API OVErrorCode OVDevCtxContinuePersonalization(void* hContext, BYTE bValue, DWORD dwValue1, DWORD dwValue2);
OVSIGN_API OVErrorCode OVDevCtxEndPersonalization(void* hContext, BYTE* pbKeyVersion, WORD* pwCounter);
OVSIGN_API OVErrorCode OVDevCtxChangePassword(void* hContext, const char* pszNewPassword);
OVSIGN_API OVErrorCode OVDevCtxGetData(void* hContext, BYTE bTag, BYTE** ppData, DWORD* pdwLength);
OVSIGN_API OVErrorCode OVDevCtxUpdateData(void* hContext, BYTE bValue, WORD wValue, BYTE bTag, const BYTE* pData,
                                          DWORD dwLength, const BYTE* pSignature, DWORD dwSignatureLength);
OVSIGN_API OVErrorCode OVDevCtxUpdateSystemPublicKey(void* hContext, BYTE bValue, WORD wValue,
                                                     const BYTE* pCertificate, DWORD dwCertificateSize,
                                                     const BYTE* pSignature, DWORD dwSignatureLength);

/* The signature of an update, on a context of OVDevCtxOpenVirtual, with the
 * key of a private-key context: the virtual device prepares the value from
 * the target device's two words, the key version, the counter, the data
 * object's tag and its data, and the key signs it (DSTU 4145) into a block
 * of 152 bytes (OVFreeMemory; the size is given even without a block
 * pointer). The value cannot be shown to the operator, so the operator's
 * confirmation is asked in UI mode and nothing is signed without it
 * (OV_ERROR_NO_OPERATOR_DIALOG without UI mode, OV_ERROR_CANCELED refused;
 * neither reported). Not for web callers: a page must never reach it.
 * OVDevCtxSignSystemPublicKey signs the public key of a system certificate
 * that passes the certificate check, as data object 0xD4. */
OVSIGN_API OVErrorCode OVDevCtxSignData(void* hContext, void* hKeyContext, DWORD dwValue1, DWORD dwValue2,
                                        BYTE bValue, WORD wValue, BYTE bTag, const BYTE* pData, DWORD dwLength,
                                        BYTE** ppSignature, DWORD* pdwSignatureLength);
OVSIGN_API OVErrorCode OVDevCtxSignSystemPublicKey(void* hContext, void* hKeyContext, DWORD dwValue1,
                                                   DWORD dwValue2, BYTE bValue, WORD wValue,
                                                   const BYTE* pCertificate, DWORD dwCertificateSize,
                                                   BYTE** ppSignature, DWORD* pdwSignatureLength);

/* OVDevCtxGeneratePrivateKey makes keys on the opened device: the first
 * kind 1 to 3 and the second 1 or 2 (else OV_ERROR_BAD_PARAMETER) select the
 * device's sizes; the two blocks the device gives (OVFreeMemory) are what
 * its key-media library makes of them. OV_ERROR_NOT_SUPPORTED a device
 * without keys. */
OVSIGN_API OVErrorCode OVDevCtxGeneratePrivateKey(void* hContext, DWORD dwFirstKind, DWORD dwSecondKind,
                                                  BYTE** ppBuffer1, DWORD* pdwLength1, BYTE** ppBuffer2,
                                                  DWORD* pdwLength2);

/* Identity cards as device contexts: the type's card extension, then the
 * card's open with its access values (not for the virtual form). The
 * version of a card is read through a context of one call. */
OVSIGN_API OVErrorCode OVDevCtxOpenIDCard(const char* pszTypeName, const char* pszCardName, const char* pszAccess1,
                                          const char* pszAccess2, void** phContext);
OVSIGN_API OVErrorCode OVDevCtxOpenIDCardEx(const char* pszTypeName, const char* pszCardName, const char* pszAccess1,
                                            const char* pszAccess2, const char* pszAccess3, const char* pszAccess4,
                                            void** phContext);
OVSIGN_API OVErrorCode OVDevCtxOpenIDCardVirtual(const char* pszTypeName, void** phContext);
OVSIGN_API OVErrorCode OVDevCtxGetIDCardVersionFromDevice(const char* pszTypeName, DWORD dwValue, DWORD* pdwVersion);

/* The identity cards of the device contexts (a context of OVDevCtxOpenIDCard,
 * OVDevCtxOpenIDCardEx or OVDevCtxOpenIDCardVirtual). Each returns 0 or the
 * code it reported; OV_ERROR_NOT_SUPPORTED (65534) on a context without a
 * card, or for a data group outside the operation's set (data 1-18, 29, 30,
 * 32-35, 38; signed data and its check 32-34, 38; change dates and updates
 * 32, 33, 38; validation the whole byte 1-18 or 30); 17 the card refused;
 * 7 past the last item, not reported. Data, signatures and keys come in
 * library memory the caller frees with OVFreeMemory; a null data pointer
 * asks for the length alone. Texts take 257 bytes, the last check's error
 * 1024; the two first texts of each record are required.
 * OVDevCtxAuthenticateIDCard takes an EAC server address (digits and dots
 * only) or the path of the terminal's certificate file, which must lie in
 * the folder the setting IDCardTerminalFolder names (else
 * OV_ERROR_BAD_PARAMETER). Passwords over 79 characters are refused (2).
 * OVDevCtxVerifyIDCardData checks every signed item of the group with the
 * library's raw signature check and returns its code; the security-object
 * checks have the card compare its groups with the object, then check the
 * object's signature as signed data. OVDevCtxUpdateIDCardData signs the
 * card's update with the key context's key (its block's time is not signed).
 * The active-authentication challenge is 8 bytes. */
OVSIGN_API OVErrorCode OVDevCtxChangeIDCardPasswords(void* hContext, const char* pszPIN, const char* pszNewPIN);
OVSIGN_API OVErrorCode OVDevCtxAuthenticateIDCard(void* hContext, const char* pszAddressOrPath, DWORD dwValue);
OVSIGN_API OVErrorCode OVDevCtxInternalAuthenticateIDCard(void* hContext, const BYTE* pCertificate, const BYTE* pChain, const BYTE* pKey, const BYTE* pAuxiliary, const DWORD* pdwLengths, DWORD dwOptions);
OVSIGN_API OVErrorCode OVDevCtxInternalAuthenticateIDCardWithIgnoringKey(void* hContext, const BYTE* pCertificate, const BYTE* pChain, const BYTE* pAuxiliary, const DWORD* pdwLengths, DWORD dwOptions, const BYTE* pSign, DWORD dwSignLength, DWORD dwReserved, DWORD dwReserved2);
OVSIGN_API OVErrorCode OVDevCtxEnumIDCardData(void* hContext, BYTE bGroup, DWORD dwIndex, BYTE** ppData, DWORD* pdwLength);
OVSIGN_API OVErrorCode OVDevCtxEnumIDCardDataChangeDate(void* hContext, BYTE bGroup, DWORD dwIndex, SYSTEMTIME* pDate);
OVSIGN_API OVErrorCode OVDevCtxEnumIDCardSignedData(void* hContext, BYTE bGroup, DWORD dwIndex, BYTE** ppData, DWORD* pdwLength, BYTE** ppSign, DWORD* pdwSignLength);
OVSIGN_API OVErrorCode OVDevCtxVerifyIDCardData(void* hContext, BYTE bGroup);
OVSIGN_API OVErrorCode OVDevCtxUpdateIDCardData(void* hContext, void* hKeyContext, BYTE bGroup, DWORD dwFirst, DWORD dwSecond);
OVSIGN_API OVErrorCode OVDevCtxValidateIDCardDataGroup(void* hContext, BYTE bGroup, BYTE* pHash, DWORD* pdwHashLength, BYTE* pListedHash, DWORD* pdwListedHashLength);
OVSIGN_API OVErrorCode OVDevCtxVerifyIDCardSecurityObjectDocument(void* hContext, DWORD dwOptions);
OVSIGN_API OVErrorCode OVDevCtxVerifyIDCardSecurityObjectDocumentData(void* hContext, const BYTE* pData, DWORD dwLength, DWORD dwOptions);
OVSIGN_API OVErrorCode OVDevCtxGetIDCardLastVerifySecurityObjectDocumentError(void* hContext, char* pszText);
OVSIGN_API OVErrorCode OVDevCtxGetIDCardAACredentials(void* hContext, const BYTE* pChallenge, DWORD dwChallengeLength, BYTE** ppData, DWORD* pdwLength);
OVSIGN_API OVErrorCode OVDevCtxVerifyIDCardAACredentials(void* hContext, const BYTE* pChallenge, DWORD dwChallengeLength, const BYTE* pSign, DWORD dwSignLength, const BYTE* pPublicKey, DWORD dwPublicKeyLength);
OVSIGN_API OVErrorCode OVDevCtxGetIDCardBasicUserInfo(void* hContext, char* pszSurname, char* pszGivenNames, char* pszDateOfBirth, char* pszSex, char* pszNationality, char* pszPlaceOfBirth);
OVSIGN_API OVErrorCode OVDevCtxGetIDCardBasicInfo(void* hContext, char* pszDocumentNumber, char* pszDocumentType, char* pszIssuingState, char* pszDateOfExpiry);
OVSIGN_API OVErrorCode OVDevCtxGetIDCardUserFullName(void* hContext, char* pszSurname, char* pszGivenName, char* pszPatronymic, char* pszSurnameLatin, char* pszGivenNameLatin);
OVSIGN_API OVErrorCode OVDevCtxGetIDCardUserDRFOCode(void* hContext, char* pszDRFOCode, char* pszUNZR, char* pszRecordNumber);
OVSIGN_API OVErrorCode OVDevCtxGetIDCardAdditionalInfo(void* hContext, char* pszIssuer, char* pszDateOfIssue, char* pszPlaceOfIssue, char* pszAuthorityCode);
OVSIGN_API OVErrorCode OVDevCtxActivateIDCardESign(void* hContext);
OVSIGN_API OVErrorCode OVDevCtxGetIDCardVersion(void* hContext, DWORD* pdwVersion);
OVSIGN_API OVErrorCode OVDevCtxGenerateIDCardISPrivateKey(void* hContext, const char* pszHolder, const char* pszAuthority, const char* pszEffectiveDate, const char* pszExpiryDate, DWORD dwKeyBits, BYTE** ppKey, DWORD* pdwKeyLength, BYTE** ppPublicKey, DWORD* pdwPublicKeyLength);
/* Named private keys of a key medium, for a library context (the first
 * nine) or a private-key context. The medium (null: the operator chooses
 * it) is copied before the key-media layer gets it, so the caller's record
 * stays as it was; the key's name and second text select the named key
 * (either may be null). OVCtxIsNamedPrivateKeyExists sets the flag to 1 or
 * 0; OVCtxGetNamedPrivateKeyInfo gives the key information, freed with
 * OVFreeMemory. OVCtxEnumNamedPrivateKeys writes the name at the index
 * (65 bytes) and gives OV_ERROR_END_OF_ENUM past the last one.
 * The generations make a named key with the requests whose data outputs are
 * given (the kinds as OVGeneratePrivateKey2 takes them; the request names
 * take 1,041 bytes; the requests are freed with OVFreeMemory); with pInfo
 * (version 1 to 3) the requests carry its subject, alternative names, codes
 * and the extended key usages of pszExtKeyUsages (OIDs separated by ";", at
 * most 8192 characters, else OV_ERROR_BAD_PARAMETER; an empty piece ends the
 * list). dwOption nonzero names the built-in national curves in the requests
 * by their index. OVCtxGenerateNamedPrivateKey2Ex with phKeyContext opens
 * the new key in a new key context (freed with OVCtxFreePrivateKey; it has
 * no own certificate yet). A failure after the key was written leaves it on
 * the medium, and no output. OVCtxDestroyNamedPrivateKeyEx destroys the key
 * context's key on its device, OVCtxDestroyNamedPrivateKey2 the named key
 * on the device of an opened key context; OVCtxPrepareNamedPrivateKey binds
 * an opened key context to a named key with its certificate. */
OVSIGN_API OVErrorCode OVCtxIsNamedPrivateKeyExists(void* hContext, const struct OrvelKeyMedia* pKeyMedia,
                                                    const char* pszName, const char* pszLabel, uint32_t* pdwExists);
OVSIGN_API OVErrorCode OVCtxDestroyNamedPrivateKey(void* hContext, const struct OrvelKeyMedia* pKeyMedia,
                                                   const char* pszName, const char* pszLabel);
OVSIGN_API OVErrorCode OVCtxChangeNamedPrivateKeyPassword(void* hContext, const struct OrvelKeyMedia* pKeyMedia,
                                                          const char* pszName, const char* pszLabel,
                                                          const char* pszNewPassword);
OVSIGN_API OVErrorCode OVCtxGetNamedPrivateKeyInfo(void* hContext, const struct OrvelKeyMedia* pKeyMedia,
                                                   const char* pszName, const char* pszLabel, BYTE** ppKeyInfo,
                                                   DWORD* pdwKeyInfoLength);
OVSIGN_API OVErrorCode OVCtxEnumNamedPrivateKeys(void* hContext, const struct OrvelKeyMedia* pKeyMedia, DWORD dwIndex,
                                                 char* pszName);
OVSIGN_API OVErrorCode OVCtxGenerateNamedPrivateKey(
    void* hContext, const struct OrvelKeyMedia* pKeyMedia, const char* pszName, const char* pszLabel,
    DWORD dwDSTUType, DWORD dwSignKind, DWORD dwKEPKind, const char* pszDSTUParametersPath, DWORD dwInternational,
    DWORD dwRSAKind, const char* pszRSAParametersPath, BYTE** ppSignRequest, DWORD* pdwSignRequestLength,
    char* pszSignRequestName, BYTE** ppKEPRequest, DWORD* pdwKEPRequestLength, char* pszKEPRequestName,
    BYTE** ppRSARequest, DWORD* pdwRSARequestLength, char* pszRSARequestName);
OVSIGN_API OVErrorCode OVCtxGenerateNamedPrivateKeyEx(
    void* hContext, const struct OrvelKeyMedia* pKeyMedia, const char* pszName, const char* pszLabel,
    DWORD dwDSTUType, DWORD dwSignKind, DWORD dwKEPKind, const char* pszDSTUParametersPath, DWORD dwInternational,
    DWORD dwRSAKind, const char* pszRSAParametersPath, const OrvelInfo* pInfo, const char* pszExtKeyUsages,
    BYTE** ppSignRequest, DWORD* pdwSignRequestLength, char* pszSignRequestName, BYTE** ppKEPRequest,
    DWORD* pdwKEPRequestLength, char* pszKEPRequestName, BYTE** ppRSARequest, DWORD* pdwRSARequestLength,
    char* pszRSARequestName);
OVSIGN_API OVErrorCode OVCtxGenerateNamedPrivateKey2(
    void* hContext, const struct OrvelKeyMedia* pKeyMedia, const char* pszName, const char* pszLabel,
    uint32_t dwOption, DWORD dwDSTUType, DWORD dwSignKind, DWORD dwKEPKind, const char* pszDSTUParametersPath,
    DWORD dwInternational, DWORD dwRSAKind, const char* pszRSAParametersPath, DWORD dwECDSAKind,
    const char* pszECDSAParametersPath, const OrvelInfo* pInfo, const char* pszExtKeyUsages, BYTE** ppSignRequest,
    DWORD* pdwSignRequestLength, char* pszSignRequestName, BYTE** ppKEPRequest, DWORD* pdwKEPRequestLength,
    char* pszKEPRequestName, BYTE** ppRSARequest, DWORD* pdwRSARequestLength, char* pszRSARequestName,
    BYTE** ppECDSARequest, DWORD* pdwECDSARequestLength, char* pszECDSARequestName);
OVSIGN_API OVErrorCode OVCtxGenerateNamedPrivateKey2Ex(
    void* hContext, const struct OrvelKeyMedia* pKeyMedia, const char* pszName, const char* pszLabel,
    uint32_t dwOption, DWORD dwDSTUType, DWORD dwSignKind, DWORD dwKEPKind, const char* pszDSTUParametersPath,
    DWORD dwInternational, DWORD dwRSAKind, const char* pszRSAParametersPath, DWORD dwECDSAKind,
    const char* pszECDSAParametersPath, const OrvelInfo* pInfo, const char* pszExtKeyUsages, void** phKeyContext,
    BYTE** ppSignRequest, DWORD* pdwSignRequestLength, char* pszSignRequestName, BYTE** ppKEPRequest,
    DWORD* pdwKEPRequestLength, char* pszKEPRequestName, BYTE** ppRSARequest, DWORD* pdwRSARequestLength,
    char* pszRSARequestName, BYTE** ppECDSARequest, DWORD* pdwECDSARequestLength, char* pszECDSARequestName);
OVSIGN_API OVErrorCode OVCtxDestroyNamedPrivateKeyEx(void* hKeyContext);
OVSIGN_API OVErrorCode OVCtxDestroyNamedPrivateKey2(void* hKeyContext, const char* pszName);
OVSIGN_API OVErrorCode OVCtxPrepareNamedPrivateKey(void* hKeyContext, const char* pszName, const char* pszLabel,
                                                   const BYTE* pCertificate, DWORD dwCertificateLength);
/* OVCtxMakeNewNamedCertificate: OVMakeNewCertificate with the named key of
 * each medium (the current key's after pKeyMedia, the new key's after
 * pNewKeyMedia; used only when that medium is given). */
OVSIGN_API OVErrorCode OVCtxMakeNewNamedCertificate(
    void* hContext, const struct OrvelKeyMedia* pKeyMedia, const char* pszName, const char* pszLabel,
    const BYTE* pContainer, DWORD dwContainerLength, const char* pszPassword, DWORD dwSignKeyType, DWORD dwSignKind,
    BOOL bNoSeparateKEPKey, DWORD dwKEPKind, const char* pszParametersPath, DWORD dwInternational,
    DWORD dwInternationalKind, const char* pszInternationalPath, const struct OrvelKeyMedia* pNewKeyMedia,
    const char* pszNewName, const char* pszNewLabel, const char* pszNewPassword, BYTE** ppNewContainer,
    DWORD* pdwNewContainerLength);

#ifdef __cplusplus
}
#endif

#endif /* OVSIGN_H */

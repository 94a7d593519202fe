#ifndef OVSIGN_H
#define OVSIGN_H
/* ovsign: the core signing library's C interface. Every function returns an
 * OVErrorCode unless its comment says otherwise; memory the library returns
 * is freed by the caller with OVFreeMemory or the record's own free
 * function. Every function but the few marked otherwise needs a successful
 * OVInitialize first and returns OV_ERROR_NOT_INITIALIZED (1) without it.
 * 8-bit texts are Windows-1251 unless the run-time parameter
 * "StringEncoding" selects UTF-8. */

#include "winport.h"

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

#define OV_ERROR_SUCCESS 0x0000
#define OV_ERROR_UNKNOWN 0xFFFF
#define OV_ERROR_NOT_SUPPORTED 0xFFFE
#define OV_ERROR_NOT_INITIALIZED 0x0001
#define OV_ERROR_BAD_PARAMETER 0x0002
#define OV_ERROR_LOAD_LIBRARIES 0x0003
#define OV_ERROR_READ_SETTINGS 0x0004
#define OV_ERROR_HTTP_REQUEST 0x0005
#define OV_ERROR_MEMORY 0x0006
#define OV_ERROR_END_OF_ENUM 0x0007
#define OV_ERROR_PROXY_AUTHENTICATION 0x0008
#define OV_ERROR_NO_OPERATOR_DIALOG 0x0009
#define OV_ERROR_HTTP_DOWNLOAD 0x000A
#define OV_ERROR_WRITE_SETTINGS 0x000B
#define OV_ERROR_CANCELED 0x000C
#define OV_ERROR_OFFLINE_MODE 0x000D
#define OV_ERROR_KEY_MEDIA 0x0011
#define OV_ERROR_KEY_MEDIA_ACCESS 0x0012
#define OV_ERROR_READ_PRIVATE_KEY 0x0013
#define OV_ERROR_WRITE_PRIVATE_KEY 0x0014
#define OV_ERROR_DELETE_NOT_SUPPORTED 0x0015
#define OV_ERROR_DELETE_PRIVATE_KEY 0x0016
#define OV_ERROR_CLEAN_KEY_MEDIA 0x0017
#define OV_ERROR_OPEN_PRIVATE_KEY 0x0018
#define OV_ERROR_DATA_FORMAT 0x0021
#define OV_ERROR_CRYPTO 0x0022
#define OV_ERROR_BAD_SIGNATURE 0x0023
#define OV_ERROR_AUTHENTICATION_DATA 0x0024
#define OV_ERROR_NOT_A_RECIPIENT 0x0025
#define OV_ERROR_FILE_STORE 0x0031
#define OV_ERROR_BAD_CERTIFICATE 0x0032
#define OV_ERROR_CERTIFICATE_NOT_FOUND 0x0033
#define OV_ERROR_CERTIFICATE_EXPIRED 0x0034
#define OV_ERROR_CERTIFICATE_REVOKED_CRL 0x0035
#define OV_ERROR_BAD_CRL 0x0036
#define OV_ERROR_NO_VALID_CRL 0x0037
#define OV_ERROR_TIME_STAMP 0x0041
#define OV_ERROR_TSP_RESPONSE 0x0042
#define OV_ERROR_TSP_CERTIFICATE_NOT_FOUND 0x0043
#define OV_ERROR_TSP_CERTIFICATE_INVALID 0x0044
#define OV_ERROR_OCSP 0x0051
#define OV_ERROR_OCSP_RESPONSE 0x0052
#define OV_ERROR_CERTIFICATE_REVOKED_OCSP 0x0053
#define OV_ERROR_OCSP_CERTIFICATE_NOT_FOUND 0x0054
#define OV_ERROR_OCSP_CERTIFICATE_INVALID 0x0055
#define OV_ERROR_LDAP 0x0061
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
 * library is already initialised; incomplete settings are no failure), 3
 * when a provider library or asnforms cannot be loaded or initialised, 34
 * when the random generator cannot be set up, 33 when asnforms gives no
 * interface, 6 when a step after the components fails, or the failing
 * component's own code. A failure leaves the library not initialised with
 * nothing started. Needs no prior initialisation. */
OVSIGN_API OVErrorCode OVInitialize(void);

/* OVFinalize tears down everything OVInitialize started, in reverse order.
 * Does nothing when the library is not initialised; cannot fail. */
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

#ifdef __cplusplus
}
#endif

#endif /* OVSIGN_H */
